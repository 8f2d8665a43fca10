// Two vl-net-selftest processes play a session through vl-signal over the real link.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vl_net/tests/rtc_process.hpp"

namespace vl_net::rtc {
namespace {

using namespace std::chrono_literals;
using testing_::Process;
using testing_::SignalServer;

// The process is built straight into the caller's variable. Process can be neither copied nor
// moved, so returning a named local would not compile.
Process side(const SignalServer& s, const std::string& room, const std::string& role, const std::string& mode,
             const std::string& frames = "1200") {
  std::vector<std::string> argv = {VL_SELFTEST_BIN, "--signal", "ws://127.0.0.1:" + std::to_string(s.port),
                                   "--room", room, "--role", role, "--mode", mode, "--frames", frames,
                                   "--timeout-ms", "80000"};
  argv.insert(argv.end(), testing_::kNoStall.begin(), testing_::kNoStall.end());
  return Process(argv);
}

class RtcSelftest : public testing::TestWithParam<std::string> {};

TEST_P(RtcSelftest, HostAndGuestPlayTwelveHundredFramesAndTheGuestSeesTheQuit) {
  const std::string mode = GetParam();
  // Declared before the two players and so destroyed after them, which keeps the server up until
  // both are gone.
  SignalServer server;
  ASSERT_NE(server.port, 0);
  Process host = side(server, "self-" + mode, "host", mode);
  Process guest = side(server, "self-" + mode, "guest", mode);
  auto h = done_line(host, "selftest");
  auto g = done_line(guest, "selftest");
  ASSERT_TRUE(h) << host.output();
  ASSERT_TRUE(g) << guest.output();
  // wait() also reads the output that is left, so the searches below see all that each process
  // wrote.
  EXPECT_EQ(host.wait(30s), 0);
  EXPECT_EQ(guest.wait(30s), 0);
  for (auto* p : {&host, &guest}) {
    EXPECT_NE(p->output().find("selftest: started\n"), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("desync at"), std::string::npos) << p->output();
  }
  // The frame count is a lower bound, as the host may run past the 1200 before it ends.
  EXPECT_GE(h->frames, 1200u);
  EXPECT_GE(h->matched, 19u);
  EXPECT_GE(g->matched, 19u);
  EXPECT_EQ(h->desyncs + g->desyncs, 0u);
  EXPECT_EQ(h->reason, "quit");
  EXPECT_EQ(g->reason, "peer quit");
}

INSTANTIATE_TEST_SUITE_P(Modes, RtcSelftest, testing::Values("lockstep", "rollback"));

TEST(RtcSelftestKill, AKilledPeerIsReportedAsLeftPromptly) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  // So many frames that the session does not end by itself before the kill.
  Process host = side(server, "kill", "host", "lockstep", "1000000");
  Process guest = side(server, "kill", "guest", "lockstep", "1000000");
  // Both must be in play first, so that the kill hits a running session and not the joining.
  ASSERT_TRUE(host.wait_for(std::regex("selftest: started"), 60s)) << host.output();
  ASSERT_TRUE(guest.wait_for(std::regex("selftest: started"), 60s)) << guest.output();
  auto killed = std::chrono::steady_clock::now();
  // SIGKILL leaves the host no chance to say goodbye, so the guest must report "peer left" and not
  // "peer quit".
  host.kill_now();
  auto g = done_line(guest, "selftest");
  ASSERT_TRUE(g) << guest.output();
  // Told by the signal server, well before any time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
  EXPECT_EQ(g->reason, "peer left");
  EXPECT_NE(guest.output().find("selftest: closed (peer left)\n"), std::string::npos) << guest.output();
}

}  // namespace
}  // namespace vl_net::rtc
