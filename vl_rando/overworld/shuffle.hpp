#pragma once
// Moves the locations of a continent that keeps its vanilla terrain among the places locations
// occupy on its map: singles among singles, linked groups as wholes among groups of their size.
// The place keeps its position, the tile under it, its hiding and its flag-6 bit.
#include <cstdint>
#include <optional>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::overworld::shuffle {

using continent::Continent;
using continent::Reveal;

struct Place {
  uint32_t row = 0;  // y - 30
  uint32_t col = 0;
  terrain::Terrain cover = terrain::Terrain::Grass;
  std::optional<Reveal> reveal;
  bool flag6 = false;
  bool operator==(const Place&) const = default;
};

// The place a used, present slot on the map stands on.
std::optional<Place> place_of(const Continent& k, uint8_t slot);

// `legacy` leaves the grid as it was; `hidden` lets the hidden places take part.
Result<void> shuffle(Continent& k, rng::Rng& rng, bool legacy, bool hidden);

}  // namespace vl_rando::overworld::shuffle
