// The side-view family: fixed-bank routines that run while Hero is in a
// side-view area (game mode 11): tile probes, hazards under Hero, falling and
// screen-edge exits, enemy and item spawning and removal, the elevator and the
// locked door, and the area entry and exit bookkeeping.
// Every routine registers with a charge of 0 and adds the whole cost of its
// path itself; X is the object slot for the object routines.
#pragma once

#include <cstdint>
#include <span>

#include "vl_core/game.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::sideview_traps {

using game::Game;
using routine_common::FamilyTrap;

// The sixteen routines in registration order (all bank 7, charge 0).
std::span<const FamilyTrap> sideview_trap_list();
// Registers them after the fixed-bank routines; the overworld family
// re-registers $CCB3 and $E16F, the enemy family $D6C1, $D8C2 and $D991.
void register_sideview_traps(Game& g);

// --- probes and hazards ---------------------------------------------------------

// The map probe: X = object slot (0 = Hero), Y = probe index. A = $03 = the
// tile under the probe point ($40 outside the map); $0C = the probe index;
// $0E/$0F = the probed page's map address with the column in the low byte;
// $02 = Y = the row offset (Y stays the probe index beyond page 3). Called
// directly, not through the trap table. The cycles below come with +1 for
// each indexed read that crosses a page: the tile read, and the probe tables
// $EAA0/$EAC0 for probe indices of $60/$40 and more.
void sv_collision_test(Game& g);
inline constexpr uint64_t kCollisionMapCycles = 94;
inline constexpr uint64_t kCollisionBeyondPageCycles = 43;
inline constexpr uint64_t kCollisionBelowMapCycles = 94;

// $E1BE: probes $00, $00 - 1, ... (at most $01 + 1 of them) until one is
// solid, whose bit is ORed into $A7+X.
void sv_probe(Game& g);
// $E079: Hero's probes; lava, water, crumbling blocks and doors under him;
// then the side probes.
void sv_lava_check(Game& g);
// Hero's two side probes and the screen-edge exits (the tail of sv_lava_check).
void sv_side_probes(Game& g);
// $E16F: the screen-edge exit selected by A bits 1-2, else the fall check.
void sv_scroll_gate(Game& g);
// Leaving through the bottom of the screen.
void sv_fall_check(Game& g);
// Every mode-changing exit ends here: $0726 += 1, the kill-all of slots 5-0.
void sv_exit_kill(Game& g);
inline constexpr uint64_t kExitKillAllFreeCycles = 88;

// --- objects ----------------------------------------------------------------------

// $DD3D: removes object X from the area's enemy list.
void sv_kill_slot(Game& g);
// $DE6C: removes object X when it is outside the keep window.
void sv_despawn(Game& g);
// $D603: whether and on which side an enemy spawns, then sv_enemy_spawn.
void sv_spawn_gate(Game& g);
// $D625: spawns the enemy listed for the spawn column of side X into slot
// $10; ContinueAt the type's initialisation routine.
void sv_enemy_spawn(Game& g);
// The widescreen outward shift of a spawn point: v = page (signed) x 16 +
// column, moved by the margin beyond 72 (left) or 73 (right) pixels, in whole
// columns. Returns the new (page, column); unchanged for a margin of 72 or less.
struct SpawnPoint {
  uint8_t page;
  uint8_t column;
  friend bool operator==(const SpawnPoint&, const SpawnPoint&) = default;
};
SpawnPoint widescreen_spawn_shift(SpawnPoint p, uint8_t side, unsigned margin_px);
// The return address of the one call whose spawn never moves (JSR at $D132).
inline constexpr uint16_t kUnshiftedSpawnReturn = 0xD134;
// $C9A5: the area's item into a free slot when $C2A6 allows it.
void sv_item_spawn(Game& g);
// $D6C1: ContinueAt $E2EF when object X touches Hero.
void sv_hero_collision(Game& g);
// $D8C2: the elevator; at the shaft's bottom, game mode $13 and the exit kill.
void sv_elevator(Game& g);
inline constexpr uint64_t kElevatorLeaveCycles = 102;  // without a vertical move, up to sv_exit_kill
// $D991: the locked door; opens with a key (or always while $078C is set).
void sv_locked_door(Game& g);

// --- area entry and exits ----------------------------------------------------------

// $CC97: area code, entry code and direction of location Y.
void sv_get_entry(Game& g);
// $CB35: entering an area from the overworld (location $0748; $FF is the
// special entry, which rewrites location 62).
void sv_key_entry(Game& g);
// The rest of the area entry for location Y: location bookkeeping, a world
// change (game mode 0) or the start placement.
void sv_entry_body(Game& g);
// The area start for location Y: place Hero and set game mode 18 or 12.
void sv_entry_finish(Game& g);
// $CCB3: back to the overworld beside or on the location.
void sv_go_outside(Game& g);
// Immediate operands of sv_go_outside, read through the mapping.
inline constexpr uint16_t kOutsideDefaultPosition = 0xCCB0;
inline constexpr uint16_t kOutsideMatchEntry = 0xCCC4;
inline constexpr uint16_t kOutsideMatchPosition = 0xCCCB;
// $CF4C: through the left or right end of the area.
void sv_side_exit(Game& g);
// $CFFC: through a door.
void sv_door_exit(Game& g);
// $C644: by elevator.
void sv_elev_exit(Game& g);
// The scroll record of exit slot X, for the door and elevator exits
// (156 cycles; two pushed P bytes stay below S).
void sv_exit_bookkeeping(Game& g);
inline constexpr uint64_t kExitBookkeepingCycles = 156;

}  // namespace vl_core::sideview_traps
