// Enemy routines of the fixed bank that other families run as well: the
// facing routine ($DC91), the removal from the area's enemy list ($DD3D), the
// kill-all loop ($E18F), Hero's collision test ($D6C1) and the elevator ride
// ($D8C2).
// Each function adds its own cycles (the whole routine, its RTS included)
// unless its comment says otherwise; X is the enemy's slot throughout.
#pragma once

#include <cstdint>

#include "vl_core/game.hpp"

namespace vl_core::enemy_traps {

using game::Game;

// Where enemy routines hand over to ROM code.
inline constexpr uint16_t kEnemyTail = 0xDE40;     // the shared end of the enemy routines
inline constexpr uint16_t kHeroHit = 0xE2EF;       // Hero hit by the object touching him
inline constexpr uint16_t kRemoveObject = 0xDD47;  // free the object's slot
inline constexpr uint16_t kElevatorExit = 0xE187;  // game mode = A, then the exit kill-all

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

}  // namespace vl_core::enemy_traps
