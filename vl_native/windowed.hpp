#pragma once
// The windowed game: start-up, the event loop and the window, from the parsed command line.
#include <expected>
#include <string>

#include "vl_native/args.hpp"

namespace vl_native {

// Runs the game in a window until it quits; the error is the text main prints after "vl-native: ".
std::expected<void, std::string> run_windowed(const vl_native::NativeArgs& args);

}  // namespace vl_native
