// RtcTransport against a running vl-signal, two or three transports in this process.
#include "vl_net/rtc.hpp"

#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "vl_net/rtc/faults.hpp"
#include "vl_net/rtc/sdp.hpp"
#include "vl_net/tests/hand_client.hpp"
#include "vl_net/tests/rtc_process.hpp"

namespace vl_net::rtc {
namespace {

using namespace std::chrono_literals;
using testing_::HandClient;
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

// Polls a and b until they have linked to each other.
bool both_up(RtcTransport& a, RtcTransport& b) {
  Poller p({&a, &b});
  return p.until([&] { return a.state().kind == Kind::Up && b.state().kind == Kind::Up; }, 30s);
}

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
  ASSERT_TRUE(wait_host.until([&] { return host->stage() == 1; }, 30s));
  EXPECT_TRUE(host->progress().joined);
  EXPECT_TRUE(host->progress().peers.empty());

  auto guest = RtcTransport::connect(server.url("pair"), kNoServers);
  Poller p({host.get(), guest.get()});
  ASSERT_TRUE(p.until([&] { return host->state().kind == Kind::Up && guest->state().kind == Kind::Up; }, 30s))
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
  // The channel's own refusal reaches the caller.
  auto big = host->send(0, std::vector<uint8_t>(65537));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "transport error: message of 65537 bytes is over the peer's limit of 65536");
  ASSERT_TRUE(p.until([&] { return p.got[1].size() == 51 && p.got[0].size() == 2; }, 30s));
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
  ASSERT_TRUE(q.until([&] { return guest->state().kind == Kind::PeerLeft; }, 30s)) << guest->state().text;
  // Told by the signal server, well before the 15 s peer-link time-out could end it.
  EXPECT_LT(std::chrono::steady_clock::now() - left_at, 10s);
  EXPECT_EQ(guest->stage(), 4);
  EXPECT_EQ(guest->send(0, bytes({1})), std::unexpected(TransportError::link_closed()));
  // Terminal states stay.
  q.until([] { return false; }, 100ms);
  EXPECT_EQ(guest->state().kind, Kind::PeerLeft);
}

// The real stack through the lossy, late path on one side (so each way once): every reliable
// message arrives, in order; a commanded cut holds them back and they come after it.
TEST(RtcTransport, TheReliableChannelCarriesAllInOrderThroughLossDelayAndACut) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto schedule = faults::parse("loss=10,delay=40,jitter=10,dup=2,reorder=2,seed=3");
  ASSERT_TRUE(schedule) << schedule.error();
  auto faults = std::make_shared<faults::Conditioner>(*schedule);
  auto host = RtcTransport::connect(server.url("lossy"), kNoServers, {}, faults);
  auto guest = RtcTransport::connect(server.url("lossy"), kNoServers);
  ASSERT_TRUE(both_up(*host, *guest)) << host->state().text << " / " << guest->state().text;
  EXPECT_NE(faults->up_ms(), 0u);
  Poller p({host.get(), guest.get()});
  auto reliable = [&](size_t side) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& pk : p.got[side])
      if (pk.channel == 0) out.push_back(pk.bytes);
    return out;
  };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(host->send(0, bytes({i, 1})));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(guest->send(0, bytes({i, 2})));
  ASSERT_TRUE(p.until([&] { return reliable(0).size() >= 100 && reliable(1).size() >= 100; }, 60s));
  faults->cut();
  for (int i = 100; i < 120; ++i) ASSERT_TRUE(host->send(0, bytes({i, 1})));
  p.until([] { return false; }, 1500ms);
  EXPECT_EQ(reliable(1).size(), 100u);
  faults->restore();
  ASSERT_TRUE(p.until([&] { return reliable(1).size() >= 120; }, 60s));
  for (int i = 0; i < 120; ++i) EXPECT_EQ(reliable(1)[i], bytes({i, 1}));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(reliable(0)[i], bytes({i, 2}));
  EXPECT_EQ(reliable(1).size(), 120u);
  EXPECT_EQ(host->state().kind, Kind::Up);
  EXPECT_EQ(guest->state().kind, Kind::Up);
}

TEST(RtcTransport, AThirdPeerFindsTheRoomFull) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto a = RtcTransport::connect(server.url("full"), kNoServers);
  auto b = RtcTransport::connect(server.url("full"), kNoServers);
  ASSERT_TRUE(both_up(*a, *b));
  auto c = RtcTransport::connect(server.url("full"), kNoServers);
  Poller pc({c.get(), a.get(), b.get()});
  ASSERT_TRUE(pc.until([&] { return c->state().terminal(); }, 30s));
  EXPECT_EQ(c->state(), LinkState::room_full());
  EXPECT_EQ(c->stage(), 4);
  EXPECT_EQ(a->state().kind, Kind::Up);
  EXPECT_EQ(b->state().kind, Kind::Up);
}

// A side whose linked peer has gone leaves the room: the next two to join find it free and link
// with each other, not with the side that can never play again.
TEST(RtcTransport, ASideWhosePeerLeftLeavesTheRoom) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto a = RtcTransport::connect(server.url("again"), kNoServers);
  auto b = RtcTransport::connect(server.url("again"), kNoServers);
  ASSERT_TRUE(both_up(*a, *b));
  b.reset();
  Poller pa({a.get()});
  ASSERT_TRUE(pa.until([&] { return a->state().terminal(); }, 30s));
  EXPECT_EQ(a->state(), LinkState::peer_left());
  EXPECT_TRUE(server.proc.wait_for(std::regex(".*room closed (vl-)?again"), 30s)) << server.proc.output();
  auto c = RtcTransport::connect(server.url("again"), kNoServers);
  auto d = RtcTransport::connect(server.url("again"), kNoServers);
  EXPECT_TRUE(both_up(*c, *d)) << int(c->state().kind) << " " << c->state().text << " / " << int(d->state().kind)
                               << " " << d->state().text;
  EXPECT_EQ(a->state(), LinkState::peer_left());
}

// A peer that links, speaks and leaves while this side reads nothing is still seen: its words
// first, then that it left, though the side has left the room by the time it reads.
TEST(RtcTransport, APeerThatCameAndWentBetweenTwoReadsIsHeard) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto a = RtcTransport::connect(server.url("brief"), kNoServers);
  auto b = RtcTransport::connect(server.url("brief"), kNoServers);
  Poller pb({b.get()});
  ASSERT_TRUE(pb.until([&] { return b->state().kind == Kind::Up; }, 30s)) << b->state().text;
  ASSERT_TRUE(b->send(0, bytes({4, 2})));
  pb.until([] { return false; }, 1s);  // the packet crosses
  b.reset();
  ASSERT_TRUE(server.proc.wait_for(std::regex(".*room closed (vl-)?brief"), 30s)) << server.proc.output();
  std::this_thread::sleep_for(500ms);  // a's network thread ends after its socket closed
  auto got = a->recv();
  EXPECT_EQ(got, (std::vector<Packet>{{0, bytes({4, 2})}}));
  EXPECT_EQ(a->state(), LinkState::peer_left());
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

// A port with "409" in it is refused like any other: only the HTTP status means a full room.
uint16_t refusing_port_with_409(int& fd) {
  for (uint16_t port = 40900; port < 41000; ++port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return port;
    close(fd);
  }
  return 0;
}

TEST(RtcTransport, NoServerGivesTheCouldNotConnectText) {
  for (bool with_409 : {false, true}) {
    int fd = -1;
    uint16_t port = with_409 ? refusing_port_with_409(fd) : listening_port(fd, false);  // bound, not listening
    ASSERT_NE(port, 0);
    SCOPED_TRACE(port);
    auto t = RtcTransport::connect(fmt::format("ws://127.0.0.1:{}/vl-none", port), kNoServers);
    Poller p({t.get()});
    ASSERT_TRUE(p.until([&] { return t->state().terminal(); }, 30s));
    EXPECT_EQ(t->state(), LinkState::failed(fmt::format(
                              "could not connect to the signal server (127.0.0.1:{}: Connection refused); check that "
                              "vl-signal is running and that the signal URL is right",
                              port)));
    EXPECT_EQ(t->stage(), 4);
    close(fd);
  }
}

TEST(RtcTransport, ASilentServerGivesTheJoinTimeoutAfterTenSeconds) {
  int fd = -1;
  uint16_t port = listening_port(fd, true);
  ASSERT_NE(port, 0);
  auto began = std::chrono::steady_clock::now();
  auto t = RtcTransport::connect(fmt::format("ws://127.0.0.1:{}/vl-silent", port), kNoServers);
  Poller p({t.get()});
  ASSERT_TRUE(p.until([&] { return t->state().terminal(); }, 40s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 9900ms);  // the link keeps whole milliseconds
  EXPECT_EQ(p.stages[0], (std::vector<uint8_t>{0, 4}));
  EXPECT_EQ(t->state(), LinkState::failed(fmt::format(
                            "could not join the room on the signal server 127.0.0.1:{} within 10 s; check that "
                            "vl-signal is running there and that the signal URL is right",
                            port)));
  EXPECT_EQ(t->stage(), 4);
  close(fd);
}

// A signal server that never stops sending (frames the client reads and passes over) cannot hold
// the network thread: closing the transport ends it at once.
TEST(RtcTransport, AServerThatNeverStopsSendingCannotHoldTheClose) {
  namespace beast = boost::beast;
  int fd = -1;
  uint16_t port = listening_port(fd, true);
  ASSERT_NE(port, 0);
  std::atomic<bool> streaming{false};
  std::thread server([&] {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    boost::asio::io_context io;
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    boost::system::error_code ec;
    ws.next_layer().assign(boost::asio::ip::tcp::v4(), c, ec);
    ws.accept(ec);
    if (ec) return;
    // Many one-byte text frames per write: the client spends far longer on each than it takes
    // to send, so it always finds another one waiting.
    std::string burst;
    for (int i = 0; i < 16384; ++i) burst += std::string("\x81\x01x", 3);
    streaming = true;
    while (!ec) boost::asio::write(ws.next_layer(), boost::asio::buffer(burst), ec);
  });
  auto t = RtcTransport::connect(fmt::format("ws://127.0.0.1:{}/vl-chatty", port), kNoServers);
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!streaming && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(streaming);
  std::this_thread::sleep_for(200ms);  // well into the stream
  std::promise<void> ended;
  std::future<void> f = ended.get_future();
  std::thread closer([&] {
    t.reset();
    ended.set_value();
  });
  if (f.wait_for(20s) != std::future_status::ready) {
    std::fprintf(stderr, "the network thread did not end after the transport was closed\n");
    std::_Exit(1);
  }
  closer.join();
  shutdown(fd, SHUT_RDWR);  // ends an accept still waiting
  server.join();
  close(fd);
}

// Transports a and b sit in two rooms; the test joins each room once and passes the signals
// across, so a and b link to each other directly. `tamper` changes the fingerprint in a's offer.
TEST(RtcTransport, ACertificateThatIsNotTheAnnouncedOneGivesNoLinkAndEachSideIsToldWhy) {
  for (bool tamper : {false, true}) {
    SCOPED_TRACE(tamper ? "tampered" : "as sent");
    SignalServer server;
    ASSERT_NE(server.port, 0);
    boost::asio::io_context io;
    auto a = RtcTransport::connect(server.url("mitm-a"), kNoServers);
    Poller pa({a.get()});
    ASSERT_TRUE(pa.until([&] { return a->stage() == 1; }, 30s));
    HandClient for_a(io, server.port, "/vl-mitm-a");
    HandClient for_b(io, server.port, "/vl-mitm-b");
    auto b_began = std::chrono::steady_clock::now();
    auto b = RtcTransport::connect(server.url("mitm-b"), kNoServers);
    SignalPeerId id_a, id_b;
    Poller p({a.get(), b.get()});
    auto relay = [&] {
      io.restart();
      io.poll();
      while (auto e = for_b.next()) {
        if (auto* n = std::get_if<NewPeer>(&*e)) id_b = n->id;
        if (auto* s = std::get_if<SignalFrom>(&*e); s && !id_a.empty()) for_a.send(encode_request(SignalTo{id_a, s->data}));
      }
      while (!id_b.empty()) {
        auto e = for_a.next();
        if (!e) break;
        auto* s = std::get_if<SignalFrom>(&*e);
        if (!s) continue;
        id_a = s->sender;
        std::string data = s->data;
        auto payload = decode_payload(data);
        if (tamper && payload && payload->kind == SignalPayload::Kind::Offer) {
          size_t at = payload->text.find("a=fingerprint:sha-256 ");
          if (at != std::string::npos) {
            char& c = payload->text[at + 22];
            c = c == 'A' ? 'B' : 'A';
            data = encode_payload(*payload);
          }
        }
        for_b.send(encode_request(SignalTo{id_b, data}));
      }
    };
    auto both_up = [&] {
      relay();
      return a->state().kind == Kind::Up && b->state().kind == Kind::Up;
    };
    if (!tamper) {
      EXPECT_TRUE(p.until(both_up, 30s)) << a->state().text << " / " << b->state().text;
      continue;
    }
    // b checks a's certificate against the tampered fingerprint and refuses it: b is told so and
    // waits for another player; a is told it was refused and leaves, well before the 15 s
    // peer-link time-out (whose network advice would be wrong here).
    std::vector<std::string> notices;
    ASSERT_TRUE(p.until([&] {
      relay();
      for (auto& n : b->take_notices()) notices.push_back(std::move(n));
      return a->state().terminal() && !notices.empty();
    }, 30s)) << a->state().text << " / " << b->state().text;
    EXPECT_LT(std::chrono::steady_clock::now() - b_began, 10s);
    EXPECT_EQ(a->state(), LinkState::failed("the other player refused this side's certificate (it does not match "
                                            "the fingerprint this side signalled); left the room"));
    EXPECT_EQ(notices, std::vector<std::string>{"the other player's certificate does not match the fingerprint it "
                                                "signalled; it was refused, waiting for another player"});
    // b waits on, listing no peer: its own link never ends.
    EXPECT_TRUE(p.until([&] { return b->state().terminal() || (b->stage() == 1 && b->progress().peers.empty()); }, 30s));
    // A late signal of the refused peer's (a candidate still on its way) lists it no more; listed
    // again, b would give up at the peer-link time-out.
    for_b.send(encode_request(
        SignalTo{id_b, encode_payload({SignalPayload::Kind::IceCandidate, "candidate:1 1 UDP 1 127.0.0.1 9 typ host"})}));
    p.until([&] {
      io.restart();
      io.poll();
      return b->stage() != 1;
    }, 2s);
    EXPECT_EQ(b->state().kind, Kind::Connecting) << b->state().text;
    EXPECT_EQ(b->stage(), 1);
    EXPECT_TRUE(b->progress().peers.empty());
  }
}

// A description from the other side that the reader refuses ends the attempt at once, with the
// reader's text in the log and the state, instead of the peer-link time-out's network advice.
TEST(RtcTransport, ARefusedOfferOrAnswerEndsTheAttemptWithTheReadersText) {
  const std::string unreadable = "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:actpass\r\n";
  // The peer's bytes would set the terminal's title and clear it: the log and the state show them escaped.
  const std::string hostile = "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                              "a=setup:\x1b]0;OWNED-TITLE\x07\x1b[2J\r\x7f\x08\u202e\r\n";
  const std::string hostile_why =
      "bad SDP: setup role \"\\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J\\u{d}\\u{7f}\\u{8}\\u{202e}\" is not actpass, "
      "active or passive";
  sdp::Description both_actpass;  // readable, but an answer must pick a DTLS role
  both_actpass.ice_ufrag = "Ab3+";
  both_actpass.ice_pwd = "abcdefghijklmnopqrstuv/+";
  struct Case {
    bool we_offer;
    std::string sdp, why;
    bool sink_throws = false;  // the network thread's own failure is the outcome
  } cases[] = {
      {true, unreadable, "bad SDP: no ICE credentials"},
      {false, unreadable, "bad SDP: no ICE credentials"},
      {true, sdp::write(both_actpass, 1), "bad SDP: setup roles actpass and actpass do not fit"},
      {false, unreadable, "bad SDP: no ICE credentials", true},
      {false, hostile, hostile_why},
      {true, hostile, hostile_why},
  };
  for (const auto& [we_offer, bad, why, sink_throws] : cases) {
    SCOPED_TRACE(why);
    SignalServer server;
    ASSERT_NE(server.port, 0);
    boost::asio::io_context io;
    std::mutex mu;
    std::vector<std::string> log;
    auto sink = [&, throws = sink_throws](std::string_view text) {
      std::lock_guard lock(mu);
      log.emplace_back(text);
      if (throws) throw std::runtime_error("the sink failed");
    };
    std::unique_ptr<RtcTransport> t;
    std::optional<HandClient> hand;
    if (we_offer) {
      t = RtcTransport::connect(server.url("refuse"), kNoServers, sink);
      Poller alone({t.get()});
      ASSERT_TRUE(alone.until([&] { return t->stage() == 1; }, 30s));
      hand.emplace(io, server.port, "/vl-refuse");
    } else {
      hand.emplace(io, server.port, "/vl-refuse");
      t = RtcTransport::connect(server.url("refuse"), kNoServers, sink);
    }
    auto began = std::chrono::steady_clock::now();
    Poller p({t.get()});
    ASSERT_TRUE(p.until([&] {
      io.restart();
      io.poll();
      while (auto e = hand->next()) {
        if (auto* n = std::get_if<NewPeer>(&*e))
          hand->send(encode_request(SignalTo{n->id, encode_payload({SignalPayload::Kind::Offer, bad})}));
        if (auto* s = std::get_if<SignalFrom>(&*e)) {
          auto payload = decode_payload(s->data);
          if (payload && payload->kind == SignalPayload::Kind::Offer)
            hand->send(encode_request(SignalTo{s->sender, encode_payload({SignalPayload::Kind::Answer, bad})}));
        }
      }
      return t->state().terminal();
    }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);  // not the 15 s time-out
    const std::string text =
        fmt::format("the other player's WebRTC {} could not be used: {}", we_offer ? "answer" : "offer", why);
    EXPECT_EQ(t->state(), LinkState::failed(sink_throws ? "the WebRTC socket's message loop failed" : text));
    EXPECT_EQ(t->stage(), 4);
    std::lock_guard lock(mu);
    EXPECT_EQ(log, std::vector<std::string>{text});
  }
}

// An offer in the older data-section form, with its own mid.
const std::string kLegacyOffer =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE data\r\n"
    "m=application 9 DTLS/SCTP 5000\r\nc=IN IP4 0.0.0.0\r\na=mid:data\r\n"
    "a=sctpmap:5000 webrtc-datachannel 65535\r\na=ice-ufrag:Ab3+\r\na=ice-pwd:abcdefghijklmnopqrstuv/+\r\n"
    "a=fingerprint:sha-256 "
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
    "a=setup:actpass\r\n";

// An offer in the older data-section form with its own mid is answered in that form, for that mid.
TEST(RtcTransport, AnOfferIsAnsweredInItsOwnFormAndMid) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  boost::asio::io_context io;
  HandClient hand(io, server.port, "/vl-legacy");
  auto t = RtcTransport::connect(server.url("legacy"), kNoServers);
  std::optional<sdp::Description> answer;
  std::vector<std::string> mids;
  Poller p({t.get()});
  EXPECT_TRUE(p.until([&]() -> bool {
    io.restart();
    io.poll();
    while (auto e = hand.next()) {
      if (auto* n = std::get_if<NewPeer>(&*e))
        hand.send(encode_request(SignalTo{n->id, encode_payload({SignalPayload::Kind::Offer, kLegacyOffer})}));
      auto* s = std::get_if<SignalFrom>(&*e);
      auto payload = s ? decode_payload(s->data) : std::unexpected(vl_base::json::Error{});
      if (!payload) continue;
      if (payload->kind == SignalPayload::Kind::Answer) {
        auto d = sdp::parse(payload->text);
        EXPECT_TRUE(d) << d.error().message();
        if (d) answer = *d;
      } else if (auto c = decode_candidate(payload->text); payload->kind == SignalPayload::Kind::IceCandidate && c) {
        mids.push_back(c->sdp_mid.value_or("<none>"));
      }
    }
    return answer && !mids.empty();
  }, 30s));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->profile, sdp::Profile::LegacySctp);
  EXPECT_EQ(answer->mid, "data");
  EXPECT_EQ(answer->setup, sdp::Setup::Active);
  for (const auto& m : mids) EXPECT_EQ(m, "data");
}

// Signals from the other peer whose payload does not decode are passed over: the offer after
// them is answered, and nothing was refused.
TEST(RtcTransport, SignalsWhosePayloadDoesNotDecodeArePassedOver) {
  // JSON values all (the server relays nothing else), none of them a payload.
  const std::string junk[] = {
      "5", "null", R"("Offer")", "[]", "{}", R"({"Offer": 5})", R"({"Hello": "v=0"})",
      R"({"Offer": "v=0", "Answer": "v=0"})",
  };
  SignalServer server;
  ASSERT_NE(server.port, 0);
  boost::asio::io_context io;
  HandClient hand(io, server.port, "/vl-junk");
  std::mutex mu;
  std::vector<std::string> log;
  auto t = RtcTransport::connect(server.url("junk"), kNoServers, [&](std::string_view text) {
    std::lock_guard lock(mu);
    log.emplace_back(text);
  });
  bool answered = false;
  Poller p({t.get()});
  EXPECT_TRUE(p.until([&] {
    io.restart();
    io.poll();
    while (auto e = hand.next()) {
      if (auto* n = std::get_if<NewPeer>(&*e)) {
        for (const auto& j : junk) hand.send(encode_request(SignalTo{n->id, j}));
        hand.send(encode_request(SignalTo{n->id, encode_payload({SignalPayload::Kind::Offer, kLegacyOffer})}));
      }
      auto* s = std::get_if<SignalFrom>(&*e);
      auto payload = s ? decode_payload(s->data) : std::unexpected(vl_base::json::Error{});
      answered = answered || (payload && payload->kind == SignalPayload::Kind::Answer);
    }
    return answered;
  }, 30s)) << t->state().text;
  EXPECT_FALSE(t->state().terminal()) << t->state().text;
  std::lock_guard lock(mu);
  EXPECT_EQ(log, std::vector<std::string>{});
}

// A peer's remote candidates are bounded over its link's whole life, those before its answer and
// those in its description counted with the ones after: past the bound the rest are passed over,
// and this side says so once. A signal server that goes during the flood ends the link as the
// flood's doing.
const std::string kFloodNotice = "the other player sent more than 256 ICE candidates; the rest are passed over";

TEST(RtcTransport, APeersCandidatesPastTheBoundArePassedOverAndSaidOnce) {
  struct Case {
    bool we_offer;
    int before, within, after;  // the peer's description in the middle
    bool server_goes = false;
  } cases[] = {
      {false, 0, 0, 300}, {false, 0, 200, 56}, {false, 0, 0, 1000, true}, {true, 300, 0, 0},
      {true, 100, 100, 100}, {true, 256, 0, 0}, {true, 0, 300, 0},
  };
  for (const auto& [we_offer, before, within, after, server_goes] : cases) {
    const bool past = before + within + after > 256;
    SCOPED_TRACE(fmt::format("{}: {} before the description, {} in it, {} after", we_offer ? "offering" : "answering",
                             before, within, after));
    SignalServer server;
    ASSERT_NE(server.port, 0);
    boost::asio::io_context io;
    std::mutex mu;
    std::vector<std::string> log;
    auto sink = [&](std::string_view text) {
      std::lock_guard lock(mu);
      log.emplace_back(text);
    };
    std::unique_ptr<RtcTransport> t;
    std::optional<HandClient> hand;
    if (we_offer) {
      t = RtcTransport::connect(server.url("flood"), kNoServers, sink);
      Poller alone({t.get()});
      ASSERT_TRUE(alone.until([&] { return t->stage() == 1; }, 30s));
      hand.emplace(io, server.port, "/vl-flood");
    } else {
      hand.emplace(io, server.port, "/vl-flood");
      t = RtcTransport::connect(server.url("flood"), kNoServers, sink);
    }
    sdp::Description mine;
    mine.ice_ufrag = "Ab3+";
    mine.ice_pwd = "abcdefghijklmnopqrstuv/+";
    mine.setup = we_offer ? sdp::Setup::Active : sdp::Setup::ActPass;
    int n = 0;
    for (int i = 0; i < within; ++i) mine.candidates.push_back(testing_::loopback_candidate(n++));
    auto send_candidates = [&](const SignalPeerId& to, int count) {
      for (int i = 0; i < count; ++i)
        hand->send(encode_request(SignalTo{to, encode_payload({SignalPayload::Kind::IceCandidate,
                                                                encode_candidate({testing_::loopback_candidate(n++),
                                                                                  "0", 0, {}})})}));
    };
    auto signal = [&](const SignalPeerId& to) {
      send_candidates(to, before);
      const auto kind = we_offer ? SignalPayload::Kind::Answer : SignalPayload::Kind::Offer;
      hand->send(encode_request(SignalTo{to, encode_payload({kind, sdp::write(mine, 1)})}));
      send_candidates(to, after);
    };
    std::optional<std::chrono::steady_clock::time_point> sent;
    std::vector<std::string> notices;
    auto said = [&] {
      std::lock_guard lock(mu);
      return !log.empty();
    };
    auto step = [&] {
      io.restart();
      io.poll();
      while (auto e = hand->next()) {
        auto* s = std::get_if<SignalFrom>(&*e);
        auto payload = s ? decode_payload(s->data) : std::unexpected(vl_base::json::Error{});
        if (auto* id = std::get_if<NewPeer>(&*e); id && !we_offer) signal(id->id);
        else if (payload && payload->kind == SignalPayload::Kind::Offer && we_offer) signal(s->sender);
        else continue;
        sent = std::chrono::steady_clock::now();
      }
      for (auto& text : t->take_notices()) notices.push_back(std::move(text));
    };
    // Until the notice, or a second past the last signal for a peer within the bound; then a little
    // more, for a second notice that should not come.
    Poller p({t.get()});
    EXPECT_TRUE(p.until([&] {
      step();
      return past ? said() : sent && std::chrono::steady_clock::now() - *sent > 1s;
    }, 30s)) << t->state().text;
    p.until([&] {
      step();
      return false;
    }, 500ms);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(t->state().terminal()) << t->state().text;
    EXPECT_EQ(t->remote_candidates(), std::min(before + within + after, 256));
    const auto want = past ? std::vector<std::string>{kFloodNotice} : std::vector<std::string>{};
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(log, want);
      EXPECT_EQ(notices, want);
    }
    if (!server_goes) continue;
    server.proc.kill_now();
    EXPECT_TRUE(p.until([&] { return t->state().terminal(); }, 10s));
    EXPECT_TRUE(t->state().text.starts_with(
        "the other player flooded this side with ICE candidates until the signal server disconnected it: "))
        << t->state().text;
  }
}

// Visitors who come one after another while this side waits, each answering its offer and
// sending more candidates than the bound before it leaves: each visitor's candidates are bounded,
// and the flood is said once for the link, not once a visitor.
TEST(RtcTransport, VisitorsWhoEachFloodAndLeaveAreSaidOnceForTheLink) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  boost::asio::io_context io;
  std::mutex mu;
  std::vector<std::string> log;
  auto t = RtcTransport::connect(server.url("visits"), kNoServers, [&](std::string_view text) {
    std::lock_guard lock(mu);
    log.emplace_back(text);
  });
  Poller p({t.get()});
  ASSERT_TRUE(p.until([&] { return t->stage() == 1; }, 30s));
  std::vector<std::string> notices;
  for (int visit = 0; visit < 4; ++visit) {
    SCOPED_TRACE(fmt::format("visit {}", visit));
    HandClient visitor(io, server.port, "/vl-visits");
    bool answered = false;
    ASSERT_TRUE(p.until([&] {
      io.restart();
      io.poll();
      while (auto e = visitor.next()) {
        auto* s = std::get_if<SignalFrom>(&*e);
        auto payload = s ? decode_payload(s->data) : std::unexpected(vl_base::json::Error{});
        if (answered || !payload || payload->kind != SignalPayload::Kind::Offer) continue;
        answered = true;
        visitor.answer_then_candidates(s->sender, 257);
      }
      return answered && t->remote_candidates() == 256;
    }, 30s)) << t->state().text;
    visitor.close();
    ASSERT_TRUE(p.until([&] { return t->progress().peers.empty(); }, 30s));
    for (auto& text : t->take_notices()) notices.push_back(std::move(text));
  }
  EXPECT_EQ(t->state().kind, Kind::Connecting) << t->state().text;
  EXPECT_EQ(t->stage(), 1);
  EXPECT_EQ(notices, std::vector<std::string>{kFloodNotice});
  std::lock_guard lock(mu);
  EXPECT_EQ(log, std::vector<std::string>{kFloodNotice});
}

// Visitors who come one after another, each in the room while this side reads, with no read
// between one's going and the next one's coming: each is a new wait for the link, and the
// peer-link time-out (3 s here) is never reached, however long they go on.
TEST(RtcTransport, VisitorsOneAfterAnotherAreEachANewWaitForTheLink) {
  SignalServer server;
  ASSERT_NE(server.port, 0);
  auto schedule = faults::parse("link-timeout=3000");
  ASSERT_TRUE(schedule) << schedule.error();
  auto t = RtcTransport::connect(server.url("one-by-one"), kNoServers, {},
                                 std::make_shared<faults::Conditioner>(*schedule));
  Poller p({t.get()});
  ASSERT_TRUE(p.until([&] { return t->stage() == 1; }, 30s));
  boost::asio::io_context io;
  // Waits, reading nothing, until the network thread has heard what `listed` says.
  auto heard = [&](const auto& listed) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (listed(t->progress().peers)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  for (int visit = 0; visit < 5; ++visit) {
    SCOPED_TRACE(fmt::format("visit {}", visit));
    HandClient visitor(io, server.port, "/vl-one-by-one");
    ASSERT_TRUE(heard([&](const auto& peers) { return peers == std::vector<SignalPeerId>{visitor.id()}; }));
    p.until([] { return false; }, 1s);
    EXPECT_EQ(t->stage(), 2) << t->state().text;
    visitor.close();
    ASSERT_TRUE(heard([](const auto& peers) { return peers.empty(); }));
  }
  EXPECT_EQ(t->state().kind, Kind::Connecting) << t->state().text;
}

// STUN and TURN servers that never answer leave the local candidates to do the work.
TEST(RtcTransport, UnansweredIceServersDoNotKeepALocalLinkFromOpening) {
  int fd = -1;
  uint16_t dead = listening_port(fd, false);
  ASSERT_NE(dead, 0);
  const std::vector<std::string> texts = {
      fmt::format("stun:127.0.0.1:{}", dead),
      fmt::format("turn:127.0.0.1:{} username=u credential=secret", dead),
  };
  SignalServer server;
  ASSERT_NE(server.port, 0);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    auto config = ice::IceConfig::parse(texts[i]);
    ASSERT_TRUE(config) << config.error().message();
    std::string room = fmt::format("ice{}", i);
    auto a = RtcTransport::connect(server.url(room), *config);
    auto b = RtcTransport::connect(server.url(room), *config);
    Poller p({a.get(), b.get()});
    EXPECT_TRUE(p.until([&] { return a->state().kind == Kind::Up && b->state().kind == Kind::Up; }, 30s))
        << a->state().text << " / " << b->state().text;
  }
  close(fd);
}

// The local UDP ports of this process's sockets.
std::set<uint16_t> own_udp_ports() {
  std::set<std::string> inodes;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<uint16_t> ports;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inodes.contains(inode)) ports.insert(static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// The searches for a router to open a port (UPnP: SSDP M-SEARCH to 239.255.255.250:1900) that this
// process sends on any IPv4 interface, caught as the multicast loop hands them back, while this lives.
class RouterSearches {
public:
  RouterSearches() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0) {
      error = fmt::format("cannot bind 239.255.255.250:1900: {}", std::strerror(errno));
      return;
    }
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
      error = "no interface list";
      return;
    }
    for (ifaddrs* i = all; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      ip_mreq m{};
      m.imr_multiaddr = group.sin_addr;
      m.imr_interface = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) ++joined_;
    }
    freeifaddrs(all);
    if (joined_ == 0) {
      error = "no interface joins the SSDP group";
      return;
    }
    thread_ = std::thread([this] { listen(); });
  }
  ~RouterSearches() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  std::string error;  // why nothing can be caught

  // Those sent by this process so far.
  size_t count() const { return count_; }
  // One search of its own, to show that searches are caught; false when it could not be sent.
  bool send_own() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    unsigned char ttl = 0;  // the machine only
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const std::string search = "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nST: urn:test\r\n\r\n";
    const bool sent = sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) ==
                      static_cast<ssize_t>(search.size());
    own_ = fd;  // kept open until it is caught, so that its port is still this process's
    return sent;
  }

private:
  void listen() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0 || !std::string_view(buf, static_cast<size_t>(n)).starts_with("M-SEARCH")) continue;
      if (own_udp_ports().contains(ntohs(from.sin_port))) ++count_;
    }
    if (own_ >= 0) close(own_);
  }

  int fd_ = -1;
  int own_ = -1;
  int joined_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> count_{0};
  std::thread thread_;
};

// A link asks no router on the machine's network to open a port for it, with ICE servers or
// without: no UPnP search leaves this process while two transports link and play a while.
TEST(RtcTransport, ALinkAsksNoRouterToOpenAPort) {
  const std::string to_run =
      "; the test runs where a member of 239.255.255.250:1900 on this machine gets back a search sent to it over "
      "loopback with a TTL of 0 (an IPv4 interface with multicast on, e.g. as root `ip link set lo multicast on`, "
      "and port 1900 not held by a program that does not share it)";
  RouterSearches searches;
  if (!searches.error.empty()) GTEST_SKIP() << searches.error << to_run;
  ASSERT_TRUE(searches.send_own());
  for (auto until = std::chrono::steady_clock::now() + 5s; searches.count() == 0;) {
    if (std::chrono::steady_clock::now() > until)
      GTEST_SKIP() << "this machine handed back no multicast within 5 s" << to_run;
    std::this_thread::sleep_for(10ms);
  }
  int fd = -1;
  uint16_t dead = listening_port(fd, false);
  ASSERT_NE(dead, 0);
  auto stun = ice::IceConfig::parse(fmt::format("stun:127.0.0.1:{}", dead));
  ASSERT_TRUE(stun) << stun.error().message();
  SignalServer server;
  ASSERT_NE(server.port, 0);
  const std::pair<const char*, ice::IceConfig> configs[] = {{"none", kNoServers}, {"a STUN server", *stun}};
  for (const auto& [name, config] : configs) {
    SCOPED_TRACE(name);
    auto a = RtcTransport::connect(server.url(fmt::format("upnp-{}", name[0])), config);
    auto b = RtcTransport::connect(server.url(fmt::format("upnp-{}", name[0])), config);
    Poller p({a.get(), b.get()});
    EXPECT_TRUE(p.until([&] { return a->state().kind == Kind::Up && b->state().kind == Kind::Up; }, 30s))
        << a->state().text << " / " << b->state().text;
    p.until([] { return false; }, 2s);  // searches go on for seconds after gathering
  }
  EXPECT_EQ(searches.count(), 1u) << "searches besides this test's own";
  close(fd);
}

TEST(RtcTransport, TheHostPartOfAUrl) {
  EXPECT_EQ(url_host("ws://127.0.0.1:3536/vl-a"), "127.0.0.1:3536");
  EXPECT_EQ(url_host("wss://[::1]:80/vl-a/b"), "[::1]:80");
  EXPECT_EQ(url_host("ws://host"), "host");
}

}  // namespace
}  // namespace vl_net::rtc
