#pragma once
// Pictures of the cartridge's own CHR tiles: pixel values of one tile, a tile enlarged in three
// colours, and a whole 4 KiB page as a 16 x 16 sheet of cells.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vl_render/palette.hpp"
#include "vl_render/png_io.hpp"

namespace vl_render::chr {

using Colours = std::array<palette::Rgb, 3>;  // for pixel values 1, 2, 3

// The 64 pixel values (0-3) of tile `tile` of a page, row by row, left to right: low bit from the
// tile's first 8 bytes, high bit from the next 8, bit 7 the leftmost pixel. A tile outside the
// bytes is a broken invariant.
std::array<uint8_t, 64> tile_subpixels(std::span<const uint8_t> page, uint8_t tile);

// An 8 x scale square: value 0 transparent (all bytes 0), value k colour k with alpha 255, each
// pixel repeated scale x scale times.
png_io::RgbaImage upscale_tile_rgba(const std::array<uint8_t, 64>& values, const Colours& colours, uint32_t scale);

// A 128 x scale square sheet of one page: tile t in column t mod 16 and row t / 16 of
// 8 x scale cells, painted in its colours where given, transparent elsewhere.
png_io::RgbaImage paint_page_sheet(std::span<const uint8_t> page, uint32_t scale,
                                   std::span<const std::optional<Colours>, 256> tiles);

}  // namespace vl_render::chr
