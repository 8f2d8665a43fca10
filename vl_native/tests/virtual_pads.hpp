#pragma once
// SDL's virtual joysticks, which SDL presents as game controllers: pads a test plugs in, presses
// and unplugs under the real gamepad layer.
#include <SDL2/SDL.h>

#include <cstdlib>

#include "vl_native/input.hpp"

namespace vl_native::virtual_pads {

// What the window pump does: every pending SDL event to `take`.
template <class Take>
void pump_to(Take&& take) {
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PollEvent(&e)) take(e);
}

// A virtual game controller; its device index, negative on failure.
inline int attach_pad(const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = 0x1234;
  d.product_id = 0x5678;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}

// The SDL state each test starts from: no mapping hint, SDL_GAMECONTROLLERCONFIG as given.
inline void reset_sdl(const char* env) {
  SDL_Quit();
  if (env)
    ::setenv("SDL_GAMECONTROLLERCONFIG", env, 1);
  else
    ::unsetenv("SDL_GAMECONTROLLERCONFIG");
  SDL_ResetHint(SDL_HINT_GAMECONTROLLERCONFIG);
}

// One pad, plugged in while it lives. A button change shows at the next pump; a press needs the
// button up at an earlier pump.
class VirtualPad {
 public:
  explicit VirtualPad(const char* name) {
    int index = attach_pad(name);
    if (index >= 0) js_ = SDL_JoystickOpen(index);
    if (js_) id_ = SDL_JoystickInstanceID(js_);
  }
  ~VirtualPad() { unplug(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  explicit operator bool() const { return js_ != nullptr; }
  input::GamepadId id() const { return id_; }
  void set(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(js_, b, down ? 1 : 0); }
  void set_axis(SDL_GameControllerAxis a, Sint16 value) { SDL_JoystickSetVirtualAxis(js_, a, value); }

  void unplug() {
    if (!js_) return;
    SDL_JoystickClose(js_);
    js_ = nullptr;
    // Device indices move up as pads go: find this one's.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
        SDL_JoystickDetachVirtual(i);
        return;
      }
  }

 private:
  SDL_Joystick* js_ = nullptr;
  input::GamepadId id_ = -1;
};

}  // namespace vl_native::virtual_pads
