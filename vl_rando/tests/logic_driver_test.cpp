// The passes "start", "stats" and "drops" in the driver's table, on the invented game body.
#include <gtest/gtest.h>

#include <set>

#include "vl_rando/driver.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando {
namespace {

namespace fx = vl_testkit::rando_rom;

// Every option of the three passes away from its default.
flags::Flags every_option() {
  flags::Flags f;
  flags::StartFlags& s = f.start;
  s.shuffle_starting_items = s.shuffle_starting_spells = true;
  s.start_with_candle = s.start_with_jump = true;
  s.start_items_limit = flags::StartLimit::Four;
  s.start_spells_limit = flags::StartLimit::Two;
  // Both ranges are open, 2 to 6 and 3 to 7, so these options leave the count to be settled by the
  // run instead of pinning it.
  s.heart_containers_min = 2, s.heart_containers_max = 6;
  s.magic_containers_min = 3, s.magic_containers_max = 7;
  s.max_heart_containers = flags::MaxHearts::Random;
  s.starting_techs = flags::StartingTechs::Random;
  s.starting_lives = flags::StartingLives::Random;
  s.attack_level = 2, s.magic_level = 3, s.life_level = 4;
  flags::StatsFlags& t = f.stats;
  t.shuffle_attack_exp = t.shuffle_magic_exp = t.shuffle_life_exp = true;
  t.scale_level_requirements_to_cap = true;
  t.attack_level_cap = 6, t.magic_level_cap = 5, t.life_level_cap = 7;
  t.attack_effectiveness = flags::AttackEffectiveness::AverageHigh;
  t.magic_effectiveness = flags::MagicEffectiveness::Average;
  t.life_effectiveness = flags::LifeEffectiveness::Average;
  flags::DropFlags& d = f.drops;
  d.shuffle_drop_frequency = d.randomize_drops = d.standardize_drops = true;
  d.small_pool.blue_jar = d.large_pool.key = true;
  return f;
}

// Comparing the bodies is not enough on its own: a pass that claims a byte and writes its old
// value back leaves the ROM equal but still adds a write run. The empty run list, the missing
// contents line and the empty log rule out such silent activity.
TEST(LogicPasses, DefaultFlagsLeaveBodyAndSpoilerAlone) {
  const auto body = fx::body(fx::build());
  const auto out = randomize_unverified(body, "seed", flags::Flags{}, std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->rom, body);
  EXPECT_TRUE(out->write_runs.empty());
  EXPECT_EQ(out->spoiler.find("Contents"), std::string::npos) << out->spoiler;
  EXPECT_TRUE(out->log.empty());
}

TEST(LogicPasses, EveryOptionRunsWithoutConflictsAndRepeats) {
  const auto body = fx::body(fx::build());
  const auto out = randomize_unverified(body, "seed", every_option(), std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  // Starting with the Candle makes "items" replace the Candle's item byte.
  EXPECT_NE(out->spoiler.find("Contents: Options, Start, Stats, Items, Drops\n"), std::string::npos) << out->spoiler;
  // One writer can own many runs, so a set keeps each name once. It is compared for equality
  // below, so a pass that writes unexpectedly fails the test just as a pass that stays idle does.
  std::set<std::string> writers;
  for (const rom::WriteRun& r : out->write_runs) writers.insert(r.writer);
  // "hints" draws the hash on the file-select screen.
  EXPECT_EQ(writers, (std::set<std::string>{"start", "stats", "items", "drops", "hints"}));
  // The two results are compared as wholes, which asks more of a repeated run than an equal ROM.
  EXPECT_EQ(randomize_unverified(body, "seed", every_option(), std::nullopt), out);
  // Body and flags stay the same here, so the seed text alone has to account for the different
  // ROM.
  const auto other = randomize_unverified(body, "other seed", every_option(), std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_NE(other->rom, out->rom);
}

}  // namespace
}  // namespace vl_rando
