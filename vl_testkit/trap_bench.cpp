/*
 * Builds a synthetic 8-bank cartridge from assembled source, runs one call on a fresh machine
 * loaded from it, and lists where two finished machines differ. `make` lays out the image once,
 * `machine` loads it and registers the traps, and `run` steps the CPU until the stop PC. While
 * `run` is stepping, a file-level pointer leads the write observer to that run's trace, so two
 * runs must not overlap, neither on two threads nor by starting one inside `on_write`. The set-up
 * helpers return closures that `run` applies before the first instruction, and `differences` takes
 * the outcomes of the same call made on two paths.
 */
#include "vl_testkit/trap_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/cart.hpp"

namespace vl_testkit::trap_bench {

namespace {

// Bound on the stepping loop, so that a call which never comes back ends as an error instead of
// hanging.
constexpr uint64_t kMaxSteps = 500'000;
constexpr size_t kBanks = 8;
// Seen through the upper window; masked with $3FFF it is offset $3000 of a bank, which the lower
// window shows at $B000.
constexpr uint16_t kBankMark = 0xF000;

// The run in progress, for the write observer (a plain function pointer).
struct Trace {
  // Both pointers borrow from the running `run` (its outcome and its call) and are valid only
  // during its loop.
  std::vector<BusWrite>* writes = nullptr;
  const std::function<void(Game&, size_t, uint16_t, uint8_t)>* on_write = nullptr;
};
Trace* g_trace = nullptr;

// The index is taken before the push, so it is the position of this very write, which is already
// in the trace when `on_write` sees it. An empty `on_write` tests false and is skipped.
void observe(Game& g, uint16_t address, uint8_t value) {
  if (!g_trace) return;
  const size_t index = g_trace->writes->size();
  g_trace->writes->push_back({address, value});
  if (*g_trace->on_write) (*g_trace->on_write)(g, index, address, value);
}

std::string hex(uint16_t v) { return fmt::format("${:04X}", v); }

// Appends "what: native vs rom" when the values differ.
template <class T>
void field(std::vector<std::string>& out, std::string_view what, const T& native, const T& rom) {
  if (native != rom) out.push_back(fmt::format("{}: {:#x} vs {:#x}", what, native, rom));
}

void flag(std::vector<std::string>& out, std::string_view what, bool native, bool rom) {
  if (native != rom) out.push_back(fmt::format("{}: {} vs {}", what, native, rom));
}

// Byte arrays, at most 8 lines each (then a count of the rest).
template <class A>
void bytes(std::vector<std::string>& out, std::string_view what, uint32_t base, const A& native,
           const A& rom) {
  // With 12 differing bytes this gives 8 lines and then "4 more differing bytes". The loop takes
  // its length from `native`, so `rom` needs at least as many elements.
  size_t shown = 0, more = 0;
  for (size_t i = 0; i < native.size(); ++i) {
    if (native[i] == rom[i]) continue;
    if (shown < 8) {
      out.push_back(fmt::format("{} ${:04X}: ${:02X} vs ${:02X}", what, base + i, native[i], rom[i]));
      ++shown;
    } else {
      ++more;
    }
  }
  if (more) out.push_back(fmt::format("{}: {} more differing bytes", what, more));
}

// Shows up to six writes from index `from`. "(end)" means that the trace has nothing at that
// index, as when it is a prefix of the other one.
std::string write_list(const std::vector<BusWrite>& w, size_t from) {
  std::string s;
  for (size_t i = from; i < w.size() && i < from + 6; ++i) {
    s += fmt::format("{}{}=${:02X}", s.empty() ? "" : " ", hex(w[i].address), w[i].value);
  }
  return s.empty() ? "(end)" : s;
}

}  // namespace

std::expected<Bench, std::string> Bench::make(std::string_view source, std::span<const BankSource> banks,
                                             std::span<const Family> families) {
  auto assembled = vl_rando::asm_::assemble(source);
  if (!assembled) return std::unexpected(assembled.error().text());
  cart::Cart c(kBanks);
  const uint8_t fixed = c.last_bank();
  for (const auto& chunk : assembled->chunks) {
    // Chunks without bytes are passed over before the range check, so an empty one may start
    // anywhere.
    if (chunk.bytes.empty()) continue;
    // The sum is computed wider than 16 bits: two bytes at $FFFF give $10001 and are refused
    // instead of wrapping to $0001.
    if (chunk.start < 0xC000 || chunk.start + chunk.bytes.size() > 0x10000) {
      return std::unexpected(fmt::format("chunk at {} outside $C000-$FFFF", hex(chunk.start)));
    }
    c.put(fixed, chunk.start, chunk.bytes);
  }
  auto& prg = c.prg();
  const auto fixed_begin = prg.begin() + static_cast<std::ptrdiff_t>(fixed * cart::kPrgBankBytes);
  // Copy first, then mark: the copy would otherwise wipe the bank number. The fixed bank is not
  // copied but is marked too, so whatever the source assembled at $F000 is replaced there as well.
  for (size_t b = 0; b < kBanks; ++b) {
    if (b != fixed) {
      std::copy(fixed_begin, fixed_begin + static_cast<std::ptrdiff_t>(cart::kPrgBankBytes),
                prg.begin() + static_cast<std::ptrdiff_t>(b * cart::kPrgBankBytes));
    }
    prg[b * cart::kPrgBankBytes + (kBankMark & 0x3FFF)] = static_cast<uint8_t>(b);
  }
  // These go in after the copies, so a bank source replaces just the bytes it assembles and the
  // rest of the bank still holds the fixed bank's code.
  for (const BankSource& bank : banks) {
    if (bank.bank >= kBanks) return std::unexpected(fmt::format("no PRG bank {}", bank.bank));
    auto code = vl_rando::asm_::assemble(bank.source);
    if (!code) return std::unexpected(fmt::format("bank {}: {}", bank.bank, code.error().text()));
    for (const auto& chunk : code->chunks) {
      if (chunk.bytes.empty()) continue;
      const size_t end = chunk.start + chunk.bytes.size();
      // `end` is one past the last byte, so a chunk that fills up to $BFFF has end $C000 and
      // passes.
      if (chunk.start < 0x8000 || end > 0xC000) {
        return std::unexpected(fmt::format("bank {}: chunk at {} outside $8000-$BFFF", bank.bank, hex(chunk.start)));
      }
      // $F000 - $4000 = $B000. A chunk of $10 bytes at $AFF0 ends at $B000 and passes; one byte
      // more would cover the number and is refused.
      const uint16_t mark = kBankMark - 0x4000;
      if (chunk.start <= mark && end > mark) {
        return std::unexpected(fmt::format("bank {}: chunk at {} covers the bank number at {}", bank.bank,
                                           hex(chunk.start), hex(mark)));
      }
      c.put(bank.bank, chunk.start, chunk.bytes);
    }
  }
  Bench bench;
  bench.ines_ = c.ines();
  bench.families_.assign(families.begin(), families.end());
  return bench;
}

Game Bench::machine() const {
  auto loaded = Game::from_ines(ines_);
  Game g = std::move(*loaded);
  vl_core::bank7_traps::register_bank7_traps(g);
  for (Family family : families_) family(g);
  g.cpu.cycles = kEntryCycle;
  // The frame never starts: every access sees the beam at line 241.
  g.ppu.frame_start_dot = std::numeric_limits<uint64_t>::max() / 2;
  return g;
}

// The path is chosen before the set-up runs, and the trap table or the untrapped mark is the only
// thing that differs between paths.
Outcome Bench::run(const Call& call, Path path) const {
  Outcome out;
  Game g = machine();
  if (path == Path::TableOff) g.traps.enabled = false;
  if (path == Path::Untrapped) g.set_untrapped(call.routine, true);
  // The set-up comes before the PC and the start cycle are taken: a PC it sets is overwritten, and
  // cycles it adds are not counted. Its writes are not traced either, since the observer is not
  // installed yet.
  if (call.setup) call.setup(g);
  g.cpu.pc = call.start;
  const uint64_t start = g.cpu.cycles;

  Trace trace{&out.writes, &call.on_write};
  g_trace = &trace;
  g.write_observer = observe;
  while (out.steps < kMaxSteps) {
    const uint16_t pc = g.cpu.pc;
    auto fault = vl_core::cpu::step_instruction(g);
    ++out.steps;
    if (fault) {
      out.error = fmt::format("at {}: {}", hex(pc), fault->message());
      break;
    }
    // Tested after the step, so at least one instruction runs even when start and stop are equal.
    // The first arrival at the stop PC ends the run.
    if (g.cpu.pc == call.stop) break;
  }
  // Unhooked before the machine moves into the outcome: `trace` is a local, and the machine
  // outlives it.
  g.write_observer = nullptr;
  g_trace = nullptr;
  // Goes by the PC and not by the step count, so a call that comes back on the very last allowed
  // step is no error. A fault keeps its own message.
  if (out.error.empty() && g.cpu.pc != call.stop) {
    out.error = fmt::format("no return to {} after {} instructions", hex(call.stop), out.steps);
  }
  // Cycles and machine are filled in after a failure too, so `differences` can still show the
  // state at that point.
  out.cycles = g.cpu.cycles - start;
  out.game = std::move(g);
  return out;
}

// The closure owns its steps and can be applied to many machines. An empty step is not skipped
// here: calling it throws `std::bad_function_call`.
Setup all(std::vector<Setup> steps) {
  return [steps = std::move(steps)](Game& g) {
    for (const auto& s : steps) s(g);
  };
}

Setup regs(uint8_t a, uint8_t x, uint8_t y, uint8_t p) {
  return [=](Game& g) {
    g.cpu.a = a;
    g.cpu.x = x;
    g.cpu.y = y;
    g.cpu.p = p;
  };
}

Setup ram(uint16_t address, std::vector<uint8_t> bytes) {
  return [address, bytes = std::move(bytes)](Game& g) {
    // A fresh cursor on every call, so the same set-up writes to the same place on each machine it
    // is applied to.
    uint16_t a = address;
    for (uint8_t b : bytes) {
      if (a >= 0x6000 && a < 0x8000) {
        g.battery_ram[a - 0x6000] = b;
      } else {
        // Everything outside $6000-$7FFF is folded into 2 KB: two bytes from $07FF on land in
        // `ram[0x7FF]` and `ram[0]`. The arrays are written directly, not through the bus.
        g.ram[a & 0x7FF] = b;
      }
      ++a;
    }
  };
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "\n  " + l;
  return s;
}

std::string case_test_name(size_t index, std::string_view text) {
  std::string s;
  // The cast matters because `isalnum` is undefined for negative values, which a plain `char` may
  // hold.
  for (char ch : text) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return fmt::format("{:03}_{}", index, s);
}

void pattern_ram(Game& g) {
  // Gives 3, 11, 17, 25 and so on. Neighbours are 7 apart before the low bit is set and 6 or 8
  // apart after it, also across the wrap at 256, so they never match; the set bit keeps each byte
  // from being zero.
  for (size_t i = 0; i < g.ram.size(); ++i) g.ram[i] = static_cast<uint8_t>(i * 7 + 3) | 1;
}

std::vector<std::string> differences(const Outcome& native, const Outcome& rom) {
  std::vector<std::string> out;
  // Run errors head the list, and the machines are still compared below them as long as both
  // outcomes hold one.
  if (!native.error.empty()) out.push_back("native: " + native.error);
  if (!rom.error.empty()) out.push_back("rom: " + rom.error);
  if (!native.game || !rom.game) return out;
  const Game& n = *native.game;
  const Game& r = *rom.game;

  field(out, "A", n.cpu.a, r.cpu.a);
  field(out, "X", n.cpu.x, r.cpu.x);
  field(out, "Y", n.cpu.y, r.cpu.y);
  field(out, "S", n.cpu.s, r.cpu.s);
  field(out, "P", n.cpu.p, r.cpu.p);
  field(out, "PC", n.cpu.pc, r.cpu.pc);
  flag(out, "NMI pending", n.cpu.nmi_pending, r.cpu.nmi_pending);
  flag(out, "IRQ pending", n.cpu.irq_pending, r.cpu.irq_pending);
  if (n.cpu.pending_exit != r.cpu.pending_exit) out.push_back("pending exit differs");

  bytes(out, "RAM", 0, n.ram, r.ram);
  // The base only labels the lines: index 5 of battery RAM prints as $6005.
  bytes(out, "battery RAM", 0x6000, n.battery_ram, r.battery_ram);

  field(out, "MMC1 shift", n.mmc1.shift, r.mmc1.shift);
  field(out, "MMC1 count", n.mmc1.count, r.mmc1.count);
  field(out, "MMC1 control", n.mmc1.control, r.mmc1.control);
  field(out, "MMC1 CHR 0", n.mmc1.chr0, r.mmc1.chr0);
  field(out, "MMC1 CHR 1", n.mmc1.chr1, r.mmc1.chr1);
  field(out, "MMC1 PRG", n.mmc1.prg, r.mmc1.prg);
  field(out, "PRG window $8000", n.prg_window[0], r.prg_window[0]);
  field(out, "PRG window $C000", n.prg_window[1], r.prg_window[1]);

  flag(out, "strobe", n.ports.strobe, r.ports.strobe);
  field(out, "pad 1", n.ports.pad1, r.ports.pad1);
  field(out, "pad 2", n.ports.pad2, r.ports.pad2);
  field(out, "shift register 1", n.ports.shift1, r.ports.shift1);
  field(out, "shift register 2", n.ports.shift2, r.ports.shift2);

  // Only the lengths are printed, so equal counts in this line mean that the contents differ.
  if (n.sound_log != r.sound_log) {
    out.push_back(fmt::format("sound log: {} vs {} writes", n.sound_log.size(), r.sound_log.size()));
  }

  const auto& np = n.ppu.unit;
  const auto& rp = r.ppu.unit;
  field(out, "PPU ctrl", np.ctrl, rp.ctrl);
  field(out, "PPU mask", np.mask, rp.mask);
  field(out, "PPU status", np.status, rp.status);
  field(out, "PPU OAM address", np.oam_addr, rp.oam_addr);
  field(out, "PPU v", np.v, rp.v);
  field(out, "PPU t", np.t, rp.t);
  field(out, "PPU fine x", np.fine_x, rp.fine_x);
  flag(out, "PPU w", np.w, rp.w);
  field(out, "PPU read buffer", np.read_buffer, rp.read_buffer);
  field(out, "PPU mirroring", np.mirroring, rp.mirroring);
  bytes(out, "VRAM", 0x2000, np.nt_ram, rp.nt_ram);
  bytes(out, "palette", 0x3F00, np.palette, rp.palette);
  bytes(out, "OAM", 0, np.oam, rp.oam);
  bytes(out, "CHR slot 0", 0x0000, np.chr[0], rp.chr[0]);
  bytes(out, "CHR slot 1", 0x1000, np.chr[1], rp.chr[1]);
  if (np.chr_bank != rp.chr_bank) out.push_back("CHR banks differ");
  field(out, "PPU register reads", n.ppu.reads, r.ppu.reads);
  field(out, "PPU register writes", n.ppu.writes, r.ppu.writes);
  if (n.ppu.last_write != r.ppu.last_write) out.push_back("last PPU write differs");
  field(out, "PPU port OAM address", n.ppu.oam_addr, r.ppu.oam_addr);
  if (n.ppu.chr_key != r.ppu.chr_key) out.push_back("CHR key differs");
  bytes(out, "sprite snapshot", 0, n.sprite_snapshot, r.sprite_snapshot);
  bytes(out, "palette snapshot", 0, n.palette_snapshot, r.palette_snapshot);

  if (native.writes != rom.writes) {
    size_t i = 0;
    while (i < native.writes.size() && i < rom.writes.size() && native.writes[i] == rom.writes[i]) ++i;
    // `i` is the first index at which the traces part. If one is a prefix of the other, `i` is the
    // shorter length and that side prints "(end)".
    out.push_back(fmt::format("bus writes differ from #{} ({} vs {} writes): native {} / rom {}", i,
                              native.writes.size(), rom.writes.size(), write_list(native.writes, i),
                              write_list(rom.writes, i)));
  }
  return out;
}

}  // namespace vl_testkit::trap_bench
