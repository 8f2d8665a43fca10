// vl-native: the game program.
#include <cstdio>
#include <string>
#include <vector>

#include "vl_base/fatal.hpp"
#include "vl_native/entry.hpp"

int main(int argc, char** argv) {
  // Handlers go in first, so that they already stand when the arguments are copied and the game
  // runs.
  vl_base::install_process_handlers();
  const std::vector<std::string> args(argv, argv + argc);
  const int status = vl_native::native_main(args, stdout, stderr);
  std::fflush(stdout);
  return status;
}
