/*
 * Checks native routines against the ROM code they stand for, and makes random fixed banks to try
 * such checks on. audit_run swaps each trap's handler for a numbered wrapper; the wrapper reaches
 * on_call, which copies the machine, runs the native handler, lets replay interpret the same call
 * on the copy, and notes differences in the Audit. The wrappers find their data through g_context,
 * so one audit can run at a time. random_call_graph draws routines from last to first, then places
 * them from first to last.
 */
#include "vl_testkit/coverage_audit.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "vl_core/cpu.hpp"
#include "vl_rando/asm.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/trap_policy.hpp"

namespace vl_testkit::coverage_audit {

namespace {

using vl_core::traps::ExitKind;
using vl_core::traps::TrapExit;
using vl_core::traps::TrapHandler;
using vl_core::traps::TrapInfo;

// Bounds one interpreted call, so ROM code that loops forever cannot hang a test.
constexpr uint64_t kMaxSteps = 10'000'000;
constexpr uint8_t kRts = 0x60, kRti = 0x40, kJmp = 0x4C, kJmpInd = 0x6C;
constexpr size_t kFailuresKept = 20;
constexpr size_t kUncoveredKept = 64;

std::array<uint8_t, 256> instruction_sizes() {
  std::array<uint8_t, 256> sizes;
  sizes.fill(1);  // an undocumented opcode faults on its first byte
  for (const auto& o : vl_rando::asm_::opcode_table()) sizes[o.byte] = uint8_t(vl_rando::asm_::mode_size(o.mode));
  return sizes;
}

// The opcode at a PC without a bus access (code runs from RAM, PRG-RAM or PRG).
uint8_t opcode_at(const Game& g, uint16_t pc) {
  // The 2 KiB of RAM repeat up to $1FFF, hence the mask.
  if (pc < 0x2000) return g.ram[pc & 0x7FF];
  if (pc >= 0x6000 && pc < 0x8000) return g.battery_ram[pc - 0x6000];
  if (pc >= 0x8000) return g.prg_byte(pc);
  return 0;
}

// True when the window at $C000 shows the last 16 KiB; for a 128 KiB image that is offset $1C000.
bool fixed_bank_mapped(const Game& g) { return g.prg.size() >= 0x4000 && g.prg_window[1] == g.prg.size() - 0x4000; }

// --- the per-call audit: one handler per registered trap, found by its slot number ---------------

constexpr size_t kSlots = 1024;

struct Slot {
  TrapInfo info;
  // Points into the map that audit_run keeps until its frames are done.
  const BankBytes* covered = nullptr;  // null for traps below $C000
};

struct Context {
  std::vector<Slot> slots;
  Audit* audit = nullptr;
  BankBytes ignored;
};
// The audit in progress; trap handlers are plain function pointers.
Context* g_context = nullptr;

// Runs one trapped call both ways and compares the results. The game goes on with the native
// outcome; the copy is dropped at the end.
void on_call(Game& g, size_t slot) {
  const Slot& s = g_context->slots[slot];
  const TrapInfo& t = s.info;
  // A trap that does not claim to match its ROM code has nothing to be compared with, so it runs
  // unaudited and uncounted.
  if (!t.reproduces_rom()) {
    t.handler(g);
    return;
  }
  // The copy must be taken before the handler changes anything, as it is the ROM code's starting
  // state.
  Game rom = g;
  const uint8_t level = g.cpu.s;  // the return address is already pushed
  t.handler(g);
  const TrapExit exit = g.cpu.pending_exit;
  const bool returns = exit.kind == ExitKind::Return;
  rom.cpu.pc = t.address;
  // The copy still has the cycle count from the moment of the call, so both durations are measured
  // from here.
  const uint64_t start = rom.cpu.cycles;
  BankBytes executed;
  const Replay r = replay(rom, level, exit, g.cpu.s, &executed);

  Audit& a = *g_context->audit;
  ++a.calls;
  ++a.per_routine[t.address];
  // After a failed replay the copy stopped partway, so comparing its state or cycles would mean
  // nothing.
  if (!r.error.empty()) {
    if (a.failures.size() < kFailuresKept)
      a.failures.push_back(fmt::format("{} at frame {}: ROM code {}", t.name, g.frame_counter, r.error));
    return;
  }
  // The charge covers the final RTS, which the ROM run has done and the native leaves to the
  // chain's caller (two bytes still on the stack).
  const uint64_t native_cycles = g.cpu.cycles - start + t.cycles;
  const uint64_t rom_cycles = rom.cpu.cycles - start;
  // A positive gap means that the ROM code took longer: 42 ROM cycles against 40 native ones count
  // under +2.
  if (rom_cycles != native_cycles) {
    ++a.gaps[t.address][static_cast<int64_t>(rom_cycles) - static_cast<int64_t>(native_cycles)];
  }
  // The native side still has its return bytes on the stack, so they are added before S is
  // compared: with S at $FB, an RTS brings the ROM copy to $FD. RTI pulls three bytes, the first
  // being P, which the native has not pulled yet; P is then left out of the comparison.
  const bool rti = returns && r.last_opcode == kRti;
  const auto native_s = static_cast<uint8_t>(g.cpu.s + (returns ? (rti ? 3 : 2) : 0));
  const bool regs_same = rom.cpu.a == g.cpu.a && rom.cpu.x == g.cpu.x && rom.cpu.y == g.cpu.y &&
                         (rti || rom.cpu.p == g.cpu.p) && rom.cpu.s == native_s;
  // All of RAM is compared, the stack page too, so bytes left below S by the ROM code's own pushes
  // must match as well.
  if (a.failures.size() < kFailuresKept && (rom.ram != g.ram || rom.battery_ram != g.battery_ram || !regs_same)) {
    a.failures.push_back(fmt::format("{} at frame {}: RAM {}, battery RAM {}, registers {}", t.name,
                                     g.frame_counter, rom.ram == g.ram ? "same" : "differs",
                                     rom.battery_ram == g.battery_ram ? "same" : "differs",
                                     regs_same ? "same" : "differ"));
  }
  if (s.covered) {
    // What remains are executed bytes that are neither in the trap's coverage nor on the ignored
    // list; each is kept as a CPU address.
    const BankBytes outside = executed & ~*s.covered & ~g_context->ignored;
    if (outside.any()) {
      auto& list = a.uncovered[t.address];
      for (size_t i = 0; i < outside.size() && list.size() < kUncoveredKept; ++i)
        if (outside[i]) list.insert(uint16_t(0xC000 + i));
    }
  }
}

// A handler receives the game and nothing else, so the slot number is built into the function
// itself: one instance per slot.
template <size_t I>
void slot_handler(Game& g) {
  on_call(g, I);
}

template <size_t... I>
constexpr std::array<TrapHandler, sizeof...(I)> make_slots(std::index_sequence<I...>) {
  return {&slot_handler<I>...};
}

constexpr std::array<TrapHandler, kSlots> kSlotHandlers = make_slots(std::make_index_sequence<kSlots>());

// --- random call graphs -----------------------------------------------------------------------------

// Assembly lines with their exact size in bytes.
struct Code {
  std::vector<std::string> lines;
  size_t size = 0;

  // `bytes` must be what the assembler will emit for the line. Placement relies on these sums, and
  // random_call_graph checks them after assembling.
  Code& op(std::string line, size_t bytes) {
    lines.push_back(std::move(line));
    size += bytes;
    return *this;
  }
  Code& label(const std::string& name) {
    lines.push_back(name + ":");
    return *this;
  }
  Code& add(const Code& other) {
    lines.insert(lines.end(), other.lines.begin(), other.lines.end());
    size += other.size;
    return *this;
  }
};

// A statement that uses A and memory only.
Code plain(vl_rando::rng::Rng& rng) {
  // X has to survive because loops count in it. The stores go to $60-$62, away from the $40-$47
  // inputs that branches read.
  Code c;
  switch (rng.index(4)) {
    case 0: return c.op("INC $60", 2);
    case 1: return c.op(fmt::format("LDA #${:02X}", rng.index(256)), 2).op("STA $61", 2);
    case 2: return c.op(fmt::format("LDA ${:02X}", 0x40 + rng.index(8)), 2).op("CLC", 1).op("ADC #3", 2).op("STA $62", 2);
    default: return c.op("NOP", 1);
  }
}

std::string zp_input(vl_rando::rng::Rng& rng) { return fmt::format("LDA ${:02X}", 0x40 + rng.index(8)); }

constexpr const char* kBranches[] = {"BEQ", "BNE", "BMI", "BPL", "BCC", "BCS"};

// Routines run at most this many routines per call (themselves included), so that calls stay
// short however the graph is drawn.
constexpr uint64_t kRunsPerCall = 24;

struct RandomRoutine {
  Code code;              // without its ending
  std::string jump;       // the ending's JMP target, empty for RTS
  bool falls = false;     // runs on into the next routine (a JMP to it when it cannot)
  uint64_t runs = 1;      // routines one call runs, at most
};

// Routine i, drawn after every later one (whose run counts it needs). Its `m{i}` label lies at
// one statement boundary or inside a loop.
RandomRoutine random_routine(vl_rando::rng::Rng& rng, size_t i, size_t n, const std::vector<RandomRoutine>& later) {
  RandomRoutine r;
  Code& c = r.code;
  const size_t statements = 2 + rng.index(6);
  // The label follows statement `mid_at`, counted from 1. If that is the last statement, a jump to
  // it runs just the ending.
  const size_t mid_at = 1 + rng.index(statements);
  const std::string mid = fmt::format("m{}", i);
  size_t labels = 0;
  auto local = [&] { return fmt::format("l{}_{}", i, labels++); };
  // A later routine whose runs still fit the budget, or none.
  auto callee = [&]() -> std::optional<size_t> {
    if (i + 1 >= n) return std::nullopt;
    // Picking a later index alone keeps the graph free of cycles, so every call ends.
    const size_t j = i + 1 + rng.index(n - i - 1);
    // With 10 runs so far, a callee of 15 would make 25 and is refused.
    if (r.runs + later[j].runs > kRunsPerCall) return std::nullopt;
    return j;
  };
  for (size_t s = 0; s < statements; ++s) {
    bool mid_placed = false;
    switch (rng.index(8)) {
      case 1: {
        const std::string skip = local();
        c.op(zp_input(rng), 2).op(fmt::format("{} {}", kBranches[rng.index(6)], skip), 2).add(plain(rng)).label(skip);
        break;
      }
      case 2:
        if (auto j = callee()) {
          c.op(fmt::format("JSR r{}", *j), 3);
          r.runs += later[*j].runs;
        } else {
          c.add(plain(rng));
        }
        break;
      // The body holds plain statements and no calls, so looping does not multiply the run count.
      // A jump to the middle label arrives with any X; even 0 ends, after 256 passes.
      case 3: {
        const std::string top = local();
        c.op(fmt::format("LDX #{}", 1 + rng.index(4)), 2).label(top).add(plain(rng));
        if (s + 1 == mid_at && rng.chance(1, 2)) {
          c.label(mid);
          mid_placed = true;
        }
        c.add(plain(rng)).op("DEX", 1).op(fmt::format("BNE {}", top), 2);
        break;
      }
      // AND #3 keeps Y within the routine's own four table bytes.
      case 4:
        c.op(zp_input(rng), 2).op("AND #3", 2).op("TAY", 1).op(fmt::format("LDA t{},Y", i), 3).op("STA $63", 2);
        break;
      // The two words after the JSR are data that the dispatcher reads. A is 0 or 1 and selects
      // the first or second target, and both paths meet at `end`.
      case 5: {
        const std::string t0 = local(), t1 = local(), end = local();
        c.op(zp_input(rng), 2).op("AND #1", 2).op("JSR dispatch", 3).op(fmt::format(".word {}, {}", t0, t1), 4);
        c.label(t0).add(plain(rng)).op(fmt::format("JMP {}", end), 3).label(t1).add(plain(rng)).label(end);
        break;
      }
      // Reads a routine's first byte as data. Any routine will do, earlier ones too, because
      // nothing is called.
      case 6:
        c.op(fmt::format("{} r{}", rng.chance(1, 2) ? "LDA" : "CMP", rng.index(n)), 3).op("STA $64", 2);
        break;
      default: c.add(plain(rng)); break;
    }
    if (s + 1 == mid_at && !mid_placed) c.label(mid);
  }
  // Draws 0-5 end in RTS, 6-7 try a jump, and 8-9 run on into the next routine, or try a jump if
  // that exceeds the budget. A jump to an `m` label is charged the target's full runs, which is an
  // upper bound.
  const uint64_t ending = rng.index(10);
  if (ending >= 6 && i + 1 < n) {
    if (ending >= 8 && r.runs + later[i + 1].runs <= kRunsPerCall) {
      r.falls = true;
      r.runs += later[i + 1].runs;
    } else if (auto j = callee()) {
      r.jump = fmt::format("{}{}", rng.chance(1, 2) ? "r" : "m", *j);
      r.runs += later[*j].runs;
    }
  }
  return r;
}

// Jumps to entry A of the word table behind the calling JSR. The pulled address is that of the
// JSR's last byte, one before the table, hence the first INY: A = 1 gives Y = 3, the second word.
// As the return address is gone, the target's RTS ends the routine that held the JSR.
constexpr const char* kDispatch = R"(
dispatch:
  ASL A
  TAY
  PLA
  STA $00
  PLA
  STA $01
  INY
  LDA ($00),Y
  STA $02
  INY
  LDA ($00),Y
  STA $03
  JMP ($0002)
)";
constexpr size_t kDispatchSize = 21;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "random_call_graph: %s\n", what.c_str());
  std::abort();
}

}  // namespace

Replay replay(Game& rom, uint8_t level, TrapExit exit, uint8_t exit_s, BankBytes* executed) {
  const std::array<uint8_t, 256> sizes = instruction_sizes();
  Replay r;
  const bool enabled = rom.traps.enabled;
  // With the table on, the copy would run native handlers instead of the ROM code under test.
  rom.traps.enabled = false;
  const bool returns = exit.kind == ExitKind::Return;
  const bool mark = executed && fixed_bank_mapped(rom);
  bool ended = false;
  while (r.steps < kMaxSteps) {
    const uint16_t pc = rom.cpu.pc;
    const uint8_t op = opcode_at(rom, pc);
    if (mark && pc >= 0xC000) {
      // Marked before the step, while PC still points at the opcode. The 32-bit counter lets an
      // instruction at the top of memory stop at $10000 rather than wrap.
      for (uint32_t a = pc; a < uint32_t(pc) + sizes[op] && a < 0x10000; ++a) executed->set(a - 0xC000);
    }
    ++r.steps;
    if (auto fault = vl_core::cpu::step_instruction(rom)) {
      r.error = fmt::format("at ${:04X}: {}", pc, fault->message());
      break;
    }
    r.last_opcode = op;
    // Nested calls do not end the replay: with `level` $FB, an inner RTS brings S back to $FB, a
    // lift of 0, while the final RTS reaches $FD and an RTI $FE. The cast keeps this right when S
    // wraps.
    const auto lifted = static_cast<uint8_t>(rom.cpu.s - level);
    if (returns ? (op == kRts || op == kRti) && (lifted == 2 || lifted == 3)
                : rom.cpu.pc == exit.address && rom.cpu.s == exit_s) {
      ended = true;
      break;
    }
  }
  if (!ended && r.error.empty()) r.error = fmt::format("did not end after {} instructions", r.steps);
  rom.traps.enabled = enabled;
  return r;
}

std::map<uint16_t, BankBytes> coverage_of(std::span<const uint8_t> bank, std::span<const uint16_t> traps) {
  std::map<uint16_t, BankBytes> out;
  std::vector<uint16_t> entries;
  for (uint16_t t : traps)
    if (t >= 0xC000) entries.push_back(t);
  // All entries go in together, since the derived map depends on the whole set; traps below $C000
  // were dropped above.
  const auto rows = vl_rando::trap_policy::derive_routines(bank, entries);
  for (uint16_t t : entries) {
    BankBytes& covered = out[t];
    for (const auto& range : vl_rando::trap_policy::trap_coverage(t, bank, rows))
      for (uint32_t a = range.start; a < range.end; ++a) covered.set(a - 0xC000);
  }
  return out;
}

AuditRun audit_run(std::span<const uint8_t> ines, const std::function<void(Game&)>& register_traps, int frames,
                   const std::function<uint8_t(int)>& pad) {
  AuditRun run;
  auto loaded = Game::from_ines(ines);
  if (!loaded) {
    run.error = loaded.error().message();
    return run;
  }
  Game on = *loaded;
  register_traps(on);
  // There is one wrapper function per slot, so a larger table cannot be wrapped.
  if (on.traps.size() > kSlots) {
    run.error = fmt::format("{} traps, at most {} can be audited", on.traps.size(), kSlots);
    return run;
  }
  Context ctx;
  ctx.audit = &run.audit;
  for (uint16_t a : vl_rando::trap_policy::ignored_addrs()) ctx.ignored.set(a - 0xC000);
  std::vector<uint16_t> addresses;
  for (const auto& [address, info] : on.traps.iter()) {
    addresses.push_back(address);
    ctx.slots.push_back({info, nullptr});
  }
  const std::vector<uint8_t> bank(on.prg.end() - 0x4000, on.prg.end());
  const auto covered = coverage_of(bank, addresses);
  // Slot i gets wrapper i, which is how on_call finds the original handler again. Looping over the
  // slots and not the table allows registering meanwhile.
  for (size_t i = 0; i < ctx.slots.size(); ++i) {
    Slot& slot = ctx.slots[i];
    if (auto it = covered.find(slot.info.address); it != covered.end()) slot.covered = &it->second;
    TrapInfo wrapped = slot.info;
    wrapped.handler = kSlotHandlers[i];
    on.traps.register_info(wrapped);
  }
  Game off = *loaded;
  // Registered here as well, so that any other effect of `register_traps` is the same on both
  // machines.
  register_traps(off);
  off.traps.enabled = false;
  on.reset();
  off.reset();
  // Must be set before the first step, as the wrappers read it. `pad` is called twice per frame
  // and must answer the same both times, or the runs part.
  g_context = &ctx;
  for (int frame = 0; frame < frames; ++frame) {
    on.step(pad(frame));
    off.step(pad(frame));
  }
  g_context = nullptr;
  run.same_ram = on.ram == off.ram;
  run.cycles_on = on.cpu.cycles;
  run.cycles_off = off.cpu.cycles;
  return run;
}

std::string gap_text(const Audit& a) {
  std::string s;
  for (const auto& [address, gaps] : a.gaps) {
    for (const auto& [gap, n] : gaps) s += fmt::format("\n  ${:04X}: ROM {:+} cycles on {} calls", address, gap, n);
  }
  return s;
}

std::string uncovered_text(const Audit& a) {
  std::string s;
  for (const auto& [address, list] : a.uncovered) {
    s += fmt::format("\n  ${:04X} ran outside its coverage:", address);
    for (uint16_t u : list) s += fmt::format(" ${:04X}", u);
  }
  return s;
}

void interpreting_trap(Game& g) {
  const bool enabled = g.traps.enabled;
  g.traps.enabled = false;
  const uint8_t level = g.cpu.s;
  // The default exit; a jump out replaces it below.
  g.cpu.pending_exit = TrapExit::ret();
  for (uint64_t steps = 0; steps < kMaxSteps; ++steps) {
    const uint8_t op = opcode_at(g, g.cpu.pc);
    // Stops before the RTS instead of running it, because the caller performs the return. Inner
    // routines return with S below `level`, so theirs are interpreted.
    if (op == kRts && g.cpu.s == level) break;
    if (vl_core::cpu::step_instruction(g)) break;
    // S two above `level` means the routine has dropped its return address, as the dispatcher
    // does, so the jump leaves it for good.
    if ((op == kJmp || op == kJmpInd) && g.cpu.s == static_cast<uint8_t>(level + 2)) {
      g.cpu.pending_exit = TrapExit::continue_at(g.cpu.pc);
      break;
    }
  }
  g.traps.enabled = enabled;
}

CallGraph random_call_graph(uint64_t seed, size_t n) {
  auto rng = vl_rando::rng::Rng::from_seed(seed);
  std::vector<RandomRoutine> routines(n);
  // Last to first, since a routine needs the run counts of those it may call.
  for (size_t i = n; i-- > 0;) routines[i] = random_routine(rng, i, n, routines);

  using vl_rando::trap_policy::kPadding1End;
  using vl_rando::trap_policy::kPadding1Start;
  using vl_rando::trap_policy::kPadding2End;
  using vl_rando::trap_policy::kPadding2Start;
  constexpr std::array<std::pair<uint32_t, uint32_t>, 3> kRegions{
      {{0xC000, kPadding1Start}, {kPadding1End, kPadding2Start}, {kPadding2End, 0xFF00}}};
  // The longest ending is a JMP of three bytes.
  constexpr uint32_t kEndingMax = 3;
  size_t region = 0;
  uint32_t at = 0xC000;
  std::string source = fmt::format(".org ${:04X}\n{}t0:\n", at, kDispatch);
  for (size_t i = 1; i < n; ++i) source += fmt::format("t{} = t0 + {}\n", i, 4 * i);
  source += fmt::format(".res {}, $A5\n", 4 * n);
  std::vector<size_t> sizes{kDispatchSize + 4 * n};
  at += uint32_t(sizes.back());

  std::vector<uint16_t> planned;
  bool fell = false;  // the previous routine runs on into this one
  for (size_t i = 0; i < n; ++i) {
    Code c = routines[i].code;
    // A routine that the previous one runs into must follow it directly, so a move to the next
    // region happens only when nothing fell through.
    if (!fell && at + c.size + kEndingMax > kRegions[region].second) {
      if (++region == kRegions.size()) fail(fmt::format("{} routines do not fit", n));
      at = kRegions[region].first;
    }
    if (at + c.size + kEndingMax > kRegions[region].second) fail("a routine does not fit its region");
    // Running on is kept only if the next routine also fits this region; otherwise a JMP takes its
    // place. `falls` is never set on the last routine, so i + 1 exists.
    fell = routines[i].falls &&
           at + c.size + routines[i + 1].code.size + kEndingMax <= kRegions[region].second;
    if (routines[i].falls && !fell) {
      c.op(fmt::format("JMP r{}", i + 1), 3);
    } else if (!routines[i].jump.empty()) {
      c.op("JMP " + routines[i].jump, 3);
    } else if (!fell) {
      c.op("RTS", 1);
    }
    // Each .org opens a new chunk, which lets the checks below match chunk k with sizes[k]; the
    // first is the dispatcher with the tables.
    source += fmt::format(".org ${:04X}\nr{}:\n", at, i);
    for (const auto& line : c.lines) source += "  " + line + "\n";
    planned.push_back(uint16_t(at));
    sizes.push_back(c.size);
    at += uint32_t(c.size);
    if (!fell) at += uint32_t(rng.index(4));  // a gap of $FF
  }
  source += ".org $FFFA\n  .word r0, r0, r0\n";

  auto assembled = vl_rando::asm_::assemble(source);
  if (!assembled) fail(assembled.error().text());
  // One chunk per .org: the planned sizes must be the assembled ones, or routines would overlap.
  if (assembled->chunks.size() != sizes.size() + 1) fail("unexpected chunks");
  for (size_t k = 0; k < sizes.size(); ++k)
    if (assembled->chunks[k].bytes.size() != sizes[k]) fail(fmt::format("chunk {} has an unplanned size", k));
  CallGraph g;
  g.bank.assign(0x4000, 0xFF);
  for (const auto& chunk : assembled->chunks) {
    if (chunk.start < 0xC000 || chunk.start + chunk.bytes.size() > 0x10000) fail("chunk outside the bank");
    std::copy(chunk.bytes.begin(), chunk.bytes.end(), g.bank.begin() + (chunk.start - 0xC000));
  }
  g.routines = std::move(planned);
  return g;
}

}  // namespace vl_testkit::coverage_audit
