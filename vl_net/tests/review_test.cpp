#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

  explicit Host(bool rollback, uint8_t delay = 0, uint16_t hash_interval = 60, uint64_t start_ms = 0) {
    SessionConfig c = host_config();
    c.input_delay = delay;
    c.hash_interval = hash_interval;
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
    } else {
      rb->pump(net.now());
      rb->queue_inputs();
      rb->flush();
    }
  }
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
