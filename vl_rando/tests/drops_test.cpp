// The pass "drops" on the invented game body: pools, drop tables, the kill count and the shared
// counter patch.
#include "vl_rando/drops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::drops {
namespace {

using namespace logic_testing;

// Checks the item-drop pass by replaying its random draws on a second generator with the same
// seed, then comparing the bytes, the write runs, the spoiler lines and the final generator state.
// A matching generator state shows that the pass made the same number of draws in the same order,
// which decides what later draws return. The work runs from a pool of permitted drops, through an
// optional random fill, to an eight-entry table in bank 7. The kill count and the shared counter
// patch have tests of their own, including ones where the game code differs from what the patch
// expects.
constexpr uint8_t kKey = 0x88, kBlue = 0x90, kBag50 = 0x8A;

// Takes pointers to members, so a test names just the kinds it wants and the rest keep their
// default. The order of the list has no effect on the pool.
flags::DropPool pool_of(std::initializer_list<bool flags::DropPool::*> set) {
  flags::DropPool p;
  for (auto f : set) p.*f = true;
  return p;
}

TEST(DropsPass, DefaultFlagsDoNothing) {
  Ctx ctx = pass_ctx("drops");
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(ctx.spoiler.sections().empty());
}

// With one permitted kind there is nothing to choose, so the generator must stay at its seed. The
// large pool is left at its default, and the single eight-byte run shows that the large table at
// $E878 isn't written.
TEST(DropsPass, AOneKindPoolFillsTheTableWithoutADraw) {
  Ctx ctx = pass_ctx("drops");
  ctx.flags.drops.small_pool = pool_of({&flags::DropPool::key});
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE870, 8), std::vector<uint8_t>(8, kKey));
  EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{fixed(ctx.rom, 0xE870), 8}}));
  EXPECT_EQ(section(ctx, "Drops"),
            std::vector<std::string>{"Small enemies drop: key, key, key, key, key, key, key, key"});
}

// The table opens with a shuffle of the permitted codes, which guarantees each of them a slot, and
// fills the remaining slots with independent picks. With two codes that is slots 0 and 1 from the
// shuffle and slots 2 to 7 from `index(2)`. An empty pool gives no table and must leave the
// generator alone.
TEST(DropsTable, EveryCodeAtLeastOnceThenPicks) {
  for (uint64_t seed = 0; seed < 30; ++seed) {
    SCOPED_TRACE(seed);
    rng::Rng r = rng::Rng::from_seed(seed);
    const auto t = drop_table(r, pool_of({&flags::DropPool::blue_jar, &flags::DropPool::key}));
    ASSERT_TRUE(t);
    rng::Rng replay = rng::Rng::from_seed(seed);
    // The codes must start in pool order, blue jar before key, or the same shuffle would give
    // another result.
    std::vector<uint8_t> codes = {kBlue, kKey};
    replay.shuffle(codes);  // one draw
    Table want = {codes[0], codes[1]};
    for (size_t i = 2; i < 8; ++i) want[i] = codes[replay.index(2)];  // six more
    EXPECT_EQ(*t, want);
    EXPECT_EQ(r, replay);
  }
  rng::Rng r = rng::Rng::from_seed(5);
  EXPECT_EQ(drop_table(r, flags::DropPool{}), std::nullopt);
  EXPECT_EQ(r, rng::Rng::from_seed(5));
}

// The order is that of the pool's fields and not of the numbers: 0x92 comes after 0x8D, and 0x88
// is last. Shuffles and picks start from this order, so changing it changes the drops for a given
// seed.
TEST(DropsPool, CodesInPoolOrder) {
  const flags::DropPool all{true, true, true, true, true, true, true, true};
  EXPECT_EQ(pool_items(all), (std::vector<uint8_t>{0x90, 0x91, 0x8A, 0x8B, 0x8C, 0x8D, 0x92, 0x88}));
}

TEST(DropsPool, FillCoinsEveryEntryNotSet) {
  // A set entry stays without a draw; the seven others take a coin each, in pool order.
  for (uint64_t seed = 0; seed < 20; ++seed) {
    rng::Rng r = rng::Rng::from_seed(seed);
    flags::DropPool p = pool_of({&flags::DropPool::red_jar});
    fill_pool(r, p);
    rng::Rng replay = rng::Rng::from_seed(seed);
    std::vector<bool> want;
    // Entry 1 is the red jar, already set. The `||` stops before `index(2)` there, so the replay
    // uses seven draws and not eight.
    for (size_t i = 0; i < 8; ++i) want.push_back(i == 1 || replay.index(2) == 1);
    const auto got = pool_items(p);
    std::vector<uint8_t> want_codes;
    const uint8_t order[8] = {0x90, 0x91, 0x8A, 0x8B, 0x8C, 0x8D, 0x92, 0x88};
    for (size_t i = 0; i < 8; ++i)
      if (want[i]) want_codes.push_back(order[i]);
    EXPECT_EQ(got, want_codes) << seed;
    EXPECT_EQ(r, replay) << seed;
  }
}

TEST(DropsPool, AnEmptyFillStartsAgain) {
  // A seed whose first eight coins all come up 0.
  uint64_t seed = 0;
  // The search has no upper limit and ends at the first seed whose eight coins all miss, about one
  // seed in 256 with fair coins.
  for (;; ++seed) {
    rng::Rng r = rng::Rng::from_seed(seed);
    bool any = false;
    for (int i = 0; i < 8; ++i) any |= r.index(2) == 1;
    if (!any) break;
  }
  rng::Rng r = rng::Rng::from_seed(seed);
  flags::DropPool p;
  fill_pool(r, p);
  EXPECT_FALSE(pool_items(p).empty());
  // Skipping the eight failed coins and filling a fresh pool must give the same pool and generator
  // state. So the retry goes on from where the generator stands and doesn't reseed.
  rng::Rng replay = rng::Rng::from_seed(seed);
  for (int i = 0; i < 8; ++i) replay.index(2);
  flags::DropPool second;
  fill_pool(replay, second);
  EXPECT_EQ(p, second);
  EXPECT_EQ(r, replay);
}

// The draw order is both fills first, then both tables, small before large each time. Swapping any
// two of these steps would change the result for the same seed.
TEST(DropsPass, RandomizedPoolsDrawSmallThenLarge) {
  Ctx ctx = pass_ctx("drops");
  ctx.flags.drops.randomize_drops = true;
  ctx.flags.drops.small_pool = pool_of({&flags::DropPool::small_bag});
  ASSERT_TRUE(apply(ctx));
  rng::Rng r = rng::Rng::from_seed(1);
  flags::DropPool small = pool_of({&flags::DropPool::small_bag}), large;
  fill_pool(r, small);
  fill_pool(r, large);
  // Declarators in one declaration are initialised from left to right, so the small table draws
  // before the large one.
  const auto ts = drop_table(r, small), tl = drop_table(r, large);
  EXPECT_EQ(ctx.rng, r);
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE870, 8), std::vector<uint8_t>(ts->begin(), ts->end()));
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE878, 8), std::vector<uint8_t>(tl->begin(), tl->end()));
  // The 50 bag was set before the fill, which keeps set entries, and a table holds each permitted
  // code at least once, so it has to turn up here.
  EXPECT_NE(std::find(ts->begin(), ts->end(), kBag50), ts->end());
  ASSERT_EQ(section(ctx, "Drops").size(), 2u);
  EXPECT_TRUE(section(ctx, "Drops")[1].starts_with("Large enemies drop: "));
}

// The count is written only if the code around it matches. With the first frequency byte changed,
// $E8A0 keeps 0x06, yet the draw is still made and the spoiler line still appears. Later draws
// therefore don't depend on whether the guard matched.
TEST(DropsPass, KillCountBehindItsGuard) {
  for (const bool guarded : {true, false}) {
    SCOPED_TRACE(guarded);
    fx::Layout l = fx::default_layout();
    if (!guarded) l.drops.frequency[0] = 0xC5;
    Ctx ctx = pass_ctx("drops", l);
    ctx.flags.drops.shuffle_drop_frequency = true;
    ASSERT_TRUE(apply(ctx));
    rng::Rng r = rng::Rng::from_seed(1);
    // `index(5)` gives 0 to 4, so the count runs from 4 to 8.
    const uint8_t kills = uint8_t(4 + r.index(5));
    EXPECT_EQ(ctx.rng, r);
    EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE8A0, 1), std::vector<uint8_t>{guarded ? kills : uint8_t(0x06)});
    EXPECT_EQ(runs(ctx.rom).size(), guarded ? 1u : 0u);
    EXPECT_EQ(section(ctx, "Drops"), std::vector<std::string>{fmt::format("An item drops every {} kills", kills)});
  }
}

// Comparing whole sets checks two things over the 200 seeds: no count falls outside 4 to 8, and
// all five turn up.
TEST(DropsPass, KillCountsStayFromFourToEight) {
  std::set<uint8_t> seen;
  for (uint64_t seed = 0; seed < 200; ++seed) {
    Ctx ctx = pass_ctx("drops", fx::default_layout(), seed);
    ctx.flags.drops.shuffle_drop_frequency = true;
    ASSERT_TRUE(apply(ctx));
    seen.insert(bytes_at(ctx.rom, 7, 0xE8A0, 1)[0]);
  }
  EXPECT_EQ(seen, (std::set<uint8_t>{4, 5, 6, 7, 8}));
}

TEST(DropsStandardize, SharedCounterStub) {
  Ctx ctx = pass_ctx("drops");
  ctx.flags.drops.standardize_drops = true;
  ASSERT_TRUE(apply(ctx));
  // The first free range of the fixed bank starts at $D39A.
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xD39A, 18),
            (std::vector<uint8_t>{0xC0, 0x02, 0xF0, 0x07, 0xAD, 0xFF, 0x06, 0xEE, 0xFF, 0x06, 0x60, 0xAD, 0xFE,
                                  0x06, 0xEE, 0xFE, 0x06, 0x60}));
  // The patched site holds 0x20 and then the stub's address, low byte first: 0x9A, 0xD3 for $D39A.
  // If the stub is placed elsewhere, these two bytes must follow it.
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE8AD, 3), (std::vector<uint8_t>{0x20, 0x9A, 0xD3}));
  EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{fixed(ctx.rom, 0xD39A), 18}, {fixed(ctx.rom, 0xE8AD), 3}}));
  EXPECT_EQ(section(ctx, "Drops"), std::vector<std::string>{"Drops are standardized"});
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
}

// The patch replaces the counter load only where it finds the expected bytes. On other bytes it
// succeeds without writing, and the spoiler line still reports the option.
TEST(DropsStandardize, AnotherLoadIsLeftAloneButReported) {
  fx::Layout l = fx::default_layout();
  l.drops.counter_load = {0xBD, 0x1C, 0x05};
  Ctx ctx = pass_ctx("drops", l);
  ctx.flags.drops.standardize_drops = true;
  ASSERT_TRUE(apply(ctx));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_EQ(ctx.rom.pools, ctx.vanilla.pools);  // no space taken
  EXPECT_EQ(section(ctx, "Drops"), std::vector<std::string>{"Drops are standardized"});
}

// Both arrays shrink together so that they keep the same length. The site $E8AD lies 0x28AD bytes
// after $C000, beyond the 0x2000 that remain, so the call returns an error.
TEST(DropsStandardize, APrgWithoutTheSiteFails) {
  Ctx ctx = pass_ctx("drops");
  ctx.rom.prg.resize(0x2000);
  ctx.rom.prg_owner.resize(0x2000);
  const auto r = standardize(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ROM: PRG range 0x28AD+3 out of range");
}

// Codes outside the pool give "?", even 0x89, which sits between the key's 0x88 and the 50 bag's
// 0x8A.
TEST(DropsSpoiler, NamesOfDropCodes) {
  const std::pair<uint8_t, std::string_view> cases[] = {
      {0x90, "blue jar"}, {0x91, "red jar"}, {0x8A, "50 bag"}, {0x8B, "100 bag"}, {0x8C, "200 bag"},
      {0x8D, "500 bag"},  {0x92, "1-up"},    {0x88, "key"},    {0x89, "?"},       {0x00, "?"},
  };
  // The cast makes a failure print the code as a number, since a `uint8_t` would be streamed as a
  // character.
  for (const auto& [code, name] : cases) EXPECT_EQ(drop_name(code), name) << int(code);
}

}  // namespace
}  // namespace vl_rando::drops
