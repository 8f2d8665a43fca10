/*
 * Runs native routines inside an emulated 6502 subroutine frame and does subtraction with 6502
 * flags. A frame starts by pushing a return address; it counts as finished when S is back at its
 * earlier level, whether native code, a trap or interpreted instructions got it there.
 */
#include "vl_core/bank7/bank7_common.hpp"

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/game.hpp"

namespace vl_core::bank7_common {

namespace {

constexpr uint64_t kNestedInstructionLimit = 10'000'000;

[[noreturn]] void broken_frame(uint16_t start, const cpu::ExecError& fault) {
  vl_base::fatal(fmt::format("jsr frame continuation at ${:04X}: {}", start, fault.message()));
}

}  // namespace

void inner_jsr_frame(game::Game& g, uint16_t jsr_address, FrameRoutine routine) {
  cpu::Cpu& c = g.cpu;
  const uint8_t level = c.s;
  const uint16_t ret = static_cast<uint16_t>(jsr_address + 2);
  // A JSR stacks the address of its own last byte, high byte first: a call at $D17F pushes $D1,
  // then $81.
  g.ram[0x100 | c.s] = static_cast<uint8_t>(ret >> 8);
  g.ram[0x100 | static_cast<uint8_t>(c.s - 1)] = static_cast<uint8_t>(ret);
  c.s = static_cast<uint8_t>(c.s - 2);
  routine(g, jsr_address);
  const traps::TrapExit exit = c.pending_exit;
  // Consumed here, so the exit of the inner routine is not taken for the outer one's.
  c.pending_exit = traps::TrapExit::ret();
  if (exit.kind == traps::ExitKind::ContinueAt) {
    continue_in_frame(g, exit.address, level);
  } else {
    c.s = static_cast<uint8_t>(c.s + 2);
  }
}

void continue_in_frame(game::Game& g, uint16_t address, uint8_t level) {
  cpu::Cpu& c = g.cpu;
  if (g.traps.is_trapped(address)) {
    auto [cont, next] = g.fire_trap(address);
    if (!cont) {
      // The trap ended the routine, so its return address is dropped here unless something already
      // pulled it.
      if (c.s != level) c.s = static_cast<uint8_t>(c.s + 2);
      return;
    }
    address = next;
  }
  if (c.s == level) {
    // A jump table already pulled the return address: hand over to the caller.
    c.pending_exit = traps::TrapExit::continue_at(address);
    return;
  }
  const uint16_t saved_pc = c.pc;
  c.pc = address;
  cpu::Cpu::service_pending(g);
  if (c.s == level) {
    c.pc = saved_pc;
    return;
  }
  for (uint64_t i = 0; i < kNestedInstructionLimit; ++i) {
    if (auto fault = cpu::step_instruction(g)) broken_frame(address, *fault);
    cpu::Cpu::service_pending(g);
    if (c.s == level) {
      c.pc = saved_pc;
      return;
    }
  }
  broken_frame(address, cpu::ExecError::budget(saved_pc));
}

uint8_t sbc_val(uint8_t& p, uint8_t a, uint8_t m) {
  // Subtracts by adding the complement: 5 - 3 with carry set is 5 + 0xFC + 1 = 0x102, result 2
  // with carry set for no borrow.
  const unsigned nm = m ^ 0xFFu;
  const unsigned r = a + nm + (p & 1u);
  const uint8_t result = static_cast<uint8_t>(r);
  uint8_t flags = p & 0x3C;  // bits 2-5 kept
  if (r >= 256) flags |= 0x01;
  if (result == 0) flags |= 0x02;
  flags |= result & 0x80;
  if (((nm ^ r) & (r ^ a)) & 0x80) flags |= 0x40;
  p = flags;
  return result;
}

}  // namespace vl_core::bank7_common
