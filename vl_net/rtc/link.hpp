#pragma once
// The data channels of one peer: SCTP inside DTLS, over datagrams the caller carries (ICE in the
// transport, an in-memory pipe in tests). Everything except `send` runs on the owner's thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vl_net/rtc/dtls.hpp"
#include "vl_net/rtc/sctp.hpp"

namespace vl_net::rtc::link {

struct Event {
  enum class Kind : uint8_t { Open, Message, Closed };
  Kind kind = Kind::Open;
  uint8_t channel = 0;
  std::vector<uint8_t> bytes;
  std::string text;  // Closed: why
  bool graceful = false;  // Closed: the peer shut the link down, rather than it being lost
};

struct Params {
  std::shared_ptr<const dtls::Identity> identity;
  bool dtls_client = false;
  sdp::Fingerprint peer_fingerprint{};
  uint16_t local_port = 5000;
  uint16_t remote_port = 5000;
  uint32_t peer_max_message = 65536;
};

class Link {
 public:
  // `wake` may be called from any thread when `pump` has work.
  static std::expected<std::unique_ptr<Link>, std::string> create(const Params& p, std::function<void()> wake);

  void start();
  void on_datagram(std::span<const uint8_t> datagram);
  // Timers, queued SCTP packets and socket reads.
  void pump();
  std::vector<std::vector<uint8_t>> take_datagrams();
  std::vector<Event> take_events();
  // SCTP shutdown, then DTLS close_notify; the datagrams are in take_datagrams.
  void close();

  // The channels, for sending from another thread.
  std::shared_ptr<sctp::Association> channels() const { return sctp_; }
  bool open() const { return open_; }
  // Why the handshake failed, when it did (the link then never opens).
  const std::string& refused() const { return refused_; }
  // Whether it failed because the peer's certificate was not the one it announced (this side
  // refused it), rather than the peer refusing this side or another fault.
  bool refused_certificate() const { return dtls_->peer_mismatch(); }
  bool certificate_refused_by_peer() const { return dtls_->refused_by_peer(); }

 private:
  Link() = default;
  void carry_sctp();

  std::unique_ptr<dtls::Endpoint> dtls_;
  std::shared_ptr<sctp::Association> sctp_;
  bool connected_ = false, open_ = false, closed_ = false;
  std::string refused_;
  std::vector<Event> events_;
};

}  // namespace vl_net::rtc::link
