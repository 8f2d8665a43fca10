// The side-view family's shared shorthand, for its files only.
#pragma once

#include <algorithm>
#include <array>

#include "vl_core/cpu.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"

namespace vl_core::sideview_traps {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagV;
using cpu::kFlagZ;
using enemy_traps::facing_uncounted;
using routine_common::adc;
using routine_common::call_through_table;
using routine_common::compare;
using routine_common::in_frame;
using routine_common::page_cross;
using routine_common::set_flag;
using routine_common::set_nz;
using routine_common::set_nzc;
using routine_common::zp;

// A byte of the mapped area bank.
inline uint8_t bank_byte(const Game& g, uint16_t address) { return g.prg_byte(address); }

// The first free slot of top, top-1 .. 1 in the table at `base`, else slot 0;
// adds the search's cycles (11 a taken slot, 5 more when slot 0 is taken too).
inline uint8_t free_slot(const Game& g, uint16_t base, uint8_t top, uint64_t& cycles) {
  uint8_t x = top;
  while (x > 0 && g.ram[base + x] != 0) {
    --x;
    cycles += 11;
  }
  if (x == 0 && g.ram[base] != 0) cycles += 5;
  return x;
}

}  // namespace vl_core::sideview_traps
