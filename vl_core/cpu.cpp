/*
 * Joins the generic 6502 interpreter to the console: the MMC1 serial port, the routing of each CPU
 * access to RAM, PRG, battery RAM or registers, and the entry points that run the interpreter over
 * that bus. The bus object holds only a reference to the game, so each entry point makes its own
 * and no state is lost between calls. The run loop takes a pending interrupt first, then executes
 * one instruction, and looks ahead at jumps so that a trap's lump charge does not overshoot the
 * cycle target.
 */
#include "vl_core/cpu.hpp"

#include <fmt/format.h>

#include "vl_core/cpu_exec.hpp"
#include "vl_core/game.hpp"

namespace vl_core::cpu {

using game::Game;

std::string ExecError::message() const {
  if (kind == Kind::BudgetExhausted) return fmt::format("instruction budget exhausted at ${:04X}", address);
  return fmt::format("illegal 6502 opcode ${:02X} at ${:04X}", opcode, address);
}

// --- MMC1 -----------------------------------------------------------------------

void Mmc1::write(uint16_t address, uint8_t value) {
  // Bit 7 drops a half-filled shift register and forces PRG mode 3, which puts the last bank at
  // $C000; mirroring and CHR mode are kept.
  if (value & 0x80) {
    shift = 0;
    count = 0;
    control |= 0x0C;
    return;
  }
  // Bits arrive lowest first, entering at bit 4 and moving down. Writing 1, 0, 1, 0, 0 gives 16,
  // 8, 20, 10 and finally 5.
  shift = static_cast<uint8_t>((shift >> 1) | ((value & 1) << 4));
  if (++count < 5) return;
  uint8_t v = shift & 0x1F;
  // Only the fifth write's address picks the register: $8000 control, $A000 chr0, $C000 chr1,
  // $E000 prg.
  switch ((address >> 13) & 3) {
    case 0: control = v; break;
    case 1: chr0 = v; break;
    case 2: chr1 = v; break;
    case 3: prg = v; break;
  }
  shift = 0;
  count = 0;
}

size_t Mmc1::map_prg(uint8_t control, uint8_t prg_bank, uint16_t address, size_t prg_len) {
  // The image must hold at least one whole bank, as n is a divisor below.
  const size_t n = prg_len / game::kPrgBankBytes;
  const size_t o = static_cast<size_t>(address - 0x8000);
  const bool low = address < 0xC000;
  switch ((control >> 2) & 3) {
    case 0:
    case 1: {
      // 32 KiB mode ignores the bank's low bit: bank 5 at $C010 becomes bank 4 plus $4010, which
      // is byte $10 of bank 5.
      size_t off = o + ((prg_bank & 0xFE) % n) * game::kPrgBankBytes;
      return off >= prg_len ? off % prg_len : off;
    }
    case 2:
      if (low) return o >= prg_len ? o % prg_len : o;
      return (prg_bank % n) * game::kPrgBankBytes + (o - game::kPrgBankBytes);
    default:
      if (low) return (prg_bank % n) * game::kPrgBankBytes + o;
      // Counts back from the end, so $FFFF is the last byte of the last whole bank. For a small
      // image the subtraction wraps in size_t and adding the address wraps it back.
      return (prg_len / game::kPrgBankBytes) * game::kPrgBankBytes - 0x10000 + address;
  }
}

// --- the cartridge bus ------------------------------------------------------------

namespace {

constexpr uint16_t kPpuEnd = 0x4000;
constexpr uint16_t kOamDma = 0x4014;
constexpr uint16_t kApuStatus = 0x4015;
constexpr uint16_t kPort1 = 0x4016;
constexpr uint16_t kPort2 = 0x4017;
constexpr uint16_t kIoEnd = 0x4018;
constexpr uint16_t kBatteryStart = 0x6000;
constexpr uint16_t kPrgStart = 0x8000;

// While the strobe is set a port reads the pad's A button; otherwise its
// shift register, which shifts right with 1s entering at bit 7.
uint8_t read_port(bool strobe, uint8_t pad, uint8_t& shift) {
  if (strobe) return pad & 1;
  uint8_t bit = shift & 1;
  // After eight reads the pad's bits are used up and further reads give 1.
  shift = static_cast<uint8_t>((shift >> 1) | 0x80);
  return bit;
}

[[gnu::noinline]] uint8_t read_io(Game& g, uint16_t a) {
  // The eight registers repeat up to $3FFF: $3FF9 reaches $2001.
  if (a < kPpuEnd) return g.ppu.ppu_read(static_cast<uint16_t>(0x2000 | (a & 7)), g.cpu.cycles);
  if (a == kPort1) return read_port(g.ports.strobe, g.ports.pad1, g.ports.shift1);
  if (a == kPort2) return read_port(g.ports.strobe, g.ports.pad2, g.ports.shift2);
  if (a >= kBatteryStart) return g.battery_ram[a - kBatteryStart];
  return 0;
}

void oam_dma(Game& g, uint8_t page);

[[gnu::noinline]] void write_io(Game& g, uint16_t a, uint8_t v) {
  if (g.write_observer) [[unlikely]] g.write_observer(g, a, v);
  if (a < kPpuEnd) {
    const uint16_t reg = static_cast<uint16_t>(0x2000 | (a & 7));
    // Sampled before the write changes it, since only a change from off to on may raise the NMI.
    const bool nmi_was_on = (g.ppu.unit.ctrl & 0x80) != 0;
    g.ppu.ppu_write_at(reg, v, g.cpu.cycles);
    // Enabling NMI during vertical blank raises it at once.
    if (reg == 0x2000 && !nmi_was_on && (v & 0x80) && (g.ppu.unit.status & 0x80)) {
      g.cpu.nmi_pending = true;
    }
  } else if (a == kOamDma) {
    oam_dma(g, v);
  } else if (a == kPort1) {
    // Only the strobe's fall from 1 to 0 latches the pads; writing 0 again leaves a read in
    // progress undisturbed.
    if (!(v & 1) && g.ports.strobe) {
      g.ports.shift1 = g.ports.pad1;
      g.ports.shift2 = g.ports.pad2;
    }
    g.ports.strobe = (v & 1) != 0;
  } else if (a < kIoEnd) {
    g.sound_log.push_back({a, v});  // $4000-$4013, $4015, $4017
  } else if (a >= kPrgStart) {
    // The mapper changes first so that both syncs see its new state. The cycle counter still
    // stands at the instruction's start, and an absolute store writes in its fourth cycle, hence +
    // 3.
    g.mmc1.write(a, v);
    g.sync_prg_window();
    g.ppu.mapper_sync(g.chr, g.chr_key(), g.cpu.cycles + 3);
  } else if (a >= kBatteryStart) {
    g.battery_ram[a - kBatteryStart] = v;
  }
}

// The cartridge bus as the interpreter sees it: RAM and PRG inline, the rest
// out of line.
struct GameBus {
  Game& g;

  Cpu& cpu() { return g.cpu; }
  [[gnu::always_inline]] uint8_t read(uint16_t a) {
    // The 2 KiB of RAM repeats up to $1FFF: $0810 is $0010.
    if (a < 0x2000) return g.ram[a & 0x7FF];
    if (a >= kPrgStart) return g.prg_byte(a);
    return read_io(g, a);
  }
  [[gnu::always_inline]] void write(uint16_t a, uint8_t v) {
    if (a < 0x2000) {
      g.ram[a & 0x7FF] = v;
      return;
    }
    write_io(g, a, v);
  }
  uint8_t ram_read(uint16_t a) { return g.ram[a & 0x7FF]; }
  void ram_write(uint16_t a, uint8_t v) { g.ram[a & 0x7FF] = v; }
  uint16_t vector(uint16_t a) {
    return static_cast<uint16_t>(g.prg_byte(a) | (g.prg_byte(static_cast<uint16_t>(a + 1)) << 8));
  }
  bool trapped(uint16_t a) { return g.traps.is_trapped(a); }
  std::pair<bool, uint16_t> fire(uint16_t a) { return g.fire_trap(a); }
};

static_assert(exec::Bus<GameBus>);
static_assert(PpuBus<ppu_bind::PpuBind>);

// Reads the page with all its bus effects, hands it to the picture unit,
// then charges 513 cycles, or 514 from an odd cycle.
void oam_dma(Game& g, uint8_t page) {
  GameBus b{g};
  const uint16_t base = static_cast<uint16_t>(page << 8);
  for (unsigned i = 0; i < 256; ++i) g.sprite_snapshot[i] = b.read(static_cast<uint16_t>(base + i));
  g.ppu.oam_dma(g.sprite_snapshot, g.cpu.cycles);
  game::on_oam_dma(g);
  // Parity is taken before the charge: 100 becomes 613, 101 becomes 615.
  g.cpu.cycles += 513 + (g.cpu.cycles & 1);
}

}  // namespace

uint8_t bus_read(Game& g, uint16_t address) { return GameBus{g}.read(address); }

uint16_t bus_read16(Game& g, uint16_t address) {
  uint8_t lo = bus_read(g, address);
  uint8_t hi = bus_read(g, static_cast<uint16_t>(address + 1));
  return static_cast<uint16_t>(lo | (hi << 8));
}

void bus_write(Game& g, uint16_t address, uint8_t value) { GameBus{g}.write(address, value); }

// --- interpreter entry points ---------------------------------------------------------

std::optional<ExecError> step_instruction(Game& g) {
  GameBus b{g};
  return exec::step(b);
}

void Cpu::service_pending(Game& g) {
  GameBus b{g};
  exec::service_pending(b);
}

void Cpu::reset(Game& g) {
  GameBus b{g};
  exec::reset(b);
}

void vector_trap(Game& g) {
  GameBus b{g};
  exec::vector_trap(b);
}

void leave_vector_trap(Game& g, traps::ExitKind kind, uint16_t address) {
  GameBus b{g};
  // The address matters only for ContinueAt; otherwise leave_vector pulls flags and PC from the
  // stack.
  exec::leave_vector(b, {kind == traps::ExitKind::ContinueAt, address});
}

std::pair<bool, uint16_t> split_trap_target(Game& g, uint64_t target) {
  GameBus b{g};
  // PC and the counter are left alone here: this only predicts the jump that exec::step will make.
  const uint16_t pc = g.cpu.pc;
  const uint8_t op = b.read(pc);
  if (op != 0x20 && op != 0x4C && op != 0x6C) return {false, 0};
  uint8_t lo = b.read(static_cast<uint16_t>(pc + 1));
  uint8_t hi = b.read(static_cast<uint16_t>(pc + 2));
  uint16_t dest = static_cast<uint16_t>(lo | (hi << 8));
  uint64_t cost = op == 0x20 ? 6 : 3;
  if (op == 0x6C) {
    const uint16_t ptr = dest;
    lo = b.read(ptr);
    hi = b.read(static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF)));
    dest = static_cast<uint16_t>(lo | (hi << 8));
    cost = 5;
  }
  if (!g.traps.is_trapped(dest)) return {false, dest};
  const traps::TrapInfo* info = g.traps.get(dest);
  if (!info->reproduces_rom()) return {false, dest};
  // With the counter at 1000, a JSR to a 386-cycle trap ends at 1392: a target of 1391 is crossed,
  // one of 1392 is not.
  return {target < g.cpu.cycles + cost + info->cycles, dest};
}

std::optional<ExecError> run_until(Game& g, uint64_t target) {
  GameBus b{g};
  Cpu& c = g.cpu;
  // Instructions are not split, so the counter may end a little past target.
  while (c.cycles < target) {
    if (c.nmi_pending || c.irq_pending) exec::service_pending(b);
    // The look-ahead only matters for jumps into a live table; the opcode
    // peek is side-effect free outside the register range.
    if (g.traps.enabled && !g.traps.empty()) {
      const uint16_t pc = c.pc;
      const bool plain = pc < 0x2000 || pc >= kPrgStart;
      const uint8_t op = plain ? b.read(pc) : 0x20;
      if (op == 0x20 || op == 0x4C || op == 0x6C) {
        auto [cross, dest] = split_trap_target(g, target);
        if (cross) {
          // Untrapped for this one step, the jump lands in the ROM routine and later passes
          // interpret it. The trap is restored before the fault is looked at, so an error cannot
          // leave it off.
          g.traps.set_untrapped(dest, true);
          auto fault = exec::step(b);
          g.traps.set_untrapped(dest, false);
          if (fault) return fault;
          continue;
        }
      }
    }
    if (auto fault = exec::step(b)) return fault;
  }
  return std::nullopt;
}

}  // namespace vl_core::cpu
