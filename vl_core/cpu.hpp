// The console's 6502 (official opcodes of the NMOS part), its bus and the MMC1.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vl_core/traps.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::cpu {

// Flag bits of P.
inline constexpr uint8_t kFlagC = 0x01;
inline constexpr uint8_t kFlagZ = 0x02;
inline constexpr uint8_t kFlagI = 0x04;
inline constexpr uint8_t kFlagD = 0x08;
inline constexpr uint8_t kFlagB = 0x10;
inline constexpr uint8_t kFlagU = 0x20;
inline constexpr uint8_t kFlagV = 0x40;
inline constexpr uint8_t kFlagN = 0x80;

inline constexpr uint16_t kVectorNmi = 0xFFFA;
inline constexpr uint16_t kVectorReset = 0xFFFC;
inline constexpr uint16_t kVectorIrq = 0xFFFE;

struct Cpu {
  uint8_t a = 0;
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t s = 0xFD;  // stack at $0100 + s
  uint8_t p = 0x24;
  uint16_t pc = 0;
  uint64_t cycles = 0;  // since power-on; only grows
  bool nmi_pending = false;
  bool irq_pending = false;       // no device raises it
  traps::TrapExit pending_exit{};  // left by a trap handler, taken by its caller

  // Takes a pending NMI (always) or IRQ (with I clear); at most one per call.
  static void service_pending(game::Game& g);
  // S = $FD, I set, PC from the reset vector, 7 cycles; a trapped reset
  // target runs its chain at once.
  static void reset(game::Game& g);

  friend bool operator==(const Cpu&, const Cpu&) = default;
};

static_assert(std::is_trivially_copyable_v<Cpu>);

// An interpreter fault.
struct ExecError {
  enum class Kind : uint8_t { IllegalOpcode = 1, BudgetExhausted = 2 };
  Kind kind = Kind::IllegalOpcode;
  uint8_t opcode = 0;    // illegal opcode only
  uint16_t address = 0;  // of the opcode, or the PC before a nested run

  static constexpr ExecError illegal(uint8_t op, uint16_t at) {
    return {Kind::IllegalOpcode, op, at};
  }
  static constexpr ExecError budget(uint16_t at) { return {Kind::BudgetExhausted, 0, at}; }
  std::string message() const;
  friend bool operator==(const ExecError&, const ExecError&) = default;
};

// The cartridge's mapper: six bytes, in this order.
struct Mmc1 {
  uint8_t shift = 0;      // 5 bits used
  uint8_t count = 0;      // serial writes so far, 0 to 4
  uint8_t control = 0x0C; // bits 0-1 mirroring, 2-3 PRG mode, 4 CHR 4 KiB mode
  uint8_t chr0 = 0;
  uint8_t chr1 = 0;
  uint8_t prg = 0;

  // One serial-port write to $8000-$FFFF.
  void write(uint16_t address, uint8_t value);
  // PRG byte offset of a CPU address $8000-$FFFF.
  static size_t map_prg(uint8_t control, uint8_t prg_bank, uint16_t address, size_t prg_len);

  friend bool operator==(const Mmc1&, const Mmc1&) = default;
};

static_assert(std::is_trivially_copyable_v<Mmc1>);

// The CPU side's port into the picture unit's registers; the bus binds it
// statically (no virtual call per access).
template <class T>
concept PpuBus = requires(T& t, uint16_t address, uint8_t value) { t.ppu_write(address, value); };

// Executes the instruction at PC with its cycles; an unofficial opcode is a
// fault that leaves PC one past it and charges nothing.
std::optional<ExecError> step_instruction(game::Game& g);

// The CPU bus; native routines reach registers, PRG-RAM and PRG only
// through these.
uint8_t bus_read(game::Game& g, uint16_t address);
uint16_t bus_read16(game::Game& g, uint16_t address);  // low byte first
void bus_write(game::Game& g, uint16_t address, uint8_t value);

// Test-only observer of every bus write outside work RAM (registers, PRG-RAM,
// mapper), called before the write takes effect; `Game::write_observer`, null in the product.
using WriteObserver = void (*)(game::Game& g, uint16_t address, uint8_t value);

// The frame budget's look-ahead: for JSR abs, JMP abs and JMP (ind) to a
// trapped target, whether the trap's charge would carry the cycle counter
// to or past target (and so the routine must be interpreted); the target.
// A trap over bytes that are not its routine never crosses.
std::pair<bool, uint16_t> split_trap_target(game::Game& g, uint64_t target);

// BRK's entry through the $FFFE vector and its traps.
void vector_trap(game::Game& g);
// The end of an interrupt-vector chain: RTI on Return, else PC = address.
void leave_vector_trap(game::Game& g, traps::ExitKind kind, uint16_t address);

// Interprets until the cycle counter reaches target, with the look-ahead;
// the fault ends it. Used by Game::run_budget.
std::optional<ExecError> run_until(game::Game& g, uint64_t target);

}  // namespace vl_core::cpu
