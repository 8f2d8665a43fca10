// The link against an independent WebRTC stack: vl-net-selftest and aiortc (tests/aiortc_peer.py)
// meet in a room of vl-signal on loopback and run the selftest's channel check.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vl_net/tests/rtc_process.hpp"

namespace vl_net::rtc {
namespace {

using namespace std::chrono_literals;
using testing_::Process;
using testing_::SignalServer;

const std::string kPython = "/usr/bin/python3";  // Debian's, where python3-aiortc installs
const std::string kPeer = std::string(VL_SOURCE_DIR) + "/vl_net/tests/aiortc_peer.py";

bool have_aiortc() {
  Process probe({kPython, "-c", "import aiortc, websockets"});
  return probe.pid() > 0 && probe.wait(60s) == 0;
}

struct Case {
  std::string name;
  bool we_offer;     // else aiortc offers
  std::string sdp;   // the form aiortc writes: modern, legacy (offers only), broken
  bool we_send;      // the selftest is the host that sends the numbered packets
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RtcAiortc : public testing::TestWithParam<Case> {};

TEST_P(RtcAiortc, ChannelsCarryEveryPacketInBothRolesAndBothSdpForms) {
  const Case& c = GetParam();
  if (!have_aiortc()) GTEST_SKIP() << "python3-aiortc is not installed (scripts/install-deps installs it)";
  SignalServer server;
  ASSERT_NE(server.port, 0);
  const std::string room = "aio-" + c.name;
  auto selftest = [&] {
    return std::make_unique<Process>(std::vector<std::string>{
        VL_SELFTEST_BIN, "--signal", "ws://127.0.0.1:" + std::to_string(server.port), "--room", room, "--role",
        c.we_send ? "host" : "guest", "--mode", "channels", "--timeout-ms", "80000"});
  };
  auto aiortc = [&] {
    return std::make_unique<Process>(std::vector<std::string>{kPython, kPeer, "--url", server.url(room), "--role",
                                                              c.we_send ? "guest" : "host", "--sdp", c.sdp,
                                                              "--timeout", "80"});
  };
  // The peer already in the room is told of the other one and offers.
  std::unique_ptr<Process> ours, theirs;
  if (c.we_offer) {
    ours = selftest();
    ASSERT_TRUE(ours->wait_for(std::regex("selftest: stage 1"), 60s)) << ours->output();
    theirs = aiortc();
  } else {
    theirs = aiortc();
    ASSERT_TRUE(theirs->wait_for(std::regex("aiortc: joined"), 60s)) << theirs->output();
    ours = selftest();
  }

  if (c.sdp == "broken") {
    const std::string what = c.we_offer ? "answer" : "offer";
    auto refused = ours->wait_for(std::regex("selftest: no link: (.*)"), 90s);
    ASSERT_TRUE(refused) << ours->output();
    EXPECT_TRUE((*refused)[1].str().starts_with("the other player's WebRTC " + what + " could not be used: bad SDP: media line"))
        << (*refused)[1];
    // Logged as it happened, before the stage error.
    EXPECT_NE(ours->output().find("selftest: " + (*refused)[1].str() + "\n"), std::string::npos) << ours->output();
    return;
  }

  Process& receiver = c.we_send ? *theirs : *ours;
  const std::string prefix = c.we_send ? "aiortc" : "selftest";
  auto m = receiver.wait_for(std::regex(prefix + R"(: channels reliable=(\d+) ordered=(\w+) unreliable=(\d+) of (\d+))"), 90s);
  ASSERT_TRUE(m) << ours->output() << theirs->output();
  EXPECT_EQ((*m)[1], "200");
  EXPECT_EQ((*m)[2], "yes");
  EXPECT_GT(std::stoi((*m)[3]), 0);  // unreliable: loopback loses few if any
  EXPECT_EQ((*m)[4], "200");
  EXPECT_EQ(theirs->wait(60s), 0) << theirs->output();
  EXPECT_EQ(ours->wait(60s), 0) << ours->output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcAiortc,
    testing::Values(Case{"we_offer_we_send", true, "modern", true}, Case{"we_offer_they_send", true, "modern", false},
                    Case{"they_offer_we_send", false, "modern", true},
                    Case{"they_offer_they_send", false, "modern", false},
                    Case{"they_offer_legacy_we_send", false, "legacy", true},
                    Case{"they_offer_legacy_they_send", false, "legacy", false},
                    Case{"bad_answer", true, "broken", true}, Case{"bad_offer", false, "broken", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vl_net::rtc
