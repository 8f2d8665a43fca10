#include "vl_core/routines/wide_gameplay.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/rom_run.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::wide_gameplay {

namespace {

using routine_common::pull;
using routine_common::push;
using routine_common::set_nz;

constexpr std::string_view kSpawnName = "wide_overworld1";
constexpr std::string_view kBlobsName = "wide_L841B";
constexpr uint8_t kBank0 = 0;
constexpr uint8_t kHiddenY = 0xF8;
constexpr int kWindow = 248;  // x of the picture's last 8 columns

constexpr uint8_t kOpJsr = 0x20;
constexpr uint8_t kOpRts = 0x60;

bool bit(uint8_t set, unsigned i) { return (set >> i) & 1; }
void put_bit(uint8_t& set, unsigned i, bool on) {
  set = static_cast<uint8_t>(on ? (set | (1u << i)) : (set & ~(1u << i)));
}
uint8_t low(int v) { return static_cast<uint8_t>(v & 0xFF); }

// --- traps and range bytes ------------------------------------------------------------

void register_traps(Game& g) {
  g.traps.register_with_cycles(kSpawnName, kBank0, kSpawnAddress, wide_spawn, 0);
  // The ROM's 8-bit code near a frame's end would see widened positions: the
  // native routine must always run.
  g.traps.register_with_cycles(kBlobsName, kBank0, kBlobsAddress, wide_blobs, 0, traps::RomCode::Absent);
}

void unregister_own(Game& g, uint16_t address, std::string_view name) {
  const traps::TrapInfo* t = g.traps.get(address);
  if (t != nullptr && t->name == name) g.traps.unregister(address);
}

void unregister_traps(Game& g) {
  unregister_own(g, kSpawnAddress, kSpawnName);
  unregister_own(g, kBlobsAddress, kBlobsName);
}

// Writes the pattern for the margin when the four bytes hold one of the 21
// own patterns; other content (a ROM that moved the table) is left alone.
void write_range(Game& g, unsigned margin_px) {
  if (g.prg.size() < kRangeOffset + 4) return;
  const auto at = g.prg.begin() + static_cast<ptrdiff_t>(kRangeOffset);
  bool own = false;
  for (unsigned tiles = 0; tiles <= kMaxTiles && !own; ++tiles) {
    const auto p = range_bytes(8 * tiles);
    own = std::equal(p.begin(), p.end(), at);
  }
  if (!own) return;
  const auto want = range_bytes(margin_px);
  if (!std::equal(want.begin(), want.end(), at)) g.write_prg(kRangeOffset, want);
}

void clear_lists(WideGameplayState& w) {
  w.tracked = 0;
  w.hidden = 0;
  w.pending_len = 0;
  w.frame_len = 0;
  w.drawn_this_frame = false;
}

// --- the ROM routine's cost -----------------------------------------------------------

struct RomCost {
  uint64_t cycles = 0;
  uint8_t p = 0;  // the flags the ROM's instructions leave
};

uint8_t peek_opcode(const Game& g, uint16_t pc) {
  if (pc < 0x2000) return g.ram[pc & 0x7FF];
  if (pc >= 0x8000) return g.prg_byte(pc);
  if (pc >= 0x6000) return g.battery_ram[pc - 0x6000];
  return 0;  // an I/O register: not a JSR or RTS
}

[[noreturn]] void broken_body(uint16_t address, const cpu::ExecError& fault) {
  vl_base::fatal(fmt::format("wide gameplay: ROM body ${:04X}: {}", address, fault.message()));
}

// The routine's own ROM code in place, from inside its trap.
void run_wide_rom_body(Game& g, uint16_t address) {
  const rom_run::RunOptions options{.untrap_start = true, .interrupts_after_each = true};
  if (auto fault = rom_run::run_body(g, address, options)) broken_body(address, *fault);
}

// The widened routine's outcomes at the tests where its 16-bit positions can
// decide otherwise than the ROM's 8-bit screen x: the chase tests, the
// contact window, the keep test. The ROM's run on the shadow is steered
// along them, so that the charge is what the ROM's own instructions cost on
// the widened path.
enum class ChaseTest : uint8_t { None, Side, Window };

struct SlotPath {
  ChaseTest chase = ChaseTest::None;
  bool chase_holds = false;  // Side: w >= Hero's x; Window: Hero's x within w - 16 .. w + 15
  int w_chase = 0;           // w after tracking, where the chase tests look
  int w_move = 0;            // w as the slot's draw begins (after a random step)
  bool drawn = false;
  int w_drawn = 0;           // w after the move
  bool contact_row = false;  // sprite y 100-117: the ROM goes on to test x
  bool contact_column = false;
  bool out = false;
};

struct ContactTurn {
  bool carry = false;  // as the game's contact routine left it
  uint8_t y = 0;
  uint8_t keep_y = 0, keep_x = 0;  // the bytes the keep test judged by
};

struct WidePath {
  std::array<SlotPath, kSlots> slots{};
  std::array<ContactTurn, kSlots> contacts{};
  uint8_t contact_count = 0;
};

// Whether the ROM's 8-bit chase test on screen x v (x >= Hero's x; Hero's x
// - x - 16 in 8 bits at least $E0) comes out as the widened one did.
bool chase_fits(const SlotPath& p, uint8_t hero, uint8_t v) {
  switch (p.chase) {
    case ChaseTest::Side: return (v >= hero) == p.chase_holds;
    case ChaseTest::Window: return (static_cast<uint8_t>(hero - v - 16) >= 0xE0) == p.chase_holds;
    default: return true;
  }
}

// The same for the draw's tests (122 <= x <= 133; x >= $F8) with screen x v
// as the slot's draw begins.
bool draw_fits(const SlotPath& p, uint8_t v) {
  if (!p.drawn) return true;
  const uint8_t u = static_cast<uint8_t>(v + (p.w_drawn - p.w_move));
  if (p.contact_row && (u >= 122 && u <= 133) != p.contact_column) return false;
  return p.contact_row && p.contact_column ? true : (u >= kHiddenY) == p.out;
}

template <class Fits>
std::optional<uint8_t> first_fitting(uint8_t own, Fits&& fits) {
  if (fits(own)) return own;
  for (unsigned v = 0; v < 256; ++v) {
    if (fits(static_cast<uint8_t>(v))) return static_cast<uint8_t>(v);
  }
  return std::nullopt;
}

// The 8-bit screen x a slot has on the shadow: for the direction tests, and
// as its draw begins. One x for both where one fits (the slot's own low byte
// in every ordinary case), else one for each.
struct SteeredX {
  uint8_t chase = 0;
  uint8_t draw = 0;
};

SteeredX steered_x(const SlotPath& p, uint8_t hero) {
  const int walked = p.w_move - p.w_chase;
  const auto both = [&](uint8_t v) {
    return chase_fits(p, hero, v) && draw_fits(p, static_cast<uint8_t>(v + walked));
  };
  if (const auto v = first_fitting(low(p.w_chase), both)) return {*v, static_cast<uint8_t>(*v + walked)};
  const auto chase = first_fitting(low(p.w_chase), [&](uint8_t v) { return chase_fits(p, hero, v); });
  const auto draw = first_fitting(low(p.w_move), [&](uint8_t v) { return draw_fits(p, v); });
  return {chase.value_or(low(p.w_chase)), draw.value_or(low(p.w_move))};
}

// The Hero x the shadow's chase tests see: his own, unless a slot would need
// an 8-bit x below 0 for its side test.
uint8_t steered_hero(const WidePath& path, uint8_t hero) {
  if (hero != 0) return hero;
  for (const SlotPath& p : path.slots) {
    if (p.chase == ChaseTest::Side && !p.chase_holds) return 1;
  }
  return hero;
}

// Runs the ROM routine at $841B on the shadow console, loaded with the main
// console's entry state, interrupts held, until its RTS or $85D5, steered
// along the widened path: each slot starts at its steered 8-bit x, and after
// each call of the contact routine the carry, Y and the OAM entry at Y are
// what the widened run had. A slot with two steered x's takes the second
// when its draw begins (the routine stores the slot's index at $0080 then),
// and a steered Hero x is put back there. Adds up the cycles of the
// instructions it ran outside the routines it called (each JSR itself
// counted): what the native routine charges, besides the contact routine it
// runs itself.
RomCost measure_rom_blobs(Game& g, Game& s, const WidePath& path) {
  cpu::Cpu& c = s.cpu;
  const uint8_t hero = s.ram[ram_map::kHeroSpriteX];
  const uint8_t chase_hero = steered_hero(path, hero);
  const uint8_t scroll = s.ram[ram_map::kScrollX];
  std::array<SteeredX, kSlots> steered{};
  uint8_t redraw = 0;  // slots that take their second x
  for (unsigned i = 0; i < kSlots; ++i) {
    const SlotPath& p = path.slots[i];
    steered[i] = steered_x(p, chase_hero);
    s.ram[ram_map::kEnemyXLow + i] = static_cast<uint8_t>(steered[i].chase + scroll);
    put_bit(redraw, i, steered[i].draw != static_cast<uint8_t>(steered[i].chase + (p.w_move - p.w_chase)));
  }
  const bool staged = redraw != 0 || chase_hero != hero;
  uint8_t index = 0xFF;  // $0080 as last seen; no slot's index before the draws
  if (staged) {
    s.ram[ram_map::kHeroSpriteX] = chase_hero;
    s.ram[ram_map::kHeroAction] = index;
  }
  const uint8_t done_s = static_cast<uint8_t>(c.s + 2);
  c.pc = kBlobsAddress;
  RomCost cost;
  bool in_callee = false;
  bool in_contact = false;
  uint8_t contacts = 0;
  uint8_t callee_level = 0;  // S before the JSR of the callee being run
  for (uint64_t n = 0;; ++n) {
    if (n == rom_run::kInstructionLimit) broken_body(kBlobsAddress, cpu::ExecError::budget(g.cpu.pc));
    const uint16_t pc = c.pc;
    const uint8_t op = in_callee ? 0 : peek_opcode(s, pc);
    const uint8_t s_before = c.s;
    const uint64_t before = c.cycles;
    if (auto fault = cpu::step_instruction(s)) broken_body(kBlobsAddress, *fault);
    if (in_callee) {
      in_callee = c.s != callee_level;
      if (in_callee) continue;
      if (in_contact && contacts < path.contact_count) {
        const ContactTurn& t = path.contacts[contacts++];
        c.p = static_cast<uint8_t>((c.p & ~cpu::kFlagC) | (t.carry ? cpu::kFlagC : 0));
        c.y = t.y;
        s.ram[(ram_map::kEncounterSprites + t.y) & 0x7FF] = t.keep_y;
        s.ram[(ram_map::kEncounterSprites + 3 + t.y) & 0x7FF] = t.keep_x;
      }
      in_contact = false;
    } else {
      cost.cycles += c.cycles - before;
      if (op == kOpRts && c.s == done_s) break;
      if (op == kOpJsr) {
        in_callee = true;
        in_contact = pc == kContactReturn - 2;
        callee_level = s_before;
        continue;
      }
      if (staged && s.ram[ram_map::kHeroAction] != index) {
        index = s.ram[ram_map::kHeroAction];
        s.ram[ram_map::kHeroSpriteX] = hero;
        if (index < kSlots && bit(redraw, index)) {
          s.ram[ram_map::kEnemyXLow + index] = static_cast<uint8_t>(steered[index].draw + scroll);
          put_bit(redraw, index, false);
        }
      }
    }
    if (c.pc == kEncounterStart) break;
  }
  cost.p = c.p;
  return cost;
}

// --- the native routine's steps -------------------------------------------------------

// Step 1: follow the 8-bit positions of the occupied slots.
void track_positions(Game& g) {
  auto& w = g.wide_state;
  const auto& r = g.ram;
  for (unsigned i = 0; i < kSlots; ++i) {
    if (r[ram_map::kEncounterKind + i] == 0) {
      put_bit(w.tracked, i, false);
      continue;
    }
    const uint8_t d = static_cast<uint8_t>(r[ram_map::kEnemyXLow + i] - r[ram_map::kScrollX]);
    if (bit(w.tracked, i)) {
      w.wide_x[i] = static_cast<int16_t>(w.wide_x[i] + static_cast<int8_t>(d - low(w.wide_x[i])));
    } else {
      w.wide_x[i] = d;
    }
    put_bit(w.tracked, i, true);
  }
}

// A step of -1 or +1 by bit 7 of the slot's random byte, sideways when its
// bit 2 is set.
void random_step(Game& g, uint8_t x) {
  auto& r = g.ram;
  auto& w = g.wide_state;
  const uint8_t rnd = r[ram_map::kRandom + x];
  const uint8_t s = (rnd & 0x80) ? 0xFF : 0x01;
  g.cpu.y = s;
  if (rnd & 0x04) {
    r[ram_map::kEncounterStepX + x] = s;
    w.wide_x[x] = static_cast<int16_t>(w.wide_x[x] + static_cast<int8_t>(s));
    r[ram_map::kEnemyXLow + x] = low(w.wide_x[x] + r[ram_map::kScrollX]);
  } else {
    r[ram_map::kEncounterStepY + x] = s;
    r[ram_map::kEnemyY + x] = static_cast<uint8_t>(r[ram_map::kEnemyY + x] + s);
  }
}

// Step 2, every 16th frame: chase Hero or wander.
void choose_directions(Game& g, WidePath& path) {
  auto& r = g.ram;
  const auto& w = g.wide_state;
  g.cpu.a = r[ram_map::kFrameCounter] & 0x0F;
  if (g.cpu.a != 0) return;
  for (int x = kSlots - 1; x >= 0; --x) {
    r[ram_map::kEncounterStepY + x] = 0;
    r[ram_map::kEncounterStepX + x] = 0;
    const uint8_t k = r[ram_map::kEncounterKind + x];
    if (k == 0) continue;
    if (k >= 3 || r[ram_map::kFrameCounter] < 0x40) {
      random_step(g, static_cast<uint8_t>(x));
      continue;
    }
    const int wx = w.margin_px > 0 ? w.wide_x[x] : low(w.wide_x[x]);
    const int hero = r[ram_map::kHeroSpriteX];
    SlotPath& p = path.slots[x];
    if (static_cast<uint8_t>(r[ram_map::kSpriteYOffset] - r[ram_map::kEnemyY + x] + 0x60) >= 0xE0) {
      p.chase = ChaseTest::Side;
      p.chase_holds = wx >= hero;
      r[ram_map::kEncounterStepX + x] = p.chase_holds ? 0xFF : 0x01;
      continue;
    }
    p.chase = ChaseTest::Window;
    p.chase_holds = static_cast<uint16_t>(hero - wx - 16) >= 0xFFE0;
    if (p.chase_holds) {
      r[ram_map::kEncounterStepY + x] =
          static_cast<uint8_t>(r[ram_map::kEnemyY + x] - r[ram_map::kSpriteYOffset]) >= 0x70 ? 0xFF : 0x01;
    } else {
      random_step(g, static_cast<uint8_t>(x));
    }
  }
}

bool outside(int wx, int m) { return wx < -m || wx >= kWindow + m; }
bool in_window(int wx) { return wx >= 0 && wx < kWindow; }

void append(WideGameplayState& w, int x, uint8_t y, uint8_t tile, uint8_t attributes) {
  if (w.pending_len >= kMaxMarginSprites) return;
  w.pending[w.pending_len++] = {static_cast<int16_t>(x), y, tile, attributes};
}

void remove_encounter(Game& g, uint8_t x) {
  g.cpu.a = 0;
  g.ram[ram_map::kEncounterKind + x] = 0;
  g.ram[ram_map::kEncounterLife + x] = 0;
  put_bit(g.wide_state.tracked, x, false);
}

// Step 3.7: the game's contact routine, called as the ROM calls it. True
// when the encounter starts.
bool contact_starts_encounter(Game& g) {
  cpu::Cpu& c = g.cpu;
  auto& r = g.ram;
  c.a = r[ram_map::kHeroSpeed];
  push(g, c.a);
  const uint8_t level = routine_common::push_return(g, kContactReturn);
  bank7_common::continue_in_frame(g, kContactRoutine, level);
  const bool carry = routine_common::carry(c);
  c.a = pull(g);
  r[ram_map::kHeroSpeed] = c.a;
  c.x = r[ram_map::kHeroAction];
  set_nz(c, c.x);
  if (carry) return false;
  c.a = r[ram_map::kEntrySelector];
  return c.a >= 4 && c.a != 13;
}

void start_encounter(Game& g, uint8_t k, uint8_t entry_s) {
  auto& r = g.ram;
  r[ram_map::kArea] = 0xFF;
  r[ram_map::kSpawnHold] = k == 3 ? 1 : 0;
  r[ram_map::kEncounter] = k == 3 ? 0 : k;
  g.cpu.s = static_cast<uint8_t>(entry_s + 2);
  g.cpu.a = 2;
  r[ram_map::kEncounterStart] = 2;
  ++r[ram_map::kEntryTest2];
  g.wide_state.pending_len = 0;
  routine_common::continue_at(g, kEncounterStart);
}

// Step 3.8: the y and x bytes by which the encounter in slot x stays or
// goes, of the object whose OAM entry Y points at: it goes when either is
// $F8 or more.
struct KeepBytes {
  uint8_t y = 0;
  uint8_t x = 0;
  bool keeps() const { return y < kHiddenY && x < kHiddenY; }
};

KeepBytes keep_bytes(const Game& g, uint8_t x, uint8_t sy, bool out) {
  const auto& w = g.wide_state;
  const uint8_t y = g.cpu.y;
  const auto judged = [](uint8_t oy, bool o) { return KeepBytes{oy, o ? kHiddenY : uint8_t{0}}; };
  if (y == 16 * x) return judged(sy, out);
  const unsigned j = y >> 4;
  if ((y & 0x8F) != 0 || !bit(w.hidden, j))
    return {g.ram[ram_map::kEncounterSprites + y], g.ram[ram_map::kEncounterSprites + 3 + y]};
  return judged(w.screen_y[j], outside(w.wide_x[j], w.margin_px));
}

}  // namespace

std::array<uint8_t, 4> range_bytes(unsigned margin_px) {
  const int left = -32 - static_cast<int>(margin_px);
  const int right = 264 + static_cast<int>(margin_px);
  return {low(left), low(right), low(left >> 8), low(right >> 8)};
}

void set(Game& g, bool on, uint8_t tiles) {
  auto& w = g.wide_state;
  if (!on) {
    unregister_traps(g);
    write_range(g, 0);
    w.margin_px = 0;
    clear_lists(w);
    w.enabled = false;
    g.wide_cycle_shadow.drop();
    return;
  }
  const uint8_t c = static_cast<uint8_t>(8 * std::min(tiles, kMaxTiles));
  if (!w.enabled || w.margin_px != c) clear_lists(w);
  w.enabled = true;
  w.margin_px = c;
  register_traps(g);
  write_range(g, c);
}

void after_load(Game& g) {
  if (g.wide_state.enabled) {
    register_traps(g);
    write_range(g, g.wide_state.margin_px);
  } else {
    unregister_traps(g);
    write_range(g, 0);
  }
}

bool bank0_mapped(const Game& g) {
  const size_t size = g.prg.size();
  const size_t n = size / game::kPrgBankBytes;
  if (n == 0) return false;
  constexpr size_t kOffset = kSpawnAddress - 0x8000;
  switch ((g.mmc1.control >> 2) & 3) {
    case 2: return size > kOffset;
    case 3: return g.mmc1.prg % n == 0;
    default: {
      size_t off = ((g.mmc1.prg & 0xFE) % n) * game::kPrgBankBytes + kOffset;
      if (off >= size) off %= size;
      return off < game::kPrgBankBytes;
    }
  }
}

uint8_t rom_table(const Game& g, uint16_t base, uint8_t index) {
  const size_t at = g.prg_window[0] + ((base + index) & 0x3FF);
  return at < g.prg.size() ? g.prg[at] : 0;
}

void wide_spawn(Game& g) {
  auto& w = g.wide_state;
  if (!w.enabled || !bank0_mapped(g)) {
    run_wide_rom_body(g, kSpawnAddress);
    return;
  }
  std::array<uint8_t, kSlots> kinds{};
  std::copy_n(g.ram.begin() + ram_map::kEncounterKind, kSlots, kinds.begin());
  run_wide_rom_body(g, kSpawnAddress);
  auto& r = g.ram;
  const int m = w.margin_px;
  for (unsigned i = 0; i < kSlots; ++i) {
    if (kinds[i] != 0 || r[ram_map::kEncounterKind + i] == 0) continue;
    const int d = static_cast<uint8_t>(r[ram_map::kEnemyXLow + i] - r[ram_map::kScrollX]);
    if (m == 0 || d == 128) {
      w.wide_x[i] = static_cast<int16_t>(d);
    } else {
      const int v = d > 128 ? d + m : d - m;
      w.wide_x[i] = static_cast<int16_t>(v);
      ++w.spawn_pushes;
      r[ram_map::kEnemyXLow + i] = low(v + r[ram_map::kScrollX]);
      r[ram_map::kEncounterLife + i] =
          static_cast<uint8_t>(std::min(r[ram_map::kEncounterLife + i] + (m + 20) / 21, 255));
    }
    put_bit(w.tracked, i, true);
    put_bit(w.hidden, i, false);
  }
}

void wide_blobs(Game& g) {
  if (!bank0_mapped(g)) {
    run_wide_rom_body(g, kBlobsAddress);
    return;
  }
  // The shadow keeps the entry state while the native routine runs.
  Game& shadow = g.wide_cycle_shadow.load_from(g);
  WidePath path;
  auto& w = g.wide_state;
  auto& r = g.ram;
  cpu::Cpu& c = g.cpu;
  const uint8_t entry_s = c.s;
  const int m = w.margin_px;
  auto charge_rom = [&] {
    const RomCost rom = measure_rom_blobs(g, shadow, path);
    c.cycles += rom.cycles;
    c.p = rom.p;
  };

  w.pending_len = 0;
  w.drawn_this_frame = true;
  ++w.draw_calls;
  track_positions(g);
  for (unsigned i = 0; i < kSlots; ++i) path.slots[i].w_chase = w.wide_x[i];
  choose_directions(g, path);
  for (unsigned i = 0; i < kSlots; ++i) path.slots[i].w_move = w.wide_x[i];

  for (int xi = kSlots - 1; xi >= 0; --xi) {
    const uint8_t x = static_cast<uint8_t>(xi);
    c.x = x;
    r[ram_map::kHeroAction] = x;
    const uint8_t k = r[ram_map::kEncounterKind + x];
    if (r[ram_map::kEncounterLife + x] == 0 || k == 0) {
      remove_encounter(g, x);
      continue;
    }
    // Move.
    c.y = static_cast<uint8_t>(16 * x);
    r[ram_map::kEnemyY + x] = static_cast<uint8_t>(r[ram_map::kEnemyY + x] + r[ram_map::kEncounterStepY + x]);
    const uint8_t sy = static_cast<uint8_t>(r[ram_map::kEnemyY + x] - r[ram_map::kSpriteYOffset]);
    w.wide_x[x] = static_cast<int16_t>(w.wide_x[x] + static_cast<int8_t>(r[ram_map::kEncounterStepX + x]));
    const int wx = w.wide_x[x];
    r[ram_map::kEnemyXLow + x] = low(wx + r[ram_map::kScrollX]);
    const uint8_t sx = low(wx);
    r[0x100 | c.s] = x;
    // Draw.
    r[0x07] = (r[ram_map::kFrameCounter] >> 2) & 2;
    const uint8_t kind = static_cast<uint8_t>(k - 1);
    uint8_t attributes = rom_table(g, 0x8281, kind);
    const uint8_t pose = static_cast<uint8_t>(4 * kind + r[0x07]);
    const uint8_t t1 = rom_table(g, 0x8275, pose);
    const uint8_t t2 = rom_table(g, 0x8276, pose);
    if (k == 2 && r[0x07] != 0) attributes = 0x42;
    const bool out = outside(wx, m);
    const bool left_visible = in_window(wx) || out;
    const bool right_visible = in_window(wx + 8) || left_visible;
    uint8_t* oam = &r[ram_map::kEncounterSprites + c.y];
    oam[0] = left_visible ? sy : kHiddenY;
    oam[1] = t1;
    oam[2] = attributes;
    oam[3] = sx;
    oam[4] = right_visible ? sy : kHiddenY;
    oam[5] = t2;
    oam[6] = attributes;
    oam[7] = static_cast<uint8_t>(sx + 8);
    w.screen_y[x] = sy;
    put_bit(w.hidden, x, !left_visible);
    if (!left_visible) ++w.hidden_draws;
    if (m > 0 && !out) {
      if (!in_window(wx + 8)) append(w, wx + 8, sy, t2, attributes);
      if (!in_window(wx)) append(w, wx, sy, t1, attributes);
    }
    // Contact with Hero.
    const int p = m > 0 ? wx : sx;
    SlotPath& slot = path.slots[x];
    slot.drawn = true;
    slot.w_drawn = wx;
    slot.out = out;
    slot.contact_row = sy >= 100 && sy <= 117;
    slot.contact_column = p >= 122 && p <= 133;
    ContactTurn* turn = nullptr;
    if (slot.contact_row && slot.contact_column) {
      const bool starts = contact_starts_encounter(g);
      turn = &path.contacts[path.contact_count++];
      *turn = {routine_common::carry(c), c.y, 0, 0};
      if (starts) {
        start_encounter(g, k, entry_s);
        charge_rom();
        return;
      }
    }
    const KeepBytes kept = keep_bytes(g, x, sy, out);
    if (turn != nullptr) {
      turn->keep_y = kept.y;
      turn->keep_x = kept.x;
    }
    if (kept.keeps()) {
      c.a = r[ram_map::kEncounterSprites + 3 + c.y];
    } else {
      remove_encounter(g, x);
    }
  }
  c.x = 0xFF;
  std::reverse(w.pending.begin(), w.pending.begin() + w.pending_len);
  charge_rom();
}

void frame_end(Game& g) {
  auto& w = g.wide_state;
  if (!w.enabled) return;
  if (!w.drawn_this_frame && g.ram[ram_map::kGameMode] != ram_map::mode::kOverworld) {
    w.pending_len = 0;
    w.tracked = 0;
    w.hidden = 0;
  }
  w.drawn_this_frame = false;
}

void latch_at_oam_dma(Game& g) {
  auto& w = g.wide_state;
  if (!w.enabled) return;
  w.frame_sprites = w.pending;
  w.frame_len = w.pending_len;
}

}  // namespace vl_core::wide_gameplay

namespace vl_core::game {

void Game::set_wide_gameplay(bool on, uint8_t tiles) { wide_gameplay::set(*this, on, tiles); }
void Game::wide_frame_end() { wide_gameplay::frame_end(*this); }
void Game::wide_after_load() { wide_gameplay::after_load(*this); }

}  // namespace vl_core::game
