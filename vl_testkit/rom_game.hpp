// The game ROM for the tests that need it: named by the environment variable
// VL_ROM and never stored here. Those tests skip without it.
#pragma once

#include <expected>
#include <string>

#include "vl_core/game.hpp"

namespace vl_testkit::rom {

// VL_ROM, empty when unset.
std::string vl_rom_path();

// The console of an iNES file, or of a bare 262144-byte body given a mapper-1
// header (8 PRG banks, 16 CHR banks, horizontal mirroring) as the game
// program does; not reset.
std::expected<vl_core::game::Game, std::string> load_rom_game(const std::string& path);

}  // namespace vl_testkit::rom
