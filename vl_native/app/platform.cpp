// The program's platform: the steady clock, the GL surface, ALSA, SDL's game controllers and
// the Discord presence worker.
#include "vl_native/app/gl_surface.hpp"
#include "vl_native/app/handler.hpp"
#include "vl_native/gamepad_sdl.hpp"

namespace vl_native::app {

Platform real_platform() {
  Platform p;
  p.now = [] { return std::chrono::steady_clock::now(); };
  p.make_surface = &make_gl_surface;
  p.open_audio = [](const audio::SharedAudio& shared) { return audio::open_output_stream(shared); };
  p.open_gamepads = [](bool enabled) -> std::unique_ptr<input::GamepadLayer> {
    return gamepad_sdl::start_gamepads(enabled);
  };
  p.start_presence = [] { return presence::start(); };
  return p;
}

}  // namespace vl_native::app
