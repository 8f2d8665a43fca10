#pragma once
// The game program's frame-level glue between the machine and its outputs.
#include <cstdint>
#include <vector>

#include "vl_apu/apu.hpp"
#include "vl_core/game.hpp"
#include "vl_native/audio.hpp"

namespace vl_native::app {

// One emulated frame's sound: takes the game's sound-register log (leaving it empty), renders the
// frame into `out` (emptied first) through the thread's music and effects mixer when a queue is
// given and the mixer is active, else straight through `apu`, and pushes it into `queue` when
// there is one. Without a queue the frame is rendered all the same, so the unit keeps in step.
void drain_audio_frame(vl_core::game::Game& game, vl_apu::apu::Apu& apu, std::vector<std::int16_t>& out,
                       const audio::SharedAudio* queue);

}  // namespace vl_native::app
