/*
 * Carries packets between two in-memory ends: send logs a packet and passes it to deliver, which
 * gives it an arrival time and queues it in the other end's inbox_, where recv finds it once the
 * clock gets there. Both ends share one clock, generator and sequence counter, so the same seed
 * and calls repeat the same schedule.
 */
#include "vl_testkit/pair_transport.hpp"

#include <algorithm>

namespace vl_testkit {

using vl_net::transport::Channel;
using vl_net::transport::LinkState;
using vl_net::transport::Packet;
using vl_net::transport::TransportError;

uint64_t TestRng::next() {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t TestRng::below(uint32_t n) { return n == 0 ? 0 : uint32_t(next() % n); }

bool TestRng::chance(uint32_t percent) { return below(100) < percent; }

PairTransport::PairTransport(uint64_t seed, PairFaults faults) : faults_(faults), rng_{seed} {
  for (int i = 0; i < 2; ++i) {
    ends_[i].pair = this;
    ends_[i].side = i;
  }
}

void PairTransport::fail_sends(int side, Channel ch, std::optional<TransportError> e) {
  ends_[side].fail_.at(ch) = std::move(e);
}

void PairTransport::inject(int side, Channel ch, std::vector<uint8_t> bytes, uint64_t delay_ms) {
  // Leaves last_reliable_at_ alone, so an injected channel 0 packet can overtake those in flight.
  ends_[side].inbox_.push_back(Flight{now_ + delay_ms, seq_++, Packet{ch, std::move(bytes)}});
}

void PairTransport::deliver(int to, Channel ch, std::span<const uint8_t> bytes) {
  End& dst = ends_[to];
  Packet p{ch, std::vector<uint8_t>(bytes.begin(), bytes.end())};
  uint64_t at = now_ + faults_.latency_ms + rng_.below(faults_.jitter_ms + 1);
  if (ch == vl_net::transport::kReliable) {
    // Jitter must not reorder this channel: after a packet due at 30, one drawn for 25 also
    // becomes due at 30, and its higher seq keeps it second.
    at = std::max(at, dst.last_reliable_at_);
    dst.last_reliable_at_ = at;
    dst.inbox_.push_back(Flight{at, seq_++, std::move(p)});
    return;
  }
  if (rng_.chance(faults_.loss_percent)) return;
  if (rng_.chance(faults_.duplicate_percent)) {
    // The copy draws its own jitter, so it may arrive before the original.
    uint64_t again = now_ + faults_.latency_ms + rng_.below(faults_.jitter_ms + 1);
    dst.inbox_.push_back(Flight{again, seq_++, p});
  }
  dst.inbox_.push_back(Flight{at, seq_++, std::move(p)});
}

std::vector<Packet> PairTransport::End::recv() {
  std::vector<Flight> due;
  std::erase_if(inbox_, [&](Flight& f) {
    if (f.at > pair->now_) return false;
    due.push_back(std::move(f));
    return true;
  });
  // The inbox is in queueing order, not arrival order; seq settles ties, since std::sort is not
  // stable.
  std::sort(due.begin(), due.end(), [](const Flight& a, const Flight& b) {
    return a.at != b.at ? a.at < b.at : a.seq < b.seq;
  });
  std::vector<Packet> out;
  out.reserve(due.size());
  for (auto& f : due) out.push_back(std::move(f.packet));
  return out;
}

std::expected<void, TransportError> PairTransport::End::send(Channel ch, std::span<const uint8_t> bytes) {
  if (state_.terminal()) return std::unexpected(TransportError::link_closed());
  if (state_.kind != LinkState::Kind::Up) return std::unexpected(TransportError::not_connected());
  // Must precede the lookup below: fail_ has entries for channels 0 and 1 only.
  if (ch > 1) return std::unexpected(TransportError::other("no such channel"));
  if (fail_[ch]) return std::unexpected(*fail_[ch]);
  // Logged before deliver draws for loss, so sent_ also holds packets that never arrive.
  sent_.push_back(Packet{ch, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  pair->deliver(1 - side, ch, bytes);
  return {};
}

namespace {

class EndRef final : public vl_net::transport::Transport {
 public:
  explicit EndRef(vl_net::transport::Transport& end) : end_(end) {}
  std::vector<Packet> recv() override { return end_.recv(); }
  std::expected<void, TransportError> send(Channel ch, std::span<const uint8_t> bytes) override {
    return end_.send(ch, bytes);
  }
  LinkState state() const override { return end_.state(); }

 private:
  vl_net::transport::Transport& end_;
};

}  // namespace

std::unique_ptr<vl_net::transport::Transport> PairTransport::owned_end(int side) {
  return std::make_unique<EndRef>(ends_[side]);
}

}  // namespace vl_testkit
