#pragma once
// The WebRTC link to the other player: joins a room on the signalling server, opens a peer
// connection to the one other peer there and carries packets on two pre-negotiated data
// channels. One network thread ("vl-net-rtc") does all of the network work; the main thread
// talks to it only through queues and the mutex-guarded progress record. Once the linked peer has
// gone, the link leaves the room: no later peer could be linked.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vl_net/ice.hpp"
#include "vl_net/signal.hpp"
#include "vl_net/transport.hpp"

namespace vl_net::rtc {

namespace faults {
class Conditioner;
}

// Milliseconds since the first call in the process, from a monotonic clock.
uint64_t clock_ms();

// What the signalling events have shown so far.
struct Progress {
  bool joined = false;
  std::vector<SignalPeerId> peers;
  bool operator==(const Progress&) const = default;
};

// Notes for the diagnostic log (a description the other side sent that could not be used);
// called on the network thread.
using LogSink = std::function<void(std::string_view text)>;

inline constexpr uint64_t kJoinTimeoutMs = 10000;  // stage 0 held longer fails
inline constexpr uint64_t kLinkTimeoutMs = 15000;  // stage 2 held longer fails
inline constexpr size_t kMaxQueuedPackets = 8192;  // waiting for the main thread
inline constexpr size_t kMaxQueuedBytes = 32u << 20;

// The host part of a URL: the text after "://" up to the next "/".
std::string url_host(std::string_view url);

class RtcTransport final : public transport::Transport {
 public:
  // Never fails: a network thread that cannot start leaves the transport Failed. `faults` (tests
  // only) puts the link's datagrams through a lossy, late, cut path.
  static std::unique_ptr<RtcTransport> connect(std::string room_url, std::optional<ice::IceConfig> ice = std::nullopt,
                                               LogSink log = {}, std::shared_ptr<faults::Conditioner> faults = nullptr);
  // Closes the socket (SCTP shutdown, DTLS close_notify, WebSocket close) and waits for the thread.
  ~RtcTransport() override;

  std::vector<transport::Packet> recv() override;
  std::expected<void, transport::TransportError> send(transport::Channel channel,
                                                      std::span<const uint8_t> bytes) override;
  transport::LinkState state() const override { return state_; }

  // 0 joining, 1 in the room alone, 2 another peer known, 3 link up, 4 ended.
  uint8_t stage() const { return stage_; }
  uint64_t stage_since_ms() const { return stage_since_; }
  Progress progress() const;
  // Notes for the player from the network thread while the link goes on (a peer refused).
  std::vector<std::string> take_notices();
  // The remote candidates the ICE agent of the peer being linked holds.
  size_t remote_candidates() const;
  const std::string& room_url() const { return room_url_; }

  struct Shared;

 private:
  RtcTransport() = default;
  void close_socket();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  transport::LinkState state_;
  std::optional<SignalPeerId> linked_;
  std::optional<SignalPeerId> listed_;  // the first peer listed at the last read
  bool outcome_taken_ = false;
  bool link_gone_ = false;
  uint8_t stage_ = 0;
  uint64_t stage_since_ = 0;
  uint64_t link_timeout_ms_ = kLinkTimeoutMs;
  std::string room_url_;
};

}  // namespace vl_net::rtc
