// Two vl-netplay-peer processes play the picture cartridge through vl-signal over the real link.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_native/tests/netplay_shell.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_net/rtc.hpp"
#include "vl_net/rtc/faults.hpp"
#include "vl_net/tests/hand_client.hpp"
#include "vl_net/tests/rtc_process.hpp"
#include "vl_testkit/xvfb.hpp"

namespace {

namespace np = vl_native::netplay;
using namespace std::chrono_literals;
using vl_net::rtc::testing_::done_line;
using vl_net::rtc::testing_::HandClient;
using vl_net::rtc::testing_::kNoStall;
using vl_net::rtc::testing_::Process;
using vl_net::rtc::testing_::SignalServer;

Process side(const SignalServer& s, const std::string& room, const std::string& role, const std::string& mode,
             const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv = {VL_NETPLAY_PEER_BIN, "--signal", "ws://127.0.0.1:" + std::to_string(s.port),
                                   "--room", room, "--role", role, "--mode", mode, "--frames", "600",
                                   "--timeout-ms", "80000"};
  argv.insert(argv.end(), more.begin(), more.end());  // a later --frames wins
  return Process(argv);
}

// `more` after a stall time-out no test here waits for (a later --stall-timeout-ms wins).
std::vector<std::string> no_stall(const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv = kNoStall;
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

uint64_t stamp(const std::string& out, const std::string& what) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("peer: " + what + R"( at (\d+))"))) return 0;
  return std::stoull(m[1]);
}

// The first "peer: WHAT at T" with T at or after `after`, or 0.
uint64_t stamp_after(const std::string& out, const std::string& what, uint64_t after) {
  const std::regex re("peer: " + what + R"( at (\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    if (uint64_t t = std::stoull((*it)[1]); t >= after) return t;
  return 0;
}

class NetplayPeers : public testing::TestWithParam<std::string> {};

TEST_P(NetplayPeers, SixHundredFramesMatchedAndTheGuestSeesTheQuit) {
  const std::string mode = GetParam();
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, "np-" + mode, "host", mode, no_stall());
  Process guest = side(server, "np-" + mode, "guest", mode, no_stall());
  auto h = done_line(host, "peer");
  auto g = done_line(guest, "peer");
  ASSERT_TRUE(h) << host.output();
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ(host.wait(30s), 0);
  EXPECT_EQ(guest.wait(30s), 0);
  const std::string started = mode == "rollback" ? "netplay: rollback session started (input delay 2 frames)\n"
                                                 : "netplay: session started (input delay 2 frames)\n";
  for (auto* p : {&host, &guest}) {
    EXPECT_NE(p->output().find(started), std::string::npos) << p->output();
    EXPECT_NE(p->output().find("netplay: connected\n"), std::string::npos) << p->output();
  }
  EXPECT_GE(h->frames, 600u);
  EXPECT_GE(h->matched, 9u);
  EXPECT_GE(g->matched, 9u);
  EXPECT_EQ(h->desyncs + g->desyncs, 0u);
  EXPECT_EQ(h->reason, "quit");
  EXPECT_EQ(g->reason, "peer quit");
  EXPECT_NE(guest.output().find("netplay: session closed (peer quit)\n"), std::string::npos) << guest.output();
  // The Bye leaves during the host's flush: the guest hears it long before any time-out (a
  // generous bound; the flush itself takes about 210 ms).
  const uint64_t quit = stamp(host.output(), "quit"), closed = stamp(guest.output(), "closed");
  ASSERT_NE(quit, 0u);
  ASSERT_NE(closed, 0u);
  EXPECT_LT(closed - std::min(closed, quit), 5000u);
}

// The guest is killed mid-game while the host's window stays open. The host's closed side leaves
// the room at once, so a player who joins again is told they wait for the other player, and plays
// with the next host to come, instead of linking with a side that can never play.
TEST_P(NetplayPeers, AClosedSideLeavesTheRoomAndARejoiningPlayerFindsItFree) {
  const std::string mode = GetParam(), room = "rejoin-" + mode;
  const std::regex started(R"(netplay: (rollback )?session started \(input delay \d+ frames\))");
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, room, "host", mode, no_stall({"--frames", "1000000", "--linger-ms", "120000"}));
  {
    Process first = side(server, room, "guest", mode, no_stall());
    ASSERT_TRUE(host.wait_for(started, 90s)) << host.output();
    ASSERT_TRUE(first.wait_for(started, 90s)) << first.output();
    first.kill_now();
  }
  ASSERT_TRUE(host.wait_for(std::regex(R"(netplay: session closed \(peer left\))"), 30s)) << host.output();
  // The room empties while the host's program goes on.
  ASSERT_TRUE(server.proc.wait_for(std::regex(".*room closed (vl-)?" + room), 30s)) << server.proc.output();
  Process again = side(server, room, "guest", mode, no_stall());
  EXPECT_TRUE(again.wait_for(std::regex("netplay: waiting for the other player"), 30s)) << again.output();
  Process next = side(server, room, "host", mode, no_stall({"--frames", "120"}));
  EXPECT_TRUE(next.wait_for(started, 90s)) << next.output();
  EXPECT_TRUE(again.wait_for(started, 90s)) << again.output();
  auto g = done_line(again, "peer");
  ASSERT_TRUE(g) << again.output();
  EXPECT_EQ(g->reason, "peer quit");
}

// A 15 s outage of the path both ways, 5 s into the link, with no stall time-out to end the
// session: play comes back (frames that need the other side's inputs move again) and the host
// plays its 1800 frames to the end. How soon after the network's return play resumed goes to the
// test's log.
TEST_P(NetplayPeers, PlayComesBackAfterAFifteenSecondOutage) {
  const std::string mode = GetParam(), room = "outage-" + mode;
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, room, "host", mode, no_stall({"--frames", "1800", "--link-faults", "cut=5000-20000"}));
  Process guest = side(server, room, "guest", mode, no_stall({"--link-faults", ""}));
  auto h = done_line(host, "peer");
  auto g = done_line(guest, "peer");
  ASSERT_TRUE(h) << host.output();
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ(h->reason, "quit") << host.output();
  EXPECT_EQ(g->reason, "peer quit") << guest.output();
  EXPECT_GE(h->frames, 1800u);
  EXPECT_EQ(h->desyncs + g->desyncs, 0u);
  const uint64_t cut = stamp(host.output(), "link cut"), back = stamp(host.output(), "link restored");
  ASSERT_NE(cut, 0u) << host.output();
  ASSERT_GT(back, cut) << host.output();
  for (auto* p : {&host, &guest}) {
    const uint64_t resumed = stamp_after(p->output(), "play resumed", back);
    ASSERT_NE(resumed, 0u) << p->output();
    std::printf("%s %s: play resumed %llu ms after the network's return\n", mode.c_str(),
                p == &host ? "host" : "guest", static_cast<unsigned long long>(resumed - back));
  }
}

// Each cause of a session's end in its own words on both sides, through a real vl-signal.
TEST_P(NetplayPeers, TheReasonASessionEndedIsToldOnBothSides) {
  const std::string mode = GetParam();
  const std::string server_gone = R"(netplay: session closed \(transport: signal server disconnected: .*\))";
  struct Case {
    std::string name;
    std::vector<std::string> host_args, guest_args;
    int server_signal;  // sent 4 s after both sessions started; 0: none
    std::string host_line, guest_line;
  } cases[] = {
      {"server stopped", {}, {}, SIGTERM, server_gone, server_gone},
      {"server killed", {}, {}, SIGKILL, server_gone, server_gone},
      // Past the host's time-out: the host gives up, leaves the room, and the guest is told so.
      {"outage past the time-out",
       {"--link-faults", "cut=5000-60000", "--stall-timeout-ms", "8000"},
       {},
       0,
       R"(netplay: session closed \(timeout\))",
       R"(netplay: session closed \(peer left\))"},
  };
  const std::regex started(R"(netplay: (rollback )?session started \(input delay \d+ frames\))");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalServer server;
    ASSERT_NE(server.port, 0) << server.proc.output();
    const std::string room = "end-" + mode;
    std::vector<std::string> host_args = no_stall({"--frames", "1000000"}), guest_args = no_stall();
    host_args.insert(host_args.end(), c.host_args.begin(), c.host_args.end());
    guest_args.insert(guest_args.end(), c.guest_args.begin(), c.guest_args.end());
    Process host = side(server, room, "host", mode, host_args);
    Process guest = side(server, room, "guest", mode, guest_args);
    ASSERT_TRUE(host.wait_for(started, 90s)) << host.output();
    ASSERT_TRUE(guest.wait_for(started, 90s)) << guest.output();
    if (c.server_signal != 0) {
      std::this_thread::sleep_for(4s);
      ::kill(server.proc.pid(), c.server_signal);
    }
    EXPECT_TRUE(host.wait_for(std::regex(c.host_line), 60s)) << host.output();
    EXPECT_TRUE(guest.wait_for(std::regex(c.guest_line), 60s)) << guest.output();
  }
}

// A peer whose certificate is not the one it signalled: the host refuses it and says so, the
// refused peer is told why and leaves the room, and a real partner then joins and plays.
TEST_P(NetplayPeers, APeerWithTheWrongFingerprintIsRefusedAndARealPartnerJoins) {
  const std::string mode = GetParam(), room = "fingerprint-" + mode;
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, room, "host", mode, no_stall({"--frames", "300"}));
  ASSERT_TRUE(host.wait_for(std::regex("netplay: waiting for the other player"), 30s)) << host.output();
  Process impostor = side(server, room, "guest", mode, no_stall({"--link-faults", "fingerprint=wrong"}));
  auto i = done_line(impostor, "peer");
  ASSERT_TRUE(i) << impostor.output();
  EXPECT_EQ(i->reason,
            "transport: the other player refused this side's certificate (it does not match the fingerprint this side "
            "signalled); left the room");
  EXPECT_TRUE(host.wait_for(std::regex("netplay: the other player's certificate does not match the fingerprint it "
                                       "signalled; it was refused, waiting for another player"),
                            30s))
      << host.output();
  Process guest = side(server, room, "guest", mode, no_stall());
  auto h = done_line(host, "peer");
  auto g = done_line(guest, "peer");
  ASSERT_TRUE(h) << host.output();
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ(h->reason, "quit");
  EXPECT_EQ(g->reason, "peer quit");
  EXPECT_EQ(host.output().find("did not open within"), std::string::npos) << host.output();
}

// Each "peer: autosave I log L crc C" line, in order, as "L C".
std::vector<std::string> autosaves(const std::string& out) {
  std::vector<std::string> found;
  const std::regex line(R"(peer: autosave (\d+) log (\d+) crc ([0-9a-f]{8}))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(std::stoul((*it)[1]), found.size());
    found.push_back((*it)[2].str() + " " + (*it)[3].str());
  }
  return found;
}

// At 80 ms each way with 10 % loss both sides autosave every 600 frames of a 1,900-frame game, each
// time the battery RAM of the same frame (the picture logs both players' pads there, so a frame
// stepped on a predicted pad would differ).
// Lockstep waits for every pad: it asks for its largest input delay, 8 frames, and still runs
// slower than the clock at this round trip, so its 1,810 frames take about 80 s.
TEST_P(NetplayPeers, AutosavesOverALateLossyLinkAreTheSameFrameOnBothSides) {
  const std::string mode = GetParam();
  const bool lockstep = mode == "lockstep";
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  const std::vector<std::string> both =
      no_stall({"--pad-log", "--delay", lockstep ? "8" : "2", "--timeout-ms", "200000"});
  std::vector<std::string> hosting = {"--frames", lockstep ? "1810" : "1900", "--link-faults",
                                      "loss=10,delay=80,jitter=10,seed=3"};
  hosting.insert(hosting.end(), both.begin(), both.end());
  Process host = side(server, "save-" + mode, "host", mode, hosting);
  Process guest = side(server, "save-" + mode, "guest", mode, both);
  const std::regex done(R"(peer: done frames=\d+ matched=\d+ desyncs=(\d+) reason=(.*))");
  auto h = host.wait_for(done, 200s);
  ASSERT_TRUE(h) << host.output();
  auto g = guest.wait_for(done, 30s);
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ((*h)[2], "quit") << host.output();
  EXPECT_EQ((*h)[1].str() + (*g)[1].str(), "00");
  const auto hosts = autosaves(host.output()), guests = autosaves(guest.output());
  ASSERT_EQ(hosts.size(), 3u) << host.output();
  EXPECT_EQ(guests, hosts) << guest.output();
  for (size_t i = 1; i < hosts.size(); ++i)
    EXPECT_EQ(std::stoul(hosts[i]), std::stoul(hosts[i - 1]) + 600) << hosts[i - 1] << " then " << hosts[i];
}

// What each side's quit writes after a session over a late link (40 ms each way) that ended by a
// time-out (the path cut past the host's 8 s stall time-out; the guest is told the host left) or
// by the host's quit (no stall time-out fires then): the battery RAM of a frame both peers hold
// as final, not the live game's, which in rollback rests on predicted pads. The pad-logging
// picture keeps both players' pads of its last 256 frames there: the two files agree on every
// frame both logged, and are equal byte for byte when they hold the same frame.
TEST_P(NetplayPeers, TheSaveAtQuitIsAConfirmedFrameOnBothSides) {
  const std::string mode = GetParam();
  const struct {
    std::string name;
    std::vector<std::string> host_args;
    std::string host_reason, guest_reason;
  } cases[] = {
      {"a time-out",
       {"--frames", "1000000", "--link-faults", "delay=40,cut=12000-90000", "--stall-timeout-ms", "8000"},
       "timeout",
       "peer left"},
      {"a quit", {"--frames", "900", "--link-faults", "delay=40"}, "quit", "peer quit"},
  };
  const std::regex saved(R"(peer: quit save log (\d+) live (\d+))");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vl_native::scratch::ScratchDir dir;
    const std::filesystem::path files[2] = {dir / "host.sav", dir / "guest.sav"};
    SignalServer server;
    ASSERT_NE(server.port, 0) << server.proc.output();
    const std::string room = "quit-save-" + mode;
    std::vector<std::string> host_args =
        no_stall({"--pad-log", "--quit-save", files[0].string(), "--timeout-ms", "120000"});
    host_args.insert(host_args.end(), c.host_args.begin(), c.host_args.end());
    Process host = side(server, room, "host", mode, host_args);
    // Only the host's stall time-out of the first case ends a session here.
    Process guest = side(server, room, "guest", mode,
                         no_stall({"--pad-log", "--quit-save", files[1].string(), "--timeout-ms", "120000"}));
    auto h = done_line(host, "peer");
    auto g = done_line(guest, "peer");
    ASSERT_TRUE(h) << host.output();
    ASSERT_TRUE(g) << guest.output();
    EXPECT_EQ(h->reason, c.host_reason) << host.output();
    EXPECT_EQ(g->reason, c.guest_reason) << guest.output();
    std::vector<uint8_t> ram[2];
    unsigned logged[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const Process& p = side == 0 ? host : guest;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(p.output(), m, saved)) << p.output();
      ram[side] = vl_base::file::read_file(files[side]).value_or(std::vector<uint8_t>{});
      ASSERT_EQ(ram[side].size(), 8192u) << p.output();
      logged[side] = vl_native::netplay_test::logged_frames(ram[side]);
      EXPECT_EQ(std::stoul(m[1]), logged[side]);
      std::printf("%s, %s, %s: quit save at frame count %s, live at %s\n", mode.c_str(), c.name.c_str(),
                  side == 0 ? "host" : "guest", m[1].str().c_str(), m[2].str().c_str());
    }
    const unsigned low = std::min(logged[0], logged[1]), high = std::max(logged[0], logged[1]);
    ASSERT_GT(low + 256, high) << "the two files share no logged frame";
    for (unsigned n = high - std::min(high, 256u); n < low; ++n)
      EXPECT_EQ(vl_native::netplay_test::logged_pads(ram[0], n), vl_native::netplay_test::logged_pads(ram[1], n))
          << "frame count " << n;
    if (logged[0] == logged[1]) {
      EXPECT_TRUE(ram[0] == ram[1]);
    }
  }
}

// A guest whose game stops at frame 300 while its network goes on (pings answered, pads
// acknowledged, no new pad): the host says the other player is missing and closes at its stall
// time-out of 20 s.
TEST_P(NetplayPeers, AGuestWhoseGameHangsIsAStallClosedByTheTimeout) {
  const std::string mode = GetParam();
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, "hang-" + mode, "host", mode, {"--frames", "1000000", "--stall-timeout-ms", "20000"});
  Process guest = side(server, "hang-" + mode, "guest", mode, no_stall({"--hang-at", "300"}));
  auto h = done_line(host, "peer");
  ASSERT_TRUE(h) << host.output();
  EXPECT_EQ(h->reason, "timeout") << host.output();
  const std::string stall = mode == "rollback" ? "netplay: nothing from the other player for "
                                               : "netplay: waiting for the other player at frame ";
  const size_t said = host.output().find(stall);
  EXPECT_NE(said, std::string::npos) << host.output();
  EXPECT_NE(host.output().find("netplay: session closed (timeout)\n", said), std::string::npos) << host.output();
  EXPECT_EQ(host.output().find("netplay: connection resumed"), std::string::npos) << host.output();
  EXPECT_TRUE(done_line(guest, "peer")) << guest.output();
}

// A host's log after a guest that kept its log of unacknowledged pads full from frame `from` on:
// the stall said once, the close with `reason` after it, a few lines in all (their count goes to
// the test's log).
void expect_one_stall_then_the_close(const std::string& out, const std::string& from, const std::string& reason,
                                     const std::string& mode) {
  const std::string stall = "netplay: the other player has acknowledged none of this side's inputs from frame " +
                            from + " on; waiting for it\n";
  const size_t said = out.find(stall);
  ASSERT_NE(said, std::string::npos) << out;
  EXPECT_EQ(out.find(stall, said + 1), std::string::npos) << out;
  EXPECT_NE(out.find("netplay: session closed (" + reason + ")\n", said), std::string::npos) << out;
  const auto lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_LE(lines, 20) << out;
  std::printf("%s host: %ld lines in all\n", mode.c_str(), long(lines));
}

// A guest that plays on (its pads at 60 frames a second) but acknowledges none of the host's pads,
// an acknowledgement of 0 in every packet: once the host's log of unacknowledged pads is full its
// game stops. The host says so once and its stall time-out (8 s, set here) closes the session in
// words that say what happened; its log stays a few lines long. The count goes to the test's log.
TEST_P(NetplayPeers, AGuestThatNeverAcknowledgesIsAStallClosedByTheTimeout) {
  const std::string mode = GetParam();
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, "noack-" + mode, "host", mode, {"--frames", "1000000", "--stall-timeout-ms", "8000"});
  Process guest = side(server, "noack-" + mode, "guest", mode, {"--never-ack"});
  auto h = done_line(host, "peer");
  ASSERT_TRUE(h) << host.output();
  const std::string out = host.output();
  // The last frame acknowledged is the guest's own doing: its game's first ticks may acknowledge a
  // frame or so before it stops.
  const std::regex reason(R"(protocol error: peer stopped acknowledging inputs at frame (\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(h->reason, m, reason)) << out;
  const std::string acked = m[1];
  // 1,024 pads from that frame on fill the log; the game stops at the frame whose pad (2 frames on)
  // has no room.
  EXPECT_EQ(h->frames, std::stoul(acked) + 1024 - 2) << out;
  expect_one_stall_then_the_close(out, acked, h->reason, mode);
  auto g = done_line(guest, "peer");
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ(g->reason, "bye 8") << guest.output();
}

// A guest that plays on but acknowledges none of the host's pads for 20 s, then moves its
// acknowledgement one frame every 400 ms. Each frame it frees leaves the host's log as full as
// before: the host's game stays where the log filled, says so once and never that it resumed, and
// its stall time-out (8 s) closes the session in words that say how little came. The count of
// lines goes to the test's log.
TEST_P(NetplayPeers, AGuestThatAcknowledgesOneFrameAtATimeIsAStallClosedByTheTimeout) {
  const std::string mode = GetParam();
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, "slowack-" + mode, "host", mode, {"--frames", "1000000", "--stall-timeout-ms", "8000"});
  Process guest = side(server, "slowack-" + mode, "guest", mode, {"--slow-ack", "20000:400"});
  auto h = done_line(host, "peer");
  ASSERT_TRUE(h) << host.output();
  const std::string out = host.output();
  const std::regex reason(
      R"(protocol error: peer acknowledged inputs too slowly: (\d+) frames? in (\d+) ms, up to frame (\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(h->reason, m, reason)) << out;
  const unsigned long freed = std::stoul(m[1]), held_ms = std::stoul(m[2]), acked = std::stoul(m[3]);
  EXPECT_GE(freed, 1u) << out;
  EXPECT_LE(freed, held_ms / 400 + 1) << out;
  EXPECT_GE(held_ms, 8000u) << out;
  EXPECT_LT(held_ms, 8000u + 4000) << out;  // a generous bound: a busy machine ticks late
  // The game stopped where 1,024 pads from the acknowledgement of that moment filled the log, and
  // no frame the drip freed ran.
  const unsigned long filled_at = acked - freed;
  EXPECT_EQ(h->frames, filled_at + 1024 - 2) << out;
  expect_one_stall_then_the_close(out, std::to_string(filled_at), h->reason, mode);
  EXPECT_EQ(out.find("netplay: resumed after"), std::string::npos) << out;
  EXPECT_EQ(out.find("netplay: connection resumed"), std::string::npos) << out;
  auto g = done_line(guest, "peer");
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ(g->reason, "bye 8") << guest.output();
}

INSTANTIATE_TEST_SUITE_P(Modes, NetplayPeers, testing::Values("lockstep", "rollback"));

// A process's resident memory in KiB, or 0.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  return std::regex_search(status, m, std::regex(R"(VmRSS:\s+(\d+) kB)")) ? std::stol(m[1]) : 0;
}

// Reads a process's lines for a while.
void read_for(Process& p, std::chrono::milliseconds d) { p.wait_for(std::regex("(?!)"), d); }

// A process's memory stays within 2 MiB of what it was after `settle`, `span` later (its lines read
// all the while); the figures go to the test's log.
void expect_memory_flat(Process& p, std::chrono::seconds settle, std::chrono::seconds span, const std::string& what) {
  read_for(p, settle);
  const long before = resident_kib(p.pid());
  read_for(p, span);
  const long after = resident_kib(p.pid());
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 2048) << before << " KiB, then " << after << " KiB";
  std::printf("host: %ld KiB, %ld s of %s later %ld KiB\n", before, long(span.count()), what.c_str(), after);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kFloodLine =
    "netplay: the other player sent more than 256 ICE candidates; the rest are passed over\n";

// A guest that plays honestly but signals a thousand made-up ICE candidates a second once the link
// is open: the host passes them over past the bound and says so once, its memory stays flat and
// the session plays to its end. The figures go to the test's log.
TEST(NetplayFlood, CandidatesDuringTheSessionLeaveTheHostsMemoryFlat) {
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  // A busy machine may play slower than 60 frames a second: time enough for the 40 s of frames.
  Process host =
      side(server, "flood-late", "host", "lockstep", no_stall({"--frames", "2400", "--timeout-ms", "150000"}));
  Process guest = side(server, "flood-late", "guest", "lockstep",
                       no_stall({"--link-faults", "candidates=1000", "--timeout-ms", "150000"}));
  ASSERT_TRUE(host.wait_for(std::regex(R"(netplay: session started.*)"), 60s)) << host.output();
  expect_memory_flat(host, 5s, 30s, "1000 candidates a second");
  auto h = done_line(host, "peer");
  ASSERT_TRUE(h) << host.output();
  EXPECT_EQ(h->reason, "quit") << host.output();
  EXPECT_EQ(count_of(host.output(), kFloodLine), 1u) << host.output();
  auto g = done_line(guest, "peer");
  ASSERT_TRUE(g) << guest.output();
  EXPECT_EQ(g->reason, "peer quit") << guest.output();
}

// The same flood, two thousand a second, from the guest's answer on, with a link that never opens
// (the guest's datagrams all lost): the host's memory stays flat until the link time-out, which
// ends the attempt with its own words, and the flood is said once. The guest waits longer for the
// link than the host, so that the host's time-out comes first.
TEST(NetplayFlood, CandidatesBeforeTheLinkLeaveTheHostsMemoryFlat) {
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  Process host = side(server, "flood-early", "host", "lockstep", no_stall());
  Process guest = side(server, "flood-early", "guest", "lockstep",
                       no_stall({"--link-faults", "early-candidates=2000,loss=100,link-timeout=120000"}));
  ASSERT_TRUE(host.wait_for(std::regex("netplay: establishing the peer link"), 60s)) << host.output();
  expect_memory_flat(host, 2s, 11s, "2000 candidates a second");
  EXPECT_TRUE(host.wait_for(std::regex(".*the peer link did not open within 15 s.*"), 30s)) << host.output();
  EXPECT_EQ(count_of(host.output(), kFloodLine), 1u) << host.output();
}

// Polls a transport of this process until `done` or the limit.
template <class F>
bool poll_until(vl_net::rtc::RtcTransport& t, F done, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    t.recv();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Another client comes into the host's room and goes thirty times, then three with the wrong
// certificate in turn, before the player: the host says its first few stage changes and then at
// most one line each 5 s, the line after those passed over saying how many came; the wrong
// certificate once; and the player then plays with it to the quit.
TEST(NetplayRoom, AnotherClientsComingsAndGoingsAreSaidWithinABound) {
  namespace rtc = vl_net::rtc;
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  const std::string room = "busy-room";
  Process host = side(server, room, "host", "lockstep", no_stall({"--frames", "120"}));
  ASSERT_TRUE(host.wait_for(std::regex("netplay: waiting for the other player"), 60s)) << host.output();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port) + "/vl-" + room;
  auto visit = [&](const std::string& faults, bool until_refused) {
    auto schedule = rtc::faults::parse(faults);
    ASSERT_TRUE(schedule) << schedule.error();
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto t = rtc::RtcTransport::connect(url, vl_net::ice::IceConfig{}, {},
                                          std::make_shared<rtc::faults::Conditioner>(*schedule));
      // In the room with the host, and offered to; or refused, while the one before still leaves.
      ASSERT_TRUE(poll_until(*t, [&] { return t->stage() >= 2; }, 30s)) << t->state().text;
      if (t->state().kind == vl_net::transport::LinkState::Kind::RoomFull) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      if (until_refused) {
        ASSERT_TRUE(poll_until(*t, [&] { return t->state().terminal(); }, 30s)) << t->state().text;
      }
      return;
    }
    FAIL() << "the room stayed full";
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) visit("loss=100", false);
  for (int i = 0; i < 3; ++i) visit("fingerprint=wrong", true);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  read_for(host, 7s);  // a line held back comes within 5 s

  const std::string out = host.output();
  const std::regex stage_line(R"(netplay: (waiting for the other player|establishing the peer link)( \((\d+) changes of stage since the last line\))?\n)");
  size_t lines = 0, changes = 0, summed = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), stage_line); it != std::sregex_iterator(); ++it) {
    ++lines;
    changes += (*it)[3].matched ? std::stoul((*it)[3]) : 1;
    summed += (*it)[3].matched ? 1 : 0;
  }
  const auto bound = np::kStageLineBurst + size_t(elapsed / 5s) + 2;
  EXPECT_LE(lines, bound) << out;
  EXPECT_GE(summed, 1u) << out;
  EXPECT_GE(changes, 10u) << out;  // a visit may come and go between two of the host's looks
  EXPECT_EQ(count_of(out, "netplay: the other player's certificate does not match the fingerprint it signalled; it "
                          "was refused, waiting for another player\n"),
            1u)
      << out;
  std::printf("host: %zu stage lines for %zu changes in %.1f s\n", lines, changes,
              std::chrono::duration<double>(elapsed).count());

  Process guest = side(server, room, "guest", "lockstep", no_stall());
  auto h = done_line(host, "peer");
  ASSERT_TRUE(h) << host.output();
  EXPECT_EQ(h->reason, "quit") << host.output();
}

// A visitor who knows the room comes while one side waits, answers its offer with one candidate
// more than the bound and leaves, again and again: the waiting side says the flood once for its
// link, and the player who comes then plays the session to its end. Both modes, with the host or
// the guest waiting.
TEST(NetplayRoom, VisitorsWhoFloodAndLeaveAreSaidOnceAndThePlayerThenPlays) {
  namespace vn = vl_net;
  for (const std::string mode : {"lockstep", "rollback"})
    for (const std::string waiting : {"host", "guest"}) {
      SCOPED_TRACE(mode + ", the " + waiting + " waiting");
      SignalServer server;
      ASSERT_NE(server.port, 0) << server.proc.output();
      const std::string room = "visits-" + mode + "-" + waiting;
      Process first = side(server, room, waiting, mode, no_stall({"--frames", "120"}));
      ASSERT_TRUE(first.wait_for(std::regex("netplay: waiting for the other player"), 60s)) << first.output();
      boost::asio::io_context io;
      const int visits = 12;
      for (int visit = 0; visit < visits; ++visit) {
        // The visitor before may still hold its place for a moment.
        std::optional<HandClient> visitor;
        for (int attempt = 0; attempt < 500 && !visitor; ++attempt) {
          try {
            visitor.emplace(io, server.port, "/vl-" + room);
          } catch (const boost::system::system_error&) {
            std::this_thread::sleep_for(10ms);
          }
        }
        ASSERT_TRUE(visitor) << "the room stayed full";
        bool answered = false;
        for (const auto until = std::chrono::steady_clock::now() + 30s; !answered;) {
          ASSERT_LT(std::chrono::steady_clock::now(), until)
              << "no offer for visit " << visit << "\n" << first.output();
          io.restart();
          io.run_one_for(10ms);
          while (auto e = visitor->next()) {
            auto* s = std::get_if<vn::SignalFrom>(&*e);
            auto payload = s ? vn::decode_payload(s->data) : std::unexpected(vl_base::json::Error{});
            if (answered || !payload || payload->kind != vn::SignalPayload::Kind::Offer) continue;
            answered = true;
            visitor->answer_then_candidates(s->sender, 257);
          }
        }
        visitor->close();
      }
      Process second = side(server, room, waiting == "host" ? "guest" : "host", mode, no_stall({"--frames", "120"}));
      auto a = done_line(first, "peer");
      auto b = done_line(second, "peer");
      ASSERT_TRUE(a) << first.output();
      ASSERT_TRUE(b) << second.output();
      EXPECT_EQ(waiting == "host" ? a->reason : b->reason, "quit") << first.output() << second.output();
      EXPECT_EQ(waiting == "host" ? b->reason : a->reason, "peer quit") << first.output() << second.output();
      EXPECT_EQ(count_of(first.output(), "candidates"), 1u) << first.output();
      EXPECT_EQ(count_of(first.output(), kFloodLine), 1u) << first.output();
      std::printf("%s, the %s waiting: %d visits, %zu lines in all\n", mode.c_str(), waiting.c_str(), visits,
                  count_of(first.output(), "\n"));
    }
}

// With the user's ROM: two game programs in windows on a private X server host and join a room
// and play without a desync.
TEST(NetplayGames, TwoWindowedGamesHostAndJoinARoom) {
  const char* rom = std::getenv("VL_ROM");
  if (rom == nullptr || *rom == 0) GTEST_SKIP() << "VL_ROM is not set";
  auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  SignalServer server;
  ASSERT_NE(server.port, 0) << server.proc.output();
  vl_native::scratch::ScratchDir dir;
  const std::string signal = "ws://127.0.0.1:" + std::to_string(server.port);
  for (const std::string mode : {"lockstep", "rollback"}) {
    auto game = [&](const std::string& option, const std::string& data) {
      ::setenv("XDG_DATA_HOME", (dir / data).c_str(), 1);  // each program its own data folder
      return std::make_unique<Process>(std::vector<std::string>{VL_NATIVE_BIN, "--rom", rom, option, "game-" + mode,
                                                                "--signal", signal, "--ice", "none", "--net-mode",
                                                                mode});
    };
    auto host = game("--coop-host", "host-" + mode);
    auto guest = game("--coop-join", "guest-" + mode);
    ::unsetenv("XDG_DATA_HOME");
    const std::regex started(R"(netplay: (rollback )?session started \(input delay \d+ frames\))");
    for (auto* p : {host.get(), guest.get()}) EXPECT_TRUE(p->wait_for(started, 90s)) << mode << ": " << p->output();
    for (auto* p : {host.get(), guest.get()})
      EXPECT_FALSE(p->wait_for(std::regex("netplay: DESYNC.*"), 5s)) << mode << ": " << p->output();
  }
}

}  // namespace
