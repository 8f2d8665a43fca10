// The enhancement hook machinery: hooks and their charges, chains of hooks,
// call_original's two paths, reversible PRG patches, apply and clear, the
// frame-end switch, the run-time state's hash, and hooks at a frame's end and
// with the trap table off.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/state.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/enh_options.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::cart_with;
using machine_test::Game;
using machine_test::load;
using vl_core::traps::RomCode;
using vl_core::traps::TrapExit;
using vl_core::traps::TrapTable;
using vl_testkit::call::call_routine;
using vl_testkit::enh_options::every_group;
namespace enh = vl_core::enh;

constexpr uint16_t kAt = 0xC050;   // ROM: INC $0600 / RTS
constexpr uint16_t kNext = 0xC080;  // ROM: INC $0601 / RTS
constexpr uint16_t kRomCount = 0x0600;
constexpr uint16_t kLogLen = 0x060F;
constexpr uint16_t kLog = 0x0610;

// Handlers write their letter into a log in RAM (a handler takes no context).
void log(Game& g, char c) { g.ram[kLog + g.ram[kLogLen]++] = static_cast<uint8_t>(c); }
std::string log_of(const Game& g) {
  return std::string(g.ram.begin() + kLog, g.ram.begin() + kLog + g.ram[kLogLen]);
}

// A chain that loops back into a running hook stops after a few rounds, so the
// test fails on its log instead of overflowing the stack.
constexpr uint16_t kDepth = 0x060E;
constexpr uint8_t kMaxDepth = 4;
template <uint16_t A>
void call_through(Game& g) {
  if (g.ram[kDepth] >= kMaxDepth) return;
  ++g.ram[kDepth];
  enh::call_original(g, A);
  --g.ram[kDepth];
}

template <uint16_t A>
void hook_a(Game& g) {
  log(g, 'A');
  call_through<A>(g);
}
template <uint16_t A>
void hook_b(Game& g) {
  log(g, 'B');
  call_through<A>(g);
  log(g, 'b');  // after the original
}
void native(Game& g) { log(g, 'N'); }
void native_continues(Game& g) {
  log(g, 'N');
  g.cpu.pending_exit = TrapExit::continue_at(kNext);
}
void hook_only(Game& g) { log(g, 'H'); }

Cart machinery_cart() {
  Cart c = cart_with({0x4C, 0x00, 0xC0});
  c.put_fixed(kAt, {0xEE, 0x00, 0x06, 0x60});
  c.put_fixed(0xD346, {0xEE, 0x00, 0x06, 0x60});
  c.put_fixed(kNext, {0xEE, 0x01, 0x06, 0x60});
  return c;
}

// Every field of every entry and the live state of its address.
using Entry = std::tuple<uint16_t, std::string, uint64_t, vl_core::traps::TrapHandler, std::optional<uint8_t>,
                         RomCode, bool, bool>;
std::vector<Entry> table_of(const TrapTable& t) {
  std::vector<Entry> out;
  for (const auto& [address, info] : t.iter()) {
    out.emplace_back(address, std::string(info.name), info.cycles, info.handler, info.bank, info.rom_code,
                     t.is_trapped(address), t.is_untrapped(address));
  }
  return out;
}

// --- hooks, charges, chains --------------------------------------------------------

TEST(EnhHook, ChargeGivenElseReplacedElseFallbackTable) {
  struct {
    const char* name;
    uint16_t address;
    std::optional<uint64_t> native_charge;  // a native routine there first
    std::optional<uint64_t> given;
    uint64_t charge;
    uint64_t call_cycles;  // JSR + charge + the interpreted ROM routine (INC abs, RTS) when nothing was replaced
  } cases[] = {
      {"nothing there, not in the fallback table", kAt, std::nullopt, std::nullopt, 0, 6 + 0 + 12},
      {"nothing there, fallback $D346", 0xD346, std::nullopt, std::nullopt, 557, 6 + 557 + 12},
      {"native routine", kAt, 75, std::nullopt, 75, 6 + 75},
      {"given charge over a native routine", kAt, 75, 12, 12, 6 + 12},
      {"given charge over a fallback address", 0xD346, std::nullopt, 0, 0, 6 + 0 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(machinery_cart());
    if (c.native_charge) g->traps.register_with_cycles("native", 7, c.address, native, *c.native_charge);
    if (c.address == kAt) {
      enh::hook(*g, "enh_test_a", 7, c.address, hook_a<kAt>, c.given);
    } else {
      enh::hook(*g, "enh_test_a", 7, c.address, hook_a<0xD346>, c.given);
    }
    const auto* t = g->traps.get(c.address);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cycles, c.charge);
    EXPECT_EQ(t->name, "enh_test_a");
    EXPECT_EQ(t->rom_code, RomCode::Absent);
    auto cycles = call_routine(*g, c.address, 10'000);
    ASSERT_TRUE(cycles) << cycles.error();
    EXPECT_EQ(*cycles, c.call_cycles);
    EXPECT_EQ(log_of(*g), c.native_charge ? "AN" : "A");
    EXPECT_EQ(g->ram[kRomCount], c.native_charge ? 0 : 1);
    EXPECT_FALSE(g->traps.is_untrapped(c.address));
  }
}

TEST(EnhHook, TwoHooksRunOnceEachAndTheRoutineOnce) {
  struct {
    const char* name;
    vl_core::traps::TrapHandler replaced;  // null: the ROM routine
    const char* log;
    int rom_runs;
    int next_runs;  // code run after a ContinueAt the routine left
  } cases[] = {
      {"over a native routine", native, "BANb", 0, 0},
      {"over the ROM routine", nullptr, "BAb", 1, 0},
      {"over a native routine that continues in ROM code", native_continues, "BANb", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(machinery_cart());
    if (c.replaced) g->traps.register_with_cycles("native", 7, kAt, c.replaced, 0);
    enh::hook(*g, "enh_test_a", 7, kAt, hook_a<kAt>);
    enh::hook(*g, "enh_test_b", 7, kAt, hook_b<kAt>);
    for (int call = 1; call <= 2; ++call) {
      auto cycles = call_routine(*g, kAt, 10'000);
      ASSERT_TRUE(cycles) << cycles.error();
      EXPECT_EQ(g->cpu.s, 0xFD);
      EXPECT_EQ(g->ram[kRomCount], call * c.rom_runs);
      EXPECT_EQ(g->ram[0x0601], call * c.next_runs);
    }
    // The second call ran the same chain: no hook was left marked as running.
    EXPECT_EQ(log_of(*g), std::string(c.log) + c.log);
  }
}

TEST(EnhHook, DoubleHookThenClearRestoresTheTable) {
  auto g = load(machinery_cart());
  g->traps.register_with_cycles("native", 7, kAt, native, 75);
  g->traps.register_with_cycles("other", std::nullopt, 0xC090, native, 3);
  g->traps.set_untrapped(0xC090, true);
  const auto before = table_of(g->traps);

  enh::hook(*g, "enh_test_a", 7, kAt, hook_a<kAt>);
  enh::hook(*g, "enh_test_b", 7, kAt, hook_b<kAt>);
  enh::hook(*g, "enh_test_c", 7, 0xC060, hook_only);
  enh::hook(*g, "enh_test_d", 7, 0xC060, hook_only);
  enh::hook(*g, "enh_test_e", 0, 0xC090, hook_only);
  EXPECT_EQ(g->traps.get(kAt)->cycles, 75u);  // the older hook's charge, which was the native's
  EXPECT_EQ(g->enh_hooks.traps.size(), 5u);

  enh::clear(*g);
  EXPECT_EQ(table_of(g->traps), before);
  EXPECT_EQ(g->traps.get(0xC060), nullptr);
  EXPECT_TRUE(g->enh_hooks.traps.empty());
  enh::clear(*g);  // nothing saved: nothing happens
  EXPECT_EQ(table_of(g->traps), before);
}

// --- call_original's ROM path ------------------------------------------------------

TEST(EnhCallOriginal, RomPathTakesInterruptsAndLeavesTheMarkAsFound) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "address marked untrapped before" : "address not marked");
    Cart c = machinery_cart();
    c.put_fixed(0xC100, {0xEE, 0x05, 0x06, 0x40});  // NMI: INC $0605 / RTI
    auto g = load(c);
    enh::hook(*g, "enh_test_a", 7, kAt, hook_a<kAt>);
    g->traps.set_untrapped(kAt, marked);
    g->cpu.pc = 0x1234;
    g->cpu.s = 0xF0;
    g->cpu.nmi_pending = true;
    enh::call_original(*g, kAt);
    EXPECT_EQ(g->ram[kRomCount], 1);
    EXPECT_EQ(g->ram[0x0605], 1);
    EXPECT_EQ(g->cpu.pc, 0x1234);
    EXPECT_EQ(g->cpu.s, 0xF0);
    EXPECT_EQ(g->ram[0x1F0], 0xFF);  // the return address $FFFF
    EXPECT_EQ(g->ram[0x1EF], 0xFF);
    EXPECT_EQ(g->traps.is_untrapped(kAt), marked);
    EXPECT_EQ(g->enh_hooks.traps.back().in_call, false);
  }
}

TEST(EnhCallOriginalDeath, RomFaultOrEndlessRoutineEndsTheProgram) {
  Cart c = machinery_cart();
  c.put_fixed(0xC0A0, {0xEA, 0xFF});
  c.put_fixed(0xC0B0, {0x4C, 0xB0, 0xC0});
  auto g = load(c);
  g->cpu.pc = 0x0456;
  EXPECT_EXIT(enh::call_original(*g, 0xC0A0), testing::ExitedWithCode(101),
              "call_asm\\(\\$C0A0\\): illegal 6502 opcode \\$FF at \\$C0A1");
  EXPECT_EXIT(enh::call_original(*g, 0xC0B0), testing::ExitedWithCode(101),
              "call_asm\\(\\$C0B0\\): instruction budget exhausted at \\$0456");
}

// --- hooks at a frame's end and with the table off ---------------------------------

TEST(EnhHook, FiresWhenReachedOneCycleBeforeTheFrameTarget) {
  // $0200: JSR $C050 / JMP $0203. A charge-0 hook over the ROM routine there:
  // the look-ahead must not interpret the routine in its place.
  auto g = load(machinery_cart());
  const uint8_t code[] = {0x20, 0x50, 0xC0, 0x4C, 0x03, 0x02};
  std::copy(std::begin(code), std::end(code), g->ram.begin() + 0x200);
  enh::hook(*g, "enh_test_a", 7, kAt, hook_a<kAt>, 0);
  g->cpu.pc = 0x200;
  g->cpu.cycles = vl_core::game::kFirstFrameCycles - 1;
  g->step(0);
  EXPECT_EQ(g->fault_count, 0u);
  EXPECT_EQ(log_of(*g), "A");
  EXPECT_EQ(g->ram[kRomCount], 1);
  EXPECT_EQ(g->cpu.pc, 0x0203);
}

TEST(EnhHook, HooksStayLiveWithTheTableOff) {
  // 200 rounds calling $C050 ($FF under a hook, as under a patched JSR),
  // $C060 (a native routine over ROM code) and $C070 (a hook over a native
  // routine over $FF), then a spin.
  Cart c = cart_with({0xA2, 0xC8,                     // LDX #200
                      0x20, 0x50, 0xC0, 0x20, 0x60, 0xC0, 0x20, 0x70, 0xC0,
                      0xCA, 0xD0, 0xF4,               // DEX / BNE
                      0x4C, 0x0E, 0xC0});
  c.put_fixed(0xC050, {0xFF});
  c.put_fixed(0xC060, {0xEE, 0x02, 0x06, 0x60});  // INC $0602 / RTS
  c.put_fixed(0xC070, {0xFF});
  auto g = load(c);
  g->traps.register_with_cycles("native_c060", 7, 0xC060, [](Game& g) { ++g.ram[0x0603]; }, 12);
  g->traps.register_with_cycles("native_c070", 7, 0xC070, [](Game& g) { ++g.ram[0x0604]; }, 12);
  enh::hook(*g, "enh_test_h", 7, 0xC050, [](Game& g) { ++g.ram[0x0605]; }, 0);
  enh::hook(*g, "enh_test_a", 7, 0xC070, hook_a<0xC070>);
  g->traps.enabled = false;
  EXPECT_TRUE(g->traps.is_trapped(0xC050));
  EXPECT_FALSE(g->traps.is_trapped(0xC060));
  g->reset();
  g->step(0);
  g->step(0);
  EXPECT_EQ(g->fault_count, 0u) << g->last_fault->message();
  EXPECT_EQ(g->ram[0x0605], 200);  // the hook over $FF ran
  EXPECT_EQ(g->ram[0x0603], 0);    // the native routine stayed inert
  EXPECT_EQ(g->ram[0x0602], 200);  // and its ROM code ran
  EXPECT_EQ(g->ram[0x0604], 200);  // the hook continued with the native routine
  // An untrapped mark silences a hook as any trap.
  g->traps.set_untrapped(0xC050, true);
  EXPECT_FALSE(g->traps.is_trapped(0xC050));
}

// --- PRG patches -------------------------------------------------------------------

TEST(EnhPatch, PatchesStayInsideThePrgAndClearRestoresOverlaps) {
  auto g = load(machinery_cart());
  const auto original = g->prg;
  const size_t end = g->prg.size();
  const uint8_t three[] = {1, 2, 3};
  struct {
    size_t offset;
    bool ok;
  } cases[] = {{end - 2, false}, {end, false}, {end + 1, false}, {SIZE_MAX - 1, false}, {end - 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(enh::patch_prg(*g, c.offset, three), c.ok);
  }
  EXPECT_EQ(g->enh_hooks.patches.size(), 1u);
  EXPECT_EQ(g->prg[end - 1], 3);

  // Overlapping patches over the routine at $C050 (PRG end - $3FB0 in the fixed bank).
  const size_t at = end - 0x4000 + (kAt & 0x3FFF);
  EXPECT_TRUE(enh::patch_prg(*g, at, {0xEA, 0xEA, 0xEA}));
  EXPECT_TRUE(enh::patch_prg(*g, at + 1, {0x60}));
  EXPECT_EQ(vl_core::cpu::bus_read(*g, kAt + 1), 0x60);  // the bus sees the patched PRG
  auto cycles = call_routine(*g, kAt, 100);
  ASSERT_TRUE(cycles) << cycles.error();
  EXPECT_EQ(*cycles, 6u + 2 + 6);  // NOP / RTS
  enh::clear(*g);
  EXPECT_EQ(g->prg, original);
  EXPECT_TRUE(g->enh_hooks.patches.empty());
}

TEST(EnhPatch, GuardedPatchNeedsEveryGuardByte) {
  auto g = load(machinery_cart());
  const size_t at = g->prg.size() - 0x4000 + (kAt & 0x3FFF);
  const std::array<uint8_t, 2> guard{0xEE, 0x00};
  const std::array<uint8_t, 2> wrong{0xEE, 0x01};
  const std::array<uint8_t, 2> bytes{0xEA, 0xEA};
  EXPECT_FALSE(enh::patch_guarded(*g, at, wrong, bytes));
  EXPECT_FALSE(enh::patch_guarded(*g, g->prg.size() - 1, guard, bytes));
  EXPECT_TRUE(enh::patch_guarded(*g, at, guard, bytes));
  EXPECT_EQ(g->prg[at + 1], 0xEA);
  EXPECT_EQ(g->enh_hooks.patches.size(), 1u);
}

// --- apply, clear, the frame-end switch --------------------------------------------

// Native routines at the hooked addresses and the patched bytes as the ROM has them.
Cart cart_with_guards() {
  Cart c = machinery_cart();
  c.put(3, 0xB615, {0x2A});
  c.put(3, 0xB657, {0x0B});
  c.put(3, 0xB65D, {0x2D});
  c.put(3, 0xB74E, {0x05});
  c.put(3, 0xB52B, {0x90, 0x1E});
  c.put(0, 0x9C2A, {0xEC, 0xE1, 0xE2, 0xDE, 0xE5, 0xDD, 0xCF});
  return c;
}

TEST(EnhApply, ClearOrDefaultApplyRestoresTableAndPrgAndKeepsTheState) {
  for (bool by_clear : {true, false}) {
    SCOPED_TRACE(by_clear ? "clear" : "apply of the defaults");
    auto g = load(cart_with_guards());
    for (uint16_t a : {0xCA85, 0xCA24, 0xCB35}) g->traps.register_with_cycles("native", 7, a, native, 0);
    g->traps.register_with_cycles("native_get_item", 7, 0xE771, native, 40, RomCode::Reproduced);
    g->traps.set_untrapped(0xCA24, true);
    const auto table = table_of(g->traps);
    const auto prg = g->prg;

    g->set_enhancements(every_group());
    EXPECT_TRUE(g->enhancements_active);
    EXPECT_EQ(g->enh_options, every_group());
    // Quality of life 5, fixes 2 (the unguarded box and crumble hooks), enemies 7
    // (no Iron Knuckle guard here), abilities 5, the item shuffle 1.
    EXPECT_EQ(g->enh_hooks.traps.size(), 20u);
    // Text and quality of life 6, the experience table's two halves.
    EXPECT_EQ(g->enh_hooks.patches.size(), 8u);
    EXPECT_NE(g->prg, prg);
    g->enh_state.spot = {1, 2, 3, 4};
    g->enh_state.scratch[7] = 5;
    const auto state = g->enh_state;

    if (by_clear) {
      enh::clear(*g);
    } else {
      g->set_enhancements({});
      EXPECT_FALSE(g->enhancements_active);
      EXPECT_EQ(g->enh_options, enh::Enhancements{});
    }
    EXPECT_EQ(table_of(g->traps), table);
    EXPECT_EQ(g->prg, prg);
    EXPECT_TRUE(g->enh_hooks.traps.empty());
    EXPECT_TRUE(g->enh_hooks.patches.empty());
    EXPECT_EQ(g->enh_state, state);
  }
}

// Every hook over fixed-bank code that the groups install is listed with the options that
// install it: withdrawing them for its address and applying again leaves no hook there and the
// rest installed. The level-up and jump hooks sit on free bytes and are marked so.
TEST(EnhWithdraw, EveryFixedBankHookGoesWithItsOptions) {
  Cart c = cart_with_guards();
  c.put(0, 0x969C, {0xA9, 0x01, 0x8D, 0x4C, 0x07});
  c.put(0, 0x950D, {0xA5, 0x70, 0x69, 0x13, 0xC9, 0x26});
  auto g = load(c);
  g->set_enhancements(every_group());
  std::vector<uint16_t> over_code;
  for (const auto& [address, info] : g->traps.iter()) {
    if (address < 0xC000) continue;
    const bool free = address == 0xD3BB || address == 0xD3BE;
    EXPECT_EQ(info.rom_code, free ? RomCode::Free : RomCode::Absent) << info.name;
    if (!free) over_code.push_back(address);
  }
  EXPECT_EQ(over_code, (std::vector<uint16_t>{0xC34F, 0xCA24, 0xCA85, 0xCB35, 0xE079, 0xE3B9, 0xE771, 0xE9D8}));
  EXPECT_EQ(enh::fixed_bank_hook_sites(), over_code);
  const size_t all = g->enh_hooks.traps.size();
  for (uint16_t address : over_code) {
    SCOPED_TRACE(fmt::format("${:04X}", address));
    enh::Enhancements kept = every_group();
    const auto lines = enh::withdraw(kept, std::array{address});
    EXPECT_FALSE(lines.empty());
    // The options listed for the address are those withdrawn, each told with it.
    const auto listed = enh::hooked_options(std::array{address});
    EXPECT_EQ(listed.size(), lines.size());
    for (const enh::HookedOption& o : listed) {
      EXPECT_EQ(o.address, address);
      const auto named = [&](const std::string& l) {
        return l.starts_with(fmt::format("enhancements: {} (", o.option)) &&
               l.ends_with(fmt::format("hook at ${:04X} relies on", address));
      };
      EXPECT_EQ(std::ranges::count_if(lines, named), 1) << o.group << "." << o.option;
    }
    g->set_enhancements(kept);
    EXPECT_EQ(g->traps.get(address), nullptr);
    EXPECT_LT(g->enh_hooks.traps.size(), all);
    EXPECT_TRUE(g->traps.get(0xD3BB) && g->traps.get(0xD3BE)) << "the fixes on free bytes stay";
    EXPECT_TRUE(enh::withdraw(kept, std::array{address}).empty()) << "nothing left to withdraw";
  }
  enh::Enhancements none = every_group();
  EXPECT_TRUE(enh::withdraw(none, std::array<uint16_t, 2>{0xD3BB, 0x8558}).empty());
  EXPECT_EQ(none, every_group());
  EXPECT_TRUE(enh::hooked_options(std::array<uint16_t, 2>{0xD3BB, 0x8558}).empty());
  // An option over two listed hooks is named once, with the first.
  EXPECT_EQ(enh::hooked_options(std::array<uint16_t, 2>{0xE771, 0xC34F}),
            (std::vector<enh::HookedOption>{{"qol", "continue_from", 0xC34F},
                                            {"qol", "gameover_keep_xp_pct", 0xC34F},
                                            {"qol", "lives_from_dolls", 0xC34F},
                                            {"qol", "overworld_softlock_warp", 0xC34F},
                                            {"rando", "item_shuffle", 0xE771}}));
}

TEST(EnhApply, SwitchFollowsTheActiveGroups) {
  struct {
    const char* name;
    enh::Enhancements options;
    bool active;
  } cases[] = {
      {"defaults", {}, false},
      {"seed alone", [] { enh::Enhancements e; e.rando.seed = 9; return e; }(), false},
      {"cheats alone", [] { enh::Enhancements e; e.cheats.infinite_lives = true; return e; }(), true},
      {"wise men alone (frame-end work only)",
       [] { enh::Enhancements e; e.qol.wise_men_restore_mp = true; return e; }(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(machinery_cart());
    const auto prg = g->prg;
    g->set_enhancements(c.options);
    EXPECT_EQ(g->enhancements_active, c.active);
    EXPECT_TRUE(g->traps.empty());  // none of these hooks anything
    EXPECT_EQ(g->prg, prg);
    EXPECT_TRUE(g->enh_hooks.patches.empty());
    g->step(0);
    g->step(0);
    EXPECT_EQ(g->enh_state.frame, c.active ? 2u : 0u);
  }
}

// --- the run-time state -----------------------------------------------------------

TEST(EnhState, NewGameHashIsFnvOfFortyNineZeros) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 49; ++i) h = (h ^ 0) * 0x100000001b3ull;
  Game g;
  EXPECT_EQ(g.enh_hash(), h);
  g.enh_state.scratch[15] = 1;
  EXPECT_NE(g.enh_hash(), h);
}

TEST(EnhState, TravelsWithAStateLoadWhileOptionsAndHooksStay) {
  auto from = load(machinery_cart());
  from->enh_state.frame = 1234;
  from->enh_state.counters[0] = 99;
  from->enh_state.status[3] = 0x06;
  auto s = std::make_unique<vl_core::state::GameState>();
  from->save_state_into(*s);

  auto to = load(cart_with_guards());
  to->set_enhancements(every_group());
  const auto table = table_of(to->traps);
  const auto prg = to->prg;
  to->load_state(*s);
  EXPECT_EQ(to->enh_state, from->enh_state);
  EXPECT_EQ(to->enh_hash(), from->enh_hash());
  EXPECT_EQ(to->enh_options, every_group());
  EXPECT_EQ(table_of(to->traps), table);
  EXPECT_EQ(to->prg, prg);
}

TEST(EnhState, EqualOptionsAndPadsGiveEqualHashesEachFrame) {
  // Paused on the overworld, a game-over flow and wise men: the warp counter,
  // its firing and the spell set all move the state.
  enh::Enhancements o;
  o.qol.overworld_softlock_warp = true;
  o.qol.wise_men_restore_mp = true;
  std::unique_ptr<Game> g[2] = {load(machinery_cart()), load(machinery_cart())};
  for (auto& x : g) {
    x->set_enhancements(o);
    x->reset();
  }
  uint64_t last = 0;
  for (int frame = 0; frame < 400; ++frame) {
    const uint8_t pad = frame % 190 < 185 ? 0x07 : 0x03;
    for (auto& x : g) {
      x->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
      x->ram[ram_map::kWorld] = 0;
      x->ram[ram_map::kPauseState] = 2;
      x->ram[ram_map::kBootStage] = 1;
      x->ram[ram_map::kSpells + frame / 50] = 1;
      x->step(pad);
    }
    ASSERT_EQ(g[0]->enh_hash(), g[1]->enh_hash()) << frame;
    EXPECT_NE(g[0]->enh_hash(), last);
    last = g[0]->enh_hash();
  }
  EXPECT_EQ(g[0]->enh_state, g[1]->enh_state);
  EXPECT_NE(g[0]->enh_state.status[3] & 0x04, 0);  // the warp fired
}

// --- the bank at $8000 -------------------------------------------------------------

TEST(EnhBank, BankAt8000AgreesWithTheBankZeroAndBankFourRules) {
  for (size_t banks : {1u, 2u, 8u, 16u}) {
    auto g = load(Cart(banks));
    const size_t n = banks;
    for (unsigned mode = 0; mode < 4; ++mode) {
      for (unsigned b = 0; b < 32; ++b) {
        SCOPED_TRACE(testing::Message() << banks << " banks, PRG mode " << mode << ", register " << b);
        g->mmc1.control = static_cast<uint8_t>(mode << 2);
        g->mmc1.prg = static_cast<uint8_t>(b);
        g->sync_prg_window();
        // Bank 0: always in mode 2; b mod n in mode 3; (b without bit 0) mod n in the 32 KiB modes.
        const bool bank0 = mode == 2 || (mode == 3 ? b % n == 0 : (b & 0xFE) % n == 0);
        // Bank 4: never below 32 KiB or in mode 2; b mod n = 4 in mode 3; (b & $FE) mod n x 16 KiB = $10000.
        const bool bank4 = n * 16384 >= 0x8000 && mode != 2 &&
                           (mode == 3 ? b % n == 4 : (b & 0xFE) % n * 16384 == 0x10000);
        const uint8_t bank = enh::bank_at_8000(*g);
        EXPECT_EQ(bank == 0, bank0);
        EXPECT_EQ(bank == 4, bank4);
        EXPECT_LT(bank, n);
      }
    }
  }
}

// --- the test kit's routine call ----------------------------------------------------

TEST(CallRoutine, ReportsFaultsAndRoutinesThatDoNotReturn) {
  Cart c = machinery_cart();
  c.put_fixed(0xC0A0, {0xFF});
  c.put_fixed(0xC0B0, {0x4C, 0xB0, 0xC0});
  auto g = load(c);
  g->ram[vl_testkit::call::kStubAddress] = 0x42;
  g->cpu.pc = 0x1234;
  auto ok = call_routine(*g, kAt, 100);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 6u + 6 + 6);
  EXPECT_EQ(g->cpu.pc, 0x1234);
  EXPECT_EQ(g->ram[vl_testkit::call::kStubAddress], 0x42);
  auto fault = call_routine(*g, 0xC0A0, 100);
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error(), "call of $C0A0: illegal 6502 opcode $FF at $C0A0");
  auto endless = call_routine(*g, 0xC0B0, 100);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "call of $C0B0: no return within 100 cycles (PC $C0B0)");
}

}  // namespace

namespace refused_test {

struct Family {
  std::string_view group;
  std::string_view name;
  std::span<const enh::GuardedPatch> patches;
};

std::vector<Family> families() {
  return {{"text", "Text", enh::text::guarded_patches()},
          {"qol", "Quality of life", enh::qol::guarded_patches()},
          {"fixes", "Fixes", enh::fixes::guarded_patches()},
          {"enemies", "Enemies", enh::enemies::guarded_patches()},
          {"abilities", "Abilities", enh::abilities::guarded_patches()}};
}

// A cartridge whose PRG holds every guarded patch's checked bytes.
Cart held_cart(size_t banks) {
  Cart c(banks);
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.vectors(0xC000, 0xC000, 0xC000);
  for (const Family& f : families()) {
    for (const enh::GuardedPatch& p : f.patches) {
      for (const enh::PatchCheck& k : p.checks)
        std::ranges::copy(k.bytes, c.prg().begin() + static_cast<ptrdiff_t>(enh::check_offset(c.prg().size(), k)));
    }
  }
  return c;
}

}  // namespace refused_test

// Each check of each guarded patch, in every group that has them, on the PRG sizes a game is
// built from: with all checks held nothing is refused and the patches go in; with that one
// check's first byte changed, each option of its patch is refused once, with the check's place,
// turned off with one line that names it, and the install writes fewer patches.
TEST(EnhRefused, EveryGuardedPatchIsRefusedAtTheCheckItFails) {
  using refused_test::Family;
  for (size_t banks : {size_t{8}, size_t{16}}) {
    SCOPED_TRACE(fmt::format("{} banks", banks));
    Cart held = refused_test::held_cart(banks);
    EXPECT_TRUE(enh::refused_patches(held.prg()).empty());
    auto whole = load(held);
    whole->set_enhancements(every_group());
    const size_t all = whole->enh_hooks.patches.size();
    size_t seen = 0;
    for (const Family& f : refused_test::families()) {
      for (const enh::GuardedPatch& p : f.patches) {
        for (const enh::PatchCheck& k : p.checks) {
          const std::string where = k.bank ? fmt::format("${:04X} (bank {})", k.address, *k.bank)
                                           : fmt::format("${:04X}", k.address);
          SCOPED_TRACE(fmt::format("{}.{} at {}", f.group, p.options[0], where));
          ++seen;
          Cart c = held;
          c.prg()[enh::check_offset(c.prg().size(), k)] ^= 0x40;
          std::vector<enh::HookedOption> want;
          for (std::string_view key : p.options) want.push_back({f.group, key, k.address, enh::Refusal::Patch, k.bank});
          const auto refused = enh::refused_patches(c.prg());
          EXPECT_EQ(refused, want);

          enh::Enhancements asked = every_group();
          const auto lines = enh::withdraw_refused(asked, refused);
          ASSERT_EQ(lines.size(), p.options.size());
          for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], fmt::format("enhancements: {} ({} group) turned off: the game code that its patch "
                                            "at {} checks differs from the original on this ROM",
                                            p.options[i], f.name, where));
          }
          enh::Enhancements again = asked;
          EXPECT_TRUE(enh::withdraw_refused(again, refused).empty()) << "told once";
          EXPECT_NE(asked, every_group());

          // The dash's check guards a write at run time, not an installed patch.
          if (p.options[0] == "dash_speed") continue;
          auto g = load(c);
          g->set_enhancements(every_group());
          EXPECT_LT(g->enh_hooks.patches.size(), all);
        }
      }
    }
    EXPECT_EQ(seen, 24u) << "every check of every family";
  }
  // A hook's entry is left to the hook's withdrawal.
  enh::Enhancements e = every_group();
  const enh::HookedOption hook[] = {{"qol", "continue_from", 0xC34F}};
  EXPECT_TRUE(enh::withdraw_refused(e, hook).empty());
  EXPECT_EQ(e, every_group());
}
