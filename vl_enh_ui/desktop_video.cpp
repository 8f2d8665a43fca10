#include "vl_enh_ui/desktop_video.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

namespace vl_enh_ui::desktop_video {

namespace {

// Whether a Wayland socket can be named at all: by an absolute WAYLAND_DISPLAY, or in
// XDG_RUNTIME_DIR. Without either the library would only say so on standard error.
bool wayland_reachable() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return (display != nullptr && display[0] == '/') || (runtime != nullptr && *runtime != '\0');
}

}  // namespace

std::expected<void, Failure> start(x_errors::Say say) {
  x_errors::install(say);
  const char* named = std::getenv("SDL_VIDEODRIVER");
  if (named != nullptr && *named != '\0') {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return {};
    return std::unexpected(Failure{Failure::Step::Named, SDL_GetError()});
  }
  if (SDL_Init(0) != 0) return std::unexpected(Failure{Failure::Step::Init, SDL_GetError()});
  // Over an empty SDL_VIDEODRIVER too, which would otherwise let SDL try every driver it has.
  std::string errors;
  for (const char* driver : {"x11", "wayland"}) {
    if (std::string_view(driver) == "wayland" && !wayland_reachable()) {
      errors += fmt::format("{}wayland: XDG_RUNTIME_DIR is not set", errors.empty() ? "" : "; ");
      continue;
    }
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!up) errors += fmt::format("{}{}: {}", errors.empty() ? "" : "; ", driver, SDL_GetError());
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (up) return {};
  }
  return std::unexpected(Failure{Failure::Step::Desktop, std::move(errors)});
}

void stop() {
  SDL_Quit();
  x_errors::say_counts();
}

}  // namespace vl_enh_ui::desktop_video
