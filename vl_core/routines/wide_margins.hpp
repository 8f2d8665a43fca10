// Margin tiles: for every line of a finished frame, the background tiles that
// would lie left and right of the 256-pixel picture, decoded from the game's
// own data: the world map in PRG-RAM on the overworld, the room layout in
// PRG-RAM and the area bank's metatile tables in side view.
#pragma once

#include <cstdint>
#include <span>

#include "vl_core/ram.hpp"
#include "vl_ppu/record.hpp"
#include "vl_ppu/wide.hpp"

namespace vl_core::wide_margins {

// Fills the margin rows of `out` for `tiles` columns a side (capped at 20,
// also stored in `out.tiles`); reads nothing but its arguments and changes
// nothing but the rows and `tiles`. Lines that are not decoded keep their
// old entries with the valid byte cleared.
void build_margins(std::span<const uint8_t, vl_core::ram::kRamBytes> ram,
                   std::span<const uint8_t, vl_core::ram::kBatteryRamBytes> prg_ram, std::span<const uint8_t> prg,
                   const vl_ppu::record::FrameRecord& record, uint8_t tiles, vl_ppu::wide::Margins& out);

}  // namespace vl_core::wide_margins
