// Running the ROM's own routine at a trapped address in place, from inside
// that trap: the routine's instructions are interpreted from the address
// (the trap there is not fired) until its RTS, and PC and S are put back so
// that the trap's own Return performs the RTS.
#pragma once

#include <cstdint>
#include <optional>

#include "vl_core/cpu.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::rom_run {

inline constexpr uint64_t kRomBodyInstructionLimit = 10'000'000;

// Remembers S and PC, marks `address` untrapped for the run, sets PC to it, takes pending interrupts and
// steps until S has risen by 2, taking pending interrupts after each
// instruction; then restores PC and S. The fault, or a budget fault after
// `limit` instructions.
std::optional<cpu::ExecError> run_rom_body(game::Game& g, uint16_t address,
                                           uint64_t limit = kRomBodyInstructionLimit);

// The same for widescreen gameplay's traps; a fault ends the program with
// "wide gameplay: ROM body $XXXX: {fault}".
void run_wide_rom_body(game::Game& g, uint16_t address);

}  // namespace vl_core::rom_run
