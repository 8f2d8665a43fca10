// The start-up registration of the native routine families, in one place for
// the game program and its headless runs.
#pragma once

#include <span>

#include "vl_core/game.hpp"

namespace vl_core::families {

using game::Game;

// A family's registration into the game's trap table.
using Registration = void (*)(Game& g);

// The families in start-up order: fixed bank, side view, overworld, player,
// enemies, title, boot. A later registration at an address replaces an
// earlier one, so $CCB3 and $E16F end with the overworld family and $D6C1,
// $D8C2 and $D991 with the enemy family.
std::span<const Registration> native_family_order();

// Registers every family in that order.
void register_native_families(Game& g);

}  // namespace vl_core::families
