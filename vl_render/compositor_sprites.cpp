// The compositor's sprite stage: sprite art and recolouring here, the replay of the line's
// sprites over the composed background in compositor_sprite_replay.inc.
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "vl_base/fatal.hpp"
#include "vl_render/compositor_internal.hpp"

namespace vl_render::compositor {

// --- sprite art ------------------------------------------------------------------------------

SpriteArt sprite_art(const HdPack& pack, const LineRecord& line, const MasterPalette& palette,
                     const SpriteRef& sprite) {
  SpriteArt art;
  // Bank 0xFF is not looked up at all: the sprite gets the default-constructed art, the same
  // answer as for a slot the pack leaves unfilled.
  if (sprite.bank == 0xFF) return art;
  // The pack's slot table has 256 tiles to a bank, so bank 2, tile 16 is slot 528.
  const size_t slot_index = size_t{sprite.bank} * 256 + sprite.tile;
  if (slot_index >= pack.slots.size()) return art;
  const pack::TileSlot& slot = pack.slots[slot_index];
  if (slot.variants.empty() && !slot.default_cell) return art;
  const unsigned p = sprite.palette & 3;
  // Sprite palettes are sub-palettes 4 to 7 of the line, so sprite palette 1 reads triple 5.
  const Triple own = sub_triple(line, 4 + p);
  if (const CellRef* c = find_variant(slot, own)) {
    art.cell = c;
    art.mode = SpriteArt::Mode::Exact;
    return art;
  }
  if (slot.default_cell) {
    art.cell = &*slot.default_cell;
    art.mode = SpriteArt::Mode::Exact;
    return art;
  }
  // The other three palettes are tried from the next one on, wrapping: for p = 2 the order is 3,
  // 0, 1.
  for (unsigned q = 1; q < 4; ++q) {
    const Triple other = sub_triple(line, 4 + ((p + q) & 3));
    const CellRef* c = find_variant(slot, other);
    if (c == nullptr) continue;
    art.cell = c;
    if (other == own) {
      art.mode = SpriteArt::Mode::Exact;
      return art;
    }
    art.mode = SpriteArt::Mode::Recolour;
    for (size_t k = 0; k < 3; ++k) {
      const Rgb mine = palette.colours[own[k]];
      const Rgb made = palette.colours[other[k]];
      art.used[k] = made;
      // A difference runs from -255 to 255, which is why it is held in 16 signed bits.
      art.deltas[k] = {static_cast<int16_t>(mine.r - made.r), static_cast<int16_t>(mine.g - made.g),
                       static_cast<int16_t>(mine.b - made.b)};
    }
    return art;
  }
  return art;
}

// Moves the pixel by the delta of the nearest colour the art was drawn in, by squared RGB
// distance, so shading around that colour is kept.
Rgb recolour(const SpriteArt& art, Rgb px) {
  auto dist = [&](Rgb c) {
    const int dr = px.r - c.r, dg = px.g - c.g, db = px.b - c.b;
    return dr * dr + dg * dg + db * db;
  };
  const int d0 = dist(art.used[0]), d1 = dist(art.used[1]), d2 = dist(art.used[2]);
  size_t best = d1 < d0 ? 1 : 0;  // colour 0 wins a tie with colour 1
  if (d2 < std::min(d0, d1)) best = 2;
  // The sum is taken as int and clamped before the cast: 240 + 40 gives 255, where a bare cast
  // would wrap to 24.
  auto shift = [](uint8_t v, int16_t d) { return static_cast<uint8_t>(std::clamp(v + d, 0, 255)); };
  const auto& d = art.deltas[best];
  return Rgb{shift(px.r, d[0]), shift(px.g, d[1]), shift(px.b, d[2])};
}

// --- sprites ---------------------------------------------------------------------------------

#include "vl_render/compositor_sprite_replay.inc"

}  // namespace vl_render::compositor
