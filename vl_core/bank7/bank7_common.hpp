// Helpers for native routines that call other routines, and the 6502's
// subtract-with-borrow flag arithmetic.
#pragma once

#include <cstdint>

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_common {

// A native routine entered as if by the ROM's JSR at `jsr_address`.
using FrameRoutine = void (*)(game::Game& g, uint16_t jsr_address);

// Pushes the JSR's return address (jsr_address + 2), runs the routine and
// finishes the frame: a ContinueAt it leaves is run to the frame's RTS.
void inner_jsr_frame(game::Game& g, uint16_t jsr_address, FrameRoutine routine);

// Runs the code at `address` (traps included) until the JSR frame returns;
// `level` is S before the frame's return address was pushed. When the frame
// was already left, leaves ContinueAt(address) pending for the caller.
// A fault, or 10,000,000 instructions without returning, ends the program.
void continue_in_frame(game::Game& g, uint16_t address, uint8_t level);

// SBC of m from a with the carry of p; updates N, V, Z, C of p.
uint8_t sbc_val(uint8_t& p, uint8_t a, uint8_t m);

}  // namespace vl_core::bank7_common
