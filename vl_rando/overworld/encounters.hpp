#pragma once
// Random encounters on the overworld: the rate per region (bank 0's timer bytes, or a hook in the
// spawn routine when the regions differ) and the shuffle of the side-view scenes they lead to.
#include <cstdint>
#include <utility>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/flags_types.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::overworld::encounters {

using flags::EncounterRate;

// West Realm in bits 0-7, Death Mountain and Maze Island in bits 8-15, East Realm in 16-23.
constexpr uint32_t pack_rates(EncounterRate west, EncounterRate dm_maze, EncounterRate east) {
  return uint32_t(west) | uint32_t(dm_maze) << 8 | uint32_t(east) << 16;
}

// One rate for every region: Half doubles the six timers, None makes the spawn routine return.
Result<void> set_rate(rom::Rom& rom, EncounterRate rate);
// Per-region rates; equal rates go through set_rate, others install the hook.
Result<void> set_rates(rom::Rom& rom, uint32_t packed);

// The hook source for per-region tables (digits 1 or 0 per region).
std::string hook_source(uint32_t packed);

// Shuffles the scene bytes at $8409 of bank 1 or 2: indices 0-9, 10-11 with `unsafe`, 12-13
// with `lava`. Returns (index, new byte) in index order.
Result<std::vector<std::pair<uint8_t, uint8_t>>> shuffle_scenes(rom::Rom& rom, uint8_t bank, rng::Rng& rng,
                                                                bool unsafe, bool lava);

}  // namespace vl_rando::overworld::encounters
