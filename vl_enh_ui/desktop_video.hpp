#pragma once
// SDL's video on the player's desktop, for both programs: the driver SDL_VIDEODRIVER names when
// it is set (not empty), else X11, else Wayland. SDL's own fallbacks (off-screen, the console's
// frame buffer) are never taken: a window there is shown to nobody. On X11 the errors that are no
// fault of the program do not end it (x_errors).
#include <cstdint>
#include <expected>
#include <string>

#include "vl_enh_ui/x_errors.hpp"

namespace vl_enh_ui::desktop_video {

struct Failure {
  enum class Step : uint8_t {
    Init,     // SDL_Init itself
    Named,    // the driver SDL_VIDEODRIVER names
    Desktop,  // neither X11 nor Wayland
  };
  Step step = Step::Init;
  // SDL's words; for Desktop each driver's, as "x11: …; wayland: …".
  std::string text;
};

// SDL_Init and its video, once per start; `stop` ends both. The lines about X errors go to `say`.
std::expected<void, Failure> start(x_errors::Say say);
// SDL_Quit, then the counts of the X errors taken.
void stop();

}  // namespace vl_enh_ui::desktop_video
