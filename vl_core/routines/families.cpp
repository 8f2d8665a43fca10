/*
 * Walks a fixed table of registration functions and calls them on the game from first to last, so
 * the table's order alone settles who owns a shared address. The list accessor returns a view of
 * that same static table, which needs no copying or freeing.
 */
#include "vl_core/routines/families.hpp"

#include <array>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/routines/boot_traps.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/routines/title_traps.hpp"

namespace vl_core::families {

namespace {

constexpr std::array<Registration, 7> kOrder{
    bank7_traps::register_bank7_traps,    sideview_traps::register_sideview_traps,
    sideview_traps::register_overworld_traps, player_traps::register_player_traps,
    enemy_traps::register_enemy_traps,    title_traps::register_title_traps,
    boot_traps::register_boot_traps,
};

}  // namespace

std::span<const Registration> native_family_order() { return kOrder; }

void register_native_families(Game& g) {
  for (Registration r : kOrder) r(g);
}

}  // namespace vl_core::families
