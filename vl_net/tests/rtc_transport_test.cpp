// RtcTransport against a running vl-signal, two or three transports in this process.
#include "vl_net/rtc.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "vl_net/tests/rtc_process.hpp"

namespace vl_net::rtc {
namespace {

using namespace std::chrono_literals;
using testing_::SignalServer;
using transport::LinkState;
using transport::Packet;
using transport::TransportError;
using Kind = LinkState::Kind;

const ice::IceConfig kNoServers{};  // tests never reach public STUN servers

// Polls the transports until `done` or the limit; collects what each received.
struct Poller {
  std::vector<RtcTransport*> ts;
  std::vector<std::vector<Packet>> got;
  std::vector<std::vector<uint8_t>> stages;
  explicit Poller(std::vector<RtcTransport*> t) : ts(std::move(t)), got(ts.size()), stages(ts.size()) {}
  template <class F>
  bool until(F done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t i = 0; i < ts.size(); ++i) {
        for (auto& p : ts[i]->recv()) got[i].push_back(std::move(p));
        if (stages[i].empty() || stages[i].back() != ts[i]->stage()) stages[i].push_back(ts[i]->stage());
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
};

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(RtcTransport, TwoPeersLinkCarryBothChannelsAndSeeTheOtherLeave) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto host = RtcTransport::connect(server.url("pair"), kNoServers);
  EXPECT_EQ(host->stage(), 0);
  EXPECT_EQ(host->send(0, bytes({1})), std::unexpected(TransportError::not_connected()));
  Poller wait_host({host.get()});
  ASSERT_TRUE(wait_host.until([&] { return host->stage() == 1; }, 5s));
  EXPECT_TRUE(host->progress().joined);
  EXPECT_TRUE(host->progress().peers.empty());

  auto guest = RtcTransport::connect(server.url("pair"), kNoServers);
  Poller p({host.get(), guest.get()});
  ASSERT_TRUE(p.until([&] { return host->state().kind == Kind::Up && guest->state().kind == Kind::Up; }, 10s))
      << host->state().text << " / " << guest->state().text;
  EXPECT_EQ(host->stage(), 3);
  EXPECT_EQ(guest->stage(), 3);
  EXPECT_EQ(host->progress().peers.size(), 1u);
  EXPECT_EQ(guest->progress().peers.size(), 1u);
  // The stages only go forward.
  for (const auto& s : {wait_host.stages[0], p.stages[1]}) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));

  for (int i = 0; i < 50; ++i) ASSERT_TRUE(host->send(0, bytes({i, 0})));
  ASSERT_TRUE(host->send(1, bytes({7, 7, 7})));
  ASSERT_TRUE(guest->send(0, bytes({9})));
  ASSERT_TRUE(guest->send(1, {}));
  auto other = host->send(2, bytes({1}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "transport error: no channel 2");
  ASSERT_TRUE(p.until([&] { return p.got[1].size() == 51 && p.got[0].size() == 2; }, 5s));
  std::vector<Packet> reliable;
  for (const auto& pk : p.got[1])
    if (pk.channel == 0) reliable.push_back(pk);
  ASSERT_EQ(reliable.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(reliable[i].bytes, bytes({i, 0}));
  EXPECT_NE(std::find(p.got[1].begin(), p.got[1].end(), Packet{1, bytes({7, 7, 7})}), p.got[1].end());
  EXPECT_NE(std::find(p.got[0].begin(), p.got[0].end(), Packet{0, bytes({9})}), p.got[0].end());
  EXPECT_NE(std::find(p.got[0].begin(), p.got[0].end(), Packet{1, {}}), p.got[0].end());

  auto left_at = std::chrono::steady_clock::now();
  host.reset();
  Poller q({guest.get()});
  ASSERT_TRUE(q.until([&] { return guest->state().kind == Kind::PeerLeft; }, 3s)) << guest->state().text;
  EXPECT_LT(std::chrono::steady_clock::now() - left_at, 1500ms);
  EXPECT_EQ(guest->stage(), 4);
  EXPECT_EQ(guest->send(0, bytes({1})), std::unexpected(TransportError::link_closed()));
  // Terminal states stay.
  q.until([] { return false; }, 100ms);
  EXPECT_EQ(guest->state().kind, Kind::PeerLeft);
}

TEST(RtcTransport, AThirdPeerFindsTheRoomFull) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto a = RtcTransport::connect(server.url("full"), kNoServers);
  auto b = RtcTransport::connect(server.url("full"), kNoServers);
  Poller p({a.get(), b.get()});
  ASSERT_TRUE(p.until([&] { return a->state().kind == Kind::Up && b->state().kind == Kind::Up; }, 10s));
  auto c = RtcTransport::connect(server.url("full"), kNoServers);
  Poller pc({c.get(), a.get(), b.get()});
  ASSERT_TRUE(pc.until([&] { return c->state().terminal(); }, 5s));
  EXPECT_EQ(c->state(), LinkState::room_full());
  EXPECT_EQ(c->stage(), 4);
  EXPECT_EQ(a->state().kind, Kind::Up);
  EXPECT_EQ(b->state().kind, Kind::Up);
}

// A port that nothing listens on, and one that accepts and never answers.
uint16_t listening_port(int& fd, bool listen_too) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (listen_too) listen(fd, 4);
  return ntohs(a.sin_port);
}

TEST(RtcTransport, NoServerGivesTheCouldNotConnectText) {
  int fd = -1;
  uint16_t port = listening_port(fd, false);  // bound, not listening: connections are refused
  ASSERT_NE(port, 0);
  auto t = RtcTransport::connect(fmt::format("ws://127.0.0.1:{}/vl-none", port), kNoServers);
  Poller p({t.get()});
  ASSERT_TRUE(p.until([&] { return t->state().terminal(); }, 5s));
  EXPECT_EQ(t->state(), LinkState::failed(fmt::format(
                            "could not connect to the signal server (127.0.0.1:{}: Connection refused); check that "
                            "vl-signal is running and that the signal URL is right",
                            port)));
  EXPECT_EQ(t->stage(), 4);
  close(fd);
}

TEST(RtcTransport, ASilentServerGivesTheJoinTimeoutAfterTenSeconds) {
  int fd = -1;
  uint16_t port = listening_port(fd, true);
  ASSERT_NE(port, 0);
  auto t = RtcTransport::connect(fmt::format("ws://127.0.0.1:{}/vl-silent", port), kNoServers);
  Poller p({t.get()});
  EXPECT_FALSE(p.until([&] { return t->state().terminal(); }, 9800ms));
  EXPECT_EQ(t->stage(), 0);
  ASSERT_TRUE(p.until([&] { return t->state().terminal(); }, 1000ms));
  EXPECT_EQ(t->state(), LinkState::failed(fmt::format(
                            "could not join the room on the signal server 127.0.0.1:{} within 10 s; check that "
                            "vl-signal is running there and that the signal URL is right",
                            port)));
  EXPECT_EQ(t->stage(), 4);
  close(fd);
}

TEST(RtcTransport, TheHostPartOfAUrl) {
  EXPECT_EQ(url_host("ws://127.0.0.1:3536/vl-a"), "127.0.0.1:3536");
  EXPECT_EQ(url_host("wss://[::1]:80/vl-a/b"), "[::1]:80");
  EXPECT_EQ(url_host("ws://host"), "host");
}

}  // namespace
}  // namespace vl_net::rtc
