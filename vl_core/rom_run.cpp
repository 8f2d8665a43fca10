/*
 * Runs ROM code nested inside native code by stepping the shared CPU until its stack pointer shows
 * that the routine returned. Only that normal return restores PC and S; a fault or an exhausted
 * budget leaves them where execution stopped.
 */
#include "vl_core/rom_run.hpp"

#include "vl_core/game.hpp"

namespace vl_core::rom_run {

namespace {

std::optional<cpu::ExecError> run_loop(game::Game& g, uint16_t address, bool interrupts_after_each) {
  cpu::Cpu& c = g.cpu;
  const uint16_t saved_pc = c.pc;
  const uint8_t saved_s = c.s;
  // Wraps in 8 bits like S itself: entry at 0xFE ends at 0x00.
  const uint8_t level = static_cast<uint8_t>(saved_s + 2);
  c.pc = address;
  for (uint64_t i = 0; i < kInstructionLimit; ++i) {
    if (c.nmi_pending || c.irq_pending) cpu::Cpu::service_pending(g);
    if (auto fault = cpu::step_instruction(g)) return fault;
    if (interrupts_after_each && (c.nmi_pending || c.irq_pending)) cpu::Cpu::service_pending(g);
    if (c.s == level) {
      c.pc = saved_pc;
      c.s = saved_s;
      return std::nullopt;
    }
  }
  return cpu::ExecError::budget(saved_pc);
}

}  // namespace

std::optional<cpu::ExecError> run_body(game::Game& g, uint16_t address, RunOptions options) {
  if (!options.untrap_start) return run_loop(g, address, options.interrupts_after_each);
  const bool was_untrapped = g.traps.is_untrapped(address);
  g.traps.set_untrapped(address, true);
  auto result = run_loop(g, address, options.interrupts_after_each);
  // Reached after a fault too; restoring the earlier mark keeps an enclosing untrapped run intact.
  g.traps.set_untrapped(address, was_untrapped);
  return result;
}

}  // namespace vl_core::rom_run
