#pragma once
// A client of the local Discord client's IPC socket: frames of an opcode and a length (both u32
// little-endian) followed by that many bytes of JSON, a handshake answered by READY, and the
// SET_ACTIVITY command. Replies are bounded: a frame over 64 KiB, or a command (the handshake
// included) not answered within the reply timeout, however much else Discord sends meanwhile, is a
// failure.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_native::discord_ipc {

enum Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::uint32_t kMaxPayload = 64 * 1024;

struct IpcError {
  std::string text;
  bool cancelled = false;  // the cancel descriptor became readable
  const std::string& message() const { return text; }
};

struct Header {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;
};

// A frame of `opcode` with `json` as its payload.
std::vector<std::uint8_t> encode_frame(std::uint32_t opcode, std::string_view json);
// The header at the start of a frame; a length over kMaxPayload is an error.
std::expected<Header, IpcError> decode_header(std::span<const std::uint8_t, kHeaderBytes> bytes);

// What one reply frame means for the command waiting on it.
enum class ReplyKind : std::uint8_t {
  Ready,   // the handshake's DISPATCH READY
  Done,    // the reply to the command with the awaited nonce
  Failed,  // a CLOSE frame, or an ERROR event for the awaited command or the handshake
  Ping,    // to be answered with a PONG of the same payload
  Other,   // anything else: keep waiting
};
struct Reply {
  ReplyKind kind = ReplyKind::Other;
  std::string message;  // for Failed: Discord's text (with its code), never empty
};
// Classifies a reply frame; `nonce` is the awaited command's (empty while handshaking). A payload
// that is not a JSON object is an error.
std::expected<Reply, IpcError> classify(std::uint32_t opcode, std::string_view json, std::string_view nonce);

struct Activity {
  std::string state;
  std::string details;
  std::uint64_t start = 0;  // seconds since the Unix epoch
  std::string large_image;
  std::optional<std::array<std::uint32_t, 2>> party;  // size, maximum
};

// {"v":1,"client_id":"…"}
std::string handshake_json(std::string_view app_id);
// {"cmd":"SET_ACTIVITY","args":{"pid":…,"activity":{…}},"nonce":"…"}
std::string set_activity_json(std::uint32_t pid, const Activity& a, std::string_view nonce);
// A random (version 4) UUID in its 36-character lower-case form.
std::string uuid_v4();

// Folders searched for "discord-ipc-0" … "discord-ipc-9": XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP
// (each when set and not empty), then /tmp.
std::vector<std::filesystem::path> socket_dirs();

struct Options {
  std::chrono::milliseconds reply_timeout{5000};
  int cancel_fd = -1;  // readable (or hung up): every wait ends at once with a cancelled error
};

class Client {
 public:
  // Connects to the first socket found and handshakes until READY.
  static std::expected<Client, IpcError> connect(std::string_view app_id, const Options& opt = {});
  Client(Client&& o) noexcept;
  Client& operator=(Client&& o) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // SET_ACTIVITY with a fresh nonce; waits for its reply.
  std::expected<void, IpcError> set_activity(std::uint32_t pid, const Activity& a);

 private:
  explicit Client(int fd, const Options& opt) : fd_(fd), opt_(opt) {}
  using Clock = std::chrono::steady_clock;
  std::expected<void, IpcError> send(std::uint32_t opcode, std::string_view json, Clock::time_point deadline);
  // Reads frames until one settles the wait for `nonce` (empty: READY), or the deadline passes.
  std::expected<void, IpcError> await(std::string_view nonce, Clock::time_point deadline);

  int fd_ = -1;
  Options opt_;
};

}  // namespace vl_native::discord_ipc
