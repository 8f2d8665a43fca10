// Fixed-bank dispatch: jumps through inline tables, and the detectors of
// game-mode, boot-stage and dialog changes.
// A routine called directly (not through the trap table) adds only the cycles
// of its data-dependent path; the fixed cost (the k...Cycles figure) is the
// caller's to charge.
#pragma once

#include <cstdint>

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_dispatch {

inline constexpr uint64_t kJumpRoutine073dCycles = 47;
inline constexpr uint64_t kJumpIndexedTableCycles = 43;
// The detectors' unchanged path; a change adds the second figure.
inline constexpr uint64_t kDetectGameModeChangeCycles = 20;
inline constexpr uint64_t kGameModeChangeExtraCycles = 17;
inline constexpr uint64_t kDetectBootStageChangeCycles = 21;
inline constexpr uint64_t kBootStageChangeExtraCycles = 1071;
inline constexpr uint64_t kDetectDialogChangeCycles = 20;
inline constexpr uint64_t kDialogChangeExtraCycles = 7;

// Pulls the caller's return address into $0C/$0D and leaves ContinueAt the
// entry A of the two-byte table that follows the caller's JSR.
void jump_indexed_table(game::Game& g);
// The same with the index at $073D.
void jump_routine_073d(game::Game& g);

// $0736 against its copy $0737; on a change clears $073B, $0738, $073D.
void detect_game_mode_change(game::Game& g);
// $076C against its copy $076D; on a change removes all sprites and clears
// $073C, $0736, $073B, $0738, $073D.
void detect_boot_stage_change(game::Game& g);
// $0738 against its copy $0739; on a change clears $073D.
void detect_dialog_change(game::Game& g);

}  // namespace vl_core::bank7_dispatch
