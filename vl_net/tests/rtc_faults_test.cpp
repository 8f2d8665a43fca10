// The lossy, late, cut path on a GLib context of the test's own.
#include "vl_net/rtc/faults.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

namespace vl_net::rtc::faults {
namespace {

using namespace std::chrono_literals;

TEST(LinkFaults, ParsesASpecAndRefusesBadOnes) {
  // The three cut keys differ only in direction and add to one list in the order written.
  auto s = parse(
      "loss=10,delay=80,jitter=20,dup=1.5,reorder=2,seed=7,cut=5000-20000,cut-out=1-2,cut-in=3-4,fingerprint=wrong");
  ASSERT_TRUE(s) << s.error();
  // The values follow the field order of Schedule, not that of the text: seed 7, loss 10, delay
  // 80, jitter 20, duplicate 1.5, reorder 2, the cuts, then true for the wrong fingerprint.
  Schedule want{7, 10, 80, 20, 1.5, 2,
                {{5000, 20000, Direction::Both}, {1, 2, Direction::Out}, {3, 4, Direction::In}}, true};
  EXPECT_EQ(*s, want);
  // An empty spec is valid and means no faults, although an empty item between two commas is
  // refused below.
  EXPECT_EQ(parse(""), Schedule{});
  // Both keys set the same rate field; the early form also raises the flag.
  for (auto [text, rate, early] : {std::tuple{"candidates=300", 300u, false}, {"early-candidates=2000", 2000u, true}}) {
    auto f = parse(text);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->candidates, rate) << text;
    EXPECT_EQ(f->early_candidates, early) << text;
  }
  EXPECT_EQ(parse("link-timeout=60000")->link_timeout_ms, 60000u);
  // Percentages may have a fraction but times may not: dup=1.5 passes above while delay=1.5 fails
  // here. Limits are tested one step outside, such as 60001 for jitter, and 0 and 600001 for
  // link-timeout.
  const std::pair<const char*, const char*> bad[] = {
      {"loss=101", "link fault `loss` needs a percentage from 0 to 100, not '101'"},
      {"loss=-1", "link fault `loss` needs a percentage from 0 to 100, not '-1'"},
      {"dup=x", "link fault `dup` needs a percentage from 0 to 100, not 'x'"},
      {"delay=1.5", "link fault `delay` needs a whole number, not '1.5'"},
      {"jitter=60001", "link fault `jitter` is over 60000 ms"},
      {"cut=20-10", "link fault `cut` needs FROM-TO in ms with FROM below TO, not '20-10'"},
      {"cut=20", "link fault `cut` needs FROM-TO in ms with FROM below TO, not '20'"},
      {"delay", "link fault 'delay' has no value"},
      {"loss=1,,delay=2", "link fault '' has no value"},
      {"latency=5", "unknown link fault `latency`"},
      {"fingerprint=right", "link fault `fingerprint` takes only 'wrong', not 'right'"},
      {"candidates=100001", "link fault `candidates` is over 100000 a second"},
      {"early-candidates=many", "link fault `early-candidates` needs a whole number, not 'many'"},
      {"link-timeout=0", "link fault `link-timeout` needs 1 to 600000 ms"},
      {"link-timeout=600001", "link fault `link-timeout` needs 1 to 600000 ms"},
  };
  for (auto [text, why] : bad) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
}

// A path on its own context; what leaves each end is recorded with the time it left.
struct Rig {
  GMainContext* ctx = g_main_context_new();
  // Shared with the path, so a test can cut and restore the link through c while the path is in
  // use.
  std::shared_ptr<Conditioner> c;
  std::unique_ptr<Path> path;
  struct Got {
    uint8_t id;
    int64_t at_us;
  };
  std::vector<Got> out, in;

  explicit Rig(Schedule s) : c(std::make_shared<Conditioner>(std::move(s))) {
    // The callbacks keep a pointer to this Rig, which can be neither copied nor moved. They read
    // d[0], so every datagram sent through a Rig needs at least one byte.
    path = std::make_unique<Path>(
        c, ctx, [this](std::span<const uint8_t> d) { out.push_back({d[0], g_get_monotonic_time()}); },
        [this](std::span<const uint8_t> d) { in.push_back({d[0], g_get_monotonic_time()}); });
  }
  ~Rig() {
    // Members would be destroyed only after this body, so the path is reset by hand to go while
    // the rig still holds its context reference.
    path.reset();
    g_main_context_unref(ctx);
  }
  // Runs the context until nothing is held (or a generous limit), and for `at_least` in any case.
  void run(std::chrono::milliseconds at_least) {
    auto now = std::chrono::steady_clock::now();
    auto end = now + at_least, limit = now + 30s;
    // With 0 ms the loop ends as soon as nothing is held. A longer minimum matters when a test
    // expects silence, since held() may already be 0 while a late delivery would still be a
    // failure.
    while (std::chrono::steady_clock::now() < limit && (path->held() > 0 || std::chrono::steady_clock::now() < end)) {
      g_main_context_iteration(ctx, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }
  static std::vector<uint8_t> ids(const std::vector<Got>& g) {
    std::vector<uint8_t> v;
    for (auto& x : g) v.push_back(x.id);
    return v;
  }
};

// Sends n one-byte datagrams numbered from 0, so ids stay distinct only up to n = 256. The byte
// lives for one pass of the loop; a delayed datagram can arrive with the right id only if the path
// copied it.
void send_n(Rig& r, int n, bool in = false) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    if (in) r.path->receive({&b, 1});
    else r.path->send({&b, 1});
  }
}

TEST(LinkFaults, NoFaultsPassEverythingAtOnceInOrder) {
  Rig r(Schedule{});
  send_n(r, 100);
  send_n(r, 50, true);
  ASSERT_EQ(r.out.size(), 100u);  // delivered inside the call, no timer needed
  ASSERT_EQ(r.in.size(), 50u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(r.out[i].id, i);
}

TEST(LinkFaults, LossDuplicatesAndReorderFollowTheSeed) {
  Schedule s;
  s.loss = 30;
  s.duplicate = 10;
  s.reorder = 10;
  s.delay_ms = 5;
  s.seed = 42;
  std::vector<uint8_t> first;
  for (int round = 0; round < 2; ++round) {
    // A new Rig each round starts the generator from the seed again, which is what makes the two
    // rounds comparable.
    Rig r(s);
    send_n(r, 200);
    r.run(0ms);
    auto got = Rig::ids(r.out);
    if (round == 0) first = got;
    else EXPECT_EQ(got, first);  // the same seed, the same choices
    std::vector<int> seen(200);
    for (auto id : got) ++seen[id];
    // Of 200 datagrams, 30 percent loss takes about 60, and 10 percent of the remaining 140 gives
    // about 14 doubles. The loss has a standard deviation near 6.5, so the bounds below are wide.
    const auto lost = std::count(seen.begin(), seen.end(), 0), twice = std::count(seen.begin(), seen.end(), 2);
    EXPECT_GT(lost, 30);  // about 60
    EXPECT_LT(lost, 95);
    EXPECT_GT(twice, 3);  // about 14
    // Equal neighbours still count as sorted, so duplicates side by side would not satisfy this;
    // some id must arrive after a higher one.
    EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
    EXPECT_TRUE(r.in.empty());
  }
  s.seed = 43;
  Rig other(s);
  send_n(other, 200);
  other.run(0ms);
  EXPECT_NE(Rig::ids(other.out), first);
}

// The same datagrams each way on one link: each direction draws from its own generator, so each
// loses its own.
TEST(LinkFaults, EachDirectionLosesItsOwnDatagrams) {
  Schedule s;
  s.loss = 30;
  s.seed = 42;
  // No delay is set, so both lists are complete when send_n returns and the context need not run.
  Rig r(s);
  send_n(r, 200);
  send_n(r, 200, true);
  EXPECT_NE(Rig::ids(r.out), Rig::ids(r.in));
  EXPECT_LT(r.out.size(), 200u);
  EXPECT_LT(r.in.size(), 200u);
}

TEST(LinkFaults, DelaysWaitOnTheContextsTimerWithJitter) {
  Schedule s;
  s.delay_ms = 60;
  s.jitter_ms = 20;
  Rig r(s);
  // Taken before the first send, in microseconds, so the measured waits can only come out longer
  // than the real ones.
  const int64_t sent = g_get_monotonic_time();
  send_n(r, 40, true);
  EXPECT_TRUE(r.in.empty());
  EXPECT_EQ(r.path->held(), 40u);
  r.run(0ms);
  ASSERT_EQ(r.in.size(), 40u);
  int64_t lo = INT64_MAX, hi = 0;
  for (auto& g : r.in) lo = std::min(lo, g.at_us - sent), hi = std::max(hi, g.at_us - sent);
  EXPECT_GE(lo, 40000);  // never earlier than delay - jitter; the upper end depends on the machine
  // Jitter of 20 ms either way spreads arrivals over up to 40 ms; a fixed delay would bring them
  // in almost together.
  EXPECT_GT(hi - lo, 5000);
}

TEST(LinkFaults, CutsDropBothWaysOrOneAndHeldDatagramsToo) {
  // A scheduled cut from the start: the first datagram marks the link up.
  Schedule s;
  s.cuts = {{0, 60000, Direction::Out}};
  Rig r(s);
  send_n(r, 10);
  send_n(r, 10, true);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.in.size(), 10u);
  // A cut in one direction is enough for cut_now() to be true.
  EXPECT_TRUE(r.c->cut_now());
  // The link counts as up even though the datagram that marked it was itself dropped.
  EXPECT_NE(r.c->up_ms(), 0u);

  // A commanded cut, both ways, takes what is already on the way too, and ends on restore.
  Schedule late;
  late.delay_ms = 50;
  Rig q(late);
  EXPECT_FALSE(q.c->cut_now());
  send_n(q, 5);
  q.c->cut();
  EXPECT_TRUE(q.c->cut_now());
  // 150 ms is well past the 50 ms delay, so the five datagrams held when the cut began would have
  // shown up by now.
  q.run(150ms);
  send_n(q, 5, true);
  q.run(150ms);
  EXPECT_TRUE(q.out.empty());
  EXPECT_TRUE(q.in.empty());
  q.c->restore();
  EXPECT_FALSE(q.c->cut_now());
  send_n(q, 5);
  q.run(150ms);
  // Five and not ten: what the cut dropped is not delivered after restore.
  EXPECT_EQ(q.out.size(), 5u);

  // One way only, on command.
  Rig w(Schedule{});
  w.c->cut(Direction::In);
  send_n(w, 3);
  send_n(w, 3, true);
  EXPECT_EQ(w.out.size(), 3u);
  EXPECT_TRUE(w.in.empty());
}

TEST(LinkFaults, AClosingSideSendsWhatIsHeldAndTheQueueIsBounded) {
  Schedule s;
  // Ten seconds is far longer than the test needs, and the context is not run, so whatever arrives
  // here comes from flush_out() inside the call.
  s.delay_ms = 10000;
  Rig r(s);
  send_n(r, 3);
  EXPECT_TRUE(r.out.empty());
  r.path->flush_out();
  EXPECT_EQ(Rig::ids(r.out), (std::vector<uint8_t>{0, 1, 2}));

  Rig full(s);
  // Ten more than the bound are sent and exactly kMaxHeld come out. Only the count matters, so
  // they share one id.
  for (size_t i = 0; i < kMaxHeld + 10; ++i) {
    uint8_t b = 1;
    full.path->send({&b, 1});
  }
  full.path->flush_out();
  EXPECT_EQ(full.out.size(), kMaxHeld);
}

}  // namespace
}  // namespace vl_net::rtc::faults
