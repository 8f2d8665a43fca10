// The overworld plan: the order and number of its draws, the biome and climate remaps, the
// combined switches; and the overworld spoiler lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/overworld/plan.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld {
namespace {

using flags::Flags;
using flags::RandomFlagRate;
using flags::Tri;
using rng::Rng;

// Every test here starts from a known generator state, so a copy of it can replay the draws that
// resolve makes.
Rng seeded(uint64_t seed) { return Rng::from_seed(seed); }

// `draws` raw outputs past `r`.
Rng advanced(Rng r, int draws) {
  // `r` is a copy, so the caller's generator doesn't move. Comparing the result with the generator
  // given to resolve tells how many draws were made.
  for (int i = 0; i < draws; ++i) r.next_u64();
  return r;
}

// The four coins are drawn even when no setting needs them, which keeps later draws at the same
// place in the sequence.
TEST(OverworldPlan, DefaultFlagsDrawOnlyTheFourCoins) {
  for (uint64_t seed = 0; seed < 16; ++seed) {
    Rng rng = seeded(seed);
    Rng expect = rng;
    const Plan p = resolve(Flags{}, rng);
    // The coin is the top bit of a raw output: a value of 0x8000000000000000 or more turns the
    // continent, a smaller one does not.
    EXPECT_EQ(p.west_turned, expect.next_u64() >> 63 == 1);
    EXPECT_EQ(p.dm_turned, expect.next_u64() >> 63 == 1);
    EXPECT_EQ(p.east_turned, expect.next_u64() >> 63 == 1);
    EXPECT_EQ(p.rocks_on_path, expect.next_u64() >> 63 == 1);
    // Equal generator states show that no fifth draw was made; equal plan values alone would not.
    EXPECT_EQ(rng, expect) << seed;
  }
}

// Each row: one change to the default flags, the draws it costs beyond the coins, and what
// the plan must hold.
struct PlanCase {
  const char* name;
  std::function<void(Flags&)> set;
  // Leaves out the four coins, so a setting that is fixed costs 0 and one that is settled by a
  // single draw costs 1.
  int extra_draws;
  std::function<bool(const Plan&)> holds;
};

TEST(OverworldPlan, CaseTable) {
  const std::vector<PlanCase> cases = {
      {"dm dry canyon is canyon after its coin", [](Flags& f) { f.overworld.dm_biome = Biome::DryCanyon; }, 1,
       [](const Plan& p) { return p.biomes[1] == Biome::Canyon; }},
      {"west volcano is caldera", [](Flags& f) { f.overworld.west_biome = Biome::Volcano; }, 0,
       [](const Plan& p) { return p.biomes[0] == Biome::Caldera; }},
      {"east caldera is volcano", [](Flags& f) { f.overworld.east_biome = Biome::Caldera; }, 0,
       [](const Plan& p) { return p.biomes[2] == Biome::Volcano; }},
      {"maze canyon is vanilla-like without a coin", [](Flags& f) { f.overworld.maze_biome = Biome::DryCanyon; }, 0,
       [](const Plan& p) { return p.biomes[3] == Biome::Vanillalike; }},
      {"maze islands is vanilla-like", [](Flags& f) { f.overworld.maze_biome = Biome::Islands; }, 0,
       [](const Plan& p) { return p.biomes[3] == Biome::Vanillalike; }},
      {"maze vanilla shuffle stays", [](Flags& f) { f.overworld.maze_biome = Biome::VanillaShuffle; }, 0,
       [](const Plan& p) { return p.biomes[3] == Biome::VanillaShuffle; }},
      {"dm vanilla-weighted climate is classic", [](Flags& f) { f.overworld.dm_climate = Climate::VanillaWeighted; },
       0, [](const Plan& p) { return p.climates[1] == Climate::Classic; }},
      {"great palace on without a swap", [](Flags& f) { f.overworld.shuffle_great_palace = Tri::On; }, 0,
       [](const Plan& p) { return !p.great_palace_swap && !p.palace_swap; }},
      {"great palace random without a swap still draws",
       [](Flags& f) { f.overworld.shuffle_great_palace = Tri::Random; }, 1,
       [](const Plan& p) { return !p.great_palace_swap; }},
      {"great palace on follows the swap",
       [](Flags& f) {
         // The Great Palace can only move along with the palace swap, so this row needs both
         // switches, while the two rows before it show that without the swap the result is off.
         f.overworld.shuffle_great_palace = Tri::On;
         f.overworld.palaces_swap_continents = Tri::On;
       },
       0, [](const Plan& p) { return p.great_palace_swap && p.palace_swap; }},
      {"no encounters: no shuffle, unsafe kept",
       [](Flags& f) {
         // A rate of None cancels the encounter shuffle but leaves the unsafe path and lava
         // switches as set, and the one flag fills all three rates.
         f.overworld.encounter_rate = EncounterRate::None;
         f.overworld.shuffle_encounters = Tri::On;
         f.overworld.allow_unsafe_path_encounters = true;
         f.overworld.include_lava_in_encounter_shuffle = true;
       },
       0,
       [](const Plan& p) {
         return !p.shuffle_encounters && p.unsafe_encounters && p.lava_encounters &&
                p.rates == std::array{EncounterRate::None, EncounterRate::None, EncounterRate::None};
       }},
      {"hidden shuffle off on a vanilla east", [](Flags& f) { f.overworld.shuffle_hidden_locations = Tri::On; }, 0,
       [](const Plan& p) { return !p.shuffle_hidden; }},
      {"hidden shuffle off when nothing is hidden",
       [](Flags& f) {
         // The east biome would allow the shuffle here; it is off because neither the palace nor
         // Kasuto is hidden, so there is no hiding to move.
         f.overworld.shuffle_hidden_locations = Tri::On;
         f.overworld.east_biome = Biome::Islands;
         f.overworld.hide_palace = Tri::Off;
         f.overworld.hide_kasuto = Tri::Off;
       },
       0, [](const Plan& p) { return !p.shuffle_hidden; }},
      {"hidden shuffle on a shuffled east",
       [](Flags& f) {
         // One hidden place is enough: Kasuto is shown, but the palace keeps its default hiding
         // and the east is not vanilla.
         f.overworld.shuffle_hidden_locations = Tri::On;
         f.overworld.east_biome = Biome::VanillaShuffle;
         f.overworld.hide_kasuto = Tri::Off;
       },
       0, [](const Plan& p) { return p.shuffle_hidden; }},
      {"bagu woods need a generated west", [](Flags& f) { f.overworld.west_biome = Biome::VanillaShuffle; }, 0,
       [](const Plan& p) { return !p.bagu_woods; }},
      {"bagu woods on a generated west", [](Flags& f) { f.overworld.west_biome = Biome::Mountainous; }, 0,
       [](const Plan& p) { return p.bagu_woods && p.generated(Cont::West); }},
      {"flags as set",
       [](Flags& f) {
         // These values differ from one another in type and meaning but need no remap, so each
         // must reach the plan unchanged and without a draw.
         f.overworld.west_size = ContinentSize::Small;
         f.overworld.dm_size = DmSize::Tiny;
         f.overworld.maze_size = MazeSize::Medium;
         f.overworld.continent_connections = ContinentConnections::AnythingGoes;
         f.overworld.legacy_vanilla_shuffled_locations = true;
         f.overworld.allow_connection_caves_blocked = true;
         f.overworld.less_important_locations = LessImportantLocations::Remove;
         f.overworld.river_devil_blocker = RiverDevilBlocker::Siege;
         f.overworld.encounter_rate = EncounterRate::Half;
       },
       0,
       [](const Plan& p) {
         return p.west_size == ContinentSize::Small && p.dm_size == DmSize::Tiny && p.maze_size == MazeSize::Medium &&
                p.connections == ContinentConnections::AnythingGoes && p.legacy_shuffle && p.allow_caves_blocked &&
                p.less_important == LessImportantLocations::Remove && p.river_devil == RiverDevilBlocker::Siege &&
                p.rates[1] == EncounterRate::Half;
       }},
  };
  for (const PlanCase& c : cases) {
    // Several seeds, because a row with an extra draw must hold whichever way that draw falls.
    for (uint64_t seed = 0; seed < 8; ++seed) {
      Flags f;
      c.set(f);
      Rng rng = seeded(seed);
      // Copied before resolve, which moves `rng` on.
      const Rng before = rng;
      const Plan p = resolve(f, rng);
      // A setting that drew too often, or skipped its draw when the result wasn't needed, would
      // shift every later draw for the same seed. This catches it even when the plan looks right.
      EXPECT_EQ(rng, advanced(before, 4 + c.extra_draws)) << c.name;
      EXPECT_TRUE(c.holds(p)) << c.name << " seed " << seed;
    }
  }
}

// Every setting Random: the draws, in the order they are made, decide the plan.
TEST(OverworldPlan, AllRandomDrawOrder) {
  // The order of entries is part of the result, since a drawn index picks from it. Volcano is not
  // in the list; the east gets it by remapping Caldera.
  constexpr std::array<Biome, 7> table = {Biome::Vanillalike, Biome::Islands,        Biome::Canyon, Biome::Caldera,
                                          Biome::Mountainous, Biome::VanillaShuffle, Biome::Vanilla};
  constexpr std::array<Climate, 5> climates = {Climate::Classic, Climate::VanillaWeighted, Climate::Chaos,
                                               Climate::GreatLakes, Climate::Scrubland};
  // Death Mountain has no vanilla-weighted climate, so its draw is out of 4 where the other two
  // are out of 5.
  constexpr std::array<Climate, 4> dm_climates = {Climate::Classic, Climate::Chaos, Climate::GreatLakes,
                                                  Climate::Scrubland};
  Flags f;
  // Makes each Random switch below come on with a chance of 1 in 4.
  f.start.random_flag_rate = RandomFlagRate::Quarter;
  auto& o = f.overworld;
  o.west_biome = o.dm_biome = o.east_biome = o.maze_biome = Biome::Random;
  o.west_climate = o.dm_climate = o.east_climate = Climate::Random;
  o.good_boots = o.generate_bagu_woods = o.restrict_connection_cave_shuffle = o.east_rocks = o.hide_palace =
      o.hide_kasuto = o.shuffle_hidden_locations = o.palaces_swap_continents = o.shuffle_great_palace =
          o.shuffle_encounters = Tri::Random;
  o.less_important_locations = LessImportantLocations::Random;
  o.river_devil_blocker = RiverDevilBlocker::Random;
  o.encounter_rate = EncounterRate::Random;
  // Makes sure the sweep really meets a maze draw that has to be remapped; without it the maze
  // check could pass on easy draws alone.
  bool saw_caldera_maze = false;
  for (uint64_t seed = 0; seed < 64; ++seed) {
    Rng rng = seeded(seed);
    // `e` replays the draws in step with resolve, so the order of the statements below is the
    // order being tested. Moving one that draws breaks the test.
    Rng e = rng;
    const Plan p = resolve(f, rng);
    EXPECT_EQ(p.west_turned, e.index(2) == 1);
    EXPECT_EQ(p.dm_turned, e.index(2) == 1);
    EXPECT_EQ(p.east_turned, e.index(2) == 1);
    EXPECT_EQ(p.rocks_on_path, e.index(2) == 1);
    EXPECT_EQ(p.biomes[0], table[e.index(7)]);
    EXPECT_EQ(p.biomes[1], table[e.index(7)]);
    const Biome east = table[e.index(7)];
    // Only the east remaps Caldera, while the west and Death Mountain keep the drawn entry. Index
    // 3 thus gives Caldera in the west and Volcano in the east.
    EXPECT_EQ(p.biomes[2], east == Biome::Caldera ? Biome::Volcano : east);
    const Biome maze = table[e.index(7)];
    saw_caldera_maze |= maze == Biome::Caldera;
    // The maze keeps only the two vanilla kinds. Index 5 stays VanillaShuffle, while index 3,
    // Caldera, becomes Vanillalike.
    EXPECT_EQ(p.biomes[3], maze == Biome::Vanilla || maze == Biome::VanillaShuffle ? maze : Biome::Vanillalike);
    EXPECT_EQ(p.climates[0], climates[e.index(5)]);
    EXPECT_EQ(p.climates[1], dm_climates[e.index(4)]);
    EXPECT_EQ(p.climates[2], climates[e.index(5)]);
    EXPECT_EQ(p.good_boots, e.chance(1, 4));
    // Held in a local, like `hidden` and `encounters` below: the draw happens here, but the final
    // value is compared once all draws are done, as it may depend on other settings.
    const bool bagu = e.chance(1, 4);
    EXPECT_EQ(p.restrict_connection_caves, e.chance(1, 4));
    EXPECT_EQ(p.east_rocks, e.chance(1, 4));
    EXPECT_EQ(p.hide_palace, e.chance(1, 4));
    EXPECT_EQ(p.hide_kasuto, e.chance(1, 4));
    const bool hidden = e.chance(1, 4);
    EXPECT_EQ(p.palace_swap, e.chance(1, 4));
    // The draw stands to the left of &&, so it is made even when the palaces don't swap. With the
    // operands the other way round, short-circuiting would skip it and put the rest out of step.
    EXPECT_EQ(p.great_palace_swap, e.chance(1, 4) && p.palace_swap);
    const bool encounters = e.chance(1, 4);
    // The casts rely on the concrete settings being the enum values 0 to 2, with index(3) giving
    // one of them.
    EXPECT_EQ(p.less_important, LessImportantLocations(e.index(3)));
    EXPECT_EQ(p.river_devil, RiverDevilBlocker(e.index(3)));
    // A random rate is drawn once for each of the three entries, so they can differ, unlike a
    // fixed rate, which fills them all alike.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.rates[i], EncounterRate(e.index(3)));
    EXPECT_EQ(rng, e) << seed;
    EXPECT_EQ(p.bagu_woods, bagu && p.generated(Cont::West));
    // Needs the drawn switch, at least one of the two hidden places and an east that is not
    // vanilla.
    EXPECT_EQ(p.shuffle_hidden, hidden && (p.hide_palace || p.hide_kasuto) && p.biomes[2] != Biome::Vanilla);
    EXPECT_EQ(p.shuffle_encounters, encounters);
    // Wetlands is missing from both climate lists, so a random choice must not produce it.
    for (Climate c : p.climates) EXPECT_NE(c, Climate::Wetlands);
  }
  EXPECT_TRUE(saw_caldera_maze);
}

// Only one switch is Random here, so its draw comes right after the four coins, and each rate can
// be checked by its exact fraction.
TEST(OverworldPlan, RandomSwitchOdds) {
  const std::array<std::pair<RandomFlagRate, std::pair<uint64_t, uint64_t>>, 4> odds = {{
      {RandomFlagRate::Quarter, {1, 4}},
      {RandomFlagRate::Half, {1, 2}},
      {RandomFlagRate::ThreeQuarters, {3, 4}},
      {RandomFlagRate::NinetyPercent, {9, 10}},
  }};
  for (const auto& [rate, frac] : odds)
    for (uint64_t seed = 0; seed < 16; ++seed) {
      Flags f;
      f.start.random_flag_rate = rate;
      f.overworld.east_rocks = Tri::Random;
      Rng rng = seeded(seed);
      // Copied from `rng` before resolve moves it, and set just past the coins.
      Rng e = advanced(rng, 4);
      EXPECT_EQ(resolve(f, rng).east_rocks, e.chance(frac.first, frac.second));
      EXPECT_EQ(rng, e);
    }
}

TEST(OverworldPlan, Names) {
  EXPECT_EQ(biome_name(Biome::VanillaShuffle), "Vanilla (shuffled locations)");
  EXPECT_EQ(biome_name(Biome::Vanillalike), "Vanilla-like");
  EXPECT_EQ(biome_name(Biome::DryCanyon), "Dry canyon");
  EXPECT_EQ(biome_name(Biome::RandomNoVanillaOrShuffle), "Random (no vanilla or shuffle)");
  EXPECT_EQ(rate_name(EncounterRate::None), "None");
  // The low bit of a scene number is the half, 0 for north and 1 for south, and the rest is the
  // terrain. 7 is 3 * 2 + 1, terrain 3 in the south, so "swamp (south)". Terrains without a name,
  // such as those of 14 and 63, come out as "?" but keep their half.
  const std::vector<std::pair<uint8_t, std::string>> scenes = {
      {0, "desert (north)"}, {1, "desert (south)"}, {2, "grass (north)"},    {7, "swamp (south)"},
      {8, "graveyard (north)"}, {11, "road (south)"}, {13, "lava (south)"}, {14, "? (north)"},
      {63, "? (south)"}};
  for (const auto& [t, name] : scenes) EXPECT_EQ(scene_name(t), name) << int(t);
}

using testing::fixture_rom;
using testing::read_all;

// Gives an empty list when no such section was written, so a spoiler that stayed silent shows up
// as a failed comparison.
std::vector<std::string> overworld_lines(const Ctx& ctx) {
  for (const auto& s : ctx.spoiler.sections())
    if (s.name == "Overworld") return s.lines;
  return {};
}

// The biomes are set in the plan alone and the continents are as read, so location lines must
// depend on a continent having changed, not on its biome. Default rates and the vanilla
// connections add no lines either.
TEST(OverworldSpoiler, UnchangedContinentsGiveOnlyTheirBiomes) {
  const rom::Rom rom = fixture_rom();
  const auto conts = read_all(rom);
  Plan p;
  p.biomes = {Biome::Vanilla, Biome::Islands, Biome::VanillaShuffle, Biome::Vanilla};
  Ctx ctx;
  spoil(ctx, conts, p, {});
  connect::spoil(ctx, connect::VANILLA_ASSIGNMENT);
  EXPECT_EQ(overworld_lines(ctx),
            (std::vector<std::string>{"West Realm: Vanilla", "Death Mountain: Islands",
                                      "East Realm: Vanilla (shuffled locations)", "Maze Island: Vanilla"}));
}

TEST(OverworldSpoiler, ChangedLocationsRatesScenesAndConnections) {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  continent::Continent& east = conts[2];
  // This mark alone brings out the location list; the places themselves stay where the fixture put
  // them.
  east.locs_changed = true;
  Plan p;
  // The entries stand for the west, for Death Mountain and Maze Island together, and for the east,
  // as the rate line below spells out.
  p.rates = {EncounterRate::Half, EncounterRate::Normal, EncounterRate::None};
  Ctx ctx;
  const std::vector<std::string> scenes = {"West/DM: 3 -> area 5 page 1"};
  spoil(ctx, conts, p, scenes);
  connect::Assignment a = connect::VANILLA_ASSIGNMENT;
  // Only this one connection differs from vanilla, yet the spoiler then lists all four.
  a[2] = {Cont::West, Cont::East};
  connect::spoil(ctx, a);

  const std::vector<std::string> lines = overworld_lines(ctx);
  // Four biome lines at the front and six lines at the end. With fewer than ten, the slices below
  // would overlap or run outside the list.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"West Realm: Vanilla", "Death Mountain: Vanilla", "East Realm: Vanilla",
                                      "Maze Island: Vanilla"}));
  // The fixture lays slot s out at column 1 + 3 (s mod 21), row 2 + 4 (s div 21), and hides
  // Palace 6 and New Kasuto elsewhere; every placed East Realm slot with a definition (all but
  // slot 22) has a line, in slot order.
  EXPECT_EQ(lines[4], "  East Realm / Forest by Nabooru: column 1, row 2");
  const std::vector<std::string> places(lines.begin() + 4, lines.end() - 6);
  // The count below takes one off for slot 22, which is right only if that slot is placed.
  ASSERT_TRUE(east.is_placed(loc::kEastShadow));
  EXPECT_EQ(places.size(), east.placed().size() - 1);
  // A missing line gives the size of `places`, which the ASSERT_LT in the loop then reports.
  const auto index_of = [&](std::string_view l) { return std::ranges::find(places, l) - places.begin(); };
  // Palace 5 shows the layout rule: column 31 is 1 + 3 * 10 and row 10 is 2 + 4 * 2, which makes
  // it slot 2 * 21 + 10 = 52. The two hidden places don't follow the rule but still have to appear
  // in slot order.
  const std::vector<std::string> ordered = {
      "  East Realm / New Kasuto: column 61, row 51 [hidden: hammer]",
      "  East Realm / Palace 5: column 31, row 10 (palace 5)",
      "  East Realm / Palace 6: column 45, row 72 (palace 6) [hidden: flute]",
      "  East Realm / Great Palace: column 37, row 10 (palace 7)",
  };
  for (size_t k = 0; k < ordered.size(); ++k) {
    ASSERT_LT(index_of(ordered[k]), std::ssize(places)) << ordered[k];
    // The first entry has no predecessor to compare with. Checking neighbours is enough to fix the
    // order of the whole list.
    if (k > 0) {
      EXPECT_LT(index_of(ordered[k - 1]), index_of(ordered[k]));
    }
  }
  // The tail has a fixed order: the rates, the scene lines, then the connections. The scene text
  // is passed in ready-made and only gets its prefix here.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()),
            (std::vector<std::string>{"Encounter rate: West Half, Death Mountain / Maze Island Normal, East None",
                                      "Encounter scene West/DM: 3 -> area 5 page 1",
                                      "Connection Bridge: Maze Island - East Realm",
                                      "Connection Raft: West Realm - East Realm",
                                      "Connection Cave 1: West Realm - East Realm",
                                      "Connection Cave 2: West Realm - Death Mountain"}));
}

}  // namespace
}  // namespace vl_rando::overworld
