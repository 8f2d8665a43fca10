// The title family: fixed-bank routines of the game's outer loop. Entering
// the title mode, the number of lives, the lives screen and the pause before
// play, Hero's respawn position, the death sequence with its refill of life
// and magic, the game-over screen with its continue-or-save choice, and the
// save after choosing to save.
// Every routine but tt_mode_inc registers with a charge of 0 and adds its
// whole cost itself. Routines they call by address ($CB18, $C358, $FFCC,
// $FFB1, $D266, $D382) run through the trap table, so hooks there are seen.
#pragma once

#include <cstdint>
#include <span>

#include "vl_core/game.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::title_traps {

using game::Game;
using routine_common::FamilyTrap;

// The sixteen routines in registration order (all bank 7).
std::span<const FamilyTrap> title_trap_list();
// Registers them after the enemy family and before the boot family.
void register_title_traps(Game& g);

// The game's rule for a full meter: containers x 32 - 1, in 8 bits (so 0 and
// 8 containers both give $FF).
constexpr uint8_t refill_value(uint8_t containers) {
  return static_cast<uint8_t>(static_cast<uint8_t>(containers << 5) - 1);
}

// Immediate operand a patched ROM may change (read through the mapping): the
// number of lives tt_lives3 gives.
inline constexpr uint16_t kLivesImmediate = 0xC359;

// Where the routines hand over to ROM code.
inline constexpr uint16_t kRespawnContinue = 0xEC02;  // after the respawn pose
inline constexpr uint16_t kModeInc = 0xCF05;          // tt_mode_inc
inline constexpr uint16_t kSaveContinue = 0xCF26;     // the save, bank 5 mapped

inline constexpr uint64_t kModeIncCharge = 12;
inline constexpr uint64_t kRefillCycles = 29;  // +1 when $0783+X crosses a page (X above 124)
inline constexpr uint64_t kRespawnPoseCycles = 37;

// $C33C: PRG bank 5 and CHR through $FFCC and $FFB1; $0100 = $80; boot stage 0.
void tt_title_mode(Game& g);
// $C358: lives = the immediate at $C359; $0760 and the boot stage advance.
void tt_lives3(Game& g);
// $C360: the boot stage advances.
void tt_state_inc(Game& g);
// $C3A5: macro selector $0C before the lives screen.
void tt_ready_setup(Game& g);
// $C3B5: the lives screen into the update queue buffer ($FFB1 and $D266 first).
void tt_lives_screen(Game& g);
// $C3E6: $0726 = 0, the dialog state advances.
void tt_ready_hold(Game& g);
// $C3ED: the game mode advances once $0501 has run out; then the respawn pose.
void tt_ready_go(Game& g);
// $C41E: the respawn set-up once $0501 has run out; then the respawn pose
// (ContinueAt $EC02).
void tt_respawn(Game& g);
// $CA1B: JSR $D382 (the routine of the mode from the inline table at $CA1E);
// through the trap table when $D382 is trapped, else jump_indexed_table.
void tt_death_dispatch(Game& g);
// $CA24: refill life and magic through $CB18, clear the death bytes, take a
// life; the last one leads to the game-over screen.
void tt_die(Game& g);
// $CA6C: boot stage 6.
void tt_new_life(Game& g);
// $CA72: the game-over screen's wait; Start or the end of $0501 continues at
// $CF05.
void tt_gameover_wait(Game& g);
// $CA85: the continue-or-save choice (Select moves, Start confirms).
void tt_gameover_choice(Game& g);
// $CB18: $0773+X = $0783+X x 32 - 1 (X = 0 magic, 1 life).
void tt_refill(Game& g);
// $CF05: the game mode advances.
void tt_mode_inc(Game& g);
// $CF21: PRG bank 5 through $FFCC, then ContinueAt $CF26.
void tt_save_on_save(Game& g);

}  // namespace vl_core::title_traps
