/*
 * Runs a 6502 subroutine on a live console by planting a JSR in RAM and stepping until it returns,
 * then puts back the three bytes and PC on success or failure alike.
 */
#include "vl_testkit/call_routine.hpp"

#include <array>

#include <fmt/format.h>

namespace vl_testkit::call {

std::expected<uint64_t, std::string> call_routine(vl_core::game::Game& g, uint16_t address, uint64_t cycle_bound,
                                                  uint16_t stub) {
  auto cell = [&](unsigned i) -> uint8_t& { return g.ram[(stub + i) & 0x7FF]; };
  const std::array<uint8_t, 3> jsr{0x20, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
  std::array<uint8_t, 3> kept{};
  for (unsigned i = 0; i < 3; ++i) {
    kept[i] = cell(i);
    cell(i) = jsr[i];
  }
  vl_core::cpu::Cpu& c = g.cpu;
  const uint16_t saved_pc = c.pc;
  const uint8_t level = c.s;
  // JSR pushes stub + 2 and RTS adds one: stub 0x0300 returns to 0x0303.
  const uint16_t back = static_cast<uint16_t>(stub + 3);
  const uint64_t start = c.cycles;
  std::string error;
  c.pc = stub;
  for (;;) {
    if (auto fault = vl_core::cpu::step_instruction(g)) {
      error = fmt::format("call of ${:04X}: {}", address, fault->message());
      break;
    }
    // The stack level must match too, or reaching this address deeper in the stack would count as
    // the return.
    if (c.pc == back && c.s == level) break;
    if (c.cycles - start > cycle_bound) {
      error = fmt::format("call of ${:04X}: no return within {} cycles (PC ${:04X})", address, cycle_bound, c.pc);
      break;
    }
    // Comes after the return check, so an interrupt pending at the return stays pending.
    if (c.nmi_pending || c.irq_pending) vl_core::cpu::Cpu::service_pending(g);
  }
  for (unsigned i = 0; i < 3; ++i) cell(i) = kept[i];
  c.pc = saved_pc;
  if (!error.empty()) return std::unexpected(error);
  return c.cycles - start;
}

}  // namespace vl_testkit::call
