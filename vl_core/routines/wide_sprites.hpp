// Margin sprites in side view: the game draws enemies with 8-bit screen
// positions, so one standing in a widescreen margin shows wrapped or not at
// all. A trap where the enemy-drawing routine starts runs that routine first
// in a shadow console whose OAM starts empty, places what it drew at the
// enemy's true 16-bit screen position and keeps what falls in a margin; at
// OAM DMA the catch becomes the frame's margin sprites.
#pragma once

#include <cstdint>

#include "vl_core/game.hpp"

namespace vl_core::wide_sprites {

using game::Game;

inline constexpr uint16_t kObserverAddress = 0xEF11;  // "wide_display_observer"
inline constexpr uint16_t kObserverContinue = 0xEF14;
inline constexpr uint64_t kObserverCharge = 4;  // the LDA $040E,X it stands for
inline constexpr uint64_t kShadowInstructionLimit = 100'000;

// Empties both lists; a change of state creates a fresh shadow and registers
// the observer (on) or drops the shadow and unregisters $EF11 (off).
void set_enabled(Game& g, bool on);

// The trap at $EF11: observes the draw in the shadow (side view only), then
// performs LDA $040E,X and continues at $EF14.
void observer(Game& g);

// At OAM DMA: the collected sprites, stably sorted by key, become `latched`.
void on_oam_dma(Game& g);

// `latched`, then the overworld margin sprites latched by widescreen gameplay.
void margin_sprites_into(const Game& g, vl_ppu::wide::Margins& margins);

}  // namespace vl_core::wide_sprites
