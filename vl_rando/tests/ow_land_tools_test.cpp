// The land builder's tools on hand-made builders: painting, skeletons, the size estimate and its
// smoothing, pads and spots, the special areas, the coast connectors, the joining of land masses
// and the blockers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/overworld/gen/land.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::gen::land {
namespace {

using rng::Rng;
using namespace overworld::testing;
using T = Terrain;

constexpr Cont W = Cont::West, E = Cont::East;

// A continent as the pass hands it over, with its plan, generator and climate; makes builders.
struct Kit {
  Plan plan;
  Rng rng;
  Continent cont;
  core::ClimateDef climate;

  // The plan's biomes are set before connect::apply reads the plan, and all four continents go
  // through it because it works on the whole array. The climate is fixed here with deep water, so
  // a test that changes s.plan afterwards does not change the climate.
  Kit(Cont c, Biome biome, uint64_t seed = 1) : rng(Rng::from_seed(seed)) {
    plan.biomes = {Biome::Vanillalike, Biome::Vanilla, Biome::Vanillalike, Biome::Vanilla};
    plan.biomes[map::index(c)] = biome;
    auto conts = read_all(fixture_rom());
    connect::apply(conts, connect::VANILLA_ASSIGNMENT, plan);
    cont = conts[map::index(c)];
    climate = core::climate(flags::Climate::Classic, {}, T::Water, c == E);
  }
  // Builders draw from this kit's own rng, so the kit must outlive them and two builders from one
  // kit continue the same stream. Tests rely on this when they compare s.rng before and after a
  // call. Anything changed in the plan or continent for a test is set before this call.
  Builder make(uint32_t rows, uint32_t cols) { return Builder(cont, plan, rng, climate, rows, cols); }
};

// Casts the raw cell without looking for UNSET, so code that needs a real terrain asks unset
// first, as picture does.
Terrain cell(const Builder& b, Pos p) { return Terrain(b.work.get(p)); }
bool unset(const Builder& b, Pos p) { return b.work.get(p) == core::UNSET; }
// The position comes from the continent's slot record and not from the grid. It says nothing about
// whether the slot was placed, so tests look at placed or present where that matters.
Pos pos_of(const Builder& b, uint8_t s) { return {b.cont.locs[s].row(), b.cont.locs[s].x}; }

// Cells from text rows, a glyph per cell (a space leaves the cell UNSET).
void draw(Builder& b, const std::vector<std::string>& rows) {
  // The index of a glyph in kGlyphs is its terrain code, so a drawing may hold just those
  // characters and spaces. Rows may be shorter than the grid, and the cells they leave out stay as
  // they were.
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] != ' ') b.work.put(int32_t(r), int32_t(c), Terrain(terrain::kGlyphs.find(rows[r][c])));
}
// The cells of a rectangle as text rows.
std::vector<std::string> picture(const Builder& b, Pos from, int32_t h, int32_t w) {
  std::vector<std::string> out;
  for (int32_t r = from.row; r < from.row + h; ++r) {
    std::string line;
    for (int32_t c = from.col; c < from.col + w; ++c) {
      const Pos p{r, c};
      // Cells outside the grid and UNSET cells both show as a space. The inside test comes first
      // so that a window reaching over the edge never reads beyond the grid.
      line += !b.work.inside(p) || unset(b, p) ? ' ' : terrain::glyph(cell(b, p));
    }
    out.push_back(line);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Painting and skeletons

TEST(LandShape, PaintPathWidthTwoStaysInTheGridAndSkipsMaskedCells) {
  Kit s(W, Biome::Vanillalike);
  Builder b = s.make(4, 6);
  b.set({3, 3}, T::Desert);
  b.mask({3, 3});
  // Width 2 adds the right and the lower neighbour of each point but not the diagonal: {1, 4} also
  // paints (1, 5) and (2, 4) and leaves (2, 5) open. The neighbours below row 3 fall outside the
  // grid, and (3, 3), right of {3, 2}, keeps its masked desert.
  b.paint_path({{3, 1}, {3, 2}, {1, 4}}, T::Mountain, 2);
  EXPECT_EQ(picture(b, {0, 0}, 4, 6), (std::vector<std::string>{"      ", "    MM", "    M ", " MMd  "}));
  // The pre flag goes with the painting: the masked cell that the path skipped must not get it,
  // while its painted neighbour does.
  EXPECT_FALSE(b.work.pre[b.work.at(3, 3)]);
  EXPECT_TRUE(b.work.pre[b.work.at(3, 2)]);
  Builder thin = s.make(3, 3);
  thin.paint_path({{1, 1}}, T::Water, 1);
  EXPECT_EQ(picture(thin, {0, 0}, 3, 3), (std::vector<std::string>{"   ", " W ", "   "}));
}

TEST(LandShape, BorderAndOceanStrips) {
  Kit s(E, Biome::Vanillalike);
  // With the good boots the ocean is made of walkable water, which shows as 'w'. The coastal
  // strips test below runs without them and expects 'W'.
  s.plan.good_boots = true;
  Builder b = s.make(5, 7);
  b.border(T::Mountain);
  EXPECT_EQ(picture(b, {0, 0}, 5, 7), (std::vector<std::string>{"MMMMMMM", "M     M", "M     M", "M     M", "MMMMMMM"}));
  struct Case {
    int side;
    std::vector<std::string> want;
  };
  // Side -1 is the west coast and 1 the east coast, each a strip three cells wide. Side 0 covers
  // every cell of this grid, which is just three rows high.
  const Case cases[] = {
      {-1, {"www    ", "www    ", "www    "}},
      {1, {"    www", "    www", "    www"}},
      {0, {"wwwwwww", "wwwwwww", "wwwwwww"}},
  };
  for (const Case& c : cases) {
    Builder o = s.make(3, 7);
    o.ocean(c.side);
    EXPECT_EQ(picture(o, {0, 0}, 3, 7), c.want) << c.side;
  }
}

TEST(LandShape, WanderKeepsOffTheBorderAndStays4Connected) {
  Kit s(W, Biome::Vanillalike);
  for (uint64_t seed = 0; seed < 40; ++seed) {
    s.rng = Rng::from_seed(seed);
    Builder b = s.make(44, 30);
    for (bool along_rows : {true, false})
      for (int32_t start : {-5, 20, 99}) {
        // The starts -5 and 99 lie outside the grid on purpose: the line has to be pulled back
        // into its allowed band from the first point on.
        const Points line = b.wander(along_rows, start);
        // Three cells stay free on each side of the line's cross direction. With 44 rows the line
        // keeps to rows 3 to 40, so rows 0-2 and 41-43 are never touched; with 30 columns it keeps
        // to columns 3 to 26.
        const int32_t limit = (along_rows ? 44 : 30) - 4, main = along_rows ? 30 : 44;
        int32_t last_main = -1;
        for (size_t i = 0; i < line.size(); ++i) {
          const int32_t cross = along_rows ? line[i].row : line[i].col, m = along_rows ? line[i].col : line[i].row;
          ASSERT_GE(cross, 3);
          ASSERT_LE(cross, limit);
          // The line never runs backwards along its main direction. Together with the step check
          // below, which allows a distance of 0 or 1 between neighbouring points, this rules out
          // gaps and diagonal jumps.
          ASSERT_GE(m, last_main);
          last_main = m;
          if (i > 0) {
            ASSERT_LE(std::abs(line[i].row - line[i - 1].row) + std::abs(line[i].col - line[i - 1].col), 1);
          }
        }
        // A line that ended early would not divide the land, so its last point must lie on the far
        // edge: column 29 along the rows, row 43 along the columns.
        EXPECT_EQ(last_main, main - 1);
      }
  }
}

TEST(LandShape, MountainousRidgesAtQuartersOfTheHeight) {
  // k1 = 2 + index(2) is the skeleton's first draw: a seed whose first draw is 1 has three ridges.
  uint64_t seed = 0;
  while (Rng::from_seed(seed).index(2) != 1) ++seed;
  Kit s(W, Biome::Mountainous, seed);
  Builder b = s.make(75, 64);
  b.skeleton();
  // Column 1 crosses only the west-east ridges; each started at (i + 1) * 75 / 4 + j - 3 with j in
  // 0-6, and the line may move a cell in each of its first two steps.
  std::vector<std::vector<int32_t>> ridges;
  // Rows 0 and 74 are left out because the border fills them with mountain. Touching mountain rows
  // are gathered into one ridge, so a ridge thicker than one cell still counts once.
  for (int32_t r = 1; r < 74; ++r)
    if (cell(b, {r, 1}) == T::Mountain) {
      if (ridges.empty() || ridges.back().back() != r - 1) ridges.emplace_back();
      ridges.back().push_back(r);
    }
  ASSERT_EQ(ridges.size(), 3u);
  // These are 75 / 4, 150 / 4 and 225 / 4 rounded down. The random offset explains 3 of the 6 rows
  // of tolerance and the two steps 2 more. The windows 12-24, 31-43 and 50-62 do not overlap, so
  // each ridge is tied to its own quarter.
  const int32_t base[] = {18, 37, 56};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(ridges[i].front(), base[i] - 6) << i;
    EXPECT_LE(ridges[i].back(), base[i] + 6) << i;
  }
  EXPECT_EQ(cell(b, {0, 30}), T::Mountain);  // the border
}

TEST(LandShape, CanyonValleyIs31CellsWide) {
  for (auto [rows, cols] : {std::pair{44u, 44u}, std::pair{75u, 64u}}) {
    Kit s(W, Biome::Canyon, rows);
    Builder b = s.make(rows, cols);
    ASSERT_TRUE(b.turned);  // canyons run west to east whatever the plan's coin says
    b.skeleton();
    // Counts the columns with an uncut valley. Without the check at the end, a skeleton whose
    // valley hugged the edge everywhere would pass on the weaker limit alone.
    size_t full = 0;
    for (int32_t c = 0; c < int32_t(cols); ++c) {
      std::vector<int32_t> open;
      for (int32_t r = 0; r < int32_t(rows); ++r)
        if (unset(b, {r, c}) || cell(b, {r, c}) != T::Mountain) open.push_back(r);
      ASSERT_FALSE(open.empty());
      // The span from first to last open row equals the number of open rows just when there is no
      // mountain in between: rows 6 to 36 give 36 - 6 + 1 = 31 cells.
      EXPECT_EQ(open.back() - open.front() + 1, int32_t(open.size())) << "column " << c << " has one valley";
      // A valley that reaches row 0 or the last row is cut off by the grid, so it may be narrower
      // than 31 cells but never wider.
      const bool at_edge = open.front() == 0 || open.back() == int32_t(rows) - 1;
      if (at_edge) {
        EXPECT_LE(open.size(), 31u);
      } else {
        EXPECT_EQ(open.size(), 31u) << "column " << c;
      }
      full += open.size() == 31;
    }
    EXPECT_GT(full, 0u);
  }
}

TEST(LandShape, VolcanoOvalRadii) {
  struct Case {
    uint32_t rows, cols;
    bool turned;
    int32_t ry, rx;
  };
  // Unturned, the expected radii are a quarter of the rows and a sixth of the columns, and turning
  // swaps the two: 75 / 4 = 18 and 64 / 6 = 10, against 75 / 6 = 12 and 64 / 4 = 16. On the
  // smaller grids the sixth would be 7 or 8, and the radius is 9 there.
  const Case cases[] = {{75, 64, false, 18, 10}, {75, 64, true, 12, 16}, {44, 44, false, 11, 9}, {52, 52, true, 9, 13}};
  for (const Case& c : cases) {
    Kit s(E, Biome::Volcano);
    s.plan.east_turned = c.turned;
    Builder b = s.make(c.rows, c.cols);
    b.skeleton();
    const int32_t cy = int32_t(c.rows) / 2, cx = int32_t(c.cols) / 2;
    const auto mountain = [&](int32_t r, int32_t col) { return cell(b, {r, col}) == T::Mountain; };
    // Each axis is probed at its tip and one cell further out. The first shows that the oval
    // reaches its radius, the second that it is not larger; the shape between the axes is not
    // checked here.
    EXPECT_TRUE(mountain(cy - c.ry, cx) && mountain(cy + c.ry, cx)) << c.rows << c.turned;
    EXPECT_FALSE(mountain(cy - c.ry - 1, cx) || mountain(cy + c.ry + 1, cx)) << c.rows << c.turned;
    EXPECT_TRUE(mountain(cy, cx - c.rx) && mountain(cy, cx + c.rx)) << c.rows << c.turned;
    EXPECT_FALSE(mountain(cy, cx - c.rx - 1) || mountain(cy, cx + c.rx + 1)) << c.rows << c.turned;
  }
}

TEST(LandShape, CoastalStripsFollowTheRaftDock) {
  struct Case {
    const char* name;
    bool raft, bridge;
    std::optional<uint8_t> dock;
    int raft_side, bridge_side;
    std::vector<std::string> want;
  };
  // Dock 0 puts the raft on the east side (1) and dock 1 on the west side (-1); a missing dock
  // counts as east. The bridge takes the opposite coast. In a row of seven cells two strips of
  // three leave one open cell between them.
  const Case cases[] = {
      {"raft east, bridge west", true, true, 0, 1, -1, {"WWW WWW"}},
      {"raft west, bridge east", true, true, 1, -1, 1, {"WWW WWW"}},
      {"raft only, east", true, false, 0, 1, -1, {"    WWW"}},
      {"bridge only: east", false, true, 1, -1, 1, {"    WWW"}},
      {"neither", false, false, std::nullopt, 1, -1, {"       "}},
  };
  for (const Case& c : cases) {
    Kit s(E, Biome::Vanillalike);
    s.cont.used[loc::kRaft] = c.raft;
    s.cont.used[loc::kBridge] = c.bridge;
    s.cont.raft_dock = c.dock;
    Builder b = s.make(1, 7);
    EXPECT_EQ(b.raft_side(), c.raft_side) << c.name;
    // Without a raft the bridge's side is judged by the painted strip alone, as in the case with
    // dock 1 and a strip in the east.
    if (c.raft) {
      EXPECT_EQ(b.bridge_side(), c.bridge_side) << c.name;
    }
    b.coastal_strips();
    EXPECT_EQ(picture(b, {0, 0}, 1, 7), c.want) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Size estimate and smoothing

TEST(LandShape, EstimateCountsRunsAsTheCodecWould) {
  struct Case {
    const char* name;
    uint32_t rows, cols;
    std::function<void(Builder&)> fill;
    uint32_t want;
  };
  const auto all = [](T t) {
    return [t](Builder& b) {
      for (int32_t r = 0; r < b.rows(); ++r)
        for (int32_t c = 0; c < b.cols(); ++c) b.put({r, c}, t);
    };
  };
  // A run covers at most 16 cells, so a full row of 64 takes four. The 44 x 44 grid comes to 132 +
  // 88 + 124 = 344, with 64 - 44 = 20 cells right of it in two runs. The 52 x 52 grid comes to 208
  // + 52 + 92 = 352, its 12 cells on the right fitting one run.
  const Case cases[] = {
      // Each row starts in an uncounted run of UNSET: 16 free cells, then three counted runs.
      {"empty 75 x 64", 75, 64, [](Builder&) {}, 75 * 3},
      {"grass 75 x 64", 75, 64, all(T::Grass), 75 * 4},
      // Runs 16, 16, 12; two run bytes per row right of the grid; four per row below it.
      {"grass 44 x 44", 44, 44, all(T::Grass), 44 * 3 + 44 * 2 + 4 * 31},
      {"grass 52 x 52", 52, 52, all(T::Grass), 52 * 4 + 52 * 1 + 4 * 23},
      {"a masked cell starts a run, the next continues it", 75, 64,
       [&](Builder& b) {
         // Row 0 then splits into runs of 5, 16, 16, 16 and 11 cells, five in place of four,
         // because the mask breaks the first run although the terrain stays the same.
         all(T::Grass)(b);
         b.mask({0, 5});
       },
       75 * 4 + 1},
  };
  for (const Case& c : cases) {
    Kit s(W, Biome::Vanillalike);
    Builder b = s.make(c.rows, c.cols);
    c.fill(b);
    EXPECT_EQ(b.estimate(), c.want) << c.name;
  }
}

TEST(LandShape, SimplifySmoothsOnlyWhileTheMapIsTooBig) {
  // Rows 0 to masked-1: masked checker rows that never change. Then six unmasked checker rows
  // that one pass makes plain, then forest with a few specks.
  const auto build = [](Builder& b, int32_t masked) {
    // The checker alternates by column, so every cell of such a row is a run of its own and the
    // row costs 64 instead of 4. That is what drives the estimate over the target.
    for (int32_t r = 0; r < b.rows(); ++r)
      for (int32_t c = 0; c < b.cols(); ++c) {
        const bool checker = r < masked + 6;
        b.put({r, c}, checker && c % 2 ? T::Grass : T::Forest);
        if (r < masked) b.mask({r, c});
      }
    // The specks sit two rows below the checker, clear of its changes. Forest stands between them,
    // except for the grass and swamp at columns 5 and 6, which are neighbours by design.
    const int32_t r = masked + 8;
    b.put({r, 1}, T::Grass);       // between forest and forest
    b.put({r, 5}, T::Grass);       // between forest and swamp
    b.put({r, 6}, T::Swamp);
    b.put({r, 9}, T::Mountain);    // smoothed from the third pass on
    b.put({r, 12}, T::Grass);      // a pre cell
    // The pre flag alone must protect this cell: it lies between forest and forest like the one at
    // column 1, which the first pass smooths away.
    b.work.pre[b.work.at(r, 12)] = 1;
    b.put({r, 15}, T::WalkableWater);  // never smoothed
    return r;
  };
  struct Case {
    const char* name;
    int32_t masked;
    bool third_pass;
  };
  // Sixteen masked rows keep 16 * 64 = 1024 runs and the other 59 rows add about 59 * 4 = 236 once
  // they are plain, which the target accepts. Twenty masked rows keep 1280 + 220 = 1500, which
  // stays too big whatever is smoothed, so the later passes run as well.
  const Case cases[] = {{"stops after the first pass", 16, false}, {"runs on to the third pass", 20, true}};
  for (const Case& c : cases) {
    Kit s(W, Biome::Vanillalike);
    Builder b = s.make(75, 64);
    const int32_t r = build(b, c.masked);
    // Both cases have to start above the target, or simplify would leave the map alone and the
    // checks below would test nothing.
    ASSERT_GT(b.estimate(), kSimplifyTarget);
    b.simplify();
    EXPECT_EQ(cell(b, {r, 1}), T::Forest) << c.name;
    EXPECT_EQ(cell(b, {r, 5}), T::Grass) << c.name;
    EXPECT_EQ(cell(b, {r, 9}), c.third_pass ? T::Forest : T::Mountain) << c.name;
    EXPECT_EQ(cell(b, {r, 12}), T::Grass) << c.name;
    EXPECT_EQ(cell(b, {r, 15}), T::WalkableWater) << c.name;
    EXPECT_EQ(cell(b, {0, 1}), T::Grass) << c.name;             // masked
    EXPECT_EQ(cell(b, {c.masked, 1}), T::Forest) << c.name;      // a checker row made plain
  }
  // A map the estimate already accepts is left alone.
  Kit s(W, Biome::Vanillalike);
  Builder b = s.make(75, 64);
  const int32_t r = build(b, 0);
  // With no masked rows the checker fills rows 0 to 5. Making its odd columns forest leaves just
  // the specks of row 8, so the estimate falls to little more than 75 * 4 = 300.
  for (int32_t rr = 0; rr < 6; ++rr)
    for (int32_t c = 1; c < 64; c += 2) b.put({rr, c}, T::Forest);
  const auto before = b.work.cells;
  ASSERT_LE(b.estimate(), kSimplifyTarget);
  b.simplify();
  EXPECT_EQ(b.work.cells, before);
  EXPECT_EQ(cell(b, {r, 1}), T::Grass);
}

// ---------------------------------------------------------------------------------------------
// Placement tools

TEST(LandPlace, FreeSpotKeepsItsMargin) {
  Kit s(W, Biome::Vanillalike);
  Builder b = s.make(44, 44);
  int32_t lo = 99, hi = -1;
  // One try is enough on an empty grid, so each call must succeed. Rows and columns share the same
  // two extremes, and 3000 draws over the 32 values from 6 to 37 reach both ends.
  for (int i = 0; i < 3000; ++i) {
    const auto p = b.free_spot(6, 1);
    ASSERT_TRUE(p);
    lo = std::min({lo, p->row, p->col});
    hi = std::max({hi, p->row, p->col});
  }
  EXPECT_EQ(lo, 6);
  EXPECT_EQ(hi, 44 - 7);
  // A spot needs its whole 3 x 3 block UNSET and unmasked.
  Builder full = s.make(9, 9);
  // The one unmasked cell, (4, 4), lies within the margin of 2 and can be drawn, but its eight
  // neighbours are masked. All 500 tries therefore fail and the result is empty.
  for (int32_t r = 0; r < 9; ++r)
    for (int32_t c = 0; c < 9; ++c)
      if (r != 4 || c != 4) full.mask({r, c});
  EXPECT_EQ(full.free_spot(2, 500), std::nullopt);
}

TEST(LandPlace, PadCaveFacesItsMouth) {
  struct Case {
    Pos dir;
    std::vector<std::string> want;  // rows 1-5, columns 1-5 around the cave at (3, 3)
    Pos entrance;
  };
  // The entrance is the cave's cell plus dir: {0, 1} gives (3, 4). Road fills the side of the 3 x
  // 3 pad at the mouth and the three cells beyond it, here columns 4 and 5 of rows 2 to 4.
  // Mountain closes the other five cells around the cave.
  const Case cases[] = {
      {{0, 1}, {"     ", " MMrr", " MCrr", " MMrr", "     "}, {3, 4}},
      {{0, -1}, {"     ", "rrMM ", "rrCM ", "rrMM ", "     "}, {3, 2}},
      {{1, 0}, {"     ", " MMM ", " MCM ", " rrr ", " rrr "}, {4, 3}},
      {{-1, 0}, {" rrr ", " rrr ", " MCM ", " MMM ", "     "}, {2, 3}},
  };
  for (const Case& c : cases) {
    Kit s(W, Biome::Vanillalike);  // Vanillalike mouths are Road, without a draw
    Builder b = s.make(7, 7);
    const Rng start = s.rng;
    b.pad_cave(10, {3, 3}, c.dir);
    EXPECT_EQ(s.rng, start);
    EXPECT_EQ(picture(b, {1, 1}, 5, 5), c.want) << c.dir.row << "," << c.dir.col;
    ASSERT_EQ(b.entrances.size(), 1u);
    EXPECT_EQ(b.entrances[0], (std::pair<uint8_t, Pos>{10, c.entrance}));
    EXPECT_EQ(pos_of(b, 10), (Pos{3, 3}));
    EXPECT_TRUE(b.placed[10] && b.cont.present[10]);
    // The mask covers the whole 3 x 3 pad, the mouth's side included, so later steps that respect
    // masks cannot wall the cave in.
    for (int32_t dr = -1; dr <= 1; ++dr)
      for (int32_t dc = -1; dc <= 1; ++dc) EXPECT_TRUE(b.masked({3 + dr, 3 + dc}));
  }
  // An approach cell that already holds terrain keeps it; a pad at the edge stays in the grid.
  Kit s(W, Biome::Vanillalike);
  Builder b = s.make(4, 7);
  // This cell belongs to the approach beyond the pad. The cave stands on row 0, so the pad's upper
  // row would be row -1 and is dropped.
  b.put({1, 5}, T::Desert);
  b.pad_cave(12, {0, 3}, {0, 1});
  EXPECT_EQ(picture(b, {0, 0}, 3, 7), (std::vector<std::string>{"  MCrr ", "  MMrd ", "       "}));
}

TEST(LandPlace, PadOpenOverMaskedCells) {
  Kit s(W, Biome::Islands);
  Builder b = s.make(5, 5);
  // The corner is masked before the pad is laid over it. It must keep its lava, while the
  // remaining seven cells around the town all get one ground terrain drawn for the pad.
  b.put({1, 1}, T::Lava);
  b.mask({1, 1});
  b.pad_open(45, {2, 2}, T::Town);
  EXPECT_EQ(cell(b, {1, 1}), T::Lava);
  EXPECT_EQ(cell(b, {2, 2}), T::Town);
  const T surround = cell(b, {1, 2});
  EXPECT_TRUE(terrain::is_ground(surround));
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 3; ++c) {
      EXPECT_TRUE(b.masked({r, c}));
      if ((r != 1 || c != 1) && (r != 2 || c != 2)) {
        EXPECT_EQ(cell(b, {r, c}), surround);
      }
    }
  EXPECT_EQ(pos_of(b, 45), (Pos{2, 2}));
  EXPECT_TRUE(b.placed[45] && b.cont.present[45]);
  // The surround is never the icon itself.
  for (int i = 0; i < 40; ++i) {
    // All 40 builders draw from the same generator, so the surround differs between rounds and
    // forest would turn up if it were not excluded.
    Builder f = s.make(3, 3);
    f.pad_open(50, {1, 1}, T::Forest);
    EXPECT_NE(cell(f, {0, 0}), T::Forest);
  }
}

TEST(LandPlace, LinkedPairsStandApartBehindTheirBarrier) {
  struct Case {
    const char* name;
    uint8_t a, b;
    bool restrict_caves;
    T barrier;
  };
  const Case cases[] = {
      {"Saria, restrict off", 48, 49, false, T::Water},
      {"Saria, restrict on", 48, 49, true, T::Water},
      {"a cave passage, restrict on", 10, 11, true, T::Mountain},
  };
  for (const Case& c : cases)
    for (uint64_t seed = 0; seed < 6; ++seed) {
      Kit s(W, Biome::Vanillalike, seed);
      s.plan.restrict_connection_caves = c.restrict_caves;
      // Every other slot is taken out of use, so linked_pairs has just this one pair to place and
      // b.pairs must hold exactly one entry.
      for (uint8_t slot = 0; slot < loc::kSlots; ++slot)
        s.cont.used[slot] = slot == c.a || slot == c.b;
      Builder b = s.make(44, 44);
      ASSERT_TRUE(b.linked_pairs()) << c.name;
      EXPECT_EQ(b.pairs, (std::vector<std::pair<uint8_t, uint8_t>>{{c.a, c.b}})) << c.name;
      const Pos A = pos_of(b, c.a), B = pos_of(b, c.b);
      const int32_t dr = std::abs(A.row - B.row), dc = std::abs(A.col - B.col);
      // The longer distance is the axis of the pair, the shorter one its sideways shift. Since one
      // is at least 5 and the other at most 3, they never tie and the choice of direction below is
      // clear.
      const int32_t along = std::max(dr, dc), across = std::min(dr, dc);
      EXPECT_TRUE(along >= 5 && along <= 14 && across <= 3) << c.name << " " << dr << "," << dc;
      // Between the two pads the line holds the barrier.
      const Pos d = dr > dc ? Pos{B.row > A.row ? 1 : -1, 0} : Pos{0, B.col > A.col ? 1 : -1};
      const Pos mid = dr > dc ? Pos{A.row + 2 * d.row, A.col} : Pos{A.row, A.col + 2 * d.col};
      EXPECT_EQ(cell(b, mid), c.barrier) << c.name;
      if (c.barrier == T::Mountain) {
        // The mouths face away from each other.
        ASSERT_EQ(b.entrances.size(), 2u);
        // Subtracting d from A and adding it to B gives the outer sides, in the example (10, 9)
        // and (10, 19). With the barrier between the pads, the passage is the direct way from one
        // to the other.
        EXPECT_EQ(b.entrances[0].second, (Pos{A.row - d.row, A.col - d.col})) << c.name;
        EXPECT_EQ(b.entrances[1].second, (Pos{B.row + d.row, B.col + d.col})) << c.name;
      } else {
        EXPECT_EQ(cell(b, A), T::Town);
        EXPECT_EQ(cell(b, B), T::Town);
      }
    }
  // Without the restriction a cave passage is two free caves: no distance rule.
  std::set<int32_t> distances;
  for (uint64_t seed = 0; seed < 30; ++seed) {
    Kit s(W, Biome::Vanillalike, seed);
    for (uint8_t slot = 0; slot < loc::kSlots; ++slot) s.cont.used[slot] = slot == 10 || slot == 11;
    Builder b = s.make(44, 44);
    ASSERT_TRUE(b.linked_pairs());
    const Pos A = pos_of(b, 10), B = pos_of(b, 11);
    distances.insert(std::abs(A.row - B.row) + std::abs(A.col - B.col));
  }
  // A restricted pair is at most 14 + 3 = 17 cells apart, so a single distance above 20 among the
  // 30 seeds shows that the rule is not applied.
  EXPECT_GT(*distances.rbegin(), 17 + 3);
}

TEST(LandPlace, BlendMinorFindsItsTerrainOrLeavesTheTileOff) {
  Kit s(W, Biome::Vanillalike);
  s.cont.icon[2] = T::Swamp;   // nowhere on the map
  s.cont.icon[4] = T::Forest;  // a forest patch
  for (uint8_t slot = 0; slot < loc::kSlots; ++slot) s.cont.used[slot] = slot == 2 || slot == 4 || slot == 45;
  Builder b = s.make(12, 12);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 12; ++c) b.put({r, c}, r < 6 ? T::Grass : T::Forest);
  b.place(45, {8, 8});  // its own cell and neighbours are refused
  b.blend_minor();
  // No cell holds slot 2's swamp. That is not a failure of the generation: the slot simply stays
  // off the map.
  EXPECT_FALSE(b.cont.present[2]);
  EXPECT_FALSE(b.placed[2]);
  ASSERT_TRUE(b.placed[4]);
  const Pos p = pos_of(b, 4);
  EXPECT_EQ(cell(b, p), T::Forest);
  EXPECT_TRUE(b.masked(p));
  // A distance of at least 2 leaves out the cell of slot 45 itself and its four direct neighbours,
  // though a diagonal neighbour would be allowed.
  EXPECT_GE(std::abs(p.row - 8) + std::abs(p.col - 8), 2);
}

// ---------------------------------------------------------------------------------------------
// Special areas

// The lava road cell by cell from the ring: masked lava outside the 9 x 9 block. Empty when the
// road touches itself or does not end beside its unmasked end cell (a road that stopped on a
// visited cell, or ran back into the block, cannot be traced).
std::vector<Pos> trace_road(const Builder& b, Pos centre) {
  const auto block = [&](Pos p) { return std::abs(p.row - centre.row) <= 4 && std::abs(p.col - centre.col) <= 4; };
  const auto road = [&](Pos p) { return b.work.inside(p) && !block(p) && b.masked(p) && cell(b, p) == T::Lava; };
  std::vector<Pos> out;
  for (size_t d = 0; d < 4; ++d) {
    // The road leaves the ring on one of the four axes, four cells from the centre. Exactly one of
    // these cells may be lava; with none or several the start is unclear and the trace is given
    // up.
    const Pos start{centre.row + 4 * core::kDirs[d].row, centre.col + 4 * core::kDirs[d].col};
    if (cell(b, start) == T::Lava) out.push_back(start);
  }
  if (out.size() != 1) return {};
  for (;;) {
    std::vector<Pos> next;
    bool end = false;
    for (size_t d = 0; d < 4; ++d) {
      const Pos q = core::step(out.back(), d);
      // Cells already in the trace are skipped, so each round adds a new cell and the loop must
      // end on a finite grid. More than one candidate means the road runs beside itself.
      if (road(q) && std::ranges::find(out, q) == out.end()) next.push_back(q);
      end |= b.work.inside(q) && !b.masked(q) && cell(b, q) == T::Lava;
    }
    if (next.size() > 1) return {};
    if (next.empty()) return end ? out : std::vector<Pos>{};
    out.push_back(next.front());
  }
}

TEST(LandSpecial, LavaRoadTrapsOnSteps4_7_10) {
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<uint8_t> traps;
  };
  const Case cases[] = {
      {"all three traps", 40, {30, 31, 32}},
      {"trap 31 unused: no gap", 40, {30, 32}},
      {"13 x 13: the road stops at once", 13, {30, 31, 32}},
  };
  for (const Case& c : cases) {
    size_t traced = 0, three = 0;
    for (uint64_t seed = 0; seed < 60; ++seed) {
      Kit s(E, Biome::Vanillalike, seed);
      // Used traps take the steps in order. With 31 out of use, trap 32 moves up from step 10 to
      // step 7, so no step is left empty between two traps.
      for (uint8_t t : kLavaTraps) s.cont.used[t] = std::ranges::find(c.traps, t) != c.traps.end();
      Builder b = s.make(c.size, c.size);
      ASSERT_TRUE(b.great_palace()) << c.name;
      const Pos centre = pos_of(b, kGreatPalace);
      EXPECT_EQ(cell(b, centre), T::Palace);
      const std::vector<Pos> road = trace_road(b, centre);
      // A road that cannot be traced is passed over. The count of traced roads checked after the
      // loop keeps this from emptying the test.
      if (road.empty()) continue;
      ++traced;
      for (const Pos& p : road) {
        // The road stays two cells away from the edge: on a 40 x 40 grid it uses rows and columns
        // 2 to 37.
        EXPECT_TRUE(p.row >= 2 && p.col >= 2 && p.row <= b.rows() - 3 && p.col <= b.cols() - 3) << c.name;
      }
      EXPECT_LE(road.size(), 16u);
      size_t k = 0;
      // Index 0 is the cell on the ring, so the traps belong at indices 4, 7 and 10. A road of
      // nine cells ends at index 8 and carries two traps; the third must then be absent, which the
      // loop below checks.
      for (size_t step = 4; step < road.size() && k < c.traps.size(); step += 3, ++k) {
        const uint8_t t = c.traps[k];
        EXPECT_TRUE(b.cont.present[t] && b.cont.locs[t].flag6) << c.name << " trap " << int(t);
        EXPECT_EQ(pos_of(b, t), road[step]) << c.name << " trap " << int(t);
      }
      three += k == 3;
      for (; k < c.traps.size(); ++k) EXPECT_FALSE(b.cont.present[c.traps[k]]) << c.name;
      // With the centre at (6, 6) the ring lies at 2 and 10, which are already the outermost
      // values allowed by 13 - 3 = 10. No second step fits.
      if (c.size == 13) {
        EXPECT_EQ(road.size(), 1u);
      }
    }
    EXPECT_GT(traced, 20u) << c.name;
    if (c.size != 13 && c.traps.size() == 3) {
      EXPECT_GT(three, 0u) << c.name;
    }
  }
}

TEST(LandSpecial, LavaRoadStopsAtThePalace) {
  // This seed's road turns back into the palace block and reaches its centre.
  Kit s(E, Biome::Vanillalike, 544);
  Builder b = s.make(30, 30);
  ASSERT_TRUE(b.great_palace());
  const Pos centre = pos_of(b, kGreatPalace);
  EXPECT_EQ(cell(b, centre), T::Palace);
  // The palace has to survive in both the working cells and the finished grid, because the road
  // may overwrite neither where it crosses the centre.
  EXPECT_EQ(b.grid()[map::cell(size_t(centre.row), size_t(centre.col))], T::Palace);
  for (uint8_t t : kLavaTraps)
    if (b.cont.present[t]) {
      EXPECT_NE(pos_of(b, t), centre);
    }
}

TEST(LandSpecial, VolcanoPalaceNearTheMiddle) {
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Kit s(E, Biome::Volcano, seed);
    Builder b = s.make(75, 64);
    b.skeleton();
    ASSERT_TRUE(b.great_palace());
    const Pos p = pos_of(b, kGreatPalace);
    EXPECT_LE(std::abs(p.row - 37), 6);
    EXPECT_LE(std::abs(p.col - 32), 6);
  }
  // No mountain to stand in: the centre tries run out.
  Kit s(E, Biome::Volcano);
  Builder b = s.make(75, 64);
  const auto r = b.great_palace();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RandoError::retry("no room for the Great Palace"));
}

TEST(LandSpecial, CraterOfRadiusSix) {
  struct Case {
    const char* name;
    std::vector<uint8_t> already;
    std::optional<std::pair<uint8_t, uint8_t>> want;  // none: either pair
    const char* error;
  };
  const Case cases[] = {
      {"nothing placed yet", {}, std::nullopt, nullptr},
      {"slot 12 placed", {12}, std::pair<uint8_t, uint8_t>{10, 11}, nullptr},
      {"slot 10 placed", {10}, std::pair<uint8_t, uint8_t>{12, 13}, nullptr},
      {"both first slots placed", {10, 12}, std::nullopt, "no cave pair for the crater"},
  };
  for (const Case& c : cases) {
    Kit s(W, Biome::Caldera, 3);
    Builder b = s.make(44, 44);  // ry 11, rx 9: R = 9, L = 6
    b.skeleton();
    // Marking a slot as placed takes its whole pair out of the choice, so {12} leaves 10 and 11.
    // No position is needed for this.
    for (uint8_t a : c.already) b.placed[a] = true;
    const auto r = b.crater();
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), RandoError::retry(c.error));
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    const Pos centre{22, 22};
    // Squared distances avoid roots. The crater's radius is 6, or 36 squared: the palace at 16 to
    // 25 and the inner cave at 16 lie inside it, the outer cave at 64 or more lies well outside.
    const auto sq = [&](Pos p) { return (p.row - 22) * (p.row - 22) + (p.col - 22) * (p.col - 22); };
    for (int32_t dr = -2; dr <= 2; ++dr)
      for (int32_t dc = -2; dc <= 2; ++dc)
        if (dr * dr + dc * dc <= 4) {
          EXPECT_EQ(cell(b, {22 + dr, 22 + dc}), T::Water) << c.name;
        }
    const Pos palace = pos_of(b, kGreatPalace);
    EXPECT_EQ(cell(b, palace), T::Palace);
    EXPECT_GE(sq(palace), 16);
    EXPECT_LE(sq(palace), 25);
    ASSERT_EQ(b.pairs.size(), 1u);
    // The inner cave comes first in the pair and the outer one second, so the pair joins the
    // crater to the land around it.
    const auto [a, o] = b.pairs[0];
    if (c.want) {
      EXPECT_EQ(b.pairs[0], *c.want) << c.name;
    }
    EXPECT_EQ(sq(pos_of(b, a)), 16) << c.name;  // the inner cave, four cells out on an axis
    EXPECT_TRUE(pos_of(b, a).row == centre.row || pos_of(b, a).col == centre.col);
    EXPECT_GE(sq(pos_of(b, o)), 8 * 8) << c.name;
    EXPECT_EQ(cell(b, pos_of(b, a)), T::Cave);
    EXPECT_EQ(cell(b, pos_of(b, o)), T::Cave);
  }
}

TEST(LandSpecial, BaguWoods) {
  // The house can only stand at (10, 10); the 7 x 7 around it holds `open` free cells, which this
  // seed's 60 tries per wood all find.
  struct Case {
    const char* name;
    std::vector<Pos> open;
    bool house_room;
    const char* error;
  };
  const Case cases[] = {
      {"three of four woods", {{8, 12}, {12, 8}, {13, 13}}, true, nullptr},
      {"two woods are too few", {{8, 12}, {12, 8}}, true, "Bagu's woods too crowded"},
      {"no room for the house", {}, false, "no room for Bagu's woods"},
  };
  for (const Case& c : cases) {
    Kit s(W, Biome::Vanillalike, 1);
    s.cont.used[29] = false;
    Builder b = s.make(21, 21);
    for (int32_t r = 0; r < 21; ++r)
      for (int32_t col = 0; col < 21; ++col) {
        // The unmasked block covers rows and columns 9 to 11. A house needs its full 3 x 3 block
        // free, so just the centre (10, 10) qualifies. With house_room false and no open cells the
        // entire grid is masked.
        const bool house = c.house_room && std::abs(r - 10) <= 1 && std::abs(col - 10) <= 1;
        if (!house && std::ranges::find(c.open, Pos{r, col}) == c.open.end()) b.mask({r, col});
      }
    const auto r = b.bagu_woods();
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), RandoError::retry(c.error));
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(pos_of(b, kBaguHouse), (Pos{10, 10}));
    EXPECT_EQ(cell(b, {10, 10}), T::Forest);
    size_t woods = 0;
    for (uint8_t w : kBaguWoods) {
      if (!b.placed[w]) continue;
      ++woods;
      EXPECT_EQ(cell(b, pos_of(b, w)), T::Forest);
      EXPECT_NE(std::ranges::find(c.open, pos_of(b, w)), c.open.end());
    }
    // Each open cell takes one wood, so three cells give exactly three, which is enough. The case
    // with two open cells shows that one fewer is turned down.
    EXPECT_EQ(woods, 3u);
    EXPECT_FALSE(b.placed[29]);
  }
}

TEST(LandSpecial, FluteAndHammerSpots) {
  // A narrow grid puts the hammer into the flute's column often; it is never taken there.
  for (uint64_t seed = 0; seed < 40; ++seed) {
    Kit s(E, Biome::Vanillalike, seed);
    s.plan.hide_palace = s.plan.hide_kasuto = true;
    Builder b = s.make(30, 14);
    ASSERT_TRUE(b.hidden_places());
    ASSERT_TRUE(b.placed[kFlute] && b.placed[kHammer]);
    const Pos f = pos_of(b, kFlute), h = pos_of(b, kHammer);
    EXPECT_NE(f.col, h.col) << seed;
    EXPECT_EQ(b.cont.reveal[kFlute], continent::Reveal::Flute);
    EXPECT_EQ(b.cont.reveal[kHammer], continent::Reveal::Hammer);
    EXPECT_EQ(b.cont.cover[kHammer], T::Forest);
    EXPECT_EQ(cell(b, h), T::Forest);
    // The flute spot: a 7 x 7 block of its cover with three mountains, the palace below them.
    const T cover = b.cont.cover[kFlute];
    EXPECT_NE(cover, T::Forest);
    EXPECT_TRUE(terrain::is_ground(cover));
    // The flute spot is row 5, column 3 of its block. For a spot at (20, 7) the corner is (15, 4)
    // and the mountains stand at (16, 7), (18, 5) and (18, 9). The spot itself shows the cover, so
    // just the mountains hint at it.
    const Pos corner{f.row - 5, f.col - 3};
    for (int32_t dr = 0; dr < 7; ++dr)
      for (int32_t dc = 0; dc < 7; ++dc) {
        const bool mountain = (dr == 1 && dc == 3) || (dr == 3 && (dc == 1 || dc == 5));
        EXPECT_EQ(cell(b, {corner.row + dr, corner.col + dc}), mountain ? T::Mountain : cover);
        EXPECT_TRUE(b.masked({corner.row + dr, corner.col + dc}));
      }
  }
  // Shuffled: any palace, town, item or minor slot not yet placed, never 22 or 54.
  std::set<uint8_t> flutes;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    Kit s(E, Biome::Vanillalike, seed);
    s.plan.hide_palace = s.plan.shuffle_hidden = true;
    Builder b = s.make(40, 40);
    b.placed[kGreatPalace] = true;
    ASSERT_TRUE(b.hidden_places());
    for (uint8_t slot = 0; slot < loc::kSlots; ++slot)
      if (b.cont.reveal[slot]) flutes.insert(slot);
  }
  // The candidates vary with the seed. More than five different slots over 40 seeds shows that the
  // draw is not tied to one fixed place.
  EXPECT_GT(flutes.size(), 5u);
  for (uint8_t slot : flutes) {
    const loc::LocKind k = loc::def_of(E, slot)->kind;
    EXPECT_TRUE(k == loc::LocKind::Palace || k == loc::LocKind::Town || k == loc::LocKind::Item ||
                k == loc::LocKind::Minor)
        << int(slot);
    EXPECT_NE(slot, 22);
    EXPECT_NE(slot, 54);
  }
}

// ---------------------------------------------------------------------------------------------
// Coasts, joining, blockers

TEST(LandJoin, CoastConnectorNeedsTwoToTwelveWaterCells) {
  struct Case {
    int32_t water;
    bool bridge;
    bool ok;
  };
  const Case cases[] = {{1, false, false}, {2, false, true}, {12, true, true}, {13, true, false}, {5, true, true}};
  for (const Case& c : cases) {
    Kit s(E, Biome::Vanillalike);
    // Land, one mountain column, then the water to the east edge.
    const int32_t cols = 4 + c.water;
    Builder b = s.make(8, uint32_t(cols));
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t col = 0; col < cols; ++col)
        b.put({r, col}, col < 3 ? T::Grass : col == 3 ? T::Mountain : T::Water);
    const auto r = b.coast_connector(loc::kRaft, 1, c.bridge);
    if (!c.ok) {
      ASSERT_FALSE(r) << c.water;
      EXPECT_EQ(r.error(), RandoError::retry("no coast for a connector"));
      continue;
    }
    ASSERT_TRUE(r) << c.water;
    const Pos dock = pos_of(b, loc::kRaft);
    EXPECT_EQ(dock.col, 4);
    EXPECT_EQ(cell(b, dock), T::Bridge);
    EXPECT_EQ(b.cont.icon[loc::kRaft], T::Bridge);
    EXPECT_EQ(cell(b, {dock.row, 3}), T::Road);  // the pass through the mountains
    // Past the dock the two kinds differ: a bridge runs on to the edge of the grid, while a raft
    // leaves the water open.
    for (int32_t col = 5; col < cols; ++col)
      EXPECT_EQ(cell(b, {dock.row, col}), c.bridge ? T::Bridge : T::Water) << c.water << " col " << col;
  }
}

// Strips of land two cells wide between gaps of water of the given widths, all on rows 1-5; a
// location on the last land row of each strip.
Builder strips(Kit& s, const std::vector<int32_t>& gaps) {
  // One column of water stays free at each side. For gaps {3, 3} the width is 2 + 6 + 6 = 14, and
  // the strips cover columns 1-2, 6-7 and 11-12. Strip i holds slot i, since a land mass needs a
  // location to count for the joining.
  int32_t cols = 2 + int32_t(gaps.size() + 1) * 2;
  for (int32_t g : gaps) cols += g;
  Builder b = s.make(7, uint32_t(cols));
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t c = 0; c < cols; ++c) b.put({r, c}, T::Water);
  int32_t c0 = 1;
  for (size_t i = 0; i <= gaps.size(); ++i) {
    for (int32_t r = 1; r <= 5; ++r) {
      b.put({r, c0}, T::Grass);
      b.put({r, c0 + 1}, T::Grass);
    }
    b.place(uint8_t(i), {5, c0});
    if (i < gaps.size()) c0 += 2 + gaps[i];
  }
  return b;
}
Builder strips(Kit& s, int32_t count, int32_t gap) { return strips(s, std::vector<int32_t>(size_t(count - 1), gap)); }

TEST(LandJoin, BridgesAndFords) {
  struct Case {
    const char* name;
    int32_t gap;
    bool boots;
    size_t fords;
  };
  const Case cases[] = {
      {"3-cell crossings: the third and sixth are fords", 3, false, 2},
      {"with the good boots only bridges", 3, true, 0},
      {"2-cell crossings are always bridges", 2, false, 0},
  };
  for (const Case& c : cases)
    for (uint64_t seed = 0; seed < 5; ++seed) {
      Kit s(W, Biome::Vanillalike, seed);
      s.plan.good_boots = c.boots;
      for (uint8_t t : {7, 19, 20, 21, 22}) s.cont.icon[t] = T::Bridge;
      s.cont.icon[7] = T::Desert;  // not a crossing tile: keeps its own icon
      Builder b = strips(s, 7, c.gap);
      ASSERT_TRUE(b.connect()) << c.name;
      size_t fords = 0, bridges = 0, tiles = 0;
      for (int32_t i = 0; i + 1 < 7; ++i) {
        // Gap i starts right after its strip: with 3-cell gaps at columns 3, 8, 13 and so on.
        // Exactly one row may hold a crossing there, as a second one would not be needed to join
        // the strips.
        const int32_t g0 = 3 + i * (2 + c.gap);
        std::vector<int32_t> rows;
        for (int32_t r = 1; r <= 5; ++r)
          if (cell(b, {r, g0}) != T::Water) rows.push_back(r);
        ASSERT_EQ(rows.size(), 1u) << c.name << " gap " << i;
        std::string line;
        for (int32_t k = 0; k < c.gap; ++k) line += terrain::glyph(cell(b, {rows[0], g0 + k}));
        // A ford has road at both ends and walkable water between. Everything else must turn out
        // to be a plain bridge in the check at the end of the loop body.
        if (line == "rwr") {
          ++fords;
        } else {
          ++bridges;
          const auto tile = b.cont.slot_at(uint32_t(rows[0]), uint32_t(g0 + c.gap / 2));
          if (tile) {
            EXPECT_GE(c.gap, 3) << c.name;
            EXPECT_TRUE(b.cont.locs[*tile].flag6);
            const T icon = *tile == 7 ? T::Desert : T::Bridge;
            EXPECT_EQ(b.cont.icon[*tile], icon);
            // Slot 7 shows desert in the middle of the bridge, so that cell is put back to the
            // bridge glyph before the whole line is compared.
            line[size_t(c.gap / 2)] = '=';
            EXPECT_EQ(cell(b, {rows[0], g0 + c.gap / 2}), icon);
            ++tiles;
          }
          EXPECT_EQ(line, std::string(size_t(c.gap), '=')) << c.name;
        }
      }
      EXPECT_EQ(fords, c.fords) << c.name;
      EXPECT_EQ(fords + bridges, 6u);
      // Five road slots share the bridges of at least 3 cells. Four bridges and two fords use four
      // of them and leave one in road_tiles; six bridges use all five; on 2-cell bridges none is
      // used and all five are left.
      EXPECT_EQ(tiles, c.gap >= 3 ? std::min<size_t>(bridges, 5) : 0) << c.name;
      EXPECT_EQ(b.road_tiles.size(), 5 - tiles) << c.name;
    }
}

// The ford is the third crossing built, not the third gap: crossings go shortest first (the key's
// length part outweighs its random part only between lengths 2 and 8 apart).
TEST(LandJoin, TheThirdCrossingBuiltIsTheFord) {
  struct Case {
    const char* name;
    std::vector<int32_t> gaps;
    std::vector<std::string> want;  // each gap's crossing row
  };
  const Case cases[] = {
      {"two short bridges first, the long third one a ford", {2, 8, 2}, {"==", "rwwwwwwr", "=="}},
      {"two crossings only: no ford", {3, 8}, {"===", "========"}},
  };
  for (const Case& c : cases)
    for (uint64_t seed = 0; seed < 5; ++seed) {
      Kit s(W, Biome::Vanillalike, seed);
      for (uint8_t t : {7, 19, 20, 21, 22}) s.cont.icon[t] = T::Bridge;
      Builder b = strips(s, c.gaps);
      ASSERT_TRUE(b.connect()) << c.name;
      int32_t g0 = 3;
      for (size_t i = 0; i < c.gaps.size(); ++i) {
        // The glyphs of every crossing row in this gap are joined into one string, so a second
        // crossing would make it too long and fail the comparison.
        std::string line;
        for (int32_t r = 1; r <= 5; ++r)
          if (cell(b, {r, g0}) != T::Water)
            for (int32_t k = 0; k < c.gaps[i]; ++k) line += terrain::glyph(cell(b, {r, g0 + k}));
        // A road tile on a bridge shows the bridge's own glyph.
        EXPECT_EQ(line, c.want[i]) << c.name << " gap " << i << " seed " << seed;
        g0 += 2 + c.gaps[i];
      }
    }
}

TEST(LandJoin, OneLandMassNeedsNoCrossing) {
  Kit s(W, Biome::Vanillalike);
  Builder b = strips(s, 2, 3);
  b.pairs.push_back({0, 1});  // a cave passage joins the two strips
  const Rng start = s.rng;
  ASSERT_TRUE(b.connect());
  // An unchanged generator shows that connect draws nothing when the pairs already join
  // everything. A stray draw would shift all later choices of the same seed.
  EXPECT_EQ(s.rng, start);
  EXPECT_EQ(cell(b, {3, 3}), T::Water);
  EXPECT_EQ(b.road_tiles.size(), 5u);
}

TEST(LandJoin, CrossingsNeverTouch) {
  // A-B runs south down column 5, C-D east along row 3: they would share (3, 5). Whichever is
  // built first, the other is skipped and two land masses stay apart.
  Kit s(W, Biome::Vanillalike);
  Builder b = s.make(10, 12);
  draw(b, {"WWWWWWWWWWWW",  //
            "WWW.....WWWW",  // A
            "WWWWWWWWWWWW",  //
            "W..WWWWW...W",  // C, D
            "WWWWWWWWWWWW",  //
            "WWWWWWWWWWWW",  //
            "WWWWWWWWWWWW",  //
            "WWWWW.WWWWWW",  // B
            "WWWWW.WWWWWW",  //
            "WWWWWWWWWWWW"});
  b.place(0, {1, 3});
  b.place(1, {8, 5});
  b.place(2, {3, 1});
  b.place(3, {3, 10});
  const auto r = b.connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RandoError::retry("could not join the land masses"));
  // Each probe lies on one crossing, away from the shared cell: (4, 5) on the way south and (3, 7)
  // on the way east. They must differ, since one crossing is built and the other is refused.
  const bool south = cell(b, {4, 5}) == T::Bridge, east = cell(b, {3, 7}) == T::Bridge;
  EXPECT_NE(south, east);
}

TEST(LandJoin, FailureTextAndDebugDump) {
  const auto far_apart = [](Kit& s) {
    Builder b = s.make(6, 30);
    draw(b, {std::string(30, 'W'), std::string(30, 'W'),
             "W...WWWWWWWWWWWWWWWWWWWWWW...W", "W...WWWWWWWWWWWWWWWWWWWWWW...W", std::string(30, 'W'),
             std::string(30, 'W')});
    b.place(1, {2, 1});
    b.place(2, {3, 27});
    return b;
  };
  const char* old = std::getenv("OW_DEBUG");
  // The old value is copied into a string because setenv and unsetenv may invalidate the pointer
  // that getenv returned. It is put back after the loop so that later tests see the environment
  // unchanged.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (bool debug : {false, true}) {
    if (debug) {
      setenv("OW_DEBUG", "", 1);  // set, also when empty
    } else {
      unsetenv("OW_DEBUG");
    }
    Kit s(W, Biome::Vanillalike);
    Builder b = far_apart(s);
    ::testing::internal::CaptureStderr();
    const auto r = b.connect();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "retry: could not join the land masses");
    // The dump lists each land mass with its slots and then the working grid. Without the variable
    // nothing at all may be written.
    EXPECT_EQ(err, debug ? "{0: [1], 1: [2]}\n" + b.work.dump() + "\n" : "");
  }
  if (saved) {
    setenv("OW_DEBUG", saved->c_str(), 1);
  } else {
    unsetenv("OW_DEBUG");
  }
}

TEST(LandJoin, CaveFilters) {
  struct Case {
    uint8_t slot;
    bool allow;
    bool a, b, devil;
  };
  // For caves the first two filters follow allow_caves_blocked, and the second also refuses the
  // valley cave when the flag is set. The third ignores the flag and refuses just the valley cave
  // here. An item and a slot without a definition pass all three.
  const Case cases[] = {
      {42, false, false, false, true}, {42, true, true, true, true},   // connection cave
      {10, false, false, false, true}, {10, true, true, true, true},   // a cave passage end
      {18, true, true, false, false},                                  // a valley cave on East
      {1, false, true, true, true},                                    // an item
      {31, false, true, true, true},                                   // no definition
  };
  for (const Case& c : cases) {
    Kit s(c.slot == 18 ? E : W, Biome::Vanillalike);
    s.plan.allow_caves_blocked = c.allow;
    Builder b = s.make(5, 5);
    EXPECT_EQ(rock_filter_a(b, c.slot), c.a) << int(c.slot);
    EXPECT_EQ(rock_filter_b(b, c.slot), c.b) << int(c.slot);
    EXPECT_EQ(not_valley(b, c.slot), c.devil) << int(c.slot);
  }
}

TEST(LandJoin, BlockCaveClosesEveryEntranceOfTheSlot) {
  std::set<uint8_t> chosen;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Kit s(W, Biome::Vanillalike, seed);
    Builder b = s.make(6, 6);
    // Slot 17's entrance lies outside the 6 x 6 grid, and slot 1 has two entrances. Taking slot 1
    // must drop both from the list although a single rock is set.
    b.entrances = {{1, {0, 0}}, {3, {0, 1}}, {1, {0, 2}}, {17, {9, 9}}};
    ASSERT_TRUE(b.block_cave(T::Rock, rock_filter_a));  // 17 is a cave: filtered out
    // Slot 1 leaves 3 and 17 behind, slot 3 leaves both entrances of 1 and 17.
    const uint8_t s_taken = b.entrances.size() == 3 ? 3 : 1;
    chosen.insert(s_taken);
    for (const auto& e : b.entrances) EXPECT_NE(e.first, s_taken);
    size_t rocks = 0;
    for (int32_t c = 0; c < 3; ++c) rocks += !unset(b, {0, c}) && cell(b, {0, c}) == T::Rock;
    EXPECT_EQ(rocks, 1u);
  }
  EXPECT_EQ(chosen.size(), 2u);
  Kit s(W, Biome::Vanillalike);
  Builder b = s.make(6, 6);
  b.entrances = {{17, {1, 1}}};
  // With every entrance filtered out, the call reports false, draws nothing and leaves the list as
  // it was.
  const Rng start = s.rng;
  EXPECT_FALSE(b.block_cave(T::Rock, rock_filter_a));
  EXPECT_EQ(s.rng, start);
  EXPECT_EQ(b.entrances.size(), 1u);
}

TEST(LandJoin, WestDrawsItsRockCountEvenForNone) {
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Kit s(W, Biome::Vanillalike, seed);
    Builder b = s.make(6, 6);
    // A copy advanced by one draw stands for the expected state. Comparing whole generators
    // catches both a missing and an extra draw, either of which would change everything that
    // follows for the same seed.
    Rng want = s.rng;
    want.index(3);  // the rock count; block_cave draws nothing without entrances
    ASSERT_TRUE(b.blockers());
    EXPECT_EQ(s.rng, want) << seed;
  }
}

TEST(LandJoin, RiverDevil) {
  // A bridge over a river between two banks, a town on each bank.
  const std::vector<std::string> map = {"WWWWWWWWW", "W...W...W", "W...=...W", "W...W...W", "WWWWWWWWW"};
  struct Case {
    const char* name;
    RiverDevilBlocker kind;
    bool hidden_45;
    bool entrances;
    const char* error;
  };
  const Case cases[] = {
      {"on the bridge", RiverDevilBlocker::Path, false, false, nullptr},
      {"around the first town", RiverDevilBlocker::Siege, false, false, nullptr},
      {"the hammer's town is never besieged", RiverDevilBlocker::Siege, true, false, nullptr},
      {"in front of a cave", RiverDevilBlocker::Cave, false, true, nullptr},
      {"no cave", RiverDevilBlocker::Cave, false, false, "no cave for the river devil"},
  };
  for (const Case& c : cases) {
    Kit s(E, Biome::Vanillalike);
    s.plan.river_devil = c.kind;
    Builder b = s.make(5, 9);
    draw(b, map);
    b.place(45, {2, 2});
    b.place(47, {2, 6});
    // Hiding slot 45 under the hammer moves the siege to the next town, slot 47 at (2, 6), so the
    // expected column changes from 2 to 6.
    if (c.hidden_45) b.cont.reveal[45] = continent::Reveal::Hammer;
    if (c.entrances) b.entrances = {{17, {1, 1}}, {13, {3, 7}}};
    const auto r = b.blockers();
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), RandoError::retry(c.error));
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    std::vector<std::string> want = map;
    switch (c.kind) {
      case RiverDevilBlocker::Path: want[2][4] = 'D'; break;
      case RiverDevilBlocker::Cave: want[3][7] = 'D'; break;  // the valley cave 17 is spared
      default: {
        const int32_t col = c.hidden_45 ? 6 : 2;
        // The siege takes the four direct neighbours of the town. For the town at (2, 2) these are
        // (1, 2), (3, 2), (2, 1) and (2, 3); the diagonals stay open.
        for (const Pos d : core::kDirs) want[size_t(2 + d.row)][size_t(col + d.col)] = 'D';
      }
    }
    EXPECT_EQ(picture(b, {0, 0}, 5, 9), want) << c.name;
  }
  // Rocks on East: on a crossing with rocks_on_path; none to be found is no failure.
  Kit s(E, Biome::Vanillalike);
  // The siege surrounds the town and leaves the bridge at (2, 4) free, so the rock finds its
  // crossing there.
  s.plan.river_devil = RiverDevilBlocker::Siege;
  s.plan.east_rocks = s.plan.rocks_on_path = true;
  Builder b = s.make(5, 9);
  draw(b, map);
  b.place(45, {2, 2});
  ASSERT_TRUE(b.blockers());
  EXPECT_EQ(cell(b, {2, 4}), T::Rock);
  Builder none = s.make(5, 9);
  draw(none, {"WWWWWWWWW", "W.......W", "W.......W", "W.......W", "WWWWWWWWW"});
  none.place(45, {2, 2});
  EXPECT_TRUE(none.blockers());
  // The same missing crossing is an error when devil_on_path is called directly. blockers accepts
  // it for the rocks, as the line above shows.
  const auto r = none.devil_on_path(T::Rock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RandoError::retry("no crossing for a blocker"));
}

}  // namespace
}  // namespace vl_rando::overworld::gen::land
