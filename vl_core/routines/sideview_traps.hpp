// The side-view family: fixed-bank routines that run while Hero is in a
// side-view area (game mode 11): tile probes, hazards under Hero, falling and
// screen-edge exits, enemy and item spawning and removal, the elevator and the
// locked door, and the area entry and exit bookkeeping.
// The same module holds the overworld family: terrain lookup on the
// overworld map, the hidden-spot and stone-palace trampolines, the hammer, one
// step of the map-row decoder, the name-table address of a row and a division
// by 15 (game mode 5).
// Every routine registers with a charge of 0 and adds the whole cost of its
// path itself; X is the object slot for the object routines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

// --- overworld ----------------------------------------------------------------------

// One row of the overworld routine table (bank 0, 1 or 7; two rows carry no
// bank).
struct OverworldRow {
  std::string_view name;
  std::optional<uint8_t> bank;
  uint16_t address;
};
// The 29 rows in table order.
std::span<const OverworldRow> overworld_rom_table();
// The rows that get a trap: bank 7 and a name bound to a native routine
// (eleven, in table order, charge 0).
std::span<const FamilyTrap> overworld_trap_list();
// Registers them after the side-view family (replacing its $CCB3 and $E16F
// with routines of the same behaviour) and before the player family.
void register_overworld_traps(Game& g);

// The bank-1 terrain lookup ($83CF) whatever bank is mapped: terrain code of
// cell x = $00, y = $01 into $02 ($0C off the map, C set). On the map $0E/$0F
// = the row's address, Y = the index of the run byte that covers the cell,
// $00 = x + 1, $03 = the run count up to that byte, X = 3. Called directly;
// adds its whole cost: 19 for x of $40 and more, 33 for rows outside $1E-$68,
// else kL83cfRowFrameCycles + 39 + 34 per byte + 7 per byte after the first
// + 2 per byte read across a page from the row address + 9.
void ow_l83cf_body(Game& g);
inline constexpr uint64_t kL83cfBeyondColumnsCycles = 19;
inline constexpr uint64_t kL83cfOutsideRowsCycles = 33;
inline constexpr uint64_t kL83cfRowFrameCycles = 26;
// Battery-RAM table of row addresses (little-endian words, rows $1E-$68).
inline constexpr uint16_t kOverworldRowTable = 0x6000;
inline constexpr uint8_t kOffMapTerrain = 0x0C;

// $CCB3: sv_go_outside.
void ow_go_outside(Game& g);
// $E16F: sv_scroll_gate.
void ow_le16f(Game& g);
// $DFEF: terrain of cell ($00, $01) with the saved bank mapped, then bank 0.
void ow_boundaries(Game& g);
inline constexpr uint64_t kBoundariesCycles = 92;  // besides ow_l83cf_body's own
// The bank-1 trampolines: $FFC9 and their target through the trap table,
// then ContinueAt $FFC5. $DFF8 ($8368), $E01B ($879B), $DFD2 ($DF79, the
// hammer), $E024 ($83A1).
void ow_hidden(Game& g);
void ow_stone(Game& g);
void ow_ldfd2(Game& g);
void ow_le024(Game& g);
inline constexpr uint64_t kTrampolineCycles = 15;
// $DF79: the hammer. Finds the choppable run byte under cell ($00, $01)
// among entries X .. 0 and replaces it; entries 1 and up only while $0706 is
// 2, entry 3 only at one cell (the immediates below), entries 2 and up also
// change a location-table byte.
void ow_chop(Game& g);
inline constexpr uint16_t kChopRunBytes = 0xDF5E;
inline constexpr uint16_t kChopReplacements = 0xDF62;
inline constexpr uint16_t kChopLocationIndex = 0xDF66;
inline constexpr uint16_t kChopLocationValue = 0xDF68;
inline constexpr uint16_t kLocationTable = 0x6A00;
// Immediate operands of the hammer, read through the mapping: the cell of
// entry 3 ($04, $00) and the four picture-update bytes written there.
inline constexpr uint16_t kChopSpecialRow = 0xDF9C;
inline constexpr uint16_t kChopSpecialColumn = 0xDFA2;
inline constexpr uint16_t kChopSpecialTiles[4] = {0xDFA6, 0xDFAB, 0xDFB0, 0xDFB5};
inline constexpr uint16_t kChopSpecialQueue[4] = {0x0305, 0x0306, 0x030A, 0x030B};
// $DF01: name-table address ($79/$7A) of overworld row $75, column $76.
void ow_ldf01(Game& g);
inline constexpr uint64_t kLdf01Cycles = 106;  // besides the division's
// $DF3F: Y = A / 15, A = A mod 15 (18 + 9 per subtraction).
void ow_ldf3f(Game& g);
inline constexpr uint64_t kDivideBy15Cycles = 18;
inline constexpr uint64_t kDivideBy15StepCycles = 9;
// $E001: one step of the map-row decoder with the saved bank mapped.
void ow_le001(Game& g);
inline constexpr uint64_t kLe001Cycles = 133;  // +2 when the row byte crosses a page

}  // namespace vl_core::sideview_traps
