// Title and boot families: the registration lists, the refill rule, the
// dispatchers (with and without a change, the 8-bit table index, the chain
// into a trapped routine), the death dispatch with and without a trap at
// $D382, and the routines the title family calls by address through the trap
// table.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vl_core/bank7/bank7_dispatch.hpp"
#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/boot_traps.hpp"
#include "vl_core/routines/routine_common.hpp"
#include "vl_core/routines/title_traps.hpp"
#include "vl_core/tests/family_rows.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace tt = vl_core::title_traps;
namespace bt = vl_core::boot_traps;
namespace common = vl_core::routine_common;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagV;
using vl_core::cpu::kFlagZ;
using vl_core::traps::TrapExit;

// The tests start S at this level, check that it comes back to it, and then read the bytes that
// pushes left behind at $01F0 and below.
constexpr uint8_t kStack = 0xF0;

// --- registration ---------------------------------------------------------------------

using family_rows::expect_rows;
using family_rows::Row;

// Name, address and fixed charge, in list order. A charge of 0 suits a handler that counts its own
// cycles: tt_refill adds 29 or 30 even when called directly, so a charge in its row would count
// them twice.
constexpr Row kTitleRows[] = {
    {"bank7_code7", 0xC33C, 0},
    {"bank7_Reset_Number_of_Lives__to_3_", 0xC358, 0},
    {"LC360", 0xC360, 0},
    {"bank7_code10", 0xC3A5, 0},
    {"bank7_Load_Lives_Remaining_Screen", 0xC3B5, 0},
    {"LC3E6", 0xC3E6, 0},
    {"LC3ED", 0xC3ED, 0},
    {"bank7_code11", 0xC41E, 0},
    {"LCA1B", 0xCA1B, 0},
    {"bank7_code16", 0xCA24, 0},
    {"LCA6C", 0xCA6C, 0},
    {"LCA72", 0xCA72, 0},
    {"LCA85", 0xCA85, 0},
    {"LCB18_fill_hp_or_mp_to_full__provide_x_register__maybe", 0xCB18, 0},
    {"LCF05", 0xCF05, 12},
    {"LCF21_SaveGameWhenChooseSAVEwhenDead__maybe", 0xCF21, 0},
};

// These charges cover the path where the watched value has not changed. On a change the handler
// adds the rest itself, so $C2CA costs 86 + 1071 = 1157 in all.
constexpr Row kBootRows[] = {
    {"LC2CA", 0xC2CA, 86},
    {"bank7_code5", 0xC2E6, 75},
    {"bank7_code6", 0xC31E, 75},
};

TEST(TitleBootRegistration, ListsInTableOrderWithTheirCharges) {
  {
    SCOPED_TRACE("title");
    expect_rows(tt::title_trap_list(), kTitleRows, tt::register_title_traps);
  }
  {
    SCOPED_TRACE("boot");
    expect_rows(bt::boot_trap_list(), kBootRows, bt::register_boot_traps);
  }
  Game g;
  tt::register_title_traps(g);
  bt::register_boot_traps(g);
  EXPECT_EQ(g.traps.get(0xCB18)->handler, &tt::tt_refill);
  EXPECT_EQ(g.traps.get(0xCA85)->handler, &tt::tt_gameover_choice);
  EXPECT_EQ(g.traps.get(0xC2E6)->handler, &bt::bt_code5);
}

// --- the refill rule -----------------------------------------------------------------------

static_assert(tt::refill_value(0) == 0xFF && tt::refill_value(4) == 0x7F && tt::refill_value(8) == 0xFF &&
              tt::refill_value(1) == 0x1F);

// The handler is called directly, without the trap table, so the cycles seen are the ones it adds
// itself. Example: 4 containers give 4 x 32 = $80, less one is $7F.
TEST(TitleRefill, ContainersTimes32LessOneIn8Bits) {
  struct Case {
    uint8_t containers;
    uint8_t x;  // 0 magic, 1 life; $7D reads across a page
    uint8_t value;
    uint8_t flags;  // N, V, Z, C
    uint64_t cycles;
  };
  const Case cases[] = {
      {0, 0, 0xFF, kFlagN, 29},            // 0 - 1 borrows
      {4, 1, 0x7F, kFlagV | kFlagC, 29},   // $80 - 1 overflows
      {8, 1, 0xFF, kFlagN, 29},            // 8 x 32 is 0 in 8 bits
      {1, 0, 0x1F, kFlagC, 29},
      {7, 0, 0xDF, kFlagN | kFlagC, 29},
      {4, 0x7D, 0x7F, kFlagV | kFlagC, 30},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("{} containers, X = {}", k.containers, k.x));
    Game g;
    g.cpu.x = k.x;
    // Z is set beforehand so that the check also proves the routine clears it. A multiple of 32
    // less one has its low five bits set, so the result can't be 0 and no row expects Z.
    g.cpu.p = kFlagZ;
    // The mask folds an address past the 2 KB of RAM back onto its mirror, which is where the
    // indexed read finds the byte.
    g.ram[(ram_map::kMagicContainers + k.x) & 0x7FF] = k.containers;
    tt::tt_refill(g);
    EXPECT_EQ(g.ram[ram_map::kMagic + k.x], k.value);
    EXPECT_EQ(g.cpu.a, k.value);
    EXPECT_EQ(g.cpu.p & (kFlagN | kFlagV | kFlagZ | kFlagC), k.flags);
    EXPECT_EQ(g.cpu.cycles, k.cycles);
    EXPECT_EQ(tt::refill_value(k.containers), k.value);
  }
}

// --- dispatch ------------------------------------------------------------------------------

// Table entry i of each dispatcher: $A000 + $100 x table + i (never trapped).
uint16_t entry(unsigned table, uint8_t i) { return static_cast<uint16_t>(0xA000 + 0x100 * table + i); }

// Builds a cart with four jump tables of 12 entries each, low byte first. The table number goes
// into the high byte and the index into the low byte of each target, so a wrong table or a wrong
// index shows in the address: table 1, entry 5 is $A105.
Cart dispatch_cart() {
  Cart cart(8, 0, 0x00);
  // The order matters: a case's table number is the position here, and the fourth table is the one
  // behind the death dispatch.
  const uint16_t bases[] = {bt::kLc2caTable, bt::kCode5Table, bt::kCode6Table, 0xCA1E};
  for (unsigned t = 0; t < 4; ++t) {
    for (uint8_t i = 0; i < 12; ++i) {
      const uint16_t e = entry(t, i);
      cart.put_fixed(static_cast<uint16_t>(bases[t] + 2 * i), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
    }
  }
  return cart;
}

// Each case fires one boot trap and checks where it leads, then the registers, flags, pointers and
// stack bytes the ROM code would leave. The targets are not trapped, so the dispatch stops at the
// target instead of running on.
TEST(BootDispatch, DetectorThenTheEntryOfTheInlineTable) {
  struct Case {
    const char* name;
    uint16_t address;
    unsigned table;
    uint16_t value_at;  // the index: $076C or $0736
    uint8_t index;
    bool changed;
    uint8_t entry_read;  // the entry the 8-bit Y reads
    uint64_t cycles;
  };
  const Case cases[] = {
      {"boot stage unchanged", 0xC2CA, 0, ram_map::kBootStage, 3, false, 3, 86},
      {"boot stage changed", 0xC2CA, 0, ram_map::kBootStage, 3, true, 3, 86 + 1071},
      {"game mode unchanged", 0xC2E6, 1, ram_map::kGameMode, 5, false, 5, 75},
      {"game mode changed", 0xC2E6, 1, ram_map::kGameMode, 5, true, 5, 75 + 17},
      // The table crosses into page $C3 from entry 10; the ROM's two reads
      // cost 2 more there, which the charge leaves out.
      {"side view, table across a page", 0xC2E6, 1, ram_map::kGameMode, 11, false, 11, 75},
      {"game mode, second table", 0xC31E, 2, ram_map::kGameMode, 9, true, 9, 75 + 17},
      {"index $80: Y wraps to entry 0", 0xC2E6, 1, ram_map::kGameMode, 0x80, false, 0, 75},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(dispatch_cart());
    bt::register_boot_traps(*g);
    g->cpu.s = kStack;
    // V is set going in and expected coming out, so the dispatcher must not touch it.
    g->cpu.p = kFlagV;
    g->ram[k.value_at] = k.index;
    // The copy sits one byte after the value. Index + 1 makes the two differ, which the detector
    // takes as a change; afterwards the copy must equal the index in both cases.
    g->ram[k.value_at + 1] = k.changed ? static_cast<uint8_t>(k.index + 1) : k.index;  // the copy
    // Nonzero markers tell a cleared byte from an untouched one. The mode routine is cleared only
    // on a change, while the boot stage dispatcher clears the screen step either way and the other
    // two leave it at $55.
    g->ram[ram_map::kModeRoutine] = 0x44;
    g->ram[ram_map::kScreenStep2] = 0x55;
    g->ram[ram_map::kSpriteBuffer] = 0x11;
    const auto [cont, next] = g->fire_trap(k.address);
    const uint16_t target = entry(k.table, k.entry_read);
    EXPECT_TRUE(cont);
    EXPECT_EQ(next, target);
    EXPECT_EQ(g->cpu.cycles, k.cycles);
    // Y starts at twice the index in 8 bits and moves on by two, because the base lies one byte
    // before the table. Index 5 leaves 12; index $80 doubles to $100, wraps to 0, reads entry 0
    // and leaves 2.
    EXPECT_EQ(g->cpu.y, static_cast<uint8_t>(2 * k.index + 2));
    EXPECT_EQ(g->cpu.a, target >> 8);
    // N comes from the target's high byte in A, $A0 to $A2 here. C is the bit that doubling the
    // index shifts out, so only index $80 sets it.
    EXPECT_EQ(g->cpu.p & (kFlagN | kFlagV | kFlagZ | kFlagC), kFlagN | kFlagV | ((k.index & 0x80) ? kFlagC : 0));
    EXPECT_EQ(g->cpu.s, kStack);
    // JSR pushes the address of its own last byte, so the base pulled from the stack is the
    // table's address less one.
    const uint16_t base = static_cast<uint16_t>((k.table == 0 ? bt::kLc2caTable : k.table == 1 ? bt::kCode5Table : bt::kCode6Table) - 1);
    EXPECT_EQ(g->ram[0x0C] | (g->ram[0x0D] << 8), base);
    EXPECT_EQ(g->ram[ram_map::kColumnPointer] | (g->ram[ram_map::kColumnPointer + 1] << 8), target);
    EXPECT_EQ(g->ram[0x100 + kStack], base >> 8);  // the dispatcher's JSR, pulled
    EXPECT_EQ(g->ram[0x100 + kStack - 1], base & 0xFF);
    EXPECT_EQ(g->ram[k.value_at + 1], k.index);
    EXPECT_EQ(g->ram[ram_map::kModeRoutine], k.changed ? 0 : 0x44);
    if (k.table == 0) {
      EXPECT_EQ(g->ram[ram_map::kScreenStep2], 0);
      EXPECT_EQ(g->ram[ram_map::kSpriteBuffer], k.changed ? 0xF8 : 0x11);  // sprites removed on a change
      if (k.changed) {
        // The sprite removal's frame, inside the detector's.
        EXPECT_EQ(g->ram[0x100 + kStack - 2], 0xD1);
        EXPECT_EQ(g->ram[0x100 + kStack - 3], 0x81);
      }
    } else {
      EXPECT_EQ(g->ram[ram_map::kScreenStep2], 0x55);
    }
  }
}

// Replaces one table entry with the address of a trapped title routine. The dispatcher must run
// that trap next, in the same fire_trap call, with both charges counted.
TEST(BootDispatch, ChainsIntoATrappedTitleRoutine) {
  Cart cart = dispatch_cart();
  cart.put_fixed(bt::kCode5Table + 2 * 5, {0x05, 0xCF});  // mode 5: $CF05, the mode increment
  auto g = load(cart);
  bt::register_boot_traps(*g);
  tt::register_title_traps(*g);
  g->cpu.s = kStack;
  g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
  // The copy equals the mode, so the detector sees no change and its extra 17 cycles stay out of
  // the sum.
  g->ram[ram_map::kLastGameMode] = ram_map::mode::kOverworld;
  const auto [cont, next] = g->fire_trap(0xC2E6);
  EXPECT_FALSE(cont);  // the title routine returned
  EXPECT_EQ(g->ram[ram_map::kGameMode], ram_map::mode::kEnterLocation);
  EXPECT_EQ(g->cpu.cycles, 75u + tt::kModeIncCharge);
  EXPECT_EQ(g->cpu.s, kStack);
}

// The hook counts its run and then does the real jump, so the outcome must match the cases without
// a hook.
int hooked_073d = 0;
void hook_073d(Game& g) {
  ++hooked_073d;
  vl_core::bank7_dispatch::jump_routine_073d(g);
}

// All three ways must give the same target, registers, stack bytes and cycles, 6 for the JSR plus
// 47 for the jump routine.
TEST(TitleDispatch, DeathDispatchThroughD382WhenTrapped) {
  struct Case {
    const char* name;
    bool bank7;  // the fixed-bank family registered
    bool hook;   // a hook at $D382
  };
  const Case cases[] = {
      {"$D382 not trapped: the table dispatcher directly", false, false},
      {"$D382 trapped", true, false},
      {"a hook at $D382 sees the call", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(dispatch_cart());
    if (k.bank7) vl_core::bank7_traps::register_bank7_traps(*g);
    hooked_073d = 0;
    // This must follow the family's registration: both use $D382 and the last registration wins.
    if (k.hook) g->traps.register_with_cycles("hook", 7, 0xD382, hook_073d, 47);
    g->cpu.s = kStack;
    g->ram[ram_map::kModeRoutine] = 2;
    tt::tt_death_dispatch(*g);
    // The handler was called directly, so its exit is still pending here and has not been
    // followed. Routine 2 of the fourth table gives $A302.
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(entry(3, 2)));
    EXPECT_EQ(g->cpu.cycles, 6u + 47);
    EXPECT_EQ(g->cpu.s, kStack);
    EXPECT_EQ(g->cpu.y, 6);
    EXPECT_EQ(g->ram[0x0C] | (g->ram[0x0D] << 8), 0xCA1D);
    EXPECT_EQ(g->ram[0x100 + kStack], 0xCA);
    EXPECT_EQ(g->ram[0x100 + kStack - 1], 0x1D);
    EXPECT_EQ(hooked_073d, k.hook ? 1 : 0);
  }
}

// --- calls by address ---------------------------------------------------------------------

struct Call {
  uint16_t address;
  uint16_t pushed;  // the return address on the stack, as JSR pushes it
  uint8_t a;
  uint8_t x;
  friend bool operator==(const Call&, const Call&) = default;
};
// Shared by the recorders, which are plain functions and can't carry state of their own. It must
// be emptied before each case.
std::vector<Call> calls;

// A handler receives only the Game, so the address is a template argument: each callee gets its
// own function that knows which call it stands for.
template <uint16_t Address>
void record(Game& g) {
  calls.push_back({Address, common::stacked_return(g), g.cpu.a, g.cpu.x});
}

// GoogleTest finds this by argument lookup and uses it to print the calls when a comparison fails.
void PrintTo(const Call& c, std::ostream* os) {
  *os << fmt::format("${:04X} from ${:04X} A={:02X} X={:02X}", c.address, c.pushed, c.a, c.x);
}

TEST(TitleCalls, CalleesRunThroughTheTrapTable) {
  struct Case {
    const char* name;
    vl_core::traps::TrapHandler routine;
    void (*setup)(Game&);
    std::vector<Call> want;
  };
  // The expected calls are compared in order. On death both refills return to $CA28 because one
  // loop makes them, with X = 1 and then 0; X has passed below zero to $FF by the time the macro
  // is called.
  const Case cases[] = {
      {"title mode", tt::tt_title_mode, [](Game&) {}, {{0xFFCC, 0xC340, 5, 0}, {0xFFB1, 0xC343, 5, 0}}},
      {"lives screen", tt::tt_lives_screen, [](Game& g) { g.ram[ram_map::kLivesScreenFlag] = 3; },
       {{0xFFB1, 0xC3BA, 3, 0}, {0xD266, 0xC3BD, 3, 0}}},
      {"death: life, then magic", tt::tt_die, [](Game& g) { g.ram[ram_map::kLives] = 3; },
       {{0xCB18, 0xCA28, 0, 1}, {0xCB18, 0xCA28, 0, 0}}},
      {"death of the last life: the game-over macro", tt::tt_die, [](Game& g) { g.ram[ram_map::kLives] = 1; },
       {{0xCB18, 0xCA28, 0, 1}, {0xCB18, 0xCA28, 0, 0}, {0xD158, 0xCA5C, 9, 0xFF}}},
      {"continue in area 15", tt::tt_gameover_choice,
       [](Game& g) {
         g.ram[ram_map::kHeldButtons] = 0x10;
         g.ram[ram_map::kRegion] = 3;
       },
       {{0xC358, 0xCAE0, 15, 0}}},
      {"continue elsewhere", tt::tt_gameover_choice,
       [](Game& g) {
         // Same button as the case before, but with region 2 and a nonzero world: the empty list
         // demands that $C358 is not called.
         g.ram[ram_map::kHeldButtons] = 0x10;
         g.ram[ram_map::kRegion] = 2;
         g.ram[ram_map::kWorld] = 4;
       },
       {}},
      {"save", tt::tt_save_on_save, [](Game&) {}, {{0xFFCC, 0xCF25, 5, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Game g;
    // Every case registers all six recorders, so a call to one of them that the row doesn't list
    // fails too.
    g.traps.register_with_cycles("r", 7, 0xFFCC, record<0xFFCC>, 0);
    g.traps.register_with_cycles("r", 7, 0xFFB1, record<0xFFB1>, 0);
    g.traps.register_with_cycles("r", 7, 0xD266, record<0xD266>, 0);
    g.traps.register_with_cycles("r", 7, 0xCB18, record<0xCB18>, 0);
    g.traps.register_with_cycles("r", 7, 0xC358, record<0xC358>, 0);
    g.traps.register_with_cycles("r", 7, 0xD158, record<0xD158>, 0);
    g.cpu.s = kStack;
    k.setup(g);
    calls.clear();
    k.routine(g);
    EXPECT_EQ(calls, k.want);
    EXPECT_EQ(g.cpu.s, kStack);
  }
}

TEST(TitleDeath, LastLifeLeadsToGameOver) {
  struct Case {
    const char* name;
    uint8_t lives;
    uint8_t stage;  // $076C
    bool game_over;
    // The terms follow the path through the routine: 184 in all while a life remains, 236 on the
    // last one.
    uint64_t cycles;
  };
  // Both refills through the registered tt_refill (29 each).
  const Case cases[] = {
      {"lives left", 3, 6, false, 2 + 6 + 29 + 5 + 6 + 29 + 4 + 82 + 8 + 13},
      {"one left after this", 2, 6, false, 2 + 6 + 29 + 5 + 6 + 29 + 4 + 82 + 8 + 13},
      {"none left before: the count wraps, a life remains", 0, 6, false, 2 + 6 + 29 + 5 + 6 + 29 + 4 + 82 + 8 + 13},
      {"last life", 1, 0x33, true, 2 + 6 + 29 + 5 + 6 + 29 + 4 + 82 + 8 + 31 + 10 + 24},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Game g;
    vl_core::bank7_traps::register_bank7_traps(g);  // the macro store at $D158
    tt::register_title_traps(g);
    g.cpu.s = kStack;
    g.ram[ram_map::kLives] = k.lives;
    // A starting value of $33 shows whether the stage was written: it becomes 6 while lives remain
    // and stays $33 at game over.
    g.ram[ram_map::kBootStage] = 0x33;
    g.ram[ram_map::kMagicContainers] = 2;
    g.ram[ram_map::kHeartContainers] = 4;
    g.ram[ram_map::kExperienceHigh] = 0x12;
    g.ram[ram_map::kDeathClears + 2] = 0x77;
    tt::tt_die(g);
    EXPECT_EQ(g.ram[ram_map::kMagic], 0x3F);
    EXPECT_EQ(g.ram[ram_map::kLife], 0x7F);
    EXPECT_EQ(g.cpu.x, 0xFF);
    EXPECT_EQ(g.ram[ram_map::kDeathClears + 2], 0);
    // Game over depends on the count reaching 0 after the decrement. Starting from 0 it wraps to
    // $FF, which is not 0, so play goes on.
    EXPECT_EQ(g.ram[ram_map::kLives], static_cast<uint8_t>(k.lives - 1));
    EXPECT_EQ(g.ram[ram_map::kBootStage], k.stage);
    EXPECT_EQ(g.ram[ram_map::kExperienceHigh], k.game_over ? 0 : 0x12);
    EXPECT_EQ(g.ram[ram_map::kPpuMacro], k.game_over ? 9 : 0);
    EXPECT_EQ(g.ram[ram_map::kScreenTimer], k.game_over ? 0xF0 : 0);
    EXPECT_EQ(g.cpu.cycles, k.cycles);
  }
}

// The number of lives is read from the cart's operand byte, not from a constant in the handler:
// with 5 placed there, RAM must receive 5.
TEST(TitleOperands, LivesFromTheImmediateAtC359) {
  Cart cart(8, 0, 0x00);
  cart.put_fixed(tt::kLivesImmediate, {5});
  auto g = load(cart);
  tt::tt_lives3(*g);
  EXPECT_EQ(g->ram[ram_map::kLives], 5);
  EXPECT_EQ(g->ram[ram_map::kLivesCounter], 1);
  EXPECT_EQ(g->ram[ram_map::kBootStage], 1);
  EXPECT_EQ(g->cpu.cycles, 24u);
}

}  // namespace
