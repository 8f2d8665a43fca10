#pragma once
// The WebSocket client of the signalling server (ws:// or wss://), driven by an io_context
// that its owner polls. Text messages over 64 KiB are refused.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace vl_net::rtc::signaller {

inline constexpr size_t kMaxMessage = 64 * 1024;

struct Url {
  bool tls = false;
  std::string host;         // without brackets
  std::string port;         // "80" / "443" when the URL has none
  std::string host_header;  // the authority as written
  std::string target;       // "/..." ("/" when empty)
  bool operator==(const Url&) const = default;
};

std::expected<Url, std::string> parse_url(std::string_view url);

struct End {
  enum class Kind : uint8_t { Closed, ConnectFailed, Refused, Lost };
  Kind kind = Kind::Closed;
  unsigned http_status = 0;  // Refused: the status of the refused upgrade
  std::string text;
};

struct Callbacks {
  std::function<void()> open;
  std::function<void(std::string)> message;
  std::function<void(End)> end;  // called once
};

class Signaller {
 public:
  // Tries to connect up to `attempts` times; a refused upgrade (an HTTP answer) is not retried.
  Signaller(boost::asio::io_context& io, Url url, Callbacks callbacks, int attempts = 2);
  ~Signaller();
  Signaller(const Signaller&) = delete;
  Signaller& operator=(const Signaller&) = delete;

  void start();
  // Queued; dropped when not open or over kMaxMessage.
  void send(std::string text);
  // Starts a close handshake; `end` follows with Closed.
  void close();
  bool open() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vl_net::rtc::signaller
