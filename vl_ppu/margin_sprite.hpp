// A sprite drawn in a widescreen margin.
#pragma once

#include <cstdint>

namespace vl_ppu::margin_sprite {

struct MarginSprite {
  int16_t x = 0;  // screen column of the left edge; may lie outside 0-255
  uint8_t y = 0;  // OAM-style: the sprite covers lines y + 1 onward
  uint8_t tile = 0;
  uint8_t attributes = 0;  // bit 7 vertical flip, 6 horizontal flip, 5 behind, 0-1 palette

  friend bool operator==(const MarginSprite&, const MarginSprite&) = default;
};

}  // namespace vl_ppu::margin_sprite
