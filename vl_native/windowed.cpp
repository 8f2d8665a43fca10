// The windowed game: SDL's event loop, then the start-up on it.
#include "vl_native/windowed.hpp"

#include <fmt/format.h>

#include <vector>

#include "vl_base/file.hpp"
#include "vl_native/app/startup.hpp"

namespace vl_native {

namespace {

// The process's arguments after the program name, as the kernel keeps them.
std::vector<std::string> process_args() {
  std::vector<std::string> out;
  auto bytes = vl_base::file::read_file("/proc/self/cmdline", uint64_t{1} << 20);
  if (!bytes) return out;
  std::string current;
  for (uint8_t b : *bytes) {
    if (b == 0) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(char(b));
    }
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

}  // namespace

std::expected<void, std::string> run_windowed(const NativeArgs& args) {
  auto loop = window_layer::create_sdl_event_loop();
  if (!loop) return std::unexpected(fmt::format("event loop: {}", loop.error()));
  std::vector<std::string> raw = process_args();
  return app::run_windowed_with(args, raw, **loop, app::real_platform());
}

}  // namespace vl_native
