// The "overworld" pass on the invented game body, through the driver with "start" building the
// world: the skip rule, the unhiding, the attempt loop and its tally, every biome and connection
// mode, and the committed ROM read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "vl_rando/driver.hpp"
#include "vl_rando/overworld/pass.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld {
namespace {

using namespace testing;
using flags::Flags;
using flags::Tri;

// What the probing pass saw of the last run.
Tally g_tally;
// run() clears this and the next pass overwrites it, so a test that compares two runs has to copy
// it before starting the second.
world::World g_world;

// The world is copied before the result is returned, so a failed apply still leaves its last state
// here for the test to look at.
Result<void> probed(Ctx& ctx) {
  auto r = apply(ctx, &g_tally);
  g_world = ctx.state.world;
  return r;
}
// Takes the same snapshot without touching the overworld, so that a run lacking the overworld pass
// still yields a world to compare against.
Result<void> keep_world(Ctx& ctx) {
  g_world = ctx.state.world;
  return {};
}
// The callback run() hands to run_with_table last. It succeeds without looking at the Ctx, so it
// can't be what fails a run.
Result<void> ok(Ctx&) { return {}; }

constexpr Pass kStart = {"start", &start::apply};
constexpr Pass kOverworld = {"overworld", &probed};

std::vector<uint8_t> fixture_body(const fx::Layout& l = fx::default_layout()) { return fx::body(fx::build(l)); }

// Both globals are reset first, so whatever a test reads afterwards comes from this run. Zero
// attempts after a successful run that included kOverworld therefore means the attempt loop was
// not entered.
Result<Output> run(const Flags& flags, std::span<const Pass> passes, std::string_view seed = "seed",
                   const fx::Layout& l = fx::default_layout()) {
  g_tally = {};
  g_world = {};
  return run_with_table(fixture_body(l), seed, flags, std::nullopt, passes, &ok);
}

// The check is EXPECT because gtest's ASSERT can't be used in a function that returns a value.
// After a failure the caller goes on with an empty Output, so its own checks may fail as well.
Output run_ok(const Flags& flags, std::string_view seed = "seed") {
  const Pass passes[] = {kStart, kOverworld};
  auto out = run(flags, passes, seed);
  EXPECT_TRUE(out) << out.error().message();
  return out ? std::move(*out) : Output{};
}

bool has_line(const std::vector<std::string>& log, std::string_view prefix) {
  return std::ranges::any_of(log, [&](const std::string& s) { return s.starts_with(prefix); });
}

// Two runs share seed and flags and differ only in whether the overworld pass is listed. Equal
// ROM, write runs, log, spoiler and world then show that a skipped pass leaves no trace for the
// passes after it.
TEST(OverworldPass, SkipRuleLeavesTheRunAlone) {
  const Flags flags;  // every overworld option at its vanilla setting
  const Pass alone[] = {kStart, {"probe", &keep_world}};
  auto without = run(flags, alone);
  ASSERT_TRUE(without);
  // A copy, since the next run() resets g_world.
  const world::World want = g_world;
  const Pass with[] = {kStart, kOverworld, {"probe", &keep_world}};
  auto out = run(flags, with);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->rom, without->rom);
  EXPECT_EQ(out->write_runs, without->write_runs);
  EXPECT_EQ(out->log, without->log);
  EXPECT_EQ(out->spoiler, without->spoiler);
  EXPECT_EQ(g_world.spots, want.spots);
  EXPECT_EQ(g_world.maps, want.maps);
  // Tells a true skip from an attempt that merely happened to change nothing.
  EXPECT_EQ(g_tally.attempts, 0u);
}

// All biomes are still vanilla here, so turning one hiding off is enough to get past the skip
// rule. A first attempt that succeeds records no reason and writes no "overworld: " log line.
TEST(OverworldPass, UnhidingThePalaceRunsOneAttempt) {
  Flags flags;
  flags.overworld.hide_palace = Tri::Off;
  const Output out = run_ok(flags);
  EXPECT_EQ(g_tally.attempts, 1u);
  EXPECT_TRUE(g_tally.reasons.empty());
  EXPECT_FALSE(has_line(out.log, "overworld: "));
  const Continent& east = g_tally.conts[2];
  EXPECT_FALSE(east.reveal[53]);
  // Slot 49 keeps its hammer reveal because only hide_palace was changed; the two hidings are
  // independent.
  EXPECT_EQ(east.reveal[49], continent::Reveal::Hammer);
  EXPECT_EQ(east.grid[map::cell(size_t(east.locs[53].row()), east.locs[53].x)], terrain::Terrain::Palace);
  // The world's spot must agree with the continent's reveal table, or later reachability checks
  // would still treat the palace as hidden.
  const size_t palace6 = *g_world.find_spot(uint8_t(Cont::East), 53);
  EXPECT_FALSE(g_world.spots[palace6].hidden);

  // Parsing the output again shows that the map and the reveal reached the ROM bytes and not just
  // the structures in the tally.
  auto back = rom::Rom::from_body(out.rom);
  ASSERT_TRUE(back);
  const Continent read_back = read(*back, Cont::East);
  EXPECT_EQ(read_back.grid, east.grid);
  EXPECT_FALSE(read_back.reveal[53]);
  EXPECT_TRUE(read_back.is_placed(53));
}

TEST(OverworldPass, AWalledPalaceFailsEveryAttempt) {
  // The world is the intact body's; the ROM the pass reads has Palace 3 walled in by mountains.
  const rom::Rom intact = fixture_rom();
  // The wall goes around slot 54 of continent 0, the place that the expected error names as the
  // Palace 3 site.
  fx::Layout walled = fx::default_layout();
  walled.wall_around(0, 54);
  const rom::Rom rom = fixture_rom(walled);
  // apply is called directly, without the driver, because "start" would build the world from the
  // same ROM the pass reads, and this test needs the two to differ.
  Ctx ctx;
  ctx.rom = ctx.vanilla = rom;
  auto w = world::World::vanilla(intact);
  ASSERT_TRUE(w);
  ctx.state.world = *w;
  ctx.flags.overworld.hide_palace = Tri::Off;
  ctx.rng = rng::Rng::from_seed(9);
  // Taken before apply so that the check below can show that a pass that gives up leaves the
  // program bytes as they were.
  const std::vector<uint8_t> prg = ctx.rom.prg;
  Tally t;
  auto r = apply(ctx, &t);
  ASSERT_FALSE(r);
  // Retry is the kind expected once all kAttempts are used up, not a hard failure on the first
  // one.
  EXPECT_EQ(r.error().kind, RandoError::Kind::Retry);
  EXPECT_TRUE(r.error().text.starts_with("overworld: unreachable with every item: Palace 3 site")) << r.error().text;
  EXPECT_EQ(t.attempts, kAttempts);
  // Each attempt fails for the same cause, so the tally folds them into one key whose count equals
  // the number of attempts.
  ASSERT_EQ(t.reasons.size(), 1u);
  EXPECT_EQ(t.reasons.begin()->second, kAttempts);
  // The first 11 characters are the "overworld: " prefix, which the error text carries and the
  // tally key does not.
  EXPECT_EQ(t.reasons.begin()->first, reason_key(r.error().text.substr(11)));
  EXPECT_EQ(ctx.rom.prg, prg);
  EXPECT_TRUE(ctx.run_log.empty());
  EXPECT_TRUE(ctx.spoiler.render().find("Overworld") == std::string::npos);
}

// One row "...M.": the start at column 0, a required place behind the mountain at column 4 when
// asked, and `taken` locations at the start.
world::World small_world(size_t taken, bool walled_place, bool hard_loc) {
  // Tile 11 at column 3 is the mountain and the 5s are open ground, so column 4 can't be reached
  // from column 0.
  world::World w;
  world::OverworldMap m;
  m.cols = 5;
  m.rows = 1;
  for (uint8_t t : {5, 5, 5, 11, 5}) m.cells.push_back(t);
  w.maps.push_back(m);
  w.check_beatable = true;
  const auto spot = [&](std::string name, uint8_t col, bool required) {
    world::Spot s;
    s.name = std::move(name);
    s.on_map = true;
    s.col = col;
    s.required = required;
    w.spots.push_back(std::move(s));
  };
  spot("start", 0, false);
  if (walled_place) spot("walled", 4, true);
  // These locations get no requirement, so they count as reachable at once. Their keys are towns 0
  // to taken - 1, which stay clear of the key 9 used below as long as `taken` is at most 9.
  for (size_t i = 0; i < taken; ++i) {
    world::ItemLoc l;
    l.name = fmt::format("loc {}", i);
    l.required = true;
    l.key = world::LocKey::town(uint8_t(i));
    w.locs.push_back(std::move(l));
  }
  if (hard_loc) {
    world::ItemLoc l;
    l.name = "never";
    l.required = true;
    // No set of items meets this requirement, so the location is reported even when everything is
    // held.
    l.req = world::Requirement::never();
    l.key = world::LocKey::town(9);
    w.locs.push_back(std::move(l));
  }
  return w;
}

TEST(OverworldPass, WorldChecks) {
  struct Case {
    size_t taken;
    bool walled, hard, in_use;
    std::optional<std::string> want;
  };
  // The first two rows pin the threshold: three reachable locations pass and two are "almost
  // nothing". The third shows that unreachable spots are listed before locations. The last would
  // fail on both counts if the checks were in use.
  const Case cases[] = {
      {3, false, false, true, std::nullopt},
      {2, false, false, true, "almost nothing is reachable from the start"},
      {3, true, true, true, "unreachable with every item: walled, never"},
      {0, true, false, false, std::nullopt},  // not in use: no reachability checks
  };
  for (const Case& c : cases) {
    world::World w = small_world(c.taken, c.walled, c.hard);
    // small_world turns the check on, so each row has to set its own value afterwards.
    w.check_beatable = c.in_use;
    EXPECT_EQ(check_world(w, false), c.want) << c.taken << c.walled << c.hard;
  }
}

TEST(OverworldPass, ReasonKeysAndMapForm) {
  const std::string long_a(60, 'a');
  // Shares exactly its first 48 characters with long_a, which is the length a key is cut to, so
  // both count under one key.
  const std::string long_b = std::string(48, 'a') + "different tail";
  EXPECT_EQ(reason_key(long_a), reason_key(long_b));
  EXPECT_EQ(reason_key(long_a).size(), kReasonKey);
  EXPECT_EQ(reason_key("short"), "short");
  Reasons r;
  for (const std::string& s : {long_a, long_b, std::string("a \"quoted\" one")}) ++r[std::string(reason_key(s))];
  // Entries come in key order: a space sorts before "a", so the quoted reason precedes the long
  // one, with its quotes escaped. The long key has the count 2 from long_a and long_b.
  EXPECT_EQ(map_form(r), "{\"a \\\"quoted\\\" one\": 1, \"" + std::string(48, 'a') + "\": 2}");
  EXPECT_EQ(map_form({}), "{}");
}

TEST(OverworldPass, AnUnreadableContinentSkipsThePass) {
  fx::Layout l = fx::default_layout();
  Ctx ctx;
  auto rom = rom::Rom::from_body(fixture_body(l));
  ASSERT_TRUE(rom);
  // West Realm's map pointer aims at the end of the bank: its stream ends inside the first row.
  const map::ContInfo& in = map::info(Cont::West);
  // Turns the pointer, a CPU address in the window at 0x8000, into an offset in the program bytes,
  // with banks of 0x4000 bytes.
  const uint32_t at = in.bank * 0x4000u + (in.map_pointer - 0x8000u);
  // The pointer is stored low byte first, so FF BF is 0xBFFF, the last byte of the bank.
  rom->prg[at] = 0xFF;
  rom->prg[at + 1] = 0xBF;
  ctx.rom = ctx.vanilla = *rom;
  // Without some option switched on, the skip rule would apply and the broken map would not come
  // into play.
  ctx.flags.overworld.hide_palace = Tri::Off;
  const std::vector<uint8_t> prg = ctx.rom.prg;
  // An unreadable map is not an error for the run: the pass succeeds, writes one log line with the
  // cause and changes no program byte.
  ASSERT_TRUE(apply(ctx));
  ASSERT_EQ(ctx.run_log.size(), 1u);
  EXPECT_TRUE(ctx.run_log[0].starts_with("overworld: skipped (")) << ctx.run_log[0];
  EXPECT_EQ(ctx.rom.prg, prg);
}

TEST(OverworldPass, EveryBiomeMixAndConnectionMode) {
  using flags::Biome;
  using flags::ContinentConnections;
  using flags::EncounterRate;
  // The rows are filled by position, so the order of these fields matters: west, Death Mountain,
  // east, maze. The last two have defaults so that rows can leave them out.
  struct Case {
    Biome west, dm, east, maze;
    ContinentConnections connections;
    Tri swap, hidden, encounters;
    EncounterRate rate;
    flags::LessImportantLocations less = flags::LessImportantLocations::BlendIn;
    bool legacy = false;
  };
  const Case cases[] = {
      {Biome::VanillaShuffle, Biome::VanillaShuffle, Biome::VanillaShuffle, Biome::VanillaShuffle,
       ContinentConnections::Normal, Tri::Off, Tri::On, Tri::Off, EncounterRate::Normal,
       flags::LessImportantLocations::Remove},
      {Biome::VanillaShuffle, Biome::Vanilla, Biome::VanillaShuffle, Biome::Vanilla, ContinentConnections::Normal,
       Tri::On, Tri::Off, Tri::Off, EncounterRate::Normal, flags::LessImportantLocations::BlendIn, true},
      {Biome::Vanillalike, Biome::Vanillalike, Biome::Vanillalike, Biome::Vanillalike,
       ContinentConnections::TransportationShuffle, Tri::On, Tri::Off, Tri::On, EncounterRate::Half},
      {Biome::Islands, Biome::VanillaShuffle, Biome::Canyon, Biome::Vanilla, ContinentConnections::Normal, Tri::Off,
       Tri::Off, Tri::Off, EncounterRate::None},
      {Biome::DryCanyon, Biome::Vanillalike, Biome::Mountainous, Biome::Vanillalike,
       ContinentConnections::AnythingGoes, Tri::On, Tri::On, Tri::On, EncounterRate::Normal},
      {Biome::Caldera, Biome::Vanillalike, Biome::Volcano, Biome::VanillaShuffle, ContinentConnections::AnythingGoes,
       Tri::Off, Tri::Off, Tri::Off, EncounterRate::Normal},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Flags f;
    auto& o = f.overworld;
    o.west_biome = c.west, o.dm_biome = c.dm, o.east_biome = c.east, o.maze_biome = c.maze;
    o.continent_connections = c.connections;
    o.palaces_swap_continents = c.swap;
    o.shuffle_hidden_locations = c.hidden;
    o.shuffle_encounters = c.encounters;
    // Both extra encounter switches follow the row's encounter setting, so the rows with shuffled
    // encounters also cover unsafe paths and lava.
    o.allow_unsafe_path_encounters = o.include_lava_in_encounter_shuffle = c.encounters == Tri::On;
    o.encounter_rate = c.rate;
    // Alternates by row: Kasuto is hidden in rows 0, 2 and 4 and shown in 1, 3 and 5.
    o.hide_kasuto = i % 2 ? Tri::Off : Tri::On;
    o.less_important_locations = c.less;
    o.legacy_vanilla_shuffled_locations = c.legacy;
    const Output out = run_ok(f, fmt::format("mix {}", i));
    SCOPED_TRACE(i);
    ASSERT_GE(g_tally.attempts, 1u);
    // The log gets its line only when a retry was needed; a first-time success stays silent.
    EXPECT_EQ(has_line(out.log, "overworld: "), g_tally.attempts > 1);
    EXPECT_NE(out.spoiler.find("West Realm: "), std::string::npos);
    EXPECT_EQ(out.spoiler.find("Encounter scene ") != std::string::npos, c.encounters == Tri::On);
    // Only the normal mode promises that the spoiler has no connection lines, so the other modes
    // are not checked for them.
    if (c.connections == ContinentConnections::Normal) {
      EXPECT_EQ(out.spoiler.find("Connection "), std::string::npos);
    }
    expect_read_back(out.rom, g_tally.conts);
    if (c.less == flags::LessImportantLocations::Remove) {
      for (const Continent& k : g_tally.conts)
        for (uint8_t s : k.placed()) {
          // A placed slot may have no definition, as East Realm's slot 22 does, so the pointer is
          // tested before its kind is read.
          const loc::LocDef* d = loc::def_of(k.cont, s);
          EXPECT_FALSE(d && d->kind == loc::LocKind::Minor) << map::name(k.cont) << " slot " << int(s);
        }
    }
    EXPECT_FALSE(g_world.unbeatable_reason()) << *g_world.unbeatable_reason();
  }
}

// A run's written ROM and its East Realm slots 22 and 28 as the table holds them.
struct East {
  rom::Rom rom;
  loc::Loc s22, s28;
};
// Gives nothing when the ROM or its location table can't be read. The table is read before the ROM
// is moved into the result, since it comes from that ROM's bytes.
std::optional<East> east_of(const Output& out) {
  auto back = rom::Rom::from_body(out.rom);
  if (!back) return std::nullopt;
  auto table = loc::read_table(back->prg, Cont::East);
  if (!table) return std::nullopt;
  return East{std::move(*back), (*table)[loc::kEastShadow], (*table)[loc::kEastShadowed]};
}

// East Realm's slot 22 (no definition; at its own cell on the fixture) is written by the pass: at
// slot 28's place after a shuffle, off the map on a generated East.
TEST(OverworldPass, EastSlot22FollowsSlot28OrLeavesTheMap) {
  for (const flags::Biome east : {flags::Biome::VanillaShuffle, flags::Biome::Vanillalike}) {
    const bool shuffled = east == flags::Biome::VanillaShuffle;
    SCOPED_TRACE(shuffled ? "shuffled" : "generated");
    for (const char* seed : {"22 a", "22 b", "22 c"}) {
      Flags f;
      f.overworld.east_biome = east;
      const auto east = east_of(run_ok(f, seed));
      ASSERT_TRUE(east);
      const loc::Loc &s22 = east->s22, &s28 = east->s28;
      if (shuffled) {
        // Hidden places are not shuffled here, so slot 28 has to be visible, and slot 22 must
        // match its row and column.
        ASSERT_TRUE(s28.on_map()) << seed;
        EXPECT_EQ(std::pair(s22.y, s22.x), std::pair(s28.y, s28.x)) << seed;
      } else {
        EXPECT_FALSE(s22.on_map()) << seed;
        // Off the map is stored as y = 0.
        EXPECT_EQ(s22.y, 0) << seed;
      }
    }
  }
}

// With the hidden places shuffled, slot 28 may take the flute-hidden or the hammer-hidden place;
// slot 22, at its place, leaves the map with it, and the reveal still shows slot 28.
TEST(OverworldPass, EastSlot22TakesTheHidingOfSlot28) {
  Flags f;
  f.overworld.east_biome = flags::Biome::VanillaShuffle;
  f.overworld.shuffle_hidden_locations = Tri::On;
  std::vector<std::string> first_sixty;
  // Builds the seeds "h1" to "h60". Which of them hide slot 28 depends on the exact draws, so a
  // change in the order or number of draws can call for new seeds or counts.
  for (int n = 1; n <= 60; ++n) first_sixty.push_back("h" + std::to_string(n));
  struct Case {
    const char* reveal;
    uint16_t slot_byte, row_byte;  // the fixed bank's reveal bytes
    std::vector<std::string> seeds;
    size_t hidden;  // at least this many of the seeds hide slot 28 so
  };
  const Case cases[] = {
      {"flute", 0xDF66, 0xDF68, first_sixty, 2},
      {"hammer", 0xDF67, 0xDF69, {"h68", "h98", "h106", "h114", "h141", "h155"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reveal);
    size_t hidden = 0;
    for (const std::string& seed : c.seeds) {
      const auto east = east_of(run_ok(f, seed));
      ASSERT_TRUE(east);
      const loc::Loc &s22 = east->s22, &s28 = east->s28;
      EXPECT_EQ(s22.x, s28.x) << seed;
      // The fixed bank's byte names the slot this item reveals. If it isn't slot 28, that slot is
      // either visible or hidden by the other item, so the test asks only that the two rows agree.
      if (east->rom.read_cpu(7, c.slot_byte) != loc::kEastShadowed) {
        EXPECT_EQ(s22.y, s28.y) << seed;
        continue;
      }
      ++hidden;
      // A hidden slot has row 0 in the table, so its true row has to be kept in the fixed bank,
      // which is checked below.
      EXPECT_EQ(s28.y, 0) << seed;
      EXPECT_EQ(s22.y, 0) << seed;
      EXPECT_NE(east->rom.read_cpu(7, c.row_byte), 0) << seed;  // slot 28's row, for the reveal
    }
    // Guards against a sweep that passes because no seed reached the hidden case.
    EXPECT_GE(hidden, c.hidden);
  }
}

// Mixes generated continents with a shuffled one, so that both kinds of work have to draw only
// from the seed.
TEST(OverworldPass, SameSeedSameGame) {
  Flags f;
  f.overworld.west_biome = f.overworld.east_biome = flags::Biome::Vanillalike;
  f.overworld.dm_biome = flags::Biome::VanillaShuffle;
  const Output a = run_ok(f, "twice");
  const Output b = run_ok(f, "twice");
  EXPECT_EQ(a.rom, b.rom);
  EXPECT_EQ(a.spoiler, b.spoiler);
  EXPECT_EQ(a.log, b.log);
}

}  // namespace
}  // namespace vl_rando::overworld
