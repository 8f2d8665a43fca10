// What every native game routine family shares: the registration row, the
// 6502 flag arithmetic, the stack page, page-crossing costs and the two ways
// of calling another routine from inside a JSR frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/traps.hpp"

namespace vl_core::routine_common {

using game::Game;

inline constexpr uint8_t kFixedBank = 7;

// One row of a family's registration list.
struct FamilyTrap {
  std::string_view name;
  uint16_t address;
  traps::TrapHandler handler;
  uint64_t cycles;  // registered charge
};

// Registers the rows in list order, all in the fixed bank.
void register_family(Game& g, std::span<const FamilyTrap> rows);

// --- flags --------------------------------------------------------------------

inline void set_nz(cpu::Cpu& c, uint8_t v) {
  c.p = static_cast<uint8_t>((c.p & ~(cpu::kFlagN | cpu::kFlagZ)) | (v & cpu::kFlagN) |
                             (v == 0 ? cpu::kFlagZ : 0));
}
inline void set_flag(cpu::Cpu& c, uint8_t flag, bool on) {
  c.p = static_cast<uint8_t>(on ? (c.p | flag) : (c.p & ~flag));
}
inline bool carry(const cpu::Cpu& c) { return (c.p & cpu::kFlagC) != 0; }
// N, Z and C as given; V and bits 2-5 kept.
inline void set_nzc(cpu::Cpu& c, bool n, bool z, bool carry_out) {
  c.p = static_cast<uint8_t>((c.p & ~(cpu::kFlagN | cpu::kFlagZ | cpu::kFlagC)) |
                             (n ? cpu::kFlagN : 0) | (z ? cpu::kFlagZ : 0) |
                             (carry_out ? cpu::kFlagC : 0));
}

// ADC of m to a with the carry in P; N, V, Z, C of P updated.
uint8_t adc(cpu::Cpu& c, uint8_t a, uint8_t m);
// SBC of m from a with the carry in P; N, V, Z, C of P updated.
uint8_t sbc(cpu::Cpu& c, uint8_t a, uint8_t m);
// CMP/CPX/CPY of r with m: N, Z, C of P updated.
void compare(cpu::Cpu& c, uint8_t r, uint8_t m);
// CLC then ADC; SEC then SBC.
inline uint8_t add(cpu::Cpu& c, uint8_t a, uint8_t m) {
  set_flag(c, cpu::kFlagC, false);
  return adc(c, a, m);
}
inline uint8_t sub(cpu::Cpu& c, uint8_t a, uint8_t m) {
  set_flag(c, cpu::kFlagC, true);
  return sbc(c, a, m);
}
// ASL and LSR of a value: N, Z, C of P updated.
inline uint8_t asl(cpu::Cpu& c, uint8_t v) {
  const uint8_t r = static_cast<uint8_t>(v << 1);
  set_nzc(c, (r & 0x80) != 0, r == 0, (v & 0x80) != 0);
  return r;
}
inline uint8_t lsr(cpu::Cpu& c, uint8_t v) {
  const uint8_t r = static_cast<uint8_t>(v >> 1);
  set_nzc(c, false, r == 0, (v & 1) != 0);
  return r;
}

// --- memory -------------------------------------------------------------------

// Zero-page indexed address: the sum wraps inside the zero page.
inline uint8_t zp(uint8_t base, uint8_t index) { return static_cast<uint8_t>(base + index); }
// The little-endian pointer in zero page at `at`.
inline uint16_t pointer(const Game& g, uint8_t at) {
  return static_cast<uint16_t>(g.ram[at] | (g.ram[static_cast<uint8_t>(at + 1)] << 8));
}
// 1 when base + index lies in another 256-byte page than base (the 6502's
// extra cycle for an indexed read), else 0.
inline uint64_t page_cross(uint16_t base, uint8_t index) {
  return ((base & 0xFF) + index) >= 0x100 ? 1 : 0;
}
// An absolute indexed read (base + index, a 16-bit sum) through the bus; its
// page crossing is added to `crossings`.
inline uint8_t read_indexed(Game& g, uint16_t base, uint8_t index, uint64_t& crossings) {
  crossings += page_cross(base, index);
  return cpu::bus_read(g, static_cast<uint16_t>(base + index));
}
// Stack page: the byte PHA would write (and PLA leave behind), S unchanged.
inline void stack_leftover(Game& g, uint8_t v) { g.ram[0x100 | g.cpu.s] = v; }
void push(Game& g, uint8_t v);
uint8_t pull(Game& g);
// The return address a JSR left on the stack top (the two bytes above S).
uint16_t stacked_return(const Game& g);
// Pushes a JSR's return address (the JSR's last byte), high byte first, as
// the JSR does; returns S before the push (the frame's level).
uint8_t push_return(Game& g, uint16_t pushed);
// RAM through the bus, incremented as INC abs does it; N and Z from the result.
uint8_t inc_bus(Game& g, uint16_t address);

// --- calls --------------------------------------------------------------------

// Runs native routine R inside a JSR frame whose pushed return address is
// `pushed` (the address of the JSR's last byte; the JSR is at pushed - 2).
// R is called directly, so a hook or an untrapped mark at its ROM address
// does not see the call; a ContinueAt it leaves is run until the frame
// returns.
template <traps::TrapHandler R>
void in_frame(Game& g, uint16_t pushed) {
  bank7_common::inner_jsr_frame(g, static_cast<uint16_t>(pushed - 2),
                                [](Game& gg, uint16_t) { R(gg); });
}
// Calls the routine at `target` through the trap table: pushes the frame,
// then fires the trap registered there or interprets the ROM until the
// frame returns.
void call_through_table(Game& g, uint16_t pushed, uint16_t target);
// Ends the handler by continuing at an address.
inline void continue_at(Game& g, uint16_t address) {
  g.cpu.pending_exit = traps::TrapExit::continue_at(address);
}

}  // namespace vl_core::routine_common
