/*
 * Sends a five-bit value to an MMC1 register, one bit per bus write. The public routines differ in
 * the register address and in whether A comes from the caller, is zero or is the saved bank.
 */
#include "vl_core/bank7/bank7_mmc1.hpp"

#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::bank7_mmc1 {

namespace {

using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagZ;

// STA reg, then four rounds of LSR A / STA reg: bits 0-4 of A reach the
// mapper one per write.
void serial_write(game::Game& g, uint16_t reg) {
  cpu::Cpu& c = g.cpu;
  uint8_t a = c.a;
  uint8_t carry = 0;
  cpu::bus_write(g, reg, a);
  for (int i = 0; i < 4; ++i) {
    // The fourth shift leaves bit 3 of the original A in the carry. With A = 0x0E the writes are
    // 0E, 07, 03, 01, 00, whose low bits are 0, 1, 1, 1, 0.
    carry = a & 1;
    a = static_cast<uint8_t>(a >> 1);
    cpu::bus_write(g, reg, a);
  }
  c.a = a;
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ | kFlagC)) | carry | (a == 0 ? kFlagZ : 0));
}

void load_a(cpu::Cpu& c, uint8_t v) {
  c.a = v;
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
}

}  // namespace

void configure_mmc1(game::Game& g) { serial_write(g, 0x8000); }

void swap_chr(game::Game& g) { serial_write(g, 0xA000); }

void swap_to_prg0(game::Game& g) {
  load_a(g.cpu, 0);
  serial_write(g, 0xE000);
}

void swap_to_saved_prg(game::Game& g) {
  load_a(g.cpu, g.ram[ram_map::kSavedBank]);
  serial_write(g, 0xE000);
}

void swap_prg(game::Game& g) { serial_write(g, 0xE000); }

}  // namespace vl_core::bank7_mmc1
