// Fixed-bank picture-unit routines: name-table erasing, the PPU update queue,
// the side-view attribute column and the PPU macro selector.
// A routine called directly (not through the trap table) adds only the cycles
// of its data-dependent path; the fixed cost (the k...Cycles figure) is the
// caller's to charge.
#pragma once

#include <cstdint>

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_ppu_queue {

inline constexpr uint64_t kEraseNameTable1Cycles = 9646;
inline constexpr uint64_t kEraseNameTable0Cycles = 9644;
inline constexpr uint64_t kEraseBothNameTablesCycles = 19336;
inline constexpr uint64_t kFillScreenCycles = 9641;
// The final end-marker test and the return; every entry adds its own cycles.
inline constexpr uint64_t kDrainUpdateQueueCycles = 18;
inline constexpr uint64_t kLoadSideviewPaletteCycles = 386;
inline constexpr uint64_t kStorePpuMacroSelectorCycles = 10;

// A drain that finds no end marker after this many entries is a broken
// machine and ends the program.
inline constexpr uint64_t kDrainEntryLimit = 1'000'000;

// Fills the name table at PPU address A x 256 with tile $F4 and zero
// attributes.
void fill_screen(game::Game& g);
// Name table 1 ($2400), name table 0 ($2000).
void erase_name_table_1(game::Game& g);
void erase_name_table_0(game::Game& g);
// Both name tables, then scroll 0,0 and the next routine of the mode.
void erase_both_name_tables(game::Game& g);

// Copies the update queue at the pointer in $00/$01 into the picture unit.
// Adds the cycles of its entries after all its bus accesses.
void drain_update_queue(game::Game& g);

// Writes the 7 attribute bytes at $0471-$0477 down a column of the attribute
// table and clears them.
void load_sideview_palette(game::Game& g);

// A to $0725.
void store_ppu_macro_selector(game::Game& g);

}  // namespace vl_core::bank7_ppu_queue
