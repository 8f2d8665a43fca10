// Side-view family: the registration list, the operands read through the
// cartridge mapping, the constants that are not RAM, the calling helpers and
// the mended cycle counts of the shared enemy bodies.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/routine_common.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace sv = vl_core::sideview_traps;
namespace common = vl_core::routine_common;
using vl_core::traps::ExitKind;
using vl_core::traps::TrapExit;

// --- registration -----------------------------------------------------------------

struct Row {
  std::string_view name;
  uint16_t address;
};

constexpr Row kExpected[] = {
    {"LC9A5", 0xC9A5},
    {"bank7_code17", 0xCB35},
    {"bank7_Get_Area_Code__Enter_Code_and_Direction", 0xCC97},
    {"bank7_go_outside", 0xCCB3},
    {"bank7_take_elevator_exit", 0xC644},
    {"bank7_take_side_exit", 0xCF4C},
    {"bank7_take_door_exit", 0xCFFC},
    {"bank7_code22", 0xD603},
    {"LD625", 0xD625},
    {"bank7_Hero_Collision_Detection", 0xD6C1},
    {"bank7_Enemy_Routines1_Elevator", 0xD8C2},
    {"bank7_Enemy_Routines1_Locked_Door", 0xD991},
    {"LDE6C", 0xDE6C},
    {"LE16F", 0xE16F},
    {"LE1BE", 0xE1BE},
    {"bank7_Related_to_Hero_falling_in_Lava_Water", 0xE079},
};

TEST(SideviewRegistration, ListOrderAndTableEntries) {
  const auto list = sv::sideview_trap_list();
  ASSERT_EQ(list.size(), std::size(kExpected));
  Game g;
  vl_core::bank7_traps::register_bank7_traps(g);
  const size_t before = g.traps.size();
  sv::register_sideview_traps(g);
  EXPECT_EQ(g.traps.size(), before + std::size(kExpected));  // no address shared with bank 7
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(list[i].name, kExpected[i].name);
    EXPECT_EQ(list[i].address, kExpected[i].address);
    EXPECT_EQ(list[i].cycles, 0u);
    const auto* info = g.traps.get(kExpected[i].address);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, kExpected[i].name);
    EXPECT_EQ(info->cycles, 0u);
    EXPECT_EQ(info->bank, std::optional<uint8_t>(7));
    EXPECT_EQ(info->handler, list[i].handler);
  }
  // The routines bound by name to the list.
  EXPECT_EQ(g.traps.get(0xE079)->handler, &sv::sv_lava_check);
  EXPECT_EQ(g.traps.get(0xD625)->handler, &sv::sv_enemy_spawn);
  EXPECT_EQ(g.traps.get(0xCB35)->handler, &sv::sv_key_entry);
}

void other_handler(Game&) {}

TEST(SideviewRegistration, LaterFamiliesReplaceSharedAddresses) {
  Game g;
  sv::register_sideview_traps(g);
  g.traps.register_with_cycles("bank7_Hero_Collision_Detection", 7, 0xD6C1, other_handler, 0);
  EXPECT_EQ(g.traps.get(0xD6C1)->handler, &other_handler);
  EXPECT_EQ(g.traps.get(0xD8C2)->handler, &sv::sv_elevator);
}

// --- operands and constants -----------------------------------------------------------

// Go-outside position constants: a different byte in every bank that can be
// mapped at $C000, so a read that ignores the mapping shows.
Cart outside_cart() {
  Cart cart;
  for (uint8_t bank = 0; bank < cart.prg_banks(); ++bank) {
    cart.put(bank, sv::kOutsideDefaultPosition, {static_cast<uint8_t>(0x80 | bank)});
    cart.put(bank, sv::kOutsideMatchEntry, {static_cast<uint8_t>(0x20 + bank)});
    cart.put(bank, sv::kOutsideMatchPosition, {static_cast<uint8_t>(0xC0 | (0x10 + bank))});
    cart.put(bank, 0xFFC5, {0x60});  // RTS where bank 0 gets mapped
  }
  return cart;
}

TEST(SideviewConstants, GoOutsideTakesThePositionFromTheMappedBank) {
  struct Case {
    const char* name;
    uint8_t control;  // MMC1 control: PRG mode in bits 2-3
    uint8_t prg;
    uint8_t bank_at_c000;
    bool entry_matches;
  };
  const Case cases[] = {
      {"fixed last, default", 0x0C, 2, 7, false},
      {"fixed last, matching entry", 0x0C, 2, 7, true},
      {"fixed first: the bank register", 0x08, 3, 3, false},
      {"fixed first, matching entry", 0x08, 3, 3, true},
      {"32 KiB: register with bit 0 set", 0x00, 4, 5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(outside_cart());
    g->mmc1.control = k.control;
    g->mmc1.prg = k.prg;
    g->sync_prg_window();
    constexpr uint8_t n = 9;
    g->ram[ram_map::kArea] = n;
    g->ram[ram_map::kOverworldY] = 0x5A;
    g->battery_ram[0x0A00 + n] = 0;  // $6A00+n: no connection, take the constants
    const uint8_t match = static_cast<uint8_t>(0x20 + k.bank_at_c000);
    g->battery_ram[0x0A3F + n] = static_cast<uint8_t>(k.entry_matches ? match : match + 1);
    g->battery_ram[0x0ABD + n] = 0;  // placed on the location, not beside it
    sv::sv_go_outside(*g);
    // Bit 7 of the constant is dropped.
    const uint8_t expected =
        k.entry_matches ? static_cast<uint8_t>(0x50 + k.bank_at_c000) : k.bank_at_c000;
    EXPECT_EQ(g->ram[ram_map::kOverworldY], expected);
    EXPECT_EQ(g->ram[ram_map::kOverworldX], g->battery_ram[0x0A3F + n] & 0x3F);
  }
}

TEST(SideviewConstants, StartPositionIsTheConstant70NotRam70) {
  // Hero's horizontal velocity lives at RAM $70; the start x is the constant.
  {
    SCOPED_TRACE("elevator at the shaft's bottom");
    Game g;
    g.cpu.x = 2;
    g.ram[ram_map::kHeroSpeed] = 0x55;
    g.ram[ram_map::kEnemyFlags + 2] = 0x10;  // Hero on the elevator
    g.ram[ram_map::kEnemyY + 2] = 0xE0;  // at the bottom
    sv::sv_elevator(g);
    EXPECT_EQ(g.ram[ram_map::kHeroXLow], 0x70);
    EXPECT_EQ(g.ram[ram_map::kHeroSpeed], 0x55);
    EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kElevatorBottom);
    EXPECT_EQ(g.cpu.pending_exit, TrapExit::ret());
  }
  {
    SCOPED_TRACE("area start on page 2");
    Game g;
    g.ram[ram_map::kHeroSpeed] = 0x55;
    g.ram[ram_map::kEntryCode] = 2;
    g.cpu.y = 4;
    g.battery_ram[0x0ABD + 4] = 0;
    sv::sv_entry_finish(g);
    EXPECT_EQ(g.ram[ram_map::kHeroXLow], 0x70);
    EXPECT_EQ(g.ram[ram_map::kHeroSpeed], 0x55);
    EXPECT_EQ(g.ram[ram_map::kHeroXPage], 2);
    EXPECT_EQ(g.ram[ram_map::kSpawnPageLeft], 1);
    EXPECT_EQ(g.ram[ram_map::kSpawnPageRight], 3);
    EXPECT_EQ(g.cpu.x, 3);
    EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kAreaStart);
  }
}

TEST(SideviewConstants, WidescreenSpawnShiftInWholeColumns) {
  struct Case {
    unsigned margin;
    uint8_t side;
    sv::SpawnPoint from;
    sv::SpawnPoint to;
  };
  const Case cases[] = {
      {72, 0, {3, 5}, {3, 5}},    // up to 72 pixels nothing moves
      {72, 1, {3, 5}, {3, 5}},
      {73, 0, {3, 5}, {3, 4}},    // one pixel beyond the left limit is a column
      {73, 1, {3, 5}, {3, 5}},    // the right limit is 73
      {74, 1, {3, 5}, {3, 6}},
      {160, 0, {3, 5}, {2, 15}},  // 20 margin columns: 6 spawn columns out
      {160, 1, {3, 12}, {4, 2}},
      {160, 0, {0, 2}, {0xFF, 12}},  // before page 0: the page wraps
      {160, 1, {0xFF, 12}, {0, 2}},  // a negative page counts as signed
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "margin " << k.margin << " side " << int{k.side});
    EXPECT_EQ(sv::widescreen_spawn_shift(k.from, k.side, k.margin), k.to);
  }
}

// --- calls through the table --------------------------------------------------------

void set_a_7(Game& g) { g.cpu.a = 7; }
void continue_c200(Game& g) { common::continue_at(g, 0xC200); }

TEST(SideviewCalls, FramesPushTheReturnAddressAndReturnToTheCaller) {
  Cart cart = machine_test::cart_with({});
  cart.put_fixed(0xC200, {0xA9, 0x42, 0x60});  // LDA #$42; RTS
  struct Case {
    const char* name;
    bool trapped;   // a trap at $C200
    bool in_frame;  // through in_frame with a ContinueAt, else call_through_table
    uint8_t a;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"ROM interpreted", false, false, 0x42, 8},
      {"trap fired with its charge", true, false, 7, 10},
      {"native ContinueAt run to the RTS", false, true, 0x42, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(cart);
    if (k.trapped) g->traps.register_with_cycles("t", 7, 0xC200, set_a_7, 10);
    g->cpu.s = 0xF0;
    const uint64_t start = g->cpu.cycles;
    if (k.in_frame) {
      common::in_frame<continue_c200>(*g, 0xABCD);
    } else {
      common::call_through_table(*g, 0xABCD, 0xC200);
    }
    EXPECT_EQ(g->cpu.a, k.a);
    EXPECT_EQ(g->cpu.s, 0xF0);
    EXPECT_EQ(g->ram[0x1F0], 0xAB);  // high byte first, as JSR pushes it
    EXPECT_EQ(g->ram[0x1EF], 0xCD);
    EXPECT_EQ(g->cpu.cycles - start, k.cycles);
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::ret());
  }
}

// --- mended cycle counts -----------------------------------------------------------------

void vertical_move_stub(Game&) {}

TEST(SideviewCycles, ElevatorStayPathsCost71) {
  struct Case {
    const char* name;
    uint8_t touch;
    uint8_t input;  // $0743
    uint8_t a7;
    uint64_t cycles;  // $DEC8's charge of 5 included where it runs
  };
  const Case cases[] = {
      {"Hero not on it", 0x00, 0, 0, 13},
      {"no input", 0x10, 0, 0, 71},
      {"input already matched", 0x10, 0x04, 0x04, 71},
      {"input moves the elevator", 0x10, 0x08, 0x00, 92 + 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Game g;
    g.traps.register_with_cycles("v", 7, 0xDEC8, vertical_move_stub, 5);
    g.cpu.x = 1;
    g.ram[ram_map::kEnemyFlags + 1] = k.touch;
    g.ram[ram_map::kElevatorInput] = k.input;
    g.ram[ram_map::kCollision] = k.a7;
    g.ram[ram_map::kEnemyY + 1] = 0x50;
    sv::sv_elevator(g);
    EXPECT_EQ(g.cpu.cycles, k.cycles);
    EXPECT_EQ(g.cpu.pending_exit, TrapExit::continue_at(0xDE40));
  }
}

TEST(SideviewCycles, ExitKillChargesEveryOccupiedSlot23PlusItsRemoval) {
  Game g;
  g.ram[ram_map::kSlotNumber] = 3;
  g.ram[ram_map::kSceneCount] = 9;
  g.ram[ram_map::kEnemyList] = 0x00;
  g.ram[ram_map::kEnemyList + 1] = 0x61;
  g.battery_ram[0x0103] = 0x85;  // the listed enemy's entry, spawned
  g.ram[ram_map::kEnemyExists + 5] = 1;
  g.ram[ram_map::kEnemyListIndex + 5] = 3;     // listed: +31
  g.ram[ram_map::kEnemyExists + 2] = 2;
  g.ram[ram_map::kEnemyListIndex + 2] = 0xFF;  // not listed: +19
  sv::sv_exit_kill(g);
  EXPECT_EQ(g.cpu.cycles, 88u + 11 + 31 + 11 + 19);
  EXPECT_EQ(g.ram[ram_map::kEnemyExists + 5], 1);
  EXPECT_EQ(g.ram[ram_map::kEnemyExists + 2], 1);
  EXPECT_EQ(g.battery_ram[0x0103], 0x05);
  EXPECT_EQ(g.ram[ram_map::kSceneCount], 10);
  EXPECT_EQ(g.cpu.x, 3);
  EXPECT_EQ(g.cpu.a, 0);
  EXPECT_EQ(g.ram[0x1FD], 0xE1);  // the removal's frame stays in the stack page
  EXPECT_EQ(g.ram[0x1FC], 0x95);
}

}  // namespace
