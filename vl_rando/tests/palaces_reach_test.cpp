// In-room reach on grids drawn as text: '#' Solid, 'B' Breakable, '^' Hazard, '=' Passable,
// '.' Empty; 13 rows, as wide as the text (the cells past it hold floor).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "vl_rando/palaces/reach.hpp"

namespace vl_rando::palaces::reach {
namespace {

using sideview::Cell;
using sideview::Grid;

Grid picture(const std::array<const char*, 13>& rows, std::optional<uint8_t> elevator = std::nullopt) {
  Grid g;
  g.cells.fill(Cell::Solid);
  g.width = std::strlen(rows[0]);
  g.elevator = elevator;
  for (size_t y = 0; y < rows.size(); ++y) {
    EXPECT_EQ(std::strlen(rows[y]), g.width) << "row " << y;
    for (size_t x = 0; x < g.width; ++x) {
      switch (rows[y][x]) {
        case '.': g.at(x, y) = Cell::Empty; break;
        case 'B': g.at(x, y) = Cell::Breakable; break;
        case '^': g.at(x, y) = Cell::Hazard; break;
        case '=': g.at(x, y) = Cell::Passable; break;
        default: g.at(x, y) = Cell::Solid;
      }
    }
  }
  return g;
}

// Open rooms 10 columns wide: rows 0-8 empty, then the rows given.
Grid room(const char* r9, const char* r10, const char* r11, const char* r12) {
  const char* e = "..........";
  return picture({e, e, e, e, e, e, e, e, e, r9, r10, r11, r12});
}

Openings sides(bool left, bool right, bool drop = false) {
  Openings o;
  o.left = left;
  o.right = right;
  o.drop = drop;
  return o;
}

TEST(InRoomReach, WalkFallJump) {
  const char* e = "..........";
  const char* c = "#####.....";
  struct Case {
    const char* what;
    Grid grid;
    Openings open;
    bool want;
  };
  const Case cases[] = {
      {"flat floor", room(e, e, e, "##########"), sides(true, true), true},
      {"a 2-row ledge is climbed", room(e, ".....#####", ".....#####", "##########"), sides(true, true), true},
      {"a 3-row ledge is not", room(".....#####", ".....#####", ".....#####", "##########"), sides(true, true), false},
      {"a 1-column gap is jumped", room(e, e, e, "####.#####"), sides(true, true), true},
      {"a 2-column gap is not", room(e, e, e, "####..####"), sides(true, true), false},
      {"one row is climbed", room(e, e, ".....#####", "##########"), sides(true, true), true},
      {"not under a low ceiling",
       picture({c, c, c, c, c, c, c, c, c, c, e, ".....#####", "##########"}), sides(true, true), false},
      {"lava is jumped", room(e, e, "....^.....", "##########"), sides(true, true), true},
      {"a Passable block is walked through", room(e, "....=.....", "....=.....", "##########"), sides(true, true), true},
      {"a breakable wall blocks", room("....B.....", "....B.....", "....B.....", "##########"), sides(true, true), false},
      {"no openings", room(e, e, e, e), sides(false, false), true},
      {"column 0 has nowhere to stand", room("#.........", "#.........", "#.........", "##########"),
       sides(true, true), false},
      {"the right column has nowhere to stand", room(e, e, e, "#########."), sides(true, true), false},
      // Drops: every walk has to fall over an Empty bottom cell.
      {"a drop without a gap", room(e, e, e, "##########"), sides(true, false, true), false},
      {"a drop through a gap", room(e, e, e, "####.#####"), sides(true, false, true), true},
      {"falling onto lava is no pit", room(e, e, "....^.....", "##########"), sides(true, false, true), false},
      {"lava over an empty bottom is", room(e, e, "....^.....", "####.#####"), sides(true, false, true), true},
      {"lava in the bottom row is not", room(e, e, e, "####^#####"), sides(true, false, true), false},
      {"the far side cannot reach the gap", room(e, e, e, "###..#####"), sides(true, true, true), false},
  };
  for (const Case& k : cases) EXPECT_EQ(needs_nothing(k.grid, k.open, false, 0), k.want) << k.what;
}

TEST(InRoomReach, ElevatorAndLanding) {
  const char* e = "............";
  const char* shelf = ".......#####";
  const char* block = "........####";
  const std::array<const char*, 13> rows = {e, e, e, e, e, e, shelf, block, block, block, block, block, "############"};
  Openings lift = sides(true, true);
  lift.up = true;
  // The right side is only reached by riding the elevator at column 7 (or from the column right
  // of the elevator object), which stops at rows 5 and 11.
  EXPECT_TRUE(needs_nothing(picture(rows, 7), lift, true, 0));
  EXPECT_TRUE(needs_nothing(picture(rows, 6), lift, true, 0));
  EXPECT_TRUE(needs_nothing(picture(rows), lift, true, 0));   // page 0: column 7
  EXPECT_FALSE(needs_nothing(picture(rows), lift, true, 1));  // page 1: column 23, past the width
  EXPECT_FALSE(needs_nothing(picture(rows, 7), sides(true, true), false, 0));
  EXPECT_EQ(ends(picture(rows, 7), lift, true, 0),
            (std::vector<std::vector<Pos>>{{{0, 11}}, {{11, 5}}, {{7, 5}, {7, 11}}}));
  // Without up or down the elevator gives no spot list of its own, but still moves.
  EXPECT_EQ(ends(picture(rows, 7), sides(true, true), true, 0).size(), 2u);
  EXPECT_TRUE(needs_nothing(picture(rows, 7), sides(true, true), true, 0));

  // Landing at column page x 16 + 8, falling from row 2.
  const char* w = "................";
  const char* gap = "########.#######";
  Openings land;
  land.landing = true;
  const std::array<const char*, 13> flat = {w, w, w, w, w, w, w, w, w, w, w, w, "################"};
  const std::array<const char*, 13> pit = {w, w, w, w, w, w, w, w, w, w, w, w, gap};
  EXPECT_EQ(ends(picture(flat), land, false, 0), (std::vector<std::vector<Pos>>{{{8, 11}}}));
  EXPECT_TRUE(ends(picture(pit), land, false, 0).empty());  // it does not land: no spot list
  land.landing_page = 1;
  EXPECT_TRUE(ends(picture(flat), land, false, 0).empty());  // column 24 is past the width
  land.landing_page = 0;
  land.left = true;
  EXPECT_TRUE(needs_nothing(picture(pit), land, false, 0));  // only the left spots are left
  const std::array<const char*, 13> walled = {w, w, w, w, w, w, w, w, w, "....#...........", "....#...........",
                                              "....#...........", "################"};
  EXPECT_FALSE(needs_nothing(picture(walled), land, false, 0));
}

TEST(InRoomReach, Standable) {
  const char* e = "....";
  const Grid g = picture({"###.", e, "#..#", e, e, e, e, e, e, e, e, e, "##.#"});
  EXPECT_TRUE(standable(g, 0, 11));
  EXPECT_FALSE(standable(g, 2, 11));  // nothing below
  EXPECT_FALSE(standable(g, 0, 12));  // nor in the bottom row
  EXPECT_FALSE(standable(g, 4, 11));  // past the width (the cells there hold floor)
  EXPECT_FALSE(standable(g, -1, 11));
  EXPECT_FALSE(standable(g, 0, 1));   // the head would be in the ceiling
  EXPECT_TRUE(standable(g, 3, 1));
  EXPECT_FALSE(standable(picture({e, "####", e, e, e, e, e, e, e, e, e, e, e}), 1, 0));  // never the top row
}

}  // namespace
}  // namespace vl_rando::palaces::reach
