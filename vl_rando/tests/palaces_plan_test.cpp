// The palaces plan: styles, room counts, item rooms, boss exits, the Thunderbird and drop rules as
// the options and the generator give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vl_rando/palaces/plan.hpp"

namespace vl_rando::palaces {
namespace {

using flags::PalaceLength;
using flags::PalaceStyle;

// Each call starts a fresh generator from the seed, so an earlier resolve in the same test can't
// shift the draws of a later one. The generator is discarded on return; a test that checks its
// final state has to build its own, as the defaults test does.
Plan resolve(const flags::Flags& f, uint64_t seed) {
  rng::Rng rng = rng::Rng::from_seed(seed);
  return Plan::resolve(f, rng);
}

TEST(PalacePlan, DefaultsAreTheVanillaGame) {
  const Plan p = resolve(flags::Flags{}, 1);
  EXPECT_TRUE(p.is_vanilla_game());
  EXPECT_EQ(p.counts, kVanillaCounts);
  // Six entries, for palaces 1-6 only: the Great Palace has a style, a count and a drop rule in
  // the plan, but no item room count.
  EXPECT_EQ(p.item_rooms, (std::array<size_t, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(p.drops, (std::array<uint8_t, 7>{1, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(p.thunderbird_required);
  // The shared style pick and the boss-exit coin are always drawn; nothing else is.
  rng::Rng rng = rng::Rng::from_seed(1), two = rng;
  (void)Plan::resolve(flags::Flags{}, rng);
  (void)two.index(6);
  (void)two.next_u64();
  // The second generator was copied before resolve drew, then took the two draws by hand in the
  // same order. Equal state means that an added or missing draw on the default path fails here,
  // even when the plan itself comes out the same.
  EXPECT_EQ(rng, two);
}

TEST(PalacePlan, RoomCounts) {
  struct Case {
    uint8_t palace;
    PalaceLength length;
    PalaceStyle style;
    // Both bounds are inclusive and must really be reached. A fixed count has lo equal to hi:
    // palace 1 at Full is 14 as Vanilla, but 12 to 16 as Tower.
    size_t lo, hi;
  };
  const Case cases[] = {
      {1, PalaceLength::Full, PalaceStyle::Vanilla, 14, 14},  {2, PalaceLength::Full, PalaceStyle::Shuffled, 21, 21},
      {7, PalaceLength::Full, PalaceStyle::Vanilla, 55, 55},  {1, PalaceLength::Full, PalaceStyle::Tower, 12, 16},
      {2, PalaceLength::Full, PalaceStyle::Tower, 18, 24},    {3, PalaceLength::Full, PalaceStyle::Tower, 13, 17},
      {4, PalaceLength::Full, PalaceStyle::Tower, 18, 24},    {5, PalaceLength::Full, PalaceStyle::Tower, 24, 32},
      {6, PalaceLength::Full, PalaceStyle::Tower, 23, 31},    {7, PalaceLength::Full, PalaceStyle::Tower, 47, 61},
      {1, PalaceLength::Random, PalaceStyle::Tower, 8, 16},   {1, PalaceLength::Short, PalaceStyle::Vanilla, 11, 11},
      {5, PalaceLength::Short, PalaceStyle::Shuffled, 23, 23}, {7, PalaceLength::Medium, PalaceStyle::Shuffled, 33, 44},
  };
  for (const Case& c : cases) {
    std::set<size_t> seen;
    // Enough seeds for both ends of the widest range to turn up, the 15 values from 47 to 61 of a
    // Tower palace 7. With far fewer seeds the equality checks below could fail though room_count
    // is right.
    for (uint64_t seed = 1; seed <= 200; ++seed) {
      rng::Rng rng = rng::Rng::from_seed(seed);
      const rng::Rng before = rng;
      seen.insert(room_count(c.palace, c.length, c.style, rng));
      // Only a fixed count at Full length is held to drawing nothing. The fixed Short cases, such
      // as 11 rooms for palace 1, are not checked for draws.
      if (c.lo == c.hi && c.length == PalaceLength::Full) {
        EXPECT_EQ(rng, before) << "no draw";
      }
    }
    // The set is ordered, so its first and last elements are the smallest and largest count seen.
    // Equality proves that no seed leaves the range and that some seed reaches each end.
    EXPECT_EQ(*seen.begin(), c.lo) << int(c.palace) << " " << int(c.length) << " " << int(c.style);
    EXPECT_EQ(*seen.rbegin(), c.hi) << int(c.palace) << " " << int(c.length) << " " << int(c.style);
  }
}

TEST(PalacePlan, Styles) {
  const std::set<PalaceStyle> vanilla_based = {PalaceStyle::Vanilla, PalaceStyle::Shuffled};
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    flags::Flags f;
    f.palaces.gp_style = PalaceStyle::Mirror;
    f.palaces.normal_style = PalaceStyle::Random;
    Plan p = resolve(f, seed);
    // Mirror is a choice and not a final style: the plan holds a concrete style here, whichever
    // one the normal palaces drew.
    EXPECT_EQ(p.styles[6], PalaceStyle::Reconstructed);
    // Random picks once for palaces 1-6 together. The range stops before index 6, the Great
    // Palace, which follows its own option.
    EXPECT_TRUE(std::ranges::all_of(p.styles.begin(), p.styles.begin() + 6, [&](PalaceStyle s) { return s == p.styles[0]; }));
    EXPECT_FALSE(vanilla_based.contains(p.styles[0]));

    f.palaces.gp_style = PalaceStyle::Random;
    f.palaces.normal_style = PalaceStyle::RandomPerPalace;
    p = resolve(f, seed);
    EXPECT_NE(p.styles[6], PalaceStyle::Mirror);
    EXPECT_NE(p.styles[6], PalaceStyle::VanillaWeighted);
    // With RandomPerPalace the palaces may differ, so only the ban on the vanilla styles is
    // checked, this time for the Great Palace too.
    for (PalaceStyle s : p.styles) EXPECT_FALSE(vanilla_based.contains(s)) << seed;
  }
  // Allowed, the vanilla styles do come up.
  flags::Flags f;
  f.palaces.normal_style = f.palaces.gp_style = PalaceStyle::RandomPerPalace;
  f.palaces.random_styles_allow_vanilla = true;
  std::set<PalaceStyle> seen;
  // 50 seeds of 7 palaces give 350 picks in one set. It shows that both vanilla styles can come
  // up, not in which palace.
  for (uint64_t seed = 1; seed <= 50; ++seed)
    for (PalaceStyle s : resolve(f, seed).styles) seen.insert(s);
  EXPECT_TRUE(seen.contains(PalaceStyle::Vanilla));
  EXPECT_TRUE(seen.contains(PalaceStyle::Shuffled));
  f.palaces.gp_style = PalaceStyle::VanillaWeighted;
  // VanillaWeighted is resolved to a concrete style as well, even while the vanilla styles are
  // allowed.
  EXPECT_EQ(resolve(f, 1).styles[6], PalaceStyle::Reconstructed);
}

TEST(PalacePlan, ItemRooms) {
  struct Case {
    const char* what;
    PalaceStyle style;
    flags::ItemRoomCount count;
    flags::Tri shuffle, mix;
    std::array<size_t, 6> expect;
  };
  using IR = flags::ItemRoomCount;
  using flags::Tri;
  const Case cases[] = {
      {"Two in a Vanilla palace is 1", PalaceStyle::Vanilla, IR::Two, Tri::On, Tri::On, {1, 1, 1, 1, 1, 1}},
      {"Two stays in a grown palace", PalaceStyle::Tower, IR::Two, Tri::On, Tri::On, {2, 2, 2, 2, 2, 2}},
      {"Zero without the item shuffle is 1", PalaceStyle::Tower, IR::Zero, Tri::Off, Tri::On, {1, 1, 1, 1, 1, 1}},
      {"a Random shuffle counts as off", PalaceStyle::Tower, IR::Zero, Tri::Random, Tri::On, {1, 1, 1, 1, 1, 1}},
      {"Zero with the shuffle and the mix", PalaceStyle::Tower, IR::Zero, Tri::On, Tri::On, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    flags::Flags f;
    f.palaces.normal_style = c.style;
    f.palaces.item_rooms_per_palace = c.count;
    f.items.shuffle_palace_items = c.shuffle;
    f.items.mix_overworld_and_palace_items = c.mix;
    EXPECT_EQ(resolve(f, 1).item_rooms, c.expect) << c.what;
  }
  // Without the mix, at least six item rooms in all: the top-up adds them, at most 3 a palace.
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    // The mix option keeps its default here, and the expected total relies on that not being On:
    // with the mix On, the same style, count and shuffle give six zeros in the table above.
    flags::Flags f;
    f.palaces.normal_style = PalaceStyle::Tower;
    f.palaces.item_rooms_per_palace = IR::Zero;
    f.items.shuffle_palace_items = Tri::On;
    const Plan p = resolve(f, seed);
    size_t total = 0;
    for (size_t n : p.item_rooms) {
      EXPECT_LE(n, 3u);
      total += n;
    }
    // The top-up starts from zero rooms and stops at exactly six, so 3, 3, 0, 0, 0, 0 would pass
    // and 4, 2, 0, 0, 0, 0 would not.
    EXPECT_EQ(total, 6u) << seed;
    f.palaces.item_rooms_per_palace = IR::Random;
    f.palaces.normal_length = PalaceLength::Short;  // palaces 1-4 stay below 16 rooms: 1 each
    const Plan q = resolve(f, seed);
    // Palaces 5 and 6 are left out of the comparison, as the bound of 16 rooms is only claimed for
    // the first four.
    EXPECT_EQ(std::vector<size_t>(q.item_rooms.begin(), q.item_rooms.begin() + 4), std::vector<size_t>(4, 1));
  }
}

TEST(PalacePlan, BossExitsThunderbirdDistanceDrops) {
  flags::Flags f;
  f.palaces.normal_style = PalaceStyle::Reconstructed;
  f.palaces.gp_style = PalaceStyle::Reconstructed;
  f.palaces.boss_rooms_exit = flags::BossRoomsExit::Palace;
  f.palaces.remove_thunderbird = true;
  f.palaces.thunderbird_required = flags::Tri::Off;
  f.palaces.dark_hero_min_distance = flags::DarkHeroDistance::Max;
  f.palaces.drop_style = flags::PalaceDropStyle::AnythingGoes;
  Plan p = resolve(f, 1);
  EXPECT_EQ(p.boss_exits, (std::array<bool, 6>{true, true, true, true, true, true}));
  EXPECT_TRUE(p.remove_thunderbird);
  EXPECT_FALSE(p.thunderbird_required);
  // The same Max option gives 16 here and 20 further down, after the styles have changed, so the
  // number belongs to the combination of options.
  EXPECT_EQ(p.dark_hero_distance, 16u);
  EXPECT_EQ(p.drops, (std::array<uint8_t, 7>{2, 2, 2, 2, 2, 2, 2}));
  EXPECT_FALSE(p.is_vanilla_game());

  f.palaces.normal_style = PalaceStyle::Tower;  // Tower and the vanilla styles never lead on
  f.palaces.gp_style = PalaceStyle::Vanilla;    // nor is the Thunderbird taken from a Vanilla Great Palace
  f.palaces.drop_style = flags::PalaceDropStyle::Balanced;
  std::set<uint8_t> drops;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    p = resolve(f, seed);
    // The options still ask for exits and for the Thunderbird's removal; the styles override both.
    // The empty braces make six false values.
    EXPECT_EQ(p.boss_exits, (std::array<bool, 6>{}));
    EXPECT_FALSE(p.remove_thunderbird);
    EXPECT_EQ(p.dark_hero_distance, 20u);
    drops.insert(p.drops.begin(), p.drops.end());
  }
  // The union of 280 values, 7 from each of 40 seeds: Balanced yields both 0 and 1, and never the
  // 2 of AnythingGoes.
  EXPECT_EQ(drops, (std::set<uint8_t>{0, 1}));

  // RandomAll gives every palace the one coin.
  f.palaces.normal_style = PalaceStyle::Sequential;
  f.palaces.boss_rooms_exit = flags::BossRoomsExit::RandomAll;
  std::set<bool> coins;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    p = resolve(f, seed);
    EXPECT_TRUE(std::ranges::all_of(p.boss_exits, [&](bool b) { return b == p.boss_exits[0]; }));
    coins.insert(p.boss_exits[0]);
  }
  // Both sides of the coin must come up within 20 seeds; otherwise a constant value would satisfy
  // the check in the loop.
  EXPECT_EQ(coins.size(), 2u);
}

}  // namespace
}  // namespace vl_rando::palaces
