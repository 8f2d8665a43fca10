#include "vl_ppu/render.hpp"

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vl_ppu::render {

using state::kWidth;

namespace {

// Bit b of OAM entry b set when that sprite covers line L: OAM Y y covers
// lines y + 1 .. y + height, without wrap-around.
uint64_t sprites_on_line(const std::array<uint8_t, 256>& oam, unsigned line, unsigned height) {
  uint64_t out = 0;
#if defined(__SSE2__)
  // Four entries per step: Y is the low byte of each 32-bit lane.
  const __m128i line_m1 = _mm_set1_epi32(static_cast<int>(line) - 1);
  const __m128i h = _mm_set1_epi32(static_cast<int>(height));
  const __m128i minus1 = _mm_set1_epi32(-1);
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  for (unsigned g = 0; g < 16; ++g) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam.data() + 16 * g));
    const __m128i row = _mm_sub_epi32(line_m1, _mm_and_si128(w, low_byte));
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(row, minus1), _mm_cmplt_epi32(row, h));
    out |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(in))) << (4 * g);
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    if (line - oam[i * 4] - 1u < height) out |= uint64_t{1} << i;
  }
#endif
  return out;
}

constexpr std::array<uint8_t, 256> make_reversed() {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i)
      if (b & (1u << i)) t[b] |= static_cast<uint8_t>(0x80u >> i);
  return t;
}
constexpr std::array<uint8_t, 256> kReversed = make_reversed();

}  // namespace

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

  const uint64_t on_line = sprites_on_line(ppu.oam, line, height);
  const unsigned selected = static_cast<unsigned>(std::popcount(on_line));
  unsigned drawn = 0;
  // The first `limit` selected entries in OAM order; the rest only count
  // for the overflow flag.
  for (uint64_t m = on_line; m != 0 && drawn < limit; m &= m - 1, ++drawn) {
    const unsigned i = static_cast<unsigned>(std::countr_zero(m));
    const unsigned row = static_cast<unsigned>(line) - ppu.oam[i * 4] - 1;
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
    unsigned lo = ppu.chr[slot][tile * 16 + fine];
    unsigned hi = ppu.chr[slot][tile * 16 + fine + 8];
    if (hflip) {
      lo = kReversed[lo];
      hi = kReversed[hi];
    }
    // Column x + k is bit 7 - k; columns from 256 on are dropped.
    unsigned visible = lo | hi;
    if (x > kWidth - 8) visible &= 0xFFu << (x - (kWidth - 8));
    const uint8_t* sub = &ppu.palette[16 + pal * 4];
    while (visible != 0) {
      const unsigned bit = static_cast<unsigned>(std::bit_width(visible)) - 1;
      visible ^= 1u << bit;
      const unsigned c = x + 7 - bit;
      if (c < 8 && !left_sprites) continue;
      const unsigned value = (((hi >> bit) & 1) << 1) | ((lo >> bit) & 1);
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
      if (!(behind && opaque[c])) colours[c] = sub[value] & grey;
    }
  }
  res.overflow = selected > 8 && !ppu.no_sprite_limit;
  return res;
}

}  // namespace vl_ppu::render
