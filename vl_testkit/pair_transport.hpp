#pragma once
// Two transport ends joined in memory, for session tests. Channel 0 is ordered and reliable;
// channel 1 loses, duplicates and reorders packets from a seeded generator. Time only moves
// when the test advances the clock; the test also sets each end's link state.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vl_net/transport.hpp"

namespace vl_testkit {

// splitmix64: a small seeded generator for test schedules.
struct TestRng {
  uint64_t s = 0;
  uint64_t next();
  uint32_t below(uint32_t n);          // 0 .. n-1 (0 when n is 0)
  bool chance(uint32_t percent);       // true with that probability
};

struct PairFaults {
  uint32_t latency_ms = 10;         // both channels
  uint32_t jitter_ms = 0;           // extra random delay; reorders channel 1
  uint32_t loss_percent = 0;        // channel 1
  uint32_t duplicate_percent = 0;   // channel 1
};

class PairTransport {
 public:
  explicit PairTransport(uint64_t seed = 1, PairFaults faults = {});
  PairTransport(const PairTransport&) = delete;
  PairTransport& operator=(const PairTransport&) = delete;

  // The end of side 0 or 1; what one end sends the other receives.
  vl_net::transport::Transport& end(int side) { return ends_[side]; }
  // A transport that forwards to end(side), for an owner that keeps its transport; the pair must
  // outlive it.
  std::unique_ptr<vl_net::transport::Transport> owned_end(int side);

  uint64_t now() const { return now_; }
  void advance(uint64_t ms) { now_ += ms; }

  void set_faults(const PairFaults& f) { faults_ = f; }
  // Both ends start Up.
  void set_state(int side, vl_net::transport::LinkState s) { ends_[side].state_ = std::move(s); }
  void set_state_both(const vl_net::transport::LinkState& s) { set_state(0, s); set_state(1, s); }
  // Makes every send of that end on that channel fail with the error (nullopt: succeed again).
  void fail_sends(int side, vl_net::transport::Channel ch, std::optional<vl_net::transport::TransportError> e);

  // Puts raw bytes in flight to `side`, arriving after `delay_ms` (bypasses the faults).
  void inject(int side, vl_net::transport::Channel ch, std::vector<uint8_t> bytes, uint64_t delay_ms = 0);
  // Every packet the end of `side` handed over successfully, in order.
  const std::vector<vl_net::transport::Packet>& sent(int side) const { return ends_[side].sent_; }
  void clear_sent() { ends_[0].sent_.clear(); ends_[1].sent_.clear(); }
  // Packets on their way to `side`.
  size_t in_flight(int side) const { return ends_[side].inbox_.size(); }

 private:
  struct Flight {
    uint64_t at = 0;
    uint64_t seq = 0;
    vl_net::transport::Packet packet;
  };
  class End : public vl_net::transport::Transport {
   public:
    std::vector<vl_net::transport::Packet> recv() override;
    std::expected<void, vl_net::transport::TransportError> send(vl_net::transport::Channel ch,
                                                                std::span<const uint8_t> bytes) override;
    vl_net::transport::LinkState state() const override { return state_; }

    PairTransport* pair = nullptr;
    int side = 0;
    vl_net::transport::LinkState state_ = vl_net::transport::LinkState::up();
    std::vector<Flight> inbox_;
    uint64_t last_reliable_at_ = 0;  // keeps channel 0 in order
    std::array<std::optional<vl_net::transport::TransportError>, 2> fail_{};
    std::vector<vl_net::transport::Packet> sent_;
  };
  void deliver(int to, vl_net::transport::Channel ch, std::span<const uint8_t> bytes);

  std::array<End, 2> ends_;
  PairFaults faults_;
  TestRng rng_;
  uint64_t now_ = 0;
  uint64_t seq_ = 0;
};

}  // namespace vl_testkit
