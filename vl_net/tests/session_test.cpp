/*
 * Drives lockstep sessions on a manual clock over an in-memory pair link and checks what they
 * send, report and close with. Solo pits one session against hand-made packets, so a test can send
 * input that no real session would; Duo joins two real sessions. In both, an update passes the
 * clock and one end of the link to the session and then appends the events it took to a running
 * list. Sessions act on queued packets and on elapsed time only inside such an update, so tests
 * inject or latch first, update next, and then look at state, events and sent packets. The later
 * tests run whole toy games over a lossy link and compare the resulting states.
 */
#include "vl_net/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_testkit/pair_transport.hpp"
#include "vl_testkit/toy_game.hpp"

namespace vl_net::session {
namespace {

using transport::LinkState;
using vl_testkit::PairTransport;
using wire::Role;
using RK = CloseReason::Kind;

constexpr uint32_t kRom = 0xC0FFEE01;
constexpr uint64_t kFeature = 0x1122334455667788;

// The defaults of the two roles fit each other: the host's flags 1 lie inside the guest's 3. The
// hash interval keeps the SessionConfig default, which the Start tests below rely on being 60.
SessionConfig config(Role role, uint8_t delay = 2) {
  SessionConfig c;
  c.role = role;
  c.coop_flags = role == Role::Host ? 1 : 3;
  c.rom_crc = kRom;
  c.feature_id = kFeature;
  c.input_delay = delay;
  return c;
}

// Builds the Hello that a peer with this config would send. The initialiser is positional, so its
// order must follow the fields of wire::Hello.
wire::Hello hello_of(const SessionConfig& c, uint16_t proto = wire::kProtoLockstep) {
  return {proto, c.role, c.rom_crc, c.feature_id, c.coop_flags, c.input_delay, c.hash_interval};
}

// For configs that Session::create accepts; refused ones are tested by calling create directly.
Session make(SessionConfig c) {
  auto s = Session::create(std::move(c));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Dereferences each decode result, so it suits only packets known to be well formed, such as those
// a session sent itself.
std::vector<wire::Message> decoded(const std::vector<transport::Packet>& ps) {
  std::vector<wire::Message> out;
  for (const auto& p : ps) out.push_back(*wire::Message::decode(p.bytes));
  return out;
}

// The Bye codes a side sent, in order.
std::vector<uint8_t> byes(const PairTransport& net, int side) {
  std::vector<uint8_t> out;
  for (const auto& m : decoded(net.sent(side)))
    if (auto* b = std::get_if<wire::Bye>(&m)) out.push_back(b->code);
  return out;
}

// Copies out the events of one type in the order they came, so a test can check their count and
// contents while ignoring the rest.
template <typename T, typename Events>
std::vector<T> only(const Events& evs) {
  std::vector<T> out;
  for (const auto& e : evs)
    if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
  return out;
}

// One session on side 0; the test plays the peer by injecting packets.
struct Solo {
  PairTransport net;
  Session s;
  std::vector<SessionEvent> events;
  explicit Solo(SessionConfig c) : s(make(std::move(c))) {}
  // Queues the message on the link towards side 0; the session does not see it before the next
  // update.
  void send(const wire::Message& m) { net.inject(0, transport::kReliable, m.encode()); }
  // The clock moves before the session runs, so time-outs are judged at the new time. With the
  // default step of 0 the session handles waiting packets while no time passes.
  void update(uint64_t step_ms = 0) {
    net.advance(step_ms);
    s.update(net.now(), net.end(0));
    auto e = s.take_events();
    events.insert(events.end(), e.begin(), e.end());
  }
  // Makes the session run against a fake peer.
  void start() {
    // The fake peer takes the opposite role and the default delay of 2. A host runs as soon as it
    // has a good Hello, while a guest also needs a Start, whose flags and interval must repeat
    // those of the Hello.
    auto peer = config(s.role() == Role::Host ? Role::Guest : Role::Host);
    send(hello_of(peer));
    if (s.role() == Role::Guest)
      send(wire::Start{0, peer.input_delay, peer.coop_flags, peer.hash_interval, {}});
    update();
    // A fatal assertion leaves only this function, so the calling test still goes on after a
    // failure here.
    ASSERT_TRUE(s.running());
  }
};

// Two sessions on the two ends.
struct Duo {
  PairTransport net;
  Session host, guest;
  std::vector<SessionEvent> host_events, guest_events;
  Duo(SessionConfig h, SessionConfig g, uint64_t seed = 1, vl_testkit::PairFaults f = {})
      : net(seed, f), host(make(std::move(h))), guest(make(std::move(g))) {}
  void update() {
    host.update(net.now(), net.end(0));
    guest.update(net.now(), net.end(1));
    auto a = host.take_events(), b = guest.take_events();
    host_events.insert(host_events.end(), a.begin(), a.end());
    guest_events.insert(guest_events.end(), b.begin(), b.end());
  }
  // Takes whole steps, so 50 ms at the default step is 10 updates, and a length that is no
  // multiple of the step is rounded up: 52 ms advances the clock by 55.
  void run_ms(uint64_t ms, uint64_t step = 5) {
    for (uint64_t t = 0; t < ms; t += step) {
      net.advance(step);
      update();
    }
  }
};

// Checks the test link itself, since the later tests lean on its promises: channel 0 keeps order
// and loses nothing, the other channel may lose, repeat and reorder, and a seed fixes the whole
// schedule.
TEST(PairTransportHarness, ChannelsStatesAndSeeds) {
  auto run = [](uint64_t seed, vl_testkit::PairFaults f) {
    PairTransport net(seed, f);
    std::vector<transport::Packet> got;
    for (uint8_t i = 0; i < 200; ++i) {
      for (transport::Channel ch : {transport::kReliable, transport::kUnreliable})
        EXPECT_TRUE(net.end(0).send(ch, std::vector<uint8_t>{ch, i}));
      net.advance(3);
      for (auto& p : net.end(1).recv()) got.push_back(std::move(p));
    }
    // Packets still in flight after the last send need time to arrive. Without this drain the
    // count of 200 reliable packets would fall short.
    net.advance(1000);
    for (auto& p : net.end(1).recv()) got.push_back(std::move(p));
    return got;
  };
  vl_testkit::PairFaults f{.latency_ms = 10, .jitter_ms = 50, .loss_percent = 20, .duplicate_percent = 10};
  auto got = run(5, f);
  std::vector<uint8_t> reliable;
  size_t unreliable = 0;
  bool reordered = false;
  // Starting at -1 means the first unreliable packet cannot count as reordered.
  int last = -1;
  for (const auto& p : got) {
    if (p.channel == transport::kReliable) {
      reliable.push_back(p.bytes[1]);
    } else {
      ++unreliable;
      // An index lower than the one just before it arrived late, as the 6 does in 5, 7, 6. Two
      // equal indexes in a row do not count.
      reordered |= p.bytes[1] < last;
      last = p.bytes[1];
    }
  }
  ASSERT_EQ(reliable.size(), 200u);
  for (size_t i = 0; i < reliable.size(); ++i) EXPECT_EQ(reliable[i], i) << "channel 0 in order";
  // Loss lowers the count and duplication raises it, so the check asks only that it moved off 200;
  // the fixed seed keeps the outcome stable.
  EXPECT_NE(unreliable, 200u);
  EXPECT_TRUE(reordered);
  EXPECT_EQ(run(5, f), got) << "the same seed gives the same schedule";
  EXPECT_NE(run(6, f), got);

  PairTransport net;
  const std::pair<LinkState, std::string> states[] = {
      {LinkState::connecting(), "not connected"},
      {LinkState::peer_left(), "link closed"},
      {LinkState::failed("x"), "link closed"},
  };
  // A send needs a link that is up. Before that the error says it is not connected, and after any
  // kind of ending it says the link is closed, whatever text the failed state carries.
  for (const auto& [st, err] : states) {
    net.set_state(0, st);
    auto r = net.end(0).send(0, std::vector<uint8_t>{1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), err);
    EXPECT_EQ(net.end(0).state(), st);
  }
}

// Bad configs are refused for the first fault found: delay, then flags, then snapshot size. The
// row {9, 0, 100} has all three faults and reports the delay, and {2, 0, 100} has the last two and
// reports the flags.
TEST(SessionConfigCheck, RefusesInOrder) {
  struct Case {
    uint8_t delay;
    uint32_t coop;
    // Left empty, there is no snapshot, which is accepted. A value of 0 makes a snapshot that is
    // present but has no bytes, which is refused.
    std::optional<size_t> ram;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {8, 1, 8192, ""},
      {0, 1, std::nullopt, ""},
      {9, 1, 8192, "input delay 9 outside 0..=8"},
      {9, 0, 100, "input delay 9 outside 0..=8"},
      {2, 0, 100, "co-op flags must be non-zero"},
      {2, 1, 100, "WRAM snapshot must be 8192 bytes, got 100"},
      {2, 1, 0, "WRAM snapshot must be 8192 bytes, got 0"},
  };
  for (const auto& c : cases) {
    auto cfg = config(Role::Host, c.delay);
    cfg.coop_flags = c.coop;
    if (c.ram) cfg.battery_ram = std::vector<uint8_t>(*c.ram, 0);
    auto s = Session::create(cfg);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a session that was created.
      EXPECT_TRUE(s.has_value()) << s.error().message();
    } else {
      ASSERT_FALSE(s.has_value()) << c.want;
      EXPECT_EQ(s.error().message(), c.want);
    }
  }
}

// The code is what this side puts in its Bye when it closes for that reason, and no value means it
// sends none, as when the peer quit or the link ended. Three of the mismatch kinds share code 2,
// so the receiver cannot tell them apart.
TEST(CloseReasonText, TextsAndByeCodes) {
  struct Case {
    CloseReason r;
    std::string text;
    std::optional<uint8_t> code;
  };
  const Case cases[] = {
      {CloseReason::of(RK::Quit), "quit", 0},
      {CloseReason::of(RK::PeerQuit), "peer quit", std::nullopt},
      {CloseReason::of(RK::PeerLeft), "peer left", std::nullopt},
      {CloseReason::of(RK::RoomFull), "room full", std::nullopt},
      {CloseReason::mismatched(MismatchKind::WireVersion), "mismatch: WireVersion", 2},
      {CloseReason::mismatched(MismatchKind::Proto), "mismatch: Proto", 2},
      {CloseReason::mismatched(MismatchKind::NetMode), "mismatch: NetMode", 2},
      {CloseReason::mismatched(MismatchKind::Rom), "mismatch: Rom", 3},
      {CloseReason::mismatched(MismatchKind::TrapSet), "mismatch: TrapSet", 4},
      {CloseReason::mismatched(MismatchKind::CoopFlags), "mismatch: CoopFlags", 5},
      {CloseReason::of(RK::RoleConflict), "role conflict (both host or both guest)", 6},
      {CloseReason::of(RK::Timeout), "timeout", 7},
      {CloseReason::of(RK::Desync), "desync", 1},
      {CloseReason::protocol_error("x y"), "protocol error: x y", 8},
      {CloseReason::transport_failed("gone"), "transport: gone", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.r), c.text);
    EXPECT_EQ(c.r.bye_code(), c.code) << c.text;
  }
}

// Maps a code back to a reason from the receiver's point of view: a peer's 0 turns into "peer
// quit", and its 8 into a fixed text because the code carries no detail. Codes above 8 also count
// as a quit.
TEST(CloseReasonText, ReceivedByeCodes) {
  const std::pair<uint8_t, std::string> cases[] = {
      {0, "peer quit"},
      {1, "desync"},
      {2, "mismatch: Proto"},  // the peer's NetMode and WireVersion arrive as Proto
      {3, "mismatch: Rom"},
      {4, "mismatch: TrapSet"},
      {5, "mismatch: CoopFlags"},
      {6, "role conflict (both host or both guest)"},
      {7, "timeout"},
      {8, "protocol error: peer reported a protocol error"},
      {9, "peer quit"},
      {255, "peer quit"},
  };
  // The cast to int makes a failure print the code as a number, since a uint8_t would be streamed
  // as a character.
  for (const auto& [code, text] : cases) EXPECT_EQ(CloseReason::from_bye(code).message(), text) << int(code);
}

// Each peer Hello refusal, seen by a session of the given role: its reason and the Bye it sends.
struct HelloCase {
  std::string name;
  Role own;
  // Changes a Hello that would otherwise be accepted, so whatever it touches is the sole cause of
  // the refusal.
  void (*edit)(wire::Hello&);
  std::string reason;
  uint8_t bye;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a raw
// byte dump of the struct.
void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }

class LockstepHello : public testing::TestWithParam<HelloCase> {};

TEST_P(LockstepHello, RefusesWithReasonAndBye) {
  const auto& c = GetParam();
  Solo solo(config(c.own));
  auto peer = hello_of(config(c.own == Role::Host ? Role::Guest : Role::Host));
  c.edit(peer);
  solo.send(peer);
  solo.update();
  EXPECT_EQ(solo.s.state(), State::Closed);
  ASSERT_TRUE(solo.s.close_reason());
  EXPECT_EQ(solo.s.close_reason()->message(), c.reason);
  EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{c.bye});
  // A refused Hello must not be announced: the caller sees one Closed event and no PeerHello.
  EXPECT_TRUE(only<PeerHello>(solo.events).empty());
  EXPECT_EQ(only<Closed>(solo.events).size(), 1u);
}

// Cases with two bad fields pin the order of the checks: proto comes before ROM, and ROM before
// feature. A host's flags of 7 fail against the guest's own 3 because bit 4 lies outside it, and 0
// is refused although it lies inside any set. The names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockstepHello,
    testing::Values(
        HelloCase{"rollback_peer", Role::Host, [](wire::Hello& h) { h.proto = wire::kProtoRollback; },
                  "mismatch: NetMode", 2},
        HelloCase{"other_proto", Role::Host, [](wire::Hello& h) { h.proto = 2; }, "mismatch: Proto", 2},
        HelloCase{"proto_before_rom", Role::Guest,
                  [](wire::Hello& h) {
                    h.proto = 0;
                    h.rom_crc = 1;
                  },
                  "mismatch: Proto", 2},
        HelloCase{"rom", Role::Host, [](wire::Hello& h) { h.rom_crc ^= 1; }, "mismatch: Rom", 3},
        HelloCase{"rom_before_feature", Role::Host,
                  [](wire::Hello& h) {
                    h.rom_crc ^= 1;
                    h.feature_id = 0;
                  },
                  "mismatch: Rom", 3},
        HelloCase{"feature", Role::Guest, [](wire::Hello& h) { h.feature_id ^= 1; }, "mismatch: TrapSet", 4},
        HelloCase{"two_hosts", Role::Host, [](wire::Hello& h) { h.role = Role::Host; },
                  "role conflict (both host or both guest)", 6},
        HelloCase{"two_guests", Role::Guest, [](wire::Hello& h) { h.role = Role::Guest; },
                  "role conflict (both host or both guest)", 6},
        // Host flags must be inside the guest's: the host checks its own 1 against the peer's.
        HelloCase{"guest_flags_miss_host_bit", Role::Host, [](wire::Hello& h) { h.coop_flags = 2; },
                  "mismatch: CoopFlags", 5},
        HelloCase{"host_flags_zero", Role::Guest, [](wire::Hello& h) { h.coop_flags = 0; },
                  "mismatch: CoopFlags", 5},
        HelloCase{"host_flags_beyond_guest", Role::Guest, [](wire::Hello& h) { h.coop_flags = 7; },
                  "mismatch: CoopFlags", 5},
        HelloCase{"host_delay_9", Role::Guest, [](wire::Hello& h) { h.input_delay = 9; },
                  "protocol error: host delay 9 out of range", 8}),
    [](const auto& info) { return info.param.name; });

// Agreement is one-directional: each host bit must also be set in the guest's flags, while the
// guest may have more. So 1 against 3 runs, 3 against 1 fails on bit 2, and 2 against 1 fails
// although both are non-zero.
TEST(LockstepHello, CoopFlagsDirection) {
  struct Case {
    uint32_t host, guest;
    bool agree;
  };
  const Case cases[] = {{1, 3, true}, {3, 3, true}, {3, 1, false}, {2, 1, false}, {1, 1, true}};
  for (const auto& c : cases) {
    auto h = config(Role::Host), g = config(Role::Guest);
    h.coop_flags = c.host;
    g.coop_flags = c.guest;
    Duo d(h, g);
    d.run_ms(100);
    EXPECT_EQ(d.host.running(), c.agree) << c.host << " " << c.guest;
    EXPECT_EQ(d.guest.running(), c.agree) << c.host << " " << c.guest;
    if (!c.agree) {
      // Both ends give the same reason, whether an end found the mismatch in the Hello or learned
      // it from the peer's Bye 5.
      EXPECT_EQ(d.host.close_reason()->message(), "mismatch: CoopFlags");
      EXPECT_EQ(d.guest.close_reason()->message(), "mismatch: CoopFlags");
    }
  }
}

TEST(LockstepHello, BothSidesCloseOnConflicts) {
  {
    Duo d(config(Role::Host), config(Role::Host));
    d.run_ms(100);
    // Each host refuses the other's Hello by itself, so both send a Bye 6 and neither ends up with
    // a reason that blames only the peer.
    for (auto* s : {&d.host, &d.guest}) EXPECT_EQ(s->close_reason(), CloseReason::of(RK::RoleConflict));
    EXPECT_EQ(byes(d.net, 0), std::vector<uint8_t>{6});
    EXPECT_EQ(byes(d.net, 1), std::vector<uint8_t>{6});
  }
  {
    // A rollback peer: its Hello arrives, then its Bye 2, which the closed side ignores.
    Solo solo(config(Role::Host));
    solo.send(hello_of(config(Role::Guest), wire::kProtoRollback));
    solo.send(wire::Bye{2});
    solo.update();
    EXPECT_EQ(solo.s.close_reason(), CloseReason::mismatched(MismatchKind::NetMode));
    EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{2});
  }
  {
    // Bye 2 reaching a session still open.
    Solo solo(config(Role::Host));
    solo.send(wire::Bye{2});
    solo.update();
    EXPECT_EQ(solo.s.close_reason(), CloseReason::mismatched(MismatchKind::Proto));
    EXPECT_TRUE(byes(solo.net, 0).empty()) << "no Bye answers a Bye";
  }
}

// Once a guest runs, a repeated handshake is passed over and does not close the session. The late
// Start agrees with the host's flags and interval and differs only in its delay of 5, so a delay
// still at 2 shows that it had no effect.
TEST(LockstepHello, SecondHelloAndLateStartIgnored) {
  Solo guest(config(Role::Guest));
  guest.start();
  auto host = config(Role::Host);
  guest.send(hello_of(host));
  guest.send(wire::Start{0, 5, 1, 60, {}});
  guest.update();
  EXPECT_TRUE(guest.s.running());
  EXPECT_EQ(guest.s.input_delay(), 2);
  EXPECT_EQ(only<PeerHello>(guest.events).size(), 1u);
  EXPECT_EQ(only<Started>(guest.events).size(), 1u);
}

// The guest's own delay is 1 and the host's Hello says 2, yet a Start with 4 is accepted and 4 is
// used: the Start has the last word on the delay. Flags and interval must match the Hello, the
// start frame must be 0, and the delay must not exceed 8.
TEST(LockstepStart, GuestChecksStart) {
  struct Case {
    std::string name;
    bool hello_first;
    wire::Start start;
    std::string reason;  // empty: runs
  };
  const Case cases[] = {
      {"ok", true, {0, 4, 1, 60, {}}, ""},
      {"ok_with_ram", true, {0, 8, 1, 60, std::vector<uint8_t>(8192, 9)}, ""},
      {"before_hello", false, {0, 2, 1, 60, {}}, "protocol error: Start before Hello"},
      {"frame", true, {7, 2, 1, 60, {}}, "protocol error: start frame 7 unsupported"},
      {"delay", true, {0, 9, 1, 60, {}}, "protocol error: start delay 9 out of range"},
      {"flags", true, {0, 2, 3, 60, {}}, "protocol error: Start disagrees with host Hello"},
      {"interval", true, {0, 2, 1, 30, {}}, "protocol error: Start disagrees with host Hello"},
  };
  for (const auto& c : cases) {
    Solo guest(config(Role::Guest, 1));
    if (c.hello_first) guest.send(hello_of(config(Role::Host)));
    guest.send(c.start);
    guest.update();
    if (c.reason.empty()) {
      ASSERT_TRUE(guest.s.running()) << c.name;
      EXPECT_EQ(guest.s.input_delay(), c.start.input_delay) << c.name;
      auto st = only<Started>(guest.events);
      ASSERT_EQ(st.size(), 1u);
      EXPECT_EQ(st[0].battery_ram, c.start.battery_ram) << c.name;
    } else {
      ASSERT_TRUE(guest.s.close_reason()) << c.name;
      EXPECT_EQ(guest.s.close_reason()->message(), c.reason) << c.name;
      EXPECT_EQ(byes(guest.net, 0), std::vector<uint8_t>{8}) << c.name;
    }
  }
  // This Start would pass the checks a guest makes, so only the receiver's role can be what closes
  // the session.
  Solo host(config(Role::Host));
  host.start();
  host.send(wire::Start{0, 2, 1, 60, {}});
  host.update();
  EXPECT_EQ(host.s.close_reason()->message(), "protocol error: guest sent Start");
}

// The host's delay 3 and interval 30 replace the guest's own values. The guest's wish for 6 still
// shows up in the PeerHello event on the host, but it has no effect on play.
TEST(LockstepStart, HostSendsBatteryRamAndGuestAdoptsHostValues) {
  auto h = config(Role::Host, 3);
  h.battery_ram = std::vector<uint8_t>(8192, 0x42);
  h.hash_interval = 30;
  auto g = config(Role::Guest, 6);
  Duo d(h, g);
  d.run_ms(50);
  ASSERT_TRUE(d.guest.running());
  EXPECT_EQ(d.guest.input_delay(), 3);
  EXPECT_EQ(d.guest.hash_interval(), 30);
  auto st = only<Started>(d.guest_events);
  ASSERT_EQ(st.size(), 1u);
  // The flags reported here are the host's 1, not the guest's 3.
  EXPECT_EQ(st[0], (Started{3, 1, 30, std::vector<uint8_t>(8192, 0x42)}));
  auto ph = only<PeerHello>(d.guest_events);
  ASSERT_EQ(ph.size(), 1u);
  EXPECT_EQ(ph[0], (PeerHello{Role::Host, 3, 1}));
  EXPECT_EQ(only<PeerHello>(d.host_events)[0], (PeerHello{Role::Guest, 6, 3}));
}

// A save made while waiting for the peer reaches the guest; the Start fixes the copy.
TEST(LockstepStart, HostBatteryRamReplaceableUntilTheStart) {
  auto h = config(Role::Host);
  h.battery_ram = std::vector<uint8_t>(8192, 0x11);
  Duo d(h, config(Role::Guest));
  // Three conditions guard the replacement: the session must be the host, the snapshot must be
  // exactly 8192 bytes, and the game must not have started. The first two are tried here while the
  // third holds.
  EXPECT_FALSE(d.guest.set_host_battery_ram(std::vector<uint8_t>(8192, 0x33)));
  EXPECT_FALSE(d.host.set_host_battery_ram(std::vector<uint8_t>(8191, 0x22)));
  EXPECT_TRUE(d.host.set_host_battery_ram(std::vector<uint8_t>(8192, 0x22)));
  d.run_ms(50);
  ASSERT_TRUE(d.guest.running());
  EXPECT_FALSE(d.host.set_host_battery_ram(std::vector<uint8_t>(8192, 0x44)));
  auto st = only<Started>(d.guest_events);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].battery_ram, std::vector<uint8_t>(8192, 0x22));
  // The host's own event carries the same copy that was sent, so both games can start from
  // identical RAM, and neither the configured snapshot nor the refused later one appears.
  EXPECT_EQ(only<Started>(d.host_events)[0].battery_ram, std::vector<uint8_t>(8192, 0x22));
}

TEST(LockstepFrames, DelayedPadsAndHostFirst) {
  Duo d(config(Role::Host, 2), config(Role::Guest, 2));
  d.run_ms(50);
  ASSERT_TRUE(d.host.running() && d.guest.running());
  std::vector<Frame> host_frames, guest_frames;
  // The tick limit turns a session that never moves into a failed assertion instead of an endless
  // loop.
  for (int tick = 0; tick < 60 && host_frames.size() < 4; ++tick) {
    // The pad value encodes the frame at which it was latched, so the result shows where each pad
    // ended up. While a frame waits, the repeated latch is refused and the first value stays.
    uint8_t hp = uint8_t(0x10 + d.host.current_frame()), gp = uint8_t(0x80 + d.guest.current_frame());
    d.host.latch_local(hp);
    d.guest.latch_local(gp);
    d.net.advance(5);
    d.update();
    // A Frame holds its number, the host's pad and the guest's pad in that order on both ends. The
    // games would drift apart if each end put its own pad first.
    if (auto f = d.host.poll()) host_frames.push_back(*f);
    if (auto f = d.guest.poll()) guest_frames.push_back(*f);
  }
  ASSERT_GE(host_frames.size(), 4u);
  // Frames 0 and 1 run with pad 0; the pads latched at frames 0 and 1 are used at 2 and 3.
  const std::vector<Frame> want = {{0, 0, 0}, {1, 0, 0}, {2, 0x10, 0x80}, {3, 0x11, 0x81}};
  EXPECT_EQ(std::vector<Frame>(host_frames.begin(), host_frames.begin() + 4), want);
  EXPECT_EQ(std::vector<Frame>(guest_frames.begin(), guest_frames.begin() + 4), want);
}

// With delay 2 at frame 0, the one free slot is frame 2. The next slot opens only when a frame has
// been polled, so each frame run takes one local pad.
TEST(LockstepFrames, LatchOnlyTheNextFreeFrame) {
  Solo solo(config(Role::Host, 2));
  EXPECT_FALSE(solo.s.latch_local(1)) << "not running";
  solo.start();
  EXPECT_TRUE(solo.s.latch_local(1));
  EXPECT_FALSE(solo.s.latch_local(2)) << "frame 2 already latched";
}

// Inputs holds an acknowledgement, a first frame and the pads from there on. The frontier is the
// first frame whose peer pad is still missing: after {0, 2, {5, 6}} frames 2 and 3 are known, and
// it stands at 4.
TEST(LockstepInputs, RepeatsChangeNothingRewritesClose) {
  struct Case {
    std::string name;
    wire::Inputs second;
    std::string reason;  // empty: still running
    uint32_t frontier;
  };
  // Pads already known may be repeated if they are equal, and that includes the 0 of the delay
  // frames 0 and 1. In the overlapping case frame 3 repeats its 6 and frame 4 is new, so the
  // frontier becomes 5. Pads far beyond the frontier are dropped without closing; the last case
  // ends at frame 0xFFFFFFFE, right below where the 32-bit numbers run out.
  const Case cases[] = {
      {"same_pads", {0, 2, {5, 6}}, "", 4},
      {"overlapping_more", {0, 3, {6, 7}}, "", 5},
      {"rewrite", {0, 3, {9}}, "protocol error: remote input for frame 3 rewritten", 4},
      {"delay_frames_repeated", {0, 0, {0, 0}}, "", 4},
      {"far_ahead", {0, 5000, {1}}, "", 4},
      {"far_ahead_top", {0, 0xFFFFFFE0u, std::vector<uint8_t>(31, 0xEE)}, "", 4},
  };
  for (const auto& c : cases) {
    Solo solo(config(Role::Host, 2));
    solo.start();
    solo.send(wire::Inputs{0, 2, {5, 6}});
    solo.update();
    ASSERT_EQ(solo.s.remote_frontier(), 4u);
    solo.send(c.second);
    solo.update();
    EXPECT_EQ(solo.s.remote_frontier(), c.frontier) << c.name;
    if (c.reason.empty()) {
      EXPECT_TRUE(solo.s.running()) << c.name << ": " << solo.s.close_reason().value_or(CloseReason{}).message();
    } else {
      ASSERT_TRUE(solo.s.close_reason()) << c.name;
      EXPECT_EQ(solo.s.close_reason()->message(), c.reason);
      EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{8});
    }
  }
}

TEST(LockstepInputs, AcknowledgementLimitedToWhatWasSent) {
  Solo solo(config(Role::Host, 2));
  solo.start();
  solo.s.latch_local(7);  // frame 2
  solo.update();
  // Forgets the packet that first carried frame 2, so the loop below sees only what goes out after
  // the acknowledgement.
  solo.net.clear_sent();
  // The peer claims frames up to 100; only frame 2 was sent, so the acknowledgement stops there
  // and nothing is outstanding any more.
  solo.send(wire::Inputs{100, 2, {}});
  // 300 ms is long enough for a pad that still counts as unacknowledged to be sent again, so a
  // lost acknowledgement would show up as a packet with pads.
  solo.update(300);
  for (const auto& m : decoded(solo.net.sent(0)))
    if (auto* in = std::get_if<wire::Inputs>(&m)) {
      EXPECT_TRUE(in->pads.empty());
    }
  // Frame 3 is latched only after frame 0 has run.
  EXPECT_FALSE(solo.s.latch_local(8));
}

// Stall, resume and time-outs on the manual clock. The session runs as host with delay 0;
// the peer's pad for frame 0 is sent after `pad_after_ms` (never when 0).
TEST(LockstepTimers, StallResumeTimeout) {
  struct Case {
    std::string name;
    uint64_t wait_ms;       // clock time without the peer's pad
    uint64_t pad_after_ms;  // when the pad arrives (0: never)
    bool stalled;
    std::optional<uint64_t> resumed_ms;
    bool timeout;
    bool keepalive = false;  // the peer pings, answers and acknowledges all along, but sends no pad
  };
  const Case cases[] = {
      {"short_gap", 249, 249, false, std::nullopt, false},
      {"stall", 250, 0, true, std::nullopt, false},
      {"stall_then_resume", 700, 700, true, 700, false},
      {"almost_timeout", 59999, 0, true, std::nullopt, false},
      {"timeout", 60000, 0, true, std::nullopt, true},
      {"stall_with_pings", 250, 0, true, std::nullopt, false, true},
      {"timeout_with_pings", 60000, 0, true, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    // With delay 0, frame 0 already needs the peer's pad, so the first poll finds nothing and the
    // wait begins at once.
    Solo solo(config(Role::Host, 0));
    solo.start();
    solo.s.latch_local(1);
    EXPECT_FALSE(solo.s.poll());  // starts the stall clock at 0
    uint64_t t = 0;
    while (t < c.wait_ms) {
      // Moves in steps of at most 50 ms with a shorter last one, so the clock lands exactly on the
      // limit under test: 249 is four steps of 50 and one of 49.
      uint64_t step = std::min<uint64_t>(c.wait_ms - t, 50);
      t += step;
      // Pings, pongs and acknowledgements prove that the link lives but do not let a frame run, so
      // they must neither prevent the stall nor put off the time-out.
      if (c.keepalive) {
        solo.send(wire::Ping{uint32_t(t)});
        solo.send(wire::Pong{uint32_t(t)});
        solo.send(wire::Inputs{1, 0, {}});
      }
      solo.update(step);
    }
    if (c.pad_after_ms) {
      solo.send(wire::Inputs{1, 0, {2}});
      solo.update();
      auto f = solo.s.poll();
      ASSERT_TRUE(f) << c.name;
      EXPECT_EQ(*f, (Frame{0, 1, 2}));
      solo.update();
      // A stall ends once frames have run for 250 ms: here the frame 16 ticks of 16 ms on.
      for (uint32_t n = 1; n <= 16; ++n) {
        EXPECT_TRUE(only<Resumed>(solo.events).empty()) << c.name << " before frame " << n;
        solo.s.latch_local(1);
        solo.send(wire::Inputs{n + 1, n, {2}});
        solo.update(16);
        ASSERT_TRUE(solo.s.poll()) << c.name;
        solo.update();
      }
    }
    EXPECT_EQ(only<Stalled>(solo.events).size(), c.stalled ? 1u : 0u) << c.name;
    auto res = only<Resumed>(solo.events);
    if (c.resumed_ms) {
      ASSERT_EQ(res.size(), 1u) << c.name;
      // The 700 ms run from the first failed poll to the pad's arrival. The 256 ms of play that
      // confirm the recovery are not counted in.
      EXPECT_EQ(res[0], (Resumed{0, *c.resumed_ms}));
      EXPECT_EQ(solo.s.state(), State::Running);
    } else {
      EXPECT_TRUE(res.empty()) << c.name;
    }
    if (c.timeout) {
      EXPECT_EQ(solo.s.close_reason(), CloseReason::of(RK::Timeout));
      EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{7});
    } else {
      EXPECT_FALSE(solo.s.closed()) << c.name;
    }
  }
}

// A peer that plays on (a new pad of its own every tick) but acknowledges none of the local pads:
// once the local log is full the next local pad has no room and the game stops. That is a stall,
// told once with what holds it; the stall time-out closes the session as a protocol error that
// says so, unless the peer acknowledges first, and then play goes on.
TEST(LockstepTimers, APeerThatNeverAcknowledgesStallsThenCloses) {
  constexpr uint64_t kTick = 16, kTimeout = 20000;
  for (const std::optional<uint64_t> acks_after : {std::optional<uint64_t>{}, std::optional<uint64_t>{3000}}) {
    SCOPED_TRACE(acks_after ? "acknowledges after 3 s" : "never acknowledges");
    auto cfg = config(Role::Host, 2);
    cfg.stall_timeout_ms = kTimeout;
    Solo solo(cfg);
    solo.start();
    // Frames 0 and 1 run with pad 0, so the first pad the peer has to supply is for frame 2.
    uint32_t peer_next = 2;
    std::optional<uint64_t> stopped_at;  // the first tick no frame ran
    // Ends when the session closes or play has clearly gone on past the stop at frame 1024; the
    // clock limit catches a session that does neither.
    while (!solo.s.closed() && solo.s.current_frame() < 2000 && solo.net.now() < 120000) {
      const bool acking = acks_after && stopped_at && solo.net.now() >= *stopped_at + *acks_after;
      // An acknowledgement of 0 confirms nothing. UINT32_MAX claims everything and is cut to what
      // was really sent, so the test need not track the local frames.
      solo.send(wire::Inputs{acking ? UINT32_MAX : 0, peer_next, {uint8_t(peer_next * 3)}});
      ++peer_next;
      solo.update(kTick);
      uint32_t ran = 0;
      // Runs as many frames as the known pads allow. One frame a tick is usual, but peer pads pile
      // up during the stop, so several can run after the acknowledgement. The step expression adds
      // 1 for each frame that ran and 0 for the poll that ends the loop.
      for (bool more = true; more; ran += more) {
        solo.s.latch_local(uint8_t(ran));
        more = solo.s.poll().has_value();
      }
      if (ran == 0 && !stopped_at) stopped_at = solo.net.now();
      solo.update();
    }
    ASSERT_TRUE(stopped_at);
    // The event holds the frame that cannot run and the first local frame not acknowledged. By
    // then pads for frames 2 to 1025 are latched, 1024 of them, and the pad for frame 1026 finds
    // no room.
    EXPECT_EQ(only<Stalled>(solo.events), (std::vector<Stalled>{{1024, 2}}));
    if (acks_after) {
      EXPECT_EQ(solo.s.current_frame(), 2000u) << solo.s.close_reason().value_or(CloseReason{}).message();
      auto res = only<Resumed>(solo.events);
      ASSERT_EQ(res.size(), 1u);
      EXPECT_EQ(res[0].frame, 1024u);
      EXPECT_GE(res[0].stalled_ms, *acks_after);
      // The slack covers tick rounding: with 3000 ms and 16 ms ticks the reported time must lie
      // between 3000 and 3048.
      EXPECT_LE(res[0].stalled_ms, *acks_after + 3 * kTick);
      continue;
    }
    ASSERT_TRUE(solo.s.closed());
    EXPECT_EQ(solo.s.current_frame(), 1024u);
    EXPECT_EQ(solo.s.close_reason()->message(), "protocol error: peer stopped acknowledging inputs at frame 2");
    EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{8});
    // The wait began with the last frame's missing peer pad, a tick earlier.
    EXPECT_GE(solo.net.now() - *stopped_at, kTimeout - kTick);
    EXPECT_LE(solo.net.now() - *stopped_at, kTimeout + kTick);
    EXPECT_TRUE(only<Resumed>(solo.events).empty());
  }
}

TEST(LockstepTimers, HelloTimeout) {
  for (uint64_t wait : {29999u, 30000u}) {
    Solo solo(config(Role::Host));
    // The first update sends the Hello at the current clock, and the wait for the peer's Hello is
    // measured from there. The limit itself counts as too late, so 30000 closes and 29999 does
    // not.
    solo.update();
    ASSERT_EQ(solo.s.state(), State::HelloSent);
    solo.update(wait);
    EXPECT_EQ(solo.s.closed(), wait >= 30000) << wait;
  }
}

TEST(LockstepTimers, PingPong) {
  Solo solo(config(Role::Host));
  solo.start();
  solo.update(1000);
  auto pings = 0;
  for (const auto& m : decoded(solo.net.sent(0))) pings += std::holds_alternative<wire::Ping>(m);
  EXPECT_GE(pings, 1);
  // An echo ahead of the clock carried no Ping of this side's: passed over, before a round trip
  // is known and after. A late one counts as 10 s at most.
  const struct {
    int64_t late_ms;
    std::optional<uint32_t> rtt;
  } pongs[] = {{-5000, std::nullopt}, {40, 40}, {-10, 40}, {20000, 10000}, {-5000, 10000}, {0, 0}};
  for (const auto& p : pongs) {
    // The peer echoes a clock value, and the round trip is now minus that value. With the clock at
    // 1000, a lateness of 40 echoes 960 and gives 40. A lateness of 20000 wraps below zero in 32
    // bits, the difference is still 20000 modulo 2^32, and it is cut to 10000.
    solo.send(wire::Pong{uint32_t(int64_t(solo.net.now()) - p.late_ms)});
    solo.update();
    EXPECT_EQ(solo.s.rtt_ms(), p.rtt) << p.late_ms;
  }
  solo.send(wire::Ping{1234});
  solo.update();
  auto sent = decoded(solo.net.sent(0));
  // A Ping's number comes back unchanged, since the sender works out the round trip from it.
  EXPECT_EQ(sent.back(), wire::Message(wire::Pong{1234}));
}

// A link that ended or a failed reliable send closes the session, because lost control messages
// could not be made up for. Unreliable sends are expected to get lost, so their failure is
// ignored. No Bye is recorded in any of the closing cases.
TEST(LockstepLink, LinkEndsAndSendFailures) {
  struct Case {
    std::string name;
    LinkState link;
    bool fail_reliable;
    bool fail_unreliable;
    std::string reason;  // empty: still running
  };
  const Case cases[] = {
      {"peer_left", LinkState::peer_left(), false, false, "peer left"},
      {"room_full", LinkState::room_full(), false, false, "room full"},
      {"failed", LinkState::failed("ice gave up"), false, false, "transport: ice gave up"},
      {"reliable_send", LinkState::up(), true, false, "transport: transport error: boom"},
      {"unreliable_send_ignored", LinkState::up(), false, true, ""},
  };
  for (const auto& c : cases) {
    Solo solo(config(Role::Host, 0));
    solo.start();
    solo.net.set_state(0, c.link);
    if (c.fail_reliable) solo.net.fail_sends(0, 0, transport::TransportError::other("boom"));
    if (c.fail_unreliable) solo.net.fail_sends(0, 1, transport::TransportError::other("boom"));
    solo.s.latch_local(1);
    solo.update(300);  // the unacknowledged pad is resent on channel 0
    if (c.reason.empty()) {
      EXPECT_TRUE(solo.s.running()) << c.name;
    } else {
      ASSERT_TRUE(solo.s.close_reason()) << c.name;
      EXPECT_EQ(solo.s.close_reason()->message(), c.reason) << c.name;
      EXPECT_TRUE(byes(solo.net, 0).empty()) << c.name;
    }
  }
}

TEST(LockstepLink, QueuedByeLeavesAfterClose) {
  Duo d(config(Role::Host), config(Role::Guest));
  d.run_ms(50);
  // close() only queues the Bye, and the next update sends it. A caller that stops updating right
  // after closing would leave the peer to find out by other means.
  d.host.close();
  EXPECT_TRUE(byes(d.net, 0).empty());
  d.run_ms(50);
  EXPECT_EQ(byes(d.net, 0), std::vector<uint8_t>{0});
  EXPECT_EQ(d.guest.close_reason(), CloseReason::of(RK::PeerQuit));
  // The guest was told of the end by a Bye, so it closes without sending one back.
  EXPECT_TRUE(byes(d.net, 1).empty());
  auto packets = d.guest.packets_received();
  d.host.close();  // closing twice sends nothing more
  d.run_ms(50);
  EXPECT_EQ(byes(d.net, 0), std::vector<uint8_t>{0});
  EXPECT_GE(d.guest.packets_received(), packets);
}

TEST(LockstepHashes, ComparedDroppedAndBounded) {
  Solo solo(config(Role::Host, 0));
  solo.start();
  // Runs n frames, with the peer supplying the pad and acknowledging each local one, so the
  // session neither stalls nor fills its log.
  auto run_frames = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t f = solo.s.current_frame();
      solo.s.latch_local(0);
      solo.send(wire::Inputs{f + 1, f, {0}});
      solo.update(1);
      // Leaves only the lambda on failure; the test body carries on with fewer frames run.
      ASSERT_TRUE(solo.s.poll());
    }
  };
  run_frames(60);
  // Remote first, local later: matched; local first, then a different remote: desync below.
  solo.send(wire::Hash{59, 0xAB});
  solo.update();
  solo.s.report_hash(59, 0xAB);
  EXPECT_EQ(solo.s.matched_hashes(), 1u);
  // Remote hashes are held from current - 960 up to current + 1024 only.
  solo.send(wire::Hash{solo.s.current_frame() + 1025, 1});
  for (uint32_t f = 60; f < 3060; ++f) solo.send(wire::Hash{f, 2});
  solo.update();
  // The lower bound stops at 0 here because frame 60 is less than 960 in. Frame 59 is not among
  // those held, as its match removed it.
  EXPECT_EQ(solo.s.held_remote_hashes(), 1025u);  // frames 60 to 1084
  EXPECT_TRUE(solo.s.running());
  // Hashes older than 960 frames behind the current frame are dropped unmatched.
  run_frames(1000);
  EXPECT_EQ(solo.s.current_frame(), 1060u);
  EXPECT_EQ(solo.s.held_remote_hashes(), 985u);  // frames 100 to 1084
  // At frame 1060 the lower bound is 1060 - 960 = 100, so the peer's hash for 99 is gone and this
  // report finds nothing to compare with, while 100 still matches.
  solo.s.report_hash(99, 2);
  EXPECT_EQ(solo.s.matched_hashes(), 1u);
  solo.s.report_hash(100, 2);
  EXPECT_EQ(solo.s.matched_hashes(), 2u);
  solo.s.report_hash(1059, 5);
  solo.update();
  auto d = only<Desync>(solo.events);
  ASSERT_EQ(d.size(), 1u);
  // The fields are the frame, the local hash and the remote hash.
  EXPECT_EQ(d[0], (Desync{1059, 5, 2}));
  // A desync ends in a state of its own, not in Closed, but the peer is still told with a Bye.
  EXPECT_EQ(solo.s.state(), State::Desynced);
  EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{1});
}

// Only a frame already run has a hash to report, and a closed session reports none.
TEST(LockstepHashes, OnlyFramesRunAreReported) {
  Solo solo(config(Role::Host, 0));
  solo.start();
  auto hashes_sent = [&] {
    size_t n = 0;
    // Counts by decoding what was sent, and passes over any packet that does not decode.
    for (const auto& p : solo.net.sent(0))
      if (auto m = wire::Message::decode(p.bytes); m) n += std::holds_alternative<wire::Hash>(*m);
    return n;
  };
  for (uint32_t f = 0; f < 3; ++f) {
    solo.s.latch_local(0);
    solo.send(wire::Inputs{f + 1, f, {0}});
    solo.update(1);
    ASSERT_TRUE(solo.s.poll());
  }
  // The peer's hash for frame 3 is held in advance, so a report wrongly accepted for that frame
  // would be counted as a match.
  solo.send(wire::Hash{3, 0xAB});
  solo.update();
  solo.s.report_hash(3, 0xAB);  // frame 3 has not run
  solo.update();
  EXPECT_EQ(solo.s.matched_hashes(), 0u);
  EXPECT_EQ(hashes_sent(), 0u);
  solo.s.report_hash(2, 0xCD);
  solo.update();
  EXPECT_EQ(hashes_sent(), 1u);
  solo.s.close();
  // Frame 1 has run, so it is the closed session alone that keeps this hash from being sent.
  solo.s.report_hash(1, 0xEF);
  solo.update();
  EXPECT_EQ(hashes_sent(), 1u);
}

// Arguments after the map are the frame, its value, the lowest frame allowed and the current
// frame. Both ends of the range are inclusive, and a refused frame leaves the map untouched.
TEST(PeerFrameBound, RangeAndCap) {
  struct Case {
    uint32_t frame;
    bool held;
  };
  const Case cases[] = {{99, false}, {100, true}, {5000 + kAheadLimit, true}, {5001 + kAheadLimit, false},
                        {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    std::map<uint32_t, uint64_t> m;
    EXPECT_EQ(detail::hold_peer_frame(m, c.frame, 1, 100, 5000), c.held) << c.frame;
    EXPECT_EQ(m.size(), c.held ? 1u : 0u);
  }
  std::map<uint32_t, uint64_t> full;
  // Fills the map to its cap from the lowest allowed frame up. At the cap a new key is refused,
  // but an existing key may still get a new value because the size does not grow.
  for (uint32_t f = 0; f < kMaxHeld; ++f) full[100 + f] = 0;
  EXPECT_FALSE(detail::hold_peer_frame(full, 100 + kMaxHeld, 1, 100, 5000)) << "no room for a new frame";
  EXPECT_TRUE(detail::hold_peer_frame(full, 100, 7, 100, 5000)) << "a held frame is replaced";
  EXPECT_EQ(full.size(), kMaxHeld);
  EXPECT_EQ(full[100], 7u);
}

// The first byte is the wire version and the second the tag. A foreign version is reported as a
// mismatch with Bye 2, and anything else that cannot be decoded as a protocol error with Bye 8.
TEST(LockstepMalformed, DecodeFailures) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{2, 0x01}, "mismatch: WireVersion"},
      {{}, "protocol error: malformed packet: empty packet"},
      {{1, 0x03}, "protocol error: malformed packet: unknown tag 0x03"},
  };
  for (const auto& [bytes, reason] : cases) {
    Solo solo(config(Role::Host));
    solo.net.inject(0, 1, bytes);
    solo.update();
    ASSERT_TRUE(solo.s.close_reason());
    EXPECT_EQ(solo.s.close_reason()->message(), reason);
    EXPECT_EQ(byes(solo.net, 0), std::vector<uint8_t>{uint8_t(reason.starts_with("mismatch") ? 2 : 8)});
  }
}

// Runs two toy games in lockstep over a faulty link for `frames` frames; returns the duo.
struct LockstepRun {
  Duo d;
  vl_testkit::ToyGame hg, gg;
  LockstepRun(uint64_t seed, vl_testkit::PairFaults f) : d(config(Role::Host, 2), config(Role::Guest, 2), seed, f) {}
  void run(uint32_t frames, uint32_t corrupt_guest_at = UINT32_MAX) {
    // One seeded generator supplies the pads of both sides, so with a fixed link seed the whole
    // run repeats exactly.
    vl_testkit::TestRng pads{99};
    for (int tick = 0; tick < 400000; ++tick) {
      if (d.host.current_frame() >= frames && d.guest.current_frame() >= frames) break;
      if (d.host.closed() || d.guest.closed()) break;
      d.net.advance(4);
      d.update();
      // A side that has reached the target is not stepped further while the other catches up, so
      // both games end on exactly the same frame and can be compared.
      if (d.host.current_frame() < frames) vl_testkit::lockstep_step(d.host, hg, uint8_t(pads.next()));
      if (d.guest.current_frame() < frames) vl_testkit::lockstep_step(d.guest, gg, uint8_t(pads.next()));
      // Flips one bit of the guest's game state as soon as it has run that many frames. The target
      // is then cleared, because the guest may stay on the same frame for several ticks and a
      // second flip would undo the first.
      if (gg.frame() == corrupt_guest_at) {
        gg.bytes[12] ^= 1;
        corrupt_guest_at = UINT32_MAX;
      }
      // A second update in the same tick lets what the step queued go out before the clock moves
      // on.
      d.update();
    }
    d.run_ms(300);  // the last hashes arrive
  }
};

TEST(LockstepRun, TenThousandFramesOverLossyLink) {
  LockstepRun r(7, {.latency_ms = 15, .jitter_ms = 40, .loss_percent = 20, .duplicate_percent = 10});
  r.run(10000);
  EXPECT_EQ(r.hg.frame(), 10000u);
  // Equal frame counts alone would prove little; this compares the states of the two games after
  // all the pads have been applied.
  EXPECT_EQ(r.gg, r.hg);
  EXPECT_TRUE(only<Desync>(r.d.host_events).empty());
  EXPECT_TRUE(only<Desync>(r.d.guest_events).empty());
  EXPECT_TRUE(r.d.host.running());
  EXPECT_TRUE(r.d.guest.running());
  // Hashes after frames 59, 119, ..., 9959: all compared on both sides.
  EXPECT_EQ(r.d.host.matched_hashes(), 166u);
  EXPECT_EQ(r.d.guest.matched_hashes(), 166u);
  EXPECT_LT(r.d.guest.packets_received(), r.d.host.packets_sent()) << "the link lost packets";
}

TEST(LockstepRun, InjectedDifferenceIsADesyncAtTheNextHashFrame) {
  LockstepRun r(3, {.latency_ms = 10, .jitter_ms = 20, .loss_percent = 20, .duplicate_percent = 5});
  // The flip comes after frames 0 to 129 have run, so the hashes at 59 and 119 still match and the
  // one at 179 is the first to differ.
  r.run(1000, 130);
  auto hd = only<Desync>(r.d.host_events), gd = only<Desync>(r.d.guest_events);
  // The side that compares first raises the event, and its Bye may close the other before that one
  // has compared anything. One event is therefore enough, though both must name Desync as the
  // reason.
  ASSERT_EQ(hd.size() + gd.size() >= 1, true);
  for (const auto& e : hd) EXPECT_EQ(e.frame, 179u);
  for (const auto& e : gd) EXPECT_EQ(e.frame, 179u);
  EXPECT_EQ(r.d.host.close_reason(), CloseReason::of(RK::Desync));
  EXPECT_EQ(r.d.guest.close_reason(), CloseReason::of(RK::Desync));
  EXPECT_EQ(r.d.host.matched_hashes(), 2u);
}

// A peer sending random but self-consistent packets and then garbage: no crash, bounded maps.
TEST(LockstepRobustness, RandomPeerStaysBounded) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    Solo solo(config(Role::Host, 2));
    solo.start();
    vl_testkit::TestRng rng{seed};
    for (int round = 0; round < 3000 && solo.s.running(); ++round) {
      uint32_t cur = solo.s.current_frame();
      // Mixes wildly random frame numbers with ones just ahead of the current frame, to reach both
      // the far-ahead drop and the normal path.
      uint32_t any = rng.chance(10) ? uint32_t(rng.next()) : cur + rng.below(40);
      switch (rng.below(5)) {
        case 0:
        case 1: {
          // Starts at the frontier or slightly before it, so packets overlap known pads without
          // leaving a gap and the game keeps moving. The subtraction is floored, so it cannot wrap
          // below 0.
          uint32_t next = detail::sub_floor(solo.s.remote_frontier(), rng.below(3));
          wire::Inputs in{uint32_t(rng.next()), rng.chance(70) ? next : any, {}};
          uint32_t n = rng.below(33);
          // The sum is made in 64 bits, so a start near the top ends the list at UINT32_MAX rather
          // than wrapping round to frame 0.
          for (uint32_t i = 0; i < n && uint64_t{in.first_frame} + i <= UINT32_MAX; ++i)
            in.pads.push_back(in.first_frame + i < 2 ? 0 : uint8_t((in.first_frame + i) * 7));
          solo.send(in);
          break;
        }
        // Random hashes cannot cause a desync here, since this test never reports a local one;
        // they only put pressure on the map of held hashes.
        case 2: solo.send(wire::Hash{uint32_t(rng.next()), rng.next()}); break;
        case 3: solo.send(wire::Pong{uint32_t(rng.next())}); break;
        default: solo.send(wire::Ping{uint32_t(rng.next())}); break;
      }
      solo.update(rng.below(30));
      // Latching comes before each poll because every frame run frees the slot for one more local
      // pad. The loop ends when a peer pad is missing or the local log has no room.
      do {
        solo.s.latch_local(uint8_t(rng.next()));
      } while (solo.s.poll());
      ASSERT_LE(solo.s.held_remote_hashes(), kMaxHeld);
    }
    // Shows that the session really played through the noise; a session that was stuck or had
    // dropped everything would also have kept its maps small.
    EXPECT_GT(solo.s.current_frame(), 2000u) << solo.s.close_reason().value_or(CloseReason{}).message();
    EXPECT_TRUE(solo.s.running());
    std::vector<uint8_t> junk(rng.below(64));
    for (auto& b : junk) b = uint8_t(rng.next());
    // Version 1 is the one the decoder accepts, so the junk gets past the version check and has to
    // be refused for its contents.
    junk.insert(junk.begin(), {1, 0x10});
    solo.net.inject(0, 1, junk);
    solo.update();
    EXPECT_TRUE(solo.s.closed());
  }
}

}  // namespace
}  // namespace vl_net::session
