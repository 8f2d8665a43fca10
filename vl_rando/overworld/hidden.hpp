#pragma once
// East Realm's hidden palace (shown by the flute) and hidden town (shown by the hammer): their
// slots, positions, tiles and the palace's ready-made picture update, kept in bank 2 and the
// fixed bank.
#include <array>
#include <cstdint>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::overworld::hidden {

using terrain::Terrain;

// Rewrites every hidden-place byte from East Realm. With `legacy` the palace shows as Palace and
// the town as Town whatever their icon.
Result<void> write(rom::Rom& rom, const continent::Continent& east, bool legacy);

// The code's four tile numbers (top-left, bottom-left, top-right, bottom-right) from bank 0 $87A3.
Result<std::array<uint8_t, 4>> metatile(const rom::Rom& rom, Terrain t);

struct Attribute {
  uint16_t address = 0;
  uint8_t value = 0;
  bool operator==(const Attribute&) const = default;
};
// The attribute byte of the 2 x 2 cell block holding (y - 30, x); palettes from bank 0 $87E3.
// `view` shows the palace's own cell as its revealed tile.
Result<Attribute> attribute(const rom::Rom& rom, uint8_t y, uint8_t x, const map::Grid& view);

}  // namespace vl_rando::overworld::hidden
