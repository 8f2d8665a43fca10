#include "vl_enh_ui/desktop_video.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <cstdlib>

namespace vl_enh_ui::desktop_video {

std::expected<void, Failure> start() {
  const char* named = std::getenv("SDL_VIDEODRIVER");
  if (named != nullptr && *named != '\0') {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return {};
    return std::unexpected(Failure{Failure::Step::Named, SDL_GetError()});
  }
  if (SDL_Init(0) != 0) return std::unexpected(Failure{Failure::Step::Init, SDL_GetError()});
  // Over an empty SDL_VIDEODRIVER too, which would otherwise let SDL try every driver it has.
  std::string errors;
  for (const char* driver : {"x11", "wayland"}) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!up) errors += fmt::format("{}{}: {}", errors.empty() ? "" : "; ", driver, SDL_GetError());
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (up) return {};
  }
  return std::unexpected(Failure{Failure::Step::Desktop, std::move(errors)});
}

}  // namespace vl_enh_ui::desktop_video
