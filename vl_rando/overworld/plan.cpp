/*
 * Settles the overworld flags into one Plan and words it for the spoiler. Draws come from a single
 * generator, so adding, dropping or moving one changes the outcome of later draws for the same
 * seed. Several switches are drawn first and combined with other settings near the end, which
 * keeps the draw sequence apart from the rules between settings. The pass works from the finished
 * Plan, and calls spoil once a map has been committed.
 */
#include "vl_rando/overworld/plan.hpp"

#include "vl_rando/spells.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vl_rando::overworld {

namespace {

using flags::RandomFlagRate;
using flags::Tri;
using rng::Rng;

constexpr std::string_view kSection = "Overworld";

// Entries 0-4, 0-5 or 0-6 for the three random settings.
constexpr std::array<Biome, 7> kRandomBiomes = {Biome::Vanillalike, Biome::Islands,  Biome::Canyon,
                                                Biome::Caldera,     Biome::Mountainous, Biome::VanillaShuffle,
                                                Biome::Vanilla};
constexpr std::array<Climate, 5> kRandomClimates = {Climate::Classic, Climate::VanillaWeighted, Climate::Chaos,
                                                    Climate::GreatLakes, Climate::Scrubland};
// No VanillaWeighted here, in line with resolve, which turns that setting into Classic for Death
// Mountain.
constexpr std::array<Climate, 4> kDmClimates = {Climate::Classic, Climate::Chaos, Climate::GreatLakes,
                                                Climate::Scrubland};
constexpr std::array<EncounterRate, 3> kRates = {EncounterRate::None, EncounterRate::Half, EncounterRate::Normal};

bool coin(Rng& rng) { return rng.index(2) == 1; }

// A Random switch is one chance at the start group's odds.
bool tri(Tri t, RandomFlagRate rate, Rng& rng) { return spells::resolve_tri(t, rate, rng); }

// The draws every continent shares: the canyon coin (true: dry) and the random tables.
Biome draw_biome(Biome b, Rng& rng) {
  // Either canyon setting is settled by a coin, so asking for one can give the other. A canyon
  // from the random table gets no coin: index 2 is the plain Canyon.
  switch (b) {
    case Biome::Canyon:
    case Biome::DryCanyon: return coin(rng) ? Biome::DryCanyon : Biome::Canyon;
    case Biome::RandomNoVanillaOrShuffle: return kRandomBiomes[rng.index(5)];
    case Biome::RandomNoVanilla: return kRandomBiomes[rng.index(6)];
    case Biome::Random: return kRandomBiomes[rng.index(7)];
    default: return b;
  }
}

Climate draw_climate(Climate c, Rng& rng) {
  return c == Climate::Random ? kRandomClimates[rng.index(kRandomClimates.size())] : c;
}

}  // namespace

Plan resolve(const flags::Flags& flags, Rng& rng) {
  const flags::OverworldFlags& f = flags.overworld;
  const RandomFlagRate rate = flags.start.random_flag_rate;
  Plan p;

  p.west_turned = coin(rng);
  p.dm_turned = coin(rng);
  p.east_turned = coin(rng);
  p.rocks_on_path = coin(rng);

  // West Realm and Death Mountain end with Caldera and East Realm with Volcano, whichever of the
  // two was set: a random draw of index 3 gives Caldera, which becomes Volcano in the east.
  Biome west = draw_biome(f.west_biome, rng);
  if (west == Biome::Volcano) west = Biome::Caldera;
  Biome dm = draw_biome(f.dm_biome, rng);
  // The canyon coin has been spent by now, so folding the dry result back leaves later draws as
  // they were.
  if (dm == Biome::DryCanyon) dm = Biome::Canyon;
  if (dm == Biome::Volcano) dm = Biome::Caldera;
  Biome east = draw_biome(f.east_biome, rng);
  if (east == Biome::Caldera) east = Biome::Volcano;
  Biome maze = f.maze_biome;
  // The canyon settings skip draw_biome and spend no coin. Whatever is not Vanilla or
  // VanillaShuffle then becomes Vanillalike: index 4 of Random, Mountainous, ends as Vanillalike,
  // while index 5 stays VanillaShuffle.
  if (maze != Biome::Canyon && maze != Biome::DryCanyon) maze = draw_biome(maze, rng);
  if (maze != Biome::Vanilla && maze != Biome::VanillaShuffle) maze = Biome::Vanillalike;
  p.biomes = {west, dm, east, maze};

  p.climates[0] = draw_climate(f.west_climate, rng);
  p.climates[1] = f.dm_climate == Climate::Random            ? kDmClimates[rng.index(kDmClimates.size())]
                  : f.dm_climate == Climate::VanillaWeighted ? Climate::Classic
                                                             : f.dm_climate;
  p.climates[2] = draw_climate(f.east_climate, rng);

  p.good_boots = tri(f.good_boots, rate, rng);
  const bool bagu = tri(f.generate_bagu_woods, rate, rng);
  p.restrict_connection_caves = tri(f.restrict_connection_cave_shuffle, rate, rng);
  p.east_rocks = tri(f.east_rocks, rate, rng);
  p.hide_palace = tri(f.hide_palace, rate, rng);
  p.hide_kasuto = tri(f.hide_kasuto, rate, rng);
  const bool shuffle_hidden = tri(f.shuffle_hidden_locations, rate, rng);
  p.palace_swap = tri(f.palaces_swap_continents, rate, rng);

  switch (f.shuffle_great_palace) {
    case Tri::Off: p.great_palace_swap = false; break;
    case Tri::On: p.great_palace_swap = p.palace_swap; break;
    // The draw stands left of &&, so it is made even when palace_swap is false; the other way
    // round it would be skipped and shift later draws.
    case Tri::Random: p.great_palace_swap = tri(Tri::Random, rate, rng) && p.palace_swap; break;
  }

  const bool encounters = tri(f.shuffle_encounters, rate, rng);

  p.less_important = f.less_important_locations;
  if (p.less_important == LessImportantLocations::Random)
    p.less_important = std::array{LessImportantLocations::BlendIn, LessImportantLocations::Isolate,
                                  LessImportantLocations::Remove}[rng.index(3)];
  p.river_devil = f.river_devil_blocker;
  if (p.river_devil == RiverDevilBlocker::Random)
    p.river_devil = std::array{RiverDevilBlocker::Path, RiverDevilBlocker::Cave, RiverDevilBlocker::Siege}[rng.index(3)];
  // Random draws each of the three rates on its own; a fixed setting fills all three.
  if (f.encounter_rate == EncounterRate::Random) {
    for (EncounterRate& r : p.rates) r = kRates[rng.index(3)];
  } else {
    p.rates.fill(f.encounter_rate);
  }

  p.legacy_shuffle = f.legacy_vanilla_shuffled_locations;
  // The woods need a West Realm made by a generator.
  p.bagu_woods = bagu && west != Biome::Vanilla && west != Biome::VanillaShuffle;
  p.allow_caves_blocked = f.allow_connection_caves_blocked;
  // Hidden places take part if at least one is still hidden and East Realm is not Vanilla.
  p.shuffle_hidden = shuffle_hidden && (p.hide_palace || p.hide_kasuto) && east != Biome::Vanilla;
  // Tests the flag, not the drawn rates: Random rates that all come out None leave the shuffle on.
  // The two switches below can stay true without it, and the pass does not read them then.
  p.shuffle_encounters = encounters && f.encounter_rate != EncounterRate::None;
  p.unsafe_encounters = f.allow_unsafe_path_encounters && encounters;
  p.lava_encounters = f.include_lava_in_encounter_shuffle && encounters;
  p.west_size = f.west_size;
  p.east_size = f.east_size;
  p.maze_size = f.maze_size;
  p.dm_size = f.dm_size;
  p.connections = f.continent_connections;
  return p;
}

std::string_view biome_name(Biome b) {
  const auto& texts = flags::EnumInfo<Biome>::texts;
  const size_t i = static_cast<size_t>(b);
  // A value beyond the name table gives "?" instead of reading past its end.
  return i < texts.size() ? texts[i] : "?";
}

std::string_view rate_name(EncounterRate r) {
  const auto& texts = flags::EnumInfo<EncounterRate>::texts;
  const size_t i = static_cast<size_t>(r);
  return i < texts.size() ? texts[i] : "?";
}

std::string scene_name(uint8_t t) {
  constexpr std::array<std::string_view, 7> kWords = {"desert", "grass", "forest", "swamp",
                                                      "graveyard", "road", "lava"};
  // Two scenes per terrain, north on even numbers: t = 9 gives "graveyard (south)", and from t =
  // 14 on the word is "?".
  const std::string_view word = t / 2 < kWords.size() ? kWords[t / 2] : "?";
  return fmt::format("{} ({})", word, t % 2 == 0 ? "north" : "south");
}

void spoil(Ctx& ctx, std::span<const continent::Continent> conts, const Plan& plan,
           std::span<const std::string> scene_lines) {
  for (const continent::Continent& k : conts)
    ctx.spoiler.line(kSection, fmt::format("{}: {}", map::name(k.cont), biome_name(plan.biome(k.cont))));
  for (const continent::Continent& k : conts) {
    // An unchanged continent gets its biome line alone.
    if (!k.locs_changed && !k.map_changed) continue;
    for (uint8_t s : k.placed()) {
      const loc::LocDef* d = loc::def_of(k.cont, s);
      // A slot without a definition has no name to print.
      if (!d) continue;
      const loc::Loc& l = k.locs[s];
      std::string line = fmt::format("  {} / {}: column {}, row {}", map::name(k.cont), d->name, l.x, l.row());
      if (k.palace[s]) line += fmt::format(" (palace {})", *k.palace[s]);
      if (k.reveal[s] == continent::Reveal::Flute) line += " [hidden: flute]";
      if (k.reveal[s] == continent::Reveal::Hammer) line += " [hidden: hammer]";
      ctx.spoiler.line(kSection, std::move(line));
    }
  }
  const auto normal = [](EncounterRate r) { return r == EncounterRate::Normal; };
  // One rate other than Normal prints all three.
  if (!std::ranges::all_of(plan.rates, normal))
    ctx.spoiler.line(kSection, fmt::format("Encounter rate: West {}, Death Mountain / Maze Island {}, East {}",
                                           rate_name(plan.rates[0]), rate_name(plan.rates[1]),
                                           rate_name(plan.rates[2])));
  for (const std::string& s : scene_lines) ctx.spoiler.line(kSection, "Encounter scene " + s);
}

}  // namespace vl_rando::overworld
