/*
 * Carries out the ROM's enemy routines natively while leaving RAM, registers, flags, the bytes
 * below S and the cycle count as the 6502 code would. X normally holds the object slot, and
 * routines that borrow X reload it from kSlotNumber. A JSR to another routine here becomes
 * in_frame with the return address pushed, while a jump to ROM code becomes continue_at followed
 * by a return. Cycles are a constant for the path taken plus `crossings`, the extra cycles of
 * indexed reads that cross a page. Deaths pass through two stages: en_death chooses between
 * experience and an item, and en_death_exp later acts on that choice.
 */
#include "vl_core/routines/enemy_traps.hpp"

#include <array>

#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::enemy_traps {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagZ;
using routine_common::adc;
using routine_common::add;
using routine_common::carry;
using routine_common::compare;
using routine_common::continue_at;
using routine_common::in_frame;
using routine_common::lsr;
using routine_common::read_indexed;
using routine_common::set_flag;
using routine_common::set_nz;
using routine_common::zp;

// Cycles of the elevator's steps (the ROM layout puts step 1's branch to the
// shared JMP $DE40 across a page, step 5's not).
constexpr uint64_t kElevatorOnCycles = 8;
constexpr uint64_t kElevatorIdleCycles = 40;     // no input
constexpr uint64_t kElevatorMatchedCycles = 51;  // input equals $A7 AND $0C
constexpr uint64_t kElevatorMoveCycles = 61;     // up to the JSR $DEC8
constexpr uint64_t kElevatorRideCycles = 11;     // $29 = $2A+X + 8
constexpr uint64_t kElevatorBottomStay = 12;
constexpr uint64_t kElevatorBottomLeave = 39;
constexpr uint8_t kShaftBottom = 0xD8;

}  // namespace

// Subtracts the enemy's 16-bit x from Hero's x + 8, low byte first. With both on page 1, Hero at
// $20, the enemy at $80 and carry clear, $28 - $80 leaves $A8 in $0F with a borrow, the page
// difference becomes $FF, and so Y = 1 and the facing is 2. Callers use Y as a table index and $0F
// as the distance.
bool facing_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  // The carry on entry takes part in the sum, so the same positions can give a distance one
  // larger. Bits above 7 are the carry into the page.
  const unsigned t = g.ram[ram_map::kHeroXLow] + (c.p & kFlagC) + 8;
  routine_common::stack_leftover(g, static_cast<uint8_t>(t));
  g.ram[ram_map::kColumnPointer] = static_cast<uint8_t>(g.ram[ram_map::kHeroXPage] + (t >> 8));
  // Set carry means no borrow for the first subtraction; the second then takes over whatever
  // borrow the low bytes left.
  c.p |= kFlagC;
  g.ram[0x0F] = routine_common::sbc(c, static_cast<uint8_t>(t), g.ram[zp(ram_map::kEnemyXLow, x)]);
  const uint8_t a = routine_common::sbc(c, g.ram[ram_map::kColumnPointer], g.ram[zp(ram_map::kEnemyXPage, x)]);
  const bool left = (a & 0x80) != 0;
  c.a = a;
  c.y = left ? 1 : 0;
  g.ram[zp(ram_map::kEnemyFacing, x)] = static_cast<uint8_t>(c.y + 1);
  // N follows the page difference but Z follows Y. With Hero a page to the right A is 1 and Z is
  // still set, which set_nz on A would not give.
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (a & kFlagN) | (left ? 0 : kFlagZ));
  return left;
}

// The left case costs one cycle more.
void en_facing(Game& g) { g.cpu.cycles += kFacingCycles + (facing_body(g) ? 1 : 0); }

// For en_flyer, whose own constant already includes this routine's cycles; en_facing would count
// them twice.
void facing_uncounted(Game& g) { facing_body(g); }

void ldd3d_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  c.y = g.ram[zp(ram_map::kEnemyListIndex, x)];
  uint64_t cycles = kKillSlotUnlistedCycles;
  // Bit 7 in the list index means the object has no list entry, as with the $FF that lde20_body
  // writes for items. The list is then left alone.
  if ((c.y & 0x80) == 0) {
    const uint16_t list = routine_common::pointer(g, ram_map::kEnemyList);
    const uint16_t at = static_cast<uint16_t>(list + c.y);
    // Only bit 7 of the entry is cleared: $85 becomes $05.
    bus_write(g, at, static_cast<uint8_t>(bus_read(g, at) & 0x7F));
    cycles = kKillSlotListedCycles + routine_common::page_cross(list, c.y);
  }
  c.a = 0;
  g.ram[zp(ram_map::kEnemyExists, x)] = 0;
  routine_common::set_nz(c, 0);
  c.cycles += cycles;
}

// Walks from the slot in X down to 0. An entry X of 5 visits six slots and stops when X wraps to
// $FF.
void en_kill_all(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t cycles = kKillAllEndCycles;
  for (;;) {
    const uint8_t x = c.x;
    c.a = g.ram[zp(ram_map::kEnemyExists, x)];
    routine_common::set_nz(c, c.a);
    if (c.a != 0) {
      routine_common::in_frame<ldd3d_body>(g, 0xE195);
      // ldd3d_body has just written 0 here, so the increment leaves 1: the list entry is unmarked
      // but the slot stays in use.
      const uint8_t state = static_cast<uint8_t>(g.ram[zp(ram_map::kEnemyExists, c.x)] + 1);
      g.ram[zp(ram_map::kEnemyExists, c.x)] = state;
      routine_common::set_nz(c, state);
      cycles += kKillAllOccupiedSlotCycles;
    } else {
      cycles += kKillAllFreeSlotCycles;
    }
    c.x = static_cast<uint8_t>(c.x - 1);
    if (c.x & 0x80) break;
  }
  c.x = g.ram[ram_map::kSlotNumber];
  routine_common::set_nz(c, c.x);
  c.cycles += cycles;
}

// Without a touch the routine simply returns. With one, control moves to the hit code without a
// new return address, so that code's RTS goes back to this routine's caller.
void hero_collision_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[zp(ram_map::kEnemyFlags, c.x)] & 0x10;
  routine_common::set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += kHeroTouchCycles;
    routine_common::continue_at(g, kHeroHit);
  } else {
    c.cycles += kHeroClearCycles;
  }
}

// The mover is passed in, so the caller decides how the JSR is carried out. Stay means the jump to
// kEnemyTail is already pending; Leave means nothing is pending and the caller must choose the
// next address.
ElevatorEnd elevator_body(Game& g, VerticalMove vertical_move) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[zp(ram_map::kEnemyFlags, c.x)] & 0x10;
  routine_common::set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += kElevatorOffCycles;
    routine_common::continue_at(g, kEnemyTail);
    return ElevatorEnd::Stay;
  }
  c.cycles += kElevatorOnCycles;
  g.ram[ram_map::kDialogue] = 0x10;
  g.ram[ram_map::kInAir] = 0;
  g.ram[ram_map::kVelocityY] = 0;
  const uint8_t input = g.ram[ram_map::kElevatorInput];
  // Two right shifts: inputs $00, $04 and $08 give table indices 0, 1 and 2, and bit 1 of the
  // input ends up in carry.
  c.y = static_cast<uint8_t>(input >> 2);
  routine_common::set_flag(c, kFlagC, (input & 0x02) != 0);
  c.a = bus_read(g, static_cast<uint16_t>(0xD8BF + c.y));
  g.ram[static_cast<uint16_t>(ram_map::kEnemyVelocityY + c.x)] = c.a;
  bool ride = true;
  // The velocity was stored above even without input, but the mover is not called; Hero is still
  // aligned with the platform below.
  if (input == 0) {
    c.a = 0;
    routine_common::set_nz(c, 0);
    c.cycles += kElevatorIdleCycles;
  } else {
    c.a = g.ram[ram_map::kCollision] & 0x0C;
    routine_common::compare(c, c.a, input);
    // A collision in the very direction of travel stops the ride: the platform does not move and
    // Hero's y is left as it is.
    if (c.a == input) {
      c.cycles += kElevatorMatchedCycles;
      ride = false;
    } else {
      c.a = 0x20;
      routine_common::set_nz(c, c.a);
      g.ram[ram_map::kSoundRequest4] = 0x20;
      c.cycles += kElevatorMoveCycles;
      vertical_move(g);
    }
  }
  if (ride) {
    // Hero rides along: $29 = $2A+X + 8.
    routine_common::set_flag(c, kFlagC, false);
    g.ram[ram_map::kHeroY] = routine_common::adc(c, g.ram[zp(ram_map::kEnemyY, c.x)], 8);
    c.a = g.ram[ram_map::kHeroY];
    c.cycles += kElevatorRideCycles;
  }
  c.a = g.ram[zp(ram_map::kEnemyY, c.x)];
  // An unsigned comparison: $D7 stays in the shaft, $D8 and above leave it.
  routine_common::compare(c, c.a, kShaftBottom);
  if (c.a < kShaftBottom) {
    c.cycles += kElevatorBottomStay;
    routine_common::continue_at(g, kEnemyTail);
    return ElevatorEnd::Stay;
  }
  // The shaft's bottom: Hero enters the next area at its start position.
  g.ram[ram_map::kHeroXLow] = 0x70;
  g.ram[ram_map::kSpawnColumnLeft] = 0x0B;
  g.ram[ram_map::kSpawnColumnRight] = 0x06;
  g.ram[ram_map::kScrollX] = 0;
  g.ram[ram_map::kCameraX] = 0;
  // The new mode is only placed in A here; the game mode byte is not written, so A must survive
  // until the exit code runs.
  c.a = ram_map::mode::kElevatorBottom;
  routine_common::set_nz(c, c.a);
  c.cycles += kElevatorBottomLeave;
  return ElevatorEnd::Leave;
}

// --- the family's routines --------------------------------------------------------

namespace {

// Cycles of the routines' paths.
constexpr uint64_t kFlipCycles = 30;
constexpr uint64_t kRemoveCycles = 12;
constexpr uint64_t kDisintegrateCycles = 20;
constexpr uint64_t kSpawnScanCallCycles = 8;   // LDY #5; JSR $DBFD
constexpr uint64_t kSpawnNoSlotCycles = 9;
constexpr uint64_t kSpawnProjectileCycles = 67;
constexpr uint64_t kSpawnBubbleCycles = 2;     // LDY #3 before the scan
constexpr uint64_t kUnlistOrFreeCycles = 12;   // + ldd3d_body
constexpr uint64_t kFreeSlotCycles = 25;
constexpr uint64_t kItemCycles = 52;
constexpr uint64_t kDeathItemCycles = 8;
constexpr uint64_t kFixedDropCycles = 46 + 18;
constexpr uint64_t kFixedDropKindCycles = 12;
constexpr uint64_t kAwardCycles = 50;
constexpr uint64_t kDeathNoGroupCycles = 24;
constexpr uint64_t kDeathCountCycles = 55;
constexpr uint64_t kDeathDropCycles = 21 + 11 + 61;  // +1 for drop group 2
constexpr uint64_t kDeathTailCycles = 36;
constexpr uint64_t kGravityTailCycles = 20;  // INC $057E,X twice; RTS
constexpr uint64_t kShooterCycles = 20;
constexpr uint64_t kWalkerIdleCycles = 12;
constexpr uint64_t kWalkerStepCycles = 20;
constexpr uint64_t kWalkerJumpCycles = 40;
constexpr uint64_t kGeneratorTickCycles = 21;
constexpr uint64_t kGeneratorScanCycles = 22;
constexpr uint64_t kGeneratorNoSlotCycles = 9;
constexpr uint64_t kGeneratorBubbleCycles = 55;
constexpr uint64_t kFlyerTouchCycles = 31;  // the collision test's 11 included
constexpr uint16_t kFlyerCollisionReturn = 0xD6E4;
constexpr uint64_t kFlyerEscapeCycles = 44;
constexpr uint64_t kFlyerFacingCycles = 99;  // the facing routine's 51 included
constexpr uint64_t kFlyerPhaseCycles = 7;    // 1 less in phase 0
constexpr uint64_t kFlyerRangeCycles = 9;
constexpr uint64_t kFlyerTriggerTestCycles = 1;
constexpr uint64_t kFlyerTriggerCycles = 17;
constexpr uint64_t kFlyerNoTriggerCycles = 13;
constexpr uint64_t kFlyerHoverCycles = 14;
constexpr uint64_t kFlyerHoverTailCycles = 6;
constexpr uint64_t kFlyerTurnEndCycles = 22;
constexpr uint64_t kFlyerTurnCycles = 17;
constexpr uint64_t kFlyerLandCycles = 19 + 27;
constexpr uint64_t kFlyerType14Cycles = 11;
constexpr uint64_t kFlyerOtherTypeCycles = 3;
constexpr uint64_t kFlyerDropCycles = 9 + 15;
constexpr uint64_t kFlyerDropTailCycles = 3;

constexpr uint8_t kLandingFlyer = 14;  // the type that lands at height 142
constexpr uint8_t kLandingHeight = 142;

// All are registered with a charge of 0, because each handler adds the cycles of the path it took.
// A charge here would be counted on top.
constexpr std::array<FamilyTrap, 21> kTraps{{
    {"bank7_enemy_every_frame_routine", 0xD6CA, en_every_frame, 0},
    {"bank7_Hero_Collision_Detection", 0xD6C1, en_hero_collision, 0},
    {"bank7_Enemy_Stops_when_Hit", 0xDA02, en_stun_gate, 0},
    {"bank7_Determine_Enemy_Facing_Direction_relative_to_Hero", 0xDC91, en_facing, 0},
    {"bank7_Change_Enemy_Facing_Direction_and_X_Velocity", 0xE8EB, en_flip, 0},
    {"bank7_remove_enemy_or_item", kRemoveObject, en_remove, 0},
    {"bank7_KillAllMonsters", 0xE18F, en_kill_all, 0},
    {"bank7_monster_death_give_exp", 0xDDEC, en_death_exp, 0},
    {"bank7_monster_death", 0xE880, en_death, 0},
    {"bank7_Spawn_New_Projectile", 0xDBCE, en_spawn_proj, 0},
    {"bank7_spawn_new_bubble_or_rock", 0xDBFB, en_spawn_bubble, 0},
    {"LE6E8_projectile_disintegrate", 0xE6E8, en_proj_disintegrate, 0},
    {"bank7_Enemy_Routines1_Bot", 0xDA0C, en_walker, 0},
    {"bank7_Enemy_Routines1_Deeler", 0xD6DF, en_flyer, 0},
    {"bank7_Enemy_Routines1_Raising_Bubbles", 0xDC15, en_generator, 0},
    {"bank7_Enemy_Routines1_Octorok", 0xD888, en_shooter, 0},
    {"bank7_Enemy_Routines1_Elevator", 0xD8C2, en_elevator, 0},
    {"bank7_Enemy_Routines1_Locked_Door", 0xD991, en_locked_door, 0},
    {"bank7_Simple_Horizontal_Movement", 0xDEB8, en_simple_h, 0},
    {"bank7_Simple_Vertical_Movement", 0xDEC8, en_simple_v, 0},
    {"bank7_Gravity", 0xDEBE, en_gravity, 0},
}};

// Absolute RAM of object X through the bus.
void write_abs(Game& g, uint16_t base, uint8_t index, uint8_t v) {
  bus_write(g, static_cast<uint16_t>(base + index), v);
}

// JSR $DA02 run inline (the frame's return address is `pushed`): true when
// the enemy is stunned, with the frame dropped again, A = the byte now on the
// stack top and ContinueAt $DE40 pending. The cycles are the caller's.
bool stun_gate_inline(Game& g, uint16_t pushed, uint64_t& crossings) {
  cpu::Cpu& c = g.cpu;
  // Pushed and pulled again although no call takes place, so that the same two bytes remain below
  // S as after a real JSR.
  routine_common::push_return(g, pushed);
  c.a = read_indexed(g, ram_map::kEnemyStun, c.x, crossings);
  set_nz(c, c.a);
  routine_common::pull(g);
  // The low byte comes off first, so `top` is the high byte of the return address: called from
  // en_walker with $DA0E, a stunned enemy ends with A = $DA.
  const uint8_t top = routine_common::pull(g);  // RTS, or PLA; PLA
  if (c.a == 0) return false;
  c.a = top;
  set_nz(c, c.a);
  continue_at(g, kEnemyTail);
  return true;
}

// The vertical move of object X (X already raised), JSR'd from $DEC9.
void vertical_move(Game& g) {
  // The direct call does not add the mover's cycles, so they follow here.
  player_traps::axis_move(g, player_traps::kVertical);
  g.cpu.cycles += kVerticalMoveCycles;
}

// Gives elevator_body a plain function to call that pushes the elevator's own return address.
void simple_v_from_elevator(Game& g) { in_frame<en_simple_v>(g, 0xD8F3); }

// Y = type; an enemy whose kill is remembered ($6E41+type bit 6) leaves the
// enemy list through ldd3d_body, any other just frees its slot: A = 0, Z set.
void unlist_or_free(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  c.y = g.ram[zp(ram_map::kEnemyType, c.x)];
  c.a = read_indexed(g, 0x6E41, c.y, crossings) & 0x40;
  set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += kUnlistOrFreeCycles + crossings;
    // Called without a frame, since its return is also this routine's return. It frees the slot
    // itself and adds its own cycles, so both branches end with A = 0 and the slot empty.
    ldd3d_body(g);
    return;
  }
  c.a = 0;
  set_nz(c, 0);
  g.ram[zp(ram_map::kEnemyExists, c.x)] = 0;
  c.cycles += kFreeSlotCycles + crossings;
}

}  // namespace

std::span<const FamilyTrap> enemy_trap_list() { return kTraps; }

void register_enemy_traps(Game& g) { routine_common::register_family(g, kTraps); }

void en_every_frame(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  // Pointers take two bytes, so type 3 reads $6D93 and $6D94. The shift drops bit 7 of the type
  // into carry, and types 128 apart share an entry.
  c.a = routine_common::asl(c, g.ram[zp(ram_map::kEnemyType, c.x)]);
  c.y = c.a;
  g.ram[ram_map::kColumnPointer] = read_indexed(g, 0x6D8D, c.y, crossings);
  c.a = read_indexed(g, 0x6D8E, c.y, crossings);
  set_nz(c, c.a);
  g.ram[ram_map::kColumnPointer + 1] = c.a;
  c.cycles += kEveryFrameCycles + crossings;
  continue_at(g, routine_common::pointer(g, ram_map::kColumnPointer));  // JMP ($000E)
}

void en_hero_collision(Game& g) { hero_collision_body(g); }

void en_stun_gate(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  c.a = read_indexed(g, ram_map::kEnemyStun, c.x, crossings);
  set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += kStunFreeCycles + crossings;
    return;
  }
  // Drops the caller's return address, so the rest of the enemy's routine is skipped for this
  // frame. The gate therefore works only when entered by JSR, directly from that routine.
  routine_common::pull(g);
  c.a = routine_common::pull(g);
  set_nz(c, c.a);
  c.cycles += kStunnedCycles + crossings;
  continue_at(g, kEnemyTail);
}

void en_flip(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  // XOR with 3 exchanges the facings 1 and 2. The speed is negated in two's complement below: $08
  // becomes $F8, and 0 stays 0.
  g.ram[zp(ram_map::kEnemyFacing, x)] ^= 3;
  c.a = g.ram[zp(ram_map::kEnemySpeed, x)] ^ 0xFF;
  c.y = static_cast<uint8_t>(c.a + 1);  // TAY; INY
  g.ram[zp(ram_map::kEnemySpeed, x)] = c.y;
  set_nz(c, c.y);
  c.cycles += kFlipCycles;
}

// Frees the slot only; unlike ldd3d_body it does not touch the enemy list.
void en_remove(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = 0;
  g.ram[zp(ram_map::kEnemyExists, c.x)] = 0;
  set_nz(c, 0);
  c.cycles += kRemoveCycles;
}

void lde20_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  // Must come first: it reads the old type and zeroes the slot's state. Run after the writes
  // below, it would look up the item type and erase the new item.
  in_frame<unlist_or_free>(g, 0xDE22);  // JSR at $DE20
  const uint8_t x = c.x;
  uint64_t crossings = 0;
  g.ram[ram_map::kSoundRequest4] = 2;  // sound request
  g.ram[zp(ram_map::kEnemyItem, x)] = read_indexed(g, ram_map::kEnemyDrop, x, crossings);
  g.ram[zp(ram_map::kEnemyListIndex, x)] = 0xFF;  // no enemy-list entry
  g.ram[zp(ram_map::kEnemyExists, x)] = 1;
  g.ram[zp(ram_map::kEnemyType, x)] = 1;  // the item type
  write_abs(g, ram_map::kEnemyVelocityY, x, 0);
  g.ram[zp(ram_map::kEnemyHp, x)] = 0;
  c.a = 0;
  set_nz(c, 0);
  set_flag(c, kFlagC, true);
  c.cycles += kItemCycles + crossings;
}

void en_death_exp(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  c.a = read_indexed(g, ram_map::kEnemyExpClass, c.x, crossings);
  set_nz(c, c.a);
  // en_death sets bit 7 of this byte when the kill has earned a drop.
  if (c.a & 0x80) {  // an item instead of experience
    c.cycles += kDeathItemCycles + crossings;
    lde20_body(g);
    return;
  }
  // The 16-bit award of the class: $0755 (high) / $0756 (low).
  c.y = c.a;
  const uint8_t lo = bus_read(g, ram_map::kExpAwardLow);
  bus_write(g, ram_map::kExpAwardLow, add(c, lo, read_indexed(g, 0xDDC0, c.y, crossings)));
  const uint8_t hi = bus_read(g, ram_map::kExpAwardHigh);
  // Takes the carry of the low addition: low bytes $F0 and $20 give $10, and one more is added to
  // the high byte.
  bus_write(g, ram_map::kExpAwardHigh, adc(c, hi, read_indexed(g, 0xDDDC, c.y, crossings)));
  c.y = g.ram[zp(ram_map::kEnemyType, c.x)];
  c.a = read_indexed(g, 0x6E1D, c.y, crossings);
  compare(c, c.a, 0xFF);  // CMP #$FF: V stays the award's
  if (c.a == 0xFF) {
    // The fixed drop: placed at the constant x, half of it as y.
    const uint8_t at = g.prg_byte(kFixedDropX);
    g.ram[zp(ram_map::kEnemyXLow, c.x)] = at;
    // A drop x of $80, for example, puts the item at y $40.
    c.a = lsr(c, at);
    g.ram[zp(ram_map::kEnemyY, c.x)] = c.a;
    c.cycles += kFixedDropCycles + crossings;
    in_frame<lde20_body>(g, 0xDE17);
    c.a = g.prg_byte(kFixedDropKind);
    set_nz(c, c.a);
    // Written after lde20_body, which fills this byte from kEnemyDrop and would overwrite the
    // fixed kind.
    g.ram[zp(ram_map::kEnemyItem, c.x)] = c.a;
    c.cycles += kFixedDropKindCycles;
    return;
  }
  c.cycles += kAwardCycles + crossings;
  unlist_or_free(g);
}

void en_death(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  uint64_t cycles = kDeathNoGroupCycles;
  const uint8_t type = g.ram[zp(ram_map::kEnemyType, c.x)];
  c.y = type;
  // The low four bits become the experience class, $37 giving 7. Bit 7 is clear at this point,
  // which en_death_exp reads as experience rather than an item.
  c.a = read_indexed(g, 0x6DD5, type, crossings) & 0x0F;
  write_abs(g, ram_map::kEnemyExpClass, c.x, c.a);
  // The top two bits form a group from 0 to 3, $80 giving 2. Group 0 has no kill counter and never
  // reaches the drop code.
  const uint8_t group = read_indexed(g, 0x6DF9, type, crossings) >> 6;
  c.a = group;
  set_nz(c, group);
  if (group != 0) {
    // X now holds the group, so it has to be reloaded before any access to the enemy's own bytes.
    c.x = group;
    c.y = group;
    const uint16_t counter = static_cast<uint16_t>(ram_map::kHelmetFlag + group);
    c.a = routine_common::inc_bus(g, counter);
    const uint8_t kills = g.prg_byte(kKillsPerDrop);
    compare(c, c.a, kills);
    cycles = kDeathCountCycles;
    if (c.a == kills) {
      // Every so many kills of the group the enemy drops an item: ROR with
      // the compare's carry marks $0414+X bit 7.
      c.a = 0;
      // The count starts again, so the next drop of this group needs the full number of kills.
      bus_write(g, counter, 0);
      c.x = g.ram[ram_map::kSlotNumber];
      const uint16_t mark = static_cast<uint16_t>(ram_map::kEnemyExpClass + c.x);
      const uint8_t old = bus_read(g, mark);
      // Class 7 becomes $83: bit 7 now selects the item path in en_death_exp, and the shifted
      // class is no longer used as an award index there.
      const uint8_t marked = static_cast<uint8_t>((old >> 1) | 0x80);
      routine_common::set_nzc(c, true, false, (old & 1) != 0);
      bus_write(g, mark, marked);
      c.a = read_indexed(g, ram_map::kRandom, c.x, crossings) & 7;
      set_nz(c, c.a);
      // Path totals replace one another here; this one is assigned over kDeathCountCycles, not
      // added to it.
      cycles = kDeathDropCycles;
      if (group == 2) {
        // Group 2 draws from table entries 8 to 15, the other groups from 0 to 7.
        c.a = add(c, c.a, 8);
        ++cycles;
      }
      c.y = c.a;
      c.a = read_indexed(g, 0xE870, c.y, crossings);
      set_nz(c, c.a);
      // Kept until lde20_body copies it into the item's kind, once the death has played out.
      write_abs(g, ram_map::kEnemyDrop, c.x, c.a);
    }
  }
  c.x = g.ram[ram_map::kSlotNumber];
  write_abs(g, ram_map::kEnemyStateB, c.x, 0x25);
  write_abs(g, ram_map::kKnockback, c.x, 0);
  g.ram[zp(ram_map::kEnemyExists, c.x)] = 2;  // dying
  g.ram[ram_map::kSoundRequest4] = 4;
  c.a = 4;
  set_nz(c, 4);
  set_flag(c, kFlagC, true);
  c.cycles += cycles + kDeathTailCycles + crossings;
}

// Searches from Y downwards for a projectile slot with type 0. Success returns carry clear and the
// slot in Y; failure returns carry set and Y = $FF. Both results are what the callers test and
// use.
void slot_scan_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t passed = 0;
  for (;;) {
    c.a = g.ram[zp(ram_map::kProjectileType, c.y)];
    set_nz(c, c.a);
    if (c.a == 0) {
      // The type is still 0 after this, so the slot counts as free until the caller stores one.
      g.ram[zp(ram_map::kProjectileTaken, c.y)] = 1;
      g.ram[zp(ram_map::kProjectileFacing, c.y)] = 1;
      write_abs(g, ram_map::kProjectileVelocityY, c.y, 0);
      set_flag(c, kFlagC, false);
      c.cycles += kSlotFoundCycles + passed * kSlotPassCycles;
      return;
    }
    c.y = static_cast<uint8_t>(c.y - 1);
    set_nz(c, c.y);
    if (c.y & 0x80) break;
    // Counts only steps that lead to another slot. Starting at 3, a find in slot 1 gives 2, and
    // four occupied slots give 3, with the last step covered by kSlotNoneCycles.
    ++passed;
  }
  set_flag(c, kFlagC, true);
  c.cycles += kSlotNoneCycles + passed * kSlotPassCycles;
}

void en_spawn_proj(Game& g) {
  cpu::Cpu& c = g.cpu;
  // Starts at slot 5, while bubbles start at 3, so slots 4 and 5 can only be filled from here.
  c.y = 5;
  c.cycles += kSpawnScanCallCycles;
  in_frame<slot_scan_body>(g, 0xDBD2);
  if (carry(c)) {
    c.cycles += kSpawnNoSlotCycles;
    return;
  }
  uint64_t crossings = 0;
  const uint8_t x = c.x;
  const uint8_t y = c.y;
  g.ram[zp(ram_map::kProjectileType, y)] = 4;  // a projectile
  g.ram[zp(ram_map::kProjectileX, y)] = g.ram[zp(ram_map::kEnemyXLow, x)];
  g.ram[zp(ram_map::kProjectilePage, y)] = g.ram[zp(ram_map::kEnemyXPage, x)];
  g.ram[zp(ram_map::kProjectileY, y)] = g.ram[zp(ram_map::kEnemyY, x)];
  // X is borrowed for the facing, which indexes the speed table; the enemy's position therefore
  // has to be copied before this, and X is reloaded afterwards.
  c.x = g.ram[zp(ram_map::kEnemyFacing, x)];
  g.ram[zp(ram_map::kProjectileFacing, y)] = c.x;
  g.ram[zp(ram_map::kProjectileSpeed, y)] = c.a = read_indexed(g, 0xDB50, c.x, crossings);
  c.x = g.ram[ram_map::kSlotNumber];
  set_nz(c, c.x);
  c.cycles += kSpawnProjectileCycles + crossings;
}

// Leaves filling in the slot to the caller, which gets Y and carry straight from the scan.
void en_spawn_bubble(Game& g) {
  g.cpu.y = 3;
  g.cpu.cycles += kSpawnBubbleCycles;
  slot_scan_body(g);
}

void en_proj_disintegrate(Game& g) {
  cpu::Cpu& c = g.cpu;
  // The projectile slot is taken from Y here, not from X.
  g.ram[zp(0x7D, c.y)] = 0;
  g.ram[zp(ram_map::kProjectileFlag, c.y)] = 0xF2;
  c.a = 0xF2;
  set_nz(c, c.a);
  c.cycles += kDisintegrateCycles;
}

void en_walker(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  if (stun_gate_inline(g, 0xDA0E, crossings)) {
    c.cycles += kJsrCycles + kStunnedCycles + crossings;
    return;
  }
  uint64_t cycles = kJsrCycles + kStunFreeCycles;
  c.a = g.ram[zp(ram_map::kEnemyFlags, c.x)] & 0x04;
  set_nz(c, c.a);
  if (c.a == 0) {
    cycles += kWalkerIdleCycles;
  } else {
    // The shift drops bit 7, so two of the 256 random values lead to a jump.
    c.a = routine_common::asl(c, read_indexed(g, ram_map::kRandom, c.x, crossings));
    if (c.a != 0) {
      cycles += kWalkerStepCycles;
    } else {
      // A jump ($00 or $80 as the random byte), away from the facing side.
      c.a = 0xE5;
      write_abs(g, ram_map::kEnemyVelocityY, c.x, 0xE5);
      in_frame<en_facing>(g, 0xDA22);
      // Needs Y from the facing call just above: 0 with Hero to the right, 1 to the left. That
      // call adds its own cycles, which kWalkerJumpCycles leaves out.
      c.a = read_indexed(g, 0xD9FE, c.y, crossings);
      set_nz(c, c.a);
      g.ram[zp(ram_map::kEnemySpeed, c.x)] = c.a;
      cycles += kWalkerJumpCycles;
    }
  }
  c.cycles += cycles + crossings;
  continue_at(g, kWalkerTail);
}

void en_flyer(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  if (stun_gate_inline(g, 0xD6E1, crossings)) {
    c.cycles += kJsrCycles + kStunnedCycles + crossings;
    return;
  }
  uint64_t cycles = kJsrCycles;
  // JSR $D6C1 at $D6E2, the collision test, on both paths.
  routine_common::push_return(g, kFlyerCollisionReturn);
  c.a = g.ram[zp(ram_map::kEnemyFlags, c.x)] & 0x10;
  set_nz(c, c.a);
  if (c.a != 0) {
    // Touching Hero: the test runs where it is bound, so a wrapper there
    // sees the touch; it goes on to $E2EF, which returns to $D6E5.
    c.cycles += cycles + kFlyerTouchCycles - kHeroTouchCycles + crossings;
    // The test at that address adds kHeroTouchCycles when it runs, hence the subtraction above.
    // The pushed return address stays on the stack for the hit code's RTS.
    continue_at(g, kHeroCollision);
    return;
  }
  routine_common::pull(g);  // its RTS: the return address stays below S
  routine_common::pull(g);
  // For this enemy the item byte serves as the phase: 0 waits, 1 drops, 2 rises, and bit 7 marks a
  // flyer that has landed and continues in the escape code.
  const uint8_t phase = g.ram[zp(ram_map::kEnemyItem, c.x)];
  c.a = phase;
  set_nz(c, phase);
  if (phase & 0x80) {
    c.cycles += cycles + kFlyerEscapeCycles + crossings;
    continue_at(g, kFlyerEscape);
    return;
  }
  in_frame<facing_uncounted>(g, 0xD6EE);
  cycles += kFlyerFacingCycles + (c.y == 1 ? 1 : 0) + kFlyerPhaseCycles - (phase == 0 ? 1 : 0);
  if (phase == 0) {
    // Waiting: the drop starts when Hero is within 64 pixels and the random
    // byte's low bits (ORed with $C9) are zero.
    c.a = adc(c, g.ram[0x0F], 0x40);
    cycles += kFlyerRangeCycles;
    bool trigger = false;
    // Adding $40 moves distances around zero into the positive half: $10 gives $50 and passes, $D0
    // (-48) gives $10 and passes, $60 gives $A0 and fails. The carry left by the facing test can
    // shift the limit by one.
    if ((c.a & 0x80) == 0) {
      cycles += kFlyerTriggerTestCycles;
      c.a = (read_indexed(g, ram_map::kRandom, c.x, crossings) & 0x1F) | g.ram[ram_map::kAttackBits];
      set_nz(c, c.a);
      if (c.a == 0) {
        g.ram[zp(ram_map::kEnemyItem, c.x)] = 1;
        cycles += kFlyerTriggerCycles;
        // The flyer does not wait for the next frame: the code goes straight on to the height loop
        // in phase 1.
        trigger = true;
      } else {
        cycles += kFlyerNoTriggerCycles;
      }
    }
    if (!trigger) {
      // Y still holds the side from the facing test, so the hovering speed is chosen anew each
      // frame.
      c.a = read_indexed(g, 0xD6DD, c.y, crossings);
      g.ram[zp(ram_map::kEnemySpeed, c.x)] = c.a;
      cycles += kFlyerHoverCycles;
      in_frame<en_simple_h>(g, 0xD702);
      c.cycles += cycles + kFlyerHoverTailCycles + crossings;
      continue_at(g, kEnemyTail);
      return;
    }
  }
  // Dropping (phase 1) and rising (phase 2) between the turning heights.
  for (;;) {
    const uint8_t now = g.ram[zp(ram_map::kEnemyItem, c.x)];
    // Halving the phase gives the index of its turning height: phase 1 uses entry 0, phase 2 entry
    // 1. Y keeps this index for the velocity table further down.
    c.y = lsr(c, now);
    c.a = g.ram[zp(ram_map::kEnemyY, c.x)];
    const uint8_t turn = read_indexed(g, ram_map::kFlyerTurn, c.y, crossings);
    compare(c, c.a, turn);
    // Only an exact match turns the flyer; being past the height does not.
    if (c.a != turn) break;
    if (now == 2) {  // back up: the cycle ends
      g.ram[zp(ram_map::kEnemyItem, c.x)] = 0;
      c.a = 0;
      set_nz(c, 0);
      c.cycles += cycles + kFlyerTurnEndCycles + crossings;
      continue_at(g, kEnemyTail);
      return;
    }
    // Phase 1 becomes 2 and is compared again at once, now against the other height, so that Y and
    // the velocity match the new direction in this same frame.
    g.ram[zp(ram_map::kEnemyItem, c.x)] = static_cast<uint8_t>(now + 1);
    cycles += kFlyerTurnCycles;
  }
  c.a = g.ram[zp(ram_map::kEnemyType, c.x)];
  compare(c, c.a, kLandingFlyer);
  if (c.a == kLandingFlyer) {
    c.a = g.ram[zp(ram_map::kEnemyY, c.x)];
    compare(c, c.a, kLandingHeight);
    if (c.a >= kLandingHeight) {
      // Phase 1 becomes $80 and phase 2 $81. Bit 7 sends the following frames to the escape code
      // before any facing or height test.
      const uint8_t landed = lsr(c, g.ram[zp(ram_map::kEnemyItem, c.x)]) | 0x80;
      g.ram[zp(ram_map::kEnemyItem, c.x)] = landed;
      g.ram[zp(ram_map::kEnemySpeed, c.x)] = 0;
      c.a = 0x20;
      set_nz(c, c.a);
      write_abs(g, ram_map::kEnemyVelocityY, c.x, 0x20);
      write_abs(g, ram_map::kEnemyStateB, c.x, 0x20);
      c.cycles += cycles + kFlyerLandCycles + crossings;
      continue_at(g, kFlyerLanded);
      return;
    }
    cycles += kFlyerType14Cycles;
  } else {
    cycles += kFlyerOtherTypeCycles;
  }
  // Uses the loop's last index, so a dropping and a rising flyer take different entries.
  c.a = read_indexed(g, 0xD6DB, c.y, crossings);
  write_abs(g, ram_map::kEnemyVelocityY, c.x, c.a);
  cycles += kFlyerDropCycles;
  in_frame<en_simple_v>(g, 0xD74C);
  c.cycles += cycles + kFlyerDropTailCycles + crossings;
  continue_at(g, kEnemyTail);
}

void en_generator(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t timer = static_cast<uint8_t>(g.ram[zp(ram_map::kEnemyItem, c.x)] + 1);
  g.ram[zp(ram_map::kEnemyItem, c.x)] = timer;
  // True once in 32 calls. The byte wraps from 255 to 0, and as 256 is a multiple of 32 the rhythm
  // is not disturbed.
  c.a = timer & 0x1F;
  set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += kGeneratorTickCycles;
    return;
  }
  c.cycles += kGeneratorScanCycles;
  c.y = 3;
  in_frame<slot_scan_body>(g, 0xDC1F);
  if (carry(c)) {
    c.cycles += kGeneratorNoSlotCycles;
    return;
  }
  // A bubble rises from the bottom at a random column of the screen.
  uint64_t crossings = 0;
  const uint8_t y = c.y;
  g.ram[zp(ram_map::kProjectileType, y)] = 2;
  const uint8_t scroll = bus_read(g, ram_map::kCameraX);
  // Carry is clear here because the scan found a slot. Camera x $C0 plus a random $58 gives $118,
  // so the column is $10; the mask leaves carry alone.
  c.a = adc(c, scroll, read_indexed(g, ram_map::kRandom, c.x, crossings)) & 0xF0;
  g.ram[zp(ram_map::kProjectileX, y)] = c.a;
  // The carry of the column sum moves the bubble to the next page, so this must directly follow
  // that addition.
  g.ram[zp(ram_map::kProjectilePage, y)] = adc(c, bus_read(g, ram_map::kCameraPage), 0);
  g.ram[zp(ram_map::kProjectileY, y)] = 0xE0;
  c.a = 0xE4;
  set_nz(c, c.a);
  // $E4 is negative as a signed velocity, so the bubble moves up from y $E0.
  write_abs(g, ram_map::kProjectileVelocityY, y, 0xE4);
  c.cycles += kGeneratorBubbleCycles + crossings;
}

void en_shooter(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  if (stun_gate_inline(g, 0xD88A, crossings)) {
    c.cycles += kJsrCycles + kStunnedCycles + crossings;
    return;
  }
  // The body is ROM code reached by a jump, so its return address is pushed by hand and left
  // there: its RTS comes back to $D88E.
  routine_common::push_return(g, 0xD88D);  // JSR $D848
  c.cycles += kJsrCycles + kShooterCycles + crossings;
  continue_at(g, kShooterBody);
}

void en_elevator(Game& g) {
  // On Stay the next address is already set, and a second continue_at would replace it.
  if (elevator_body(g, simple_v_from_elevator) == ElevatorEnd::Stay) return;
  continue_at(g, kElevatorExit);
}

void en_locked_door(Game& g) {
  // The enemy tail is called here, not jumped to, so its RTS continues at $D994.
  routine_common::push_return(g, 0xD993);  // JSR $DE40
  g.cpu.cycles += kJsrCycles;
  continue_at(g, kEnemyTail);
}

void en_simple_h(Game& g) {
  cpu::Cpu& c = g.cpu;
  // The movers count Hero as object 0, so enemy slot X is object X + 1. X is lowered again
  // afterwards, and the final flags describe it.
  c.x = static_cast<uint8_t>(c.x + 1);
  c.cycles += kSimpleMoveCycles + player_traps::kXyMoveCharge;
  in_frame<player_traps::pl_xy_move>(g, 0xDEBB);
  c.x = static_cast<uint8_t>(c.x - 1);
  set_nz(c, c.x);
}

void en_simple_v(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.x = static_cast<uint8_t>(c.x + 1);
  c.cycles += kSimpleMoveCycles;
  in_frame<vertical_move>(g, 0xDECB);
  c.x = static_cast<uint8_t>(c.x - 1);
  set_nz(c, c.x);
}

void en_gravity(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += kJsrCycles + kGravityTailCycles;
  // The move uses the old velocity, and the two increments count from the next call on. A start of
  // $E5 (-27) turns positive on the 14th call.
  in_frame<en_simple_v>(g, 0xDEC0);
  const uint16_t velocity = static_cast<uint16_t>(ram_map::kEnemyVelocityY + c.x);
  routine_common::inc_bus(g, velocity);
  routine_common::inc_bus(g, velocity);
}

}  // namespace vl_core::enemy_traps
