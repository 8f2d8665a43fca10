#pragma once
// Brings the logic model in line with an attempt's continents: the maps, each location's spot
// (where it stands, its table bytes, the item that reveals a hidden one), East Realm's two
// Jump-or-Fairy spots, and the palace numbers the palace swap moved, with their item locations.
#include <span>

#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::overworld::sync {

// Only for a world in use; connector spots and links are `connect::sync`'s.
void sync(world::World& w, std::span<const continent::Continent> conts);

}  // namespace vl_rando::overworld::sync
