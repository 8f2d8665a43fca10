/*
 * Turns CHR tile bytes into RGBA pictures by decoding a tile to 64 pixel values, then painting
 * those values enlarged. The sheet function runs both steps for each tile that has colours and
 * copies the result into its cell. No state is kept between calls.
 */
#include "vl_render/chr.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/fatal.hpp"

namespace vl_render::chr {

std::array<uint8_t, 64> tile_subpixels(std::span<const uint8_t> page, uint8_t tile) {
  const size_t at = size_t{tile} * 16;
  // Tile 255 starts at byte 4080 and ends at 4096, so a full 4 KiB page holds every index.
  if (at + 16 > page.size()) {
    vl_base::fatal(fmt::format("tile {} lies outside {} bytes of CHR", tile, page.size()));
  }
  std::array<uint8_t, 64> out{};
  for (int r = 0; r < 8; ++r) {
    const uint8_t lo = page[at + size_t(r)], hi = page[at + 8 + size_t(r)];
    for (int c = 0; c < 8; ++c) {
      const int bit = 7 - c;
      // A low bit of 0 and a high bit of 1 give value 2.
      out[size_t(r * 8 + c)] = uint8_t((((hi >> bit) & 1) << 1) | ((lo >> bit) & 1));
    }
  }
  return out;
}

png_io::RgbaImage upscale_tile_rgba(const std::array<uint8_t, 64>& values, const Colours& colours, uint32_t scale) {
  const uint32_t side = 8 * scale;
  png_io::RgbaImage img{side, side, std::vector<uint8_t>(size_t(side) * side * 4, 0)};
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const uint8_t v = values[(y / scale) * 8 + x / scale];
      // The buffer starts zeroed, so skipping leaves the pixel transparent and keeps v - 1 from
      // wrapping below index 0.
      if (v == 0) continue;
      uint8_t* p = &img.rgba[(size_t(y) * side + x) * 4];
      const palette::Rgb c = colours[v - 1];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  }
  return img;
}

png_io::RgbaImage paint_page_sheet(std::span<const uint8_t> page, uint32_t scale,
                                   std::span<const std::optional<Colours>, 256> tiles) {
  const uint32_t cell = 8 * scale, side = 16 * cell;
  png_io::RgbaImage sheet{side, side, std::vector<uint8_t>(size_t(side) * side * 4, 0)};
  for (uint32_t t = 0; t < 256; ++t) {
    if (!tiles[t]) continue;
    const png_io::RgbaImage tile = upscale_tile_rgba(tile_subpixels(page, uint8_t(t)), *tiles[t], scale);
    // At scale 2 a cell is 16 pixels, so tile 35 (column 3, row 2) starts at x 48, y 32.
    const uint32_t x0 = (t % 16) * cell, y0 = (t / 16) * cell;
    for (uint32_t y = 0; y < cell; ++y) {
      std::copy_n(tile.rgba.begin() + long(size_t(y) * cell * 4), size_t(cell) * 4,
                  sheet.rgba.begin() + long((size_t(y0 + y) * side + x0) * 4));
    }
  }
  return sheet;
}

}  // namespace vl_render::chr
