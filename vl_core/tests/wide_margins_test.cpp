// Margin tiles from small fixtures: the overworld map source (row table or
// the $7C00 scan), the per-line rules, the fills left of the world map, and
// side-view rooms with their filler and metatile tables.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "vl_core/ram_map.hpp"
#include "vl_core/routines/wide_margins.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_ppu::record::FrameRecord;
using vl_ppu::record::LineRecord;
using vl_ppu::record::TileRef;
using vl_ppu::wide::Margins;
namespace wm = vl_core::wide_margins;

struct Fixture {
  std::array<uint8_t, 2048> ram{};
  std::array<uint8_t, 8192> prg_ram{};
  std::vector<uint8_t> prg = std::vector<uint8_t>(8 * 0x4000, 0);
  std::unique_ptr<FrameRecord> record = std::make_unique<FrameRecord>();
  std::unique_ptr<Margins> out = std::make_unique<Margins>(0);

  // A drawn line with the background shown, background pattern table 1
  // (CHR bank 5 in that slot).
  LineRecord& line(int l, uint16_t v, uint8_t finex = 0) {
    LineRecord& r = record->lines[l];
    r.valid = true;
    r.mask = 0x0A;
    r.ctrl = 0x10;
    r.chr_bank = {3, 5};
    r.v_start = v;
    r.finex_start = finex;
    return r;
  }
  void build(uint8_t tiles) { wm::build_margins(ram, prg_ram, prg, *record, tiles, *out); }
  const TileRef& at(int l, int entry) const { return out->rows[l].entries[entry]; }
};

constexpr uint16_t v_of(int coarse_y, int fine_y = 0, int coarse_x = 0) {
  return static_cast<uint16_t>((fine_y << 12) | (coarse_y << 5) | coarse_x);
}

// --- overworld ---------------------------------------------------------------------

// World map rows as (terrain, length) runs, stored from $7000 with the row
// table at $6000 (table) or from $7C00 (scan, with a table entry outside
// $7000-$7FFF).
using Runs = std::vector<std::pair<uint8_t, int>>;
void put_map(Fixture& f, const std::vector<Runs>& rows, bool table) {
  size_t at = table ? 0x1000 : 0x1C00;
  for (size_t r = 0; r < 75; ++r) {
    const uint16_t address = static_cast<uint16_t>(0x6000 + at);
    f.prg_ram[2 * r] = static_cast<uint8_t>(address);
    f.prg_ram[2 * r + 1] = static_cast<uint8_t>(address >> 8);
    if (r < rows.size()) {
      for (auto [terrain, length] : rows[r]) f.prg_ram[at++] = static_cast<uint8_t>(((length - 1) << 4) | terrain);
    }
  }
  if (!table) {
    f.prg_ram[1] = 0x60;  // one address outside $7000-$7FFF
    for (size_t i = at; i < 0x2000; ++i) f.prg_ram[i] = 0xF2;  // more rows of terrain 2
  }
}

Fixture overworld(uint8_t region = 0) {
  Fixture f;
  f.ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
  f.ram[ram_map::kOverworldY] = 37;  // line 0 is map row 0
  f.ram[ram_map::kOverworldX] = 8;   // the screen's left edge at map pixel 0
  f.ram[ram_map::kRegion] = region;
  // Row 0: terrain 2 for columns 0-15, terrain 6 for 16-63; row 1: terrain 14.
  put_map(f, {{{2, 16}, {6, 16}, {6, 16}, {6, 16}}, {{14, 16}, {14, 16}, {14, 16}, {14, 16}}}, true);
  return f;
}

struct Expect {
  int entry;
  uint8_t tile, palette, coarse_x;
};

void check(const Fixture& f, int l, const std::vector<Expect>& e, uint8_t coarse_y = 0) {
  for (const Expect& x : e) {
    SCOPED_TRACE(x.entry);
    const TileRef& t = f.at(l, x.entry);
    EXPECT_EQ(t.valid, 1);
    EXPECT_EQ(t.bank, 5);
    EXPECT_EQ(t.tile, x.tile);
    EXPECT_EQ(t.palette, x.palette);
    EXPECT_EQ(t.coarse_x, x.coarse_x);
    EXPECT_EQ(t.coarse_y, coarse_y);
  }
}

TEST(MarginTilesOverworld, TableRowsAndTheFillLeftOfTheMap) {
  for (bool table : {true, false}) {
    SCOPED_TRACE(table ? "row table" : "scan of $7C00");
    for (uint8_t region : {0, 1, 2}) {
      SCOPED_TRACE(int(region));
      Fixture f = overworld(region);
      if (!table) {
        put_map(f, {{{2, 16}, {6, 16}, {6, 16}, {6, 16}}, {{14, 16}, {14, 16}, {14, 16}, {14, 16}}}, false);
      }
      f.line(0, v_of(0, 3));
      f.build(2);
      ASSERT_EQ(f.out->rows[0].valid, 1);
      EXPECT_EQ(f.at(0, 0).fine_y, 3);
      // Left of column 0: terrain 11 in the first two regions, else 12.
      const bool west = region <= 1;
      check(f, 0,
            {{0, uint8_t(west ? 0x66 : 0x6E), uint8_t(west ? 1 : 3), 31},
             {1, uint8_t(west ? 0x64 : 0x6E), uint8_t(west ? 1 : 3), 30},
             {2, uint8_t(west ? 0x66 : 0x6E), uint8_t(west ? 1 : 3), 29},
             {21, 0x68, 0, 0},  // column 32: map column 16, terrain 6
             {22, 0x6A, 0, 1},
             {23, 0x68, 0, 2},
             {42, 0x60, 2, 0},  // the edge stand-ins: columns 0, 1, 31, 32
             {43, 0x62, 2, 1},
             {44, 0x62, 2, 31},
             {45, 0x68, 0, 0}});
      EXPECT_EQ(f.at(0, 3).valid, 0);  // beyond n = tiles + 1
    }
  }
}

TEST(MarginTilesOverworld, LinesAndRows) {
  Fixture f = overworld();
  f.line(1, v_of(1));      // bottom half of metatile row 0: index + 1
  f.line(8, v_of(29));     // last name-table row
  f.line(9, v_of(30));     // attribute rows: not decoded
  f.line(10, v_of(31));
  f.line(11, v_of(2)).mask = 0x02;  // background hidden
  f.line(12, v_of(2)).valid = false;
  f.out->rows[9].entries[0].tile = 0x77;  // old entries stay, not valid
  f.build(0);
  check(f, 1, {{0, 0x67, 1, 31}, {21, 0x69, 0, 0}, {42, 0x61, 2, 0}}, 0);
  EXPECT_EQ(f.out->rows[8].valid, 1);
  for (int l : {9, 10, 11, 12, 13}) {
    EXPECT_EQ(f.out->rows[l].valid, 0) << l;
    EXPECT_EQ(f.at(l, 42).valid, 0) << l;
    EXPECT_EQ(f.at(l, 42).bank, 255) << l;
  }
  EXPECT_EQ(f.at(9, 0).tile, 0x77);
}

TEST(MarginTilesOverworld, RowsTheScanDoesNotReachAreWater) {
  struct Case {
    const char* name;
    uint8_t fill;  // every byte after the first two rows
    uint8_t tile;  // map row 30, column 16
  };
  const Case cases[] = {
      {"runs of 1: rows 2 to 17, row 30 missing", 0x00, 0x6E},
      {"runs of 16: four a row, row 30 reached", 0xFF, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = overworld();
    put_map(f, {{{2, 16}, {6, 16}, {6, 16}, {6, 16}}, {{14, 16}, {14, 16}, {14, 16}, {14, 16}}}, false);
    std::fill(f.prg_ram.begin() + 0x1C08, f.prg_ram.end(), c.fill);
    f.ram[ram_map::kOverworldY] = 53;  // line 0 is map row 30
    f.line(0, v_of(0));
    f.build(0);
    EXPECT_EQ(f.out->rows[0].valid, 1);
    EXPECT_EQ(f.at(0, 21).tile, c.tile);
    f.ram[ram_map::kOverworldY] = 37;  // line 16, metatile row 1: map row 1, from the scan's own row start
    f.line(16, v_of(2));
    f.build(0);
    EXPECT_EQ(f.at(16, 21).tile, 0x56);
  }
}

TEST(MarginTilesOverworld, NoMapSourceOutsideTheMapRows) {
  for (uint8_t row : {29, 105}) {
    Fixture f = overworld();
    f.ram[ram_map::kOverworldY] = row;
    f.line(0, v_of(0));
    f.build(2);
    EXPECT_EQ(f.out->rows[0].valid, 0) << int(row);
  }
}

TEST(MarginTilesOverworld, ScrollStepDuringAWalk) {
  struct Case {
    uint8_t dir, step;
    uint8_t left_tile;  // entry 0
  };
  // e = 0 -/+ 16: the picture's left edge two columns right or left.
  for (Case c : {Case{2, 16, 0x62}, Case{1, 16, 0x66}}) {
    Fixture f = overworld();
    f.ram[ram_map::kApproachSide] = c.dir;
    f.ram[ram_map::kOverworldMoving] = c.step;
    f.line(0, v_of(0, 0, c.dir == 2 ? 2 : 30));
    f.build(0);
    EXPECT_EQ(f.at(0, 0).tile, c.left_tile) << int(c.dir);
  }
}

// --- side view ---------------------------------------------------------------------

Fixture sideview() {
  Fixture f;
  f.ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  f.ram[ram_map::kSavedBank] = 2;
  // Metatile pointers of bank 2 at $8500: group 0 at $8600, 1 in the fixed bank, 3 outside PRG.
  const uint16_t pointers[] = {0x8600, 0xD000, 0x8700, 0x4000};
  for (int g = 0; g < 4; ++g) {
    f.prg[2 * 0x4000 + 0x500 + 2 * g] = static_cast<uint8_t>(pointers[g]);
    f.prg[2 * 0x4000 + 0x501 + 2 * g] = static_cast<uint8_t>(pointers[g] >> 8);
  }
  auto bank2 = [&](uint16_t a, uint8_t v) { f.prg[2 * 0x4000 + (a - 0x8000)] = v; };
  auto fixed = [&](uint16_t a, uint8_t v) { f.prg[7 * 0x4000 + (a - 0xC000)] = v; };
  // Room row 1 (coarse y 6 and 7), page 1: metatiles $05, $47, $C3.
  f.prg_ram[208 + 16 + 0] = 0x05;
  f.prg_ram[208 + 16 + 1] = 0x47;
  f.prg_ram[208 + 16 + 2] = 0xC3;
  bank2(0x8614, 0x31);  // $05: $8600 + $14 (+ 2 for odd columns, + 1 for odd rows)
  bank2(0x8616, 0x32);
  bank2(0x8615, 0x33);
  fixed(0xD01C, 0x41);  // $47: $D000 + $1C
  fixed(0xD01E, 0x42);
  fixed(0xD008, 0x51);  // filler $42: $D000 + $08
  fixed(0xD00A, 0x52);
  fixed(0xD000, 0x61);  // filler $40: $D000 + $00
  fixed(0xD002, 0x62);
  return f;
}

TEST(MarginTilesSideview, RoomTilesFillerAndTheFixedBank) {
  Fixture f = sideview();
  // Camera 0: page 1's first columns lie in the right margin.
  f.line(50, v_of(6, 2));
  f.line(51, v_of(7, 2));
  f.build(3);
  check(f, 50, {{21, 0x31, 0, 0}, {22, 0x32, 0, 1}, {23, 0x41, 1, 2}, {24, 0x42, 1, 3}}, 6);
  EXPECT_EQ(f.at(50, 21).name_table, 1);
  EXPECT_EQ(f.at(50, 21).fine_y, 2);
  check(f, 51, {{21, 0x33, 0, 0}}, 7);
  // Group 3 points outside PRG: tile 0.
  Fixture g = sideview();
  g.prg_ram[208 + 16 + 0] = 0xC3;
  g.line(50, v_of(6));
  g.build(0);
  EXPECT_EQ(g.at(50, 21).tile, 0);
  EXPECT_EQ(g.at(50, 21).palette, 3);
  // Left of the room: the filler $42 ($010C = 0) or $40.
  check(f, 50, {{0, 0x52, 1, 31}, {1, 0x51, 1, 30}}, 6);
  f.ram[ram_map::kFillerMetatile] = 1;
  f.build(3);
  check(f, 50, {{0, 0x62, 1, 31}, {1, 0x61, 1, 30}}, 6);
  // The edge entries stay blank in side view.
  EXPECT_EQ(f.at(50, 42).valid, 0);
  EXPECT_EQ(f.at(50, 45).valid, 0);
}

TEST(MarginTilesSideview, PastTheFourthPageAndOutsideThePlayfield) {
  Fixture f = sideview();
  f.ram[ram_map::kCameraPage] = 3;
  f.ram[ram_map::kCameraX] = 0x80;  // picture from room x 896: columns 112-143
  f.line(40, static_cast<uint16_t>(v_of(6) | 0x400 | 16));
  f.line(20, v_of(3));   // status bar
  f.line(21, v_of(30));  // below the playfield
  f.build(1);
  check(f, 40, {{21, 0x51, 1, 16}, {22, 0x52, 1, 17}}, 6);  // columns 144, 145: filler
  EXPECT_EQ(f.out->rows[20].valid, 0);
  EXPECT_EQ(f.out->rows[21].valid, 0);
  f.ram[ram_map::kPauseState] = 1;  // side-view decoding off
  f.build(1);
  EXPECT_EQ(f.out->rows[40].valid, 0);
}

TEST(MarginTiles, ZeroColumnsStillWriteOneEntryASide) {
  Fixture f = sideview();
  f.line(50, v_of(6));
  f.build(0);
  EXPECT_EQ(f.out->tiles, 0);
  EXPECT_EQ(f.at(50, 0).valid, 1);
  EXPECT_EQ(f.at(50, 21).valid, 1);
  EXPECT_EQ(f.at(50, 1).valid, 0);
  f.build(30);
  EXPECT_EQ(f.out->tiles, 20);
  EXPECT_EQ(f.at(50, 20).valid, 1);
  EXPECT_EQ(f.at(50, 41).valid, 1);
}

}  // namespace
