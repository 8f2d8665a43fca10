/*
 * Speaks a framed JSON protocol over a Unix-domain socket to a Discord client on the same machine,
 * to show an activity there. Connecting tries candidate socket paths until one accepts, then sends
 * the handshake and waits for its answer; setting an activity sends one command and waits for the
 * reply carrying its nonce. Both go through the same send and await pair, which share one deadline
 * per exchange and poll before each transfer, so a silent peer or a cancel request ends the wait.
 * Building and classifying frames is kept in free functions that never touch the socket.
 */
#include "vl_native/discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "vl_base/bytes.hpp"
#include "vl_base/json.hpp"
#include "vl_base/text.hpp"

namespace vl_native::discord_ipc {

using vl_base::bytes::put_le32;

namespace json = vl_base::json;
using Clock = std::chrono::steady_clock;

namespace {

// Assembles the value byte by byte, so the result does not depend on the host's byte order: 2C 01
// 00 00 gives 0x12C = 300. The span must hold at least four bytes.
std::uint32_t get_u32(std::span<const std::uint8_t> b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// A missing member and one that is not a string both give an empty view, so callers compare the
// result without checking types first.
std::string_view string_member(const json::Value& obj, std::string_view key) {
  const auto v = obj.find(key);
  return v && v->kind() == json::Kind::String ? v->str() : std::string_view();
}

// Discord's "code" and "message", as found in a CLOSE payload or an ERROR event's data.
std::string error_text(const std::optional<json::Value>& obj, std::string_view fallback) {
  std::string message;
  std::string code;
  // Tolerates an absent or non-object value, since a CLOSE payload may not have parsed and an
  // ERROR event may lack data; the fallback then becomes the whole text.
  if (obj && obj->kind() == json::Kind::Object) {
    message = vl_base::text::quote_bounded(string_member(*obj, "message"), "");
    if (const auto c = obj->find("code")) {
      if (c->kind() == json::Kind::UInt) code = std::to_string(c->uint());
      if (c->kind() == json::Kind::Int) code = std::to_string(c->sint());
    }
  }
  if (message.empty()) message = std::string(fallback);
  return code.empty() ? message : fmt::format("{} (code {})", message, code);
}

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The {:g} format drops trailing zeros: 5000 ms reads as "5 s" and 1500 ms as "1.5 s".
std::string timeout_text(std::chrono::milliseconds t) {
  return fmt::format("no reply from Discord within {:g} s", double(t.count()) / 1000.0);
}

// Waits until `fd` is ready for `events` or the deadline passes; the cancel descriptor wins.
std::expected<void, IpcError> wait_for(int fd, short events, int cancel_fd, Clock::time_point deadline,
                                       std::chrono::milliseconds timeout) {
  for (;;) {
    // Recomputed on each pass, so interrupted or capped polls do not extend the wait. The cast
    // truncates, so less than a whole millisecond left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(IpcError{timeout_text(timeout)});
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    // The cap of one minute keeps the value within int; a longer wait just goes round the loop
    // again, because a poll that times out leaves both revents at zero.
    int n = ::poll(fds, cancel_fd >= 0 ? 2 : 1, int(std::min<long long>(left, 1000 * 60)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IpcError{errno_text("poll")});
    }
    if (cancel_fd >= 0 && fds[1].revents != 0) return std::unexpected(IpcError{"cancelled", true});
    // Errors and hang-ups count as ready too, since poll reports them unasked; the caller's next
    // send or recv then yields the actual cause.
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace

// The length counts the payload only, not the header: opcode 1 with "{}" becomes 01 00 00 00 02 00
// 00 00 7B 7D.
std::vector<std::uint8_t> encode_frame(std::uint32_t opcode, std::string_view json) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + json.size());
  put_le32(out, opcode);
  put_le32(out, std::uint32_t(json.size()));
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

std::expected<Header, IpcError> decode_header(std::span<const std::uint8_t, kHeaderBytes> bytes) {
  Header h{get_u32(bytes.first(4)), get_u32(bytes.subspan(4))};
  // Checked before await sizes its buffer from this number, so the peer cannot make it allocate
  // more than the limit; 65536 passes, 65537 fails.
  if (h.length > kMaxPayload)
    return std::unexpected(IpcError{fmt::format("Discord sent a frame of {} bytes (at most {})", h.length, kMaxPayload)});
  return h;
}

std::expected<Reply, IpcError> classify(std::uint32_t opcode, std::string_view text, std::string_view nonce) {
  // Decided before parsing, because a ping's payload is only echoed and need not be JSON.
  if (opcode == kPing) return Reply{ReplyKind::Ping, {}};
  if (opcode != kClose && opcode != kFrame) return Reply{};
  auto doc = json::parse(text);
  std::optional<json::Value> v;
  if (doc) v = doc->root();
  // Comes before the object check, so a CLOSE with an unreadable payload is still reported as a
  // close and not as malformed JSON.
  if (opcode == kClose)
    return Reply{ReplyKind::Failed, "Discord closed the connection: " + error_text(v, "no reason given")};
  if (!v || v->kind() != json::Kind::Object)
    return std::unexpected(IpcError{v ? std::string("Discord sent a reply that is not an object")
                                      : "Discord sent malformed JSON: " + doc.error().message()});
  std::string_view evt = string_member(*v, "evt");
  bool error = evt == "ERROR";
  if (nonce.empty()) {
    if (error) return Reply{ReplyKind::Failed, "Discord refused the handshake: " + error_text(v->find("data"), "error")};
    if (evt == "READY" && string_member(*v, "cmd") == "DISPATCH") return Reply{ReplyKind::Ready, {}};
    return Reply{};
  }
  // Also skips errors meant for other commands, so a late reply to an earlier command that timed
  // out cannot settle this one.
  if (string_member(*v, "nonce") != nonce) return Reply{};
  if (error)
    return Reply{ReplyKind::Failed,
                 fmt::format("Discord refused {}: {}", vl_base::text::quote_bounded(string_member(*v, "cmd"), ""),
                             error_text(v->find("data"), "error"))};
  return Reply{ReplyKind::Done, {}};
}

std::string handshake_json(std::string_view app_id) {
  json::Writer w;
  w.begin_object().key("v").uint(1).key("client_id").string(app_id).end_object();
  return w.take();
}

std::string set_activity_json(std::uint32_t pid, const Activity& a, std::string_view nonce) {
  json::Writer w;
  w.begin_object().key("cmd").string("SET_ACTIVITY").key("args").begin_object();
  w.key("pid").uint(pid).key("activity").begin_object();
  w.key("state").string(a.state).key("details").string(a.details);
  w.key("timestamps").begin_object().key("start").uint(a.start).end_object();
  w.key("assets").begin_object().key("large_image").string(a.large_image).end_object();
  // The key is left out entirely without a party; {2, 4} gives "party":{"size":[2,4]}.
  if (a.party) w.key("party").begin_object().key("size").begin_array().uint((*a.party)[0]).uint((*a.party)[1]).end_array().end_object();
  // Closes activity and then args, so that nonce lands at the top level, where classify looks for
  // it in the reply.
  w.end_object().end_object().key("nonce").string(nonce).end_object();
  return w.take();
}

std::string uuid_v4() {
  std::random_device rd;
  std::array<std::uint8_t, 16> b;
  // Four 32-bit draws fill the sixteen bytes.
  for (std::size_t i = 0; i < 16; i += 4) {
    std::uint32_t r = rd();
    for (std::size_t j = 0; j < 4; ++j) b[i + j] = std::uint8_t(r >> (8 * j));
  }
  // Keeps the low four random bits: 0xAB becomes 0x4B.
  b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give the 8-4-4-4-12 digit grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::vector<std::filesystem::path> socket_dirs() {
  std::vector<std::filesystem::path> out;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
    if (const char* v = std::getenv(var); v && *v) out.emplace_back(v);
  out.emplace_back("/tmp");
  return out;
}

std::expected<Client, IpcError> Client::connect(std::string_view app_id, const Options& opt) {
  if (app_id.empty()) return std::unexpected(IpcError{"no Discord application id in this build"});
  int fd = -1;
  for (const auto& dir : socket_dirs()) {
    for (int i = 0; i < 10 && fd < 0; ++i) {
      std::string path = (dir / fmt::format("discord-ipc-{}", i)).string();
      sockaddr_un addr{};
      // The path needs room for its terminating NUL, so one that exactly fills sun_path is passed
      // over as well.
      if (path.size() >= sizeof(addr.sun_path)) continue;
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      // Non-blocking from the start: a listener with a full backlog refuses at once (EAGAIN)
      // instead of holding the worker in connect.
      int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (s < 0) return std::unexpected(IpcError{errno_text("socket")});
      if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
        fd = s;
      else
        ::close(s);
    }
    if (fd >= 0) break;
  }
  if (fd < 0) return std::unexpected(IpcError{"no Discord client found (no discord-ipc socket answered)"});
  // From here the Client owns the descriptor, so each early return below closes it. A failed
  // handshake ends the attempt; no further socket is tried.
  Client c(fd, opt);
  const auto deadline = Clock::now() + opt.reply_timeout;
  if (auto r = c.send(kHandshake, handshake_json(app_id), deadline); !r) return std::unexpected(r.error());
  if (auto r = c.await({}, deadline); !r) return std::unexpected(r.error());
  return c;
}

// The source is left at -1, so its destructor does not close the descriptor now owned here.
Client::Client(Client&& o) noexcept : fd_(o.fd_), opt_(o.opt_) { o.fd_ = -1; }

Client& Client::operator=(Client&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    opt_ = o.opt_;
    o.fd_ = -1;
  }
  return *this;
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

// Each pass waits for the socket first, so the deadline and the cancel descriptor are checked
// before every read and write, however much the other side keeps sending or taking.
std::expected<void, IpcError> Client::send(std::uint32_t opcode, std::string_view json, Clock::time_point deadline) {
  std::vector<std::uint8_t> frame = encode_frame(opcode, json);
  std::size_t done = 0;
  while (done < frame.size()) {
    if (auto r = wait_for(fd_, POLLOUT, opt_.cancel_fd, deadline, opt_.reply_timeout); !r) return r;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which by
    // default ends the process. A partial write advances done, and the loop sends the rest.
    ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(IpcError{errno_text("send to Discord")});
    }
  }
  return {};
}

std::expected<void, IpcError> Client::await(std::string_view nonce, Clock::time_point deadline) {
  auto read_exact = [&](std::uint8_t* p, std::size_t n) -> std::expected<void, IpcError> {
    // A frame with an empty payload skips the loop; a recv of zero bytes would return 0 and look
    // like a closed connection.
    while (n > 0) {
      if (auto r = wait_for(fd_, POLLIN, opt_.cancel_fd, deadline, opt_.reply_timeout); !r) return r;
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got > 0) {
        p += got;
        n -= std::size_t(got);
      } else if (got == 0) {
        return std::unexpected(IpcError{"Discord closed the connection"});
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return std::unexpected(IpcError{errno_text("read from Discord")});
      }
    }
    return {};
  };
  std::string payload;
  for (;;) {
    std::array<std::uint8_t, kHeaderBytes> head;
    if (auto r = read_exact(head.data(), head.size()); !r) return r;
    auto h = decode_header(head);
    if (!h) return std::unexpected(h.error());
    payload.resize(h->length);
    if (auto r = read_exact(reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()); !r) return r;
    auto reply = classify(h->opcode, payload, nonce);
    if (!reply) return std::unexpected(reply.error());
    switch (reply->kind) {
      case ReplyKind::Ready:
      case ReplyKind::Done: return {};
      case ReplyKind::Failed: return std::unexpected(IpcError{reply->message});
      case ReplyKind::Ping:
        // The pong uses the same deadline, so a stream of pings cannot prolong the wait.
        if (auto r = send(kPong, payload, deadline); !r) return r;
        break;
      case ReplyKind::Other: break;
    }
  }
}

std::expected<void, IpcError> Client::set_activity(std::uint32_t pid, const Activity& a) {
  std::string nonce = uuid_v4();
  const auto deadline = Clock::now() + opt_.reply_timeout;
  if (auto r = send(kFrame, set_activity_json(pid, a, nonce), deadline); !r) return r;
  return await(nonce, deadline);
}

}  // namespace vl_native::discord_ipc
