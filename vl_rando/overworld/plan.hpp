#pragma once
// The overworld settings as the pass and the continent generators read them: every random
// choice of the overworld flags drawn once, every three-way switch made true or false. Also the
// overworld's lines of the spoiler.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "vl_rando/ctx.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::overworld {

using flags::Biome;
using flags::Climate;
using flags::ContinentConnections;
using flags::ContinentSize;
using flags::DmSize;
using flags::EncounterRate;
using flags::LessImportantLocations;
using flags::MazeSize;
using flags::RiverDevilBlocker;
using map::Cont;

struct Plan {
  bool good_boots = false;
  bool legacy_shuffle = false;
  bool bagu_woods = false;
  bool restrict_connection_caves = false;
  bool allow_caves_blocked = false;
  bool east_rocks = false;
  bool rocks_on_path = false;
  bool hide_palace = false;
  bool hide_kasuto = false;
  bool shuffle_hidden = false;
  bool palace_swap = false;
  bool great_palace_swap = false;
  bool shuffle_encounters = false;
  bool unsafe_encounters = false;
  bool lava_encounters = false;
  // Which way the main features of West Realm, Death Mountain and East Realm run.
  bool west_turned = false;
  bool dm_turned = false;
  bool east_turned = false;
  ContinentSize west_size = ContinentSize::Large;
  ContinentSize east_size = ContinentSize::Large;
  MazeSize maze_size = MazeSize::Large;
  DmSize dm_size = DmSize::Large;
  ContinentConnections connections = ContinentConnections::Normal;
  LessImportantLocations less_important = LessImportantLocations::BlendIn;
  RiverDevilBlocker river_devil = RiverDevilBlocker::Path;
  // West Realm, Death Mountain / Maze Island, East Realm.
  std::array<EncounterRate, 3> rates{EncounterRate::Normal, EncounterRate::Normal, EncounterRate::Normal};
  // West Realm, Death Mountain, East Realm.
  std::array<Climate, 3> climates{Climate::Classic, Climate::Classic, Climate::Classic};
  // In continent order; never one of the three random settings.
  std::array<Biome, 4> biomes{Biome::Vanilla, Biome::Vanilla, Biome::Vanilla, Biome::Vanilla};

  Biome biome(Cont c) const { return biomes[map::index(c)]; }
  // A continent whose map a generator makes anew.
  bool generated(Cont c) const { return biome(c) != Biome::Vanilla && biome(c) != Biome::VanillaShuffle; }
  bool operator==(const Plan&) const = default;
};

// Draws in a fixed order: four coins, the four biomes, the climates, the switches, the Great
// Palace swap, the encounter shuffle, less-important locations, the river devil, the rates.
Plan resolve(const flags::Flags& flags, rng::Rng& rng);
inline Plan resolve(Ctx& ctx) { return resolve(ctx.flags, ctx.rng); }

std::string_view biome_name(Biome b);
std::string_view rate_name(EncounterRate r);
// "grass (north)": scene t's terrain and side.
std::string scene_name(uint8_t t);

// The "Overworld" lines: each continent's biome, the locations of changed continents, the
// encounter rates when not all Normal, then the scene lines.
void spoil(Ctx& ctx, std::span<const continent::Continent> conts, const Plan& plan,
           std::span<const std::string> scene_lines);

}  // namespace vl_rando::overworld
