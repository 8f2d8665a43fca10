// The terrain generator tools: the work grid and its writers, region labels, the union-find,
// lines, seeds and growth with their draws, the climate table, and the attempt loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vl_rando/overworld/gen/core.hpp"

namespace vl_rando::overworld::gen::core {
namespace {

using T = Terrain;
using terrain::code;

// Checks the parts from which terrain is generated: the Work grid with its mask and pre marks,
// region labels, union-find, lines, climates, seeds, growth and the retry loop. Small grids are
// written as text and turned into Work objects, then changed and compared cell by cell. Seeds take
// their terrain from a climate's weights, and growth spreads them using its factors. Where
// randomness is involved, a second generator with the same state makes the expected draws by hand,
// so an extra, missing or reordered draw fails even if the terrain comes out right.
ClimateDef classic() { return climate(flags::Climate::Classic, {}, T::Water, false); }

// Rows of glyphs, a space for UNSET.
Work from_text(const std::vector<std::string>& rows) {
  // The first row sets the width, so the rows should be equally long; cells beyond that width
  // would be dropped by put. A glyph must occur in kGlyphs, as its position there is the terrain
  // code.
  Work w(uint32_t(rows.size()), uint32_t(rows.empty() ? 0 : rows[0].size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] != ' ') w.put(int32_t(r), int32_t(c), T(terrain::kGlyphs.find(rows[r][c])));
  return w;
}

TEST(GenWork, WritersMaskAndBounds) {
  Work w(3, 4);
  EXPECT_EQ(w.cells.size(), 12u);
  EXPECT_TRUE(std::ranges::all_of(w.cells, [](uint8_t v) { return v == UNSET; }));
  // A masked cell refuses set, set_pre and clear; only put gets through. Masking a cell therefore
  // freezes its content for the ordinary writers.
  w.set_mask(1, 1);
  w.set(1, 1, T::Forest);
  w.set_pre(1, 1, T::Forest);
  EXPECT_EQ(w.get(1, 1), UNSET);
  EXPECT_FALSE(w.pre[w.at(1, 1)]);
  w.put(1, 1, T::Forest);  // whatever the mask
  EXPECT_EQ(w.get(1, 1), code(T::Forest));
  w.clear(1, 1);
  EXPECT_EQ(w.get(1, 1), code(T::Forest));
  // set_pre both writes the terrain and raises the pre mark, and clear has to undo both. A mark
  // left on an UNSET cell would affect growth if the cell were filled again.
  w.set_pre(0, 2, T::Desert);
  EXPECT_TRUE(w.pre[w.at(0, 2)]);
  w.clear(0, 2);
  EXPECT_EQ(w.get(0, 2), UNSET);
  EXPECT_FALSE(w.pre[w.at(0, 2)]);
  // Off the grid: nothing happens, nothing breaks.
  const auto cells = w.cells;
  // One position just outside each edge of the 3 by 4 grid.
  for (auto [r, c] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 4}}) {
    w.set(r, c, T::Road);
    w.put(r, c, T::Road);
    w.set_pre(r, c, T::Road);
    w.clear(r, c);
    w.set_mask(r, c);
    EXPECT_FALSE(w.inside(r, c));
  }
  EXPECT_EQ(w.cells, cells);
}

TEST(GenWork, ToGridAndDump) {
  Work w(45, 64);
  for (int32_t r = 0; r < 45; ++r)
    for (int32_t c = 0; c < 64; ++c) w.set(r, c, T::Road);
  w.clear(3, 7);
  const map::Grid g = w.to_grid(T::Mountain);
  for (size_t r = 0; r < 75; ++r)
    for (size_t c = 0; c < 64; ++c) {
      // The fill terrain stands in for two things: the rows below the work grid and a cell inside
      // it that is still UNSET.
      const T want = r >= 45 || (r == 3 && c == 7) ? T::Mountain : T::Road;
      ASSERT_EQ(g[map::cell(r, c)], want) << r << "," << c;
    }
  // Wider and taller than the map: the extra rows and columns are dropped.
  Work big(80, 70);
  big.set(74, 63, T::Lava);
  big.set(75, 0, T::Lava);
  big.set(0, 64, T::Lava);
  const map::Grid b = big.to_grid(T::Water);
  EXPECT_EQ(b[map::cell(74, 63)], T::Lava);
  // A count of one shows that the outer cells are dropped and not wrapped: column 64 of row 0
  // would otherwise land on the first cell of row 1.
  EXPECT_EQ(std::ranges::count(b, T::Lava), 1);

  Work small(2, 3);
  small.set(0, 0, T::Town);
  small.set(1, 2, T::RiverDevil);
  small.set(1, 1, T::WalkableWater);
  EXPECT_EQ(small.dump(), "T  \n wD\n");
  // Each row ends with a line break even if it has no columns.
  EXPECT_EQ(Work(2, 0).dump(), "\n\n");
}

TEST(GenRegions, LabelsInRowMajorOrder) {
  const Work w = from_text({
      "..M r",
      "M.MMM",
      "LMd  ",
      "  dWC",
  });
  const Regions r = regions(w);
  EXPECT_EQ(r.count, 5u);
  // Numbers follow the first cell met in row-major order. Mountain, W and UNSET cells get none.
  // Regions join only across edges: the cell at row 1, column 1 touches the one at row 2, column 2
  // by a corner, and they stay apart as 0 and 3.
  const std::vector<std::string> want = {
      "00--1",
      "-0---",
      "2-3--",
      "--3-4",
  };
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t col = 0; col < 5; ++col) {
      const char ch = want[size_t(row)][size_t(col)];
      EXPECT_EQ(r.label[w.at(row, col)], ch == '-' ? Regions::kNone : ch - '0') << row << "," << col;
    }
}

// unite hangs the root of its first argument under the root of its second, without balancing by
// size, so the expected parents depend on the argument order. find returns the root and shortens
// the path as it climbs, which means that it changes the structure.
TEST(GenDsu, HalvingAndUnion) {
  Dsu d(5);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(d.find(i), i);
  EXPECT_TRUE(d.unite(0, 1));   // 0 under 1
  EXPECT_EQ(d.parent[0], 1u);
  EXPECT_TRUE(d.unite(1, 2));   // 1 under 2
  EXPECT_TRUE(d.unite(3, 0));   // 3 under the root of 0
  // Both already have root 2, so nothing is joined and the result is false; callers can use it to
  // tell whether a link was needed.
  EXPECT_FALSE(d.unite(0, 3));
  EXPECT_EQ(d.parent[3], 2u);
  EXPECT_EQ(d.find(0), 2u);
  EXPECT_EQ(d.parent[0], 2u);  // halved on the way
  EXPECT_EQ(d.find(4), 4u);
}

TEST(GenLines, PointLists) {
  struct Case {
    Pos from, to;
    Points thin, thick;
  };
  // The thin line has one point per step along the longer axis, with the other coordinate rounded:
  // from 0,0 to 2,1 the middle column 0.5 becomes 1. The thick line puts a corner point into each
  // diagonal step, moving the row first, so neighbouring points always share an edge. No grid is
  // involved, which is why column -1 is allowed.
  const Case cases[] = {
      {{0, 0}, {0, 0}, {{0, 0}}, {{0, 0}}},
      {{0, 0}, {2, 1}, {{0, 0}, {1, 1}, {2, 1}}, {{0, 0}, {1, 0}, {1, 1}, {2, 1}}},
      {{0, 0}, {1, 3}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}}},
      {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}}},
      {{2, 5}, {2, 2}, {{2, 5}, {2, 4}, {2, 3}, {2, 2}}, {{2, 5}, {2, 4}, {2, 3}, {2, 2}}},
      {{3, -1}, {1, 1}, {{3, -1}, {2, 0}, {1, 1}}, {{3, -1}, {2, -1}, {2, 0}, {1, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(c.from.row, c.from.col, c.to.row, c.to.col), c.thin);
    EXPECT_EQ(thick_line(c.from.row, c.from.col, c.to.row, c.to.col), c.thick);
  }
}

TEST(GenClimate, TableRowByRow) {
  std::array<uint32_t, terrain::kCodes> counts{};
  // The vanilla weights below match a count divided by 20 and rounded down: Grass 400 gives 20,
  // Forest 59 gives 2, Lava 45 gives 2, and both waters together, 160, give 8. Mountain gets 12
  // where the division would give 50.
  counts[code(T::Grass)] = 400;
  counts[code(T::Forest)] = 59;
  counts[code(T::Road)] = 20;
  counts[code(T::Water)] = 100;
  counts[code(T::WalkableWater)] = 60;
  counts[code(T::Mountain)] = 1000;
  counts[code(T::Lava)] = 45;
  using C = flags::Climate;
  using W = std::vector<std::pair<T, uint32_t>>;
  struct Case {
    C climate;
    W weights;
    std::vector<std::pair<T, double>> growth;  // the factors other than 1.0
    uint32_t seeds;
  };
  const W base = {{T::Desert, 10}, {T::Grass, 10}, {T::Forest, 10},   {T::Swamp, 10}, {T::Graveyard, 10},
                  {T::Road, 10},   {T::Mountain, 10}, {T::WalkableWater, 10}, {T::Lava, 4}};
  // Replaces weights in place and keeps the order of entries. The order matters because the
  // comparison is by position and a pick maps its drawn number onto the entries in turn.
  auto with = [&](std::initializer_list<std::pair<T, uint32_t>> changes) {
    W w = base;
    for (auto [t, v] : changes)
      for (auto& e : w)
        if (e.first == t) e.second = v;
    return w;
  };
  const Case cases[] = {
      {C::Classic, base, {}, 30},
      {C::Random, base, {}, 30},
      // Without desert the weight is 1, not 0; the water entry counts both kinds of water.
      {C::VanillaWeighted,
       {{T::Desert, 1}, {T::Grass, 20}, {T::Forest, 2}, {T::Swamp, 1}, {T::Graveyard, 1}, {T::Road, 1},
        {T::Mountain, 12}, {T::WalkableWater, 8}, {T::Lava, 2}},
       {},
       30},
      {C::Chaos, with({{T::WalkableWater, 3}}), {{T::Road, 0.2}}, 200},
      {C::Wetlands, with({{T::Desert, 0}, {T::WalkableWater, 16}, {T::Road, 14}, {T::Swamp, 14}}),
       {{T::Swamp, 2.5}}, 30},
      {C::GreatLakes, with({{T::Desert, 0}}), {{T::WalkableWater, 2.5}, {T::Grass, 1.5}, {T::Forest, 1.5}}, 30},
      {C::Scrubland, with({{T::Desert, 16}, {T::Grass, 14}}),
       {{T::Forest, 0.6}, {T::Swamp, 0.5}, {T::Graveyard, 0.5}, {T::WalkableWater, 0.4}}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.climate));
    const ClimateDef d = climate(c.climate, counts, T::WalkableWater, true);
    EXPECT_EQ(d.weights, c.weights);
    EXPECT_EQ(d.seed_count, c.seeds);
    std::array<double, terrain::kCodes> growth;
    // Factors that a case does not list must be exactly 1.0, so an unexpected change to another
    // terrain is caught too.
    growth.fill(1.0);
    for (auto [t, g] : c.growth) growth[code(t)] = g;
    EXPECT_EQ(d.growth, growth);
  }
  const ClimateDef plain = climate(C::Classic, counts, T::Water, false);
  // With the last argument false the Lava entry is missing, not present with weight 0. The water
  // entry takes the kind of water passed in.
  EXPECT_EQ(plain.weights.size(), 8u);
  EXPECT_EQ(plain.weights.back(), (std::pair{T::Water, 10u}));
}

TEST(GenClimate, PicksAndTheirDraws) {
  ClimateDef d = classic();
  rng::Rng rng = rng::Rng::from_seed(5);
  // Mountain, water and lava are never ground; nothing allowed with weight: no draw.
  for (int i = 0; i < 200; ++i) {
    // The list given to pick_ground names terrains to leave out, while the list given to pick
    // names the ones allowed.
    const auto t = d.pick_ground(rng, std::array{T::Road});
    ASSERT_TRUE(t);
    EXPECT_TRUE(terrain::is_ground(*t) && *t != T::Road);
  }
  const std::array allowed = {T::Mountain, T::Water};
  for (int i = 0; i < 50; ++i) {
    const auto t = d.pick(rng, allowed);
    ASSERT_TRUE(t);
    EXPECT_TRUE(*t == T::Mountain || *t == T::Water);
  }
  d.weights = {{T::Desert, 0}, {T::Grass, 1}, {T::Mountain, 5}};
  const rng::Rng before = rng;
  EXPECT_EQ(d.pick(rng, std::array{T::Desert}), std::nullopt);
  EXPECT_EQ(d.pick(rng, std::array{T::Grass, T::Lava}), T::Grass);  // one unit of weight: no draw
  // With Grass left out, Desert has weight 0 and Mountain is not ground, so there is nothing to
  // choose and the result is empty.
  EXPECT_EQ(d.pick_ground(rng, std::array{T::Grass}), std::nullopt);
  EXPECT_EQ(rng, before);
  rng::Rng expect = rng;
  // An empty list allows every entry. The weights add up to 6: a draw of 0 gives Grass and 1 to 5
  // give Mountain, while Desert with weight 0 can never come up.
  const uint64_t r = expect.index(6);
  EXPECT_EQ(d.pick(rng, {}), r < 1 ? T::Grass : T::Mountain);
  EXPECT_EQ(rng, expect);
}

TEST(GenSeeds, FullGridMakes600DrawsAndStops) {
  Work w(5, 7);
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 7; ++c) w.set(r, c, T::Road);
  rng::Rng rng = rng::Rng::from_seed(1);
  rng::Rng expect = rng;
  // One seed gets 300 tries, each drawing the row and then the column. When the first seed finds
  // no free cell, the other three are not tried, or the generator would have moved further.
  for (int i = 0; i < 300; ++i) {
    expect.index(5);
    expect.index(7);
  }
  place_seeds(w, classic(), rng, 4, {});
  EXPECT_EQ(rng, expect);
}

TEST(GenSeeds, MaskedAndTakenCellsAreSkipped) {
  // One free cell: every seed after the first finds nothing.
  Work w(3, 3);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c)
      if (r != 1 || c != 1) w.set(r, c, T::Road);
  // The copy carries the mask, so w itself still has a free centre for the second half of the
  // test.
  Work masked = w;
  masked.set_mask(1, 1);
  rng::Rng rng = rng::Rng::from_seed(2);
  place_seeds(masked, classic(), rng, 2, {});
  EXPECT_EQ(masked.get(1, 1), UNSET);

  ClimateDef only_forest = classic();
  for (auto& e : only_forest.weights) e.second = e.first == T::Forest ? 1 : 0;
  // A single seed misses the free cell in all 300 tries with a chance of (8/9)^300, far below one
  // in a billion, so the test does not hinge on a lucky generator state.
  place_seeds(w, only_forest, rng, 3, {});
  EXPECT_EQ(w.get(1, 1), code(T::Forest));
  // Nothing allowed carries weight: Grass.
  Work again(1, 1);
  // Lava has no weight in this climate, so the pick comes back empty and the seed falls back on a
  // fixed terrain; a seed that found a cell never leaves it UNSET.
  place_seeds(again, only_forest, rng, 1, std::array{T::Lava});
  EXPECT_EQ(again.get(0, 0), code(T::Grass));
}

TEST(GenGrow, SingleFrontierFillsWithoutDraws) {
  Work w(6, 9);
  w.set(2, 3, T::Swamp);
  w.set_mask(5, 8);
  rng::Rng rng = rng::Rng::from_seed(9);
  const rng::Rng before = rng;
  grow(w, classic(), rng);
  EXPECT_EQ(rng, before);
  // With one seed there is one nearest cell for every position, hence no tie and no draw. The
  // masked corner is the only cell that stays UNSET.
  for (size_t i = 0; i < w.cells.size(); ++i) EXPECT_EQ(w.cells[i], i == w.at(5, 8) ? UNSET : code(T::Swamp)) << i;

  Work empty(2, 2);
  empty.set_mask(0, 1);
  // A grid without any seed has nothing to grow from; its open cells get a default terrain, again
  // without touching the generator.
  grow(empty, classic(), rng);
  EXPECT_EQ(rng, before);
  EXPECT_EQ(empty.dump(), ". \n..\n");
}

TEST(GenGrow, TiesAreDrawnInFrontierOrder) {
  // Two equal seeds: one index(2) draw picks between them in frontier order.
  for (uint64_t seed = 0; seed < 16; ++seed) {
    Work w = from_text({"d f"});
    rng::Rng rng = rng::Rng::from_seed(seed);
    rng::Rng expect = rng;
    // Frontier order is row by row from the left, so Desert is candidate 0 and Forest candidate 1.
    const T want = expect.index(2) == 0 ? T::Desert : T::Forest;
    grow(w, classic(), rng);
    EXPECT_EQ(w.get(0, 1), code(want));
    EXPECT_EQ(rng, expect);
  }
  // Three equal seeds, two of them Desert: Desert on two of the three values.
  for (uint64_t seed = 0; seed < 16; ++seed) {
    Work w = from_text({"MdM", "d f"});
    rng::Rng rng = rng::Rng::from_seed(seed);
    rng::Rng expect = rng;
    // The tie is between cells and not between terrain kinds: the two Desert cells come first and
    // hold values 0 and 1, Forest holds 2. The Mountain corners are at squared distance 2 and do
    // not compete.
    const T want = expect.index(3) < 2 ? T::Desert : T::Forest;
    grow(w, classic(), rng);
    EXPECT_EQ(w.get(1, 1), code(want));
    EXPECT_EQ(rng, expect);
  }
  // A masked UNSET cell still draws its tie but stays UNSET.
  Work w = from_text({"d f"});
  w.set_mask(0, 1);
  rng::Rng rng = rng::Rng::from_seed(4);
  rng::Rng expect = rng;
  expect.index(2);
  grow(w, classic(), rng);
  EXPECT_EQ(w.get(0, 1), UNSET);
  EXPECT_EQ(rng, expect);
}

TEST(GenGrow, WeightedDistance) {
  // Growth 2 makes Forest's squared distance count a quarter: Forest two cells away ties with
  // Desert one cell away; a pre cell keeps full strength whatever its growth; growth is floored
  // at 0.05.
  ClimateDef c = classic();
  c.growth[code(T::Forest)] = 2.0;
  c.growth[code(T::Graveyard)] = 0.01;  // floored at 0.05: factor 400
  struct Case {
    std::vector<std::string> rows;
    bool forest_pre;
    std::vector<std::string> grown;  // '?' a tie
  };
  // The cost is the squared distance divided by the squared growth. In the first row, cell 2 costs
  // 4 / 4 = 1 from Forest and 1 from Desert, a tie. In the second, cell 3 costs 9 / 4 = 2.25
  // against 1 and goes to Desert. With the pre mark Forest counts plainly, so cell 2 ties at 4 to
  // 4. Graveyard's neighbour costs 1 * 400 against 36, so Desert takes it from six cells away.
  const Case cases[] = {
      {{"f  d"}, false, {"ff?d"}},
      {{"f   d"}, false, {"fffdd"}},
      {{"f   d"}, true, {"ff?dd"}},
      {{"g      d"}, false, {"gddddddd"}},
  };
  for (const Case& k : cases) {
    Work w = from_text(k.rows);
    // from_text leaves the pre marks down, so they are raised here by hand.
    if (k.forest_pre)
      for (size_t i = 0; i < w.cells.size(); ++i)
        if (w.cells[i] == code(T::Forest)) w.pre[i] = 1;
    rng::Rng rng = rng::Rng::from_seed(11);
    grow(w, c, rng);
    for (size_t i = 0; i < k.grown[0].size(); ++i) {
      const char want = k.grown[0][i];
      // A tie is settled by a draw, so either terrain is accepted; which draw decides is the
      // business of the tie test above.
      if (want == '?') {
        EXPECT_TRUE(w.cells[i] == code(T::Forest) || w.cells[i] == code(T::Desert));
      } else {
        EXPECT_EQ(terrain::kGlyphs[w.cells[i]], want) << k.rows[0] << " cell " << i;
      }
    }
  }
}

TEST(GenAttempts, ScriptedAttempt) {
  using R = Result<int>;
  struct Case {
    const char* name;
    std::vector<R> script;
    uint32_t tries;
    R want;
    size_t calls;
  };
  const auto retry = [](const char* t) { return R(std::unexpected(RandoError::retry(t))); };
  // Only a retry error leads to another attempt. Any other error ends the loop at once and keeps
  // its text, so the third script's final success is never reached. When the tries run out, the
  // last reason is returned behind the given name; with zero tries the attempt is never called and
  // the reason is empty.
  const Case cases[] = {
      {"success after two retries", {retry("a"), retry("b"), R(7)}, 5, R(7), 3},
      {"all tries fail: the last reason", {retry("a"), retry("b"), retry("no door spot")}, 3,
       retry("Death Mountain: no door spot"), 3},
      {"other kinds pass through", {retry("a"), R(std::unexpected(RandoError::rom("bad"))), R(1)}, 5,
       R(std::unexpected(RandoError::rom("bad"))), 2},
      {"no tries", {R(1)}, 0, retry("Death Mountain: "), 0},
  };
  for (const Case& c : cases) {
    size_t calls = 0;
    // The index is not checked, so a script must be at least as long as the number of calls the
    // loop may make.
    const R got = attempt_loop("Death Mountain", c.tries, [&] { return c.script[calls++]; });
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace vl_rando::overworld::gen::core
