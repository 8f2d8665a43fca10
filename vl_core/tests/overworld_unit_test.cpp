// Overworld family: the table walk that binds routines by name, the terrain
// decoder on a synthetic run-length map in battery RAM, the hammer's entries,
// the division and the row address, and the trampolines' calls through the
// trap table.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string_view>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/family_rows.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace sv = vl_core::sideview_traps;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagV;
using vl_core::cpu::kFlagZ;
using vl_core::traps::TrapExit;

// Starting S for the tests that inspect the stack. A JSR writes its return address high byte
// first, so after a first push the high byte is at $01F0 and the low byte at $01EF, and both stay
// readable after S has returned to $F0.
constexpr uint8_t kStack = 0xF0;

// Row y of the overworld map at `at` in battery RAM: its address in the row
// table at $6000 + 2 (y - $1E), then its run bytes.
void put_row(Game& g, uint8_t y, uint16_t at, std::initializer_list<uint8_t> runs) {
  // The cast wraps as an 8-bit subtraction does. Row $30 gives r = $12, so its pointer goes to
  // $6024 and $6025, low byte first.
  const unsigned r = static_cast<uint8_t>(y - 0x1E);
  g.battery_ram[2 * r] = static_cast<uint8_t>(at);
  g.battery_ram[2 * r + 1] = static_cast<uint8_t>(at >> 8);
  unsigned i = 0;
  // The index is an offset into battery RAM, so `at` must be $6000 or higher. An empty list writes
  // the pointer alone, for a row whose bytes are already in place.
  for (uint8_t b : runs) g.battery_ram[at - 0x6000 + i++] = b;
}

uint8_t battery(const Game& g, uint16_t at) { return g.battery_ram[at - 0x6000]; }

// --- registration -------------------------------------------------------------------

TEST(OverworldRegistration, OnlyBank7RowsWithANativeRoutineGetATrap) {
  const auto table = sv::overworld_rom_table();
  // The assertion ends the test on a size mismatch, before the fixed indices below are used.
  ASSERT_EQ(table.size(), 29u);
  EXPECT_EQ(table[0].name, "overworld1");
  EXPECT_EQ(table[0].bank, std::optional<uint8_t>(0));
  EXPECT_EQ(table[15].address, 0x83CF);
  EXPECT_EQ(table[15].bank, std::nullopt);
  EXPECT_EQ(table[17].name, "bank7_code18");  // bank 7 without a native routine

  // Rows 18 to 28, bound by name.
  constexpr family_rows::Row rows[] = {
      {"bank7_go_outside", 0xCCB3, 0},
      {"bank7_Overworld_Boundaries__Mountain_or_Water_Bank_1", 0xDFEF, 0},
      {"bank7_Check_for_Hidden_Palace_spot_Bank_1", 0xDFF8, 0},
      {"bank7_Turn_Palaces_into_Stone_Bank_1", 0xE01B, 0},
      {"bank7_forest_chop_with_hammer", 0xDF79, 0},
      {"LDF01", 0xDF01, 0},
      {"LDF3F", 0xDF3F, 0},
      {"LDFD2", 0xDFD2, 0},
      {"LE001", 0xE001, 0},
      {"LE024", 0xE024, 0},
      {"LE16F", 0xE16F, 0},
  };
  family_rows::expect_rows(sv::overworld_trap_list(), rows, sv::register_overworld_traps);
  // Same order as `rows`: the loop below pairs handler and address by index, so an entry added to
  // one list must be added at the same place in the other.
  const vl_core::traps::TrapHandler routines[] = {
      sv::ow_go_outside, sv::ow_boundaries, sv::ow_hidden, sv::ow_stone, sv::ow_chop,  sv::ow_ldf01,
      sv::ow_ldf3f,      sv::ow_ldfd2,      sv::ow_le001,  sv::ow_le024, sv::ow_le16f,
  };
  Game g;
  sv::register_overworld_traps(g);
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(g.traps.get(rows[i].address)->handler, routines[i]) << rows[i].name;
  }
  EXPECT_EQ(g.traps.get(0xCD40), nullptr);
  // The terrain lookup is row 15 of the table but gets no trap of its own; its native form,
  // ow_l83cf_body, is called directly by the decoder test.
  EXPECT_EQ(g.traps.get(0x83CF), nullptr);
  EXPECT_EQ(g.traps.get(0x8284), nullptr);
}

// --- the terrain decoder --------------------------------------------------------------

TEST(OverworldDecoder, TerrainOfACellFromTheRunLengthRows) {
  // Map path: 26 (the row frame) + 39 + 34 per byte + 7 per byte after the
  // first + 2 per byte read across a page + 9.
  auto map_cycles = [](uint64_t bytes, uint64_t crossing) { return 26 + 39 + 34 * bytes + 7 * (bytes - 1) + 2 * crossing + 9; };
  struct Case {
    const char* name;
    uint8_t x, y;
    uint8_t terrain;
    // Also selects the branch of checks below: an empty value means the lookup gave up before
    // reading the map, so the registers must still hold what the test put there.
    std::optional<uint8_t> y_reg;  // none: Y untouched (off the map)
    uint8_t count;                 // $03 on the map
    uint64_t cycles;
  };
  // A run byte holds its length minus one in the high nibble and its terrain in the low one. For
  // column $10, $F3 brings the count to 16, which is short of the 17 cells needed; $05 adds one
  // cell, so the lookup ends with terrain 5, Y = 1, count $11 and 26 + 39 + 68 + 7 + 9 = 149
  // cycles.
  const Case cases[] = {
      {"column $40", 0x40, 0x30, 0x0C, std::nullopt, 0, 19},
      {"column $80 and more", 0xC0, 0x30, 0x0C, std::nullopt, 0, 19},
      {"row above the map", 0x05, 0x1D, 0x0C, std::nullopt, 0, 33},
      {"row below the map", 0x05, 0x69, 0x0C, std::nullopt, 0, 33},
      {"$F3 run, first cell", 0x00, 0x30, 3, 0, 0x10, map_cycles(1, 0)},
      {"$F3 run, last cell", 0x0F, 0x30, 3, 0, 0x10, map_cycles(1, 0)},
      {"second run", 0x10, 0x30, 5, 1, 0x11, map_cycles(2, 0)},
      {"64 one-cell runs, column 63 on the last row", 0x3F, 0x68, 0x0F, 63, 0x40, map_cycles(64, 0)},
      {"row across a page: third byte", 0x02, 0x1E, 7, 2, 0x03, map_cycles(3, 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Game g;
    put_row(g, 0x30, 0x6200, {0xF3, 0x05, 0x3A});
    // Starting at $60FE puts the third byte at $6100, on the next page, which adds the 2 crossing
    // cycles.
    put_row(g, 0x1E, 0x60FE, {0x00, 0x01, 0x07});
    // A high nibble of 0 makes each run one cell long, so column 63 needs all 64 bytes, the
    // longest walk a 64-column row can ask for.
    for (uint8_t i = 0; i < 64; ++i) g.battery_ram[0x0400 + i] = static_cast<uint8_t>(i & 0x0F);
    put_row(g, 0x68, 0x6400, {});
    g.cpu.s = kStack;
    // Marker values that differ from any result expected on the map, so an off-map lookup that
    // touched X or Y would show.
    g.cpu.y = 0x55;
    g.cpu.x = 0x66;
    g.ram[ram_map::kScratch0] = k.x;
    g.ram[0x01] = k.y;
    sv::ow_l83cf_body(g);
    EXPECT_EQ(g.ram[ram_map::kRowOffset], k.terrain);
    EXPECT_EQ(g.cpu.cycles, k.cycles);
    EXPECT_TRUE(g.cpu.p & kFlagC);
    EXPECT_EQ(g.cpu.s, kStack);
    if (!k.y_reg) {
      EXPECT_EQ(g.cpu.a, 0x0C);
      EXPECT_EQ(g.cpu.y, 0x55);
      EXPECT_EQ(g.cpu.x, 0x66);
      EXPECT_EQ(g.ram[ram_map::kScratch0], k.x);
      // The column is tested before the row. With a bad column $04 is left out of the check; with
      // a good column and a bad row it already holds the wrapped row index, such as $FF for row
      // $1D.
      if (k.x < 0x40) {
        EXPECT_EQ(g.ram[0x04], static_cast<uint8_t>(k.y - 0x1E));
      }
      continue;
    }
    EXPECT_EQ(g.cpu.y, *k.y_reg);
    // X is 3 for every cell on the map, whatever its terrain. The hammer relies on this: its
    // search starts at entry 3.
    EXPECT_EQ(g.cpu.x, 3);
    EXPECT_EQ(g.ram[ram_map::kProbedTile], k.count);
    EXPECT_EQ(g.cpu.a, k.count);
    // The column is raised by one to become a number of cells, which the running count must reach.
    // Column 15 needs 16 cells, so the $F3 run still covers it.
    EXPECT_EQ(g.ram[ram_map::kScratch0], k.x + 1);
    EXPECT_EQ(g.ram[0x04], k.y - 0x1E);
    // The pointer stays at the start of the row; Y alone moves along the runs.
    EXPECT_EQ(g.ram[ram_map::kColumnPointer] | (g.ram[ram_map::kColumnPointer + 1] << 8),
              battery(g, 0x6000 + 2 * (k.y - 0x1E)) | (battery(g, 0x6001 + 2 * (k.y - 0x1E)) << 8));
    // The row lookup's JSR frame stays below S.
    EXPECT_EQ(g.ram[0x100 + kStack], 0x83);
    EXPECT_EQ(g.ram[0x100 + kStack - 1], 0xE2);
  }
}

// --- division and row address -----------------------------------------------------------

TEST(OverworldArithmetic, DivisionBy15CostsNinePerSubtraction) {
  struct Case {
    uint8_t a, quotient, rest;
  };
  // 44 takes two subtractions to reach 14, so it costs 18 + 2 * 9 = 36 cycles; 255 takes 17 and
  // leaves 0, the case that sets Z with a nonzero quotient.
  const Case cases[] = {{0, 0, 0}, {14, 0, 14}, {15, 1, 0}, {44, 2, 14}, {0xFF, 17, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int{k.a});
    Game g;
    g.cpu.a = k.a;
    // N and V start set and C clear, the opposite of what the division must leave.
    g.cpu.p = kFlagN | kFlagV;
    sv::ow_ldf3f(g);
    EXPECT_EQ(g.cpu.y, k.quotient);
    EXPECT_EQ(g.cpu.a, k.rest);
    EXPECT_EQ(g.cpu.p & (kFlagN | kFlagV | kFlagZ | kFlagC), kFlagC | (k.rest == 0 ? kFlagZ : 0));
    EXPECT_EQ(g.cpu.cycles, 18u + 9u * k.quotient);
  }
}

// 16 / 15 gives quotient 1 and remainder 1. The expected $11 is 16 + 1, $2040 is $2000 plus 64 for
// the remainder, and $4A adds twice column 5 to $40. The high byte is $28 rather than $20 with
// this quotient.
TEST(OverworldArithmetic, RowAddressOfRow16Column5) {
  Game g;
  g.cpu.s = kStack;
  g.ram[ram_map::kMapScrollRow] = 16;
  g.ram[ram_map::kMapScrollColumn] = 5;
  sv::ow_ldf01(g);
  EXPECT_EQ(g.cpu.y, 1);
  EXPECT_EQ(g.ram[0x0A], 0x11);
  EXPECT_EQ(g.ram[ram_map::kProjectileSpeed], 0x11);
  EXPECT_EQ(g.ram[ram_map::kScratch0], 0x20);
  EXPECT_EQ(g.ram[0x01], 0x40);
  EXPECT_EQ(g.ram[ram_map::kMapNameTableLow], 0x4A);
  EXPECT_EQ(g.ram[ram_map::kMapNameTableHigh], 0x28);
  EXPECT_EQ(g.ram[ram_map::kOverworldMoving], 0x10);
  EXPECT_EQ(g.ram[0x7E], 0x00);
  EXPECT_EQ(g.cpu.a, 0);
  EXPECT_EQ(g.cpu.p & (kFlagN | kFlagZ), kFlagZ);
  EXPECT_EQ(g.cpu.cycles, 106u + 18 + 9);
  EXPECT_EQ(g.ram[0x100 + kStack], 0xDF);  // the division's frame
  EXPECT_EQ(g.ram[0x100 + kStack - 1], 0x05);
}

// --- the hammer ---------------------------------------------------------------------------

// Entries 0-3: choppable run bytes (each long enough to cover column 5),
// their replacements, and for entries 2 and 3 a location-table index and
// value; entry 3's cell is row $30 - $1E, column 5 (+1 as $00 ends).
Cart hammer_cart() {
  Cart cart(8, 0, 0x00);
  cart.put_fixed(sv::kChopRunBytes, {0xA4, 0xB5, 0xC6, 0xD7});
  cart.put_fixed(sv::kChopReplacements, {0xA0, 0xB1, 0xC2, 0xD3});
  // These two tables hold bytes for entries 2 and 3 only, so their first byte belongs to entry 2:
  // index $10 with value $77 ends up at $6A10.
  cart.put_fixed(sv::kChopLocationIndex, {0x10, 0x11});
  cart.put_fixed(sv::kChopLocationValue, {0x77, 0x88});
  cart.put_fixed(sv::kChopSpecialRow, {0x30 - 0x1E});
  cart.put_fixed(sv::kChopSpecialColumn, {6});
  for (int k = 0; k < 4; ++k) cart.put_fixed(sv::kChopSpecialTiles[k], {static_cast<uint8_t>(0xE0 + k)});
  return cart;
}

TEST(OverworldHammer, ReplacesTheRunUnderTheCell) {
  // The terrain lookup for a cell in the first run: 26 + 39 + 34 + 9.
  constexpr uint64_t kBody = 108;  // one-byte row
  struct Case {
    const char* name;
    uint8_t run;
    uint8_t row;
    uint8_t region;  // $0706
    uint8_t after;   // the run byte afterwards
    bool sound;      // $EB = $10
    std::optional<uint8_t> location;  // $6A10 / $6A11 written
    bool queue;      // $0305.. written
    uint64_t cycles;
  };
  // The search runs from entry 3 down to 0, at 11 cycles per comparison and 5 per step down. Entry
  // 0 therefore costs 44 + 15 and entry 3 just 11; the terms after that belong to the path taken
  // once the search ends.
  const Case cases[] = {
      {"entry 0 whatever $0706", 0xA4, 0x30, 0, 0xA0, false, std::nullopt, false, 6 + kBody + 44 + 15 + 6 + 21},
      {"entry 1 needs $0706 = 2", 0xB5, 0x30, 1, 0xB5, false, std::nullopt, false, 6 + kBody + 33 + 10 + 20},
      {"entry 1", 0xB5, 0x30, 2, 0xB1, true, std::nullopt, false, 6 + kBody + 33 + 10 + 18 + 5 + 21},
      {"entry 2 changes a location", 0xC6, 0x30, 2, 0xC2, true, 0x77, false, 6 + kBody + 22 + 5 + 18 + 5 + 37},
      {"entry 3 at its cell", 0xD7, 0x30, 2, 0xD3, true, 0x88, true, 6 + kBody + 11 + 55 + 5 + 37},
      {"entry 3 on another row", 0xD7, 0x31, 2, 0xD7, false, std::nullopt, false, 6 + kBody + 11 + 31},
      {"nothing choppable", 0xE5, 0x30, 2, 0xE5, false, std::nullopt, false, 6 + kBody + 44 + 15 + 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(hammer_cart());
    put_row(*g, k.row, 0x6300, {k.run});
    g->cpu.s = kStack;
    g->ram[ram_map::kScratch0] = 5;
    g->ram[0x01] = k.row;
    g->ram[ram_map::kRegion] = k.region;
    // A marker: the search that finds no entry clears this byte, while a match leaves it alone
    // even when the region or cell test then refuses the change.
    g->ram[ram_map::kPpuMacro] = 0x99;
    sv::ow_chop(*g);
    EXPECT_EQ(battery(*g, 0x6300), k.after);
    EXPECT_EQ(g->ram[ram_map::kSoundRequest3], k.sound ? 0x10 : 0x00);
    // An empty optional compares unequal to any value, so cases without a location expect 0 at
    // both addresses.
    EXPECT_EQ(battery(*g, 0x6A10), k.location == 0x77 ? 0x77 : 0);
    EXPECT_EQ(battery(*g, 0x6A11), k.location == 0x88 ? 0x88 : 0);
    EXPECT_EQ(g->ram[ram_map::kPpuQueueData], k.queue ? 0xE0 : 0);
    EXPECT_EQ(g->ram[0x030B], k.queue ? 0xE3 : 0);
    EXPECT_EQ(g->cpu.cycles, k.cycles);
    if (k.run == 0xE5) {
      EXPECT_EQ(g->cpu.x, 0);
      EXPECT_EQ(g->ram[ram_map::kPpuMacro], 0);
    } else {
      EXPECT_EQ(g->ram[ram_map::kPpuMacro], 0x99);
    }
  }
}

// --- bank switching and calls through the table ------------------------------------------

int calls_8368 = 0;
// Stands in for whichever target is under test, not just $8368. The count outlives a case, so it
// has to be cleared before each run.
void count_8368(Game&) { ++calls_8368; }

TEST(OverworldCalls, TrampolinesMapTheSavedBankAndCallThroughTheTable) {
  struct Case {
    const char* name;
    vl_core::traps::TrapHandler routine;
    uint16_t address;
    uint16_t target;
  };
  const Case cases[] = {
      {"hidden spot", sv::ow_hidden, 0xDFF8, 0x8368},
      {"stone palaces", sv::ow_stone, 0xE01B, 0x879B},
      {"hammer", sv::ow_ldfd2, 0xDFD2, 0xDF79},
      {"LE024", sv::ow_le024, 0xE024, 0x83A1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The target as ROM code in bank 1 only: LDA #$42 / STA $0600 / RTS.
    Cart cart(8, 0, 0x00);
    const std::initializer_list<uint8_t> code = {0xA9, 0x42, 0x8D, 0x00, 0x06, 0x60};
    // The hammer at $DF79 lies in the fixed bank, visible whatever bank is mapped; for that case
    // the check of mmc1.prg is what shows the switch.
    if (k.target >= 0xC000) {
      cart.put_fixed(k.target, code);
    } else {
      cart.put(1, k.target, code);
    }
    cart.put_fixed(0xFFC9, {0x60});  // the ROM's $FFC9 when it is not trapped: RTS
    auto g = load(cart);
    vl_core::bank7_traps::register_bank7_traps(*g);
    g->ram[ram_map::kSavedBank] = 1;
    g->cpu.s = kStack;
    k.routine(*g);
    EXPECT_EQ(g->ram[0x0600], 0x42) << "the target runs with the saved bank mapped";
    EXPECT_EQ(g->mmc1.prg & 0x0F, 1);
    // The trampoline ends in a jump to $FFC5, handed back as a pending exit instead of being run
    // here. That is why the saved bank is still mapped at this point.
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(0xFFC5));
    EXPECT_EQ(g->cpu.s, kStack);
    // 15 for two JSRs and a JMP, 38 for the switch to the saved bank, and 12 for the target's LDA,
    // STA and RTS.
    EXPECT_EQ(g->cpu.cycles, 15u + 38 + 12);
    // The second JSR starts at address + 3 and pushes the address of its own last byte, over the
    // first JSR's frame: $DFF8 gives $DFFD.
    const uint16_t pushed = static_cast<uint16_t>(k.address + 5);
    EXPECT_EQ(g->ram[0x100 + kStack], pushed >> 8);
    EXPECT_EQ(g->ram[0x100 + kStack - 1], pushed & 0xFF);

    // A trap at the target is what runs.
    calls_8368 = 0;
    auto t = load(cart);
    t->traps.register_with_cycles("stub", 1, k.target, count_8368, 4);
    t->cpu.s = kStack;
    k.routine(*t);
    EXPECT_EQ(calls_8368, 1);
    // The marker store never happened, so the trap replaced the ROM code at the target instead of
    // running besides it.
    EXPECT_EQ(t->ram[0x0600], 0);
    EXPECT_EQ(t->mmc1.prg, 0) << "an untrapped $FFC9 is the ROM's (zeros here)";
  }
}

TEST(OverworldCalls, BoundariesLookUpWithTheSavedBankThenMapBank0) {
  Game g;
  put_row(g, 0x30, 0x6200, {0xF3, 0x05});
  g.cpu.s = kStack;
  g.cpu.p = kFlagC | kFlagN;
  g.ram[ram_map::kSavedBank] = 3;
  g.ram[ram_map::kScratch0] = 0x10;  // the second run
  g.ram[0x01] = 0x30;
  sv::ow_boundaries(g);
  EXPECT_EQ(g.ram[ram_map::kRowOffset], 5);
  // Unlike the trampolines above, this routine has completed the switch back to bank 0 by the time
  // it returns, and the 92 cycles below include it.
  EXPECT_EQ(g.mmc1.prg, 0);
  EXPECT_EQ(g.cpu.a, 0);
  EXPECT_EQ(g.cpu.p & (kFlagN | kFlagZ | kFlagC), kFlagZ);
  EXPECT_EQ(g.cpu.cycles, 92u + 26 + 39 + 2 * 34 + 7 + 9);
  EXPECT_EQ(g.ram[0x100 + kStack], 0xDF);  // the lookup's frame, and the body's below it
  EXPECT_EQ(g.ram[0x100 + kStack - 1], 0xF4);
  EXPECT_EQ(g.ram[0x100 + kStack - 2], 0x83);
  EXPECT_EQ(g.ram[0x100 + kStack - 3], 0xE2);
}

TEST(OverworldCalls, DecoderStepWithTheSavedBank) {
  struct Case {
    const char* name;
    uint16_t row;
    uint64_t cycles;
  };
  // With Y = 1 the byte is read at row + 1, so $60FF reads from $6100 and pays 2 cycles more.
  const Case cases[] = {{"within a page", 0x6200, 133}, {"across a page", 0x60FF, 135}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Game g;
    // $25 is three cells of terrain 5, which takes the count from 4 to 7.
    g.battery_ram[k.row + 1 - 0x6000] = 0x25;
    g.ram[ram_map::kColumnPointer] = static_cast<uint8_t>(k.row);
    g.ram[ram_map::kColumnPointer + 1] = static_cast<uint8_t>(k.row >> 8);
    g.ram[ram_map::kProbedTile] = 4;
    g.ram[ram_map::kSavedBank] = 2;
    g.cpu.y = 1;
    g.cpu.s = kStack;
    sv::ow_le001(g);
    EXPECT_EQ(g.ram[ram_map::kRowOffset], 5);
    EXPECT_EQ(g.ram[ram_map::kProbedTile], 4 + 2 + 1);
    // The switch to bank 0 overwrites A, so the step keeps the new count on the stack across it
    // and pulls it back.
    EXPECT_EQ(g.cpu.a, 7);
    EXPECT_EQ(g.cpu.y, 1);
    EXPECT_EQ(g.mmc1.prg, 0);
    EXPECT_EQ(g.cpu.s, kStack);
    EXPECT_EQ(g.ram[0x100 + kStack], 7);  // the pushed count, then the frame below it
    EXPECT_EQ(g.ram[0x100 + kStack - 1], 0xE0);
    EXPECT_EQ(g.ram[0x100 + kStack - 2], 0x18);
    EXPECT_EQ(g.cpu.cycles, k.cycles);
  }
}

}  // namespace
