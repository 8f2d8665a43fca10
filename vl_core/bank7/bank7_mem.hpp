// Fixed-bank routines that clear RAM ranges and the sprite buffer.
// A routine called directly (not through the trap table) adds only the cycles
// of its data-dependent path; the fixed cost (the k...Cycles figure) is the
// caller's to charge.
#pragma once

#include <cstdint>

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_mem {

inline constexpr uint64_t kResetMemoryRangesCycles = 15294;
inline constexpr uint64_t kClear0300Cycles = 7605;
inline constexpr uint64_t kRemoveAllSpritesCycles = 1036;
inline constexpr uint64_t kRemoveSpritesKeepSprite0Cycles = 1017;

// Zeroes $0500-$07FF, then does what clear_0300_04ff_and_zeropage does.
void reset_memory_ranges(game::Game& g);
// Zeroes $0300-$04FF and $00-$DF; $FF into $0302 and $0363.
void clear_0300_04ff_and_zeropage(game::Game& g);
// Moves all 64 sprites of the buffer at $0200 off screen (Y = $F8).
void remove_all_sprites(game::Game& g);
// The same for sprites 1 to 63.
void remove_sprites_keep_sprite0(game::Game& g);

}  // namespace vl_core::bank7_mem
