// Location slots and continents on the invented game body: the slot format, the vanilla slot
// definitions, reading a continent with its reveals, writing the slots back, and the small
// continent operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::continent {
namespace {

using namespace testing;
using T = Terrain;
using loc::Loc;

// Checks how a location slot's four bytes become a Loc and back, then how a whole Continent is
// read from ROM, changed and written. Apart from the slot format, definition table and bad-pointer
// tests, each test builds a fixture layout, turns it into a ROM, reads continents from it and
// compares them with the layout. The write tests then call write_table and look both at the
// recorded write runs and at the bytes read back, so a needless write fails as surely as a wrong
// one. Row bytes are map rows plus 30, which explains the pairs of numbers seen throughout.
TEST(LocSlot, UnpackAndPack) {
  // The low bits of each byte hold the number and the high bits the extras: 0xE6 is 102 with bit 7
  // set, 0x8D is 13 with 2 on top, 0x52 is 18 with 1 on top, and 0xA3 is 3 in five bits under
  // three flags.
  const Loc l = Loc::unpack(0xE6, 0x8D, 0x52, 0xA3);
  EXPECT_EQ(l, (Loc{102, true, 13, 2, 18, 1, 3, true, false, true}));
  // The first byte goes lowest, so the packed value reads in reverse order of the unpack
  // arguments.
  EXPECT_EQ(l.packed(), 0xA3528DE6u);
  EXPECT_EQ(l.row(), 72);
  EXPECT_TRUE(l.on_map());
  // With each bit set, each field reaches its maximum, and packing must give 32 ones again; a bit
  // that no field kept would show up here as a zero.
  const Loc ones = Loc::unpack(0xFF, 0xFF, 0xFF, 0xFF);
  EXPECT_EQ(ones, (Loc{127, true, 63, 3, 63, 3, 31, true, true, true}));
  EXPECT_EQ(ones.packed(), 0xFFFFFFFFu);
  // The row byte is on the map from 30 to 104, which are rows 0 to 74. The two loops take the
  // values on either side of both limits, and 0, the value written for a hidden slot.
  for (uint8_t y : {0, 29, 105, 127}) EXPECT_FALSE(Loc::unpack(y, 0, 0, 0).on_map()) << int(y);
  for (uint8_t y : {30, 104}) EXPECT_TRUE(Loc::unpack(y, 0, 0, 0).on_map()) << int(y);
}

TEST(LocDefs, Tables) {
  EXPECT_EQ(loc::loc_defs(Cont::West).size(), 46u);
  EXPECT_EQ(loc::loc_defs(Cont::DeathMountain).size(), 42u);
  EXPECT_EQ(loc::loc_defs(Cont::East).size(), 43u);
  EXPECT_EQ(loc::loc_defs(Cont::Maze).size(), 14u);
  for (Cont c : map::kConts) {
    // Slots 40 to 43 are defined as connectors on all four continents, whether or not the vanilla
    // game uses them there; the connector test below depends on that difference.
    for (uint8_t s = 40; s <= 43; ++s) {
      const loc::LocDef* d = loc::def_of(c, s);
      ASSERT_TRUE(d) << int(c) << " " << int(s);
      EXPECT_EQ(d->kind, loc::LocKind::Connector);
    }
    for (const loc::LocDef& d : loc::loc_defs(c)) {
      EXPECT_EQ(d.cont, c);
      EXPECT_EQ(d.palace != 0, d.kind == loc::LocKind::Palace) << d.name;
      // A slot that belongs to a group is listed in its own group, so code walking a group meets
      // the starting slot too and must skip it if it wants only the partners.
      if (!d.group.empty()) {
        EXPECT_NE(std::ranges::find(d.group, d.slot), d.group.end()) << d.name;
      }
    }
  }
  // A slot number without a definition gives a null pointer, so callers have to test the result
  // before using it.
  EXPECT_EQ(loc::def_of(Cont::West, 31), nullptr);
  const loc::LocDef* cave = loc::def_of(Cont::DeathMountain, 27);
  ASSERT_TRUE(cave);
  EXPECT_EQ(cave->name, "Cave 14 B");
  EXPECT_EQ(std::vector<uint8_t>(cave->group.begin(), cave->group.end()), (std::vector<uint8_t>{26, 27}));
  const loc::LocDef* four = loc::def_of(Cont::DeathMountain, 36);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->name, "Four-way cave 2 D");
  EXPECT_EQ(std::vector<uint8_t>(four->group.begin(), four->group.end()), (std::vector<uint8_t>{33, 34, 35, 36}));
  EXPECT_EQ(loc::def_of(Cont::East, 54)->palace, 7);
  EXPECT_EQ(loc::def_of(Cont::Maze, 52)->palace, 4);
}

// Where default_layout puts a slot.
uint32_t col_of(uint8_t s) { return 1 + (s % 21) * 3; }
// Twenty-one slots share a row, three columns apart, and the rows are four apart. Slot 22 lands on
// row 2 + 1 * 4 = 6, column 1 + 1 * 3 = 4. East's slots 49 and 53 do not follow this rule.
uint32_t row_of(uint8_t s) { return 2 + (s / 21) * 4; }

TEST(ContinentVanilla, FixtureContinents) {
  const fx::Layout l = fx::default_layout();
  const rom::Rom rom = fixture_rom(l);
  for (Cont c : map::kConts) {
    SCOPED_TRACE(map::name(c));
    const Continent k = read(rom, c);
    const size_t ci = map::index(c);
    EXPECT_EQ(k.cont, c);
    EXPECT_EQ(k.rows, fx::kStreamRows[ci]);
    EXPECT_EQ(k.cols, 64u);
    EXPECT_EQ(k.map_ptr, fx::kWhere[ci].map);
    EXPECT_FALSE(k.map_changed || k.locs_changed);
    EXPECT_FALSE(k.region_byte);
    for (size_t r = 0; r < map::kRows; ++r)
      for (size_t col = 0; col < map::kCols; ++col) {
        // The stream may hold fewer rows than the grid; the rows after its end must carry the
        // continent's fill terrain. The layout takes the column before the row, the grid the row
        // before the column.
        const T want = r < fx::kStreamRows[ci] ? T(l.at(uint8_t(ci), int(col), int(r))) : map::info(c).fill;
        ASSERT_EQ(k.grid[map::cell(r, col)], want) << r << "," << col;
      }
    for (uint8_t s = 0; s < kSlots; ++s) {
      const fx::Slot& want = l.conts[ci].slots[s];
      // A revealed slot takes its row from the reveal and not from the table, so it would not
      // match the layout's bytes; the Reveals test covers it.
      if (k.reveal[s]) continue;
      EXPECT_EQ(k.locs[s], Loc::unpack(want.y, want.x, want.map, want.world)) << int(s);
    }
  }
  const Continent west = read(rom, Cont::West);
  EXPECT_EQ(west.raft_dock, 0);
  EXPECT_TRUE(west.used[0] && west.present[0]);
  EXPECT_EQ(west.icon[52], T::Palace);
  EXPECT_EQ(west.cover[52], T::Palace);
  EXPECT_EQ(west.palace[53], 2);
  EXPECT_FALSE(west.palace[45]);
  EXPECT_TRUE(west.used[30] && !west.used[31]);
  EXPECT_EQ(west.icon[31], T::Grass);
  EXPECT_EQ(read(rom, Cont::East).raft_dock, 1);
  EXPECT_FALSE(read(rom, Cont::DeathMountain).raft_dock);
  EXPECT_FALSE(read(rom, Cont::Maze).raft_dock);
}

TEST(ContinentVanilla, ConnectorsOutsideTheVanillaOnesAreUnused) {
  fx::Layout l = fx::default_layout();
  for (uint8_t c = 0; c < 4; ++c)
    for (uint8_t s = 40; s <= 43; ++s) l.place(c, s, 60, int(20 + s));
  // All four connector slots now stand on the map everywhere, so position cannot be what decides.
  // Only those that vanilla_connectors lists for the continent may count as used, and an unused
  // slot is not present even though its row is valid.
  const auto conts = read_all(fixture_rom(l));
  for (const Continent& k : conts)
    for (uint8_t s = 40; s <= 43; ++s) {
      const auto v = loc::vanilla_connectors(k.cont);
      const bool vanilla = std::ranges::find(v, s) != v.end();
      EXPECT_EQ(k.used[s], vanilla) << map::name(k.cont) << " " << int(s);
      EXPECT_EQ(k.present[s], vanilla) << map::name(k.cont) << " " << int(s);
    }
}

TEST(ContinentVanilla, Reveals) {
  struct Case {
    const char* what;
    fx::Reveal flute, hammer;
    uint8_t slot;
    // Empty means that the reveal is refused and the slot keeps what the table says.
    std::optional<Reveal> want;
    uint8_t y = 0;
    bool y_flag = false;
  };
  // The fields are tile, slot and row byte: byte 81 puts slot 49 on row 51, and 102 puts slot 53
  // on row 72.
  const fx::Reveal town{0, 49, 81};
  // A reveal takes effect only for a used slot that is not yet present, and only with a row byte
  // on the map once bit 7 is split off. Row bytes 20 and 105 fall outside 30 to 104. The slot 63
  // case looks at slot 53 instead, because the table ends at slot 62 and the palace must simply
  // stay hidden.
  const Case cases[] = {
      {"the default palace", {2, 53, 102}, town, 53, Reveal::Flute, 102},
      {"the default town", {2, 53, 102}, town, 49, Reveal::Hammer, 81},
      {"bit 7 of the row byte", {2, 53, 0x80 | 102}, town, 53, Reveal::Flute, 102, true},
      {"slot 63", {2, 63, 102}, town, 53, std::nullopt},
      {"an unused slot", {2, 22, 102}, town, 22, std::nullopt},
      {"a slot already present", {2, 52, 102}, town, 52, std::nullopt},
      {"a row above the map", {2, 53, 20}, town, 53, std::nullopt},
      {"a row below the map", {2, 53, 105}, town, 53, std::nullopt},
      {"the flute first on a shared slot", {2, 53, 102}, {0, 53, 90}, 53, Reveal::Flute, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Layout l = fx::default_layout();
    // Index 0 is the flute's reveal and index 1 the hammer's; when both name one slot, the flute's
    // row wins.
    l.reveals = {c.flute, c.hammer};
    const Continent east = read(fixture_rom(l), Cont::East);
    EXPECT_EQ(east.reveal[c.slot], c.want);
    if (!c.want) {
      const fx::Slot& t = l.slot(fx::kEast, c.slot);
      const Loc table = Loc::unpack(t.y, t.x, t.map, t.world);
      EXPECT_EQ(east.locs[c.slot], table);
      // Without a reveal the ordinary rule decides: slot 22 is on the map but unused and so
      // absent, while slot 52 is used and stays present.
      EXPECT_EQ(east.present[c.slot], east.used[c.slot] && table.on_map());
      continue;
    }
    EXPECT_TRUE(east.present[c.slot]);
    EXPECT_EQ(east.locs[c.slot].y, c.y);
    EXPECT_EQ(east.locs[c.slot].y_flag, c.y_flag);
  }
  // The revealed tile is the low nibble; the cover is the map's cell.
  fx::Layout l = fx::default_layout();
  // 0xF2 & 0x0F is 2, the code of Palace, so the upper nibble must be masked off before the value
  // is used as a terrain.
  l.reveals[0].tile = 0xF2;
  l.cell(fx::kEast, 45, 72, fx::terrain::Forest);
  const Continent east = read(fixture_rom(l), Cont::East);
  EXPECT_EQ(east.icon[53], T::Palace);
  EXPECT_EQ(east.cover[53], T::Forest);
  // A revealed slot goes back to the table with row byte 0 and its other three bytes intact.
  // Storing the revealed row instead would make the slot present on the next read, and its reveal
  // would then be refused.
  EXPECT_EQ(east.slot_bytes(53) & 0xFF, 0u);
  EXPECT_EQ(east.slot_bytes(53) >> 8, east.locs[53].packed() >> 8);
}

TEST(ContinentVanilla, Errors) {
  struct Case {
    const char* what;
    uint16_t pointer;
    std::string error;
  };
  // From $FFF0 only sixteen bytes remain. A row of 64 cells takes at least four bytes, so at most
  // four rows fit, and the cut is reported in row 4, counted from 0.
  const Case cases[] = {
      {"a pointer below the PRG", 0x1234, "ROM: $1234 is not a PRG address"},
      {"a stream cut by the PRG's end", 0xFFF0, "ROM: overworld map ends in row 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rom::Rom rom = fixture_rom();
    const uint32_t at = *rom.cpu_offset(1, 0x8508);
    // The pointer is stored low byte first.
    rom.prg[at] = uint8_t(c.pointer);
    rom.prg[at + 1] = uint8_t(c.pointer >> 8);
    auto k = Continent::vanilla(rom, Cont::West);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), c.error);
  }
  const rom::Rom rom = fixture_rom();
  // 0x7FFF bytes are one short of two 16 KiB banks. Only whole banks count, so bank 1 is refused
  // although most of its bytes are there.
  EXPECT_EQ(loc::read_table(std::span(rom.prg).first(0x7FFF), Cont::West).error().message(),
            "ROM: bank 1 does not exist (PRG has 1 banks)");
}

// The PRG offsets of the write runs, each with its length.
std::vector<std::pair<uint32_t, uint32_t>> runs(const rom::Rom& rom) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const rom::WriteRun& r : rom.write_runs()) out.emplace_back(r.offset, r.len);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> slot_runs(const rom::Rom& rom, Cont c, uint8_t s) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // The table is stored as four planes of 63 bytes, one for each byte of a slot. Slot 5 therefore
  // sits at offsets 5, 68, 131 and 194, and its bytes can never merge into one run.
  for (uint16_t k = 0; k < 4; ++k)
    out.emplace_back(*rom.cpu_offset(map::info(c).bank, uint16_t(map::info(c).table + 63 * k + s)), 1);
  return out;
}

TEST(ContinentWriteTable, OnlyDifferingSlots) {
  // East Realm's slot 22 has no definition but stands on the map.
  for (Cont c : map::kConts) {
    rom::Rom rom = fixture_rom();
    // Clearing unused slots would blank East's slot 22 and leave a write run, so that continent is
    // checked with clearing off.
    ASSERT_TRUE(read(rom, c).write_table(rom, c != Cont::East));
    EXPECT_TRUE(rom.write_runs().empty()) << map::name(c);
  }
  rom::Rom rom = fixture_rom();
  Continent west = read(rom, Cont::West);
  west.locs[5].x = 40;
  west.locs[5].flag7 = true;
  ASSERT_TRUE(west.write_table(rom, false));
  // Only the second and fourth bytes differ, yet all four are written: the comparison is made for
  // the slot as a whole.
  EXPECT_EQ(runs(rom), slot_runs(rom, Cont::West, 5));
  EXPECT_EQ(read(rom, Cont::West).locs[5], west.locs[5]);
}

TEST(ContinentWriteTable, SlotsLeavingTheMap) {
  struct Case {
    const char* what;
    void (*setup)(fx::Layout&);
    Cont cont;
    uint8_t slot;
    bool clear_unused;
    bool written;
  };
  // A slot that is not present loses its row byte if it has a definition or if clearing was asked
  // for; otherwise an undefined slot is left alone. A row byte that is already 0 needs no write.
  // Row byte 20 is off the map as well, but it is not 0, so it is still normalised.
  const Case cases[] = {
      {"an unused defined slot on the map", [](fx::Layout& l) { l.place(fx::kWest, 40, 50, 50); }, Cont::West, 40,
       false, true},
      {"an undefined slot on the map", [](fx::Layout& l) { l.place(fx::kDm, 50, 50, 50); }, Cont::DeathMountain, 50,
       false, false},
      {"an undefined slot on the map, clearing unused ones", [](fx::Layout& l) { l.place(fx::kDm, 50, 50, 50); },
       Cont::DeathMountain, 50, true, true},
      {"a used slot above the map", [](fx::Layout& l) { l.slot(fx::kWest, 7).y = 20; }, Cont::West, 7, false, true},
      {"a used slot already at row byte 0", [](fx::Layout& l) { l.hide(fx::kWest, 8); }, Cont::West, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Layout l = fx::default_layout();
    c.setup(l);
    rom::Rom rom = fixture_rom(l);
    const Continent k = read(rom, c.cont);
    EXPECT_FALSE(k.present[c.slot]);
    const uint32_t before = k.locs[c.slot].packed();
    ASSERT_TRUE(k.write_table(rom, c.clear_unused));
    if (!c.written) {
      EXPECT_TRUE(rom.write_runs().empty());
      continue;
    }
    EXPECT_EQ(runs(rom), slot_runs(rom, c.cont, c.slot));
    // Only the lowest byte, the row, is cleared; column, map and world bytes survive the hiding.
    EXPECT_EQ((*loc::read_table(rom.prg, c.cont))[c.slot].packed(), before & 0xFFFFFF00u);
  }
}

TEST(ContinentOps, SingleTiles) {
  const auto conts = read_all(fixture_rom());
  auto tile = [](uint8_t s) { return SingleTile{s, {row_of(s), col_of(s)}}; };
  EXPECT_EQ(conts[0].single_tiles(), (std::vector<SingleTile>{tile(52), tile(53), tile(54)}));
  EXPECT_TRUE(conts[1].single_tiles().empty());
  // Slots 49 and 53 stand where their reveals put them, on rows 81 - 30 = 51 and 102 - 30 = 72;
  // the other two follow the default grid.
  EXPECT_EQ(conts[2].single_tiles(), (std::vector<SingleTile>{{49, {51, 61}}, tile(52), {53, {72, 45}}, tile(54)}));
  EXPECT_EQ(conts[3].single_tiles(), (std::vector<SingleTile>{tile(52)}));
}

TEST(ContinentOps, SlotAt) {
  Continent west = read(fixture_rom(), Cont::West);
  EXPECT_EQ(west.slot_at(row_of(5), col_of(5)), 5);
  EXPECT_EQ(west.slot_at(60, 60), std::nullopt);
  // Three slots now share one cell. Slot 4 is skipped because it is not present, and slot 5 wins
  // over slot 6, so the lowest present slot is the answer.
  west.locs[6] = west.locs[5];
  west.locs[4] = west.locs[5];
  west.present[4] = false;
  EXPECT_EQ(west.slot_at(row_of(5), col_of(5)), 5);
}

TEST(ContinentOps, PaintIcons) {
  struct Case {
    const char* what;
    uint8_t slot;
    T icon, cover;
    uint8_t x;  // 255: keep
    bool present;
    T cell;  // the slot's cell afterwards (x below 64)
    bool changed;
  };
  // A present slot paints its icon, or its cover if it is hidden behind a reveal. A column past 63
  // paints nothing, but the changed flag is still set when the icon is land: a position off the
  // grid compares as water.
  const Case cases[] = {
      {"an icon unlike its cell", 5, T::Town, T::Grass, 255, true, T::Town, true},
      {"an icon like its cell", 5, T::Cave, T::Grass, 255, true, T::Cave, false},
      {"a location not present", 5, T::Town, T::Grass, 255, false, T::Cave, false},
      {"a hidden location shows its cover", 53, T::Palace, T::Forest, 255, true, T::Forest, true},
      {"off the grid, water", 5, T::Water, T::Grass, 70, true, T::Cave, false},
      {"off the grid, land", 5, T::Town, T::Grass, 70, true, T::Cave, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Continent east = read(fixture_rom(), Cont::East);
    east.icon[c.slot] = c.icon;
    east.cover[c.slot] = c.cover;
    east.present[c.slot] = c.present;
    // Column and row are taken before the case moves the slot, so the later check looks at the
    // original cell even when the slot has gone off the grid.
    const uint32_t x = east.locs[c.slot].x, row = uint32_t(east.locs[c.slot].row());
    if (c.x != 255) east.locs[c.slot].x = c.x;
    const map::Grid before = east.grid;
    east.paint_icons();
    EXPECT_EQ(east.map_changed, c.changed);
    EXPECT_EQ(east.grid[map::cell(row, x)], c.cell);
    size_t differ = 0;
    for (size_t i = 0; i < map::kCells; ++i) differ += before[i] != east.grid[i];
    // Painting may touch the slot's own cell and no other; the count is 0 when that cell already
    // had the wanted terrain.
    EXPECT_EQ(differ, c.cell != before[map::cell(row, x)] ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vl_rando::overworld::continent
