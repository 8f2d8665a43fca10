// The side-view margin-sprite block inside the console (not part of a
// machine-state snapshot).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vl_core/shadow_console.hpp"
#include "vl_ppu/margin_sprite.hpp"

namespace vl_core::wide_sprites {

using vl_ppu::margin_sprite::MarginSprite;

// A sprite caught by an observation, keyed by its byte offset in the
// shadow's OAM page (0, 4, ..., 252).
using KeyedSprite = std::pair<uint8_t, MarginSprite>;

struct MarginSpriteState {
  bool enabled = false;
  shadow::ShadowConsole shadow;  // exists while enabled
  std::vector<KeyedSprite> collected;  // since the last OAM DMA, in collection order
  std::vector<MarginSprite> latched;   // of the last OAM DMA, in key order
  uint64_t failures = 0;  // shadow runs that faulted or hit the instruction limit
};

}  // namespace vl_core::wide_sprites
