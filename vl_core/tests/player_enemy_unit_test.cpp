// Player and enemy families: registration lists and the start-up binding, the
// body-box call of the projectile test through the trap table, the elevator
// of both families against each other, and the outcomes the routines promise
// (damage and life, one hit per swing, stunned exits, drop counters, items,
// zero-page wrap).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/routine_common.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/family_rows.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace pl = vl_core::player_traps;
namespace en = vl_core::enemy_traps;
namespace sv = vl_core::sideview_traps;
namespace common = vl_core::routine_common;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagZ;
using vl_core::traps::TrapExit;

// A cartridge whose PRG is all zeros, so every ROM table reads 0 unless a test
// puts something there.
Cart zero_cart() { return Cart(8, 0, 0x00); }

void put_battery(Game& g, uint16_t address, uint8_t v) { g.battery_ram[address - 0x6000] = v; }

// --- registration -----------------------------------------------------------------

using family_rows::expect_rows;
using family_rows::Row;

constexpr Row kPlayerRows[] = {
    {"bank7_applyGravityMotion", 0xD19B, 70},
    {"bank7_XY_Movements_Routine", 0xD1CE, 108},
    {"bank7_check_if_hero_died_0494__herodeath", 0xD3CC, 7},
    {"bank7_Hero_Hit_Routine", 0xE2EF, 36},
    {"bank7_Set_Heros_Recoil", 0xE399, 43},
    {"bank7_code37", 0xE371, 58},
    {"bank7_code39", 0xE558, 140},
    {"bank7_Sword_Hit_Detection_maybe__probably_part_of_it_at_least", 0xE677, 27},
    {"bank7_code43", 0xE975, 52},
    {"bank7_code44", 0xE9A2, 71},
    {"bank7_code45", 0xE9D8, 52},
    {"bank7_idem__maybe", 0xE9F9, 46},
    {"bank7_code47", 0xEBB8, 14},
};

constexpr Row kEnemyRows[] = {
    {"bank7_enemy_every_frame_routine", 0xD6CA, 0},
    {"bank7_Hero_Collision_Detection", 0xD6C1, 0},
    {"bank7_Enemy_Stops_when_Hit", 0xDA02, 0},
    {"bank7_Determine_Enemy_Facing_Direction_relative_to_Hero", 0xDC91, 0},
    {"bank7_Change_Enemy_Facing_Direction_and_X_Velocity", 0xE8EB, 0},
    {"bank7_remove_enemy_or_item", 0xDD47, 0},
    {"bank7_KillAllMonsters", 0xE18F, 0},
    {"bank7_monster_death_give_exp", 0xDDEC, 0},
    {"bank7_monster_death", 0xE880, 0},
    {"bank7_Spawn_New_Projectile", 0xDBCE, 0},
    {"bank7_spawn_new_bubble_or_rock", 0xDBFB, 0},
    {"LE6E8_projectile_disintegrate", 0xE6E8, 0},
    {"bank7_Enemy_Routines1_Bot", 0xDA0C, 0},
    {"bank7_Enemy_Routines1_Deeler", 0xD6DF, 0},
    {"bank7_Enemy_Routines1_Raising_Bubbles", 0xDC15, 0},
    {"bank7_Enemy_Routines1_Octorok", 0xD888, 0},
    {"bank7_Enemy_Routines1_Elevator", 0xD8C2, 0},
    {"bank7_Enemy_Routines1_Locked_Door", 0xD991, 0},
    {"bank7_Simple_Horizontal_Movement", 0xDEB8, 0},
    {"bank7_Simple_Vertical_Movement", 0xDEC8, 0},
    {"bank7_Gravity", 0xDEBE, 0},
};

TEST(PlayerEnemyRegistration, ListsInTableOrderWithTheirCharges) {
  {
    SCOPED_TRACE("player");
    expect_rows(pl::player_trap_list(), kPlayerRows, pl::register_player_traps);
  }
  {
    SCOPED_TRACE("enemy");
    expect_rows(en::enemy_trap_list(), kEnemyRows, en::register_enemy_traps);
  }
  // The routines bound by name, and the charges the co-op wrappers add when
  // they call the public routines directly.
  Game g;
  pl::register_player_traps(g);
  en::register_enemy_traps(g);
  EXPECT_EQ(g.traps.get(0xE2EF)->handler, &pl::pl_hero_hit);
  EXPECT_EQ(g.traps.get(0xE677)->handler, &pl::pl_sword_hit);
  EXPECT_EQ(g.traps.get(0xE558)->handler, &pl::pl_code39);
  EXPECT_EQ(g.traps.get(0xE2EF)->cycles, pl::kHeroHitCharge);
  EXPECT_EQ(g.traps.get(0xE677)->cycles, pl::kSwordHitCharge);
  EXPECT_EQ(g.traps.get(0xE558)->cycles, pl::kCode39Charge);
  EXPECT_EQ(g.traps.get(0xDC91)->handler, &en::en_facing);
  EXPECT_EQ(g.traps.get(0xE18F)->handler, &en::en_kill_all);
  EXPECT_EQ(g.traps.get(0xDA0C)->handler, &en::en_walker);
}

TEST(PlayerEnemyRegistration, StartUpOrderLeavesTheEnemyFamilyBoundAtSharedAddresses) {
  Game g;
  vl_core::bank7_traps::register_bank7_traps(g);
  sv::register_sideview_traps(g);
  pl::register_player_traps(g);
  en::register_enemy_traps(g);
  // Only the three side-view addresses are shared.
  EXPECT_EQ(g.traps.size(), 23u + 16 + 13 + 21 - 3);
  EXPECT_EQ(g.traps.get(0xD6C1)->handler, &en::en_hero_collision);
  EXPECT_EQ(g.traps.get(0xD8C2)->handler, &en::en_elevator);
  EXPECT_EQ(g.traps.get(0xD991)->handler, &en::en_locked_door);
  EXPECT_EQ(g.traps.get(0xD8C2)->name, "bank7_Enemy_Routines1_Elevator");
}

// --- the body box through the trap table -----------------------------------------------

int stand_in_calls = 0;
void stand_in_box(Game& g) {
  ++stand_in_calls;
  pl::pl_body_box(g);
}
// Builds the box at x = 0, where no projectile of these states is.
void far_box(Game& g) {
  pl::pl_body_box(g);
  g.ram[ram_map::kScratch0] = 0x00;
}

// Hero at screen x $70, y $80, all box tables zero: body box x $78 width 5
// height 12, shield box x $79 width 13 height 0; the projectile in slot 1
// uses sprite $20 ($0230 y, $0233 x).
std::unique_ptr<Game> projectile_state(uint8_t type, uint8_t sprite_y, uint8_t sprite_x) {
  auto g = load(zero_cart());
  pl::register_player_traps(*g);
  en::register_enemy_traps(*g);
  g->cpu.x = 1;
  g->cpu.s = 0xF0;
  g->ram[ram_map::kSlotNumber] = 1;
  g->ram[ram_map::kEnemyType + 1] = type;
  g->ram[ram_map::kProjectileSpriteOffset + 1] = 0x20;
  g->ram[ram_map::kSpriteBuffer + 48] = sprite_y;
  g->ram[ram_map::kSpriteBuffer + 51] = sprite_x;
  g->ram[ram_map::kHeroScreenX] = 0x70;
  g->ram[ram_map::kHeroY] = 0x80;
  g->ram[ram_map::kHeroXLow] = 0x70;
  g->ram[ram_map::kEnemyXLow + 1] = 0x90;
  g->ram[ram_map::kFacing] = 1;
  g->ram[ram_map::kLife] = 0x30;
  g->ram[ram_map::kEnemyCounter + 1] = 3;
  return g;
}

TEST(PlayerCode39, BodyBoxIsCalledThroughTheTrapTable) {
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t sprite_y;
    uint8_t sprite_x;
    int calls;  // of $E9D8
  };
  const Case cases[] = {
      {"blocked by the front test", 0x05, 0x7B, 0x70, 1},
      {"misses both boxes", 0x05, 0x7B, 0x20, 1},
      {"hits Hero's body", 0x05, 0x77, 0x80, 1},
      {"types from $17 skip the front test", 0x17, 0x77, 0x80, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto reference = projectile_state(k.type, k.sprite_y, k.sprite_x);
    common::call_through_table(*reference, 0xC123, 0xE558);

    // A stand-in with the same charge: same totals, and it is reached.
    auto hooked = projectile_state(k.type, k.sprite_y, k.sprite_x);
    hooked->traps.register_with_cycles("stand_in", 7, pl::kBodyBox, stand_in_box,
                                       pl::kBodyBoxCharge);
    stand_in_calls = 0;
    common::call_through_table(*hooked, 0xC123, 0xE558);
    EXPECT_EQ(stand_in_calls, k.calls);
    EXPECT_EQ(hooked->cpu.cycles, reference->cpu.cycles);
    EXPECT_EQ(hooked->ram, reference->ram);
    EXPECT_EQ(hooked->cpu.a, reference->cpu.a);
    EXPECT_EQ(hooked->cpu.x, reference->cpu.x);
    EXPECT_EQ(hooked->cpu.y, reference->cpu.y);
    EXPECT_EQ(hooked->cpu.p, reference->cpu.p);
    EXPECT_EQ(hooked->cpu.s, 0xF0);

    // The registered charge is the one added: a dearer stand-in costs more.
    auto dearer = projectile_state(k.type, k.sprite_y, k.sprite_x);
    dearer->traps.register_with_cycles("stand_in", 7, pl::kBodyBox, stand_in_box,
                                       pl::kBodyBoxCharge + 8);
    common::call_through_table(*dearer, 0xC123, 0xE558);
    EXPECT_EQ(dearer->cpu.cycles, reference->cpu.cycles + (k.calls ? 8 : 0));
  }
  // A hook that moves the box changes the front test's outcome.
  auto blocked = projectile_state(0x05, 0x7B, 0x70);
  common::call_through_table(*blocked, 0xC123, 0xE558);
  EXPECT_EQ(blocked->ram[ram_map::kSoundRequest], 2);  // the block's sound
  auto moved = projectile_state(0x05, 0x7B, 0x70);
  moved->traps.register_with_cycles("far", 7, pl::kBodyBox, far_box, pl::kBodyBoxCharge);
  common::call_through_table(*moved, 0xC123, 0xE558);
  EXPECT_EQ(moved->ram[ram_map::kSoundRequest], 0);
}

// --- the elevator of both families --------------------------------------------------------

// The ROM's tail of the elevator exit and the kill-all it runs: $E187
// STA $0736; $E18A INC $0726; LDX #5; $E18F the kill-all loop; $DD3D the
// enemy-list removal; $DE40 the enemies' shared end (an RTS here).
Cart elevator_cart() {
  Cart cart = zero_cart();
  cart.put_fixed(0xE187, {0x8D, 0x36, 0x07, 0xEE, 0x26, 0x07, 0xA2, 0x05,  // STA; INC; LDX #5
                          0xB5, 0xB6, 0xF0, 0x05, 0x20, 0x3D, 0xDD,        // LDA $B6,X; BEQ; JSR
                          0xF6, 0xB6, 0xCA, 0x10, 0xF4, 0xA6, 0x10, 0x60});  // INC; DEX; BPL; LDX; RTS
  cart.put_fixed(0xDD3D, {0xB4, 0xBC, 0x30, 0x06, 0xB1, 0xD6, 0x29, 0x7F, 0x91, 0xD6,  // LDY; BMI;
                          0xA9, 0x00, 0x95, 0xB6, 0x60});  // LDA (),Y; AND; STA; LDA #0; STA; RTS
  cart.put_fixed(0xDE40, {0x60});
  cart.put_fixed(0xD8BF, {0x00, 0x10, 0xF0, 0x00});  // velocities by $0743 / 4
  return cart;
}

TEST(EnemyElevator, SameResultsAsTheSideViewElevatorOnEveryPath) {
  struct Case {
    const char* name;
    uint8_t touch;  // $A8+X
    uint8_t input;  // $0743
    uint8_t a7;
    uint8_t height;  // $2A+X
  };
  const Case cases[] = {
      {"Hero not on it", 0x00, 0x00, 0x00, 0x50}, {"no input", 0x10, 0x00, 0x00, 0x50},
      {"input matched", 0x10, 0x04, 0x04, 0x50},  {"moving", 0x10, 0x08, 0x00, 0x50},
      {"no input, bottom", 0x10, 0x00, 0x00, 0xE0}, {"matched, bottom", 0x10, 0x04, 0x04, 0xE0},
      {"moving, bottom", 0x10, 0x04, 0x00, 0xE0},
  };
  const Cart cart = elevator_cart();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto run = [&](bool side_view_last) {
      auto g = load(cart);
      if (side_view_last) {
        en::register_enemy_traps(*g);
        sv::register_sideview_traps(*g);
      } else {
        sv::register_sideview_traps(*g);
        en::register_enemy_traps(*g);
      }
      g->cpu.x = 2;
      g->cpu.s = 0xF0;
      g->cpu.p = 0x24;
      g->ram[ram_map::kSlotNumber] = 2;
      g->ram[ram_map::kEnemyFlags + 2] = k.touch;
      g->ram[ram_map::kElevatorInput] = k.input;
      g->ram[ram_map::kCollision] = k.a7;
      g->ram[ram_map::kEnemyY + 2] = k.height;
      g->ram[ram_map::kYFraction + 3] = 0xF8;  // the move's fraction carries
      // Slots for the exit's kill-all: a listed enemy and an unlisted one.
      g->ram[ram_map::kEnemyList] = 0x00;
      g->ram[ram_map::kEnemyList + 1] = 0x61;
      put_battery(*g, 0x6104, 0x83);
      g->ram[ram_map::kEnemyExists + 4] = 1;
      g->ram[ram_map::kEnemyListIndex + 4] = 4;
      g->ram[ram_map::kEnemyExists + 1] = 2;
      g->ram[ram_map::kEnemyListIndex + 1] = 0xFF;
      common::call_through_table(*g, 0xC0FF, 0xD8C2);
      return g;
    };
    auto side = run(true);
    auto enemy = run(false);
    EXPECT_EQ(enemy->traps.get(0xD8C2)->handler, &en::en_elevator);
    EXPECT_EQ(side->traps.get(0xD8C2)->handler, &sv::sv_elevator);
    EXPECT_EQ(enemy->cpu.cycles, side->cpu.cycles);
    EXPECT_EQ(enemy->cpu.a, side->cpu.a);
    EXPECT_EQ(enemy->cpu.x, side->cpu.x);
    EXPECT_EQ(enemy->cpu.y, side->cpu.y);
    EXPECT_EQ(enemy->cpu.p, side->cpu.p);
    EXPECT_EQ(enemy->cpu.s, side->cpu.s);
    EXPECT_EQ(enemy->cpu.pc, side->cpu.pc);
    EXPECT_EQ(enemy->ram, side->ram);
    EXPECT_EQ(enemy->battery_ram, side->battery_ram);
    if (k.touch != 0 && k.height >= 0xD8) {
      EXPECT_EQ(enemy->ram[ram_map::kGameMode], ram_map::mode::kElevatorBottom);
    }
  }
}

// --- hits on Hero ----------------------------------------------------------------------

// Hero hit by slot 2: damage = $E2AE + index holds index + 1 (but for the
// immediates from $E2FE on, which follow the table in the ROM as well).
std::unique_ptr<Game> hit_state(uint8_t damage_class, uint8_t level, uint8_t life,
                                uint8_t drain_amount = 0x11) {
  Cart cart = zero_cart();
  for (unsigned i = 0; i < 0x80; ++i) {
    cart.put_fixed(static_cast<uint16_t>(0xE2AE + i), {static_cast<uint8_t>(i + 1)});
  }
  cart.put_fixed(pl::kDrainAmount, {drain_amount});
  cart.put_fixed(pl::kDrainSpecialType, {0x06});
  cart.put_fixed(pl::kDrainSpecialAmount, {0x22});
  auto g = load(cart);
  g->cpu.x = 2;
  g->cpu.s = 0xF0;
  g->ram[ram_map::kEnemyType + 2] = 0x05;
  put_battery(*g, 0x6DF9 + 0x05, static_cast<uint8_t>(0xA0 | damage_class));
  put_battery(*g, 0x6DF9 + 0x06, static_cast<uint8_t>(0xA0 | damage_class));
  g->ram[ram_map::kLifeLevel] = level;
  g->ram[ram_map::kLife] = life;
  g->ram[ram_map::kDeathCounter] = 7;
  g->ram[ram_map::kHeroXLow] = 0x30;
  g->ram[ram_map::kEnemyXLow + 2] = 0x90;
  return g;
}

TEST(PlayerHeroHit, DamageLifeAndDrain) {
  struct Case {
    const char* name;
    uint8_t damage_class, level, life;
    bool halve;      // $070F
    uint8_t drains;  // $6DD5+type bit 4
    uint8_t type;
    uint8_t amount;  // the immediate at $E2FE
    uint8_t life_after, deaths, drain;
    int64_t extra;  // cycles beyond the first row
  };
  const Case cases[] = {
      {"life above the damage", 2, 3, 0x30, false, 0, 5, 0x11, 0x30 - 20, 7, 0, 0},
      {"life equal to the damage", 2, 3, 20, false, 0, 5, 0x11, 0, 7, 0, 0},
      {"life below the damage", 2, 3, 19, false, 0, 5, 0x11, 0, 8, 0, 11},
      {"halved damage", 2, 3, 0x30, true, 0, 5, 0x11, 0x30 - 10, 7, 0, 1},
      {"index $51", 10, 1, 0x70, false, 0, 5, 0x11, 0x70 - 0x52, 7, 0, 0},
      {"index $53 crosses a page", 10, 3, 0x70, false, 0, 5, 0x11, 0x70 - 0x54, 7, 0, 1},
      {"experience drain", 2, 3, 0x30, false, 0x10, 5, 0x11, 0x30 - 20, 7, 0x11, 5},
      {"the special type's drain", 2, 3, 0x30, false, 0x10, 6, 0x11, 0x30 - 20, 7, 0x22, 6},
      {"patched drain amount", 2, 3, 0x30, false, 0x10, 5, 0x44, 0x30 - 20, 7, 0x44, 5},
  };
  uint64_t first = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = hit_state(k.damage_class, k.level, k.life, k.amount);
    pl::register_player_traps(*g);
    g->ram[ram_map::kEnemyType + 2] = k.type;
    g->ram[ram_map::kHalfDamage] = k.halve ? 1 : 0;
    put_battery(*g, 0x6DD5 + k.type, k.drains);
    g->ram[ram_map::kDrainLeft] = 0x99;
    common::call_through_table(*g, 0xD6E4, 0xE2EF);
    EXPECT_EQ(g->ram[ram_map::kLife], k.life_after);
    EXPECT_EQ(g->ram[ram_map::kDeathCounter], k.deaths);
    EXPECT_EQ(g->ram[ram_map::kDrainLeft], k.drain);
    EXPECT_EQ(g->ram[ram_map::kHitLock], 4);
    EXPECT_EQ(g->ram[ram_map::kHitTimer], 0x20);
    EXPECT_EQ(g->ram[ram_map::kVelocityY], 0xFE);
    EXPECT_EQ(g->cpu.a, 0xFE);
    EXPECT_EQ(g->cpu.p & (kFlagN | kFlagZ | kFlagC), kFlagN | kFlagC);
    EXPECT_EQ(g->cpu.s, 0xF0);
    if (first == 0) first = g->cpu.cycles;
    EXPECT_EQ(static_cast<int64_t>(g->cpu.cycles - first), k.extra);
  }
}

TEST(PlayerHeroHit, HitLockChangesOnlyAYPAndTheDamageClass) {
  for (uint8_t type : {uint8_t{0x05}, uint8_t{0x07}}) {  // $6DF9 + 7 crosses a page
    SCOPED_TRACE(testing::Message() << "type " << int{type});
    auto g = hit_state(3, 0, 0x30);
    g->ram[ram_map::kEnemyType + 2] = type;
    put_battery(*g, 0x6DF9 + type, 0x43);
    g->ram[ram_map::kHitLock] = 2;
    g->cpu.p = 0x24 | kFlagC;
    const auto ram_before = g->ram;
    const uint64_t start = g->cpu.cycles;
    pl::pl_hero_hit(*g);  // called directly: the caller adds the charge
    auto expected = ram_before;
    expected[0x0C] = 3;
    EXPECT_EQ(g->ram, expected);
    EXPECT_EQ(g->cpu.a, 2);
    EXPECT_EQ(g->cpu.y, type);
    EXPECT_EQ(g->cpu.x, 2);
    EXPECT_EQ(g->cpu.p, 0x24 | kFlagC);
    EXPECT_EQ(g->cpu.cycles - start, type == 7 ? 1u : 0u);
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::ret());
  }
}

TEST(PlayerDeathCheck, AlwaysContinues) {
  struct Case {
    uint8_t deaths, invincible;
    uint16_t next;
    uint64_t cycles;
  };
  const Case cases[] = {{0, 0, 0xD3E9, 0}, {1, 5, 0xD3E9, 6}, {1, 0, 0xE18A, 29}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int{k.deaths} << "/" << int{k.invincible});
    auto g = load(zero_cart());
    g->ram[ram_map::kDeathCounter] = k.deaths;
    g->ram[ram_map::kHitTimer] = k.invincible;
    pl::pl_death_check(*g);
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(k.next));
    EXPECT_EQ(g->cpu.cycles, k.cycles);
    EXPECT_EQ(g->ram[ram_map::kBootStage], k.next == 0xE18A ? 2 : 0);
  }
}

// --- boxes -------------------------------------------------------------------------------

TEST(PlayerBoxes, ClippedAtTheScreensRightEdge) {
  struct Case {
    const char* name;
    void (*build)(Game&);
    uint8_t edge_byte;  // the box's x input
    uint8_t x_at, width_at;
    uint8_t x, width;
  };
  const Case cases[] = {
      {"shield box inside", pl::pl_shield_box, 0x80, 0x00, 0x02, 0x89, 13},
      {"shield box reaching past 255", pl::pl_shield_box, 0xF0, 0x00, 0x02, 0xF9, 0xF6 - 0xF0},
      {"projectile box inside", pl::check_shield_e5f3, 0x80, 0x04, 0x06, 0x80, 14},
      {"projectile box reaching past 255", pl::check_shield_e5f3, 0xF8, 0x04, 0x06, 0xF8, 0x07},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(zero_cart());
    g->cpu.x = 1;
    g->ram[ram_map::kHeroScreenX] = k.edge_byte;
    g->ram[ram_map::kProjectileSpriteOffset + 1] = 0x10;
    g->ram[ram_map::kSpriteBuffer + 35] = k.edge_byte;
    k.build(*g);
    EXPECT_EQ(g->ram[k.x_at], k.x);
    EXPECT_EQ(g->ram[k.width_at], k.width);
  }
}

TEST(PlayerBoxes, SwordBoxWidthIsThePatchableImmediate) {
  for (uint8_t width : {uint8_t{0x10}, uint8_t{0x23}}) {
    Cart cart = zero_cart();
    cart.put_fixed(pl::kSwordBoxWidth, {width});
    auto g = load(cart);
    pl::pl_sword_box(*g);
    EXPECT_EQ(g->ram[ram_map::kRowOffset], width);
  }
}

// --- Hero's sword --------------------------------------------------------------------------

// The sword box and the enemy box in slot 3 overlap with all tables zero:
// sword at ($80, $60) width $10 height 0, enemy at ($80, $60) 0 x 0.
std::unique_ptr<Game> sword_state(uint8_t hp) {
  Cart cart = zero_cart();
  cart.put_fixed(pl::kSwordBoxWidth, {0x10});
  cart.put_fixed(0xE66C + 2, {0x05});  // sword damage at attack level 2
  auto g = load(cart);
  pl::register_player_traps(*g);
  en::register_enemy_traps(*g);
  g->cpu.x = 3;
  g->cpu.s = 0xF0;
  g->ram[ram_map::kSlotNumber] = 3;
  g->ram[ram_map::kEnemyType + 3] = 0x08;
  g->ram[ram_map::kEnemyExists + 3] = 1;
  g->ram[ram_map::kEnemyHp + 3] = hp;
  g->ram[ram_map::kSwordX] = 0x80;
  g->ram[ram_map::kSwordY] = 0x60;
  g->ram[ram_map::kHeroScreenX] = 0x70;
  g->ram[ram_map::kEnemyScreenX] = 0x80;
  g->ram[ram_map::kEnemyY + 3] = 0x60;
  g->ram[ram_map::kAttackLevel] = 2;
  return g;
}

TEST(PlayerSwordHit, OneHitPerSwingAndTheMarkClearedWithoutASword) {
  auto g = sword_state(0x20);
  common::call_through_table(*g, 0xC123, 0xE677);
  EXPECT_EQ(g->ram[ram_map::kEnemyHp + 3], 0x1B);
  EXPECT_EQ(g->ram[ram_map::kEnemyFlags + 3] & 0x20, 0x20);
  EXPECT_EQ(g->ram[ram_map::kEnemyStun + 3], 0x30);  // stunned
  EXPECT_EQ(g->ram[ram_map::kSoundRequest2], 0x10);
  EXPECT_EQ(g->cpu.s, 0xF0);
  // A second overlap in the same swing costs cycles but deals no damage.
  g->ram[ram_map::kSoundRequest2] = 0;
  const uint64_t before = g->cpu.cycles;
  common::call_through_table(*g, 0xC123, 0xE677);
  EXPECT_GT(g->cpu.cycles, before);
  EXPECT_EQ(g->ram[ram_map::kEnemyHp + 3], 0x1B);
  EXPECT_EQ(g->ram[ram_map::kSoundRequest2], 0);
  // No sword out: the mark is dropped, and the next swing hits again.
  g->ram[ram_map::kSwordY] = 0xF8;
  common::call_through_table(*g, 0xC123, 0xE677);
  EXPECT_EQ(g->ram[ram_map::kEnemyFlags + 3] & 0x20, 0);
  g->ram[ram_map::kSwordY] = 0x60;
  common::call_through_table(*g, 0xC123, 0xE677);
  EXPECT_EQ(g->ram[ram_map::kEnemyHp + 3], 0x16);
}

TEST(PlayerSwordHit, AKillingBlowContinuesAtTheDeathRoutine) {
  for (uint8_t hp : {uint8_t{5}, uint8_t{3}}) {  // exactly the damage, and a borrow
    SCOPED_TRACE(testing::Message() << "hp " << int{hp});
    auto g = sword_state(hp);
    pl::pl_sword_hit(*g);
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(pl::kEnemyDeath));
    // Through the table the chain runs the death routine at once.
    auto chained = sword_state(hp);
    common::call_through_table(*chained, 0xC123, 0xE677);
    EXPECT_EQ(chained->ram[ram_map::kEnemyExists + 3], 2);  // dying
    EXPECT_EQ(chained->cpu.s, 0xF0);
  }
}

// --- enemy exits that move S ---------------------------------------------------------------

TEST(EnemyStunGate, StunnedEnemiesLeaveThroughTheSharedEndWithTheFrameDropped) {
  struct Case {
    const char* name;
    void (*routine)(Game&);
    uint16_t gate_return;
  };
  const Case cases[] = {
      {"walker", en::en_walker, 0xDA0E},
      {"flyer", en::en_flyer, 0xD6E1},
      {"shooter", en::en_shooter, 0xD88A},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto g = load(zero_cart());
    g->cpu.x = 1;
    g->cpu.s = 0xF0;
    g->ram[ram_map::kEnemyStun + 1] = 9;
    k.routine(*g);
    EXPECT_EQ(g->cpu.s, 0xF0);
    EXPECT_EQ(g->ram[0x1F0], k.gate_return >> 8);
    EXPECT_EQ(g->ram[0x1EF], k.gate_return & 0xFF);
    EXPECT_EQ(g->cpu.a, k.gate_return >> 8);
    EXPECT_EQ(g->cpu.p & (kFlagN | kFlagZ), kFlagN);
    EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(en::kEnemyTail));
    EXPECT_EQ(g->cpu.cycles, 6u + 17);
  }
  // The shooter's other exit pushes the return address of its JSR $D848.
  auto g = load(zero_cart());
  g->cpu.x = 1;
  g->cpu.s = 0xF0;
  en::en_shooter(*g);
  EXPECT_EQ(g->cpu.s, 0xEE);
  EXPECT_EQ(g->ram[0x1F0], 0xD8);
  EXPECT_EQ(g->ram[0x1EF], 0x8D);
  EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(en::kShooterBody));
  EXPECT_EQ(g->cpu.cycles, 6u + 20);
}

TEST(EnemyStunGate, TheTrapDropsItsCallersReturnAddress) {
  // $C010: JSR $DA02; LDA #$01; RTS. $DE40: RTS. A stunned enemy returns from
  // $DE40 straight to $C010's caller, so the LDA never runs.
  Cart cart = zero_cart();
  cart.put_fixed(0xC010, {0x20, 0x02, 0xDA, 0xA9, 0x01, 0x60});
  cart.put_fixed(0xDE40, {0x60});
  for (uint8_t timer : {uint8_t{0}, uint8_t{4}}) {
    SCOPED_TRACE(testing::Message() << "timer " << int{timer});
    auto g = load(cart);
    en::register_enemy_traps(*g);
    g->cpu.x = 0;
    g->cpu.s = 0xF0;
    g->ram[ram_map::kEnemyStun] = timer;
    common::call_through_table(*g, 0xC123, 0xC010);
    EXPECT_EQ(g->cpu.s, 0xF0);
    EXPECT_EQ(g->cpu.a, timer == 0 ? 0x01 : 0xC0);  // the high byte of $C012
  }
}

// A flyer touching Hero runs the collision test where it is bound (a wrapper
// at $D6C1 decides who is hit); the bound test goes on to $E2EF, whose
// return lands behind the flyer's JSR at $D6E2.
int collision_calls = 0;
int hero_hit_calls = 0;
void collision_stand_in(Game&) { ++collision_calls; }
void hero_hit_stand_in(Game&) { ++hero_hit_calls; }

TEST(EnemyFlyer, ATouchRunsTheCollisionTestBoundAtItsAddress) {
  // $C010: JSR $D6DF; RTS. $D6E5 (the rest of the flyer): RTS.
  Cart cart = zero_cart();
  cart.put_fixed(0xC010, {0x20, 0xDF, 0xD6, 0x60});
  cart.put_fixed(0xD6E5, {0x60});
  auto touching = [&] {
    auto g = load(cart);
    en::register_enemy_traps(*g);
    g->traps.register_with_cycles("hero_hit", 7, en::kHeroHit, hero_hit_stand_in, 0);
    g->cpu.x = 1;
    g->cpu.s = 0xF0;
    g->ram[ram_map::kEnemyFlags + 1] = 0x10;
    return g;
  };
  auto g = touching();
  en::en_flyer(*g);
  EXPECT_EQ(g->cpu.pending_exit, TrapExit::continue_at(en::kHeroCollision));
  EXPECT_EQ(g->cpu.s, 0xEE);
  EXPECT_EQ(g->ram[0x1F0], 0xD6);
  EXPECT_EQ(g->ram[0x1EF], 0xE4);

  // The family's own test: Hero is hit, 31 cycles up to $E2EF as before.
  collision_calls = hero_hit_calls = 0;
  auto bound = touching();
  common::call_through_table(*bound, 0xC123, 0xC010);
  EXPECT_EQ(hero_hit_calls, 1);
  EXPECT_EQ(bound->cpu.cycles, 6u + (6 + 31) + 6 + 6);  // the JSR, the flyer, two RTS
  EXPECT_EQ(bound->cpu.s, 0xF0);

  // A wrapper at $D6C1 sees the touch and decides: here nobody is hit.
  collision_calls = hero_hit_calls = 0;
  auto wrapped = touching();
  wrapped->traps.register_with_cycles("wrapper", 7, en::kHeroCollision, collision_stand_in, 0);
  common::call_through_table(*wrapped, 0xC123, 0xC010);
  EXPECT_EQ(collision_calls, 1);
  EXPECT_EQ(hero_hit_calls, 0);
  EXPECT_EQ(wrapped->cpu.s, 0xF0);
}

// --- death, drops and items ------------------------------------------------------------------

TEST(EnemyDeath, DropCountersWrapAndTriggerOnlyOnTheImmediate) {
  struct Case {
    const char* name;
    uint8_t group;    // $6DF9+type bits 6-7
    uint8_t counter;  // $05DE + group before
    uint8_t kills;    // the immediate at $E8A0
    uint8_t counter_after;
    bool drop;
    uint8_t kind;  // $048E+X on a drop
    uint64_t cycles;
  };
  const Case cases[] = {
      {"no drop group", 0, 4, 5, 4, false, 0, 24 + 36},
      {"counter wraps from $FF", 2, 0xFF, 5, 0, false, 0, 55 + 36},
      {"wrap onto a zero immediate", 2, 0xFF, 0, 0, true, 0x4A, 21 + 11 + 62 + 36},
      {"group 2 drops", 2, 4, 5, 0, true, 0x4A, 21 + 11 + 62 + 36},
      {"group 1 drops", 1, 4, 5, 0, true, 0x42, 21 + 11 + 61 + 36},
      {"patched kills per drop", 2, 4, 6, 5, false, 0, 55 + 36},
      {"a counter past the immediate", 2, 6, 5, 7, false, 0, 55 + 36},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cart cart = zero_cart();
    cart.put_fixed(en::kKillsPerDrop, {k.kills});
    for (unsigned i = 0; i < 16; ++i) {
      cart.put_fixed(static_cast<uint16_t>(0xE870 + i), {static_cast<uint8_t>(0x40 + i)});
    }
    auto g = load(cart);
    g->cpu.x = 2;
    g->ram[ram_map::kSlotNumber] = 2;
    g->ram[ram_map::kEnemyType + 2] = 5;
    put_battery(*g, 0x6DD5 + 5, 0x13);
    put_battery(*g, 0x6DF9 + 5, static_cast<uint8_t>(k.group << 6));
    g->ram[ram_map::kHelmetFlag + k.group] = k.counter;
    g->ram[ram_map::kRandom + 2] = 0x0A;  // random byte: index 2
    en::en_death(*g);
    if (k.group != 0) {
      EXPECT_EQ(g->ram[ram_map::kHelmetFlag + k.group], k.counter_after);
    }
    EXPECT_EQ(g->ram[ram_map::kEnemyExpClass + 2], k.drop ? 0x81 : 0x03);
    EXPECT_EQ(g->ram[ram_map::kEnemyDrop + 2], k.kind);
    EXPECT_EQ(g->ram[ram_map::kEnemyExists + 2], 2);
    EXPECT_EQ(g->ram[ram_map::kEnemyStateB + 2], 0x25);
    EXPECT_EQ(g->cpu.a, 4);
    EXPECT_NE(g->cpu.p & kFlagC, 0);
    EXPECT_EQ(g->cpu.cycles, k.cycles);
  }
}

TEST(EnemyDeath, ExperienceOrAnItem) {
  for (bool item : {false, true}) {
    SCOPED_TRACE(item ? "item" : "experience");
    Cart cart = zero_cart();
    cart.put_fixed(0xDDC0 + 3, {0x40});
    cart.put_fixed(0xDDDC + 3, {0x01});
    auto g = load(cart);
    g->cpu.x = 2;
    g->ram[ram_map::kEnemyType + 2] = 5;
    g->ram[ram_map::kEnemyExists + 2] = 2;
    g->ram[ram_map::kEnemyListIndex + 2] = 0xFF;
    g->ram[ram_map::kEnemyExpClass + 2] = item ? 0x83 : 0x03;
    g->ram[ram_map::kEnemyDrop + 2] = 0x0C;
    g->ram[ram_map::kExpAwardHigh] = 0x00;
    g->ram[ram_map::kExpAwardLow] = 0xF0;  // the low byte carries
    put_battery(*g, 0x6E1D + 5, 0x02);
    en::en_death_exp(*g);
    EXPECT_EQ(g->ram[ram_map::kExpAwardHigh], item ? 0x00 : 0x02);
    EXPECT_EQ(g->ram[ram_map::kExpAwardLow], item ? 0xF0 : 0x30);
    EXPECT_EQ(g->ram[ram_map::kEnemyExists + 2], item ? 1 : 0);
    EXPECT_EQ(g->ram[ram_map::kEnemyType + 2], item ? 1 : 5);
    EXPECT_EQ(g->ram[ram_map::kEnemyItem + 2], item ? 0x0C : 0);
    EXPECT_EQ(g->ram[ram_map::kEnemyListIndex + 2], 0xFF);
    EXPECT_EQ(g->cpu.a, 0);
  }
}

TEST(EnemyRoutines, ZeroPageIndexingWrapsInsidePageZero) {
  auto g = load(zero_cart());
  g->cpu.x = 0xA0;
  g->ram[ram_map::kScratch0] = 1;     // $60 + $A0: the facing byte
  g->ram[0x11] = 0x10;  // $71 + $A0: the x velocity
  g->ram[ram_map::kProjectileX + 2] = 1;     // $B6 + $A0: the state
  en::en_flip(*g);
  EXPECT_EQ(g->ram[ram_map::kScratch0], 2);
  EXPECT_EQ(g->ram[0x11], 0xF0);
  EXPECT_EQ(g->ram[0x100], 0);
  EXPECT_EQ(g->ram[0x111], 0);
  en::en_remove(*g);
  EXPECT_EQ(g->ram[ram_map::kProjectileX + 2], 0);
}

}  // namespace
