// The boot family: the three fixed-bank dispatchers the main loop runs every
// frame, one on the boot stage ($076C) and two on the game mode ($0736). Each
// runs its change detector (called directly), then jumps through the inline
// table behind its JSR to the table dispatcher: $0C/$0D = the table base - 1,
// $0E/$0F = the entry, Y = 2 x index + 2, C = bit 7 of the index, ContinueAt
// the entry (the trap machinery chains into a trapped one).
// The registered charge covers the whole routine; only a detected change adds
// cycles. The two table reads are charged nothing even where the ROM's
// LDA ($0C),Y crosses a page (+2 in the ROM): bt_code5 from game mode 10 on,
// bt_lc2ca from boot stage 20, bt_code6 from game mode 110.
#pragma once

#include <cstdint>
#include <span>

#include "vl_core/game.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::boot_traps {

using game::Game;
using routine_common::FamilyTrap;

// The three routines in registration order (all bank 7).
std::span<const FamilyTrap> boot_trap_list();
// Registers them last, after the title family.
void register_boot_traps(Game& g);

inline constexpr uint64_t kLc2caCharge = 86;
inline constexpr uint64_t kCode5Charge = 75;
inline constexpr uint64_t kCode6Charge = 75;

// Entry 0 of each inline table (the pointer left in $0C/$0D is one less).
inline constexpr uint16_t kLc2caTable = 0xC2D8;
inline constexpr uint16_t kCode5Table = 0xC2EC;
inline constexpr uint16_t kCode6Table = 0xC324;

// $C2CA: Y = 0, $0727 = $0729 = 0, boot-stage change, dispatch on $076C.
void bt_lc2ca(Game& g);
// $C2E6: game-mode change, dispatch on $0736 through the table at $C2EC.
void bt_code5(Game& g);
// $C31E: game-mode change, dispatch on $0736 through the table at $C324.
void bt_code6(Game& g);

}  // namespace vl_core::boot_traps
