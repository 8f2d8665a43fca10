// The widescreen gameplay block inside the console (a plain record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vl_ppu/margin_sprite.hpp"

namespace vl_core::wide_gameplay {

using vl_ppu::margin_sprite::MarginSprite;

inline constexpr size_t kSlots = 8;           // overworld object slots
inline constexpr size_t kMaxMarginSprites = 16;

struct WideGameplayState {
  bool enabled = false;
  uint8_t margin_px = 0;  // 8 x margin tile columns, 0 to 160
  std::array<int16_t, kSlots> wide_x{};  // screen x per slot, not wrapped to 8 bits
  uint8_t tracked = 0;  // bit i: wide_x of slot i is tracked
  uint8_t hidden = 0;   // bit i: the left half of slot i lay in a margin at its last draw
  std::array<uint8_t, kSlots> screen_y{};
  uint8_t pending_len = 0;
  std::array<MarginSprite, kMaxMarginSprites> pending{};
  uint8_t frame_len = 0;
  std::array<MarginSprite, kMaxMarginSprites> frame_sprites{};  // latched at the last OAM DMA
  bool drawn_this_frame = false;
  uint64_t spawn_pushes = 0;
  uint64_t hidden_draws = 0;
  uint64_t draw_calls = 0;

  friend bool operator==(const WideGameplayState&, const WideGameplayState&) = default;
};

static_assert(std::is_trivially_copyable_v<WideGameplayState>);

}  // namespace vl_core::wide_gameplay
