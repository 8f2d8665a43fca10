// The enemy family: fixed-bank routines that run the side-view enemies (the
// per-frame dispatch, movement and facing helpers, the stun gate, projectile
// and bubble spawning, removal, death with experience and item drops, the
// kill-all of a cleared room and the behaviour of five enemy kinds), and the
// bodies other families share with it: the facing routine ($DC91), the
// removal from the area's enemy list ($DD3D), the kill-all loop ($E18F),
// Hero's collision test ($D6C1) and the elevator ride ($D8C2).
// Every routine registers with a charge of 0 and adds its whole cost itself
// (its RTS included; the JSR that reached it is the caller's), plus 1 per
// indexed read that crosses a page. X is the enemy's slot throughout; RAM
// from $0400 up goes through the bus, zero-page indexing wraps in page 0.
#pragma once

#include <cstdint>
#include <span>

#include "vl_core/game.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::enemy_traps {

using game::Game;
using routine_common::FamilyTrap;

// The twenty-one routines in registration order (all bank 7, charge 0).
std::span<const FamilyTrap> enemy_trap_list();
// Registers them after the player family; $D6C1, $D8C2 and $D991 replace the
// side-view family's registrations there.
void register_enemy_traps(Game& g);

// Immediate operands a patched ROM may change (read through the mapping).
inline constexpr uint16_t kFixedDropX = 0xDE0F;     // x of the fixed drop
inline constexpr uint16_t kFixedDropKind = 0xDE19;  // its item kind
inline constexpr uint16_t kKillsPerDrop = 0xE8A0;

// Where enemy routines hand over to ROM code.
inline constexpr uint16_t kEnemyTail = 0xDE40;     // the shared end of the enemy routines
inline constexpr uint16_t kHeroHit = 0xE2EF;       // Hero hit by the object touching him
inline constexpr uint16_t kHeroCollision = 0xD6C1; // the touch test that leads there
inline constexpr uint16_t kRemoveObject = 0xDD47;  // free the object's slot
inline constexpr uint16_t kElevatorExit = 0xE187;  // game mode = A, then the exit kill-all
inline constexpr uint16_t kWalkerTail = 0xDA47;
inline constexpr uint16_t kFlyerEscape = 0xD750;   // a flyer with a negative phase
inline constexpr uint16_t kFlyerLanded = 0xD773;   // the type-14 flyer at the bottom
inline constexpr uint16_t kShooterBody = 0xD848;

inline constexpr uint64_t kFacingCycles = 51;  // +1 when Hero lies left of the enemy
inline constexpr uint64_t kKillSlotUnlistedCycles = 19;
inline constexpr uint64_t kKillSlotListedCycles = 31;  // +1 when the list byte crosses a page
inline constexpr uint64_t kKillAllFreeSlotCycles = 12;
inline constexpr uint64_t kKillAllOccupiedSlotCycles = 23;  // plus the removal
inline constexpr uint64_t kKillAllEndCycles = 8;
inline constexpr uint64_t kHeroTouchCycles = 11;
inline constexpr uint64_t kHeroClearCycles = 15;

// The facing routine ($DC91) without its cycles, for the routines that run it
// inline: with the carry in P, t = $4D + C + 8 (left in the stack byte below
// S); $0E = $3B + the carry of t, $0F = t - $4E+X; A = $0E - $3C+X - borrow;
// Y = 1 when A is negative (Hero's x + 8 lies left of the enemy), else 0;
// $60+X = Y + 1. C and V from the last subtraction, Z = (Y = 0), N from A.
// Returns Y = 1.
bool facing_body(Game& g);
// $DC91 as a routine: facing_body and 51 cycles (+1 when Y = 1).
void en_facing(Game& g);
// facing_body as a routine whose cycles its caller counts (for in_frame).
void facing_uncounted(Game& g);

// $DD3D: Y = $BC+X; a listed enemy (Y below $80) gets bit 7 of its enemy-list
// byte at ($D6/$D7) + Y cleared (through the bus) so it can spawn again; then
// A = 0, $B6+X = 0, Z set, N clear.
void ldd3d_body(Game& g);

// $E18F: for X from the entry X down to 0 (while X stays below $80), every
// slot with a non-zero $B6+X is removed with ldd3d_body in a JSR frame
// (return address $E195) and its state then incremented (ending at 1); then
// X = $10. 12 cycles per free slot, 23 plus the removal per occupied one,
// 8 at the end.
void en_kill_all(Game& g);

// $D6C1: A = $A8+X AND $10; set (the object touches Hero): ContinueAt $E2EF
// (11 cycles); clear: Z set, return (15).
void hero_collision_body(Game& g);

// The elevator ($D8C2) up to its hand-over. Stay leaves ContinueAt $DE40
// pending. Leave has set $4D = $70, $0734 = $0B, $0735 = $06, $FD = 0,
// $072C = 0 and A = $13 with the carry set, its cycles counted up to the jump
// to $E187 (the store of A in $0736 there is the caller's).
enum class ElevatorEnd : uint8_t { Stay, Leave };
// Runs the vertical move of $DEC8 in its JSR frame (return address $D8F3).
using VerticalMove = void (*)(Game& g);
ElevatorEnd elevator_body(Game& g, VerticalMove vertical_move);

// Cycles of the elevator paths (the cycles of a vertical move come on top).
inline constexpr uint64_t kElevatorOffCycles = 13;
inline constexpr uint64_t kElevatorStayCycles = 71;  // no input, or input already matched
inline constexpr uint64_t kElevatorMoveStayCycles = 92;
inline constexpr uint64_t kElevatorLeaveCycles = 98;  // to the jump to $E187
inline constexpr uint64_t kElevatorMoveLeaveCycles = 119;

// --- the family's routines --------------------------------------------------------

// $D6CA: ContinueAt the type's behaviour routine, the address at
// $6D8D + type x 2 (also left in $0E/$0F). 27 cycles.
void en_every_frame(Game& g);
// $D6C1: hero_collision_body as the enemy family binds it.
void en_hero_collision(Game& g);
// $DA02: A = $040E+X; zero: return (14). Stunned: the caller's return address
// is dropped (S += 2, A = the byte now on the stack top) and ContinueAt $DE40
// (17), so $DE40 returns to the caller's caller.
void en_stun_gate(Game& g);
// $E8EB: facing XOR 3 and the x velocity negated (30).
void en_flip(Game& g);
// $DD47: A = 0, $B6+X = 0 (12).
void en_remove(Game& g);
// $DDEC: the experience of the enemy's class, then its removal; bit 7 of
// $0414+X turns the enemy into an item instead, and a box index of $FF
// places the fixed drop.
void en_death_exp(Game& g);
// $E880: experience class, the drop group's kill counter (an item drop every
// $E8A0 kills) and the dying state.
void en_death(Game& g);
// $DBCE: a projectile in the first free of slots 5..0, at the enemy's place
// and facing; carry set when none is free.
void en_spawn_proj(Game& g);
// $DBFB: Y = 3, then the slot scan (a bubble or rock slot).
void en_spawn_bubble(Game& g);
// $E6E8: projectile Y disintegrates (20).
void en_proj_disintegrate(Game& g);
// $DA0C: the jumping walker: stun gate, then a jump when bit 2 of $A8+X is
// set and the random byte is $00 or $80; ContinueAt $DA47.
void en_walker(Game& g);
// $D6DF: the dropping flyer: stun gate, Hero hit, waiting (with its trigger),
// dropping and rising between the turning heights $05DC/$05DD. A flyer
// touching Hero goes on at $D6C1 through the trap table (in the frame of the
// JSR at $D6E2), so whatever is bound there decides who is hit.
void en_flyer(Game& g);
// $DC15: the bubble generator: a bubble every 32 frames into slots 3..0.
void en_generator(Game& g);
// $D888: the shooter: stun gate, then JSR $D848 (pushed, ContinueAt).
void en_shooter(Game& g);
// $D8C2: the elevator; at the shaft's bottom ContinueAt $E187 with A = $13.
void en_elevator(Game& g);
// $D991: JSR $DE40 (pushed, ContinueAt); the door's code stays in the ROM.
void en_locked_door(Game& g);
// $DEB8: X += 1, the horizontal move of object X (pl_xy_move), X restored.
void en_simple_h(Game& g);
// $DEC8: X += 1, the vertical move of object X, X restored.
void en_simple_v(Game& g);
// $DEBE: en_simple_v, then $057E+X += 2.
void en_gravity(Game& g);

// $DE20: the enemy becomes an item of kind $048E+X (removed from the enemy
// list first when $6E41+type has bit 6).
void lde20_body(Game& g);
// $DBFD: Y = the highest slot to try; the first slot down to 0 whose $87+Y is
// zero is taken (carry clear); none: N and C set, Y = $FF.
void slot_scan_body(Game& g);

// Cycles of the paths (page crossings come on top).
inline constexpr uint64_t kEveryFrameCycles = 27;
inline constexpr uint64_t kStunFreeCycles = 14;
inline constexpr uint64_t kStunnedCycles = 17;
inline constexpr uint64_t kJsrCycles = 6;
inline constexpr uint64_t kSimpleMoveCycles = 16;   // INX, JSR, DEX, RTS around the move
inline constexpr uint64_t kVerticalMoveCycles = 106;  // +2 for a negative velocity
inline constexpr uint64_t kSlotFoundCycles = 34;      // +12 per occupied slot passed
inline constexpr uint64_t kSlotNoneCycles = 18;       // +12 per occupied slot after the first
inline constexpr uint64_t kSlotPassCycles = 12;

}  // namespace vl_core::enemy_traps
