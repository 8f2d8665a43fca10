// The game-side netplay link: two links joined in memory run the picture cartridge through a
// session start, lossy packets and a desync, and co-op on a randomized picture body; the lockstep
// budget against a fast display; the rollback ring; the title texts and the link's start-up checks.
#include "vl_native/netplay.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vl_native/tests/netplay_shell.hpp"
#include "vl_native/tests/spoiling_randomizer.hpp"
#include "vl_testkit/pair_transport.hpp"
#include "vl_testkit/picture_cart.hpp"
#include "vl_testkit/stderr_capture.hpp"

namespace {

namespace app = vl_native::app;
namespace np = vl_native::netplay;
using vl_native::netplay_test::Build;
using vl_native::netplay_test::FakeShell;
using vl_testkit::stderr_capture::stderr_of;
namespace ss = vl_net::session;
namespace rb = vl_net::rollback;
using vl_net::transport::LinkState;
using vl_net::wire::Role;
using vl_testkit::PairFaults;
using vl_testkit::PairTransport;

ss::SessionConfig config_for(Role role, const app::Emu& emu, uint8_t delay = 2) {
  ss::SessionConfig c;
  c.role = role;
  c.coop_flags = role == Role::Host ? 1 : 3;
  c.rom_crc = emu.identity.crc;
  c.feature_id = emu.feature_id;
  c.input_delay = delay;
  if (role == Role::Host) c.battery_ram.emplace(emu.game.battery_ram.begin(), emu.game.battery_ram.end());
  return c;
}

void drive(np::NetLink& l, FakeShell& sh, uint32_t owed, uint8_t pad, uint64_t now) {
  np::lockstep_tick(l, sh, owed, pad, now);
}
void drive(np::RollbackLink& l, FakeShell& sh, uint32_t owed, uint8_t pad, uint64_t now) {
  np::rollback_step(l, sh, owed, pad, now);
}

void pump_only(np::NetLink& l, uint64_t now) { l.session.update(now, *l.transport); }
void pump_only(np::RollbackLink& l, uint64_t now) { l.pump_only(now); }

std::string printed(const FakeShell& sh) {
  std::string out;
  for (const auto& l : sh.lines) out += l;
  return out;
}

// Host (side 0) and guest (side 1), each with its shell and link, on one fake clock; a pacer
// owes each side the 60 Hz frames due since the last tick (at most 5).
template <class L>
struct Duo {
  PairTransport net;
  FakeShell shell[2];
  std::optional<L> link[2];
  uint64_t us = 0;
  uint64_t issued = 0;
  bool run[2] = {true, true};
  bool hung[2] = {false, false};  // the game has stopped, the network goes on: the session only pumps

  explicit Duo(uint64_t seed = 1, PairFaults faults = {}, uint8_t host_delay = 2, uint8_t guest_delay = 2,
               const std::array<Build, 2>& builds = {})
      : net(seed, faults), shell{FakeShell(builds[0]), FakeShell(builds[1])} {
    const uint8_t delays[2] = {host_delay, guest_delay};
    for (int side = 0; side < 2; ++side) {
      auto made = L::create(config_for(side == 0 ? Role::Host : Role::Guest, *shell[side].game, delays[side]),
                            net.owned_end(side), "room1");
      EXPECT_TRUE(made.has_value()) << made.error();
      link[side].emplace(std::move(*made));
    }
  }
  // One tick of both sides `1/hz` s after the last; pads differ per side and frame.
  void tick(uint32_t hz = 60) {
    const uint64_t before = us / 1000;
    us += (1000000 + hz - 1) / hz;
    net.advance(us / 1000 - before);
    const uint64_t due = us * 60 / 1000000;
    const uint32_t owed = uint32_t(std::min<uint64_t>(due - issued, 5));
    issued = due;
    for (int side = 0; side < 2; ++side) {
      if (!run[side]) continue;
      if (hung[side]) {
        pump_only(*link[side], net.now());
        continue;
      }
      const uint8_t pad = uint8_t((due * (side + 3)) >> 2);
      drive(*link[side], shell[side], owed, pad, net.now());
    }
  }
  bool started() const { return link[0]->started && link[1]->started; }
  void run_until_started(int max_ticks = 2000) {
    for (int i = 0; i < max_ticks && !started(); ++i) tick();
    ASSERT_TRUE(started()) << "host: " << lines(0) << "guest: " << lines(1);
  }
  std::string lines(int side) const { return printed(shell[side]); }
};

std::string title_of(const np::NetLink& l) { return np::netplay_suffix(l); }
std::string title_of(const np::RollbackLink& l) { return np::rollback_suffix(l); }

uint32_t session_frame(const np::NetLink& l) { return l.session.current_frame(); }
uint32_t session_frame(const np::RollbackLink& l) { return l.session.current_frame(); }
uint64_t matched(const np::NetLink& l) { return l.session.matched_hashes(); }
uint64_t matched(const np::RollbackLink& l) { return l.session.stats().matched_checksums; }

template <class L>
class LinkRun : public ::testing::Test {};
using LinkKinds = ::testing::Types<np::NetLink, np::RollbackLink>;
TYPED_TEST_SUITE(LinkRun, LinkKinds);

// Both sides rebuild their machine at the start, run 1,200 frames over a lossy, duplicating,
// jittery link with every state hash matching; one changed RAM byte is a desync on both sides.
TYPED_TEST(LinkRun, StartRunDesync) {
  Duo<TypeParam> d(7, PairFaults{10, 25, 15, 10});
  d.run_until_started();
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(d.shell[side].rebuilds, 1) << side;
    EXPECT_TRUE(d.shell[side].game->game.coop_status().has_value()) << "co-op from the host's flags";
  }
  for (int i = 0; i < 20000 && std::min(session_frame(*d.link[0]), session_frame(*d.link[1])) < 1200; ++i) d.tick();
  for (int side = 0; side < 2; ++side) {
    ASSERT_GE(session_frame(*d.link[side]), 1200u) << d.lines(side);
    EXPECT_GE(matched(*d.link[side]), 15u) << side;
    EXPECT_FALSE(d.shell[side].has_prefix("netplay: DESYNC")) << d.lines(side);
    EXPECT_FALSE(d.shell[side].paused);
    EXPECT_GE(d.shell[side].session_frames, 1200u);
  }
  d.shell[0].game->game.ram[0x0400] ^= 0x01;
  for (int i = 0; i < 600; ++i) d.tick();
  for (int side = 0; side < 2; ++side) {
    EXPECT_TRUE(d.shell[side].has_prefix("netplay: DESYNC at frame ")) << side << ": " << d.lines(side);
    EXPECT_TRUE(d.shell[side].paused) << side;
    EXPECT_TRUE(d.shell[side].silent) << side;
  }
}

// An in-game save the host makes while waiting for the peer is the battery RAM the guest's game
// starts with; while connecting the local game keeps running.
TYPED_TEST(LinkRun, BatteryChangeWhileWaitingReachesTheGuest) {
  Duo<TypeParam> d;
  d.net.set_state_both(LinkState::connecting());
  for (int i = 0; i < 30; ++i) d.tick();
  EXPECT_EQ(d.shell[0].direct_frames, 30u);
  d.shell[0].game->game.battery_ram[0x123] = 0x5A;
  for (int i = 0; i < 5; ++i) d.tick();
  d.net.set_state_both(LinkState::up());
  d.run_until_started();
  EXPECT_EQ(d.shell[1].game->game.battery_ram[0x123], 0x5A);
  EXPECT_EQ(d.shell[0].game->game.battery_ram[0x123], 0x5A);
}

// A rebuild that fails ends the session with Quit, so the peer is told at once; without a kept
// body the start is only skipped.
TYPED_TEST(LinkRun, FailedRebuildQuitsMissingBodySkips) {
  {
    Duo<TypeParam> d;
    d.shell[1].refuse_build = true;
    for (int i = 0; i < 100; ++i) d.tick();
    EXPECT_TRUE(d.shell[1].has("netplay: cannot start session: load ROM: refused\n")) << d.lines(1);
    EXPECT_TRUE(d.link[1]->session.closed());
    EXPECT_TRUE(d.shell[0].has("netplay: session closed (peer quit)\n")) << d.lines(0);
  }
  {
    Duo<TypeParam> d;
    d.shell[1].with_body = false;
    for (int i = 0; i < 20; ++i) d.tick();
    EXPECT_TRUE(d.shell[1].has("netplay: no ROM body available to start a session\n")) << d.lines(1);
    EXPECT_FALSE(d.link[1]->started);
    EXPECT_FALSE(d.link[1]->session.closed());
  }
}

// Closing the window sends the Bye within the flush rounds: the peer reports "peer quit".
TYPED_TEST(LinkRun, CloseAndFlushTellsThePeer) {
  Duo<TypeParam> d(3, PairFaults{20, 0, 0, 0});
  d.run_until_started();
  for (int i = 0; i < 30; ++i) d.tick();
  uint64_t slept = 0;
  d.link[0]->close_and_flush(d.net.now(), [&](uint64_t ms) {
    slept += ms;
    d.net.advance(ms);
  });
  EXPECT_EQ(slept, 210u);
  d.run[0] = false;
  d.tick();
  EXPECT_TRUE(d.shell[1].has("netplay: session closed (peer quit)\n")) << d.lines(1);
  EXPECT_TRUE(d.shell[1].paused);
}

// A peer whose game has stopped while its network goes on (pings, pongs, acknowledgements, no new
// pad) is a stall: said, shown in the title, and closed by the stall time-out 60 s after its last
// input.
TYPED_TEST(LinkRun, APeerThatOnlyPingsStallsThenTimesOut) {
  constexpr bool kRollback = std::is_same_v<TypeParam, np::RollbackLink>;
  Duo<TypeParam> d(4, PairFaults{20, 5, 5, 0});
  d.run_until_started();
  for (int i = 0; i < 120; ++i) d.tick();
  d.hung[1] = true;
  const uint64_t hung_at = d.net.now();
  const std::string stall_line =
      kRollback ? "netplay: nothing from the other player for " : "netplay: waiting for the other player at frame ";
  const std::string_view stall_title = kRollback ? " INTERRUPTED]" : ": STALLED ";
  std::optional<uint64_t> stalled_at;
  bool titled = false;
  for (int i = 0; i < 5000 && !d.link[0]->session.closed(); ++i) {
    d.tick();
    if (!stalled_at && d.shell[0].has_prefix(stall_line)) stalled_at = d.net.now() - hung_at;
    titled = titled || title_of(*d.link[0]).find(stall_title) != std::string::npos;
  }
  ASSERT_TRUE(stalled_at) << d.lines(0);
  EXPECT_LT(*stalled_at, 2000u);
  EXPECT_TRUE(titled);
  EXPECT_TRUE(d.shell[0].has("netplay: session closed (timeout)\n")) << d.lines(0);
  EXPECT_GE(d.net.now() - hung_at, 60000u - 1000);
  EXPECT_LE(d.net.now() - hung_at, 62000u);
  EXPECT_TRUE(d.shell[0].paused);
  EXPECT_FALSE(d.shell[0].has("netplay: connection resumed\n")) << d.lines(0);
  EXPECT_FALSE(d.shell[0].has_prefix("netplay: resumed after")) << d.lines(0);
}

// What the host's output says of the other player's interruptions: each line said, the ends said,
// and those counted as passed over (in a said line, or in the line that ends the session).
struct StallTally {
  size_t said = 0, ended = 0, counted = 0, counts = 0;
  std::vector<uint64_t> quiet_ms;  // rollback: the silence each said line names
  std::vector<std::string> faults;

  template <class L>
  static StallTally of(const FakeShell& sh) {
    constexpr bool kRollback = std::is_same_v<L, np::RollbackLink>;
    const std::string stall_line =
        kRollback ? "netplay: nothing from the other player for " : "netplay: waiting for the other player at frame ";
    const std::string resumed_line = kRollback ? "netplay: connection resumed" : "netplay: resumed after ";
    static const std::regex passed(R"( \((\d+) other interruptions since the last line were not shown\)\n$)");
    static const std::regex at_end(R"(netplay: (\d+) other interruptions? of play since the last line (were|was) not shown\n)");
    static const std::regex quiet(R"(for (\d+) ms)");
    StallTally t;
    bool under_way = false;
    for (const std::string& line : sh.lines) {
      std::smatch m;
      if (line.starts_with(resumed_line)) {
        ++t.ended;
        if (!std::exchange(under_way, false)) t.faults.push_back("an end said without its start: " + line);
      } else if (line.starts_with(stall_line)) {
        ++t.said;
        if (std::exchange(under_way, true)) t.faults.push_back("a start said before the last one's end: " + line);
        if (std::regex_search(line, m, passed)) {
          t.counted += std::stoul(m[1]);
          ++t.counts;
        }
        if (kRollback && std::regex_search(line, m, quiet)) t.quiet_ms.push_back(std::stoull(m[1]));
      } else if (std::regex_match(line, m, at_end)) {
        t.counted += std::stoul(m[1]);
        ++t.counts;
      }
    }
    return t;
  }
};

template <class L>
void stop_and_go(Duo<L>& d, int stop_ticks, int go_ticks) {
  d.hung[1] = true;
  for (int i = 0; i < stop_ticks; ++i) d.tick();
  d.hung[1] = false;
  for (int i = 0; i < go_ticks; ++i) d.tick();
}

template <class L>
void quit_host(Duo<L>& d) {
  np::quit(*d.link[0], d.net.now(), [&](std::string_view line) { d.shell[0].print(line); },
           [&](uint64_t ms) { d.net.advance(ms); });
}

// A peer that stops and goes on again and again, as it can at will: a few interruptions are said
// at once, then one each few seconds, each with its end, and the next said counts those passed
// over; the player quits while the last are passed over, and a last line counts them. Every
// interruption reaches the host's output, said or counted.
TYPED_TEST(LinkRun, APeerThatStopsAndGoesOnAgainAndAgainIsSaidWithinABound) {
  Duo<TypeParam> d;
  d.run_until_started();
  const uint64_t from = d.net.now();
  int stops = 0;
  for (; stops < 40 || (stops < 60 && d.link[0]->stalls.passed == 0); ++stops) stop_and_go(d, 120, 60);
  const uint64_t span_ms = d.net.now() - from;
  ASSERT_FALSE(d.link[0]->session.closed()) << d.lines(0);
  ASSERT_GT(d.link[0]->stalls.passed, 0u) << d.lines(0);
  quit_host(d);
  const std::regex at_end(R"(netplay: (\d+) other interruptions? of play since the last line (were|was) not shown\n)");
  EXPECT_TRUE(std::regex_match(d.shell[0].lines.back(), at_end)) << d.lines(0);
  const StallTally t = StallTally::of<TypeParam>(d.shell[0]);
  EXPECT_EQ(t.faults, std::vector<std::string>{}) << d.lines(0);
  EXPECT_LE(t.said, np::kStallLineBurst + span_ms / np::kStallLineEveryMs + 1) << d.lines(0);
  EXPECT_GT(t.said, np::kStallLineBurst) << d.lines(0);
  EXPECT_EQ(t.ended, t.said) << d.lines(0);
  EXPECT_GE(t.counts, 2u) << d.lines(0);
  EXPECT_EQ(t.said + t.counted, size_t(stops)) << d.lines(0);
}

// A partner whose link stutters until the budget is spent, then freezes: the freeze is said while
// it lasts, as soon as the budget has room, naming those passed over before it, and its end after
// it. A session that closes while the last were passed over ends with a line counting them.
TYPED_TEST(LinkRun, AFreezeAfterTheBudgetIsSpentIsSaidWhileItLasts) {
  constexpr bool kRollback = std::is_same_v<TypeParam, np::RollbackLink>;
  Duo<TypeParam> d;
  d.run_until_started();
  // 0.8 s stops, 0.5 s apart (0.6 s for rollback, whose stall ends after half a second of pads),
  // until one has been passed over and one said again after it.
  const int go_ticks = kRollback ? 36 : 30;
  for (int stop = 0; stop < 60 && StallTally::of<TypeParam>(d.shell[0]).counts == 0; ++stop) stop_and_go(d, 48, go_ticks);
  StallTally before = StallTally::of<TypeParam>(d.shell[0]);
  ASSERT_EQ(before.counts, 1u) << d.lines(0);
  ASSERT_EQ(before.ended, before.said) << d.lines(0);
  // The freeze begins with the budget spent again.
  const size_t lines_before = d.shell[0].lines.size();
  const uint64_t frozen_at = d.net.now();
  std::optional<uint64_t> said_after;  // ms into the freeze
  d.hung[1] = true;
  for (int i = 0; i < 9 * 60; ++i) {
    d.tick();
    if (!said_after && d.shell[0].lines.size() > lines_before) said_after = d.net.now() - frozen_at;
  }
  const StallTally during = StallTally::of<TypeParam>(d.shell[0]);
  EXPECT_EQ(during.said, before.said + 1) << "the freeze was not said while it lasted:\n" << d.lines(0);
  EXPECT_EQ(during.ended, before.ended) << d.lines(0);
  ASSERT_TRUE(said_after) << d.lines(0);
  EXPECT_GT(*said_after, 1000u) << "said before the budget had room:\n" << d.lines(0);
  EXPECT_EQ(d.shell[0].lines[lines_before].find(" other interruptions since the last line"), std::string::npos)
      << "nothing was passed over since the last line said:\n" << d.lines(0);
  if (kRollback) {
    // Named as it has grown: the other player's silence began as the freeze did.
    ASSERT_EQ(during.quiet_ms.size(), during.said);
    EXPECT_GE(during.quiet_ms.back() + 100, *said_after) << d.lines(0);
    EXPECT_LE(during.quiet_ms.back(), *said_after + 100) << d.lines(0);
  }
  d.hung[1] = false;
  for (int i = 0; i < 60; ++i) d.tick();
  const StallTally after = StallTally::of<TypeParam>(d.shell[0]);
  EXPECT_EQ(after.ended, before.ended + 1) << "the freeze's end was not said:\n" << d.lines(0);
  EXPECT_EQ(after.faults, std::vector<std::string>{}) << d.lines(0);
  if (!kRollback) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(d.shell[0].lines.back(), m, std::regex(R"(netplay: resumed after (\d+) ms\n)")))
        << d.lines(0);
    EXPECT_GE(std::stoull(m[1]), 8500u) << d.lines(0);
  }

  // Stutters until the budget passes one over, then the other player leaves.
  for (int stop = 0; stop < 60; ++stop) {
    stop_and_go(d, 48, go_ticks);
    if (d.link[0]->stalls.passed > 0) break;
  }
  ASSERT_GT(d.link[0]->stalls.passed, 0u) << d.lines(0);
  d.link[1]->close_and_flush(d.net.now(), [&](uint64_t ms) { d.net.advance(ms); });
  d.run[1] = false;
  for (int i = 0; i < 10 && !d.link[0]->session.closed(); ++i) d.tick();
  ASSERT_TRUE(d.shell[0].has("netplay: session closed (peer quit)\n")) << d.lines(0);
  const auto& lines = d.shell[0].lines;
  const std::regex at_end(R"(netplay: (\d+) other interruptions? of play since the last line (were|was) not shown\n)");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], at_end)) << d.lines(0);
  const size_t total = lines.size();
  quit_host(d);
  EXPECT_EQ(d.shell[0].lines.size(), total) << "said twice:\n" << d.lines(0);
}

// A peer that plays on (a new pad of its own every frame) but acknowledges none of the host's pads:
// once the host's log of unacknowledged pads is full its game stops. That is said once, shown in
// the title, and the stall time-out closes the session in words that say what happened; nothing is
// said tick after tick, before the close or after it.
TYPED_TEST(LinkRun, APeerThatNeverAcknowledgesIsAStallSaidOnceAndClosedAtTheTimeout) {
  constexpr bool kRollback = std::is_same_v<TypeParam, np::RollbackLink>;
  constexpr uint64_t kTimeout = 20000;
  PairTransport net;
  FakeShell shell;
  auto cfg = config_for(Role::Host, *shell.game);
  cfg.stall_timeout_ms = kTimeout;
  auto made = TypeParam::create(cfg, net.owned_end(0), "room1");
  ASSERT_TRUE(made.has_value()) << made.error();
  TypeParam& link = *made;
  const auto guest = config_for(Role::Guest, *shell.game);
  net.inject(0, vl_net::transport::kReliable,
             vl_net::wire::Message(vl_net::wire::Hello{kRollback ? vl_net::wire::kProtoRollback : vl_net::wire::kProtoLockstep,
                                                       Role::Guest, guest.rom_crc, guest.feature_id, guest.coop_flags,
                                                       guest.input_delay, guest.hash_interval})
                 .encode());
  uint32_t peer_next = 2;  // the frames below the delay are zero pads on both sides
  auto tick = [&](uint8_t pad) {
    net.advance(16);
    if (link.started) {
      net.inject(0, vl_net::transport::kUnreliable,
                 vl_net::wire::Message(vl_net::wire::Inputs{0, peer_next, {uint8_t(peer_next * 5)}}).encode());
      ++peer_next;
    }
    drive(link, shell, 1, pad, net.now());
  };
  std::optional<uint64_t> stopped_at;
  bool titled = false;
  const std::string_view stall_title = kRollback ? " INTERRUPTED]" : ": STALLED ";
  for (int i = 0; i < 10000 && !link.session.closed(); ++i) {
    const uint32_t before = session_frame(link);
    tick(uint8_t(i));
    if (link.started && session_frame(link) == before && before > 100 && !stopped_at) stopped_at = net.now();
    titled = titled || title_of(link).find(stall_title) != std::string::npos;
  }
  const uint64_t closed_at = net.now();
  for (int i = 0; i < 200; ++i) tick(0);
  ASSERT_TRUE(stopped_at) << printed(shell);
  EXPECT_EQ(session_frame(link), 1024u);
  EXPECT_TRUE(titled);
  const std::string stall = "netplay: the other player has acknowledged none of this side's inputs from frame 2 on; "
                            "waiting for it\n";
  const std::string closed = "netplay: session closed (protocol error: peer stopped acknowledging inputs at frame 2)\n";
  EXPECT_EQ(std::count(shell.lines.begin(), shell.lines.end(), stall), 1) << printed(shell);
  EXPECT_EQ(std::count(shell.lines.begin(), shell.lines.end(), closed), 1) << printed(shell);
  EXPECT_LE(shell.lines.size(), 7u) << printed(shell);
  EXPECT_GE(closed_at - *stopped_at, kTimeout - 16);
  EXPECT_LE(closed_at - *stopped_at, kTimeout + 32);
  EXPECT_TRUE(shell.paused);
}

// Over a late, lossy link a session autosaves every 600 frames on both sides, in both modes, each
// time the battery RAM of the same frame, one both peers hold as final: the pad-logging picture
// keeps both players' pads of its last 256 frames there, so a frame stepped on a predicted pad
// would show it.
TYPED_TEST(LinkRun, AutosavesAreTheSameConfirmedFrameOnBothSides) {
  namespace pc = vl_testkit::picture_cart;
  Duo<TypeParam> d(11, PairFaults{80, 10, 10, 0}, 2, 2, {vl_native::netplay_test::pad_log_build(),
                                                          vl_native::netplay_test::pad_log_build()});
  d.run_until_started();
  for (int i = 0; i < 40000 && std::min(session_frame(*d.link[0]), session_frame(*d.link[1])) < 1900; ++i) d.tick();
  ASSERT_GE(std::min(session_frame(*d.link[0]), session_frame(*d.link[1])), 1900u);
  if constexpr (std::is_same_v<TypeParam, np::RollbackLink>) {
    EXPECT_GT(d.link[0]->session.stats().rollbacks, 10u);
  }
  const auto& host = d.shell[0].autosaves;
  const auto& guest = d.shell[1].autosaves;
  ASSERT_EQ(host.size(), 3u) << d.lines(0);
  ASSERT_EQ(guest.size(), 3u) << d.lines(1);
  auto logged = [](const std::vector<uint8_t>& ram) { return ram[pc::kLogCount] | ram[pc::kLogCount + 1] << 8; };
  for (size_t i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(host[i] == guest[i]) << "the same frame's battery RAM on both sides";
    if (i > 0) {
      EXPECT_EQ(logged(host[i]), logged(host[i - 1]) + 600);
    }
    std::set<uint8_t> pads1(host[i].begin() + pc::kPadLog1, host[i].begin() + pc::kPadLog1 + 256);
    std::set<uint8_t> pads2(host[i].begin() + pc::kPadLog2, host[i].begin() + pc::kPadLog2 + 256);
    EXPECT_GT(pads1.size(), 8u);
    EXPECT_GT(pads2.size(), 8u);
  }
}

using vl_native::spoiling::changing_at;

// Co-op asked for, on the picture body randomized by `fn`.
Build randomized_coop(vl_native::rando::RandomizeFn fn) {
  static const vl_native::rando::RandoSpec spec{};
  Build b;
  b.features.coop = true;
  b.features.rando = &spec;
  b.seams.randomize = fn;
  return b;
}

// A session on a ROM the randomizer changed under a co-op routine ($D5A7) runs with one player on
// both sides; with the change elsewhere ($C2CA) both keep co-op; either way every state hash
// matches. Peers on the two ROMs are refused at once: their ROM identities differ.
TYPED_TEST(LinkRun, CoopOnARandomizedRomAgreesOnBothSides) {
  for (const vl_native::spoiling::CoopCase& c : vl_native::spoiling::kCoopCases) {
    SCOPED_TRACE(c.name);
    const Build b = randomized_coop(c.fn);
    std::optional<Duo<TypeParam>> duo;
    // Said by each side once, at its start: the session's rebuild of the same ROM stays quiet.
    const std::string said = stderr_of([&] {
      duo.emplace(5, PairFaults{}, 2, 2, std::array<Build, 2>{b, b});
      duo->run_until_started();
    });
    const std::string line =
        "co-op: turned off, the game runs with one player: the ROM randomizer changed the game code under "
        "coop_code21 at $D5A7\n";
    EXPECT_EQ(said, c.coop ? "" : line + line);
    Duo<TypeParam>& d = *duo;
    EXPECT_EQ(d.shell[0].game->feature_id, d.shell[1].game->feature_id);
    for (int i = 0; i < 20000 && std::min(session_frame(*d.link[0]), session_frame(*d.link[1])) < 600; ++i) d.tick();
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(side);
      const app::Emu& emu = *d.shell[side].game;
      EXPECT_EQ(d.shell[side].rebuilds, 1);
      EXPECT_EQ(emu.identity.coop_off, !c.coop);
      EXPECT_EQ(emu.game.coop_status().has_value(), c.coop);
      ASSERT_GE(session_frame(*d.link[side]), 600u) << d.lines(side);
      EXPECT_GE(matched(*d.link[side]), 8u);
      EXPECT_FALSE(d.shell[side].has_prefix("netplay: DESYNC")) << d.lines(side);
    }
  }

  std::optional<Duo<TypeParam>> d;
  (void)stderr_of([&] {
    d.emplace(5, PairFaults{}, 2, 2,
              std::array<Build, 2>{randomized_coop(changing_at<0xD5A7>), randomized_coop(changing_at<0xC2CA>)});
    for (int i = 0; i < 200; ++i) d->tick();
  });
  for (int side = 0; side < 2; ++side) {
    EXPECT_FALSE(d->link[side]->started) << side;
    EXPECT_TRUE(d->shell[side].has("netplay: session closed (mismatch: Rom)\n")) << d->lines(side);
  }
}

// An option turned off for a hook over changed code ($C34F) is said by each side once, at its
// start; the session's rebuild of the same ROM stays quiet, and the option stays off on both.
TYPED_TEST(LinkRun, AnOptionTurnedOffForTheRomIsSaidOncePerSide) {
  Build b = randomized_coop(changing_at<0xC34F>);
  b.features.enhancements.qol.continue_from = vl_core::enh::qol::ContinueFrom::Both;
  std::optional<Duo<TypeParam>> duo;
  const std::string said = stderr_of([&] {
    duo.emplace(5, PairFaults{}, 2, 2, std::array<Build, 2>{b, b});
    duo->run_until_started();
  });
  const std::string line =
      "enhancements: continue_from (Quality of life group) turned off: the ROM randomizer changed the game code "
      "that its hook at $C34F relies on\n";
  EXPECT_EQ(said, line + line);
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    EXPECT_EQ(duo->shell[side].rebuilds, 1);
    EXPECT_EQ(duo->shell[side].game->game.enh_options.qol.continue_from, vl_core::enh::qol::ContinueFrom{});
  }
}

// The lockstep budget is the owed frames plus those held for want of the peer's pad: at 144 Hz
// two peers play at 60 frames a second, not one frame a tick.
TEST(LockstepBudget, FastDisplayKeepsGameSpeed) {
  Duo<np::NetLink> d(5, PairFaults{15, 10, 5, 5});
  d.run_until_started();
  const uint32_t f0[2] = {session_frame(*d.link[0]), session_frame(*d.link[1])};
  for (int i = 0; i < 1440; ++i) d.tick(144);
  for (int side = 0; side < 2; ++side) {
    const uint32_t stepped = session_frame(*d.link[side]) - f0[side];
    EXPECT_GE(stepped, 590u) << side;
    EXPECT_LE(stepped, 610u) << side;
    EXPECT_FALSE(d.shell[side].has_prefix("netplay: DESYNC")) << d.lines(side);
  }
  EXPECT_GE(d.link[0]->session.matched_hashes(), 9u);
}

// A guest asking for another delay runs with the host's and says so.
TEST(LockstepStart, GuestTakesTheHostsDelay) {
  Duo<np::NetLink> d(1, {}, 2, 4);
  d.run_until_started();
  EXPECT_TRUE(d.shell[1].has("netplay: peer joined as Host (its delay request: 2)\n")) << d.lines(1);
  EXPECT_TRUE(d.shell[1].has("netplay: using the host's input delay 2 (you asked for 4)\n")) << d.lines(1);
  EXPECT_TRUE(d.shell[1].has("netplay: session started (input delay 2 frames)\n"));
  EXPECT_FALSE(d.shell[0].has_prefix("netplay: using the host's"));
  EXPECT_EQ(d.link[1]->input_delay, 2);
}

// Ticks that owe no frame step nothing but keep the network going.
TEST(OwedNothing, PumpsOnly) {
  {
    Duo<np::RollbackLink> d;
    d.run_until_started();
    for (int i = 0; i < 20; ++i) d.tick();
    const uint32_t frame = d.link[0]->session.current_frame();
    const uint64_t game_frames = d.shell[0].game->game.frame_counter;
    const uint64_t sent = d.link[0]->session.stats().packets_sent;
    for (int i = 0; i < 10; ++i) {
      d.net.advance(50);
      np::rollback_step(*d.link[0], d.shell[0], 0, 1, d.net.now());
    }
    EXPECT_EQ(d.link[0]->session.current_frame(), frame);
    EXPECT_EQ(d.shell[0].game->game.frame_counter, game_frames);
    EXPECT_GT(d.link[0]->session.stats().packets_sent, sent);
  }
  {
    Duo<np::NetLink> d;
    d.run_until_started();
    for (int i = 0; i < 20; ++i) d.tick();
    const uint64_t game_frames = d.shell[0].game->game.frame_counter;
    EXPECT_EQ(d.link[0]->owed_frames, 0u);
    np::lockstep_tick(*d.link[0], d.shell[0], 0, 1, d.net.now());
    EXPECT_EQ(d.shell[0].game->game.frame_counter, game_frames);
  }
}

// A rollback whose saved state is no longer in the ring ends the session with Quit.
TEST(RollbackRing, MissingSlotQuits) {
  Duo<np::RollbackLink> d(2, PairFaults{60, 0, 0, 0});
  d.run_until_started();
  d.link[0]->ring = std::make_unique<np::GameStateRing>(0);  // two slots: deep rollbacks miss
  for (int i = 0; i < 300 && !d.link[0]->session.closed(); ++i) d.tick();
  ASSERT_TRUE(d.link[0]->session.closed()) << d.lines(0);
  EXPECT_TRUE(d.shell[0].has_prefix("netplay: no saved state for frame ")) << d.lines(0);
  EXPECT_EQ(d.link[0]->session.close_reason()->kind, ss::CloseReason::Kind::Quit);
  for (int i = 0; i < 5; ++i) d.tick();
  EXPECT_TRUE(d.shell[1].has("netplay: session closed (peer quit)\n")) << d.lines(1);
}

TEST(RollbackRing, SlotsAndFrames) {
  np::GameStateRing ring(8);
  EXPECT_EQ(ring.size(), 10u);
  vl_core::game::Game g;
  g.ram[5] = 1;
  ring.save(3, g);
  g.ram[5] = 2;
  ring.save(13, g);  // the same slot as frame 3
  EXPECT_EQ(ring.find(3), nullptr);
  ASSERT_NE(ring.find(13), nullptr);
  EXPECT_EQ(ring.find(13)->ram[5], 2);
  EXPECT_EQ(ring.find(4), nullptr);
}

TEST(Titles, StageLabels) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0, "1/4 connecting to signal server"}, {1, "2/4 waiting for the other player in abc"},
      {2, "3/4 establishing peer link"},      {3, "4/4 connected, starting"},
      {4, "4/4 connected, starting"},         {255, "4/4 connected, starting"},
  };
  for (const auto& [stage, text] : cases) EXPECT_EQ(np::connect_stage_label(stage, "abc"), text) << int(stage);
  EXPECT_EQ(np::stage_status(0), "connecting to the signal server");
  EXPECT_EQ(np::stage_status(1), "waiting for the other player");
  EXPECT_EQ(np::stage_status(2), "establishing the peer link");
  EXPECT_EQ(np::stage_status(3), "connected");
  EXPECT_EQ(np::stage_status(4), std::nullopt);
}

// The transport's notices within their budget: a few said at once; past it the latest is said at
// its turn with the count of those passed over before it, so that every notice is said or counted.
TEST(NoticeLines, SaidWithinTheBudgetAndThoseLeftUnsaidCounted) {
  const uint64_t every = np::kNoticeLineEveryMs;
  {
    SCOPED_TRACE("ten at once");
    FakeShell sh;
    np::NoticeLines n;
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(fmt::format("notice {}", i));
    np::say_notices(n, ten, sh, 1000);
    np::say_notices(n, {}, sh, 1000 + every - 1);
    EXPECT_EQ(sh.lines, (std::vector<std::string>{"netplay: notice 0\n", "netplay: notice 1\n", "netplay: notice 2\n",
                                                   "netplay: notice 3\n"}));
    np::say_notices(n, {}, sh, 1000 + every);
    EXPECT_EQ(sh.lines.back(), "netplay: notice 9 (5 other notices since the last line were not shown)\n");
    np::say_notices(n, {"notice 10"}, sh, 1000 + 2 * every);
    EXPECT_EQ(sh.lines.back(), "netplay: notice 10\n");
    np::say_notices(n, {}, sh, 1000 + 20 * every);
    EXPECT_EQ(sh.lines.size(), 6u);
  }
  {
    SCOPED_TRACE("the session ends while one waits, and changes of stage");
    FakeShell sh;
    np::StageLines stages;
    np::NoticeLines n;
    np::StallLines quiet;
    std::vector<std::string> six;
    for (int i = 0; i < 6; ++i) six.push_back(fmt::format("notice {}", i));
    np::say_notices(n, six, sh, 1000);
    stages.unsaid = 3;
    EXPECT_EQ(np::left_unsaid(stages, 1, n, quiet),
              (std::vector<std::string>{"netplay: waiting for the other player (3 changes of stage since the last line)\n",
                                        "netplay: notice 5 (1 other notices since the last line were not shown)\n"}));
    EXPECT_EQ(np::left_unsaid(stages, 1, n, quiet), std::vector<std::string>{});
    stages.unsaid = 2;  // ended: no stage line
    EXPECT_EQ(np::left_unsaid(stages, np::kLinkEndedStage, n, quiet), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("one each 100 ms for a minute");
    FakeShell sh;
    np::NoticeLines n;
    const uint64_t span = 60000;
    for (uint64_t t = 0; t < span; t += 100) np::say_notices(n, {"again"}, sh, t);
    np::say_notices(n, {}, sh, span + every);
    const std::regex line(R"(netplay: again( \((\d+) other notices since the last line were not shown\))?\n)");
    uint64_t counted = 0;
    for (const auto& l : sh.lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      counted += 1 + (m[2].matched ? std::stoull(m[2]) : 0);
    }
    EXPECT_LE(sh.lines.size(), np::kNoticeLineBurst + span / every + 1);
    EXPECT_EQ(counted, span / 100);
  }
}

// Interruptions past the budget: the one under way is held and said once the budget has room,
// naming the silence as it has grown and those that ended unsaid before it; its end is said as its
// start was; those never said are counted once at the end, in the singular for one.
TEST(StallLines, HeldWhileTheBudgetIsSpentSaidOnceItHasRoomCountedAtTheEnd) {
  const uint64_t every = np::kStallLineEveryMs;
  FakeShell sh;
  np::StageLines stages;
  np::NoticeLines notices;
  np::StallLines s;
  uint64_t t = 0;
  for (uint64_t i = 0; i < np::kStallLineBurst; ++i, t += 10) {
    np::say_stall(s, np::StallLine::of(fmt::format("netplay: waiting for the other player at frame {}\n", i)), sh, t);
    np::say_resumed(s, "netplay: resumed after 5 ms\n", sh);
  }
  ASSERT_EQ(sh.lines.size(), 2 * np::kStallLineBurst);
  np::say_stall(s, np::StallLine::of("netplay: waiting for the other player at frame 100\n"), sh, t);
  np::say_resumed(s, "netplay: resumed after 5 ms\n", sh);  // passed over, its end too
  np::say_stall(s, np::StallLine::silence(600), sh, t + 10);  // 600 ms at its start
  for (uint64_t at = t + 10; at < every - 1; at += 100) np::say_held_stall(s, sh, at);
  ASSERT_EQ(sh.lines.size(), 2 * np::kStallLineBurst) << "said past the budget";
  np::say_held_stall(s, sh, every + 10);
  ASSERT_EQ(sh.lines.size(), 2 * np::kStallLineBurst + 1);
  EXPECT_EQ(sh.lines.back(), fmt::format("netplay: nothing from the other player for {} ms (1 other interruptions "
                                         "since the last line were not shown)\n",
                                         600 + every - t));
  np::say_resumed(s, "netplay: connection resumed\n", sh);
  EXPECT_EQ(sh.lines.back(), "netplay: connection resumed\n");
  np::say_stall(s, np::StallLine::of("netplay: waiting for the other player at frame 200\n"), sh, every + 20);
  EXPECT_EQ(np::left_unsaid(stages, np::kNoStage, notices, s),
            std::vector<std::string>{"netplay: 1 other interruption of play since the last line was not shown\n"});
  for (int i = 0; i < 3; ++i) {
    np::say_stall(s, np::StallLine::of("netplay: waiting for the other player at frame 300\n"), sh, every + 30);
    np::say_resumed(s, "netplay: resumed after 5 ms\n", sh);
  }
  EXPECT_EQ(np::left_unsaid(stages, np::kNoStage, notices, s),
            std::vector<std::string>{"netplay: 3 other interruptions of play since the last line were not shown\n"});
  EXPECT_EQ(np::left_unsaid(stages, np::kNoStage, notices, s), std::vector<std::string>{});
  EXPECT_EQ(sh.lines.size(), 2 * np::kStallLineBurst + 2);
}

// The title suffix in each session state.
TEST(Titles, SuffixPerState) {
  {
    Duo<np::NetLink> d;
    d.net.set_state_both(LinkState::connecting());
    EXPECT_EQ(np::netplay_suffix(*d.link[0]), " [NET host: 1/4 connecting to signal server]");
    EXPECT_EQ(np::netplay_suffix(*d.link[1]), " [NET guest: 1/4 connecting to signal server]");
    d.net.set_state_both(LinkState::up());
    d.run[1] = false;
    d.tick();
    EXPECT_EQ(d.link[0]->session.state(), ss::State::HelloSent);
    EXPECT_EQ(np::netplay_suffix(*d.link[0]), " [NET host: 4/4 connected, starting]");
    d.run[1] = true;
    d.run_until_started();
    for (int i = 0; i < 30; ++i) d.tick();
    const auto& s = d.link[0]->session;
    ASSERT_EQ(s.state(), ss::State::Running);
    ASSERT_TRUE(s.rtt_ms());
    EXPECT_EQ(np::netplay_suffix(*d.link[0]),
              fmt::format(" [NET host: running f={} d=2 ahead={} rtt={}ms]", s.current_frame(),
                          int64_t{s.remote_frontier()} - int64_t{s.current_frame()}, *s.rtt_ms()));
    d.run[1] = false;
    for (int i = 0; i < 120 && s.state() != ss::State::Stalled; ++i) d.tick();
    ASSERT_EQ(s.state(), ss::State::Stalled);
    for (int i = 0; i < 90; ++i) d.tick();
    EXPECT_EQ(np::netplay_suffix(*d.link[0]), fmt::format(" [NET host: STALLED {:.1f} s]", s.stall_ms() / 1000.0));
    EXPECT_TRUE(d.shell[0].has_prefix("netplay: waiting for the other player at frame "));
    EXPECT_TRUE(d.shell[0].silent);
    d.link[0]->close_and_flush(d.net.now(), [](uint64_t) {});
    EXPECT_EQ(np::netplay_suffix(*d.link[0]), " [NET host: closed (quit)]");
  }
  {
    Duo<np::RollbackLink> d;
    d.net.set_state_both(LinkState::connecting());
    EXPECT_EQ(np::rollback_suffix(*d.link[1]), " [NET rollback guest: 1/4 connecting to signal server]");
    d.net.set_state_both(LinkState::up());
    d.run_until_started();
    for (int i = 0; i < 30; ++i) d.tick();
    const auto& s = d.link[1]->session;
    const uint32_t pred = s.current_frame() > s.remote_frontier() ? s.current_frame() - s.remote_frontier() : 0;
    const std::string rtt = s.rtt_ms() ? fmt::format("{}ms", *s.rtt_ms()) : "-";
    EXPECT_EQ(np::rollback_suffix(*d.link[1]),
              fmt::format(" [NET rollback guest: f={} d=2 rtt={} rollbacks={} pred={}/{}]", s.current_frame(), rtt,
                          s.stats().rollbacks, pred, s.stats().deepest_prediction));
    d.link[1]->stalled = true;
    EXPECT_TRUE(np::rollback_suffix(*d.link[1]).ends_with(" INTERRUPTED]"));
    d.link[1]->close_and_flush(d.net.now(), [](uint64_t) {});
    EXPECT_EQ(np::rollback_suffix(*d.link[1]), " [NET rollback guest: closed (quit)]");
  }
}

TEST(IceSetting, SourcesAndTurnCredentials) {
  vl_native::config::NetplayConfig with_creds;
  with_creds.ice_username = "u1";
  with_creds.ice_credential = "c1";
  vl_native::config::NetplayConfig with_url = with_creds;
  with_url.ice_url = "TURN:relay.example:3478";
  struct Case {
    std::optional<std::string> cli;
    const vl_native::config::NetplayConfig* cfg;
    std::vector<std::string> urls;
    std::optional<std::string> user, cred;
  };
  const vl_native::config::NetplayConfig plain;
  const Case cases[] = {
      {std::nullopt, &plain, vl_net::ice::IceConfig::default_config().urls, {}, {}},
      {"none", &with_url, {}, {}, {}},
      {std::nullopt, &with_url, {"TURN:relay.example:3478"}, "u1", "c1"},
      {"stun:a.example turn:b.example username=me", &with_creds, {"stun:a.example", "turn:b.example"}, "me", "c1"},
      {"stun:a.example", &with_creds, {"stun:a.example"}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = np::ice_setting(c.cli, *c.cfg);
    ASSERT_TRUE(r.has_value()) << c.cli.value_or("-") << ": " << r.error().message();
    EXPECT_EQ(r->urls, c.urls);
    EXPECT_EQ(r->username, c.user);
    EXPECT_EQ(r->credential, c.cred);
  }
  EXPECT_FALSE(np::ice_setting(std::string("turn:b.example"), plain).has_value());
  EXPECT_FALSE(np::ice_setting(std::string("http://x"), plain).has_value());
  // A configured credential with a blank is refused without quoting any piece of it.
  vl_native::config::NetplayConfig blank = plain;
  blank.ice_username = "me";
  blank.ice_credential = "top secret";
  auto refused = np::ice_setting(std::string("turn:b.example"), blank);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("netplay.ice_credential"), std::string::npos);
}

// A refusal of the configured ICE text names the key and the entry's place, never its text; a
// user name that would split into entries of its own is refused by its key.
TEST(IceSetting, ConfigRefusalsNameTheKeyNotTheText) {
  using vl_net::ice::IceParseError;
  vl_native::config::NetplayConfig mistyped;
  mistyped.ice_url = "turn:relay.example:3478 username=ann credentail=s3cretTOKEN";
  vl_native::config::NetplayConfig spaced;
  spaced.ice_url = "turn:relay.example:3478";
  spaced.ice_username = "ann s3cretTOKEN";
  spaced.ice_credential = "pw";
  const struct {
    std::optional<std::string> cli;
    const vl_native::config::NetplayConfig* cfg;
    std::string message;
  } cases[] = {
      {std::nullopt, &mistyped,
       IceParseError{"netplay.ice_url in the config: entry 3 is not a stun:/turn: URL"}.message()},
      {std::nullopt, &spaced,
       IceParseError{"netplay.ice_username in the config holds a blank or comma, which the ICE text cannot carry"}
           .message()},
      {"turn:b.example", &spaced,
       IceParseError{"netplay.ice_username in the config holds a blank or comma, which the ICE text cannot carry"}
           .message()},
  };
  for (const auto& c : cases) {
    auto r = np::ice_setting(c.cli, *c.cfg);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos);
  }
}

// Link creation: its checks in order, its lines, and the link kind.
TEST(CreateLink, ChecksLinesAndKind) {
  FakeShell sh;
  PairTransport net;
  std::string room_url;
  auto connect = [&](const std::string& url, const vl_net::ice::IceConfig&) {
    room_url = url;
    return net.owned_end(0);
  };
  vl_native::config::NetplayConfig cfg;
  cfg.input_delay = 4;
  struct Case {
    np::LinkRequest req;
    std::string error;  // empty: made
  };
  using vl_native::config::NetMode;
  const Case cases[] = {
      {{true, "room1", NetMode::Rollback, {}, {}, {}},
       "netplay: netplay.input_delay in the config is 4, but rollback accepts 0-3 (lower it, or use --net-mode "
       "lockstep)"},
      {{true, "room1", std::nullopt, {}, uint8_t{5}, {}},
       "netplay: --net-delay is 5, but rollback accepts 0-3 (lower it, or use --net-mode lockstep)"},
      {{true, "bad room", NetMode::Lockstep, {}, {}, {}}, ""},
      {{true, "room1", NetMode::Lockstep, std::string("http://x"), {}, {}}, ""},
      {{true, "room1", NetMode::Rollback, {}, uint8_t{1}, std::string("bogus")}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> lines;
    auto r = np::create_link(cases[i].req, cfg, *sh.game, [&](std::string_view l) { lines.emplace_back(l); },
                             connect);
    ASSERT_FALSE(r.has_value()) << i;
    if (!cases[i].error.empty()) {
      EXPECT_EQ(r.error(), cases[i].error);
    }
    EXPECT_TRUE(r.error().starts_with("netplay: ")) << r.error();
    EXPECT_TRUE(lines.empty()) << i;
  }

  std::vector<std::string> lines;
  auto print = [&](std::string_view l) { lines.emplace_back(l); };
  auto lockstep = np::create_link({false, "room1", NetMode::Lockstep, {}, {}, std::string("none")}, cfg, *sh.game,
                                  print, connect);
  ASSERT_TRUE(lockstep.has_value()) << lockstep.error();
  ASSERT_TRUE(std::holds_alternative<np::NetLink>(*lockstep));
  const auto& nl = std::get<np::NetLink>(*lockstep);
  EXPECT_EQ(nl.role, Role::Guest);
  EXPECT_EQ(nl.asked_delay, 4);
  EXPECT_EQ(nl.stages.last, np::kNoStage);
  const std::vector<std::string> want = {
      "netplay: joining room 'room1' via \"ws://127.0.0.1:3536\" (input delay 4 frames, no ICE servers (same machine "
      "/ LAN only))\n",
      "netplay: connecting to \"" + room_url + "\" — the game keeps running, Esc cancels\n"};
  EXPECT_EQ(lines, want);

  lines.clear();
  auto rollback = np::create_link({true, "room1", std::nullopt, std::string("ws://10.0.0.1:9"), uint8_t{3}, {}}, cfg,
                                  *sh.game, print, connect);
  ASSERT_TRUE(rollback.has_value()) << rollback.error();
  ASSERT_TRUE(std::holds_alternative<np::RollbackLink>(*rollback));
  EXPECT_EQ(std::get<np::RollbackLink>(*rollback).ring->size(), 10u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("netplay: hosting room 'room1' via \"ws://10.0.0.1:9\" (rollback, input delay 3 frames, "))
      << lines[0];

  // A signal address that would retitle the terminal and reorder the line shows escaped.
  lines.clear();
  auto odd = np::create_link({true, "room1", NetMode::Lockstep, std::string("ws://h\x1b]0;T\x07\u202e"), {},
                              std::string("none")},
                             cfg, *sh.game, print, connect);
  ASSERT_TRUE(odd.has_value()) << odd.error();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(R"(netplay: hosting room 'room1' via "ws://h\u{1b}]0;T\u{7}\u{202e}" (input)"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with(R"(netplay: connecting to "ws://h\u{1b}]0;T\u{7}\u{202e}/vl-room1" — )"))
      << lines[1];
}

// The lockstep hash covers the enhancement state only while an enhancement is on.
TEST(LockstepHash, EnhancementStateOnlyWhenActive) {
  vl_core::game::Game g;
  const uint64_t base = np::lockstep_hash(g);
  g.battery_ram[8191] = 1;
  EXPECT_NE(np::lockstep_hash(g), base);
  g.battery_ram[8191] = 0;
  EXPECT_EQ(np::lockstep_hash(g), base);
  g.enhancements_active = true;
  EXPECT_NE(np::lockstep_hash(g), base);
}

}  // namespace
