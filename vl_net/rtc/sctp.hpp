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

struct Event {
  enum class Kind : uint8_t { Up, Message, Closed };
  Kind kind = Kind::Up;
  uint16_t stream = 0;
  std::vector<uint8_t> bytes;  // Message
  std::string text;            // Closed: why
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

 private:
  Association() = default;
  void notification(const uint8_t* data, size_t size, std::vector<Event>& out);

  std::mutex mu_;  // guards sock_ and the state below against concurrent sends
  struct socket* sock_ = nullptr;
  uintptr_t id_ = 0;
  std::shared_ptr<Outbox> outbox_;
  uint16_t remote_port_ = 0;
  uint32_t peer_max_ = kMaxMessage;
  bool up_ = false, closed_ = false;
  std::vector<uint8_t> partial_;
  bool partial_too_big_ = false;
};

}  // namespace vl_net::rtc::sctp
