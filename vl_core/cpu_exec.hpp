// The 6502 interpreter, generic over its bus. `Game` instantiates it with the
// cartridge bus (no virtual call per access); tests use a flat 64 KiB bus.
//
// A bus provides:
//   Cpu& cpu();
//   uint8_t read(uint16_t);  void write(uint16_t, uint8_t);    // the CPU bus
//   uint8_t ram_read(uint16_t); void ram_write(uint16_t, uint8_t);  // $0000-$01FF,
//       stack and (zp) pointer bytes, which never leave RAM
//   uint16_t vector(uint16_t);  // a vector through the PRG mapping
//   bool trapped(uint16_t);  std::pair<bool, uint16_t> fire(uint16_t);  // trap chain
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

#include "vl_core/cpu.hpp"

namespace vl_core::cpu::exec {

// Each operation is checked with its exact return type, so a bus with a missing or mistyped member
// fails at compile time. cpu() must hand out the same registers on each call, because the helpers
// below fetch them anew and pass changes to one another through them.
template <class B>
concept Bus = requires(B& b, uint16_t a, uint8_t v) {
  { b.cpu() } -> std::same_as<Cpu&>;
  { b.read(a) } -> std::same_as<uint8_t>;
  b.write(a, v);
  { b.ram_read(a) } -> std::same_as<uint8_t>;
  b.ram_write(a, v);
  { b.vector(a) } -> std::same_as<uint16_t>;
  { b.trapped(a) } -> std::same_as<bool>;
  { b.fire(a) } -> std::same_as<std::pair<bool, uint16_t>>;
};

// Base costs in CPU cycles (checked against the nestest log); 0 marks an
// unofficial opcode. Page crossings of indexed reads and taken branches add
// to these.
inline constexpr std::array<uint8_t, 256> kCycles = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    7, 6, 0, 0, 0, 3, 5, 0, 3, 2, 2, 0, 0, 4, 6, 0,  // 0
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0,  // 1
    6, 6, 0, 0, 3, 3, 5, 0, 4, 2, 2, 0, 4, 4, 6, 0,  // 2
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0,  // 3
    6, 6, 0, 0, 0, 3, 5, 0, 3, 2, 2, 0, 3, 4, 6, 0,  // 4
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0,  // 5
    6, 6, 0, 0, 0, 3, 5, 0, 4, 2, 2, 0, 5, 4, 6, 0,  // 6
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0,  // 7
    0, 6, 0, 0, 3, 3, 3, 0, 2, 0, 2, 0, 4, 4, 4, 0,  // 8
    2, 6, 0, 0, 4, 4, 4, 0, 2, 5, 2, 0, 0, 5, 0, 0,  // 9
    2, 6, 2, 0, 3, 3, 3, 0, 2, 2, 2, 0, 4, 4, 4, 0,  // A
    2, 5, 0, 0, 4, 4, 4, 0, 2, 4, 2, 0, 4, 4, 4, 0,  // B
    2, 6, 0, 0, 3, 3, 5, 0, 2, 2, 2, 0, 4, 4, 6, 0,  // C
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0,  // D
    2, 6, 0, 0, 3, 3, 5, 0, 2, 2, 2, 0, 4, 4, 6, 0,  // E
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0,  // F
};

// The cost table doubles as the list of official opcodes, so a non-zero entry and a case in step
// belong together: a case whose cost is 0 would run without charging its base cycles.
inline constexpr bool is_official(uint8_t op) { return kCycles[op] != 0; }

// --- registers, stack, operands ---------------------------------------------

[[gnu::always_inline]] inline void set_nz(Cpu& c, uint8_t v) {
  // N is bit 7 of P and also the sign bit of v, so it is copied without a shift. A value of $80
  // sets N, 0 sets Z, and $01 clears both; the other flags stay.
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
}
[[gnu::always_inline]] inline void set_flag(Cpu& c, uint8_t flag, bool on) {
  c.p = static_cast<uint8_t>(on ? (c.p | flag) : (c.p & ~flag));
}

// The stack lives in page 1 and grows down. The byte is stored first and S lowered after, and S
// wraps within 8 bits: a push at S = $00 writes $0100 and leaves S = $FF.
template <Bus B>
[[gnu::always_inline]] inline void push(B& b, uint8_t v) {
  Cpu& c = b.cpu();
  b.ram_write(static_cast<uint16_t>(0x100 | c.s), v);
  c.s = static_cast<uint8_t>(c.s - 1);
}
// Mirrors push: S is raised first, then the byte read. The byte itself stays in RAM.
template <Bus B>
[[gnu::always_inline]] inline uint8_t pull(B& b) {
  Cpu& c = b.cpu();
  c.s = static_cast<uint8_t>(c.s + 1);
  return b.ram_read(static_cast<uint16_t>(0x100 | c.s));
}
// High byte first, so the low byte ends at the lower address and pull16 gets it first. The two
// must keep opposite orders.
template <Bus B>
[[gnu::always_inline]] inline void push16(B& b, uint16_t v) {
  push(b, static_cast<uint8_t>(v >> 8));
  push(b, static_cast<uint8_t>(v));
}
template <Bus B>
[[gnu::always_inline]] inline uint16_t pull16(B& b) {
  uint8_t lo = pull(b);
  uint8_t hi = pull(b);
  return static_cast<uint16_t>(lo | (hi << 8));
}

// PLP and RTI: B cleared, bit 5 set.
[[gnu::always_inline]] inline uint8_t pulled_flags(uint8_t v) { return static_cast<uint8_t>((v & ~kFlagB) | kFlagU); }

// Reads through the CPU bus, not straight from PRG, so code may also run from RAM. PC wraps from
// $FFFF to $0000.
template <Bus B>
[[gnu::always_inline]] inline uint8_t fetch(B& b) {
  Cpu& c = b.cpu();
  return b.read(c.pc++);
}
// Low byte first. PC moves only after both reads, past the whole operand.
template <Bus B>
[[gnu::always_inline]] inline uint16_t fetch16(B& b) {
  Cpu& c = b.cpu();
  uint8_t lo = b.read(c.pc);
  uint8_t hi = b.read(static_cast<uint16_t>(c.pc + 1));
  c.pc = static_cast<uint16_t>(c.pc + 2);
  return static_cast<uint16_t>(lo | (hi << 8));
}

// --- addressing modes; `extra` collects the page-crossing cycle of reads -----

[[gnu::always_inline]] inline bool crosses(uint16_t base, uint16_t addr) { return ((base ^ addr) & 0xFF00) != 0; }

// The operand byte is itself the address, so the result is below $0100.
template <Bus B>
[[gnu::always_inline]] inline uint16_t zp(B& b) { return fetch(b); }
// Zero page indexed addresses wrap within page zero.
template <Bus B>
[[gnu::always_inline]] inline uint16_t zpx(B& b) { return static_cast<uint8_t>(fetch(b) + b.cpu().x); }
template <Bus B>
[[gnu::always_inline]] inline uint16_t zpy(B& b) { return static_cast<uint8_t>(fetch(b) + b.cpu().y); }
template <Bus B>
[[gnu::always_inline]] inline uint16_t absolute(B& b) { return fetch16(b); }
// The form for reads: extra becomes 1 when the index carries into the high byte. Base $20F0 with X
// = $20 gives $2110 and one extra cycle; base $2000 gives $2020 and none.
template <Bus B>
[[gnu::always_inline]] inline uint16_t absx(B& b, unsigned& extra) {
  uint16_t base = fetch16(b);
  uint16_t a = static_cast<uint16_t>(base + b.cpu().x);
  extra = crosses(base, a);
  return a;
}
template <Bus B>
[[gnu::always_inline]] inline uint16_t absy(B& b, unsigned& extra) {
  uint16_t base = fetch16(b);
  uint16_t a = static_cast<uint16_t>(base + b.cpu().y);
  extra = crosses(base, a);
  return a;
}
// The form for stores and read-modify-write, whose table cost already holds the longer time
// whether or not a page is crossed.
template <Bus B>
[[gnu::always_inline]] inline uint16_t absx(B& b) {
  return static_cast<uint16_t>(fetch16(b) + b.cpu().x);
}
template <Bus B>
[[gnu::always_inline]] inline uint16_t absy(B& b) {
  return static_cast<uint16_t>(fetch16(b) + b.cpu().y);
}
// (zp,X): both pointer bytes from page zero, wrapping within it.
template <Bus B>
[[gnu::always_inline]] inline uint16_t izx(B& b) {
  uint8_t z = static_cast<uint8_t>(fetch(b) + b.cpu().x);
  uint8_t lo = b.ram_read(z);
  uint8_t hi = b.ram_read(static_cast<uint8_t>(z + 1));
  return static_cast<uint16_t>(lo | (hi << 8));
}
// Y is added to the full 16-bit pointer, not to the zero-page address as X is in izx. The pointer
// wraps inside page zero: operand $FF takes its low byte from $00FF and its high byte from $0000.
template <Bus B>
[[gnu::always_inline]] inline uint16_t izy(B& b, unsigned& extra) {
  uint8_t z = fetch(b);
  uint16_t base = static_cast<uint16_t>(b.ram_read(z) | (b.ram_read(static_cast<uint8_t>(z + 1)) << 8));
  uint16_t a = static_cast<uint16_t>(base + b.cpu().y);
  extra = crosses(base, a);
  return a;
}
// For the store through (zp),Y, whose 6 cycles do not depend on the page.
template <Bus B>
[[gnu::always_inline]] inline uint16_t izy(B& b) {
  unsigned ignored = 0;
  return izy(b, ignored);
}

// --- operations --------------------------------------------------------------

// Binary only: the D flag changes no arithmetic on this CPU.
[[gnu::always_inline]] inline void adc(Cpu& c, uint8_t m) {
  unsigned sum = c.a + m + (c.p & kFlagC);
  uint8_t r = static_cast<uint8_t>(sum);
  set_flag(c, kFlagC, sum > 0xFF);
  // V is set when both operands share a sign and the result does not: $50 + $50 = $A0 sets V and
  // leaves C clear. It needs the old A, so this must come before A is replaced.
  set_flag(c, kFlagV, ((~(c.a ^ m)) & (c.a ^ r) & 0x80) != 0);
  c.a = r;
  set_nz(c, r);
}
// A - m - (1 - C) equals A + ~m + C, so C set means no borrow. $05 - $03 with C set is $05 + $FC +
// 1 = $102: result $02, C set.
[[gnu::always_inline]] inline void sbc(Cpu& c, uint8_t m) { adc(c, static_cast<uint8_t>(~m)); }
// Like a subtraction that ignores the incoming carry, keeps no result and leaves V alone. C tells
// reg >= m as unsigned numbers.
[[gnu::always_inline]] inline void compare(Cpu& c, uint8_t reg, uint8_t m) {
  set_flag(c, kFlagC, reg >= m);
  set_nz(c, static_cast<uint8_t>(reg - m));
}
// Only Z comes from the AND with A. N and V are copied from bits 7 and 6 of the memory byte,
// whatever A holds.
[[gnu::always_inline]] inline void bit(Cpu& c, uint8_t m) {
  set_flag(c, kFlagZ, (c.a & m) == 0);
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagV)) | (m & (kFlagN | kFlagV)));
}
[[gnu::always_inline]] inline uint8_t asl(Cpu& c, uint8_t m) {
  set_flag(c, kFlagC, (m & 0x80) != 0);
  uint8_t r = static_cast<uint8_t>(m << 1);
  set_nz(c, r);
  return r;
}
// Bit 7 is filled with 0, so N always ends clear.
[[gnu::always_inline]] inline uint8_t lsr(Cpu& c, uint8_t m) {
  set_flag(c, kFlagC, (m & 1) != 0);
  uint8_t r = static_cast<uint8_t>(m >> 1);
  set_nz(c, r);
  return r;
}
// The result is built before C is overwritten, as the old carry enters at bit 0 while bit 7 leaves
// into C. $80 with C set gives $01 and C set again.
[[gnu::always_inline]] inline uint8_t rol(Cpu& c, uint8_t m) {
  uint8_t r = static_cast<uint8_t>((m << 1) | (c.p & kFlagC));
  set_flag(c, kFlagC, (m & 0x80) != 0);
  set_nz(c, r);
  return r;
}
// The reverse of rol: the old carry enters at bit 7, so it has to be used before bit 0 replaces
// it. $01 with C set gives $80 with C and N set.
[[gnu::always_inline]] inline uint8_t ror(Cpu& c, uint8_t m) {
  uint8_t r = static_cast<uint8_t>((m >> 1) | ((c.p & kFlagC) << 7));
  set_flag(c, kFlagC, (m & 1) != 0);
  set_nz(c, r);
  return r;
}
// Changes N and Z only. $FF wraps to $00 and sets Z, but C is untouched, so a carry chain can
// continue across an increment.
[[gnu::always_inline]] inline uint8_t inc(Cpu& c, uint8_t m) {
  uint8_t r = static_cast<uint8_t>(m + 1);
  set_nz(c, r);
  return r;
}
[[gnu::always_inline]] inline uint8_t dec(Cpu& c, uint8_t m) {
  uint8_t r = static_cast<uint8_t>(m - 1);
  set_nz(c, r);
  return r;
}

// Read-modify-write on memory: one read, one write of the new value.
template <uint8_t (*Op)(Cpu&, uint8_t), Bus B>
[[gnu::always_inline]] inline void rmw(B& b, uint16_t addr) {
  // The operation sets the flags from the new value before that value is written back.
  uint8_t m = b.read(addr);
  b.write(addr, Op(b.cpu(), m));
}

// Taken 3, taken into another page 4 (page of the next instruction's address
// against the target's); not taken 2, the table's base.
template <Bus B>
[[gnu::always_inline]] inline unsigned branch(B& b, bool taken) {
  Cpu& c = b.cpu();
  // The offset is fetched even when the branch is not taken, so that PC moves past it. It is
  // signed and counts from the next instruction: a branch at $80F0 with offset $10 goes from $80F2
  // to $8102, another page, and costs 2 + 2 cycles.
  int8_t off = static_cast<int8_t>(fetch(b));
  if (!taken) return 0;
  uint16_t target = static_cast<uint16_t>(c.pc + off);
  unsigned extra = crosses(c.pc, target) ? 2 : 1;
  c.pc = target;
  return extra;
}

// --- traps and interrupt entry -------------------------------------------------

// The end of a chain entered through an interrupt vector: Return is RTI.
template <Bus B>
inline void leave_vector(B& b, std::pair<bool, uint16_t> r) {
  Cpu& c = b.cpu();
  // When the handler names an address, nothing is pulled here and the stack remains as the handler
  // left it.
  if (r.first) {
    c.pc = r.second;
  } else {
    // Flags were pushed last, so they come off first. The address is used as it is, without the +
    // 1 of a subroutine return.
    c.p = pulled_flags(pull(b));
    c.pc = pull16(b);
  }
}

// PC is set before the trap is looked up, so a handler starts with PC at its own entry. Without a
// trap the next step simply interprets the code there.
template <Bus B>
inline void enter_vector(B& b, uint16_t target) {
  Cpu& c = b.cpu();
  c.pc = target;
  if (b.trapped(target)) leave_vector(b, b.fire(target));
}

template <Bus B>
inline void service_pending(B& b) {
  Cpu& c = b.cpu();
  // NMI wins when both are pending, and the IRQ stays pending for a later call.
  if (c.nmi_pending) {
    // Cleared before the handler can run, so an NMI raised during the handler is kept for the next
    // call.
    c.nmi_pending = false;
    push16(b, c.pc);
    push(b, pulled_flags(c.p));
    c.p |= kFlagI;
    // Charged before the vector is entered, so a trap handler already sees the entry cost in the
    // counter.
    c.cycles += 7;
    enter_vector(b, b.vector(kVectorNmi));
  } else if (c.irq_pending && !(c.p & kFlagI)) {
    c.irq_pending = false;
    push16(b, c.pc);
    push(b, static_cast<uint8_t>((c.p & ~(kFlagB | kFlagI)) | kFlagU));
    c.p |= kFlagI;
    c.cycles += 7;
    enter_vector(b, b.vector(kVectorIrq));
  }
}

template <Bus B>
inline void reset(B& b) {
  Cpu& c = b.cpu();
  c.s = 0xFD;
  c.p |= kFlagI;
  c.pc = b.vector(kVectorReset);
  c.cycles += 7;
  if (b.trapped(c.pc)) {
    uint16_t target = c.pc;
    auto [cont, a] = b.fire(target);
    // Reset pushes nothing, so a handler that simply returns has no return address to pull. PC
    // goes back to the reset target and the code there is interpreted.
    c.pc = cont ? a : target;
  }
}

// BRK: after the pushes, the $FFFE vector with its traps.
template <Bus B>
inline void vector_trap(B& b) {
  // The caller must already have pushed PC and P, as the BRK case in step does: a handler that
  // returns makes leave_vector pull exactly those three bytes.
  Cpu& c = b.cpu();
  uint16_t target = b.vector(kVectorIrq);
  if (b.trapped(target)) {
    c.pc = target;
    leave_vector(b, b.fire(target));
  } else {
    uint8_t lo = b.read(kVectorIrq);
    uint8_t hi = b.read(kVectorIrq + 1);
    c.pc = static_cast<uint16_t>(lo | (hi << 8));
  }
}

// JSR/JMP into a trapped routine. Return from a JMP pulls the return address
// the jumping code's caller left; from a JSR, the one it pushed itself.
template <Bus B>
[[gnu::always_inline]] inline void jump(B& b, uint16_t target) {
  // Return ends the native routine as RTS would: the stacked address points at the last byte of
  // the JSR, hence + 1. The stack must therefore be balanced when the handler is done.
  Cpu& c = b.cpu();
  c.pc = target;
  if (!b.trapped(target)) return;
  auto [cont, a] = b.fire(target);
  c.pc = cont ? a : static_cast<uint16_t>(pull16(b) + 1);
}

// --- one instruction -------------------------------------------------------------

template <Bus B>
[[gnu::always_inline]] inline std::optional<ExecError> step(B& b) {
  Cpu& c = b.cpu();
  // Kept for the error report, since PC has moved on by the time an opcode turns out to be
  // illegal.
  const uint16_t at = c.pc;
  const uint8_t op = b.read(c.pc++);
  // Filled by reference from the indexed read modes, or assigned by the branches; it stays 0 for
  // everything else.
  unsigned x = 0;  // extra cycles
  switch (op) {
    // loads and stores
    case 0xA9: c.a = fetch(b); set_nz(c, c.a); break;
    case 0xA5: c.a = b.read(zp(b)); set_nz(c, c.a); break;
    case 0xB5: c.a = b.read(zpx(b)); set_nz(c, c.a); break;
    case 0xAD: c.a = b.read(absolute(b)); set_nz(c, c.a); break;
    case 0xBD: c.a = b.read(absx(b, x)); set_nz(c, c.a); break;
    case 0xB9: c.a = b.read(absy(b, x)); set_nz(c, c.a); break;
    case 0xA1: c.a = b.read(izx(b)); set_nz(c, c.a); break;
    case 0xB1: c.a = b.read(izy(b, x)); set_nz(c, c.a); break;
    case 0xA2: c.x = fetch(b); set_nz(c, c.x); break;
    case 0xA6: c.x = b.read(zp(b)); set_nz(c, c.x); break;
    // The index is Y here because X is the register being loaded.
    case 0xB6: c.x = b.read(zpy(b)); set_nz(c, c.x); break;
    case 0xAE: c.x = b.read(absolute(b)); set_nz(c, c.x); break;
    case 0xBE: c.x = b.read(absy(b, x)); set_nz(c, c.x); break;
    case 0xA0: c.y = fetch(b); set_nz(c, c.y); break;
    case 0xA4: c.y = b.read(zp(b)); set_nz(c, c.y); break;
    case 0xB4: c.y = b.read(zpx(b)); set_nz(c, c.y); break;
    case 0xAC: c.y = b.read(absolute(b)); set_nz(c, c.y); break;
    case 0xBC: c.y = b.read(absx(b, x)); set_nz(c, c.y); break;
    // Stores change no flags, so none of these cases calls set_nz.
    case 0x85: b.write(zp(b), c.a); break;
    case 0x95: b.write(zpx(b), c.a); break;
    case 0x8D: b.write(absolute(b), c.a); break;
    // Costs 5 by the table, where the matching load costs 4 plus a possible crossing; passing x
    // here would charge the cycle twice.
    case 0x9D: b.write(absx(b), c.a); break;
    case 0x99: b.write(absy(b), c.a); break;
    case 0x81: b.write(izx(b), c.a); break;
    case 0x91: b.write(izy(b), c.a); break;
    case 0x86: b.write(zp(b), c.x); break;
    case 0x96: b.write(zpy(b), c.x); break;
    case 0x8E: b.write(absolute(b), c.x); break;
    case 0x84: b.write(zp(b), c.y); break;
    case 0x94: b.write(zpx(b), c.y); break;
    case 0x8C: b.write(absolute(b), c.y); break;

    // transfers
    case 0xAA: c.x = c.a; set_nz(c, c.x); break;   case 0x8A: c.a = c.x; set_nz(c, c.a); break;
    case 0xA8: c.y = c.a; set_nz(c, c.y); break;   case 0x98: c.a = c.y; set_nz(c, c.a); break;
    // Setting S from X is the one transfer that leaves N and Z alone.
    case 0xBA: c.x = c.s; set_nz(c, c.x); break;   case 0x9A: c.s = c.x; break;

    // logic and arithmetic
    case 0x09: c.a |= fetch(b); set_nz(c, c.a); break;
    case 0x05: c.a |= b.read(zp(b)); set_nz(c, c.a); break;
    case 0x15: c.a |= b.read(zpx(b)); set_nz(c, c.a); break;
    case 0x0D: c.a |= b.read(absolute(b)); set_nz(c, c.a); break;
    case 0x1D: c.a |= b.read(absx(b, x)); set_nz(c, c.a); break;
    case 0x19: c.a |= b.read(absy(b, x)); set_nz(c, c.a); break;
    case 0x01: c.a |= b.read(izx(b)); set_nz(c, c.a); break;
    case 0x11: c.a |= b.read(izy(b, x)); set_nz(c, c.a); break;
    case 0x29: c.a &= fetch(b); set_nz(c, c.a); break;
    case 0x25: c.a &= b.read(zp(b)); set_nz(c, c.a); break;
    case 0x35: c.a &= b.read(zpx(b)); set_nz(c, c.a); break;
    case 0x2D: c.a &= b.read(absolute(b)); set_nz(c, c.a); break;
    case 0x3D: c.a &= b.read(absx(b, x)); set_nz(c, c.a); break;
    case 0x39: c.a &= b.read(absy(b, x)); set_nz(c, c.a); break;
    case 0x21: c.a &= b.read(izx(b)); set_nz(c, c.a); break;
    case 0x31: c.a &= b.read(izy(b, x)); set_nz(c, c.a); break;
    case 0x49: c.a ^= fetch(b); set_nz(c, c.a); break;
    case 0x45: c.a ^= b.read(zp(b)); set_nz(c, c.a); break;
    case 0x55: c.a ^= b.read(zpx(b)); set_nz(c, c.a); break;
    case 0x4D: c.a ^= b.read(absolute(b)); set_nz(c, c.a); break;
    case 0x5D: c.a ^= b.read(absx(b, x)); set_nz(c, c.a); break;
    case 0x59: c.a ^= b.read(absy(b, x)); set_nz(c, c.a); break;
    case 0x41: c.a ^= b.read(izx(b)); set_nz(c, c.a); break;
    case 0x51: c.a ^= b.read(izy(b, x)); set_nz(c, c.a); break;
    case 0x69: adc(c, fetch(b)); break;               case 0x65: adc(c, b.read(zp(b))); break;
    case 0x75: adc(c, b.read(zpx(b))); break;         case 0x6D: adc(c, b.read(absolute(b))); break;
    case 0x7D: adc(c, b.read(absx(b, x))); break;     case 0x79: adc(c, b.read(absy(b, x))); break;
    case 0x61: adc(c, b.read(izx(b))); break;         case 0x71: adc(c, b.read(izy(b, x))); break;
    case 0xE9: sbc(c, fetch(b)); break;               case 0xE5: sbc(c, b.read(zp(b))); break;
    case 0xF5: sbc(c, b.read(zpx(b))); break;         case 0xED: sbc(c, b.read(absolute(b))); break;
    case 0xFD: sbc(c, b.read(absx(b, x))); break;     case 0xF9: sbc(c, b.read(absy(b, x))); break;
    case 0xE1: sbc(c, b.read(izx(b))); break;         case 0xF1: sbc(c, b.read(izy(b, x))); break;
    case 0xC9: compare(c, c.a, fetch(b)); break;      case 0xC5: compare(c, c.a, b.read(zp(b))); break;
    case 0xD5: compare(c, c.a, b.read(zpx(b))); break;
    case 0xCD: compare(c, c.a, b.read(absolute(b))); break;
    case 0xDD: compare(c, c.a, b.read(absx(b, x))); break;
    case 0xD9: compare(c, c.a, b.read(absy(b, x))); break;
    case 0xC1: compare(c, c.a, b.read(izx(b))); break;
    case 0xD1: compare(c, c.a, b.read(izy(b, x))); break;
    case 0xE0: compare(c, c.x, fetch(b)); break;      case 0xE4: compare(c, c.x, b.read(zp(b))); break;
    case 0xEC: compare(c, c.x, b.read(absolute(b))); break;
    case 0xC0: compare(c, c.y, fetch(b)); break;      case 0xC4: compare(c, c.y, b.read(zp(b))); break;
    case 0xCC: compare(c, c.y, b.read(absolute(b))); break;
    case 0x24: bit(c, b.read(zp(b))); break;          case 0x2C: bit(c, b.read(absolute(b))); break;

    // shifts, increments and decrements
    case 0x0A: c.a = asl(c, c.a); break;              case 0x4A: c.a = lsr(c, c.a); break;
    case 0x2A: c.a = rol(c, c.a); break;              case 0x6A: c.a = ror(c, c.a); break;
    // The helper is a template argument, so memory and accumulator forms share one definition of
    // result and flags.
    case 0x06: rmw<asl>(b, zp(b)); break;             case 0x16: rmw<asl>(b, zpx(b)); break;
    case 0x0E: rmw<asl>(b, absolute(b)); break;            case 0x1E: rmw<asl>(b, absx(b)); break;
    case 0x46: rmw<lsr>(b, zp(b)); break;             case 0x56: rmw<lsr>(b, zpx(b)); break;
    case 0x4E: rmw<lsr>(b, absolute(b)); break;            case 0x5E: rmw<lsr>(b, absx(b)); break;
    case 0x26: rmw<rol>(b, zp(b)); break;             case 0x36: rmw<rol>(b, zpx(b)); break;
    case 0x2E: rmw<rol>(b, absolute(b)); break;            case 0x3E: rmw<rol>(b, absx(b)); break;
    case 0x66: rmw<ror>(b, zp(b)); break;             case 0x76: rmw<ror>(b, zpx(b)); break;
    case 0x6E: rmw<ror>(b, absolute(b)); break;            case 0x7E: rmw<ror>(b, absx(b)); break;
    case 0xE6: rmw<inc>(b, zp(b)); break;             case 0xF6: rmw<inc>(b, zpx(b)); break;
    case 0xEE: rmw<inc>(b, absolute(b)); break;            case 0xFE: rmw<inc>(b, absx(b)); break;
    case 0xC6: rmw<dec>(b, zp(b)); break;             case 0xD6: rmw<dec>(b, zpx(b)); break;
    case 0xCE: rmw<dec>(b, absolute(b)); break;            case 0xDE: rmw<dec>(b, absx(b)); break;
    case 0xE8: c.x = inc(c, c.x); break;              case 0xCA: c.x = dec(c, c.x); break;
    case 0xC8: c.y = inc(c, c.y); break;              case 0x88: c.y = dec(c, c.y); break;

    // branches
    case 0x10: x = branch(b, !(c.p & kFlagN)); break; case 0x30: x = branch(b, c.p & kFlagN); break;
    case 0x50: x = branch(b, !(c.p & kFlagV)); break; case 0x70: x = branch(b, c.p & kFlagV); break;
    case 0x90: x = branch(b, !(c.p & kFlagC)); break; case 0xB0: x = branch(b, c.p & kFlagC); break;
    case 0xD0: x = branch(b, !(c.p & kFlagZ)); break; case 0xF0: x = branch(b, c.p & kFlagZ); break;

    // flags
    case 0x18: c.p &= ~kFlagC; break;   case 0x38: c.p |= kFlagC; break;
    case 0x58: c.p &= ~kFlagI; break;   case 0x78: c.p |= kFlagI; break;
    case 0xB8: c.p &= ~kFlagV; break;
    case 0xD8: c.p &= ~kFlagD; break;   case 0xF8: c.p |= kFlagD; break;

    // stack
    case 0x48: push(b, c.a); break;
    // Pulling A sets N and Z, while pushing it changes no flag.
    case 0x68: c.a = pull(b); set_nz(c, c.a); break;
    // B and bit 5 are set only in the pushed copy; the live P is unchanged. The pull below
    // discards the stacked B again.
    case 0x08: push(b, static_cast<uint8_t>(c.p | kFlagB | kFlagU)); break;
    case 0x28: c.p = pulled_flags(pull(b)); break;

    // jumps, calls, returns
    case 0x4C: jump(b, fetch16(b)); break;
    case 0x6C: {
      // JMP (ind) takes the high byte from the pointer's own page.
      uint16_t ptr = fetch16(b);
      uint8_t lo = b.read(ptr);
      // A pointer of $30FF reads its high byte from $3000, not $3100. split_trap_target repeats
      // this rule and must stay in step with it.
      uint8_t hi = b.read(static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF)));
      jump(b, static_cast<uint16_t>(lo | (hi << 8)));
      break;
    }
    case 0x20: {
      uint16_t target = fetch16(b);
      // Pushed before the jump, because a trapped target may return at once and pull it. A JSR at
      // $8000 pushes $8002, and the return adds 1 to reach $8003.
      push16(b, static_cast<uint16_t>(c.pc - 1));  // the JSR's last byte
      jump(b, target);
      break;
    }
    case 0x60: c.pc = static_cast<uint16_t>(pull16(b) + 1); break;
    case 0x40:
      // Flags first, then the address, which is the exact resume point and gets no + 1.
      c.p = pulled_flags(pull(b));
      c.pc = pull16(b);
      break;
    case 0x00:
      // Pushes the opcode's address + 2: the padding byte is skipped.
      c.pc = static_cast<uint16_t>(c.pc + 1);
      push16(b, c.pc);
      push(b, static_cast<uint8_t>(c.p | kFlagB | kFlagU));
      c.p |= kFlagI;
      vector_trap(b);
      break;

    case 0xEA: break;

    default:
      return ExecError::illegal(op, at);
  }
  // Charged last, so the instruction's own bus accesses see the counter as it stood at the start.
  // Cycles added inside it, by a trap or a sprite DMA, come on top of this. A load from $20F0,X
  // with X = $20 adds 4 + 1.
  c.cycles += kCycles[op] + x;
  return std::nullopt;
}

// A plain 64 KiB memory with the registers: no traps, vectors read from
// memory. For CPU tests and tools.
struct FlatBus {
  Cpu regs{};
  // The memory sits inside the object, so a local instance takes over 64 KiB of stack.
  std::array<uint8_t, 65536> mem{};

  Cpu& cpu() { return regs; }
  uint8_t read(uint16_t a) { return mem[a]; }
  void write(uint16_t a, uint8_t v) { mem[a] = v; }
  // Same array as read, so pushed bytes are also visible at $0100-$01FF through the ordinary bus.
  uint8_t ram_read(uint16_t a) { return mem[a]; }
  void ram_write(uint16_t a, uint8_t v) { mem[a] = v; }
  uint16_t vector(uint16_t a) {
    return static_cast<uint16_t>(mem[a] | (mem[static_cast<uint16_t>(a + 1)] << 8));
  }
  // With no address trapped, jumps and vector entries come down to setting PC.
  bool trapped(uint16_t) { return false; }
  // Present to satisfy the concept; the templates above call it only after trapped has said yes.
  std::pair<bool, uint16_t> fire(uint16_t a) { return {false, a}; }
};

static_assert(Bus<FlatBus>);

}  // namespace vl_core::cpu::exec
