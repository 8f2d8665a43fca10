// Toy worlds for the item pass tests: every location sits on the start spot and is gated by its
// requirement alone; locations with a ROM byte keep it in bank 6.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vl_rando/world.hpp"

namespace vl_rando::items_testing {

using world::ItemId;
using world::Requirement;

inline constexpr uint32_t kToyBytes = 0x18000;  // bank 6

struct ToyLoc {
  std::optional<ItemId> item;
  Requirement req = {};
  bool rom_byte = true;  // else Elsewhere
  world::LocCategory category = world::LocCategory::Plain;
  bool required = false;
};

// Location i is "L{i}"; one spot "Start" on the West Realm; built and checked.
inline world::World toy_world(const std::vector<ToyLoc>& locs) {
  world::World w;
  world::Spot start;
  start.name = "Start";
  w.spots.push_back(start);
  w.check_beatable = true;
  for (size_t i = 0; i < locs.size(); ++i) {
    world::ItemLoc l;
    l.name = "L" + std::to_string(i);
    l.req = locs[i].req;
    if (locs[i].rom_byte)
      l.offsets = std::vector<uint32_t>{uint32_t(kToyBytes + i)};
    else
      l.offsets = world::Elsewhere{};
    l.category = locs[i].category;
    l.item = l.vanilla_item = locs[i].item;
    l.required = locs[i].required;
    l.key = world::LocKey::overworld(uint8_t(i), 0);
    w.locs.push_back(std::move(l));
  }
  return w;
}

inline std::vector<std::optional<ItemId>> items_of(const world::World& w) {
  std::vector<std::optional<ItemId>> out;
  for (const world::ItemLoc& l : w.locs) out.push_back(l.item);
  return out;
}

}  // namespace vl_rando::items_testing
