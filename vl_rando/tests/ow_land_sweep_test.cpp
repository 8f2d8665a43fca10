// West and East Realm generation on the invented game body, swept over biomes, sizes and seeds,
// and continent generation for all four continents. Every check floods the finished map on its
// own instead of trusting the generator's bookkeeping. VL_SWEEP=N runs N seeds per setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/overworld/gen.hpp"
#include "vl_rando/overworld/gen/core.hpp"
#include "vl_rando/overworld/gen/land.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::gen {
namespace {

using continent::Continent;
using core::Pos;
using loc::LocKind;
using rng::Rng;
using terrain::Terrain;
using namespace overworld::testing;

constexpr Cont W = Cont::West, E = Cont::East;

Terrain at(const Continent& k, int32_t r, int32_t c) { return k.grid[map::cell(size_t(r), size_t(c))]; }

std::optional<LocKind> kind_of(Cont c, uint8_t s) {
  const loc::LocDef* d = loc::def_of(c, s);
  return d ? std::optional(d->kind) : std::nullopt;
}

// Settings drawn from the seed so a sweep visits them all.
Plan plan_for(Biome west, Biome east, ContinentSize size, uint64_t seed) {
  Rng r = Rng::from_seed(seed ^ 0x5EED);
  Plan p;
  p.biomes = {west, Biome::Vanilla, east, Biome::Vanilla};
  p.west_size = p.east_size = size;
  p.good_boots = r.chance(1, 3);
  p.west_turned = r.index(2) == 1;
  p.east_turned = r.index(2) == 1;
  p.bagu_woods = r.index(2) == 1;
  p.restrict_connection_caves = r.index(2) == 1;
  p.allow_caves_blocked = r.index(2) == 1;
  p.east_rocks = r.index(2) == 1;
  p.rocks_on_path = r.index(2) == 1;
  p.hide_palace = r.chance(2, 3);
  p.hide_kasuto = r.chance(2, 3);
  p.shuffle_hidden = r.index(2) == 1;
  p.less_important = std::array{LessImportantLocations::BlendIn, LessImportantLocations::Isolate,
                                LessImportantLocations::Remove}[r.index(3)];
  p.river_devil = std::array{RiverDevilBlocker::Path, RiverDevilBlocker::Cave, RiverDevilBlocker::Siege}[r.index(3)];
  constexpr std::array climates = {flags::Climate::Classic,    flags::Climate::VanillaWeighted, flags::Climate::Chaos,
                                   flags::Climate::Wetlands,   flags::Climate::GreatLakes,      flags::Climate::Scrubland};
  p.climates = {climates[r.index(6)], flags::Climate::Classic, climates[r.index(6)]};
  return p;
}

// The four continents as the pass hands them to the generators.
std::array<Continent, 4> readied(const Plan& plan) {
  auto conts = read_all(fixture_rom());
  connect::apply(conts, connect::VANILLA_ASSIGNMENT, plan);
  return conts;
}

// The slots that move through the map's caves: every group of the continent's definitions.
std::vector<std::pair<uint8_t, uint8_t>> cave_links(Cont c) {
  std::vector<std::pair<uint8_t, uint8_t>> out;
  for (const loc::LocDef& d : loc::loc_defs(c))
    if (d.group.size() == 2 && d.group.front() == d.slot) out.push_back({d.group[0], d.group[1]});
  return out;
}

bool blended(const Continent& k, const Plan& plan, uint8_t s) {
  if (plan.less_important != LessImportantLocations::BlendIn || kind_of(k.cont, s) != LocKind::Minor) return false;
  const bool wood = k.cont == W && plan.bagu_woods && std::ranges::find(land::kBaguWoods, s) != land::kBaguWoods.end();
  return !wood;
}

// Every invariant of one generated West or East Realm.
void check_land(const Continent& in, const Continent& k, const Plan& plan, const std::string& what) {
  SCOPED_TRACE(what);
  const LandSize size = land_size(k.cont == W ? plan.west_size : plan.east_size);
  const int32_t rows = int32_t(size.rows), cols = int32_t(size.cols);
  const auto singles = continent::tiles_of(k.single_tiles());
  EXPECT_LE(map::encode(k.grid, singles).bytes.size(), map::kMaxBytes);
  EXPECT_EQ(k.rows, in.rows);
  EXPECT_EQ(k.cols, in.cols);
  EXPECT_EQ(k.region_byte, uint8_t(size.rows / 2 + 30));
  EXPECT_TRUE(k.map_changed && k.locs_changed);

  const Terrain fill = plan.biome(k.cont) == Biome::Mountainous ? Terrain::Mountain : Terrain::Water;
  bool water = false, lava = false;
  for (int32_t r = 0; r < int32_t(map::kRows); ++r)
    for (int32_t c = 0; c < int32_t(map::kCols); ++c) {
      const Terrain t = at(k, r, c);
      if (r >= rows || c >= cols) {
        ASSERT_EQ(t, fill) << r << "," << c;
        continue;
      }
      water |= t == Terrain::Water;
      lava |= t == Terrain::Lava;
    }
  // Generated water is shallow everywhere with the good boots; only East Realm's climate has lava.
  if (plan.good_boots) {
    EXPECT_FALSE(water);
  }
  if (k.cont == W) {
    EXPECT_FALSE(lava);
  }

  // Placed slots: inside the work grid, on their icon (a hidden one on its cover), walkable.
  std::vector<uint8_t> placed;
  for (uint8_t s = 0; s < loc::kSlots; ++s) {
    if (!k.present[s]) continue;
    ASSERT_TRUE(k.used[s]) << int(s);
    ASSERT_TRUE(k.locs[s].on_map()) << int(s);
    const Pos p{k.locs[s].row(), k.locs[s].x};
    ASSERT_TRUE(p.row < rows && p.col < cols) << int(s);
    const bool trap = k.cont == E && s >= 30 && s <= 32;
    // Bagu's house and woods stand in the forest they grow.
    const bool woods = k.cont == W && plan.bagu_woods &&
                       (s == land::kBaguHouse || std::ranges::find(land::kBaguWoods, s) != land::kBaguWoods.end());
    const Terrain want = k.reveal[s] ? k.cover[s] : trap ? Terrain::Lava : woods ? Terrain::Forest : k.icon[s];
    EXPECT_EQ(at(k, p.row, p.col), want) << "slot " << int(s);
    EXPECT_TRUE(core::walkable(terrain::code(at(k, p.row, p.col)))) << "slot " << int(s);
    const bool road = kind_of(k.cont, s) == LocKind::Road;
    if (!road) {
      EXPECT_FALSE(k.locs[s].flag6) << "slot " << int(s);
    }
    placed.push_back(s);
  }
  for (uint8_t s = 0; s < loc::kSlots; ++s) {
    const auto kind = kind_of(k.cont, s);
    if (!k.used[s] || !kind) continue;
    // Every location that is not minor, a road tile or a cave stands on the map.
    const bool must = *kind == LocKind::Start || *kind == LocKind::Palace || *kind == LocKind::Town ||
                      *kind == LocKind::Item || *kind == LocKind::Special || *kind == LocKind::Cave ||
                      *kind == LocKind::Connector;
    if (must && s != 22) {
      EXPECT_TRUE(k.present[s]) << "slot " << int(s) << " missing";
    }
    if (*kind == LocKind::Minor && plan.less_important == LessImportantLocations::Isolate) {
      EXPECT_TRUE(k.present[s]) << "minor slot " << int(s) << " missing";
    }
  }
  if (k.cont == E) {
    EXPECT_FALSE(k.present[22]);
    ASSERT_TRUE(k.is_placed(54));
    EXPECT_EQ(at(k, k.locs[54].row(), k.locs[54].x), Terrain::Palace);
    EXPECT_EQ(k.reveal[54], std::nullopt);
    std::vector<uint8_t> flutes, hammers;
    for (uint8_t s = 0; s < loc::kSlots; ++s)
      if (k.reveal[s]) (*k.reveal[s] == continent::Reveal::Flute ? flutes : hammers).push_back(s);
    EXPECT_EQ(flutes.size(), size_t(plan.hide_palace));
    EXPECT_LE(hammers.size(), size_t(plan.hide_kasuto));
    if (!plan.shuffle_hidden) {
      if (plan.hide_palace) {
        EXPECT_EQ(flutes, std::vector<uint8_t>{53});
      }
      if (plan.hide_kasuto) {
        EXPECT_EQ(hammers, std::vector<uint8_t>{49});
      }
    }
  }

  // On foot with every item: everything but mountains and deep water, caves joining their ends.
  const auto open = [&](Pos p) {
    const Terrain t = at(k, p.row, p.col);
    return t != Terrain::Mountain && t != Terrain::Water;
  };
  std::vector<int> label(size_t(rows) * cols, -1);
  int next = 0;
  for (int32_t r0 = 0; r0 < rows; ++r0)
    for (int32_t c0 = 0; c0 < cols; ++c0) {
      if (!open({r0, c0}) || label[size_t(r0) * cols + c0] >= 0) continue;
      std::vector<Pos> stack{{r0, c0}};
      label[size_t(r0) * cols + c0] = next;
      while (!stack.empty()) {
        const Pos p = stack.back();
        stack.pop_back();
        for (size_t d = 0; d < 4; ++d) {
          const Pos q = core::step(p, d);
          if (q.row < 0 || q.col < 0 || q.row >= rows || q.col >= cols || !open(q)) continue;
          int& l = label[size_t(q.row) * cols + size_t(q.col)];
          if (l < 0) {
            l = next;
            stack.push_back(q);
          }
        }
      }
      ++next;
    }
  const auto region = [&](uint8_t s) { return label[size_t(k.locs[s].row()) * cols + k.locs[s].x]; };
  core::Dsu joined{size_t(next)};
  for (const auto& [a, b] : cave_links(k.cont))
    if (k.present[a] && k.present[b]) joined.unite(uint32_t(region(a)), uint32_t(region(b)));
  std::optional<uint32_t> root;
  for (uint8_t s : placed) {
    // A road tile may sit on a crossing between two land masses that hold no location.
    const bool road_tile = kind_of(k.cont, s) == LocKind::Road && !(k.cont == E && s >= 30 && s <= 32);
    if (blended(k, plan, s) || road_tile) continue;
    const uint32_t r = joined.find(uint32_t(region(s)));
    if (!root) root = r;
    EXPECT_EQ(r, *root) << "slot " << int(s) << " cannot be reached";
  }
}

uint32_t sweep_seeds(uint32_t fallback) {
  const char* v = std::getenv("VL_SWEEP");
  if (!v || !*v) return fallback;
  return uint32_t(std::strtoul(v, nullptr, 10));
}

struct BiomeCase {
  Biome west, east;
};
// West Realm gets Caldera for Volcano and East Realm Volcano for Caldera.
constexpr BiomeCase kBiomes[] = {
    {Biome::Vanillalike, Biome::Vanillalike}, {Biome::Islands, Biome::Islands},
    {Biome::Canyon, Biome::Canyon},           {Biome::DryCanyon, Biome::DryCanyon},
    {Biome::Mountainous, Biome::Mountainous}, {Biome::Caldera, Biome::Volcano},
};
constexpr ContinentSize kSizes[] = {ContinentSize::Large, ContinentSize::Medium, ContinentSize::Small};

// A setting may exhaust its 400 tries now and then (Islands on a Small grid under Scrubland, whose
// water hardly spreads, needs about 100): the pass then starts a new attempt. The sweep counts
// such seeds and fails a setting only when they are common.
TEST(LandGen, SweepBiomesSizesSeeds) {
  const uint32_t seeds = sweep_seeds(24);
  struct Tally {
    uint32_t runs = 0, successes = 0, tries = 0;
  };
  std::map<std::string, Tally> settings, climates;
  for (const BiomeCase& b : kBiomes)
    for (ContinentSize size : kSizes)
      for (uint64_t seed = 0; seed < seeds; ++seed) {
        const Plan plan = plan_for(b.west, b.east, size, seed);
        const auto conts = readied(plan);
        Rng rng = Rng::from_seed(1000 + seed);
        for (Cont c : {W, E}) {
          Continent k = conts[map::index(c)];
          uint32_t tries = 0;
          const auto r = generate(k, plan, rng, &tries);
          const std::string setting = fmt::format("{} {} {}", map::name(c), biome_name(plan.biome(c)), int(size));
          const std::string climate = fmt::format("{} climate {}", biome_name(plan.biome(c)),
                                                  int(plan.climates[c == W ? 0 : 2]));
          for (Tally* t : {&settings[setting], &climates[climate]}) {
            ++t->runs;
            t->successes += r.has_value();
            t->tries += tries;
          }
          if (!r) {
            EXPECT_EQ(r.error().kind, RandoError::Kind::Retry) << r.error().message();
            EXPECT_EQ(tries, kLandTries);
            continue;
          }
          check_land(conts[map::index(c)], k, plan, fmt::format("{} seed {}", setting, seed));
        }
      }
  for (const auto& [name, t] : settings) EXPECT_GE(t.successes * 8, t.runs * 7) << name;
  if (std::getenv("VL_SWEEP"))
    for (const auto* m : {&settings, &climates})
      for (const auto& [name, t] : *m)
        std::printf("%-32s %4u of %4u, tries per success %.2f\n", name.c_str(), t.successes, t.runs,
                    t.successes ? double(t.tries) / t.successes : 0.0);
}

TEST(LandGen, SameSeedSameContinent) {
  const Plan plan = plan_for(Biome::Islands, Biome::Volcano, ContinentSize::Medium, 7);
  const auto conts = readied(plan);
  for (Cont c : {W, E}) {
    Continent a = conts[map::index(c)], b = a;
    Rng r1 = Rng::from_seed(99), r2 = Rng::from_seed(99);
    ASSERT_TRUE(generate(a, plan, r1));
    ASSERT_TRUE(generate(b, plan, r2));
    EXPECT_EQ(a.grid, b.grid);
    EXPECT_EQ(a.locs, b.locs);
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.reveal, b.reveal);
    EXPECT_EQ(r1, r2);
  }
}

TEST(LandGen, EveryTryFailingLeavesTheContinentAndNamesTheLastReason) {
  // A Caldera without either crater cave pair fails every try at the crater.
  Plan plan = plan_for(Biome::Caldera, Biome::Vanillalike, ContinentSize::Small, 3);
  auto conts = readied(plan);
  Continent& west = conts[0];
  for (uint8_t s : {10, 11, 12, 13}) west.used[s] = false;
  const Continent before = west;
  Rng rng = Rng::from_seed(5);
  uint32_t tries = 0;
  const auto r = generate(west, plan, rng, &tries);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RandoError::Kind::Retry);
  EXPECT_EQ(r.error().text, "West Realm: no cave pair for the crater");
  EXPECT_EQ(tries, kLandTries);
  EXPECT_EQ(west.grid, before.grid);
  EXPECT_EQ(west.locs, before.locs);
  EXPECT_EQ(west.present, before.present);
  EXPECT_FALSE(west.map_changed);
}

TEST(LandGen, RemoveKeepsMinorSlotsOffTheMapWithTheirOldValues) {
  Plan plan = plan_for(Biome::Vanillalike, Biome::Vanillalike, ContinentSize::Large, 11);
  plan.less_important = LessImportantLocations::Remove;
  plan.bagu_woods = false;
  const auto conts = readied(plan);
  Rng rng = Rng::from_seed(12);
  for (Cont c : {W, E}) {
    Continent k = conts[map::index(c)];
    ASSERT_TRUE(generate(k, plan, rng));
    for (uint8_t s = 0; s < loc::kSlots; ++s) {
      if (kind_of(c, s) != LocKind::Minor || k.reveal[s]) continue;
      EXPECT_FALSE(k.present[s]) << int(s);
      EXPECT_EQ(k.locs[s], conts[map::index(c)].locs[s]) << int(s);
    }
  }
}

// All four continents through continent generation, the way the pass calls it.
TEST(ContinentGen, AllFourContinents) {
  Plan plan = plan_for(Biome::Mountainous, Biome::Canyon, ContinentSize::Medium, 21);
  plan.biomes = {Biome::Mountainous, Biome::Vanillalike, Biome::Canyon, Biome::Vanillalike};
  plan.climates[1] = flags::Climate::VanillaWeighted;
  auto conts = readied(plan);
  const auto before = conts;
  Rng rng = Rng::from_seed(77);
  for (Continent& k : conts) {
    SCOPED_TRACE(std::string(map::name(k.cont)));
    ASSERT_TRUE(generate(k, plan, rng));
    EXPECT_TRUE(k.map_changed);
    EXPECT_LE(map::encode(k.grid, continent::tiles_of(k.single_tiles())).bytes.size(), map::kMaxBytes);
    EXPECT_NE(k.grid, before[map::index(k.cont)].grid);
  }
  check_land(before[0], conts[0], plan, "West Realm");
  check_land(before[2], conts[2], plan, "East Realm");
}

// Each try's map must encode to at most 1408 bytes; runs that make bigger ones are tried again,
// up to the continent's number of tries.
TEST(ContinentGen, MapsOverTheLimitAreTriedAgain) {
  const rom::Rom rom = fixture_rom();
  struct Case {
    Cont cont;
    std::vector<size_t> sizes;  // of the runs' maps, the last one repeated
    uint32_t runs;
    const char* error;  // none: the last run's map is taken
  };
  const Case cases[] = {
      {Cont::West, {1409, 1408}, 2, nullptr},
      {Cont::East, {1409}, kLandTries, "retry: East Realm: map too big (1409 bytes)"},
      {Cont::DeathMountain, {1409, 1409, 1408}, 3, nullptr},
      {Cont::DeathMountain, {1409}, kSmallTries, "retry: Death Mountain: map too big"},
      {Cont::Maze, {1409}, kSmallTries, "retry: Maze Island: map too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", map::name(c.cont), c.runs));
    Continent k = read(rom, c.cont);
    const Continent before = k;
    uint32_t made = 0;
    const Runner run = [&]() -> Result<Continent> {
      Continent out = before;
      out.present.fill(false);  // no single tiles: the stream is the grid's alone
      out.grid = grid_of_size(c.sizes[std::min<size_t>(made++, c.sizes.size() - 1)]);
      out.map_changed = true;
      return out;
    };
    uint32_t tries = 0;
    const auto r = generate_by(k, run, &tries);
    EXPECT_EQ(tries, c.runs);
    EXPECT_EQ(made, c.runs);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(k.grid, before.grid);
      EXPECT_FALSE(k.map_changed);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(k.grid, grid_of_size(1408));
      EXPECT_TRUE(k.map_changed);
    }
  }
}

TEST(ContinentGen, TerrainCountsReadOnlyTheMapsRows) {
  Continent k;
  k.rows = 2;
  k.grid.fill(Terrain::Desert);
  for (size_t c = 0; c < map::kCols; ++c) k.grid[map::cell(1, c)] = Terrain::Swamp;
  const auto counts = terrain_counts(k);
  EXPECT_EQ(counts[terrain::code(Terrain::Desert)], map::kCols);
  EXPECT_EQ(counts[terrain::code(Terrain::Swamp)], map::kCols);
  k.rows = 90;
  EXPECT_EQ(terrain_counts(k)[terrain::code(Terrain::Desert)], map::kCells - map::kCols);
}

}  // namespace
}  // namespace vl_rando::overworld::gen
