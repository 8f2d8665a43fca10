/*
 * Applies 6502 arithmetic, stack and call effects to the CPU and RAM inside Game, with push() as
 * the base from which push_return() builds the JSR frame that call_through_table() then runs its
 * target in.
 */
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::routine_common {

void register_family(Game& g, std::span<const FamilyTrap> rows) {
  for (const FamilyTrap& t : rows) {
    g.traps.register_with_cycles(t.name, kFixedBank, t.address, t.handler, t.cycles);
  }
}

// Binary addition; the decimal flag has no effect. With carry clear, 0x7F + 0x01 gives 0x80 with N
// and V set and C clear.
uint8_t adc(cpu::Cpu& c, uint8_t a, uint8_t m) {
  const unsigned r = a + m + (c.p & cpu::kFlagC);
  const uint8_t result = static_cast<uint8_t>(r);
  set_nz(c, result);
  set_flag(c, cpu::kFlagC, r >= 0x100);
  set_flag(c, cpu::kFlagV, ((~(a ^ m)) & (a ^ result) & 0x80) != 0);
  return result;
}

uint8_t sbc(cpu::Cpu& c, uint8_t a, uint8_t m) { return bank7_common::sbc_val(c.p, a, m); }

// V is left as it was, unlike in sbc().
void compare(cpu::Cpu& c, uint8_t r, uint8_t m) {
  const uint8_t d = static_cast<uint8_t>(r - m);
  set_nzc(c, (d & 0x80) != 0, d == 0, r >= m);
}

void push(Game& g, uint8_t v) {
  // S is 8 bits wide, so a push at S = 0 writes 0x100 and wraps S to 0xFF.
  g.ram[0x100 | g.cpu.s] = v;
  g.cpu.s = static_cast<uint8_t>(g.cpu.s - 1);
}

uint8_t pull(Game& g) {
  g.cpu.s = static_cast<uint8_t>(g.cpu.s + 1);
  return g.ram[0x100 | g.cpu.s];
}

uint16_t stacked_return(const Game& g) {
  const uint8_t lo = g.ram[0x100 | static_cast<uint8_t>(g.cpu.s + 1)];
  const uint8_t hi = g.ram[0x100 | static_cast<uint8_t>(g.cpu.s + 2)];
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint8_t push_return(Game& g, uint16_t pushed) {
  const uint8_t level = g.cpu.s;
  push(g, static_cast<uint8_t>(pushed >> 8));
  push(g, static_cast<uint8_t>(pushed));
  return level;
}

uint8_t inc_bus(Game& g, uint16_t address) {
  const uint8_t v = static_cast<uint8_t>(cpu::bus_read(g, address) + 1);
  cpu::bus_write(g, address, v);
  set_nz(g.cpu, v);
  return v;
}

void call_through_table(Game& g, uint16_t pushed, uint16_t target) {
  // S is back at this level once the frame's two bytes are pulled.
  const uint8_t level = push_return(g, pushed);
  bank7_common::continue_in_frame(g, target, level);
}

}  // namespace vl_core::routine_common
