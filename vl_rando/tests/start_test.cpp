// The pass "start" on the invented game body: the world it builds, the starting values it draws
// and the save-template bytes it writes.
#include "vl_rando/start.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>

#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::start {
namespace {

using namespace logic_testing;
using flags::MaxHearts;
using flags::StartingLives;
using flags::StartingTechs;
using flags::StartLimit;
using world::ItemId;

// Tests the start pass as a whole through apply, and its steps on their own: decide turns flags
// into StartingValues, using pick_start for items and spells, and write puts the values that
// differ from vanilla into the ROM. Where values are random, the test repeats the expected draws
// on a second generator with the same seed and compares both the values and the final generator
// state. The order of draws is therefore as binding as the results. The constant is a PRG offset:
// bank 5 begins at 5 * 0x4000 = 0x14000, and $BAE3 lies 0x3AE3 into it.
constexpr uint32_t kTemplate = 0x17AE3;  // bank 5 $BAE3

TEST(StartPass, DefaultFlagsBuildTheWorldAndTouchNothingElse) {
  Ctx ctx = pass_ctx("start");
  // Emptied first, so the 138 spots found below must come from apply and not from the fixture.
  ctx.state.world.spots.clear();
  ASSERT_TRUE(apply(ctx));
  // Equal to a fresh generator, so default flags take no draws.
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(ctx.spoiler.sections().empty());
  EXPECT_TRUE(ctx.run_log.empty());
  const world::World& w = ctx.state.world;
  EXPECT_EQ(w.spots.size(), 138u);
  EXPECT_TRUE(w.check_beatable);
  // No items, four heart containers and four magic containers.
  EXPECT_EQ(w.start_inventory, (world::Inventory{0, 4, 4}));
  EXPECT_EQ(w.heart_cap, 8);
  EXPECT_EQ(w.magic_cap, 8);
}

TEST(StartPass, RecordsWritesAndReportsTheStart) {
  Ctx ctx = pass_ctx("start");
  flags::StartFlags& f = ctx.flags.start;
  f.start_with_glove = f.start_with_raft = f.start_with_jump = true;
  f.starting_techs = StartingTechs::Both;
  f.starting_lives = StartingLives::L16;
  // Equal bounds fix the value without a draw. PlusOne then makes the maximum 6 + 1 = 7.
  f.heart_containers_min = f.heart_containers_max = 6;
  f.max_heart_containers = MaxHearts::PlusOne;
  f.magic_containers_min = f.magic_containers_max = 2;
  f.attack_level = 3, f.magic_level = 2, f.life_level = 5;
  ASSERT_TRUE(apply(ctx));

  EXPECT_EQ(section(ctx, "Start"), (std::vector<std::string>{
                                       "Items: Glove, Raft",
                                       "Spells: Jump",
                                       "Techniques: Downstab, Upstab",
                                       "Heart containers: 6 (of 7 in the game)",
                                       "Magic containers: 2",
                                       "Lives: 16",
                                       "Levels: attack 3, magic 2, life 5",
                                   }));
  // Bytes 0 to 2 are the attack, magic and life levels, 4 to 11 the spells, 12 magic, 13 hearts,
  // 14 to 21 the items and 31 the techniques. Jump is spell 1 and so sets byte 5; Glove and Raft
  // set bytes 15 and 16; both techniques give $10 | $04 = $14.
  EXPECT_EQ(bytes_at(ctx.rom, 5, 0xBAE3, 32),
            (std::vector<uint8_t>{3, 2, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 6, 0, 1,  //
                                  1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14}));
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xC359, 1), std::vector<uint8_t>{16});
  // Levels, spells, magic, hearts and items are one run; techniques and lives are their own.
  EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{kTemplate, 3}, {kTemplate + 4, 18}, {0x17B02, 1},
                                             {fixed(ctx.rom, 0xC359), 1}}));

  const world::World& w = ctx.state.world;
  EXPECT_EQ(w.start_inventory.items, world::item_set({ItemId::Glove, ItemId::Raft, ItemId::Jump, ItemId::Upstab,
                                                      ItemId::Downstab}));
  EXPECT_EQ(w.start_inventory.hearts, 6);
  EXPECT_EQ(w.start_inventory.magic, 2);
  // The heart cap follows the chosen maximum of 7, while magic keeps its cap of 8.
  EXPECT_EQ(w.heart_cap, 7);
  EXPECT_EQ(w.magic_cap, 8);
}

TEST(StartPass, LogsWhatTheVanillaWorldCannotReach) {
  fx::Layout l = fx::default_layout();
  // Cuts the first palace off from the rest of the map. The pass must not fail on this: it logs
  // the unreachable places and drops them from what is required, so the world still counts as
  // beatable.
  l.wall_around(fx::kWest, 52);
  Ctx ctx = pass_ctx("start", l);
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.run_log, std::vector<std::string>{"start: the vanilla world does not look like the game; not "
                                                  "required: Palace 1 Item Room, Palace 1 Boss, Palace 1 site"});
  EXPECT_EQ(ctx.state.world.unbeatable_reason(), std::nullopt);
}

TEST(StartPass, AnUnreadableWorldEndsThePass) {
  Ctx ctx = pass_ctx("start");
  // Leaves a single 16 KiB bank in the vanilla copy, with its owner list kept at the same length.
  // The world can't be read from it, and since that happens before any write, the working ROM
  // stays untouched.
  ctx.vanilla.prg.resize(0x4000);
  ctx.vanilla.prg_owner.resize(0x4000);
  const auto r = apply(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RandoError::Kind::Rom) << r.error().message();
  EXPECT_TRUE(runs(ctx.rom).empty());
}

// Expected (offset, bytes) writes of `write` for one set of values.
struct Expected {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

// Rows are written whole as soon as one value in them differs: life 2 alone writes the three
// levels 1, 1, 2, and Jump alone writes all eight spell bytes. Dash uses the fifth spell byte, the
// one Fire has.
TEST(StartWrite, OnlyTheRowsThatDiffer) {
  struct Case {
    const char* name;
    std::function<void(StartingValues&)> set;
    std::vector<Expected> want;  // lives at the fixed bank's $C359 use offset 0
  };
  const Case cases[] = {
      {"vanilla", [](StartingValues&) {}, {}},
      {"Jump alone", [](StartingValues& v) { v.spells = {ItemId::Jump}; }, {{0x17AE7, {0, 1, 0, 0, 0, 0, 0, 0}}}},
      {"Dash in Fire's byte", [](StartingValues& v) { v.spells = {ItemId::Shield, ItemId::Dash}; },
       {{0x17AE7, {1, 0, 0, 0, 1, 0, 0, 0}}}},
      {"both techniques", [](StartingValues& v) { v.upstab = v.downstab = true; }, {{0x17B02, {0x14}}}},
      {"upstab", [](StartingValues& v) { v.upstab = true; }, {{0x17B02, {0x04}}}},
      {"downstab", [](StartingValues& v) { v.downstab = true; }, {{0x17B02, {0x10}}}},
      {"16 lives", [](StartingValues& v) { v.lives = 16; }, {{0, {16}}}},
      {"one level", [](StartingValues& v) { v.life = 2; }, {{0x17AE3, {1, 1, 2}}}},
      {"magic", [](StartingValues& v) { v.magic = 8; }, {{0x17AEF, {8}}}},
      {"hearts", [](StartingValues& v) { v.hearts = 1; }, {{0x17AF0, {1}}}},
      {"the heart maximum has no byte", [](StartingValues& v) { v.max_hearts = 5; }, {}},
      {"items", [](StartingValues& v) { v.items = {ItemId::Candle, ItemId::MagicKey}; },
       {{0x17AF1, {1, 0, 0, 0, 0, 0, 0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx ctx = pass_ctx("start");
    // Default values are the vanilla start, so each case differs just by what its set function
    // changes.
    StartingValues v;
    c.set(v);
    ASSERT_TRUE(write(ctx.rom, v));
    std::vector<Claimed> want_runs;
    for (const Expected& w : c.want) {
      // Lives sit in the fixed bank, whose offset depends on the ROM's size, so it is worked out
      // here.
      const uint32_t at = w.offset ? w.offset : fixed(ctx.rom, 0xC359);
      want_runs.push_back({at, uint32_t(w.bytes.size())});
      EXPECT_EQ(std::vector<uint8_t>(ctx.rom.prg.begin() + at, ctx.rom.prg.begin() + at + w.bytes.size()), w.bytes);
    }
    // Comparing the full list of runs also catches a write the case did not expect.
    EXPECT_EQ(runs(ctx.rom), want_runs);
  }
}

TEST(StartWrite, ATemplateBeyondThePrgFails) {
  rom::Rom rom;
  // 0x10000 bytes end before the template at 0x17AE3. Attack has to differ from vanilla, or there
  // would be nothing to write and no error.
  rom.prg.assign(0x10000, 0);
  rom.prg_owner.assign(0x10000, 0);
  StartingValues v;
  v.attack = 2;
  const auto r = write(rom, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ROM: PRG write 0x17AE3+3 out of range");
}

// Runs `decide` on flags set by `set`, and replays the draws the values should take on a second
// generator of the same seed.
struct DecideCase {
  const char* name;
  std::function<void(flags::StartFlags&)> set;
  std::function<void(rng::Rng&, StartingValues&)> replay;
};

void check(const DecideCase& c, uint64_t seed) {
  SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
  Ctx ctx = pass_ctx("start", fx::default_layout(), seed);
  c.set(ctx.flags.start);
  const StartingValues got = decide(ctx);
  // Must use the seed given to pass_ctx, or the two generators would never agree.
  rng::Rng replayed = rng::Rng::from_seed(seed);
  StartingValues want;
  c.replay(replayed, want);
  EXPECT_EQ(got, want);
  // Catches a draw that is superfluous, missing or out of place even when the values happen to
  // match.
  EXPECT_EQ(ctx.rng, replayed);
}

// The shuffled order of pick_start.
std::array<size_t, 8> shuffled(rng::Rng& r) {
  // Takes the caller's generator by reference, so the shuffle's draws count in the replay.
  std::array<size_t, 8> order;
  std::iota(order.begin(), order.end(), size_t{0});
  r.shuffle(order);
  return order;
}

TEST(StartDecide, DrawsInOrderAndClamps) {
  // A replay that ignores its generator claims that the case draws nothing. Bounds may come in
  // either order, and values are clamped to 1 to 8: 0 hearts become 1, 9 magic become 8, and level
  // 12 becomes 8.
  const DecideCase cases[] = {
      {"hearts 6 to 3", [](auto& f) { f.heart_containers_min = 6, f.heart_containers_max = 3; },
       [](auto& r, auto& v) { v.hearts = uint8_t(r.range(3, 6)); }},
      {"hearts 0 and 0", [](auto& f) { f.heart_containers_min = f.heart_containers_max = 0; },
       [](auto&, auto& v) { v.hearts = 1; }},
      {"magic 9 and 9", [](auto& f) { f.magic_containers_min = f.magic_containers_max = 9; },
       [](auto&, auto& v) { v.magic = 8; }},
      {"PlusTwo over 7", [](auto& f) {
         // 7 + 2 = 9 is cut to the limit of 8.
         f.heart_containers_min = f.heart_containers_max = 7;
         f.max_heart_containers = MaxHearts::PlusTwo;
       },
       [](auto&, auto& v) { v.hearts = 7, v.max_hearts = 8; }},
      {"Two under 5", [](auto& f) {
         // The maximum can't lie below the starting hearts, so Two is raised to 5.
         f.heart_containers_min = f.heart_containers_max = 5;
         f.max_heart_containers = MaxHearts::Two;
       },
       [](auto&, auto& v) { v.hearts = 5, v.max_hearts = 5; }},
      {"Random maximum over 8", [](auto& f) {
         // Just the value 8 is possible between 8 and 8, so even Random takes no draw.
         f.heart_containers_min = f.heart_containers_max = 8;
         f.max_heart_containers = MaxHearts::Random;
       },
       [](auto&, auto& v) { v.hearts = 8, v.max_hearts = 8; }},
      {"levels", [](auto& f) { f.attack_level = 0, f.magic_level = 12, f.life_level = 8; },
       [](auto&, auto& v) { v.attack = 1, v.magic_level = 8, v.life = 8; }},
      {"random techniques", [](auto& f) { f.starting_techs = StartingTechs::Random; },
       [](auto& r, auto& v) {
         // Of seven equally likely results, 0 to 3 give no technique, 4 downstab, 5 upstab and 6
         // both.
         const uint64_t t = r.index(7);
         v.downstab = t == 4 || t == 6;
         v.upstab = t == 5 || t == 6;
       }},
      // Every step that draws, in the order items, spells, hearts, maximum, magic, techniques, lives.
      {"everything random", [](auto& f) {
         f.shuffle_starting_items = f.shuffle_starting_spells = true;
         f.heart_containers_min = 1, f.heart_containers_max = 8;
         f.max_heart_containers = MaxHearts::Random;
         f.magic_containers_min = 2, f.magic_containers_max = 7;
         f.starting_techs = StartingTechs::Random;
         f.starting_lives = StartingLives::Random;
       },
       [](auto& r, auto& v) {
         // Items draw completely before spells. Item ids start at 0 and spell ids at 28.
         for (auto* list : {&v.items, &v.spells}) {
           const auto order = shuffled(r);
           std::array<bool, 8> chosen{};
           // The chances are drawn in shuffled order, but the list is built in table order
           // afterwards, so the shuffle decides who gets which draw and not how the result is
           // sorted.
           for (size_t i : order) chosen[i] = r.chance(1, 4);
           for (size_t i = 0; i < 8; ++i)
             if (chosen[i]) list->push_back(ItemId{uint8_t((list == &v.items ? 0 : 28) + i)});
         }
         v.hearts = uint8_t(r.range(1, 8));
         // Drawn after the hearts because they are its lower bound: with 5 hearts the maximum is 5
         // to 8.
         v.max_hearts = uint8_t(r.range(v.hearts, 8));
         v.magic = uint8_t(r.range(2, 7));
         const uint64_t t = r.index(7);
         v.downstab = t == 4 || t == 6;
         v.upstab = t == 5 || t == 6;
         // Random lives range from 2 to 5.
         v.lives = uint8_t(2 + r.index(4));
       }},
  };
  for (const DecideCase& c : cases)
    for (uint64_t seed : {1, 2, 3, 77}) check(c, seed);
}

TEST(StartDecide, HeartBoundsInEitherOrderReachEveryValue) {
  // Collects results over 200 seeds to show that both ends, 3 and 6, can be reached, not just
  // values between them.
  std::set<uint8_t> seen;
  for (uint64_t seed = 0; seed < 200; ++seed) {
    Ctx ctx = pass_ctx("start", fx::default_layout(), seed);
    ctx.flags.start.heart_containers_min = 6;
    ctx.flags.start.heart_containers_max = 3;
    seen.insert(decide(ctx).hearts);
  }
  EXPECT_EQ(seen, (std::set<uint8_t>{3, 4, 5, 6}));
}

TEST(StartPick, SetFlagsFirstThenChancesUnderTheLimit) {
  constexpr std::array<ItemId, 8> table = {ItemId::Candle, ItemId::Glove, ItemId::Raft,   ItemId::Boots,
                                           ItemId::Flute,  ItemId::Cross, ItemId::Hammer, ItemId::MagicKey};
  struct Case {
    const char* name;
    std::array<bool, 8> set;
    bool shuffle;
    StartLimit limit;
  };
  // Covers more set flags than the limit allows, with and without shuffling, no set flags at all,
  // and one set flag that leaves room for up to three chance picks.
  const Case cases[] = {
      {"one of three, shuffling on", {true, false, true, false, false, false, true, false}, true, StartLimit::One},
      {"two of three, shuffling off", {true, false, true, false, false, false, true, false}, false, StartLimit::Two},
      {"shuffling alone", {}, true, StartLimit::NoLimit},
      {"one flag, then chances up to four", {false, false, false, false, false, true, false, false}, true,
       StartLimit::Four},
  };
  for (const Case& c : cases) {
    for (uint64_t seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      Ctx ctx = pass_ctx("start", fx::default_layout(), seed);
      const auto got = pick_start(ctx, table, c.set, c.shuffle, c.limit);

      rng::Rng r = rng::Rng::from_seed(seed);
      const auto order = shuffled(r);
      const size_t most = limit_count(c.limit);
      std::array<bool, 8> chosen{};
      size_t n = 0;
      // Set flags are taken first, without a draw. When there are more than the limit, the
      // shuffled order decides which ones win.
      for (size_t i : order)
        if (c.set[i] && n < most) chosen[i] = true, ++n;
      // The order of the conditions matters: chance is reached, and so draws, only for an entry
      // not yet chosen while there is still room. Testing it earlier would use up extra numbers.
      for (size_t i : order)
        if (c.shuffle && !chosen[i] && n < most && r.chance(1, 4)) chosen[i] = true, ++n;
      std::vector<ItemId> want;
      // The result follows the table, not the order of picking.
      for (size_t i = 0; i < 8; ++i)
        if (chosen[i]) want.push_back(table[i]);
      EXPECT_EQ(got, want);
      EXPECT_EQ(ctx.rng, r);
      EXPECT_LE(got.size(), most);
    }
  }
}

TEST(StartPick, ALimitOfOneTakesTheFirstSetFlagInShuffledOrderWithoutChances) {
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Ctx ctx = pass_ctx("start", fx::default_layout(), seed);
    const std::array<bool, 8> set = {false, true, false, false, true, false, false, true};
    const auto got = pick_start(ctx, world::kSpells, set, true, StartLimit::One);
    rng::Rng r = rng::Rng::from_seed(seed);
    // 8 means not found yet. Three flags are set, so a real index replaces it.
    size_t first = 8;
    for (size_t i : shuffled(r))
      if (set[i] && first == 8) first = i;
    EXPECT_EQ(got, std::vector<ItemId>{world::kSpells[first]});
    EXPECT_EQ(ctx.rng, r) << "seed " << seed;  // only the shuffle's seven draws
  }
}

}  // namespace
}  // namespace vl_rando::start
