/*
 * Filters lists for the placement pass and formats the spheres for the spoiler, returning new
 * vectors and leaving the inputs alone. The placement groups are built from what with_offsets
 * keeps, and the side-view shuffles write to what small_area_items keeps. sphere_lines uses
 * is_important to leave out filler.
 */
#include "vl_rando/items/pieces.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/fatal.hpp"

namespace vl_rando::items {

using world::ItemId;

bool is_important(uint8_t item) {
  const ItemId id{item};
  return item != world::kNoItem && !id.is_small() && !id.is_container();
}

std::vector<std::string> sphere_lines(std::span<const std::vector<size_t>> spheres,
                                      std::span<const world::ItemLoc> locs) {
  std::vector<std::string> out;
  out.reserve(spheres.size());
  for (size_t n = 0; n < spheres.size(); ++n) {
    std::string names;
    for (size_t i : spheres[n]) {
      const uint8_t item = world::item_byte(locs[i].item);
      if (!is_important(item)) continue;
      if (!names.empty()) names += ", ";
      names += ItemId{item}.name();
    }
    // A sphere without important items still gets a line, so the numbers stay in step with the
    // solver: spheres[0] is printed as 1.
    out.push_back(fmt::format("  Sphere {}: {}", n + 1, names.empty() ? "-" : names));
  }
  return out;
}

std::vector<world::SceneItem> small_area_items(std::span<const world::SceneItem> items,
                                               std::span<const uint32_t> excluded) {
  std::vector<world::SceneItem> out;
  for (const world::SceneItem& it : items) {
    if (!ItemId{it.byte}.is_small()) continue;
    // The offsets are compared as they are, so both lists must use the same addressing.
    if (std::find(excluded.begin(), excluded.end(), it.offset) != excluded.end()) continue;
    out.push_back(it);
  }
  return out;
}

std::vector<size_t> with_offsets(std::span<const size_t> indices, const world::World& world) {
  std::vector<size_t> out;
  for (size_t i : indices) {
    // Checked before the access below; a bad index is a programming error and ends the program.
    if (i >= world.locs.size())
      vl_base::fatal(fmt::format("location {} of {} asked for its offsets", i, world.locs.size()));
    if (std::holds_alternative<std::vector<uint32_t>>(world.locs[i].offsets)) out.push_back(i);
  }
  return out;
}

}  // namespace vl_rando::items
