#pragma once
// One SCTP association carried inside DTLS records, with two pre-negotiated streams: 0 reliable
// and ordered, 1 unordered without retransmissions. Messages are binary (PPID 53).
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

struct socket;

namespace vl_net::rtc::sctp {

inline constexpr uint32_t kMaxMessage = 65536;  // largest message taken in either direction
inline constexpr size_t kMaxQueued = 4096;     // packets waiting to go out before newer ones are dropped
// Reliable messages the stack had no room for, kept in order until it has; beyond either bound a
// send fails.
inline constexpr size_t kMaxWaiting = 8192;
inline constexpr size_t kMaxWaitingBytes = 8u << 20;
// Retransmission timer in ms: a game's link comes back within RTO.max of the network's return.
inline constexpr uint32_t kRtoInitialMs = 1000, kRtoMinMs = 200, kRtoMaxMs = 3000;
// Retransmissions before the path is taken for down and the association for lost: at RTO.max
// about ten minutes, so no outage the sessions' own time-out would outlive ends the association.
inline constexpr uint16_t kMaxRetransmissions = 200;

struct Event {
  enum class Kind : uint8_t { Up, Message, Closed };
  Kind kind = Kind::Up;
  uint16_t stream = 0;
  std::vector<uint8_t> bytes;  // Message
  std::string text;            // Closed: why
  bool graceful = false;       // Closed: shut down, not lost
};

// Packets the stack wants sent; filled from any thread, drained by the owner.
struct Outbox {
  std::mutex mu;
  std::deque<std::vector<uint8_t>> packets;
  std::function<void()> wake;  // called after a packet was queued or the socket became readable
};

class Association {
 public:
  // `wake` may be called from the stack's own threads; it must only signal the owner.
  static std::expected<std::unique_ptr<Association>, std::string> create(uint16_t local_port, uint16_t remote_port,
                                                                         std::function<void()> wake);
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  // Starts the association (both sides connect at once).
  void connect();
  // One SCTP packet from the peer.
  void receive(std::span<const uint8_t> packet);
  // SCTP packets to carry to the peer.
  std::vector<std::vector<uint8_t>> take_packets();
  // Reads what the socket holds: the association coming up, messages, its end.
  std::vector<Event> poll();
  // Thread-safe; the error text is shown to the caller as it is.
  std::expected<void, std::string> send(uint16_t stream, std::span<const uint8_t> bytes);
  // Graceful SHUTDOWN after queued data.
  void shutdown();
  // The peer's limit from its SDP (0: none).
  void set_peer_max_message(uint32_t size) { peer_max_ = size; }

  // The timers and limits the association runs with, as the stack reports them (for tests).
  struct Timers {
    uint32_t rto_initial = 0, rto_min = 0, rto_max = 0;
    uint32_t assoc_max_rxt = 0, path_max_rxt = 0;
    bool operator==(const Timers&) const = default;
  };
  std::expected<Timers, std::string> timers();
  // Whether the association has ended (a send then fails with "channel closed").
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_ || ended_;
  }
  // Reliable messages waiting for room in the stack.
  size_t waiting() {
    std::lock_guard lock(mu_);
    return waiting_.size();
  }

 private:
  Association() = default;
  void notification(const uint8_t* data, size_t size, std::vector<Event>& out);
  ssize_t send_now(uint16_t stream, std::span<const uint8_t> bytes);
  void send_waiting();

  std::mutex mu_;  // guards sock_ and the state below against concurrent sends
  struct socket* sock_ = nullptr;
  uintptr_t id_ = 0;
  std::shared_ptr<Outbox> outbox_;
  uint16_t remote_port_ = 0;
  uint32_t peer_max_ = kMaxMessage;
  bool up_ = false, closed_ = false;
  bool ended_ = false;  // a send found the association ended before poll told it
  std::vector<uint8_t> partial_;
  bool partial_too_big_ = false;
  std::deque<std::vector<uint8_t>> waiting_;  // reliable, in order
  size_t waiting_bytes_ = 0;
};

}  // namespace vl_net::rtc::sctp
