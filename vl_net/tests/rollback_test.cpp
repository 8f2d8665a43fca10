/*
 * Drives a rollback session through its handshake, prediction, replay, timers, time sync and
 * checksums. Most tests put one session on side 0 and play the peer by injecting encoded packets,
 * which the next pump reads; a tick then adds the local pad, pumps, advances a frame and flushes.
 * Time moves only when a test advances the transport's clock, so time limits can be checked to the
 * millisecond. The later tests join two real sessions over a faulty link and compare each toy game
 * with a run that never predicted, and the last one feeds a session random packets.
 */
#include "vl_net/rollback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_testkit/pair_transport.hpp"
#include "vl_testkit/toy_game.hpp"

namespace vl_net::rollback {
namespace {

using transport::LinkState;
using vl_testkit::PairTransport;
using wire::Role;
using RK = CloseReason::Kind;
using Kind = RollbackRequest::Kind;

// Both roles get these same values, so a handshake is refused only over the field that a case
// changes.
constexpr uint32_t kRom = 0x0BADF00D;
constexpr uint64_t kFeature = 0xFEEDFACE;

// The flags differ by role, 1 for the host and 3 for the guest, and the handshake still succeeds.
// The defaults of no delay and a window of 8 are what most frame numbers below are counted from.
SessionConfig config(Role role, uint8_t delay = 0, uint8_t window = 8) {
  SessionConfig c;
  c.role = role;
  c.coop_flags = role == Role::Host ? 1 : 3;
  c.rom_crc = kRom;
  c.feature_id = kFeature;
  c.input_delay = delay;
  c.prediction_window = window;
  return c;
}

wire::Hello hello_of(const SessionConfig& c, uint16_t proto = wire::kProtoRollback) {
  return {proto, c.role, c.rom_crc, c.feature_id, c.coop_flags, c.input_delay, c.hash_interval};
}

// Covers all that the side has sent, in send order, so comparing the result with a one-element
// list also proves that no second Bye left.
std::vector<uint8_t> byes(const PairTransport& net, int side) {
  std::vector<uint8_t> out;
  for (const auto& p : net.sent(side)) {
    auto m = wire::Message::decode(p.bytes);
    if (auto* b = std::get_if<wire::Bye>(&*m)) out.push_back(b->code);
  }
  return out;
}

// Keeps the order of the events, so tests can check both how often one kind was told and in which
// order its values came.
template <typename T>
std::vector<T> only(const std::vector<RollbackEvent>& evs) {
  std::vector<T> out;
  for (const auto& e : evs)
    if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
  return out;
}

// "L100 R100 S101 ... A104" for a request list.
std::string describe(std::span<const RollbackRequest> reqs) {
  std::string out;
  for (const auto& r : reqs) {
    if (!out.empty()) out += ' ';
    // The letter is picked by the enum's numeric value, so this string must follow the order of
    // Kind: Advance, Replay, Save, Load. Reordering the enum would silently change the texts
    // compared.
    out += "ARSL"[int(r.kind)];
    out += std::to_string(r.frame);
  }
  return out;
}

// One rollback session on side 0; the test plays the peer by injecting packets.
struct Solo {
  // Must stay declared before the session, which is built with this transport's end 0.
  PairTransport net;
  RollbackSession s;
  std::vector<RollbackEvent> events;
  explicit Solo(SessionConfig c) : s(*RollbackSession::create(std::move(c), net.end(0))) {}
  // Only puts the packet in the transport; the session sees it at the next pump or tick. Several
  // sends before one pump are therefore handled together.
  void send(const wire::Message& m) { net.inject(0, transport::kReliable, m.encode()); }
  // Adds to the list and never clears it, so counts taken from events cover the whole life of the
  // session.
  void drain() {
    auto e = s.take_events();
    events.insert(events.end(), e.begin(), e.end());
  }
  // Runs the network half of a tick, with no local pad and no frame. With a step of 0 it handles
  // what was just injected without moving any timer.
  void pump(uint64_t step_ms = 0) {
    net.advance(step_ms);
    s.pump(net.now());
    s.queue_inputs();
    s.flush();
    drain();
  }
  // Plays the opposite role. A host runs after the peer's Hello alone, since it issues the Start
  // itself; a guest needs the host's Start too.
  void start() {
    auto peer = config(s.role() == Role::Host ? Role::Guest : Role::Host);
    send(hello_of(peer));
    if (s.role() == Role::Guest) send(wire::Start{0, peer.input_delay, peer.coop_flags, peer.hash_interval, {}});
    pump();
    ASSERT_TRUE(s.running());
  }
  // One tick with the local pad: the requests it produced, checksums recorded as 1000 + frame.
  std::vector<RollbackRequest> tick(uint8_t pad = 0, uint64_t step_ms = 16) {
    // The local pad goes in before advance_frame, which otherwise fails for want of it. A full
    // window or a full log is no error but an empty request list, so the check below holds for
    // blocked ticks too.
    net.advance(step_ms);
    s.add_local_input(pad);
    s.pump(net.now());
    auto r = s.advance_frame();
    EXPECT_TRUE(r.has_value()) << r.error().message();
    std::vector<RollbackRequest> out;
    if (r) out.assign(r->begin(), r->end());
    s.queue_inputs();
    s.flush();
    for (const auto& q : out)
      if (q.kind == Kind::Save) s.record_checksum(q.frame, 1000 + q.frame);
    drain();
    return out;
  }
  // Runs until the current frame is `frame`, with the remote pad of every frame given just in time.
  void run_confirmed_to(uint32_t frame, uint8_t remote_pad = 5) {
    while (s.current_frame() < frame) {
      uint32_t f = s.current_frame();
      // Sent before the tick, whose pump reads it ahead of advance_frame, so frame f runs on the
      // real pad and not on a prediction. The next frames without a pad are then predicted as the
      // last one given here.
      send(wire::Inputs{f + 1, f, {remote_pad}});
      tick();
    }
  }
};

// The checks run in the order delay, window, co-op flags, snapshot size, and the first failure is
// the one reported. The case {4, 31, 0, 5} breaks all four and must name the delay; each later
// case mends the one reported before it. The first case sits on the upper limits and passes.
TEST(RollbackConfig, RefusesInOrder) {
  struct Case {
    uint8_t delay, window;
    uint32_t coop;
    std::optional<size_t> ram;
    std::string want;
  };
  const Case cases[] = {
      {3, 30, 1, 8192, ""},
      {4, 8, 1, std::nullopt, "input delay 4 outside 0..=3"},
      {4, 31, 0, 5, "input delay 4 outside 0..=3"},
      {0, 31, 0, 5, "prediction window 31 outside 0..=30"},
      {0, 8, 0, 5, "co-op flags must be non-zero"},
      {0, 8, 1, 5, "WRAM snapshot must be 8192 bytes, got 5"},
  };
  for (const auto& c : cases) {
    PairTransport net;
    auto cfg = config(Role::Host, c.delay, c.window);
    cfg.coop_flags = c.coop;
    if (c.ram) cfg.battery_ram = std::vector<uint8_t>(*c.ram, 0);
    auto s = RollbackSession::create(cfg, net.end(0));
    if (c.want.empty()) {
      EXPECT_TRUE(s.has_value());
    } else {
      ASSERT_FALSE(s.has_value()) << c.want;
      EXPECT_EQ(s.error().message(), c.want);
    }
  }
}

TEST(RollbackHandshake, HelloAndStartChecks) {
  struct Case {
    std::string name;
    Role own;
    wire::Hello (*peer)();
    // Left out where the session is the host or is refused on the Hello already.
    std::optional<wire::Start> start;
    std::string reason;  // empty: runs
    uint8_t bye;
  };
  const Case cases[] = {
      {"ok_guest", Role::Guest, [] { return hello_of(config(Role::Host, 3)); }, wire::Start{0, 3, 1, 60, {}}, "", 0},
      {"lockstep_peer", Role::Host, [] { return hello_of(config(Role::Guest), wire::kProtoLockstep); },
       std::nullopt, "mismatch: NetMode", 2},
      {"unknown_proto", Role::Host, [] { return hello_of(config(Role::Guest), 0x0202); }, std::nullopt,
       "mismatch: Proto", 2},
      {"rom", Role::Guest,
       [] {
         auto h = hello_of(config(Role::Host));
         h.rom_crc = 1;
         return h;
       },
       std::nullopt, "mismatch: Rom", 3},
      {"host_delay_4", Role::Guest,
       [] {
         auto h = hello_of(config(Role::Host));
         h.input_delay = 4;
         return h;
       },
       std::nullopt, "protocol error: host delay 4 out of range", 8},
      {"start_delay_4", Role::Guest, [] { return hello_of(config(Role::Host)); }, wire::Start{0, 4, 1, 60, {}},
       "protocol error: start delay 4 out of range", 8},
  };
  for (const auto& c : cases) {
    Solo solo(config(c.own));
    solo.send(c.peer());
    if (c.start) solo.send(*c.start);
    // Hello and Start are handled in this one pump, so a single call must carry the guest from its
    // first message to running.
    solo.pump();
    if (c.reason.empty()) {
      EXPECT_TRUE(solo.s.running()) << c.name;
      // The guest was configured with a delay of 0 and must take over the 3 that the host's Start
      // carries.
      EXPECT_EQ(solo.s.input_delay(), c.start->input_delay);
      auto sync = only<Syncing>(solo.events);
      EXPECT_EQ(sync, (std::vector<Syncing>{{33}, {66}})) << c.name;
      EXPECT_EQ(only<Started>(solo.events).size(), 1u);
    } else {
      ASSERT_TRUE(solo.s.close_reason()) << c.name;
      EXPECT_EQ(solo.s.close_reason()->message(), c.reason) << c.name;
      EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{c.bye}) << c.name;
    }
  }
}

// A Hello that comes again once the session runs neither restarts it nor sends a second Start.
TEST(RollbackHandshake, SecondHelloChangesNothing) {
  Solo host(config(Role::Host));
  host.start();
  host.run_confirmed_to(5);
  host.send(hello_of(config(Role::Guest)));
  host.pump();
  EXPECT_TRUE(host.s.running());
  EXPECT_EQ(host.s.current_frame(), 5u);
  EXPECT_EQ(only<Started>(host.events).size(), 1u);
  EXPECT_EQ(only<Syncing>(host.events), (std::vector<Syncing>{{33}, {66}}));
  // The sent list still holds the handshake's packets, so a total of 1 is the first Start and
  // shows that none followed.
  size_t starts = 0;
  for (const auto& p : host.net.sent(0))
    if (auto m = wire::Message::decode(p.bytes); m) starts += std::holds_alternative<wire::Start>(*m);
  EXPECT_EQ(starts, 1u);
}

// The host's battery RAM can be replaced until its Start leaves, and the Start carries it.
TEST(RollbackHandshake, HostBatteryRamReplaceableUntilTheStart) {
  Solo host(config(Role::Host));
  Solo guest(config(Role::Guest));
  // The size is right here, so the refusal comes from the role. The host's refusal on the next
  // line comes from the size, 100 bytes in place of 8192.
  EXPECT_FALSE(guest.s.set_host_battery_ram(std::vector<uint8_t>(8192, 0x33)));
  EXPECT_FALSE(host.s.set_host_battery_ram(std::vector<uint8_t>(100, 0x22)));
  EXPECT_TRUE(host.s.set_host_battery_ram(std::vector<uint8_t>(8192, 0x22)));
  host.send(hello_of(config(Role::Guest)));
  host.pump();
  ASSERT_TRUE(host.s.running());
  // The pump above sent the Start, so even a snapshot of the right size comes too late: the guest
  // would go on with the old one.
  EXPECT_FALSE(host.s.set_host_battery_ram(std::vector<uint8_t>(8192, 0x44)));
  std::optional<wire::Start> start;
  for (const auto& p : host.net.sent(0))
    if (auto m = wire::Message::decode(p.bytes); m)
      if (auto* st = std::get_if<wire::Start>(&*m)) start = *st;
  ASSERT_TRUE(start);
  EXPECT_EQ(start->battery_ram, std::vector<uint8_t>(8192, 0x22));
}

TEST(RollbackRequests, LoadAndReplaySequences) {
  struct Case {
    std::string name;
    std::vector<wire::Inputs> late;  // the real remote pads arriving at frame 104
    std::string want;
    uint64_t rollbacks;
  };
  // Frames 0-99 ran with remote pad 5, frames 100-103 on the prediction 5.
  const Case cases[] = {
      {"right_prediction", {{0, 100, {5, 5}}}, "S104 A104", 0},
      {"wrong_at_100", {{0, 100, {6}}}, "L100 R100 S101 R101 S102 R102 S103 R103 S104 A104", 1},
      {"wrong_at_103_and_101", {{0, 103, {9}}, {0, 101, {7}}}, "L101 R101 S102 R102 S103 R103 S104 A104", 1},
      {"wrong_at_102_only", {{0, 100, {5, 5, 8, 8}}}, "L102 R102 S103 R103 S104 A104", 1},
  };
  // Prediction repeats the last real pad, here 5, so only real pads other than 5 force a load. Of
  // several wrong frames the earliest decides: 9 at 103 and 7 at 101 give one load at 101, even
  // though the pad of frame 100 is still missing. A rollback loads that frame, replays up to 103,
  // saving before each later frame, and then runs 104.
  for (const auto& c : cases) {
    Solo solo(config(Role::Host, 0, 8));
    solo.start();
    solo.run_confirmed_to(100);
    for (int i = 0; i < 4; ++i) {
      auto r = solo.tick(0x40);
      ASSERT_EQ(r.size(), 2u);
      // The fourth value is 0 because the remote pad is predicted; it is 1 where the remote pad is
      // real.
      EXPECT_EQ(r[1], (RollbackRequest{uint32_t(100 + i), 0x40, 5, 0, Kind::Advance}));
    }
    for (const auto& in : c.late) solo.send(in);
    auto reqs = solo.tick(0x40);
    EXPECT_EQ(describe(reqs), c.want) << c.name;
    EXPECT_EQ(solo.s.stats().rollbacks, c.rollbacks) << c.name;
    EXPECT_EQ(solo.s.current_frame(), 105u);
  }
}

TEST(RollbackRequests, ReplayUsesRealPadsThenPredictsAnew) {
  Solo solo(config(Role::Host, 0, 8));
  solo.start();
  solo.run_confirmed_to(100);
  for (int i = 0; i < 4; ++i) solo.tick(0x40);
  solo.send(wire::Inputs{0, 100, {6}});
  auto reqs = solo.tick(0x41);
  // One load, the replay of 100, a save and a replay for each of 101 to 103, then the save and
  // advance of 104: 1 + 1 + 6 + 2 = 10.
  ASSERT_EQ(reqs.size(), 10u);
  EXPECT_EQ(reqs[1], (RollbackRequest{100, 0x40, 6, 1, Kind::Replay}));
  EXPECT_EQ(reqs[3], (RollbackRequest{101, 0x40, 6, 0, Kind::Replay}));
  EXPECT_EQ(reqs[9], (RollbackRequest{104, 0x41, 6, 0, Kind::Advance}));
  // Frames 100 to 103 ran again, so this single rollback counts 4 frames and is also 4 deep.
  EXPECT_EQ(solo.s.stats().frames_rolled_back, 4u);
  EXPECT_EQ(solo.s.stats().deepest_rollback, 4u);
  // The replayed frames now predict 6: a real 6 at 101-104 needs no further load.
  solo.send(wire::Inputs{0, 101, {6, 6, 6, 6}});
  EXPECT_EQ(describe(solo.tick()), "S105 A105");
}

TEST(RollbackRequests, GuestPadIsSecond) {
  Solo solo(config(Role::Guest, 0, 8));
  solo.start();
  solo.send(wire::Inputs{1, 0, {0x22}});
  auto reqs = solo.tick(0x11);
  ASSERT_EQ(reqs.size(), 2u);
  // The host's pad 0x22 comes first although it is the remote one here. Both sides must hand the
  // game the pads in the same order, or their states would drift apart.
  EXPECT_EQ(reqs[1], (RollbackRequest{0, 0x22, 0x11, 1, Kind::Advance}));
}

// The first `delay` frames have known pads on both sides and use up no prediction, so a silent
// peer stops the game at delay + window: 2 + 8 = 10, or 3 + 30 = 33. The rest of the 50 ticks
// count as blocked, and the deepest prediction equals the window.
TEST(RollbackWindow, SilentPeerBlocksAtWindow) {
  struct Case {
    uint8_t delay, window;
    uint32_t stops_at;
  };
  const Case cases[] = {{0, 8, 8}, {2, 8, 10}, {0, 0, 0}, {3, 30, 33}};
  for (const auto& c : cases) {
    Solo solo(config(Role::Host, c.delay, c.window));
    solo.start();
    for (int i = 0; i < 50; ++i) solo.tick();
    EXPECT_EQ(solo.s.current_frame(), c.stops_at) << int(c.window);
    EXPECT_EQ(solo.s.stats().blocked_ticks, 50u - c.stops_at);
    EXPECT_EQ(solo.s.stats().deepest_prediction, c.stops_at - c.delay);
  }
}

TEST(RollbackWindow, WindowZeroRunsOnlyConfirmedFrames) {
  Solo solo(config(Role::Host, 0, 0));
  solo.start();
  for (uint32_t f = 0; f < 20; ++f) {
    // A blocked tick must give no requests at all, not even a Save. The second tick, with the
    // remote pad there, saves and runs the same frame.
    EXPECT_EQ(describe(solo.tick()), "") << "no remote pad for frame " << f;
    solo.send(wire::Inputs{f + 1, f, {uint8_t(f)}});
    auto r = solo.tick();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], (RollbackRequest{f, 0, uint8_t(f), 1, Kind::Advance}));
  }
  EXPECT_EQ(solo.s.stats().rollbacks, 0u);
}

// With a delay of 2, frames 0 and 1 have their pads from the start and the first local pad belongs
// to frame 2, so the error names 2 while the game stands at 0. Forgetting the pad spoils only that
// tick; after fail, the error gives the close reason instead.
TEST(RollbackTick, MissingLocalInputIsATickError) {
  Solo solo(config(Role::Host, 2));
  solo.start();
  auto r = solo.s.advance_frame();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no local input added for frame 2");
  EXPECT_TRUE(solo.s.running());
  solo.s.fail(CloseReason::of(RK::Quit), 0);
  r = solo.s.advance_frame();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "session closed: quit");
  solo.pump();
  EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{0}) << "the queued Bye leaves after closing";
}

TEST(RollbackTimers, StallResumeTimeout) {
  struct Case {
    uint64_t silent_ms;
    bool stalled;
    bool timeout;
  };
  const Case cases[] = {{499, false, false}, {500, true, false}, {59999, true, false}, {60000, true, true}};
  for (const auto& c : cases) {
    Solo solo(config(Role::Host));
    solo.start();
    uint64_t t = 0;
    while (t < c.silent_ms) {
      // Short steps let the stall be noticed right at 500 ms even in the long cases, which is why
      // since_ms stays 500 there. The last step is cut to fit: 499 is 4 × 100 + 99 and must stay
      // just under the limit.
      uint64_t step = std::min<uint64_t>(c.silent_ms - t, 100);
      t += step;
      solo.pump(step);
    }
    auto st = only<Stalled>(solo.events);
    EXPECT_EQ(st.size(), c.stalled ? 1u : 0u) << c.silent_ms;
    if (c.stalled) {
      EXPECT_EQ(st[0].since_ms, c.silent_ms < 600 ? c.silent_ms : 500u) << c.silent_ms;
    }
    if (c.timeout) {
      EXPECT_EQ(solo.s.close_reason(), CloseReason::of(RK::Timeout));
      EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{7});
      continue;
    }
    EXPECT_FALSE(solo.s.closed());
    // A ping or a bare acknowledgement is no sign of the other player's game.
    solo.send(wire::Ping{1});
    solo.send(wire::Inputs{0, 0, {}});
    solo.pump();
    EXPECT_TRUE(only<Resumed>(solo.events).empty()) << c.silent_ms;
    EXPECT_EQ(solo.s.stalled(), c.stalled) << c.silent_ms;
    // The stall ends once new pads have come for 500 ms: here the sixth, one every 100 ms.
    for (uint32_t f = 0; f < 6; ++f) {
      EXPECT_TRUE(only<Resumed>(solo.events).empty()) << c.silent_ms << " before pad " << f;
      solo.send(wire::Inputs{0, f, {3}});
      // The first pad takes no time; otherwise the 499 ms case would reach 599 ms of silence and
      // stall after all. The sixth pad then comes 5 × 100 = 500 ms after the first, and the check
      // before it, at 400 ms, must still find no Resumed.
      solo.pump(f == 0 ? 0 : 100);
    }
    EXPECT_EQ(only<Resumed>(solo.events).size(), c.stalled ? 1u : 0u) << c.silent_ms;
    EXPECT_FALSE(solo.s.stalled());
  }
}

// A peer that keeps its link alive (pings, pongs, acknowledgements, repeats of pads already held)
// but sends no new input holds the session at the prediction window: that is a stall, said once,
// and the stall time-out closes the session, measured from the last new input.
TEST(RollbackTimers, APeerThatSendsNoInputsStallsThenTimesOut) {
  Solo solo(config(Role::Host));
  solo.start();
  solo.run_confirmed_to(10);
  const uint64_t last_input = solo.net.now();
  std::vector<uint64_t> stalled_at;
  // 5000 rounds of 16 ms make 80 s, enough to get past the 60 s time-out, while the bound still
  // ends the loop if the session never closes.
  for (int i = 0; i < 5000 && !solo.s.closed(); ++i) {
    solo.send(wire::Ping{uint32_t(i)});
    solo.send(wire::Pong{uint32_t(solo.net.now())});
    solo.send(wire::Inputs{solo.s.current_frame() + 1, 9, {5}});  // frame 9 again
    const size_t before = only<Stalled>(solo.events).size();
    solo.pump(16);
    // The pump has already moved the clock, so this tick adds no time. It is skipped once the
    // session has closed, since advance_frame then returns an error and the tick would report it
    // as a failure.
    if (!solo.s.closed()) solo.tick(uint8_t(i), 0);
    if (only<Stalled>(solo.events).size() > before) stalled_at.push_back(solo.net.now() - last_input);
  }
  ASSERT_EQ(stalled_at.size(), 1u);
  EXPECT_GT(stalled_at[0], 499u);
  // The clock moves in steps of 16 ms, so the stall is noticed at the first step past 499, which
  // is 32 × 16 = 512.
  EXPECT_LE(stalled_at[0], 499u + 16);
  EXPECT_EQ(only<Stalled>(solo.events)[0].since_ms, stalled_at[0]);
  EXPECT_TRUE(only<Resumed>(solo.events).empty());
  EXPECT_EQ(solo.s.current_frame(), 10u + 8) << "held at the prediction window";
  EXPECT_GT(solo.s.stats().blocked_ticks, 0u);
  ASSERT_TRUE(solo.s.closed());
  EXPECT_EQ(solo.s.close_reason(), CloseReason::of(RK::Timeout));
  EXPECT_GE(solo.net.now() - last_input, 60000u);
  EXPECT_LE(solo.net.now() - last_input, 60000u + 16);
  EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{7});
}

// A peer that plays on (a new pad of its own every tick) but acknowledges none of the local pads:
// once the local log is full the next local pad has no room and the game stops, with no tick
// error. That is a stall, told once with what holds it; the stall time-out closes the session as a
// protocol error that says so, unless the peer acknowledges first, and then play goes on.
TEST(RollbackTimers, APeerThatNeverAcknowledgesStallsThenCloses) {
  constexpr uint64_t kTick = 16, kTimeout = 20000;
  for (const std::optional<uint64_t> acks_after : {std::optional<uint64_t>{}, std::optional<uint64_t>{3000}}) {
    SCOPED_TRACE(acks_after ? "acknowledges after 3 s" : "never acknowledges");
    auto cfg = config(Role::Host, 2);
    cfg.stall_timeout_ms = kTimeout;
    Solo solo(cfg);
    solo.start();
    std::optional<uint64_t> stopped_at;  // the first tick no frame ran
    while (!solo.s.closed() && solo.s.current_frame() < 2000 && solo.net.now() < 120000) {
      const bool acking = acks_after && stopped_at && solo.net.now() >= *stopped_at + *acks_after;
      const uint32_t f = solo.s.remote_frontier();
      // The pad is the next one the host lacks, so the remote log moves on every tick and only the
      // acknowledgement can hold the game. UINT32_MAX acknowledges all that the host has sent.
      solo.send(wire::Inputs{acking ? UINT32_MAX : 0, f, {uint8_t(f * 3)}});
      const uint32_t before = solo.s.current_frame();
      solo.pump(kTick);
      if (solo.s.closed()) break;
      // Also checks that a full log is no tick error, because tick expects a value from
      // advance_frame every time.
      solo.tick(uint8_t(before), 0);
      if (solo.s.current_frame() == before && !stopped_at) stopped_at = solo.net.now();
    }
    ASSERT_TRUE(stopped_at);
    const auto stalls = only<Stalled>(solo.events);
    ASSERT_EQ(stalls.size(), 1u);
    // Frames 0 and 1 are the delay's own pads, so frame 2 is the first that waits for an
    // acknowledgement.
    EXPECT_EQ(stalls[0].unacknowledged, 2u);
    EXPECT_GT(stalls[0].since_ms, 499u);
    EXPECT_LE(stalls[0].since_ms, 499u + kTick);
    if (acks_after) {
      EXPECT_EQ(solo.s.current_frame(), 2000u) << solo.s.close_reason().value_or(CloseReason{}).message();
      EXPECT_EQ(only<Resumed>(solo.events).size(), 1u);
      EXPECT_FALSE(solo.s.stalled());
      continue;
    }
    ASSERT_TRUE(solo.s.closed());
    // The log has room for 1,024 pads, here frames 2 to 1025. At frame 1024 the next local pad
    // would belong to 1024 + 2 = 1026 and finds no room.
    EXPECT_EQ(solo.s.current_frame(), 1024u);
    EXPECT_EQ(solo.s.close_reason()->message(), "protocol error: peer stopped acknowledging inputs at frame 2");
    EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{8});
    EXPECT_GE(solo.net.now() - *stopped_at, kTimeout);
    EXPECT_LE(solo.net.now() - *stopped_at, kTimeout + kTick);
    EXPECT_TRUE(only<Resumed>(solo.events).empty());
  }
}

TEST(RollbackTimers, PongCapAndSmoothing) {
  Solo solo(config(Role::Host));
  solo.start();
  // Moves the clock far enough that a Pong can be 20 s old without its time falling below zero. It
  // stays under the 60 s time-out, so the session is still open.
  solo.pump(30000);
  struct Step {
    uint32_t late_ms;
    std::optional<uint32_t> rtt, smoothed;
  };
  // An echo ahead of the clock carried no Ping of this side's: passed over.
  const Step steps[] = {{uint32_t(-5000), std::nullopt, std::nullopt},
                        {20000, 10000, 10000},
                        {100, 100, 7525},
                        {uint32_t(-5), 100, 7525}};
  for (const auto& st : steps) {
    // A value such as uint32_t(-5) wraps, so subtracting it puts the echo 5 ms ahead of the clock.
    // The 20000 is capped at 10000 and starts the smoothing; the next sample of 100 gives (3 ×
    // 10000 + 100) / 4 = 7525. Passed-over echoes leave both figures as they were.
    solo.send(wire::Pong{uint32_t(solo.net.now()) - st.late_ms});
    solo.pump();
    EXPECT_EQ(solo.s.rtt_ms(), st.rtt);
    EXPECT_EQ(solo.s.smoothed_rtt_ms(), st.smoothed);
  }
}

TEST(RollbackTimeSync, WaitsWhenAheadOncePerSixtyFrames) {
  Solo solo(config(Role::Host, 0, 8));
  solo.start();
  solo.run_confirmed_to(70);
  solo.send(wire::Pong{uint32_t(solo.net.now()) - 100});  // smoothed 100 ms: latency 3 frames
  solo.pump();
  ASSERT_EQ(solo.s.smoothed_rtt_ms(), 100u);
  auto sync_burst = [&](int n) {
    // The peer is 13 frames behind with a latency of 3: this side is 10 ahead.
    for (int i = 0; i < n; ++i) solo.send(wire::TimeSync{solo.s.current_frame() - 13, 0});
    solo.pump();
  };
  sync_burst(7);
  EXPECT_EQ(solo.s.local_advantage(), 10);
  EXPECT_TRUE(only<WaitFrames>(solo.events).empty()) << "fewer than 8 samples";
  sync_burst(1);
  // The eighth sample completes the set, and the wait is half of the lead of 10 frames.
  EXPECT_EQ(only<WaitFrames>(solo.events), std::vector<WaitFrames>{{5}});
  sync_burst(8);
  EXPECT_EQ(only<WaitFrames>(solo.events).size(), 1u) << "a second wait within 60 frames";
  // The first wait was told at frame 70, so 130 is the first frame at which another one may come.
  solo.run_confirmed_to(130);
  sync_burst(8);
  EXPECT_EQ(only<WaitFrames>(solo.events).size(), 2u);
  EXPECT_EQ(solo.s.stats().waits, 2u);
}

TEST(RollbackChecksums, EarlyRemoteChecksumWaitsForConfirmation) {
  struct Case {
    uint64_t remote;
    bool desync;
  };
  const Case cases[] = {{1060, false}, {1061, true}};
  for (const auto& c : cases) {
    Solo solo(config(Role::Host, 0, 8));
    solo.start();
    solo.run_confirmed_to(30);
    solo.send(wire::Hash{60, c.remote});  // early: held
    solo.run_confirmed_to(58);
    for (int i = 0; i < 3; ++i) solo.tick();  // frames 58-60 on predictions; 60 saved
    solo.pump();
    EXPECT_EQ(solo.s.stats().matched_checksums, 0u);
    EXPECT_TRUE(solo.s.running()) << "frame 60 is not confirmed yet";
    // The checksum of frame 60 is that of the state saved before it runs, so it depends on pads up
    // to 59 only. Real pads for 58 and 59 confirm it, and since they equal the predicted 5, the
    // recorded 1060 stands without a replay.
    solo.send(wire::Inputs{0, 58, {5, 5}});
    solo.tick();
    solo.pump();
    if (c.desync) {
      EXPECT_EQ(only<Desync>(solo.events), (std::vector<Desync>{{60, 1060, 1061}}));
      EXPECT_EQ(solo.s.close_reason(), CloseReason::of(RK::Desync));
      EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{1});
    } else {
      EXPECT_EQ(solo.s.stats().matched_checksums, 1u);
      EXPECT_TRUE(solo.s.running());
    }
  }
}

TEST(RollbackChecksums, PeerCannotGrowTheMap) {
  Solo solo(config(Role::Host, 0, 8));
  solo.start();
  solo.run_confirmed_to(10);
  // Far more checksums than may be kept: those beyond the current frame plus the limit are
  // dropped, and the session stays open.
  for (uint32_t f = 1; f < 5000; ++f) solo.send(wire::Hash{f, 1});
  solo.pump();
  EXPECT_EQ(solo.s.held_remote_checksums(), 10u + session::kAheadLimit);  // frames 1 to 1034
  EXPECT_TRUE(solo.s.running());
}

// Two toy games under rollback over a faulty link; the pads change every few frames so that
// predictions fail often.
uint8_t true_pad(int side, uint32_t frame, uint8_t delay) {
  // These frames use the zero pads that the session itself fills in for the delay, so the straight
  // run must use them too.
  if (frame < delay) return 0;
  // The pad depends on side and frame alone, so a session and the straight run get the same one
  // however often they ask. Dividing by 5 holds it for five frames, after which repeating the last
  // pad is often wrong.
  vl_testkit::TestRng r{uint64_t(side) * 1000003u + frame / 5};
  return uint8_t(r.next() & 0x0F);
}

struct RollbackRun {
  // Declared first because both sessions are built on its two ends. In straight, entry n is the
  // game after n frames on real pads, so entry 0 is a fresh game; verified holds the last frame at
  // which each side equalled it.
  PairTransport net;
  RollbackSession host, guest;
  vl_testkit::ToyRollbackPeer hp, gp;
  std::vector<RollbackEvent> host_events, guest_events;
  std::vector<vl_testkit::ToyGame> straight{vl_testkit::ToyGame{}};
  uint32_t verified[2] = {0, 0};
  uint64_t checks = 0;

  RollbackRun(uint64_t seed, vl_testkit::PairFaults f, uint8_t delay, uint8_t window)
      : net(seed, f),
        host(*RollbackSession::create(config(Role::Host, delay, window), net.end(0))),
        guest(*RollbackSession::create(config(Role::Guest, delay, window), net.end(1))),
        hp(window),
        gp(window) {}

  // Extends the run only as far as asked and keeps every earlier state. With n states held, the
  // next frame to run is n - 1. The reference holds until the next call that extends the vector.
  const vl_testkit::ToyGame& straight_at(uint32_t frames) {
    while (straight.size() <= frames) {
      uint32_t f = uint32_t(straight.size() - 1);
      auto g = straight.back();
      g.step(true_pad(0, f, host.input_delay()), true_pad(1, f, host.input_delay()));
      straight.push_back(g);
    }
    return straight[frames];
  }

  void side_tick(int i, RollbackSession& s, vl_testkit::ToyRollbackPeer& p, std::vector<RollbackEvent>& log) {
    // A pad given now counts for the frame `delay` ahead, so it is computed for that frame. A tick
    // that runs no frame asks for the same frame again and gets the same pad.
    p.tick(s, net.now(), true_pad(i, s.current_frame() + s.input_delay(), s.input_delay()));
    EXPECT_EQ(p.error, "");
    for (auto& e : s.take_events()) {
      if (auto* w = std::get_if<WaitFrames>(&e)) p.wait = w->n;
      log.push_back(e);
    }
    // The frontier is the first frame without a remote pad and the current frame is the next to
    // run, so this holds only when nothing run so far was a guess. The guest is left out once its
    // game has been changed on purpose.
    if (p.advanced && s.remote_frontier() >= s.current_frame() && !(i == 1 && corrupted_at)) {
      // Every frame so far ran on real pads: the game must equal the straight run.
      EXPECT_EQ(p.game, straight_at(s.current_frame())) << "side " << i << " frame " << s.current_frame();
      verified[i] = s.current_frame();
      ++checks;
    }
  }

  void run(uint32_t frames, std::optional<uint32_t> corrupt_guest_from = std::nullopt) {
    for (int tick = 0; tick < 200000; ++tick) {
      if (verified[0] >= frames && verified[1] >= frames) break;
      if (host.closed() || guest.closed()) break;
      net.advance(16);
      side_tick(0, host, hp, host_events);
      side_tick(1, guest, gp, guest_events);
      // Waits until all the guest's frames so far are confirmed. A later rollback can then load
      // only states saved after the flip, so the change is not undone. The reset makes it happen
      // once.
      if (corrupt_guest_from && verified[1] >= *corrupt_guest_from && verified[1] == guest.current_frame()) {
        gp.game.bytes[13] ^= 0x80;
        corrupted_at = guest.current_frame();
        corrupt_guest_from.reset();
      }
    }
    // 20 steps of 16 ms give 320 ms, more than the largest latency and jitter used here together
    // (40 + 100). No game frame runs in them.
    for (int i = 0; i < 20; ++i) {  // the last checksums and Byes arrive
      net.advance(16);
      for (auto* s : {&host, &guest}) {
        s->pump(net.now());
        s->queue_inputs();
        s->flush();
      }
      for (auto& e : host.take_events()) host_events.push_back(e);
      for (auto& e : guest.take_events()) guest_events.push_back(e);
    }
  }
  std::optional<uint32_t> corrupted_at;
};

TEST(RollbackRun, EqualsStraightRunUnderLossAndJitter) {
  struct Case {
    uint64_t seed;
    vl_testkit::PairFaults faults;
    uint8_t delay, window;
  };
  const Case cases[] = {
      {11, {.latency_ms = 20, .jitter_ms = 60, .loss_percent = 20, .duplicate_percent = 10}, 2, 8},
      {12, {.latency_ms = 40, .jitter_ms = 100, .loss_percent = 30, .duplicate_percent = 5}, 0, 8},
      {13, {.latency_ms = 5, .jitter_ms = 30, .loss_percent = 20, .duplicate_percent = 20}, 3, 30},
  };
  for (const auto& c : cases) {
    RollbackRun r(c.seed, c.faults, c.delay, c.window);
    r.run(3000);
    SCOPED_TRACE(c.seed);
    EXPECT_GE(r.verified[0], 3000u);
    EXPECT_GE(r.verified[1], 3000u);
    EXPECT_TRUE(only<Desync>(r.host_events).empty());
    EXPECT_TRUE(only<Desync>(r.guest_events).empty());
    EXPECT_TRUE(r.host.running() && r.guest.running());
    // Keeps the comparison from passing on a run in which hardly any prediction failed.
    EXPECT_GT(r.host.stats().rollbacks + r.guest.stats().rollbacks, 10u) << "predictions were tested";
    // One checksum every 60 frames makes 50 in 3000 frames; asking for 40 leaves room for those
    // not yet compared at the end.
    EXPECT_GE(r.host.stats().matched_checksums, 40u);
    EXPECT_GE(r.guest.stats().matched_checksums, 40u);
  }
}

TEST(RollbackRun, InjectedDifferenceIsADesyncAtTheNextHashFrame) {
  RollbackRun r(5, {.latency_ms = 20, .jitter_ms = 40, .loss_percent = 20, .duplicate_percent = 5}, 2, 8);
  r.run(2000, 150);
  ASSERT_TRUE(r.corrupted_at);
  // Rounds up to the next multiple of 60: 150 gives 209 / 60 * 60 = 180. A change made at 180
  // itself stays at 180, because that frame's state is saved after it.
  uint32_t want = (*r.corrupted_at + 59) / 60 * 60;
  auto hd = only<Desync>(r.host_events), gd = only<Desync>(r.guest_events);
  // One side may find the difference first and close the other with its Bye, so only one Desync
  // event is certain, while both close reasons must say so.
  EXPECT_GE(hd.size() + gd.size(), 1u);
  for (const auto& e : hd) EXPECT_EQ(e.frame, want);
  for (const auto& e : gd) EXPECT_EQ(e.frame, want);
  EXPECT_EQ(r.host.close_reason(), CloseReason::of(RK::Desync));
  EXPECT_EQ(r.guest.close_reason(), CloseReason::of(RK::Desync));
}

}  // namespace
}  // namespace vl_net::rollback

namespace vl_net::rollback {
namespace {

// A peer sending random but self-consistent packets (a pad is a function of its frame; frames
// 0 and 1 are the delay's zero pads) and
// random bytes: the session must neither crash nor hold more than its bounds.
TEST(RollbackRobustness, RandomPeerStaysBounded) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    Solo solo(config(Role::Host, 2, 8));
    solo.start();
    vl_testkit::TestRng rng{seed};
    for (int round = 0; round < 3000 && solo.s.running(); ++round) {
      uint32_t cur = solo.s.current_frame();
      uint32_t near = cur + rng.below(40);
      // Mostly a frame up to 39 ahead, and one time in ten any 32-bit number, to reach the far
      // ends of the range checks.
      uint32_t any = rng.chance(10) ? uint32_t(rng.next()) : near;
      switch (rng.below(6)) {
        case 0: {
          uint32_t next = session::detail::sub_floor(solo.s.remote_frontier(), rng.below(3));
          wire::Inputs in{uint32_t(rng.next()), rng.chance(70) ? next : any, {}};
          uint32_t n = rng.below(33);
          // The sum is taken in 64 bits, so the loop stops at the last frame number instead of
          // wrapping round to frame 0 with pads that belong elsewhere.
          for (uint32_t i = 0; i < n && uint64_t{in.first_frame} + i <= UINT32_MAX; ++i)
            in.pads.push_back(in.first_frame + i < 2 ? 0 : uint8_t((in.first_frame + i) * 7));
          solo.send(in);
          break;
        }
        // 1000 + frame is the checksum that tick records, so a hit on a real frame matches and
        // does not end the run as a desync.
        case 1: solo.send(wire::Hash{any, 1000u + any}); break;
        case 2: solo.send(wire::TimeSync{any, int8_t(rng.next())}); break;
        case 3: solo.send(wire::Pong{uint32_t(rng.next())}); break;
        case 4: solo.send(wire::Hash{uint32_t(rng.next()), rng.next()}); break;
        default: solo.send(wire::Ping{uint32_t(rng.next())}); break;
      }
      solo.tick(uint8_t(rng.next()), rng.below(30));
      ASSERT_LE(solo.s.held_remote_checksums(), session::kMaxHeld);
      // A window of 8 allows one entry more than its size, however the pads arrive.
      ASSERT_LE(solo.s.held_predictions(), 9u);
    }
    // Most of the 3000 rounds must have run a frame; a session that closed early or stayed blocked
    // would meet the bounds above without testing them.
    EXPECT_GT(solo.s.current_frame(), 2000u);
    EXPECT_GT(solo.s.stats().rollbacks, 0u);
    // Garbage after all that is refused with a protocol error, not a crash.
    std::vector<uint8_t> junk(rng.below(64));
    for (auto& b : junk) b = uint8_t(rng.next());
    // The random length may be 0, so the two bytes put in front keep the packet from being empty.
    junk.insert(junk.begin(), {1, 0x10});
    solo.net.inject(0, 1, junk);
    solo.pump();
    EXPECT_TRUE(solo.s.closed());
  }
}

}  // namespace
}  // namespace vl_net::rollback
