// Calling one routine of a console the way the game does: through a JSR, so
// that traps and hooks at its address fire, until it has returned.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "vl_core/game.hpp"

namespace vl_testkit::call {

// Where the JSR stub goes in work RAM; its three bytes are put back afterwards.
inline constexpr uint16_t kStubAddress = 0x07F0;

// Runs `JSR address` from a stub in RAM until the JSR returns (PC past the
// stub, S as before), taking interrupts, and puts PC back. The result is the
// cycles from the JSR to its return, both included; an error text after an
// interpreter fault or when the call has not returned within `cycle_bound`.
std::expected<uint64_t, std::string> call_routine(vl_core::game::Game& g, uint16_t address, uint64_t cycle_bound,
                                                  uint16_t stub = kStubAddress);

}  // namespace vl_testkit::call
