#pragma once
// A written palace as the logic model sees it: its item rooms (with the items they now hold),
// its boss, and in the Great Palace the Thunderbird and Dark Hero, each with what a player needs
// to reach it from the entrance.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vl_rando/flags_types.hpp"
#include "vl_rando/palaces.hpp"
#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::palaces {

// The items of a needs mask in the order Jump, Fairy, Glove, Downstab, Upstab, Reflect, Magic Key;
// an empty mask always holds.
world::Requirement needs_requirement(uint16_t mask);

// The ability sets that open a way from the entrance to room `target`, smallest first (by bit
// count, then mask), supersets of a found set left out; each with `extra` added. Never when no
// set reaches the room.
world::Requirement ways_to(const Layout& l, size_t target, uint16_t extra);

// Replaces palace p's locations (p = the layout's palace) in the world: grown palaces get what
// `ways_to` finds; Vanilla palaces the world's vanilla requirements; Shuffled ones both together,
// since their rooms moved. Item bytes are read from `rom` through the records' item offsets.
// Without the palace's spot nothing changes.
void update_world(const Layout& l, std::span<const RoomInfo> records, flags::PalaceStyle style,
                  world::World& w, const rom::Rom& rom);

}  // namespace vl_rando::palaces
