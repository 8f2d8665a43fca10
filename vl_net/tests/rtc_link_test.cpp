// Two data-channel links in one process joined by an in-memory pipe.
#include "vl_net/rtc/link.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "vl_net/rtc/faults.hpp"

namespace vl_net::rtc::link {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const dtls::Identity> identity() {
  auto id = dtls::Identity::generate();
  EXPECT_TRUE(id) << id.error();
  return *id;
}

// Both ends of one association and the pipe between them. Events taken from the links pile up in
// events_a and events_b for the pair's whole life, so a test counts over everything received so
// far, not over the last step.
struct Pair {
  // Both identities exist before the constructor body runs, as each link's Params need the other
  // side's fingerprint.
  std::shared_ptr<const dtls::Identity> id_a = identity(), id_b = identity();
  std::unique_ptr<Link> a, b;
  std::vector<Event> events_a, events_b;

  // `wrong` 1: a expects the wrong fingerprint of b; 2: b of a.
  explicit Pair(int wrong = 0, uint16_t port_a = 5000, uint16_t port_b = 5000) {
    // The two sets mirror each other: own identity, the other's fingerprint, and the ports
    // swapped. The flag is false for a, the DTLS server, and true for b, the client. 65536 is the
    // message limit that a refused send quotes.
    Params pa{id_a, false, id_b->fingerprint(), port_a, port_b, 65536};
    Params pb{id_b, true, id_a->fingerprint(), port_b, port_a, 65536};
    // One flipped bit is enough for a mismatch. One case alters the first byte and the other the
    // last of the 32, so a comparison that left out either end would let a link open and fail the
    // test.
    if (wrong == 1) pa.peer_fingerprint[0] ^= 1;
    if (wrong == 2) pb.peer_fingerprint[31] ^= 0x80;
    auto la = Link::create(pa, [] {});
    auto lb = Link::create(pb, [] {});
    EXPECT_TRUE(la && lb);
    a = std::move(*la);
    b = std::move(*lb);
    a->start();
    b->start();
  }

  // With faults: a's datagrams to b go out through the path, b's come in through it.
  GMainContext* ctx = nullptr;
  std::shared_ptr<faults::Conditioner> faults;
  std::unique_ptr<faults::Path> path;
  // Called once the links are open, so the handshake still runs over the direct pipe. From here on
  // step() hands datagrams to the path in place of the other link. The callbacks hold `this`, so
  // the path must not outlive the pair.
  void add_faults(faults::Schedule s) {
    ctx = g_main_context_new();
    faults = std::make_shared<faults::Conditioner>(std::move(s));
    path = std::make_unique<faults::Path>(
        faults, ctx, [this](std::span<const uint8_t> d) { b->on_datagram(d); },
        [this](std::span<const uint8_t> d) { a->on_datagram(d); });
  }
  ~Pair() {
    // The path was built on the context, so it goes first. Left to member destruction it would be
    // dropped after this body, when the pair has already given up its reference to the context.
    path.reset();
    if (ctx) g_main_context_unref(ctx);
  }

  // One turn of both links: pump, carry the datagrams across, run the context once, collect the
  // events. The tests are single-threaded here, so traffic moves just as long as something keeps
  // calling this.
  void step() {
    a->pump();
    b->pump();
    for (auto& d : a->take_datagrams())
      if (path) path->send(d);
      else b->on_datagram(d);
    for (auto& d : b->take_datagrams())
      if (path) path->receive(d);
      else a->on_datagram(d);
    // FALSE makes the iteration return at once when no source is ready, so a quiet path does not
    // hold up the step.
    if (ctx) g_main_context_iteration(ctx, FALSE);
    for (auto& e : a->take_events()) events_a.push_back(std::move(e));
    for (auto& e : b->take_events()) events_b.push_back(std::move(e));
  }
  // Checks `done` after each step, so events that step collected already count. A predicate that
  // stays false turns this into a plain way to run the links for a given time.
  template <class F>
  bool run_until(F done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Copies out the payloads of one channel in order of arrival. An empty message stays in the list
  // as an empty vector, so sizes count messages, not bytes.
  static std::vector<std::vector<uint8_t>> messages(const std::vector<Event>& events, uint8_t channel) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : events)
      if (e.kind == Event::Kind::Message && e.channel == channel) out.push_back(e.bytes);
    return out;
  }
};

// A repeatable pattern that wraps at 256: seed 3 gives 3, 10, 17 and so on. Different seeds give
// different first bytes, which tells messages of equal size apart.
std::vector<uint8_t> bytes_of(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(RtcLink, BothChannelsCarryMessagesBothWays) {
  Pair p;
  ASSERT_TRUE(p.run_until([&] { return p.a->open() && p.b->open(); }, 30s));
  ASSERT_FALSE(p.events_a.empty());
  EXPECT_EQ(p.events_a.front().kind, Event::Kind::Open);

  // The sizes cover the edges: an empty message, one of 60000 bytes, a tiny one right behind it,
  // then 1 to 100 bytes. The small ones must not overtake the large one.
  std::vector<std::vector<uint8_t>> reliable = {{}, bytes_of(60000, 3), {1, 2, 3}};
  for (uint8_t i = 0; i < 100; ++i) reliable.push_back(bytes_of(1 + i, i));
  std::vector<std::vector<uint8_t>> unreliable;
  for (uint8_t i = 0; i < 20; ++i) unreliable.push_back(bytes_of(40, i));

  for (const auto& m : reliable) ASSERT_TRUE(p.a->channels()->send(0, m));
  for (const auto& m : unreliable) ASSERT_TRUE(p.a->channels()->send(1, m));
  ASSERT_TRUE(p.b->channels()->send(0, bytes_of(10, 9)));
  ASSERT_TRUE(p.b->channels()->send(1, bytes_of(11, 9)));
  ASSERT_TRUE(p.run_until([&] {
    return Pair::messages(p.events_b, 0).size() == reliable.size() &&
           Pair::messages(p.events_b, 1).size() == unreliable.size() && Pair::messages(p.events_a, 0).size() == 1 &&
           Pair::messages(p.events_a, 1).size() == 1;
  }, 30s));
  EXPECT_EQ(Pair::messages(p.events_b, 0), reliable);  // in order
  auto got = Pair::messages(p.events_b, 1);
  // Order is not promised on channel 1, so both lists are sorted before they are compared. All 20
  // are still expected, because the direct pipe drops nothing.
  std::sort(got.begin(), got.end());
  std::sort(unreliable.begin(), unreliable.end());
  EXPECT_EQ(got, unreliable);
  EXPECT_EQ(Pair::messages(p.events_a, 1), std::vector<std::vector<uint8_t>>{bytes_of(11, 9)});
}

// A game's link: the retransmission timer capped at 3 s and the association kept through any
// outage its session would wait out.
TEST(RtcLink, TheAssociationRunsWithTheGamesTimers) {
  Pair p;
  ASSERT_TRUE(p.run_until([&] { return p.a->open() && p.b->open(); }, 30s));
  // Read back from both ends, since each side has an association of its own. The 3000 is the cap
  // of 3 s.
  for (Link* l : {p.a.get(), p.b.get()}) {
    auto t = l->channels()->timers();
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, (sctp::Association::Timers{1000, 200, 3000, 200, 200}));
  }
}

// At a game's pace (a few messages every 2 ms) through 10 % loss and 40 ms each way, the stack
// takes every message at once, though lost unreliable chunks hold many acknowledged ones back,
// and delivers the reliable ones in order.
TEST(RtcLink, LossAtAGamesPaceKeepsTheStackTakingMessages) {
  Pair p;
  ASSERT_TRUE(p.run_until([&] { return p.a->open() && p.b->open(); }, 30s));
  // The 10 and the first 40 here are the loss in percent and the delay in milliseconds.
  p.add_faults(faults::Schedule{5, 10, 40, 0, 0, 0, {}});
  std::vector<std::vector<uint8_t>> sent;
  size_t waited = 0;
  for (int i = 0; i < 1500; ++i) {
    sent.push_back(bytes_of(8, static_cast<uint8_t>(i)));
    // The seed repeats every 256 messages, so the first byte takes the high part of the number.
    // Messages 44 and 300 share seed 44 and would be equal, but now start with 0 and 1, and a swap
    // of the two would show.
    sent.back()[0] = static_cast<uint8_t>(i >> 8);
    ASSERT_TRUE(p.a->channels()->send(0, sent.back())) << i;
    for (int k = 0; k < 4; ++k) (void)p.a->channels()->send(1, bytes_of(20, 1));  // lost or refused: either is right
    // Keeps the peak, read right after the sends and before the step, so a queue that drains again
    // within the step is still noticed.
    waited = std::max(waited, p.a->channels()->waiting());
    p.step();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(waited, 0u);
  // Waits for at least the number sent, so a duplicate ends the wait and shows up in the
  // comparison below, not as a time-out.
  ASSERT_TRUE(p.run_until([&] { return Pair::messages(p.events_b, 0).size() >= sent.size(); }, 60s))
      << Pair::messages(p.events_b, 0).size();
  EXPECT_EQ(Pair::messages(p.events_b, 0), sent);
}

// Through an outage the reliable channel takes every message, more than the stack's buffer
// holds, and delivers them all in order once the path is back; unreliable ones are refused
// while reliable ones wait.
TEST(RtcLink, AnOutageKeepsEveryReliableMessageInOrder) {
  Pair p;
  ASSERT_TRUE(p.run_until([&] { return p.a->open() && p.b->open(); }, 30s));
  p.add_faults(faults::Schedule{});
  // add_faults() must come first, as it creates the conditioner that is cut here.
  p.faults->cut();
  std::vector<std::vector<uint8_t>> sent;
  // 2500 messages of 1000 bytes make 2.5 MB. A step every 100 messages keeps both links running
  // during the outage.
  for (int i = 0; i < 2500; ++i) {
    sent.push_back(bytes_of(1000, static_cast<uint8_t>(i)));
    sent.back()[0] = static_cast<uint8_t>(i >> 8);
    ASSERT_TRUE(p.a->channels()->send(0, sent.back())) << i;
    if (i % 100 == 0) p.step();
  }
  EXPECT_GT(p.a->channels()->waiting(), 0u);
  EXPECT_FALSE(p.a->channels()->send(1, bytes_of(20, 1)));
  p.faults->restore();
  ASSERT_TRUE(p.run_until([&] { return Pair::messages(p.events_b, 0).size() >= sent.size(); }, 60s))
      << Pair::messages(p.events_b, 0).size();
  EXPECT_EQ(Pair::messages(p.events_b, 0), sent);
  EXPECT_EQ(p.a->channels()->waiting(), 0u);
  EXPECT_TRUE(p.a->channels()->send(1, bytes_of(20, 1)));
}

TEST(RtcLink, SendsAreRefusedBeyondTheLimitsAndAfterTheEnd) {
  Pair p;
  // No step has run yet, so nothing has passed between the links.
  ASSERT_FALSE(p.a->channels()->send(0, std::vector<uint8_t>{1}));  // not open yet
  ASSERT_TRUE(p.run_until([&] { return p.a->open() && p.b->open(); }, 30s));
  // One byte over the limit, so the bound itself is what is tested.
  auto over = p.a->channels()->send(0, bytes_of(65537, 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "message of 65537 bytes is over the peer's limit of 65536");
  auto channel = p.a->channels()->send(2, std::vector<uint8_t>{1});
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error(), "no channel 2");

  p.a->close();
  // Carries what close() left to send straight to b, before a is pumped again.
  for (auto& d : p.a->take_datagrams()) p.b->on_datagram(d);
  ASSERT_TRUE(p.run_until([&] {
    return std::any_of(p.events_b.begin(), p.events_b.end(), [](const Event& e) { return e.kind == Event::Kind::Closed; });
  }, 30s));
  // A link its peer shut down is told apart from one that was lost.
  auto closed = std::find_if(p.events_b.begin(), p.events_b.end(), [](const Event& e) { return e.kind == Event::Kind::Closed; });
  EXPECT_TRUE(closed->graceful) << closed->text;
  EXPECT_FALSE(p.a->channels()->send(0, std::vector<uint8_t>{1}));
  auto late = p.b->channels()->send(0, std::vector<uint8_t>{1});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "channel closed");
}

TEST(RtcLink, ACertificateThatDoesNotMatchItsFingerprintIsRefused) {
  for (int wrong : {1, 2}) {
    SCOPED_TRACE(wrong == 1 ? "server checks the client" : "client checks the server");
    Pair p(wrong);
    Link& checker = wrong == 1 ? *p.a : *p.b;
    EXPECT_TRUE(p.run_until([&] { return !checker.refused().empty(); }, 30s));
    EXPECT_EQ(checker.refused(), "the peer's certificate does not match the fingerprint it announced");
    // Runs on for 200 ms after the refusal, so that a link opening late would be caught by the
    // checks below. The result is false by design and is dropped.
    p.run_until([] { return false; }, 200ms);
    EXPECT_FALSE(p.a->open());
    EXPECT_FALSE(p.b->open());
    // A refusal shows through refused() alone: neither side gets an event, not even a Closed one.
    EXPECT_TRUE(p.events_a.empty());
    EXPECT_TRUE(p.events_b.empty());
  }
}

TEST(RtcLink, EachIdentityIsFresh) {
  auto a = identity(), b = identity();
  EXPECT_NE(a->fingerprint(), b->fingerprint());
}

}  // namespace
}  // namespace vl_net::rtc::link
