#pragma once
// The game program's process entry: the headless mode for an argument list holding "--headless",
// else the windowed command line and the windowed game.
#include <cstdio>
#include <span>
#include <string>

namespace vl_native {

// `args` with the program name first. The exit status: 0 ran (or help), 1 the windowed game
// failed ("vl-native: {}" on `err`), 2 a command-line error, 4 a headless I/O error.
int native_main(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace vl_native
