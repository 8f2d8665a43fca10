/*
 * Pins the random generator down to exact states and draw counts, since one extra or missing draw
 * would shift every later result of a seed. The tests keep two copies of a generator, use one, and
 * then compare the copies or advance the other with raw next_u64 calls until they meet. The rest
 * checks the bounds of index and range, and that derive gives a stream fixed by parent and label
 * without moving the parent.
 */
#include "vl_rando/rng.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace vl_rando::rng {
namespace {

// How many next_u64 calls take `before` to `after` (up to `limit`), or -1.
int draws_between(Rng before, const Rng& after, int limit = 16) {
  // `before` is a copy, so the caller's generator does not move. Equality is tested ahead of the
  // draw, which makes 0 a possible answer for an operation that used no randomness.
  for (int n = 0; n <= limit; ++n) {
    if (before == after) return n;
    before.next_u64();
  }
  return -1;
}

TEST(Rng, SeedZeroGivesSplitMixOutputs) {
  Rng r = Rng::from_seed(0);
  EXPECT_EQ(r.s[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(r.s[1], 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(r.s[2], 0x06C45D188009454Full);
  EXPECT_EQ(r.s[3], 0xF88BB8A8724C81ECull);
}

TEST(Rng, DrawCounts) {
  struct Case {
    const char* name;
    std::function<void(Rng&)> op;
    // The exact number of raw draws. Choices with a single possible outcome must cost none, so
    // their result is known without touching the generator.
    int draws;
  };
  const std::vector<int> none, one{7}, three{1, 2, 3}, five{1, 2, 3, 4, 5};
  // Items of weight 0 can never be picked. With A at 0 and B at 1 only B is left, so no draw is
  // needed; with both at 0 there is nothing to pick and the result is null.
  const std::vector<std::pair<char, uint32_t>> zero_then_one{{'A', 0}, {'B', 1}}, all_zero{{'A', 0}, {'B', 0}},
      two{{'A', 1}, {'B', 1}};
  const Case cases[] = {
      {"index(0)", [](Rng& r) { EXPECT_EQ(r.index(0), 0u); }, 0},
      {"index(1)", [](Rng& r) { EXPECT_EQ(r.index(1), 0u); }, 0},
      {"index(2)", [](Rng& r) { EXPECT_LT(r.index(2), 2u); }, 1},
      {"range(5, 5)", [](Rng& r) { EXPECT_EQ(r.range(5, 5), 5); }, 0},
      {"range(-3, 4)", [](Rng& r) { EXPECT_LE(r.range(-3, 4), 4); }, 1},
      {"range(min, max)",
       [](Rng& r) {
         // This range holds 2^64 values, a count that does not fit in 64 bits, so it needs its own
         // path: the raw output reinterpreted as signed. The copy predicts that output.
         Rng copy = r;
         EXPECT_EQ(r.range(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
                   int64_t(copy.next_u64()));
       },
       1},
      {"chance(3, 1)", [](Rng& r) { EXPECT_TRUE(r.chance(3, 1)); }, 0},
      {"chance(0, 1)", [](Rng& r) { EXPECT_FALSE(r.chance(0, 1)); }, 0},
      {"chance(5, 0)", [](Rng& r) { EXPECT_FALSE(r.chance(5, 0)); }, 0},
      {"chance(1, 2)", [](Rng& r) { r.chance(1, 2); }, 1},
      {"pick of none", [&](Rng& r) { EXPECT_EQ(r.pick(none), nullptr); }, 0},
      {"pick of one", [&](Rng& r) { EXPECT_EQ(*r.pick(one), 7); }, 0},
      {"pick of three", [&](Rng& r) { EXPECT_NE(r.pick(three), nullptr); }, 1},
      {"weighted pick, one live item", [&](Rng& r) { EXPECT_EQ(*r.weighted_pick(zero_then_one), 'B'); }, 0},
      {"weighted pick, all weight 0", [&](Rng& r) { EXPECT_EQ(r.weighted_pick(all_zero), nullptr); }, 0},
      {"weighted pick, two", [&](Rng& r) { EXPECT_NE(r.weighted_pick(two), nullptr); }, 1},
      {"shuffle of one",
       [](Rng& r) {
         std::vector<int> v{1};
         r.shuffle(v);
       },
       0},
      {"shuffle of five",
       [](Rng& r) {
         // Five items take four draws, one fewer than the length, and one item takes none. Sorting
         // afterwards shows that no item was lost or doubled.
         std::vector<int> v{1, 2, 3, 4, 5};
         r.shuffle(v);
         std::sort(v.begin(), v.end());
         EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4, 5}));
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint64_t seed : {0ull, 1ull, 0xDEADBEEFull}) {
      Rng before = Rng::from_seed(seed), r = before;
      c.op(r);
      EXPECT_EQ(draws_between(before, r), c.draws);
    }
  }
}

TEST(Rng, IndexTakesTheHighHalf) {
  // With n = 2^32 no output is rejected and the result is the top 32 bits.
  Rng a = Rng::from_seed(42), b = a;
  // Scaling a 64-bit output x to n gives x * n / 2^64, which for n = 2^32 is x >> 32. Taking the
  // low bits instead would fail here.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.index(uint64_t(1) << 32), b.next_u64() >> 32);
}

TEST(Rng, IndexStaysBelowN) {
  // 2^63 + 1 fits into 2^64 once and leaves 2^63 - 1 over, so it is a hard case for even scaling;
  // the last value is the largest possible n.
  const uint64_t ns[] = {2, 3, 7, 1000, (uint64_t(1) << 63) + 1, std::numeric_limits<uint64_t>::max()};
  Rng r = Rng::from_seed(7);
  for (uint64_t n : ns)
    for (int i = 0; i < 200; ++i) EXPECT_LT(r.index(n), n);
}

TEST(Rng, RangeIgnoresTheOrderOfItsBounds) {
  Rng a = Rng::from_seed(3), b = a;
  for (int i = 0; i < 200; ++i) {
    int64_t x = a.range(9, 3);
    EXPECT_EQ(x, b.range(3, 9));
    EXPECT_GE(x, 3);
    EXPECT_LE(x, 9);
  }
  // Equal states at the end show that both orders also used the same number of draws.
  EXPECT_EQ(a, b);
}

TEST(Rng, Derive) {
  const Rng parent = Rng::from_seed(0x1234);
  Rng p = parent;
  Rng c0 = p.derive("items#0");
  Rng c1 = p.derive("items#1");
  EXPECT_EQ(p, parent);  // not advanced
  EXPECT_NE(c0, c1);
  EXPECT_NE(c0.next_u64(), c1.next_u64());
  // Same label, equal parents: the same sequence, whatever was derived before.
  Rng again = parent.derive("items#1");
  // Derived from the constant parent, while p had already derived two children; the label and the
  // parent state alone decide the stream.
  Rng c1b = parent.derive("items#1");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(again.next_u64(), c1b.next_u64());
  EXPECT_NE(parent.derive(""), parent.derive("items#0"));
}

}  // namespace
}  // namespace vl_rando::rng
