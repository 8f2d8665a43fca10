// Fixed-bank MMC1 routines: five serial writes of A to one mapper register.
// A routine called directly (not through the trap table) adds only the cycles
// of its data-dependent path; the fixed cost (the k...Cycles figure) is the
// caller's to charge.
#pragma once

#include <cstdint>

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_mmc1 {

// Fixed cost of each routine including its RTS; no routine adds more.
inline constexpr uint64_t kConfigureMmc1Cycles = 34;
inline constexpr uint64_t kSwapChrCycles = 34;
inline constexpr uint64_t kSwapToPrg0Cycles = 39;
inline constexpr uint64_t kSwapToSavedPrgCycles = 38;
inline constexpr uint64_t kSwapPrgCycles = 34;

// A to the control register ($8000).
void configure_mmc1(game::Game& g);
// A to the CHR bank 0 register ($A000).
void swap_chr(game::Game& g);
// Bank 0 to the PRG register ($E000).
void swap_to_prg0(game::Game& g);
// The saved bank number ($0769) to the PRG register.
void swap_to_saved_prg(game::Game& g);
// A to the PRG register.
void swap_prg(game::Game& g);

}  // namespace vl_core::bank7_mmc1
