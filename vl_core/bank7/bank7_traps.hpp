// Registration of the fixed-bank system routines (bank 7) as native routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_core/traps.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_traps {

// One entry of the registration list.
struct Bank7Trap {
  std::string_view name;
  uint16_t address;
  traps::TrapHandler handler;
  uint64_t cycles;
};

// The 23 routines in registration order.
std::span<const Bank7Trap> bank7_trap_list();

// Registers the 23 routines in the game's trap table (bank 7), in list order.
// Call it before the game-logic families: a later registration at the same
// address replaces this one.
void register_bank7_traps(game::Game& g);

}  // namespace vl_core::bank7_traps
