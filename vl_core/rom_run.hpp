// Running a routine's own ROM code from inside a native routine: the body of
// a trapped routine, or a routine called through a return address pushed by
// hand.
#pragma once

#include <cstdint>
#include <optional>

#include "vl_core/cpu.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::rom_run {

// Instructions a nested ROM run may take before it counts as a fault.
inline constexpr uint64_t kInstructionLimit = 10'000'000;

struct RunOptions {
  // Marks `address` untrapped for the run (then puts its mark back), so a
  // jump back to the start enters the ROM code, not the trap again.
  bool untrap_start = false;
  // Also takes pending interrupts after each instruction, so one raised
  // during the final RTS is taken inside the run rather than left pending.
  bool interrupts_after_each = false;
};

// Interprets the ROM code at `address` as the body of a routine whose
// return address is already on the stack (the JSR that entered the running
// trap, or one the caller pushed): until S is back above that return address
// (S at entry + 2, the routine's RTS has run). Pending interrupts are taken
// before each instruction. No trap fires at `address` itself, since its first
// instruction is simply interpreted; the routines it calls fire theirs. PC
// and S are then put back to their values at entry; the cycles stay charged.
// A fault, or kInstructionLimit instructions without returning ("instruction
// budget exhausted at" PC at entry), is returned for the caller to report.
std::optional<cpu::ExecError> run_body(game::Game& g, uint16_t address, RunOptions options = {});

}  // namespace vl_core::rom_run
