#pragma once
// The two pad bytes of every emulated frame: from a replayed movie, or else from the held keys,
// the gamepads and the injected masks, through the opposing-direction rule.
//
// Pad byte bits: A 0x01, B 0x02, Select 0x04, Start 0x08, Up 0x10, Down 0x20, Left 0x40, Right 0x80.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_native/config.hpp"
#include "vl_verify/movie_track.hpp"

namespace vl_native::input {

// --- keyboard ---

// The only keys that can be held, spelled as the window layer's key codes.
inline constexpr std::array<std::string_view, 17> kKeyNames = {
    "KeyA",      "KeyD",       "KeyF",    "KeyG",      "KeyR",      "KeyS",      "KeyT",
    "KeyW",      "KeyX",       "KeyZ",    "Enter",     "ShiftLeft", "ShiftRight", "ArrowUp",
    "ArrowDown", "ArrowLeft",  "ArrowRight"};

// Index of a named key in kKeyNames; none for any other key.
std::optional<std::size_t> key_index(std::string_view name);

// The held named keys.
class KeyboardState {
 public:
  // Pressed: held from now on; released: no longer held. Other keys are ignored.
  void set(std::string_view name, bool pressed);
  bool held(std::string_view name) const;
  void clear() { held_ = 0; }
  // OR of 1 << bit for every held key bound to a bit below 8.
  std::uint8_t pad(const config::KeyBindings& bindings) const;

 private:
  std::uint32_t held_ = 0;  // bit i: kKeyNames[i]
};

// --- gamepads ---

// The gamepad layer's identifier of a connected gamepad (SDL: the joystick instance id).
using GamepadId = std::int32_t;

// The ten bindable buttons in binding order, then the shoulder buttons LB and RB of the overlay
// chord, then every other button.
enum class Button : std::uint8_t {
  South, East, West, North, Select, Start, DPadUp, DPadDown, DPadLeft, DPadRight,
  LeftTrigger, RightTrigger, Other
};
inline constexpr std::size_t kBoundButtons = 10;
// "South" ... "DPadRight", "LeftTrigger", "RightTrigger", "Unknown".
std::string_view button_name(Button b);

// The left stick; y grows upwards.
enum class Axis : std::uint8_t { LeftX, LeftY, Other };
std::string_view axis_name(Axis a);  // "LeftStickX", "LeftStickY", "Unknown"

enum class EventKind : std::uint8_t { Connected, Disconnected, ButtonPressed, ButtonReleased, AxisChanged };

struct GamepadEvent {
  GamepadId id = 0;
  EventKind kind = EventKind::Connected;
  Button button = Button::Other;  // button events
  Axis axis = Axis::Other;        // axis events
  friend bool operator==(const GamepadEvent&, const GamepadEvent&) = default;
};
// "Connected", "Disconnected", "ButtonPressed(South)", "ButtonReleased(East)", "AxisChanged(LeftStickX)".
std::string describe(const GamepadEvent& e);

// The gamepad context: pending events in the order they happened, and the current state of the
// gamepads it knows (SDL in the program, a fake in tests).
class GamepadLayer {
 public:
  virtual ~GamepadLayer() = default;
  // The next pending event; none when there is none.
  virtual std::optional<GamepadEvent> next_event() = 0;
  virtual bool connected(GamepadId id) const = 0;
  virtual bool pressed(GamepadId id, Button b) const = 0;
  // -1..1; 0 for an axis the gamepad lacks.
  virtual float axis(GamepadId id, Axis a) const = 0;
  virtual std::string name(GamepadId id) const = 0;
  // As the layer words it, e.g. "Wired".
  virtual std::string power(GamepadId id) const = 0;
  // The connected gamepads, in the order the layer found them.
  virtual std::vector<GamepadId> connected_pads() const = 0;
};

// OR of 1 << bit for every name bound to a bit below 8.
std::uint8_t gamepad_bits(const config::GamepadBindings& bindings, std::span<const std::string_view> names);
// One gamepad's pad byte: its pressed bound buttons through the bindings, plus the left stick
// (beyond ±0.5) as directions whatever the bindings say.
std::uint8_t pad_bits(const GamepadLayer& layer, GamepadId id, const config::GamepadBindings& bindings);

// --- the frame's pads ---

// Per player: the previous combined byte and the last horizontal and vertical choices.
struct OpposingMemory {
  std::uint8_t prev = 0;
  std::uint8_t horizontal = 0;  // 0, 0x40 or 0x80
  std::uint8_t vertical = 0;    // 0, 0x10 or 0x20
};

// Left+Right and Up+Down never reach the game together: the direction added last wins, both
// pressed at once send neither until one is released. A, B, Select and Start pass unchanged.
std::uint8_t resolve_opposing(OpposingMemory& mem, std::uint8_t raw);

// The input fields of the event loop's handler.
struct InputState {
  KeyboardState keyboard;
  std::unique_ptr<GamepadLayer> gamepads;  // none: keyboard only
  std::optional<GamepadId> p1_pad;
  std::optional<GamepadId> p2_pad;
  // A place per pad, first connected or pressed first; `--p2-pad` indexes it. A pad gone leaves
  // its place empty for the next pad to come, so that no other pad moves up.
  std::vector<std::optional<GamepadId>> pad_order;
  std::vector<GamepadId> pads_seen;  // have sent input
  std::optional<std::uint64_t> p2_pad_index;
  std::optional<vl_verify::MovieTrack> movie;
  std::uint64_t movie_pos = 0;
  std::optional<std::uint16_t> p2_follow;
  std::array<OpposingMemory, 2> opposing{};
};

// Reads every pending gamepad event, keeps the claims (`p1_pad`, `p2_pad`, `pad_order`,
// `pads_seen`) and writes the gamepad breadcrumbs. Nothing without a gamepad context.
void poll_gamepads(InputState& s, bool coop_local);
// The same while the pads are not the game's (the options overlay): connections and
// disconnections are kept, every input event is dropped.
void drop_gamepad_input(InputState& s);

// The frame's (player 1, player 2) pad bytes. Allocates nothing while no gamepad event is pending.
std::pair<std::uint8_t, std::uint8_t> current_inputs(InputState& s, const config::NativeConfig& cfg,
                                                     bool coop_local);

}  // namespace vl_native::input
