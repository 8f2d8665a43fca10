#pragma once
// List computations the item placement pass builds on. None draws or changes anything but its
// result.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vl_rando/world.hpp"

namespace vl_rando::items {

// Whether the item spoiler names an item: anything but the small items and the containers.
bool is_important(uint8_t item);

// "  Sphere {n}: {names}" per sphere, numbered from 1: the important items its locations hold,
// in the sphere's order, joined by ", ", or "-" when there is none.
std::vector<std::string> sphere_lines(std::span<const std::vector<size_t>> spheres,
                                      std::span<const world::ItemLoc> locs);

// The side-view items that hold a small item at an offset not excluded, in input order.
std::vector<world::SceneItem> small_area_items(std::span<const world::SceneItem> items,
                                               std::span<const uint32_t> excluded);

// The location indices whose item lies in ROM bytes this pass writes (a list of offsets, even an
// empty one); every index must be a location of the world.
std::vector<size_t> with_offsets(std::span<const size_t> indices, const world::World& world);

}  // namespace vl_rando::items
