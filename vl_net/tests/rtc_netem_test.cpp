// The link across two network namespaces joined by a veth pair that loses 10% of the packets
// and delays each by 40 ms. Skipped where namespaces or netem are not available.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vl_net/tests/rtc_process.hpp"

namespace vl_net::rtc {
namespace {

using namespace std::chrono_literals;
using testing_::Process;

// The first of these paths that can be executed, or an empty string, which SetUp() turns into a
// skip. Full paths are needed because Process starts programs with posix_spawn, which does not
// search PATH.
std::string ip_tool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// Runs a command (never through a shell); true on exit status 0.
bool run(const std::vector<std::string>& argv) {
  Process p(argv);
  // A command that is killed or still running after 10 s gives -1 and so counts as failed.
  return p.wait(10s) == 0;
}

class Netem : public testing::Test {
 protected:
  void SetUp() override {
    ip_ = ip_tool();
    if (ip_.empty()) GTEST_SKIP() << "no ip tool";
    // The process id keeps parallel runs apart. Five digits keep the device names within Linux's
    // limit of 15 characters: id 1234567 gives vlra34567, nine characters.
    int id = static_cast<int>(getpid() % 100000);
    ns_a_ = fmt::format("vlrtc-a{}", id);
    ns_b_ = fmt::format("vlrtc-b{}", id);
    std::string va = fmt::format("vlra{}", id), vb = fmt::format("vlrb{}", id);
    // Failing to add the first namespace means the machine does not allow it, so the test is
    // skipped. Once that has worked, a failure to set up the second or the veth pair is a real
    // one.
    if (!run({ip_, "netns", "add", ns_a_})) GTEST_SKIP() << "network namespaces are not available";
    // Set right after the namespace is made, because TearDown() also runs when SetUp() skips or
    // fails further on and must delete just what exists.
    made_a_ = true;
    ASSERT_TRUE(run({ip_, "netns", "add", ns_b_}));
    made_b_ = true;
    ASSERT_TRUE(run({ip_, "link", "add", va, "type", "veth", "peer", "name", vb}));
    ASSERT_TRUE(run({ip_, "link", "set", va, "netns", ns_a_}));
    ASSERT_TRUE(run({ip_, "link", "set", vb, "netns", ns_b_}));
    for (auto [ns, dev, addr] : {std::tuple{ns_a_, va, "10.199.0.1/24"}, std::tuple{ns_b_, vb, "10.199.0.2/24"}}) {
      ASSERT_TRUE(run({ip_, "-n", ns, "addr", "add", addr, "dev", dev}));
      ASSERT_TRUE(run({ip_, "-n", ns, "link", "set", dev, "up"}));
      // The host reaches the signal server at an address of its own namespace, and Linux sends
      // such traffic through lo.
      ASSERT_TRUE(run({ip_, "-n", ns, "link", "set", "lo", "up"}));
      // netem acts on what a device sends, so it is set at both ends. Each direction then loses
      // 10% and takes 40 ms, 80 ms for a round trip.
      if (!run({ip_, "netns", "exec", ns, "tc", "qdisc", "add", "dev", dev, "root", "netem", "loss", "10%", "delay",
                "40ms"}))
        GTEST_SKIP() << "netem is not available";
    }
    signal_ = std::make_unique<Process>(
        std::vector<std::string>{ip_, "netns", "exec", ns_a_, VL_SIGNAL_BIN, "--bind", "10.199.0.1:0"});
    // Port 0 lets the system choose, so the real port is read from the server's output.
    auto m = signal_->wait_for(std::regex(R"(\[vl-signal\] listening on ws://10\.199\.0\.1:(\d+) .*)"), 30s);
    ASSERT_TRUE(m) << signal_->output();
    signal_url_ = fmt::format("ws://10.199.0.1:{}", (*m)[1].str());
  }
  void TearDown() override {
    // The server runs inside the first namespace, so it is stopped before that is deleted.
    signal_.reset();
    if (made_a_) run({ip_, "netns", "del", ns_a_});  // takes its end of the veth pair along
    if (made_b_) run({ip_, "netns", "del", ns_b_});
  }
  std::unique_ptr<Process> side(bool host, const std::string& mode, const std::string& frames = "1200") {
    std::vector<std::string> argv = {
        ip_, "netns", "exec", host ? ns_a_ : ns_b_, VL_SELFTEST_BIN, "--signal", signal_url_, "--room", "netem",
        "--role", host ? "host" : "guest", "--mode", mode, "--frames", frames, "--timeout-ms", "80000"};
    argv.insert(argv.end(), testing_::kNoStall.begin(), testing_::kNoStall.end());
    return std::make_unique<Process>(argv);
  }

  std::string ip_, ns_a_, ns_b_, signal_url_;
  bool made_a_ = false, made_b_ = false;
  std::unique_ptr<Process> signal_;
};

TEST_F(Netem, ReliableChannelDeliversAllInOrderAndUnreliableLosesSome) {
  auto host = side(true, "channels");
  auto guest = side(false, "channels");
  // The 90 s outlast the 80000 ms the processes are given as their own time-out.
  auto m = guest->wait_for(std::regex(R"(selftest: channels reliable=(\d+) ordered=(\w+) unreliable=(\d+) of (\d+))"), 90s);
  ASSERT_TRUE(m) << guest->output() << host->output();
  EXPECT_EQ((*m)[1].str(), "200");
  EXPECT_EQ((*m)[2].str(), "yes");
  // Some must be lost, or netem had no effect on the channel, and some must arrive, or the channel
  // did not work.
  EXPECT_LT(std::stoi((*m)[3]), 200);
  EXPECT_GT(std::stoi((*m)[3]), 0);
  EXPECT_EQ(guest->wait(30s), 0);
}

TEST_F(Netem, LockstepRunCompletes) {
  auto host = side(true, "lockstep", "300");
  auto guest = side(false, "lockstep", "300");
  std::regex done(R"(selftest: done frames=(\d+) matched=(\d+) desyncs=(\d+) reason=(.*))");
  auto h = host->wait_for(done, 90s);
  auto g = guest->wait_for(done, 90s);
  ASSERT_TRUE(h) << host->output();
  ASSERT_TRUE(g) << guest->output();
  EXPECT_EQ((*h)[1].str(), "300");
  EXPECT_EQ((*h)[3].str(), "0");
  EXPECT_EQ((*g)[3].str(), "0");
  EXPECT_GE(std::stoi((*h)[2]), 4);
  // The host ends the session itself and the guest learns of it from its peer.
  EXPECT_EQ((*h)[4].str(), "quit");
  EXPECT_EQ((*g)[4].str(), "peer quit");
}

}  // namespace
}  // namespace vl_net::rtc
