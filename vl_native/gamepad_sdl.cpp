/*
 * Turns SDL controller events into the input layer's own and answers state queries on the pads it
 * holds open. Events come in through `push`, which updates `pads_` at once and queues a translated
 * event; `next_event` hands the queue out later, oldest first. A queued event may therefore name a
 * pad that is closed by then, and the queries answer false, 0, an empty name or "Unknown" for it
 * instead of failing. `start_gamepads` wraps `open_gamepads`, which builds the object only once
 * the subsystem is up.
 */
#include "vl_native/gamepad_sdl.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "vl_base/text.hpp"
#include "vl_native/diag.hpp"

namespace vl_native::gamepad_sdl {

using input::Axis;
using input::Button;
using input::EventKind;
using input::GamepadEvent;
using input::GamepadId;

namespace {

// SDL's shoulder buttons become LeftTrigger and RightTrigger here; its analogue triggers are axes
// and end up as Axis::Other. A button without a case still yields an event, as Other.
Button button_of(Uint8 b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return Button::South;
    case SDL_CONTROLLER_BUTTON_B: return Button::East;
    case SDL_CONTROLLER_BUTTON_X: return Button::West;
    case SDL_CONTROLLER_BUTTON_Y: return Button::North;
    case SDL_CONTROLLER_BUTTON_BACK: return Button::Select;
    case SDL_CONTROLLER_BUTTON_START: return Button::Start;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return Button::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return Button::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return Button::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return Button::DPadRight;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return Button::LeftTrigger;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return Button::RightTrigger;
    default: return Button::Other;
  }
}

// The inverse of `button_of` for its twelve named buttons, so the two must change together: a
// button mapped only there would send events but never read as pressed.
SDL_GameControllerButton sdl_button(Button b) {
  switch (b) {
    case Button::South: return SDL_CONTROLLER_BUTTON_A;
    case Button::East: return SDL_CONTROLLER_BUTTON_B;
    case Button::West: return SDL_CONTROLLER_BUTTON_X;
    case Button::North: return SDL_CONTROLLER_BUTTON_Y;
    case Button::Select: return SDL_CONTROLLER_BUTTON_BACK;
    case Button::Start: return SDL_CONTROLLER_BUTTON_START;
    case Button::DPadUp: return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case Button::DPadDown: return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case Button::DPadLeft: return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case Button::DPadRight: return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    case Button::LeftTrigger: return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case Button::RightTrigger: return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    default: return SDL_CONTROLLER_BUTTON_INVALID;
  }
}

Axis axis_of(Uint8 a) {
  switch (a) {
    case SDL_CONTROLLER_AXIS_LEFTX: return Axis::LeftX;
    case SDL_CONTROLLER_AXIS_LEFTY: return Axis::LeftY;
    default: return Axis::Other;
  }
}

}  // namespace

// Pads found here get no Connected event; callers learn of them through `connected_pads`.
SdlGamepads::SdlGamepads() {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_IsGameController(i)) open(i);
}

// The handles are closed while the subsystem they belong to still runs.
SdlGamepads::~SdlGamepads() {
  for (auto& [id, c] : pads_) SDL_GameControllerClose(c);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The same five types that `push` handles; a type added to one is needed in the other.
bool SdlGamepads::is_controller_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: return true;
    default: return false;
  }
}

void SdlGamepads::push(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: added(); return;
    case SDL_CONTROLLERDEVICEREMOVED: {
      // A removal event carries an instance id, the key of `pads_`, where an "added" event carries
      // a device index. A pad that was never opened is passed over without an event.
      auto it = pads_.find(e.cdevice.which);
      if (it == pads_.end()) return;
      SDL_GameControllerClose(it->second);
      pads_.erase(it);
      queue_.push_back(GamepadEvent{e.cdevice.which, EventKind::Disconnected});
      return;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (!pads_.contains(e.cbutton.which) || queue_.size() >= kMaxPendingInput) return;
      queue_.push_back(GamepadEvent{e.cbutton.which,
                                    e.type == SDL_CONTROLLERBUTTONDOWN ? EventKind::ButtonPressed
                                                                       : EventKind::ButtonReleased,
                                    button_of(e.cbutton.button)});
      return;
    case SDL_CONTROLLERAXISMOTION:
      if (!pads_.contains(e.caxis.which) || queue_.size() >= kMaxPendingInput) return;
      // Button::Other only fills the field that does not apply. The event tells which axis moved,
      // not how far: the value is read through `axis`.
      queue_.push_back(GamepadEvent{e.caxis.which, EventKind::AxisChanged, Button::Other, axis_of(e.caxis.axis)});
      return;
    default: return;
  }
}

void SdlGamepads::added() {
  // Device indices follow the order the pads came in. Pads found at start are open already, so
  // their own "added" events tell of nothing.
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    // `open` returns an id for a pad that is open already as well, so only growth of the map marks
    // a new one: going from 1 pad to 2 queues Connected, staying at 1 queues nothing.
    std::size_t before = pads_.size();
    auto id = open(i);
    if (id && pads_.size() > before) queue_.push_back(GamepadEvent{*id, EventKind::Connected});
  }
}

std::optional<GamepadId> SdlGamepads::open(int device_index) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  if (id < 0) return std::nullopt;
  // Tested before opening because SDL counts repeated opens of one controller, and each would need
  // its own close. The instance id serves as the key since device indices shift as pads come and
  // go.
  if (pads_.contains(id)) return id;
  SDL_GameController* c = SDL_GameControllerOpen(device_index);
  // A failed open stores nothing, so `pads_` never holds a null handle.
  if (!c) return std::nullopt;
  pads_[id] = c;
  return id;
}

SDL_GameController* SdlGamepads::find(GamepadId id) const {
  auto it = pads_.find(id);
  return it == pads_.end() ? nullptr : it->second;
}

std::optional<GamepadEvent> SdlGamepads::next_event() {
  if (queue_.empty()) return std::nullopt;
  GamepadEvent e = queue_.front();
  queue_.pop_front();
  return e;
}

bool SdlGamepads::connected(GamepadId id) const {
  SDL_GameController* c = find(id);
  // An unplugged pad stays in `pads_` until its removal event reaches `push`, so SDL is asked too.
  return c && SDL_GameControllerGetAttached(c);
}

// Reads SDL's present state, not the queue, so it can be ahead of events not yet taken.
bool SdlGamepads::pressed(GamepadId id, Button b) const {
  SDL_GameController* c = find(id);
  SDL_GameControllerButton sb = sdl_button(b);
  return c && sb != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(c, sb) != 0;
}

float SdlGamepads::axis(GamepadId id, Axis a) const {
  SDL_GameController* c = find(id);
  if (!c || a == Axis::Other) return 0.0f;
  Sint16 raw = SDL_GameControllerGetAxis(c, a == Axis::LeftX ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_LEFTY);
  // The raw range is -32768 to 32767, so -32768 / 32767 falls just below -1 and is clamped, while
  // 32767 gives exactly 1. With the sign turned below, a stick pushed fully up reads as 1 on
  // LeftY.
  float v = std::max(float(raw) / 32767.0f, -1.0f);
  return a == Axis::LeftY ? -v : v;  // SDL's y grows downwards
}

std::string SdlGamepads::name(GamepadId id) const {
  SDL_GameController* c = find(id);
  const char* n = c ? SDL_GameControllerName(c) : nullptr;
  // SDL can lack a name for a pad, and a std::string must not be built from a null pointer.
  return n ? n : "";
}

std::string SdlGamepads::power(GamepadId id) const {
  SDL_GameController* c = find(id);
  switch (c ? SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(c)) : SDL_JOYSTICK_POWER_UNKNOWN) {
    case SDL_JOYSTICK_POWER_EMPTY: return "Empty";
    case SDL_JOYSTICK_POWER_LOW: return "Low";
    case SDL_JOYSTICK_POWER_MEDIUM: return "Medium";
    case SDL_JOYSTICK_POWER_FULL: return "Full";
    case SDL_JOYSTICK_POWER_WIRED: return "Wired";
    case SDL_JOYSTICK_POWER_MAX: return "Max";
    default: return "Unknown";
  }
}

// In rising id order, as the map is sorted; pads unplugged but not yet removed are left out.
std::vector<GamepadId> SdlGamepads::connected_pads() const {
  std::vector<GamepadId> out;
  for (const auto& [id, c] : pads_)
    if (SDL_GameControllerGetAttached(c)) out.push_back(id);
  return out;
}

std::expected<std::unique_ptr<SdlGamepads>, std::string> open_gamepads() {
  // A hint, not setenv: the audio thread is running by now, and getenv racing setenv is undefined.
  const char* old = SDL_GetHint(SDL_HINT_GAMECONTROLLERCONFIG);
  std::string value(kBuiltinMappings);
  // The built-in text ends in a newline, so the user's mappings start on their own line. They are
  // copied before the hint is set, as setting it may free what `old` points to. Text that is not
  // valid UTF-8 is left out whole.
  if (old && vl_base::text::utf8_valid(old)) value += old;
  // Must come before SDL_InitSubSystem, which reads the mappings from this hint as it starts.
  SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG, value.c_str(), SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(std::string(SDL_GetError()));
  return std::make_unique<SdlGamepads>();
}

std::string pad_list(const input::GamepadLayer& layer) {
  std::string out = "[";
  for (GamepadId id : layer.connected_pads()) {
    // A size above 1 means an entry already follows the bracket; no pads at all gives "[]".
    if (out.size() > 1) out += ", ";
    out += vl_base::text::debug_quote(fmt::format("{}: '{}' ({})", id, layer.name(id), layer.power(id)));
  }
  return out + "]";
}

std::unique_ptr<SdlGamepads> start_gamepads(bool enabled) {
  if (!enabled) {
    diag::breadcrumb("gamepad: disabled (\"gamepads_enabled\": false); keyboard only");
    return nullptr;
  }
  diag::breadcrumb("gamepad: opening SDL2 GameController (backend evdev)");
  // An exception after the pads are open, from building the list for instance, destroys `pads` on
  // the way out, which closes the controllers before the handler runs.
  try {
    auto pads = open_gamepads();
    if (!pads) {
      diag::breadcrumb("gamepad: unavailable ({}); keyboard only", pads.error());
      return nullptr;
    }
    diag::breadcrumb("gamepad: ready, {} connected {}", (*pads)->connected_pads().size(), pad_list(**pads));
    // `*pads` lies inside the expected, so it is not moved implicitly on return, and a unique_ptr
    // cannot be copied.
    return std::move(*pads);
  } catch (const std::exception& e) {
    diag::breadcrumb("gamepad: {}", e.what());
    diag::breadcrumb("gamepad: the gamepad library panicked (see above); keyboard only");
    return nullptr;
  }
}

}  // namespace vl_native::gamepad_sdl
