#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vl_net/rollback.hpp"
#include "vl_net/session.hpp"
#include "vl_testkit/pair_transport.hpp"

namespace vl_net {
namespace {

using session::SessionConfig;
using vl_testkit::PairTransport;
using wire::Role;

SessionConfig host_config() {
  SessionConfig c;
  c.role = Role::Host;
  c.coop_flags = 1;
  c.rom_crc = 0x12345678;
  c.feature_id = 0xABCDEF;
  c.input_delay = 0;
  return c;
}

wire::Hello guest_hello(uint16_t proto) {
  return {proto, Role::Guest, 0x12345678, 0xABCDEF, 3, 0, 60};
}

// The channels of the Inputs packets a side handed over, in send order.
std::string inputs_channels(const PairTransport& net, int side) {
  std::string out;
  for (const auto& p : net.sent(side)) {
    auto m = wire::Message::decode(p.bytes);
    if (m && std::holds_alternative<wire::Inputs>(m->body())) out += char('0' + p.channel);
  }
  return out;
}

// An unacknowledged pad goes out on channel 1 every step; once the acknowledgement is stuck for
// 200 ms the same bytes follow on channel 0, after the unreliable copy.
TEST(InputsResend, UnreliableCopyFirstThenReliable) {
  struct Case {
    std::string name;
    std::function<void(PairTransport&)> run;  // starts a host, latches one pad, waits 200 ms
  };
  const Case cases[] = {
      {"lockstep",
       [](PairTransport& net) {
         auto s = *session::Session::create(host_config());
         net.inject(0, transport::kReliable, wire::Message(guest_hello(wire::kProtoLockstep)).encode());
         s.update(net.now(), net.end(0));
         ASSERT_TRUE(s.running());
         ASSERT_TRUE(s.latch_local(7));
         s.update(net.now(), net.end(0));
         net.clear_sent();
         net.advance(200);
         s.update(net.now(), net.end(0));
       }},
      {"rollback",
       [](PairTransport& net) {
         auto s = *rollback::RollbackSession::create(host_config(), net.end(0));
         net.inject(0, transport::kReliable, wire::Message(guest_hello(wire::kProtoRollback)).encode());
         s.pump(net.now());
         ASSERT_TRUE(s.running());
         s.add_local_input(7);
         s.queue_inputs();
         s.flush();
         net.clear_sent();
         net.advance(200);
         s.pump(net.now());
         s.queue_inputs();
         s.flush();
       }},
  };
  for (const auto& c : cases) {
    PairTransport net;
    c.run(net);
    EXPECT_EQ(inputs_channels(net, 0), "10") << c.name;
  }
}

// A session of either kind as the host on side 0 of a PairTransport, started at `start_ms`; the
// test plays the guest by injecting packets.
struct Host {
  PairTransport net;
  std::optional<session::Session> ls;
  std::optional<rollback::RollbackSession> rb;

  // "stalled", "resumed" and "closed (reason)" as the session told them, with the clock then.
  std::vector<std::pair<uint64_t, std::string>> said;

  explicit Host(bool rollback, uint8_t delay = 0, uint16_t hash_interval = 60, uint64_t start_ms = 0,
                uint64_t stall_timeout_ms = 60000) {
    SessionConfig c = host_config();
    c.input_delay = delay;
    c.hash_interval = hash_interval;
    c.stall_timeout_ms = stall_timeout_ms;
    if (rollback) rb.emplace(*rollback::RollbackSession::create(c, net.end(0)));
    else ls.emplace(*session::Session::create(c));
    net.advance(start_ms);
    wire::Hello h = guest_hello(rollback ? wire::kProtoRollback : wire::kProtoLockstep);
    h.hash_interval = hash_interval;
    send(h);
    step();
  }
  void send(const wire::Message& m) { net.inject(0, transport::kReliable, m.encode()); }
  void step(uint64_t ms = 0) {
    net.advance(ms);
    if (ls) {
      ls->update(net.now(), net.end(0));
      for (const auto& e : ls->take_events()) std::visit([&](const auto& x) { tell(x); }, e);
    } else {
      rb->pump(net.now());
      rb->queue_inputs();
      rb->flush();
      for (const auto& e : rb->take_events()) std::visit([&](const auto& x) { tell(x); }, e);
    }
  }
  template <class E>
  void tell(const E& e) {
    if constexpr (std::is_same_v<E, session::Stalled> || std::is_same_v<E, rollback::Stalled>)
      said.emplace_back(net.now(), "stalled");
    else if constexpr (std::is_same_v<E, session::Resumed> || std::is_same_v<E, rollback::Resumed>)
      said.emplace_back(net.now(), "resumed");
    else if constexpr (std::is_same_v<E, session::Closed>)
      said.emplace_back(net.now(), "closed (" + e.reason.message() + ")");
  }
  // One tick of the game 16 ms on, in the order the game side calls the session of each kind.
  void tick(uint8_t pad) {
    if (ls) {
      step(16);
      latch(pad);
      advance();
    } else {
      latch(pad);
      step(16);
      if (!rb->closed()) advance();
    }
    step();
  }
  uint32_t frame() const { return ls ? ls->current_frame() : rb->current_frame(); }
  uint32_t remote_frontier() const { return ls ? ls->remote_frontier() : rb->remote_frontier(); }
  bool closed() const { return ls ? ls->closed() : rb->closed(); }
  void latch(uint8_t pad) {
    if (ls) ls->latch_local(pad);
    else rb->add_local_input(pad);
  }
  // Runs the next frame where it can (the lockstep session needs the peer's pad).
  void advance() {
    if (ls) {
      (void)ls->poll();
      return;
    }
    auto r = rb->advance_frame();
    ASSERT_TRUE(r) << r.error().message();
    std::vector<rollback::RollbackRequest> reqs(r->begin(), r->end());
    for (const auto& q : reqs)
      if (q.kind == rollback::RollbackRequest::Kind::Save) rb->record_checksum(q.frame, 1000 + q.frame);
  }
  bool running() const { return ls ? ls->running() : rb->running(); }
  // The Inputs handed over since the last call, with their channels.
  std::vector<std::pair<transport::Channel, wire::Inputs>> take_inputs() {
    std::vector<std::pair<transport::Channel, wire::Inputs>> out;
    for (const auto& p : net.sent(0)) {
      auto m = wire::Message::decode(p.bytes);
      if (m && std::holds_alternative<wire::Inputs>(m->body())) out.emplace_back(p.channel, std::get<wire::Inputs>(m->body()));
    }
    net.clear_sent();
    return out;
  }
  size_t reliable_inputs() {
    size_t n = 0;
    for (const auto& [ch, in] : take_inputs()) n += ch == transport::kReliable;
    return n;
  }
};

const char* kind_name(bool rollback) { return rollback ? "rollback" : "lockstep"; }

// A peer that acknowledges frames it was never sent is held to what was sent: the pads latched
// later still go out.
TEST(InputsAck, AnOverAcknowledgementDoesNotHoldBackLaterPads) {
  for (bool rollback : {false, true}) {
    SCOPED_TRACE(kind_name(rollback));
    Host h(rollback);
    ASSERT_TRUE(h.running());
    h.latch(7);  // frame 0
    h.step();
    h.send(wire::Inputs{100, 0, {3}});
    h.step();
    h.advance();
    h.latch(8);  // frame 1
    h.take_inputs();
    h.step();
    bool sent_frame_1 = false;
    for (const auto& [ch, in] : h.take_inputs())
      sent_frame_1 |= in.first_frame <= 1 && in.first_frame + in.pads.size() > 1;
    EXPECT_TRUE(sent_frame_1);
  }
}

// Reliable copies of stuck pads come at least 200 ms apart, however often the session is updated.
TEST(InputsResend, ReliableCopiesAreSpacedByTheResendTime) {
  for (bool rollback : {false, true}) {
    SCOPED_TRACE(kind_name(rollback));
    Host h(rollback);
    h.latch(7);
    h.step();
    h.take_inputs();
    size_t reliable = 0;
    for (int i = 0; i < 12; ++i) {
      h.step(50);
      reliable += h.reliable_inputs();
    }
    EXPECT_EQ(reliable, 3u);  // at 200, 400 and 600 ms
  }
}

// The acknowledgement clock starts when the pad is latched, not when the session began.
TEST(InputsResend, TheResendTimeCountsFromTheLatch) {
  for (bool rollback : {false, true}) {
    SCOPED_TRACE(kind_name(rollback));
    Host h(rollback);
    h.step(500);
    h.take_inputs();
    h.latch(7);
    h.step();
    EXPECT_EQ(h.reliable_inputs(), 0u);
    h.step(199);
    EXPECT_EQ(h.reliable_inputs(), 0u);
    h.step(1);
    EXPECT_EQ(h.reliable_inputs(), 1u);
  }
}

// A lockstep session that stalls resends its outstanding pads reliably at once, even while the
// peer's acknowledgements still come.
TEST(InputsResend, AStallSendsTheReliableCopyAtOnce) {
  Host h(false, 2);
  auto& s = *h.ls;
  ASSERT_TRUE(s.latch_local(1));  // frame 2
  ASSERT_TRUE(s.poll());          // frames 0 and 1 hold the delay's pads
  ASSERT_TRUE(s.latch_local(2));
  ASSERT_TRUE(s.poll());
  ASSERT_TRUE(s.latch_local(3));  // frame 4
  ASSERT_FALSE(s.poll());         // the peer's frame 2 is missing: the stall clock starts
  h.step();
  for (int i = 0; i < 3; ++i) h.step(50);
  h.send(wire::Inputs{3, 2, {}});  // at 150 ms: frame 2 acknowledged, 3 and 4 outstanding
  h.step();
  h.take_inputs();
  h.step(50);
  h.step(50);  // 250 ms: stalled
  ASSERT_EQ(s.state(), session::State::Stalled);
  EXPECT_EQ(h.reliable_inputs(), 1u);
}

// An acknowledgement-only reply follows every Inputs that carries pads, repeated or stale ones
// too (the peer resends when our acknowledgement got lost); an acknowledgement alone gets none.
TEST(InputsAck, PadsAreAnsweredAcknowledgementsAreNot) {
  for (bool rollback : {false, true}) {
    SCOPED_TRACE(kind_name(rollback));
    Host h(rollback);
    for (int round = 0; round < 2; ++round) {
      h.send(wire::Inputs{0, 0, {5}});
      h.step();
      auto sent = h.take_inputs();
      ASSERT_EQ(sent.size(), 1u) << "round " << round;
      EXPECT_EQ(sent[0].second, (wire::Inputs{1, 0, {}}));
    }
    h.send(wire::Inputs{0, 0, {}});
    h.step();
    EXPECT_TRUE(h.take_inputs().empty());
  }
}

// A guest played by the test: at each tick (t ms after the start) its Inputs carry its pads from
// what the host holds up to pads_to(t), 32 at most, and the acknowledgement ack(t).
struct Guest {
  std::function<uint32_t(uint64_t)> pads_to, ack;
};

uint8_t guest_pad(uint32_t frame) { return uint8_t(frame * 3 + 1); }

// A guest whose game runs a frame per tick, a frame ahead of the host.
uint32_t in_time(uint64_t t) { return uint32_t(3 + t / 16); }

// Plays a started host against the guest until the session closes or 40 s have passed; returns the
// time of the last tick that ran a frame.
uint64_t play(Host& h, const Guest& g) {
  const uint64_t start = h.net.now();
  uint64_t last_ran = start;
  while (!h.closed() && h.net.now() - start < 40000) {
    const uint64_t t = h.net.now() + 16 - start;
    const uint32_t first = h.remote_frontier();
    wire::Inputs in{g.ack(t), first, {}};
    const uint64_t end = std::min<uint64_t>(g.pads_to(t), uint64_t{first} + wire::kMaxPads);
    for (uint32_t f = first; f < end; ++f) in.pads.push_back(guest_pad(f));
    h.send(in);
    const uint32_t before = h.frame();
    h.tick(uint8_t(before));
    if (h.frame() != before) last_ran = h.net.now();
  }
  return last_ran;
}

std::vector<std::string> said_before_close(const Host& h) {
  std::vector<std::string> out;
  for (const auto& [at, what] : h.said)
    if (!what.starts_with("closed")) out.push_back(what);
  return out;
}

// A guest that plays on but holds back its acknowledgements fills the host's log of unacknowledged
// pads (1,024 from frame 2 stop the game at frame 1024). Acknowledgements that leave the log half
// full or more keep the game where it stopped: the stall is said once, never that it resumed, and
// the stall time-out closes the session, 8 s after the game stopped, saying how little came. Only
// a log less than half full lets the game go on.
TEST(StallHysteresis, AcknowledgementsThatFreeLittleLeaveTheLogFull) {
  const auto from_20s = [](uint32_t then) {
    return [then](uint64_t t) { return t < 20000 ? 0u : then; };
  };
  struct Case {
    const char* name;
    std::function<uint32_t(uint64_t)> ack;
    std::vector<std::string> said;  // before the close
    // The close reason from the acknowledgement the guest sent last; none: still running at the end.
    std::function<std::string(uint32_t)> closed;
    uint32_t frame;  // where the game stands at the end (0: not checked)
  };
  const Case cases[] = {
      {"one frame every 400 ms from 20 s on",
       [](uint64_t t) { return t < 20000 ? 0u : uint32_t(3 + (t - 20000) / 400); },
       {"stalled"},
       [](uint32_t n) {
         return fmt::format("protocol error: peer acknowledged inputs too slowly: {} frames in 8000 ms, up to frame {}",
                            n - 2, n);
       },
       1024},
      {"up to frame 515 at 20 s, 512 pads still held",
       from_20s(515),
       {"stalled"},
       [](uint32_t) {
         return std::string(
             "protocol error: peer acknowledged inputs too slowly: 513 frames in 8000 ms, up to frame 515");
       },
       1024},
      {"up to frame 516 at 20 s, 511 pads still held: the game runs until the log is full again",
       from_20s(516),
       {"stalled", "resumed", "stalled"},
       [](uint32_t) { return std::string("protocol error: peer stopped acknowledging inputs at frame 516"); },
       516 + 1024 - 2},
      {"everything from 20 s on", from_20s(UINT32_MAX), {"stalled", "resumed"}, nullptr, 0},
  };
  for (bool rollback : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", kind_name(rollback), c.name));
      Host h(rollback, 2, 60, 0, 8000);
      const Guest g{in_time, c.ack};
      const uint64_t last_ran = play(h, g);
      EXPECT_EQ(said_before_close(h), c.said);
      if (c.frame != 0) {
        EXPECT_EQ(h.frame(), c.frame);
      }
      if (!c.closed) {
        EXPECT_FALSE(h.closed());
        continue;
      }
      ASSERT_TRUE(h.closed());
      const auto& [closed_at, closed] = h.said.back();
      EXPECT_EQ(closed, "closed (" + c.closed(c.ack(closed_at)) + ")");
      EXPECT_GE(closed_at - last_ran, 8000u);
      EXPECT_LE(closed_at - last_ran, 8000u + 16);
    }
  }
}

// A guest whose pads stop coming stalls the host. The stall ends once its pads have come again for
// as long as the stall took to be said, with no gap that long between them: one pad at a time
// further apart keeps the game stalled, said once, and the stall time-out closes the session 8 s
// after the pads stopped; pads closer together, or all the missing ones at once, end it (frames
// that run again hold the time-out off while the stall ends).
TEST(StallHysteresis, PadsThatComeOneAtATimeLeaveTheGameStalled) {
  const auto one_every = [](uint64_t ms) {
    return [ms](uint64_t t) {
      return t < 2000 ? in_time(t) : in_time(2000) + (t < 3000 ? 0 : uint32_t(1 + (t - 3000) / ms));
    };
  };
  struct Case {
    const char* name;
    std::function<uint32_t(uint64_t)> pads_to;
    std::vector<std::string> said;
    bool times_out;
  };
  const Case cases[] = {
      {"one pad every 600 ms after a 1 s gap", one_every(600), {"stalled"}, true},
      {"one pad every 200 ms after a 1 s gap", one_every(200), {"stalled", "resumed"}, false},
      {"every missing pad at once after 3 s",
       [](uint64_t t) { return t < 2000 || t >= 5000 ? in_time(t) : in_time(2000); },
       {"stalled", "resumed"},
       false},
      {"every missing pad at once 7.9 s after they stopped, ending the stall past the time-out",
       [](uint64_t t) { return t < 2000 || t >= 9900 ? in_time(t) : in_time(2000); },
       {"stalled", "resumed"},
       false},
  };
  for (bool rollback : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", kind_name(rollback), c.name));
      Host h(rollback, 2, 60, 0, 8000);
      play(h, Guest{c.pads_to, [](uint64_t) { return UINT32_MAX; }});
      EXPECT_EQ(said_before_close(h), c.said);
      EXPECT_EQ(h.closed(), c.times_out);
      if (!c.times_out || !h.closed()) continue;
      const auto& [closed_at, closed] = h.said.back();
      EXPECT_EQ(closed, "closed (timeout)");
      EXPECT_GE(closed_at, 2000u + 8000);
      EXPECT_LE(closed_at, 2000u + 8000 + 600 + 2 * 16);
    }
  }
}

// A hash interval of 0 takes no checksums and keeps the session going.
TEST(RollbackChecksumsOff, IntervalZeroRunsWithoutChecksums) {
  EXPECT_EXIT(
      {
        ::alarm(30);  // a session that spins ends here instead of hanging the suite
        Host h(true, 0, 0);
        bool hashed = false;
        for (uint32_t f = 0; f < 120; ++f) {
          h.send(wire::Inputs{f + 1, f, {5}});
          h.latch(1);
          h.step(16);
          h.advance();
          h.step();
          for (const auto& p : h.net.sent(0)) {
            auto m = wire::Message::decode(p.bytes);
            hashed |= m && std::holds_alternative<wire::Hash>(m->body());
          }
          h.net.clear_sent();
        }
        std::_Exit(h.running() && h.rb->confirmed_frame() >= 100 && !hashed ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// A checksum for a frame below the next checksum frame is not kept: it would never be sent.
TEST(RollbackChecksumsOff, NothingBelowTheNextChecksumFrameIsRecorded) {
  Host h(true, 0, 2);
  for (uint32_t f = 0; f < 12; ++f) {
    h.send(wire::Inputs{f + 1, f, {5}});
    h.latch(1);
    h.step(16);
    h.advance();
    h.step();
  }
  auto& s = *h.rb;
  ASSERT_GT(s.next_checksum_frame(), 4u);
  const size_t held = s.held_local_checksums();
  s.record_checksum(4, 99);
  EXPECT_EQ(s.held_local_checksums(), held);
  s.record_checksum(s.next_checksum_frame(), 99);
  EXPECT_EQ(s.held_local_checksums(), held + 1);
}

}  // namespace
}  // namespace vl_net
