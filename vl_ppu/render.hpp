// Sprite evaluation and drawing for one line of the picture unit.
#pragma once

#include <span>
#include <vector>

#include "vl_ppu/record.hpp"
#include "vl_ppu/state.hpp"

namespace vl_ppu::render {

// Evaluates the sprites of line L: with draw true draws them into colours
// (and appends SpriteRefs to list when given); with draw false only runs the
// sprite-0 test against the given background opacity.
state::SpriteResult render_sprites(const state::PpuCore& ppu, uint8_t line,
                                   std::span<uint8_t, state::kWidth> colours,
                                   std::span<const bool, state::kWidth> opaque, bool draw,
                                   std::vector<record::SpriteRef>* list);

}  // namespace vl_ppu::render
