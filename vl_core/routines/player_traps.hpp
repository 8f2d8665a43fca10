// The player family: fixed-bank routines that move Hero and other objects,
// build Hero's hit boxes, test them against enemies and projectiles, apply
// damage and recoil to Hero and start the death sequence.
//
// Cycles: each routine is registered with the fixed part of its cost (its
// charge, the final RTS included); the handler adds only what its path adds,
// plus 1 for every indexed read that crosses a page. A caller that runs a
// routine directly (not through the trap table) adds the charge itself. X is
// the enemy or projectile slot where a routine tests an object.
#pragma once

#include <cstdint>
#include <span>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::player_traps {

using game::Game;
using routine_common::FamilyTrap;

// The thirteen routines in registration order (all bank 7).
std::span<const FamilyTrap> player_trap_list();
// Registers them after the side-view and overworld families, before the
// enemy, title and boot families.
void register_player_traps(Game& g);

// --- registered charges ----------------------------------------------------------

inline constexpr uint64_t kGravityCharge = 70;
inline constexpr uint64_t kXyMoveCharge = 108;
inline constexpr uint64_t kDeathCheckCharge = 7;
inline constexpr uint64_t kHeroHitCharge = 36;
inline constexpr uint64_t kRecoilCharge = 43;
inline constexpr uint64_t kCode37Charge = 58;
inline constexpr uint64_t kCode39Charge = 140;
inline constexpr uint64_t kSwordHitCharge = 27;
inline constexpr uint64_t kShieldBoxCharge = 52;
inline constexpr uint64_t kSwordBoxCharge = 71;
inline constexpr uint64_t kBodyBoxCharge = 52;
inline constexpr uint64_t kOverlapCharge = 46;
inline constexpr uint64_t kFairyStepCharge = 14;

// --- immediate operands a patched ROM may change (read through the mapping) ------

inline constexpr uint16_t kDrainAmount = 0xE2FE;         // experience drained by a hit
inline constexpr uint16_t kDrainSpecialType = 0xE300;    // the type with its own amount
inline constexpr uint16_t kDrainSpecialAmount = 0xE304;  // that type's amount
inline constexpr uint16_t kSwordBoxWidth = 0xE9B5;

// Where the routines hand over to ROM code.
inline constexpr uint16_t kHeroAlive = 0xD3E9;   // the death check's normal continuation
inline constexpr uint16_t kHeroDies = 0xE18A;    // the exit kill of the death sequence
inline constexpr uint16_t kEnemyDeath = 0xE880;  // a killing sword blow
inline constexpr uint16_t kItemGet = 0xE771;     // the sword collects an item
inline constexpr uint16_t kBodyBox = 0xE9D8;     // called by pl_code39 through the table

// --- movement ------------------------------------------------------------------------

// $D19B: y of object X ($19+X/$29+X) moves by the whole pixels of $057D+X
// (sign-extended; +1 for an upward velocity); then $03E6+X += $00 and its
// carry goes into $057D+X; at the limit $02 the fraction is dropped (+11).
void pl_gravity(Game& g);
// $D1CE: x of object X ($3B+X/$4D+X, fraction $03D6+X) moves by $70+X in
// sixteenths of a pixel (+2 for a leftward velocity).
void pl_xy_move(Game& g);

// The move of object X along one axis, shared by pl_xy_move and the enemies'
// vertical move: v = the velocity; $01 = v x 16, $00 = v / 16 (sign in the
// high nibble), $02 = Y = $FF for a negative v, else 0; fraction += $01 (its P
// pushed and pulled again, the byte left below S); position += $00 + carry,
// high byte += $02 + carry; A = $00 + the fraction's carry, with N, V, Z, C of
// that addition. Adds 2 for a negative v and the page crossings; the caller
// adds the fixed cost. Absolute tables go through the bus.
struct MoveAxis {
  uint16_t velocity;  // zero page ($70) or absolute ($057D)
  uint16_t fraction;  // absolute
  uint8_t position;   // zero page, low byte
  uint8_t high;       // zero page, high byte (page)
};
inline constexpr MoveAxis kHorizontal{ram_map::kHeroSpeed, ram_map::kXFraction, ram_map::kHeroXLow,
                                      ram_map::kHeroXPage};
inline constexpr MoveAxis kVertical{ram_map::kVelocityY, ram_map::kYFraction, ram_map::kHeroY, ram_map::kHeroYHigh};
void axis_move(Game& g, const MoveAxis& axis);

// --- hits on Hero ----------------------------------------------------------------------

// $D3CC: ContinueAt $D3E9 unless $0494 is set and $050C has run out; then the
// death sequence starts (rendering off) at $E18A (+29). +6 while $050C runs.
void pl_death_check(Game& g);
// $E2EF: Hero is hit by the object in slot X: experience drain, recoil,
// damage from the class x level table, invincibility and hit lock. While
// $0518 is set only A, Y, P and $0C change.
void pl_hero_hit(Game& g);
// $E399: Hero's recoil velocity $70 away from the enemy in slot X, unless he
// moves that way ($A7 AND 3); $00 non-zero picks the stronger pair.
void pl_recoil(Game& g);
// $E371: knocks the enemy in slot X back ($043E+X, doubled while stunned),
// with Hero's recoil first when $0B is zero.
void pl_code37(Game& g);
// $E558: the projectile in slot X against Hero's boxes. The first box is
// built by calling $E9D8 through the trap table (a hook there sees it).
void pl_code39(Game& g);

// --- Hero's sword ---------------------------------------------------------------------

// $E677: Hero's sword against the enemy in slot X: one hit per swing (bit 5
// of $A8+X), deflection, damage, knock-back, death (ContinueAt $E880) and
// items (ContinueAt $E771 for the ones the sword collects).
void pl_sword_hit(Game& g);
// $E654, reached from pl_sword_hit: drops the caller's return address
// (S += 2), then bounces Hero ($80 = 9) or knocks him back with pl_code37.
void sword_deflect_le654(Game& g);
// $E755, reached from pl_sword_hit for type-1 objects (items), with the cost
// `c` pl_sword_hit hands over.
void sword_item_le755(Game& g, uint64_t c);

// --- boxes -------------------------------------------------------------------------------

// $E975: box A = the shield box, clipped at the screen's right edge (+7).
void pl_shield_box(Game& g);
// $E9A2: box A = the sword box (+1 right of Hero, +3 for action 9, +2 for
// actions other than 8 and 9).
void pl_sword_box(Game& g);
// $E9D8: box A = Hero's body box.
void pl_body_box(Game& g);
// $E5F3: box B from the projectile's sprite, clipped at x = 255; adds its
// whole cost (47, or 54 when clipped).
void check_shield_e5f3(Game& g);
inline constexpr uint64_t kShieldCheckCycles = 47;
inline constexpr uint64_t kShieldCheckClippedCycles = 54;
// $E9F9: carry = box A overlaps box B; X = $10 (+40 when the vertical test
// passes, +3 more when the horizontal one does).
void pl_overlap(Game& g);

// --- drawing -------------------------------------------------------------------------------

// $EBB8: the fairy sprite (sprite-buffer entry 2) at Hero's position, bobbing
// with the frame counter, unless $C8 AND 6 (+60, +5 while $050C runs).
void pl_fairy_step(Game& g);

}  // namespace vl_core::player_traps
