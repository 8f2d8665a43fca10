/*
 * Checks native trap handlers against the ROM code they replace. Each audited call copies the
 * console, runs the handler on the real one, then interprets the ROM routine on the copy until it
 * leaves the same way, and compares registers, RAM and battery RAM. Results gather in the report
 * of the one registered Audit; cycle differences are tallied apart and are not failures. The file
 * also makes pad tracks to drive such runs, from a seed or from a movie.
 */
#include "vl_testkit/trap_audit.hpp"

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_core/cpu.hpp"
#include "vl_verify/movie_bk2.hpp"
#include "vl_verify/movie_fm2.hpp"

namespace vl_testkit::trap_audit {

namespace {

constexpr uint64_t kReplaySteps = 10'000'000;
constexpr size_t kMaxFailures = 20;
constexpr size_t kMovieBytes = 64u << 20;

// The audit whose wrappers are registered (wrappers are plain function pointers).
Audit* g_audit = nullptr;

// Compares with bit 0x20 set on both sides, which folds ASCII letter case: ".FM2" matches ".fm2".
bool ends_with(const std::string& s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = s[s.size() - tail.size() + i];
    if ((c | 0x20) != (tail[i] | 0x20)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> Report::never_reached() const {
  std::vector<std::string_view> out;
  for (const auto& [address, name] : names) {
    if (!per_routine.contains(address)) out.push_back(name);
  }
  return out;
}

std::string Report::summary() const {
  std::string s;
  for (const auto& [address, name] : names) {
    const auto it = per_routine.find(address);
    s += fmt::format("${:04X} {}: {}\n", address, name, it == per_routine.end() ? 0 : it->second);
  }
  const auto missing = never_reached();
  s += fmt::format("{} of {} routines never reached", missing.size(), names.size());
  for (auto name : missing) s += fmt::format("\n  {}", name);
  return s;
}

// A positive gap means the ROM code took more cycles than the handler and its charge.
std::string Report::gap_text() const {
  std::string s;
  for (const auto& [address, by_gap] : gaps) {
    for (const auto& [gap, n] : by_gap) s += fmt::format("\n  ${:04X}: ROM {:+} cycles on {} calls", address, gap, n);
  }
  return s;
}

// The newest Audit takes over the global pointer; the destructor clears it only if it is still its
// own.
Audit::Audit() { g_audit = this; }

Audit::~Audit() {
  if (g_audit == this) g_audit = nullptr;
}

void Audit::wrap_one(Game& g, std::string_view name, uint16_t address, vl_core::traps::TrapHandler wrapper,
                     uint64_t cycles) {
  g.traps.register_with_cycles(name, 7, address, wrapper, cycles);
  report.names[address] = name;
}

// Moves both images out of the source so that the whole-object assignment does not copy them, then
// gives them back. The target keeps its own images when the sizes match, without comparing
// contents, so a reused target must have held the same program. The two consoles must be different
// objects.
void copy_mutable(Game& to, Game& from) {
  std::vector<uint8_t> keep_prg = std::move(to.prg);
  std::vector<uint8_t> keep_chr = std::move(to.chr);
  std::vector<uint8_t> from_prg = std::move(from.prg);
  std::vector<uint8_t> from_chr = std::move(from.chr);
  to = from;  // everything but the two images, which are empty in `from` now
  from.prg = std::move(from_prg);
  from.chr = std::move(from_chr);
  to.prg = keep_prg.size() == from.prg.size() ? std::move(keep_prg) : from.prg;
  to.chr = keep_chr.size() == from.chr.size() ? std::move(keep_chr) : from.chr;
  // Otherwise writes made by the replay would also reach the observer of the real console.
  to.write_observer = nullptr;
}

// Keeps one console per nesting depth, so an audited call made inside a handler does not overwrite
// the outer call's copy. Holding them by pointer keeps the outer reference valid when the list
// grows.
Game& Audit::replay_for(Game& g) {
  while (replays_.size() <= depth) replays_.push_back(std::make_unique<Game>());
  Game& rom = *replays_[depth];
  copy_mutable(rom, g);
  return rom;
}

void audit_call(Game& g, std::string_view name, uint16_t address, vl_core::traps::TrapHandler handler,
                uint64_t cycles) {
  Audit* a = g_audit;
  if (!a) {
    handler(g);
    return;
  }
  // The copy has to be taken before the handler runs, as both sides must start from the same
  // state.
  Game& rom = a->replay_for(g);
  const uint8_t level = g.cpu.s;  // the return address is already pushed
  const uint64_t start = g.cpu.cycles;
  ++a->depth;
  handler(g);
  --a->depth;
  const auto exit = g.cpu.pending_exit;
  const bool returns = exit.kind == vl_core::traps::ExitKind::Return;

  // With traps off, the copy runs the ROM's own instructions instead of the handler under test.
  rom.traps.enabled = false;
  rom.cpu.pc = address;
  // A return pops the two address bytes, so from level $FB the ROM must end at $FD; the cast wraps
  // as the 8-bit stack pointer does. Another exit must match the handler's stack level and, below,
  // its target address.
  const auto want_s = static_cast<uint8_t>(returns ? level + 2 : g.cpu.s);
  std::string fault;
  uint64_t steps = 0;
  for (;;) {
    if (++steps > kReplaySteps) {
      fault = "the ROM code did not come back";
      break;
    }
    if (auto f = vl_core::cpu::step_instruction(rom)) {
      fault = f->message();
      break;
    }
    if (rom.cpu.s == want_s && (returns || rom.cpu.pc == exit.address)) break;
  }

  Report& r = a->report;
  ++r.calls;
  ++r.per_routine[address];
  // The registered charge comes after the handler (fire_trap adds it).
  const uint64_t native_cycles = g.cpu.cycles - start + cycles;
  const uint64_t rom_cycles = rom.cpu.cycles - start;
  if (fault.empty() && rom_cycles != native_cycles) {
    ++r.gaps[address][static_cast<int64_t>(rom_cycles) - static_cast<int64_t>(native_cycles)];
  }
  const bool regs_same = rom.cpu.a == g.cpu.a && rom.cpu.x == g.cpu.x && rom.cpu.y == g.cpu.y &&
                         rom.cpu.p == g.cpu.p && rom.cpu.s == want_s;
  const bool same = fault.empty() && regs_same && rom.ram == g.ram && rom.battery_ram == g.battery_ram;
  // Only the first 20 failures are kept as text, while the call counts go on.
  if (!same && r.failures.size() < kMaxFailures) {
    r.failures.push_back(fault.empty()
                             ? fmt::format("{} at frame {}: RAM {}, battery RAM {}, registers {}", name,
                                           g.frame_counter, rom.ram == g.ram ? "same" : "differs",
                                           rom.battery_ram == g.battery_ram ? "same" : "differs",
                                           regs_same ? "same" : "differ")
                             : fmt::format("{} at frame {}: replay: {}", name, g.frame_counter, fault));
  }
}

std::vector<uint8_t> pad_walk(uint32_t seed, size_t frames) {
  std::vector<uint8_t> pads;
  pads.reserve(frames);
  // This xorshift would stay at zero forever if started there, so seed 0 becomes 1. The same seed
  // gives the same walk.
  uint32_t x = seed ? seed : 1;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (pads.size() < frames) {
    const uint32_t r = next();
    // Start alone one time in eight, else a pad byte without Start and Select.
    const uint8_t pad = (r & 7) == 0 ? 0x08 : static_cast<uint8_t>((r >> 8) & 0xF3);
    // Each pad is held for 4 to 35 frames.
    const size_t hold = 4 + (next() % 32);
    for (size_t i = 0; i < hold && pads.size() < frames; ++i) pads.push_back(pad);
    pads.push_back(0);  // a release, so that held buttons are pressed anew
  }
  // The release can run one past the end: for 10 frames and a hold of 12, ten pads and a release
  // make 11, cut back to 10.
  pads.resize(frames);
  return pads;
}

// The file name's ending picks the parser, and only the first pad's track is returned.
std::expected<std::vector<uint8_t>, std::string> movie_pads(const std::string& path) {
  auto bytes = vl_base::file::read_file(path, kMovieBytes);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", path, bytes.error().message()));
  if (ends_with(path, ".fm2")) {
    auto movie = vl_verify::movie_fm2::parse_fm2_bytes(*bytes);
    if (!movie) return std::unexpected(movie.error().display());
    return movie->pad1_track();
  }
  if (ends_with(path, ".bk2")) {
    auto movie = vl_verify::movie_bk2::parse_bk2_zip(*bytes);
    if (!movie) return std::unexpected(movie.error().display());
    return movie->pad1_track();
  }
  return std::unexpected(fmt::format("{}: not an .fm2 or .bk2 movie", path));
}

}  // namespace vl_testkit::trap_audit
