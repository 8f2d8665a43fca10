#include "vl_core/rom_run.hpp"

#include "vl_core/game.hpp"

namespace vl_core::rom_run {

std::optional<cpu::ExecError> run_body(game::Game& g, uint16_t address) {
  cpu::Cpu& c = g.cpu;
  const uint16_t saved_pc = c.pc;
  const uint8_t saved_s = c.s;
  const uint8_t level = static_cast<uint8_t>(saved_s + 2);
  c.pc = address;
  for (uint64_t i = 0; i < kInstructionLimit; ++i) {
    if (c.nmi_pending || c.irq_pending) cpu::Cpu::service_pending(g);
    if (auto fault = cpu::step_instruction(g)) return fault;
    if (c.s == level) {
      c.pc = saved_pc;
      c.s = saved_s;
      return std::nullopt;
    }
  }
  return cpu::ExecError::budget(saved_pc);
}

}  // namespace vl_core::rom_run
