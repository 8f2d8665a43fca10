// The compositor's shared internals: pixel words, palette look-ups, tile and actor look-ups and
// the output address, inline for its stages (compositor.cpp, compositor_background.cpp,
// compositor_sprites.cpp).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>

#include "vl_render/compositor.hpp"

namespace vl_render::compositor {

namespace wide = vl_ppu::wide;
using pack::CellPixels;
using pack::CellRef;
using pack::HdPack;
using pack::Triple;
using palette::Rgb;

// Internal linkage: each stage has its own copies to inline.
namespace {

inline ComposeError error(ComposeError::Kind kind, uint64_t value, uint64_t bound) { return {kind, value, bound}; }

// An RGBA word whose bytes in memory are R, G, B, 255.
inline uint32_t word_of(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t bytes[4] = {r, g, b, 255};
  uint32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}
inline uint32_t word_of(Rgb c) { return word_of(c.r, c.g, c.b); }
// An image pixel as an RGBA word with alpha 255.
constexpr uint32_t kAlphaByte = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
inline uint32_t opaque_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w | kAlphaByte;
}
inline void put(uint8_t* dst, uint32_t w) { std::memcpy(dst, &w, 4); }

// An image pixel as an RGBA word with alpha 255, or 0 where it is transparent.
inline uint32_t pixel_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return (w & kAlphaByte) != 0 ? w | kAlphaByte : 0;
}

// The unrolled passes: `pass` called with the output scale as a constant.
template <class Pass>
bool with_scale(uint32_t scale, Pass& pass) {
  switch (scale) {
    case 1: return pass.template operator()<1>();
    case 2: return pass.template operator()<2>();
    case 3: return pass.template operator()<3>();
    case 4: return pass.template operator()<4>();
    case 5: return pass.template operator()<5>();
    case 6: return pass.template operator()<6>();
    case 7: return pass.template operator()<7>();
    default: return pass.template operator()<8>();
  }
}

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Round half away from zero, saturating to 32 bits; not a number gives 0.
inline int32_t round_sat(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// Palette RAM index, with $10/$14/$18/$1C reading the backdrop entries below them (as the
// picture unit's palette_index, here where it can be inlined).
inline uint8_t fold(unsigned index) {
  index &= 0x1F;
  return static_cast<uint8_t>((index & 0x13) == 0x10 ? index - 16 : index);
}

inline uint8_t palette_colour(const LineRecord& line, unsigned index) { return line.palette[fold(index)] & 0x3F; }

// Entries 1-3 of a sub-palette (0-3 background, 4-7 sprites).
inline Triple sub_triple(const LineRecord& line, unsigned sub) {
  return {palette_colour(line, 4 * sub + 1), palette_colour(line, 4 * sub + 2), palette_colour(line, 4 * sub + 3)};
}

// The sizes and scales a compositor checks before composing a frame into out_size bytes.
template <class C>
std::expected<void, ComposeError> check_frame(const C& c, const ComposeInput& in, size_t out_size) {
  using K = ComposeError::Kind;
  if (out_size != c.output_bytes()) return std::unexpected(error(K::OutputSize, out_size, c.output_bytes()));
  if (in.width != c.width()) return std::unexpected(error(K::InputWidth, in.width, c.width()));
  const size_t pixels = size_t{c.width()} * 240;
  if (in.pixels.size() != pixels) return std::unexpected(error(K::InputLength, in.pixels.size(), pixels));
  if (in.pack != nullptr && (in.pack->scale == 0 || in.pack->scale % c.scale() != 0)) {
    return std::unexpected(error(K::PackScale, c.scale(), in.pack->scale));
  }
  return {};
}

}  // namespace

// A slot's cell for a colour triple, or null (in compositor.cpp: a call, out of the column loop).
const CellRef* find_variant(const pack::TileSlot& slot, const Triple& t);

namespace {

// The cell for a column's tile entry: the exact colour variant, else the default cell.
inline const CellRef* column_cell(const HdPack& pack, const LineRecord& line, const TileRef& entry) {
  if (!entry.valid) return nullptr;
  const size_t slot = size_t{entry.bank} * 256 + entry.tile;
  if (slot >= pack.slots.size()) return nullptr;
  const pack::TileSlot& s = pack.slots[slot];
  if (s.variants.empty()) return s.default_cell ? &*s.default_cell : nullptr;
  if (const CellRef* c = find_variant(s, sub_triple(line, entry.palette & 3))) return c;
  return s.default_cell ? &*s.default_cell : nullptr;
}

// Eight one-byte fields, no padding: one 64-bit compare.
static_assert(sizeof(TileRef) == 8);
inline bool same_entry(const TileRef& a, const TileRef& b) { return std::memcmp(&a, &b, sizeof(TileRef)) == 0; }

inline TileRef sprite_tile(const SpriteRef& s) {
  TileRef t;
  t.valid = 1;
  t.bank = s.bank;
  t.tile = s.tile;
  t.fine_y = s.fine_row;
  return t;
}

// The top row, in pack pixels, of an actor's frame.
inline int32_t actor_top(const HdPack& pack, const ActorInstance& a, const actors::ActorFrame& f) {
  return round_sat(static_cast<float>(pack.scale) * a.y - f.pivot[1]);
}

}  // namespace

inline uint8_t* Compositor::out_pixel(int line, size_t c, uint32_t i, uint32_t j) const {
  const size_t y = size_t(line) * scale_ + j;
  return out_ + (y * output_width() + c * scale_ + i) * 4;
}

}  // namespace vl_render::compositor
