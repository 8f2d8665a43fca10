#include "vl_ppu/render.hpp"

namespace vl_ppu::render {

using state::kWidth;

state::SpriteResult render_sprites(const state::PpuCore& ppu, uint8_t line,
                                   std::span<uint8_t, kWidth> colours,
                                   std::span<const bool, kWidth> opaque, bool draw,
                                   std::vector<record::SpriteRef>* list) {
  state::SpriteResult res;
  const bool tall = (ppu.ctrl & 0x20) != 0;
  const unsigned height = tall ? 16 : 8;
  const unsigned limit = ppu.no_sprite_limit ? 64 : 8;
  const bool left_sprites = (ppu.mask & 0x04) != 0;
  const bool left_both = (ppu.mask & 0x06) == 0x06;
  const bool bg_on = (ppu.mask & 0x08) != 0;
  const uint8_t grey = (ppu.mask & 1) ? 0x30 : 0x3F;
  uint64_t taken[kWidth / 64] = {};  // columns drawn by an earlier sprite

  unsigned selected = 0;
  for (unsigned i = 0; i < 64; ++i) {
    // OAM Y y covers lines y + 1 .. y + height, without wrap-around.
    const unsigned row = static_cast<unsigned>(line) - ppu.oam[i * 4] - 1;
    if (row >= height) continue;
    ++selected;
    if (selected > limit) continue;  // keep counting for the overflow flag

    const uint8_t oam_tile = ppu.oam[i * 4 + 1];
    const uint8_t attr = ppu.oam[i * 4 + 2];
    const unsigned x = ppu.oam[i * 4 + 3];
    const bool vflip = attr & 0x80, hflip = attr & 0x40, behind = attr & 0x20;
    const uint8_t pal = attr & 3;
    unsigned slot, tile, fine;
    if (!tall) {
      slot = (ppu.ctrl >> 3) & 1;
      tile = oam_tile;
      fine = vflip ? 7 - row : row;
    } else {
      // 8x16: the pattern slot is the tile number's bit 0.
      unsigned r = vflip ? 15 - row : row;
      slot = oam_tile & 1;
      tile = (oam_tile & 0xFE) + (r >= 8 ? 1 : 0);
      fine = r & 7;
    }
    if (draw && list) {
      list->push_back(record::SpriteRef{
          static_cast<uint8_t>(hflip), static_cast<uint8_t>(vflip), static_cast<uint8_t>(behind),
          static_cast<uint8_t>(tall), static_cast<uint8_t>(i), static_cast<uint8_t>(x),
          ppu.chr_bank[slot], static_cast<uint8_t>(tile), static_cast<uint8_t>(fine),
          static_cast<uint8_t>(row), pal});
    }
    const uint8_t lo = ppu.chr[slot][tile * 16 + fine];
    const uint8_t hi = ppu.chr[slot][tile * 16 + fine + 8];
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned c = x + k;
      if (c >= static_cast<unsigned>(kWidth)) break;
      const unsigned bit = hflip ? k : 7 - k;
      const unsigned value = (((hi >> bit) & 1) << 1) | ((lo >> bit) & 1);
      if (value == 0 || (c < 8 && !left_sprites)) continue;
      // Sprite 0 against opaque background; never at column 255, and in the
      // left 8 columns only when both left-column flags are set.
      if (i == 0 && bg_on && !res.hit && c != 255 && opaque[c] && (c >= 8 || left_both)) {
        res.hit = true;
        res.hit_x = static_cast<uint8_t>(c);
      }
      const uint64_t bit_c = uint64_t{1} << (c & 63);
      if (!draw || (taken[c >> 6] & bit_c)) continue;
      // A behind-background sprite still takes its column from later sprites.
      taken[c >> 6] |= bit_c;
      if (!(behind && opaque[c])) colours[c] = ppu.palette[16 + pal * 4 + value] & grey;
    }
  }
  res.overflow = selected > 8 && !ppu.no_sprite_limit;
  return res;
}

}  // namespace vl_ppu::render
