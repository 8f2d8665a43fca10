// Fixed-bank controller routines.
// A routine called directly (not through the trap table) adds only the cycles
// of its data-dependent path; the fixed cost (the k...Cycles figure) is the
// caller's to charge.
#pragma once

#include <cstdint>

namespace vl_core::game {
class Game;
}

namespace vl_core::bank7_input {

inline constexpr uint64_t kCaptureControllerCycles = 235;
// Two agreeing reads; each further pass of the loop adds kRepeatedReadCycles.
inline constexpr uint64_t kReadControllersCycles = 557;
inline constexpr uint64_t kRepeatedReadCycles = 497;

// Strobes the ports and shifts 8 bits of each pad into $F5 and $F6
// (A button in bit 7).
void capture_controller(game::Game& g);

// Reads both pads until two reads of player 1 agree, then leaves the newly
// pressed buttons in $F5/$F6 and the held ones in $F7/$F8. Adds the cycles of
// repeated reads after all its bus accesses.
void read_controllers(game::Game& g);

// Called before each capture with the capture's number (0, 1, 2, ...), so a
// test can change the pads between the reads of one call.
using PadFeed = void (*)(game::Game& g, unsigned capture, void* context);

// read_controllers with a feed; with a null feed it is read_controllers.
void read_controllers_fed(game::Game& g, PadFeed feed, void* context);

}  // namespace vl_core::bank7_input
