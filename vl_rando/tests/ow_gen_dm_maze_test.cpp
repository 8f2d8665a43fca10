// The Death Mountain and Maze Island generators on the invented game body, swept over sizes,
// biomes and seeds. Every check floods the finished map on its own instead of trusting the
// generator's bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/overworld/gen/core.hpp"
#include "vl_rando/overworld/gen/dm.hpp"
#include "vl_rando/overworld/gen/maze.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::gen {
namespace {

using continent::Continent;
using core::Pos;
using rng::Rng;
using terrain::Terrain;
using namespace overworld::testing;

// Runs both island generators from seeded random streams and judges each result by the tiles and
// location records it leaves behind. The sweeps take a continent from the fixture, in some runs
// after connect::apply has changed its links, generate from it with a Plan, and pass input and
// result together to a checker, which needs the input to know the slots in use. Reachability comes
// from flood, whose region numbers the checkers compare between locations. Each sweep then
// generates again from a copy of the random state taken beforehand, and demands an equal map and
// an equal final state.
constexpr Cont W = Cont::West, D = Cont::DeathMountain, E = Cont::East, M = Cont::Maze;

Terrain at(const Continent& k, int32_t r, int32_t c) { return k.grid[map::cell(size_t(r), size_t(c))]; }
Pos pos_of(const Continent& k, uint8_t s) { return {k.locs[s].row(), k.locs[s].x}; }
int32_t manhattan(Pos a, Pos b) { return std::abs(a.row - b.row) + std::abs(a.col - b.col); }

// 4-connected regions of the cells `in` accepts, inside rows x cols; -1 elsewhere.
template <class F>
std::vector<int> flood(const Continent& k, uint32_t rows, uint32_t cols, F in, uint32_t* count = nullptr) {
  // Labels are indexed by r * cols + c with the flooded width, not the full map width, so callers
  // must use the same cols when they look a cell up.
  std::vector<int> label(size_t(rows) * cols, -1);
  int next = 0;
  for (int32_t r0 = 0; r0 < int32_t(rows); ++r0)
    for (int32_t c0 = 0; c0 < int32_t(cols); ++c0) {
      if (!in(at(k, r0, c0)) || label[size_t(r0) * cols + c0] >= 0) continue;
      std::vector<Pos> stack{{r0, c0}};
      // A cell gets its label when it is pushed, not when it is popped, so it can't enter the
      // stack twice from two neighbours.
      label[size_t(r0) * cols + c0] = next;
      while (!stack.empty()) {
        const Pos p = stack.back();
        stack.pop_back();
        for (size_t d = 0; d < 4; ++d) {
          const Pos q = core::step(p, d);
          // The bounds test has to come before the label lookup and at(), because both turn the
          // coordinates into unsigned indexes and -1 would become a huge one.
          if (q.row < 0 || q.col < 0 || q.row >= int32_t(rows) || q.col >= int32_t(cols)) continue;
          int& l = label[size_t(q.row) * cols + size_t(q.col)];
          if (l >= 0 || !in(at(k, q.row, q.col))) continue;
          l = next;
          stack.push_back(q);
        }
      }
      ++next;
    }
  // Labels run from 0 without gaps, so next is also the number of regions; check_dm uses it to
  // size its union-find.
  if (count) *count = uint32_t(next);
  return label;
}

// Compares what generation produces: tiles, location records, presence, icons, size and region
// byte. The changed flags, reveal and used are not part of the comparison.
bool same_continent(const Continent& a, const Continent& b) {
  return a.grid == b.grid && a.locs == b.locs && a.present == b.present && a.icon == b.icon && a.rows == b.rows &&
         a.cols == b.cols && a.region_byte == b.region_byte;
}

// ---------------------------------------------------------------------------------------------
// Death Mountain

struct DmSizeCase {
  DmSize size;
  uint32_t rows, cols;
  size_t kept_slots;  // cave ends of the kept groups
};
constexpr DmSizeCase kDmSizes[] = {
    {DmSize::Large, 45, 64, 36},
    {DmSize::Medium, 45, 45, 26},
    {DmSize::Small, 34, 34, 16},
    {DmSize::Tiny, 26, 26, 8},
};
// Slots outside the cave groups. Each must be placed exactly when the input marks it used, so they
// add to kept_slots rather than being part of it.
constexpr uint8_t kSpecials[] = {28, 56, 40, 41, 42, 43};

Terrain dm_tile(uint8_t s) { return s == 40 || s == 41 ? Terrain::Bridge : s == 56 ? Terrain::Rock : Terrain::Cave; }

// Death Mountain as read, or readied as an end of the raft (so slot 41 takes part too).
Continent dm_input(const rom::Rom& rom, bool raft, const Plan& plan) {
  auto conts = read_all(rom);
  // The second pair is the raft's, here with Death Mountain as its first end. Without this call
  // the links stay as read from the fixture.
  if (raft) connect::apply(conts, {{{M, E}, {D, E}, {W, D}, {W, D}}}, plan);
  return conts[1];
}

core::ClimateDef dm_climate(const Continent& k) {
  std::array<uint32_t, terrain::kCodes> counts{};
  // Counts terrain codes over the continent's own rows but the full map width, since the grid is
  // stored with kCols cells to a row. core::climate takes these counts as its picture of the
  // input.
  for (size_t i = 0; i < k.rows * map::kCols; ++i) ++counts[terrain::code(k.grid[i])];
  return core::climate(flags::Climate::Classic, counts, Terrain::Water, false);
}

void check_dm(const Continent& in, const Continent& k, const DmSizeCase& sz, Biome biome) {
  EXPECT_EQ(k.rows, sz.rows);
  EXPECT_EQ(k.cols, sz.cols);
  // Integer division matters here: 45 rows give 22 + 30 = 52, 34 give 47 and 26 give 43.
  EXPECT_EQ(k.region_byte, sz.rows / 2 + 30);
  EXPECT_TRUE(k.map_changed && k.locs_changed);
  for (size_t r = 0; r < map::kRows; ++r)
    for (size_t c = 0; c < map::kCols; ++c)
      if (r >= sz.rows || c >= sz.cols) {
        ASSERT_EQ(at(k, int32_t(r), int32_t(c)), Terrain::Mountain) << r << "," << c;
      }

  // Which slots stand on the map: whole cave groups and every used special.
  const std::vector<uint8_t> placed = k.placed();
  size_t specials = 0;
  for (uint8_t s : kSpecials) {
    specials += in.used[s];
    EXPECT_EQ(k.is_placed(s), in.used[s]) << int(s);
  }
  // The total rules out extra or lost slots, and the loop below rules out half-placed groups;
  // neither check is enough alone, as a group cut in two could still leave the right count.
  EXPECT_EQ(placed.size(), sz.kept_slots + specials);
  for (const loc::LocDef& d : loc::loc_defs(D)) {
    for (uint8_t m : d.group) EXPECT_EQ(k.is_placed(m), k.is_placed(d.slot)) << d.name;
    if (d.kind == loc::LocKind::Cave) {
      EXPECT_FALSE(k.locs[d.slot].flag6) << d.name;
    }
  }
  for (uint8_t s = 0; s < loc::kSlots; ++s) EXPECT_FALSE(k.reveal[s]);

  // Pockets as the map shows them: ground regions.
  uint32_t pockets = 0;
  const auto label = flood(k, sz.rows, sz.cols, terrain::is_ground, &pockets);
  // Every size keeps three groups or more, so the group term of the target is 4.
  const size_t target = std::max<size_t>(2 * (sz.kept_slots + specials) / 5, 4);
  EXPECT_GE(pockets, 2u);
  EXPECT_LE(pockets, target);
  std::map<uint8_t, int> pocket_of;
  for (uint8_t s : placed) {
    const Pos p = pos_of(k, s);
    EXPECT_EQ(at(k, p.row, p.col), dm_tile(s)) << int(s);
    EXPECT_EQ(k.icon[s], dm_tile(s)) << int(s);
    // A set, because two neighbours of one location may belong to the same pocket, which is fine.
    std::set<int> touching;
    for (size_t d = 0; d < 4; ++d) {
      const Pos q = core::step(p, d);
      if (q.row >= 0 && q.col >= 0 && q.row < int32_t(sz.rows) && q.col < int32_t(sz.cols))
        if (int l = label[size_t(q.row) * sz.cols + size_t(q.col)]; l >= 0) touching.insert(l);
    }
    // No pocket would mean a sealed location, and two would mean a location that links pockets on
    // foot. It is an ASSERT because the next line dereferences the first element, which an empty
    // set doesn't have.
    ASSERT_EQ(touching.size(), 1u) << "slot " << int(s) << " touches " << touching.size() << " pockets";
    pocket_of[s] = *touching.begin();
  }
  // The cave passages join every pocket that holds a location into one.
  core::Dsu joined(pockets);
  // Comparing the slot with the front of its group handles each group once. Specials unite
  // nothing, so a special passes only if its pocket also holds a cave end of the joined network.
  for (const loc::LocDef& d : loc::loc_defs(D))
    if (!d.group.empty() && d.group.front() == d.slot && k.is_placed(d.slot))
      for (uint8_t m : d.group) joined.unite(uint32_t(pocket_of[m]), uint32_t(pocket_of[d.slot]));
  // Any placed slot can serve as the reference, since all of them must end in one set. Pockets
  // without a location are not tested.
  const uint32_t root = joined.find(uint32_t(pocket_of[placed.front()]));
  for (uint8_t s : placed) EXPECT_EQ(joined.find(uint32_t(pocket_of[s])), root) << "slot " << int(s) << " cut off";

  // Ground: all Road with Vanillalike. Fill: Mountain, or with Islands open sea wherever the
  // 5 x 5 square holds only mountain and water.
  for (int32_t r = 0; r < int32_t(sz.rows); ++r)
    for (int32_t c = 0; c < int32_t(sz.cols); ++c) {
      const Terrain t = at(k, r, c);
      if (terrain::is_ground(t) && biome == Biome::Vanillalike) {
        ASSERT_EQ(t, Terrain::Road);
      }
      if (t != Terrain::Mountain && t != Terrain::Water) continue;
      // Water counts as open along with Mountain, so the sea already drawn around a cell doesn't
      // change the verdict when the rule is tested on the finished map.
      bool open = true;
      for (int32_t dr = -2; dr <= 2; ++dr)
        for (int32_t dc = -2; dc <= 2; ++dc) {
          const int32_t rr = r + dr, cc = c + dc;
          // Cells beyond the generated size are skipped, not treated as blocking, so the square
          // shrinks at the border: at 0,0 only rows 0-2 and columns 0-2 are looked at.
          if (rr < 0 || cc < 0 || rr >= int32_t(sz.rows) || cc >= int32_t(sz.cols)) continue;
          open &= at(k, rr, cc) == Terrain::Mountain || at(k, rr, cc) == Terrain::Water;
        }
      // An equality, so it fails both for sea where none belongs and for mountain left where
      // Islands should have opened sea.
      ASSERT_EQ(t == Terrain::Water, biome == Biome::Islands && open) << r << "," << c;
    }
}

TEST(DeathMountainGen, SweepSizesBiomesSeeds) {
  const rom::Rom rom = fixture_rom();
  // Gathered over the whole sweep, because a single map may have only Road beside its locations.
  // At least one run must show another ground there, or the biomes would have no visible effect on
  // it.
  bool other_ground = false;
  for (const DmSizeCase& sz : kDmSizes)
    for (Biome biome : {Biome::Vanillalike, Biome::Islands, Biome::Mountainous})
      for (uint64_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(fmt::format("size {} biome {} seed {}", int(sz.size), int(biome), seed));
        Plan plan;
        plan.dm_size = sz.size;
        plan.biomes[1] = biome;
        // Odd seeds use the raft input, so each size and biome is tried four times with it and
        // four times without.
        const Continent in = dm_input(rom, seed % 2 == 1, plan);
        const core::ClimateDef climate = dm_climate(in);
        Rng rng = Rng::from_seed(seed * 131 + uint64_t(sz.size));
        // Must be copied before the first generate call, which advances rng; the second run then
        // starts from the same state.
        Rng again = rng;
        auto k = dm::generate(in, plan, climate, rng);
        ASSERT_TRUE(k) << k.error().message();
        check_dm(in, *k, sz, biome);
        auto k2 = dm::generate(in, plan, climate, again);
        ASSERT_TRUE(k2);
        EXPECT_TRUE(same_continent(*k, *k2));
        // Equal final states show that both runs drew alike from the stream, which matters to
        // whatever draws from it next.
        EXPECT_EQ(rng, again);
        for (uint8_t s : k->placed())
          for (size_t d = 0; d < 4; ++d) {
            const Pos q = core::step(pos_of(*k, s), d);
            const Terrain t = at(*k, q.row, q.col);
            other_ground |= terrain::is_ground(t) && t != Terrain::Road;
          }
      }
  EXPECT_TRUE(other_ground);
}

TEST(DeathMountainGen, InputUnchangedAndRegionBytes) {
  const rom::Rom rom = fixture_rom();
  Plan plan;
  plan.biomes[1] = Biome::Vanillalike;
  const Continent in = read_all(rom)[1];
  const Continent copy = in;
  // Large and Medium share a byte because both are 45 rows high and differ only in width.
  for (auto [size, byte] : {std::pair{DmSize::Large, 52}, {DmSize::Medium, 52}, {DmSize::Small, 47}, {DmSize::Tiny, 43}}) {
    plan.dm_size = size;
    Rng rng = Rng::from_seed(77);
    auto k = dm::generate(in, plan, dm_climate(in), rng);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->region_byte, byte);
  }
  EXPECT_TRUE(same_continent(in, copy));
  EXPECT_EQ(in.present, copy.present);
}

// ---------------------------------------------------------------------------------------------
// Maze Island

struct MazeSizeCase {
  MazeSize size;
  int32_t n;
  size_t traps;
};
constexpr MazeSizeCase kMazeSizes[] = {{MazeSize::Large, 10, 7}, {MazeSize::Medium, 8, 6}, {MazeSize::Small, 6, 5}};
// Seven slots, so Large places them all while Medium and Small leave one and two out.
constexpr uint8_t kTraps[] = {37, 38, 57, 58, 59, 60, 61};

// 0: as read (no raft); 1: the raft's first end (dock 0); 2: its second end (dock 1), with the
// first connection cave too.
Continent maze_input(const rom::Rom& rom, int variant) {
  auto conts = read_all(rom);
  Plan plan;
  plan.biomes[3] = Biome::Vanillalike;
  // Maze stands first in the second pair, the raft's, for dock 0, and second in it for dock 1 in
  // the next line.
  if (variant == 1) connect::apply(conts, {{{M, E}, {M, E}, {W, D}, {W, D}}}, plan);
  if (variant == 2) connect::apply(conts, {{{M, E}, {E, M}, {M, E}, {W, D}}}, plan);
  return conts[3];
}

void check_maze(const Continent& in, const Continent& k, const MazeSizeCase& sz) {
  // Maze cell i sits at row or column 2i + 5, with walls on the even lines between. For n = 10 the
  // cells run from 5 to 23, the ring lies at 3 and 25, and w is 29, which leaves three lines of
  // sea on each side.
  const int32_t n = sz.n, w = 2 * n + 9, ring = 2 * n + 5;
  EXPECT_EQ(k.rows, uint32_t(w));
  EXPECT_EQ(k.cols, uint32_t(w));
  EXPECT_FALSE(k.region_byte);
  EXPECT_TRUE(k.map_changed && k.locs_changed);
  const auto is = [&](int32_t r, int32_t c, Terrain t) { return at(k, r, c) == t; };
  for (int32_t r = 0; r < int32_t(map::kRows); ++r)
    for (int32_t c = 0; c < int32_t(map::kCols); ++c) {
      const Terrain t = at(k, r, c);
      if (r >= w || c >= w) {
        ASSERT_EQ(t, Terrain::Water);
      } else if (r < 3 || c < 3 || r > ring || c > ring) {
        ASSERT_TRUE(t == Terrain::Water || t == Terrain::Bridge) << r << "," << c;
      } else if (r == 3 || c == 3 || r == ring || c == ring) {
        ASSERT_TRUE(t == Terrain::WalkableWater || t == Terrain::Bridge) << r << "," << c;
      }
    }

  // The maze: every cell open, walls open for a spanning tree plus the plaza's four.
  size_t open_walls = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      EXPECT_TRUE(core::walkable(terrain::code(at(k, 2 * i + 5, 2 * j + 5))));
      // Looks only at the wall to the right, and the next line only at the wall below, so each
      // wall between two cells is counted once and the outer frame never.
      if (j + 1 < n) open_walls += core::walkable(terrain::code(at(k, 2 * i + 5, 2 * j + 6)));
      if (i + 1 < n) open_walls += core::walkable(terrain::code(at(k, 2 * i + 6, 2 * j + 5)));
    }
  // A spanning tree over n * n cells opens n * n - 1 walls. The plaza opens the four walls around
  // one post, some of which the tree may have opened already, so n = 10 allows 99 to 103.
  EXPECT_GE(open_walls, size_t(n * n - 1));
  EXPECT_LE(open_walls, size_t(n * n + 3));

  // The plaza: Palace on an even row and column, Road around it.
  ASSERT_TRUE(k.is_placed(52));
  const Pos palace = pos_of(k, 52);
  EXPECT_EQ(palace.row % 2, 0);
  EXPECT_EQ(palace.col % 2, 0);
  EXPECT_TRUE(is(palace.row, palace.col, Terrain::Palace));
  EXPECT_EQ(k.icon[52], Terrain::Palace);
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dc = -1; dc <= 1; ++dc)
      if (dr || dc) {
        EXPECT_TRUE(is(palace.row + dr, palace.col + dc, Terrain::Road));
      }
  // The posts between cells run from 6 to 2n + 2, or 22 for n = 10. A palace on the outer frame
  // would put its plaza into the ring.
  EXPECT_GE(palace.row, 6);
  EXPECT_LE(palace.row, 2 * n + 2);

  size_t traps = 0;
  for (uint8_t s : kTraps) {
    if (!k.is_placed(s)) continue;
    ++traps;
    const Pos p = pos_of(k, s);
    EXPECT_TRUE(is(p.row, p.col, Terrain::Road));
    // Road on two opposite sides, so a trap in a dead end or on a bend fails.
    EXPECT_TRUE((is(p.row, p.col - 1, Terrain::Road) && is(p.row, p.col + 1, Terrain::Road)) ||
                (is(p.row - 1, p.col, Terrain::Road) && is(p.row + 1, p.col, Terrain::Road)))
        << "trap " << int(s) << " off a straight corridor";
    EXPECT_TRUE(k.locs[s].flag6);
    EXPECT_EQ(k.icon[s], Terrain::Road);
  }
  EXPECT_EQ(traps, sz.traps);
  for (uint8_t s : {39, 55}) {
    ASSERT_TRUE(k.is_placed(s));
    EXPECT_TRUE(is(pos_of(k, s).row, pos_of(k, s).col, Terrain::Road));
  }
  for (uint8_t s : {42, 43}) {
    EXPECT_EQ(k.is_placed(s), in.used[s]);
    if (k.is_placed(s)) {
      EXPECT_TRUE(is(pos_of(k, s).row, pos_of(k, s).col, Terrain::Cave));
    }
  }
  // The connectors: a bridge on the ring with its outer half beyond, Road inside.
  for (uint8_t s : {40, 41}) {
    EXPECT_EQ(k.is_placed(s), in.used[s]) << int(s);
    if (!k.is_placed(s)) continue;
    const Pos p = pos_of(k, s);
    EXPECT_TRUE(is(p.row, p.col, Terrain::Bridge));
    EXPECT_EQ(k.locs[s].flag6, s == 40);
    const bool west = p.col == 3, east = p.col == ring, north = p.row == 3, south = p.row == ring;
    // Exactly one side must match: none means the bridge is off the ring, and two means it sits on
    // a corner, where out and inner would have no clear direction.
    ASSERT_EQ(int(west) + int(east) + int(north) + int(south), 1) << int(s);
    const Pos out = west ? Pos{p.row, 2} : east ? Pos{p.row, ring + 1} : north ? Pos{2, p.col} : Pos{ring + 1, p.col};
    const Pos inner = west ? Pos{p.row, 4} : east ? Pos{p.row, ring - 1} : north ? Pos{4, p.col} : Pos{ring - 1, p.col};
    EXPECT_TRUE(is(out.row, out.col, Terrain::Bridge));
    EXPECT_TRUE(is(inner.row, inner.col, Terrain::Road));
    // raft_dock is empty when the raft doesn't end here, and then slot 41 may stand on any side.
    // Dock 0 must face east and the other dock west.
    if (s == 41 && in.raft_dock) {
      EXPECT_EQ(*in.raft_dock == 0 ? east : west, true);
    }
  }

  // Locations stand apart, and all are reached on foot from the bridge.
  const std::vector<uint8_t> placed = k.placed();
  // A distance of 2 forbids shared and side-by-side cells but allows diagonal neighbours.
  for (size_t a = 0; a < placed.size(); ++a)
    for (size_t b = a + 1; b < placed.size(); ++b)
      EXPECT_GE(manhattan(pos_of(k, placed[a]), pos_of(k, placed[b])), 2)
          << int(placed[a]) << " and " << int(placed[b]);
  const auto label = flood(k, uint32_t(w), uint32_t(w), [](Terrain t) { return core::walkable(terrain::code(t)); });
  // Slot 40 is the reference for all the region comparisons below, so the check can't go on
  // without it.
  ASSERT_TRUE(k.is_placed(40));
  const auto region = [&](Pos p) { return label[size_t(p.row) * size_t(w) + size_t(p.col)]; };
  for (uint8_t s : placed) EXPECT_EQ(region(pos_of(k, s)), region(pos_of(k, 40))) << "slot " << int(s);
  // Cells without a location must be reached too, which the slot loop above would not notice.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) EXPECT_EQ(region({2 * i + 5, 2 * j + 5}), region(pos_of(k, 40)));
}

TEST(MazeIslandGen, SweepSizesSeeds) {
  const rom::Rom rom = fixture_rom();
  for (const MazeSizeCase& sz : kMazeSizes)
    for (uint64_t seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE(fmt::format("size {} seed {}", int(sz.size), seed));
      Plan plan;
      plan.maze_size = sz.size;
      plan.biomes[3] = Biome::Vanillalike;
      // The three input variants take turns, so 24 seeds give each of them eight runs per size.
      const Continent in = maze_input(rom, int(seed % 3));
      Rng rng = Rng::from_seed(seed * 977 + uint64_t(sz.size));
      Rng again = rng;
      auto k = maze::generate(in, plan, rng);
      ASSERT_TRUE(k) << k.error().message();
      check_maze(in, *k, sz);
      auto k2 = maze::generate(in, plan, again);
      ASSERT_TRUE(k2);
      EXPECT_TRUE(same_continent(*k, *k2));
      EXPECT_EQ(rng, again);
    }
}

TEST(MazeIslandGen, LargeLayout) {
  const rom::Rom rom = fixture_rom();
  Plan plan;
  // maze_size is left at the Plan's default, which has to yield the 29 rows the fixed coordinates
  // below rely on.
  plan.biomes[3] = Biome::Vanillalike;
  Rng rng = Rng::from_seed(1);
  auto k = maze::generate(maze_input(rom, 0), plan, rng);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->rows, 29u);
  for (int32_t r = 0; r < 29; ++r)
    for (int32_t c = 0; c < 29; ++c) {
      // Bridges may cross both the sea margin and the ring, so they are left out before the fixed
      // layout is compared.
      if (at(*k, r, c) == Terrain::Bridge) continue;
      if (r <= 2 || c <= 2 || r >= 26 || c >= 26) {
        EXPECT_EQ(at(*k, r, c), Terrain::Water) << r << "," << c;
      }
      // Cells on an even row and column inside the ring are wall posts, open only on the plaza.
      if (r >= 4 && c >= 4 && r <= 24 && c <= 24 && r % 2 == 0 && c % 2 == 0 && pos_of(*k, 52) != Pos{r, c}) {
        EXPECT_EQ(at(*k, r, c), Terrain::Mountain) << r << "," << c;
      }
    }
}

}  // namespace
}  // namespace vl_rando::overworld::gen
