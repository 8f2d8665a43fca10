// A synthetic console that keeps the CPU busy, for frame benchmarks: an
// indexed read/modify/write loop calling the subroutine at kHotRoutine 256
// times a round, and an NMI handler doing OAM DMA, scroll writes, a
// sound-register write and an MMC1 bank switch. Reset already done.
#pragma once

#include <cstdint>
#include <memory>

#include "vl_core/game.hpp"

namespace vl_testkit::busy {

// The loop's subroutine: LDA $10 / ASL / STA $12 / RTS (14 cycles with its RTS).
inline constexpr uint16_t kHotRoutine = 0xC040;

// Rendering: background and sprites on, else off. Null if the image does not load.
std::unique_ptr<vl_core::game::Game> busy_game(bool rendering);

}  // namespace vl_testkit::busy
