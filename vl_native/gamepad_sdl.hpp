#pragma once
// The gamepad layer on SDL2's GameController: the window layer's event pump hands the controller
// events over through `push`, which opens and closes controllers as their events come and keeps
// the events for `next_event`.
#include <SDL2/SDL.h>

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vl_native/input.hpp"

namespace vl_native::gamepad_sdl {

// Mappings for a USB SNES-style pad (vendor 0x0079, product 0x0011), put in front of any
// SDL_GAMECONTROLLERCONFIG the user has.
inline constexpr std::string_view kBuiltinMappings =
    "03000000790000001100000006010000,Retrolink SNES Controller,a:b2,b:b1,back:b8,leftx:a3,lefty:a4,"
    "leftshoulder:b4,rightshoulder:b5,start:b9,x:b3,y:b0,platform:Mac OS X,\n"
    "03000000790000001100000000000000,Retrolink SNES Controller,a:b2,b:b1,back:b8,leftx:a3,lefty:a4,"
    "leftshoulder:b4,rightshoulder:b5,start:b9,x:b3,y:b0,platform:Mac OS X,\n";

// Events kept for `next_event`: a button or stick event finding this many is dropped (the pads'
// state is read as it is, so only a press's claim is lost); connections and disconnections are
// always kept.
inline constexpr std::size_t kMaxPendingInput = 1024;

class SdlGamepads final : public input::GamepadLayer {
 public:
  SdlGamepads();  // the subsystem must be initialised; opens the controllers already attached
  ~SdlGamepads() override;  // closes them and quits the subsystem
  SdlGamepads(const SdlGamepads&) = delete;
  SdlGamepads& operator=(const SdlGamepads&) = delete;

  static bool is_controller_event(const SDL_Event& e);
  // Takes one event from the window pump, as it comes: others than the controller events are
  // ignored.
  void push(const SDL_Event& e);
  // Events kept for `next_event`.
  std::size_t pending() const { return queue_.size(); }

  std::optional<input::GamepadEvent> next_event() override;
  bool connected(input::GamepadId id) const override;
  bool pressed(input::GamepadId id, input::Button b) const override;
  float axis(input::GamepadId id, input::Axis a) const override;
  std::string name(input::GamepadId id) const override;
  std::string power(input::GamepadId id) const override;
  std::vector<input::GamepadId> connected_pads() const override;

 private:
  SDL_GameController* find(input::GamepadId id) const;
  // Opens the controller at a device index; its instance id, or none.
  std::optional<input::GamepadId> open(int device_index);
  // A pad was added: every attached controller not open yet is opened and told of. SDL moves and
  // drops pending "added" events as pads go, so their device indices name no pad for sure.
  void added();

  std::deque<input::GamepadEvent> queue_;
  std::map<input::GamepadId, SDL_GameController*> pads_;
};

// Puts the built-in mappings in front of SDL_GAMECONTROLLERCONFIG (as a hint of override
// priority: the environment stays as it is) and initialises SDL's game controllers.
std::expected<std::unique_ptr<SdlGamepads>, std::string> open_gamepads();

// "[\"0: 'Pad' (Wired)\", …]": each connected pad's identifier, name and power state.
std::string pad_list(const input::GamepadLayer& layer);

// `open_gamepads` with its breadcrumbs ("gamepad: ready, …" or "gamepad: unavailable (…);
// keyboard only"); a failure inside the layer is caught and leaves keyboard only. Not `enabled`
// (the configuration's `gamepads_enabled`): no context, and a breadcrumb saying so.
std::unique_ptr<SdlGamepads> start_gamepads(bool enabled);

}  // namespace vl_native::gamepad_sdl
