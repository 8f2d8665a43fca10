// The enemy list shuffle: the list format, placement on solidity grids drawn as text pictures,
// the lists collected from the invented game body, and the shuffle over them.
#include "vl_rando/enemies/shuffle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::enemies::shuffle {
namespace {

using namespace logic_testing;
namespace rooms = palaces::rooms;
using sideview::Cell;
using sideview::Grid;

// A grid from rows of text, row 0 first: '#' solid, 'b' breakable, '~' hazard, 'p' passable,
// anything else empty. The grid is as wide as the first row; missing rows are empty.
Grid picture(std::initializer_list<std::string_view> rows) {
  Grid g;
  // The first row must exist and be the longest, since it alone sets the width. A shorter row,
  // such as "", leaves the rest of its cells as the new grid had them.
  g.width = rows.begin()->size();
  size_t y = 0;
  for (std::string_view row : rows) {
    for (size_t x = 0; x < row.size(); ++x) {
      Cell c = Cell::Empty;
      switch (row[x]) {
        case '#': c = Cell::Solid; break;
        case 'b': c = Cell::Breakable; break;
        case '~': c = Cell::Hazard; break;
        case 'p': c = Cell::Passable; break;
        default: break;
      }
      g.at(x, y) = c;
    }
    ++y;
  }
  return g;
}

// Ceiling on rows 0-1, floor on rows 10-12 (stand on row 9).
Grid flat(size_t width) {
  // The strings are named locals because picture receives only views of them; they live until it
  // has copied the cells into the grid.
  const std::string solid(width, '#'), open(width, '.');
  return picture({solid, solid, open, open, open, open, open, open, open, open, solid, solid, solid});
}
Grid flat16() { return flat(16); }

// Only the kind and the grids are filled in; bank, address and two_list keep their defaults, so
// place_ground is tested without a ROM behind the list.
ListSite site_of(uint8_t kind, std::vector<Grid> grids) {
  ListSite s;
  s.kind = kind;
  s.grids = std::move(grids);
  return s;
}

// A failed read is recorded with ADD_FAILURE, since a fatal ASSERT cannot be used in a function
// that returns a value. The caller then goes on with an empty list, so callers check the size
// before indexing where that matters.
std::vector<Enemy> list_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  auto l = read_list(rom, bank, addr);
  if (!l) ADD_FAILURE() << l.error().message();
  return l.value_or(std::vector<Enemy>{});
}

// The length byte counts itself, so n entries take 1 + 2n bytes and 0x07 announces three. An even
// length cannot fit that form and is read as an empty list, not as an error.
TEST(EnemyList, ReadAndEncode) {
  fx::Layout l = fx::default_layout();
  // Column bits from both bytes; nibble 0 is row 1, nibble 15 row 17.
  l.enemies.areas[fx::kWest].lists[6] = {0x07, 0x05, 0x43, 0xF2, 0xDF, 0x3A, 0x80};
  Ctx ctx = pass_ctx("enemies", l);
  const std::vector<uint16_t> at = fx::enemy_list_addresses(l.enemies, fx::kWest);
  // For 0x05 0x43, the low nibble gives 5 and the top two bits of the second byte add 16, so the
  // column is 21; the low six bits give id 3. In 0x3A 0x80 the nibble 3 means row 5, the column is
  // 10 + 32 = 42 and the id is 0.
  EXPECT_EQ(list_at(ctx.rom, 1, at[6]), (std::vector<Enemy>{{21, 1, 3}, {50, 17, 31}, {42, 5, 0}}));
  EXPECT_TRUE(list_at(ctx.rom, 1, at[3]).empty());  // even length
  EXPECT_TRUE(list_at(ctx.rom, 1, at[4]).empty());  // length 1

  struct Case {
    Enemy e;
    std::array<uint8_t, 2> bytes;
  };
  // Rows 0, 1 and 2 all become nibble 0, which reads back as row 1, so rows 0 and 2 do not survive
  // a round trip. Rows past 17 are held at nibble 15, as row 30 shows.
  const Case cases[] = {
      {{21, 0, 3}, {0x05, 0x43}}, {{21, 1, 3}, {0x05, 0x43}}, {{21, 2, 3}, {0x05, 0x43}},
      {{63, 3, 63}, {0x1F, 0xFF}}, {{0, 17, 1}, {0xF0, 0x01}}, {{0, 30, 1}, {0xF0, 0x01}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.e), c.bytes) << int(c.e.x) << "," << int(c.e.y);
}

// Both ends of each range count, so columns 15 to 16 leave a grid 16 wide and rows 12 to 13 leave
// its 13 rows. Passable cells do not block. An empty range counts as open even when it starts
// outside the grid, as 20 to 10 does.
TEST(EnemyPlacement, OpenBox) {
  const Grid g = picture({"................", "......#.........", "......~.........", "......p........."});
  struct Case {
    int x0, x1, y0, y1;
    bool open;
  };
  const Case cases[] = {
      {0, 15, 0, 0, true},    {0, 5, 0, 12, true},   {6, 6, 1, 1, false},  {6, 6, 2, 2, false},  // hazard blocks
      {6, 6, 3, 12, true},    {-1, 0, 0, 0, false},  {15, 16, 0, 0, false}, {0, 0, 12, 13, false},
      {0, 0, -1, 0, false},   {20, 10, 0, 0, true},  {0, 0, 5, 4, true},  // empty ranges
  };
  for (const Case& c : cases)
    EXPECT_EQ(open_box(g, c.x0, c.x1, c.y0, c.y1), c.open) << c.x0 << "-" << c.x1 << " x " << c.y0 << "-" << c.y1;
}

TEST(EnemyPlacement, FloorSnapPrefersBelowThenAbove) {
  // Column 3: a ledge on row 5 under a low ceiling (stand on 4, one row free) and the floor.
  const Grid g = picture({"################", "################", "...#............", "...#............",
                          "................", "...#............", "................", "................",
                          "................", "................", "################", "################",
                          "################"});
  // Here h is the number of free rows needed, and a Snap holds the top row and the bottom row of
  // the space found. With h 1 they are equal; with h 2 on the floor they are 8 and 9.
  struct Case {
    int x, y, h;
    std::optional<Snap> snap;
  };
  const Case cases[] = {
      {3, 2, 1, Snap{4, 4}},  {3, 4, 1, Snap{4, 4}},  {3, 5, 1, Snap{9, 9}},  {3, 11, 1, Snap{9, 9}},
      {3, 2, 2, Snap{8, 9}},  // the ledge has no room for two rows
      {0, 0, 1, Snap{9, 9}},  {16, 0, 1, std::nullopt},
  };
  // From row 5, inside the ledge, the search goes down and stops on row 9. From row 11 nothing
  // below can be stood on, so it turns upward and finds row 9 as well. Column 16 is outside the
  // grid and gives nothing.
  for (const Case& c : cases) EXPECT_EQ(floor_snap(g, c.x, c.y, c.h), c.snap) << c.x << "," << c.y << "," << c.h;
}

// Each case replaces the enemy old with id, and row is where the new one must go; nullopt means
// that it cannot be placed. The row of a large enemy is its top one, so on a floor where small
// enemies stand on 9 it gets 8 and fills 8 and 9.
TEST(EnemyPlacement, GroundRules) {
  const Grid flat = flat16();
  // The floor one row lower (stand on 10): palaces only.
  const Grid low = picture({"################", "################", "", "", "", "", "", "", "", "", "", "################",
                            "################"});
  // Column 8 is three columns from this block, which is close enough to refuse id 30. Column 6 of
  // the plain flat room is accepted.
  Grid wall = flat;  // a block at column 11, rows 7-9
  for (size_t y = 7; y <= 9; ++y) wall.at(11, y) = Cell::Solid;
  Grid beam = flat;  // a block above column 8 on row 4, and one on row 7 of column 5
  // The two blocks serve different cases: the one in column 8 tests whether the column above is
  // open, and the one in column 5 forms a ledge that stops a rise or carries an enemy on row 6.
  beam.at(8, 4) = Cell::Solid;
  beam.at(5, 7) = Cell::Solid;
  Grid roof = flat;  // solid on row 8 over column 6
  roof.at(6, 8) = Cell::Solid;
  const Grid raised = picture({"################", "################", "", "", "", "", "", "", "################",
                               "################", "################", "################", "################"});
  // Row 2 has no encoding of its own: it would be stored as nibble 0 and read back as row 1. That
  // is why standing there is refused while row 1 in the next grid is accepted.
  const Grid high = picture({"################", "", "", "################"});  // stand on row 2
  Grid top = high;  // stand on row 1
  for (size_t x = 0; x < 16; ++x) top.at(x, 2) = Cell::Solid;
  // A pocket on row 4 (floor at 5) under an open column: id 32 rises to row 0.
  const Grid pocket = picture({"................", "................", "................", "................",
                               "................", "################"});
  const Grid shelf = picture({"................", "", "", "", "", "", "################"});  // 32 rises to row 1

  struct Case {
    const char* what;
    uint8_t kind;
    std::vector<Grid> grids;
    Enemy old;
    uint8_t id;
    bool large;
    std::optional<uint8_t> row;
  };
  // When a list has several grids they must agree. The flat and wall rooms both give row 9 in
  // column 5, but flat and raised give 9 and 7, so the enemy cannot be placed. For id 32 on the
  // flat floor the row is 9 - 4 = 5; with the block on row 7 the rise ends at 8. Under the ledge,
  // a large enemy replacing a small one starts on row 5 and fills 5 and 6, while one replacing a
  // large one starts on 6, meets the block and drops to 8.
  const Case cases[] = {
      {"small on the floor", 0, {flat}, {5, 9, 3}, 4, false, 9},
      {"small to large stands one row up", 0, {flat}, {5, 9, 3}, 24, true, 8},
      {"overworld refuses row 10", 0, {low}, {5, 10, 3}, 4, false, std::nullopt},
      {"palaces take row 10", 2, {low}, {5, 10, 3}, 4, false, 10},
      {"Great Palace refuses row 10", 4, {low}, {5, 10, 3}, 4, false, std::nullopt},
      {"row 2 refused", 2, {high}, {5, 2, 3}, 4, false, std::nullopt},
      {"row 1 taken", 2, {top}, {5, 1, 3}, 4, false, 1},
      {"30 with open sides", 2, {flat}, {6, 8, 24}, 30, true, 8},
      {"30 beside a wall", 2, {wall}, {8, 8, 24}, 30, true, std::nullopt},
      {"30 at the left edge", 3, {flat}, {2, 8, 24}, 30, true, std::nullopt},
      {"31 under a block on row 4", 2, {beam}, {8, 8, 24}, 31, true, std::nullopt},
      {"31 replacing 35 ignores the column", 2, {beam}, {8, 8, 35}, 31, true, 8},
      {"35 with an open column", 3, {beam}, {9, 8, 24}, 35, true, 8},
      {"32 rises four rows", 0, {flat}, {5, 9, 3}, 32, true, 5},
      {"32 stops under a block", 1, {beam}, {5, 9, 3}, 32, true, 8},
      {"32 below row 3 refused", 4, {pocket}, {5, 4, 3}, 32, true, std::nullopt},
      {"32 on row 1 refused", 0, {shelf}, {5, 5, 3}, 32, true, std::nullopt},
      {"22 needs a bottom of 8", 1, {flat}, {5, 9, 3}, 22, false, 9},
      {"22 on a raised floor", 1, {raised}, {5, 7, 3}, 22, false, std::nullopt},
      {"22 is only special in kind 1", 0, {raised}, {5, 7, 20}, 22, true, 6},
      {"kind 0 31 moves up", 0, {flat}, {5, 9, 3}, 31, false, 8},
      {"kind 0 31 stays under a solid cell", 0, {roof}, {6, 9, 3}, 31, false, 9},
      {"29 on row 9 without grids", 2, {}, {5, 9, 3}, 29, true, 9},
      {"29 off row 9", 3, {flat}, {5, 8, 24}, 29, true, std::nullopt},
      {"29 elsewhere is ordinary", 0, {flat}, {5, 8, 24}, 29, true, 8},
      {"no grids", 0, {}, {5, 9, 3}, 4, false, std::nullopt},
      {"two grids, one row", 0, {flat, wall}, {5, 9, 3}, 4, false, 9},
      {"two grids, two rows", 0, {flat, raised}, {5, 9, 3}, 4, false, std::nullopt},
      // Under a ledge that stands on row 6: a small enemy made large starts a row higher.
      {"small to large under a ledge", 0, {beam}, {5, 6, 3}, 24, true, 5},
      {"large to large under a ledge", 0, {beam}, {5, 6, 20}, 24, true, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(place_ground(site_of(c.kind, c.grids), c.old, c.id, c.large), c.row) << c.what;
}

// For a flyer only a yes or no is asked: it keeps its column and row and is never moved to fit.
TEST(EnemyPlacement, GreatPalaceFlyers) {
  Grid lift = flat(32);
  lift.elevator = 20;  // page 1: columns 20-25 are the lift's
  Grid pit = flat(64);
  for (size_t y = 0; y < 13; ++y) pit.at(60, y) = Cell::Empty;  // an open bottom on page 3
  Grid box = flat16();
  box.at(6, 6) = Cell::Solid;
  struct Case {
    const Grid* g;
    uint8_t id;
    int x, y;
    bool fits;
  };
  // The pairs sit on both sides of each limit. With the opening on page 3, columns 14 and 48 are
  // refused but 13 and 49 are accepted. For id 30 at column 9, a top row of 2 ends at row 7, while
  // 5 reaches the floor on row 10. Id 6 is accepted even on the solid cell, so its position is not
  // tested at all.
  const Case cases[] = {
      {&lift, 30, 19, 3, true}, {&lift, 30, 20, 3, false}, {&lift, 30, 25, 3, false}, {&lift, 30, 26, 3, true},
      {&lift, 30, 31, 3, false},  // the box leaves the grid
      {&pit, 30, 13, 3, true},  {&pit, 30, 14, 3, false},  {&pit, 30, 48, 3, false},  {&pit, 30, 49, 3, true},
      {&box, 30, 7, 2, false},  {&box, 30, 9, 2, true},    {&box, 30, 9, 5, false},   // rows y to y + 5
      {&box, 20, 6, 6, false},  {&box, 21, 6, 5, true},    {&box, 23, 5, 5, false},   {&box, 23, 4, 4, true},
      {&box, 6, 6, 6, true},    {&box, 30, 3, 9, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_gp_flyer(*c.g, c.id, c.x, c.y), c.fits) << int(c.id) << " at " << c.x << "," << c.y;
}

TEST(EnemyLists, CollectedFromTheBody) {
  Ctx ctx = pass_ctx("enemies");
  auto sites = collect_lists(ctx.rom, overworld_areas());
  ASSERT_TRUE(sites) << sites.error().message();
  const fx::EnemyTables& t = fx::default_layout().enemies;
  const auto west = fx::enemy_list_addresses(t, fx::kWest);
  const auto east = fx::enemy_list_addresses(t, fx::kEast);
  // The result points into sites, so it is valid only while that vector stays as it is. Null means
  // the list was not collected.
  auto find = [&](uint8_t bank, uint16_t addr) -> const ListSite* {
    for (const ListSite& s : *sites)
      if (s.bank == bank && s.address == addr) return &s;
    return nullptr;
  };
  // West lists 0-5 (6 has only an unreadable room), Death Mountain's, East 0-2, Maze Island's.
  EXPECT_EQ(sites->size(), 6u + 1 + 3 + 1);
  // is_sorted would let the same address appear twice; the count checked above is what rules that
  // out.
  EXPECT_TRUE(std::is_sorted(sites->begin(), sites->end(), [](const ListSite& a, const ListSite& b) {
    return std::pair(a.bank, a.address) < std::pair(b.bank, b.address);
  }));
  EXPECT_EQ(find(1, west[6]), nullptr);
  ASSERT_NE(find(1, west[0]), nullptr);
  // Two rooms share this list, so it is collected once with a grid for each room. A list collected
  // per room would be shuffled twice.
  EXPECT_EQ(find(1, west[0])->grids.size(), 2u);
  EXPECT_FALSE(find(1, west[0])->two_list);
  for (const ListSite* s : {find(1, west[1]), find(1, west[2]), find(2, east[1]), find(2, east[2])}) {
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->two_list);
    EXPECT_EQ(s->grids.size(), 1u);
  }
  EXPECT_EQ(find(2, east[0])->kind, 1);

  // A list pointer whose second list would start at $8CA0 keeps only the first.
  fx::Layout l = fx::default_layout();
  auto r = rom::Rom::from_body(fx::body(fx::build(l)));
  ASSERT_TRUE(r);
  // Stored pointers are 0x18A0 lower than the address in the bank, so $8C9E is stored as $73FE,
  // low byte first.
  const uint16_t ptr = 0x8C9E - 0x18A0;
  const uint8_t bytes[2] = {uint8_t(ptr), uint8_t(ptr >> 8)};
  // The table has two bytes per room, so this redirects room 29.
  ASSERT_TRUE(r->write_cpu(1, 0x85A1 + 2 * 29, bytes));
  // The second list starts where the first ends. A length of 2 at $8C9E puts it at $8CA0, just
  // where it must be dropped.
  ASSERT_TRUE(r->write_cpu(1, 0x8C9E, std::array<uint8_t, 1>{0x02}));
  // Room 6 with a scene but a list pointer below $7000 is no user of anything.
  const auto scene0 = bytes_at(*r, 1, 0x8523, 2);
  ASSERT_TRUE(r->write_cpu(1, 0x8523 + 2 * 6, scene0));
  // $6FFF would become $889F, one byte below the lowest address accepted. The front of the sorted
  // result being $88A0 shows that it was left out.
  ASSERT_TRUE(r->write_cpu(1, 0x85A1 + 2 * 6, std::array<uint8_t, 2>{0xFF, 0x6F}));
  auto edge = collect_lists(*r, overworld_areas().first(1));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->back().address, 0x8C9E);
  EXPECT_EQ(edge->front().address, 0x88A0);
}

// The overworld set shuffled under each seed, with the lists before and after.
struct Shuffled {
  // The context keeps both ROMs, and since the shuffle writes in place, one address serves before
  // and after.
  Ctx ctx;
  std::vector<uint16_t> west, east;
  std::vector<Enemy> before(uint8_t bank, uint16_t addr) const { return list_at(ctx.vanilla, bank, addr); }
  std::vector<Enemy> after(uint8_t bank, uint16_t addr) const { return list_at(ctx.rom, bank, addr); }
};
// Mixing is set to On or Off, never Random, so the seed decides only the shuffle itself. A failed
// apply is recorded and the context still returned, so the test goes on to its own checks.
Shuffled shuffled(uint64_t seed, bool mix = false, bool match = true, const fx::Layout& l = fx::default_layout()) {
  Shuffled s{pass_ctx("enemies", l, seed), fx::enemy_list_addresses(l.enemies, fx::kWest),
             fx::enemy_list_addresses(l.enemies, fx::kEast)};
  s.ctx.flags.enemies.shuffle_overworld_enemies = flags::Tri::On;
  s.ctx.flags.enemies.mix_large_and_small = mix ? flags::Tri::On : flags::Tri::Off;
  s.ctx.flags.enemies.generators_always_match = match;
  if (auto r = apply(s.ctx); !r) ADD_FAILURE() << r.error().message();
  return s;
}

// Mixing is left on Random on purpose: settling it would take a draw. The generator must still
// equal a fresh one of seed 1, so with both shuffles off not even that choice may be made, or the
// draws that follow would shift.
TEST(EnemyShuffle, BothOffDrawAndWriteNothing) {
  Ctx ctx = pass_ctx("enemies");
  ctx.flags.enemies.mix_large_and_small = flags::Tri::Random;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(section(ctx, "Enemies").empty());
}

TEST(EnemyShuffle, SharedListChangesOnlyWhereBothRoomsAgree) {
  bool moved = false;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const Shuffled s = shuffled(seed, seed % 2 == 0);
    const auto before = s.before(1, s.west[0]), after = s.after(1, s.west[0]);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], before[1]) << "seed " << seed;  // row 9 in room 0, row 7 in room 1
    // One seed may happen to leave the entry as it was, so only one change over all seeds is
    // required. Without this a shuffle that does nothing would pass.
    moved = moved || after[0] != before[0];
  }
  EXPECT_TRUE(moved);
}

TEST(EnemyShuffle, GeneratorsMatchAndFlyersKeepToTheTopRow) {
  std::set<uint8_t> flyers;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const Shuffled s = shuffled(seed);
    const auto after = s.after(1, s.west[5]);
    ASSERT_EQ(after.size(), 5u);
    std::set<uint8_t> generators;
    for (size_t k : {0, 1, 2, 4})
      if (after[k].id != 33) generators.insert(after[k].id);
    EXPECT_EQ(generators.size(), 1u) << "seed " << seed;
    const Enemy& f = after[3];
    flyers.insert(f.id);
    // These four ids are moved to row 1; other flyers stay on row 5.
    const bool top = f.id == 7 || f.id == 10 || f.id == 13 || f.id == 14;
    EXPECT_EQ(f.y, top ? 1 : 5) << "flyer " << int(f.id);
    // Entry 3 begins 1 + 2 * 3 = 7 bytes into the list. Its high nibble holds the row: 0 for row 1
    // and 3 for row 5.
    auto a = s.ctx.rom.read_cpu(1, uint16_t(s.west[5] + 7));
    EXPECT_EQ(*a >> 4, top ? 0 : 3);
  }
  EXPECT_GE(flyers.size(), 3u);

  bool apart = false;  // without the match the three generators come apart in some seed
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const Shuffled s = shuffled(seed, false, false);
    const auto after = s.after(1, s.west[5]);
    // Separate draws can agree by chance, so only some seed has to show different ids.
    apart = apart || std::set<uint8_t>{after[1].id, after[2].id, after[4].id}.size() > 1;
  }
  EXPECT_TRUE(apart);
}

TEST(EnemyShuffle, TwoListRoomsKeepAwayFromColumn24) {
  bool left = false, right = false, rising = false;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const Shuffled s = shuffled(seed);
    // Each tuple has a bank, a list address and the column a changed enemy must end up in. Lists
    // left of the seam at 24 give 19 and those right of it give 29, five columns away on either
    // side.
    for (auto [bank, addr, moved_to] : {std::tuple{1, s.west[1], 19}, {1, s.west[2], 29}, {2, s.east[1], 19},
                                        {2, s.east[2], 29}}) {
      const Enemy now = s.after(uint8_t(bank), addr)[0];
      const Enemy old = s.before(uint8_t(bank), addr)[0];
      // An enemy that was not changed keeps its column, even one near the seam.
      if (now == old) continue;
      if (now.id == 32) {  // keeps a distance of one column only: 26 stays
        EXPECT_EQ(now.x, old.x) << "seed " << seed;
        rising = true;
        continue;
      }
      EXPECT_EQ(now.x, moved_to) << "seed " << seed;
      (moved_to == 19 ? left : right) = true;
    }
    // Column 10 is far enough from the seam to stay.
    EXPECT_EQ(s.after(1, s.west[1])[1].x, 10);
  }
  // Every check in the loop can be skipped for a given seed, so this proves that the left, the
  // right and the id 32 cases all came up.
  EXPECT_TRUE(left && right && rising);
}

// Ownership is kept per PRG offset, not per CPU address, so each address goes through cpu_offset
// first. The lists left alone are the one of even length, the one of length 1 and the one whose
// only room cannot be read; none of their bytes may be claimed.
TEST(EnemyShuffle, ListsLeftAloneAndListsClaimed) {
  const Shuffled s = shuffled(3);
  const auto& rom = s.ctx.rom;
  const uint32_t even = *rom.cpu_offset(1, s.west[3]), one = *rom.cpu_offset(1, s.west[4]);
  const uint32_t lonely = *rom.cpu_offset(1, s.west[6]), shared = *rom.cpu_offset(1, s.west[0]);
  auto owned = [&](uint32_t offset) { return rom.prg_owner[offset] != 0; };
  for (auto [o, len] : {std::pair{even, 4u}, {one, 1u}, {lonely, 3u}})
    for (uint32_t k = 0; k < len; ++k) EXPECT_FALSE(owned(o + k)) << std::hex << o + k;
  // Every entry byte of a read list is claimed, changed or not; the length byte is not.
  EXPECT_FALSE(owned(shared));
  // Three entries of two bytes fill offsets 1 to 6 after the length byte.
  for (uint32_t k = 1; k <= 6; ++k) EXPECT_TRUE(owned(shared + k));
}

// The enemy list of a palace room as the working ROM points to it.
std::vector<Enemy> room_list(const rom::Rom& rom, fx::Group g, size_t room) {
  // The pointer is read from the given ROM, so the same call works for the working and the vanilla
  // one. It is stored low byte first and 0x18A0 below the list's address, as in the overworld
  // tables.
  const rooms::GroupTables& t = rooms::tables(rooms::Group(g));
  const auto p = bytes_at(rom, t.bank, uint16_t(t.enemies + 2 * room), 2);
  return list_at(rom, t.bank, uint16_t((p[0] | p[1] << 8) + 0x18A0));
}

TEST(EnemyShuffle, GreatPalaceBigFlyerAvoidsPitColumns) {
  fx::Layout l = fx::default_layout();
  fx::PalaceRoom& r = l.palace_rooms[fx::GroupGp][3];  // flyers on row 10 at columns 8, 20, 32, 44
  // Four pages give 64 columns, which places the pit at column 52 on page 3. Columns 20, 32 and 44
  // lie between 14 and 48, both refused in GreatPalaceFlyers for an opening on that page; column 8
  // lies outside.
  r.pages = 4;
  r.pits = {{52, 3}};
  r.enemies = {6, 6, 6, 6};
  bool big = false;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    Ctx ctx = pass_ctx("enemies", l, seed);
    ctx.flags.enemies.shuffle_palace_enemies = flags::Tri::On;
    ASSERT_TRUE(apply(ctx));
    const auto now = room_list(ctx.rom, fx::GroupGp, 3);
    ASSERT_EQ(now.size(), 4u);
    // Id 30 has to turn up at column 8 in some seed. Otherwise the checks on the other three would
    // also pass if it were never drawn.
    big = big || now[0].id == 30;
    for (size_t k = 1; k < 4; ++k) EXPECT_NE(now[k].id, 30) << "seed " << seed << " column " << int(now[k].x);
  }
  EXPECT_TRUE(big);
}

TEST(EnemyShuffle, PalaceRulesWithoutPlacement) {
  fx::Layout l = fx::default_layout();
  // Group B keeps its 10 and both banks their flyer 7; a small enemy inside a solid room changes
  // only while placement is not tested (mixing off).
  l.palace_rooms[fx::GroupB][5].enemies = {10, 7, 10};
  l.palace_rooms[fx::GroupA][5].enemies = {7, 7, 6};
  l.palace_rooms[fx::GroupA][6].enemies = {3, 4, 17};
  l.palace_rooms[fx::GroupA][6].floor = 5;
  bool kept = true, small_moved = false;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const bool mix = seed % 2 == 0;
    Ctx ctx = pass_ctx("enemies", l, seed);
    ctx.flags.enemies.shuffle_palace_enemies = flags::Tri::On;
    ctx.flags.enemies.mix_large_and_small = mix ? flags::Tri::On : flags::Tri::Off;
    ASSERT_TRUE(apply(ctx));
    const auto b = room_list(ctx.rom, fx::GroupB, 5), a = room_list(ctx.rom, fx::GroupA, 5);
    // Group B's list and the first entry of group A's must be equal in full, position included.
    // The second entry of group A is held only to its id.
    kept = kept && b == room_list(ctx.vanilla, fx::GroupB, 5) && a[0] == room_list(ctx.vanilla, fx::GroupA, 5)[0] &&
           a[1].id == 7;
    const auto solid = room_list(ctx.rom, fx::GroupA, 6), old = room_list(ctx.vanilla, fx::GroupA, 6);
    // With mixing on, each new enemy needs a row to stand on, and inside solid cells there is
    // none, so the whole list stays. With mixing off the ids may change but the rows are kept as
    // they are.
    if (mix) {
      EXPECT_EQ(solid, old) << "seed " << seed;
    } else {
      for (size_t k = 0; k < 3; ++k) EXPECT_EQ(solid[k].y, old[k].y);
      small_moved = small_moved || solid != old;
    }
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(small_moved);
}

TEST(EnemyShuffle, SpoilerCountsChangesAndLists) {
  for (uint64_t seed : {1, 2, 3}) {
    Ctx ctx = pass_ctx("enemies", fx::default_layout(), seed);
    ctx.flags.enemies.shuffle_overworld_enemies = flags::Tri::On;
    ctx.flags.enemies.shuffle_palace_enemies = flags::Tri::On;
    ctx.flags.enemies.mix_large_and_small = flags::Tri::On;
    ASSERT_TRUE(apply(ctx));
    std::vector<std::string> expected;
    // The order matters, because the whole section is compared as one vector: the overworld line
    // comes first, then the palace line.
    for (auto [areas, name] : {std::pair{overworld_areas(), "Overworld enemies shuffled"},
                               std::pair{palace_areas(), "Palace enemies shuffled"}}) {
      // The lists are found again from the vanilla ROM and compared entry by entry, so the
      // expected count does not rely on the pass's own counting.
      auto sites = collect_lists(ctx.vanilla, areas);
      ASSERT_TRUE(sites);
      size_t changed = 0;
      for (const ListSite& site : *sites) {
        const auto a = list_at(ctx.vanilla, site.bank, site.address), b = list_at(ctx.rom, site.bank, site.address);
        // Each differing entry adds one, whether its id, row or column changed. Entries pair up by
        // index because the shuffle keeps list lengths.
        for (size_t k = 0; k < a.size(); ++k) changed += a[k] != b[k];
      }
      EXPECT_GT(changed, 0u);
      // The second number counts every list collected, including those in which nothing changed.
      expected.push_back(fmt::format("{}: {} enemies changed in {} lists", name, changed, sites->size()));
    }
    EXPECT_EQ(section(ctx, "Enemies"), expected);
  }
}

}  // namespace
}  // namespace vl_rando::enemies::shuffle
