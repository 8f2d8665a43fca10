/*
 * Runs a trapped routine from inside its own trap and tells its RTS by the stack pointer alone.
 * Success puts back PC, S and the trap mark; a fault or a spent budget puts back only the mark, so
 * the registers still show where the run stopped.
 */
#include "vl_core/rom_run_wide.hpp"

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/game.hpp"

namespace vl_core::rom_run {

std::optional<cpu::ExecError> run_rom_body(game::Game& g, uint16_t address, uint64_t limit) {
  // A jump back to the start enters the ROM code, not the trap again.
  const bool was_untrapped = g.traps.is_untrapped(address);
  g.traps.set_untrapped(address, true);
  auto restore = [&] { g.traps.set_untrapped(address, was_untrapped); };
  cpu::Cpu& c = g.cpu;
  const uint8_t saved_s = c.s;
  const uint16_t saved_pc = c.pc;
  // RTS pulls two bytes, so S = $FB ends at $FD; the cast wraps $FF to $01.
  const uint8_t done = static_cast<uint8_t>(saved_s + 2);
  c.pc = address;
  cpu::Cpu::service_pending(g);
  for (uint64_t n = 0; n < limit; ++n) {
    if (auto fault = cpu::step_instruction(g)) {
      restore();
      return fault;
    }
    cpu::Cpu::service_pending(g);
    if (c.s == done) {
      c.pc = saved_pc;
      c.s = saved_s;
      restore();
      return std::nullopt;
    }
  }
  restore();
  return cpu::ExecError::budget(saved_pc);
}

void run_wide_rom_body(game::Game& g, uint16_t address) {
  if (auto fault = run_rom_body(g, address)) {
    vl_base::fatal(fmt::format("wide gameplay: ROM body ${:04X}: {}", address, fault->message()));
  }
}

}  // namespace vl_core::rom_run
