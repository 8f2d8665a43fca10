/*
 * Works out the two pad bytes of a frame. current_inputs returns a movie's byte while one lasts;
 * otherwise it ORs together the bits of the held keys, the claimed gamepads and the injected
 * masks, then settles opposing directions unless the config allows them. Before the pads are read,
 * poll drains the layer's events into notes and applies those to the claims in InputState, which
 * later frames keep using. Names turn into bits through the binding maps. A call can move the
 * movie position or the opposing memory forward, so current_inputs is meant to run once per
 * emulated frame.
 */
#include "vl_native/input.hpp"

#include <algorithm>

#include "vl_base/text.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/external_pad.hpp"

namespace vl_native::input {

namespace {

constexpr std::uint8_t kHorizontal = 0x40 | 0x80;  // Left, Right
constexpr std::uint8_t kVertical = 0x10 | 0x20;    // Up, Down

// Indexed by the value of Button, so the order must follow that enum; entry 12 also serves any
// value past the end.
constexpr std::array<std::string_view, 13> kButtonNames = {
    "South",  "East",  "West",     "North",      "Select",      "Start",       "DPadUp",
    "DPadDown", "DPadLeft", "DPadRight", "LeftTrigger", "RightTrigger", "Unknown"};

// The bindings are keyed by std::string: lookups go through these, so that none builds a text.
template <std::size_t N>
std::array<std::string, N> owned(const std::array<std::string_view, N>& names) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = std::string(names[i]);
  return out;
}
// Entry i spells kKeyNames[i], so a bit number of held_ serves directly as the index.
const std::array<std::string, kKeyNames.size()> kKeyStrings = owned(kKeyNames);
const std::array<std::string, kButtonNames.size()> kButtonStrings = owned(kButtonNames);

// 1 << bit for a name bound to a bit below 8, else 0.
std::uint8_t bound_bit(const std::map<std::string, std::uint8_t>& map, const std::string& name) {
  auto it = map.find(name);
  // The map may hold numbers up to 255, and a shift by 32 or more would be undefined, so they are
  // stopped here. A name bound to 7 gives 0x80.
  if (it == map.end() || it->second >= 8) return 0;
  return std::uint8_t(1u << it->second);
}

// One axis of the opposing-direction rule.
std::uint8_t resolve_pair(std::uint8_t raw, std::uint8_t prev, std::uint8_t mask, std::uint8_t& choice) {
  std::uint8_t now = raw & mask;
  if (now != mask) {
    choice = now;
    return now;
  }
  std::uint8_t before = prev & mask;
  if (before == 0) {
    choice = 0;  // both pressed at once: neither until one is released
  } else if (before != mask) {
    // Left held and Right added: before is 0x40, the mask 0xC0, so the choice becomes 0x80. It
    // stays 0x80 on later frames until one of the two is released.
    choice = std::uint8_t(~before & mask);  // the one just added wins
  }
  return choice;  // both held before: the choice stays
}

using PadOrder = std::vector<std::optional<GamepadId>>;

template <class T>
bool contains(const std::vector<T>& v, GamepadId id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}
void erase(std::vector<GamepadId>& v, GamepadId id) { std::erase(v, id); }

// The pad takes the first empty place, else a new one; its index.
std::size_t join(PadOrder& order, GamepadId id) {
  auto place = std::find(order.begin(), order.end(), std::nullopt);
  if (place == order.end()) {
    order.push_back(id);
    return order.size() - 1;
  }
  *place = id;
  return std::size_t(place - order.begin());
}

void leave(PadOrder& order, GamepadId id) {
  // Emptying the place instead of erasing it keeps the other indexes; empty places at the end are
  // then dropped. From [5, 7, 9], 7 leaving gives [5, none, 9], and 9 leaving after that gives
  // [5].
  std::replace(order.begin(), order.end(), std::optional<GamepadId>(id), std::optional<GamepadId>());
  while (!order.empty() && !order.back()) order.pop_back();
}

// The pad `--p2-pad` names, when its place holds one.
std::optional<GamepadId> pinned(const InputState& s) {
  if (!s.p2_pad_index || *s.p2_pad_index >= s.pad_order.size()) return std::nullopt;
  return s.pad_order[*s.p2_pad_index];
}

std::optional<GamepadId> second_pad(const InputState& s) {
  // A pinned pad outranks a claimed p2_pad; while the pinned place is empty, the claim counts.
  auto pin = pinned(s);
  return pin ? pin : s.p2_pad;
}

// A press in co-op: a pad that is a player stays that player; another pad takes player 1 when
// it is free, else player 2 unless `--p2-pad` holds it.
void claim_coop(InputState& s, GamepadId id) {
  // Asking second_pad covers the pinned pad too, so its press cannot claim player 1 here.
  if (s.p1_pad == id || second_pad(s) == id) return;
  if (!s.p1_pad)
    s.p1_pad = id;
  else if (!pinned(s))
    s.p2_pad = id;
}

}  // namespace

std::optional<std::size_t> key_index(std::string_view name) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i)
    if (kKeyNames[i] == name) return i;
  return std::nullopt;
}

void KeyboardState::set(std::string_view name, bool pressed) {
  auto i = key_index(name);
  if (!i) return;
  if (pressed)
    held_ |= 1u << *i;
  else
    held_ &= ~(1u << *i);
}

bool KeyboardState::held(std::string_view name) const {
  auto i = key_index(name);
  return i && (held_ >> *i & 1);
}

std::uint8_t KeyboardState::pad(const config::KeyBindings& bindings) const {
  std::uint8_t out = 0;
  for (std::size_t i = 0; i < kKeyNames.size(); ++i)
    if (held_ >> i & 1) out |= bound_bit(bindings.map, kKeyStrings[i]);
  return out;
}

std::string_view button_name(Button b) { return kButtonNames[std::min<std::size_t>(std::size_t(b), 12)]; }

std::string_view axis_name(Axis a) {
  switch (a) {
    case Axis::LeftX: return "LeftStickX";
    case Axis::LeftY: return "LeftStickY";
    default: return "Unknown";
  }
}

std::string describe(const GamepadEvent& e) {
  switch (e.kind) {
    case EventKind::Connected: return "Connected";
    case EventKind::Disconnected: return "Disconnected";
    case EventKind::ButtonPressed: return fmt::format("ButtonPressed({})", button_name(e.button));
    case EventKind::ButtonReleased: return fmt::format("ButtonReleased({})", button_name(e.button));
    case EventKind::AxisChanged: return fmt::format("AxisChanged({})", axis_name(e.axis));
  }
  return "Unknown";
}

std::uint8_t gamepad_bits(const config::GamepadBindings& bindings, std::span<const std::string_view> names) {
  std::uint8_t out = 0;
  for (std::string_view n : names) out |= bound_bit(bindings.map, std::string(n));
  return out;
}

std::uint8_t pad_bits(const GamepadLayer& layer, GamepadId id, const config::GamepadBindings& bindings) {
  std::uint8_t out = 0;
  // Stops before the shoulder buttons, so a binding under their names has no effect here.
  for (std::size_t b = 0; b < kBoundButtons; ++b)
    if (layer.pressed(id, Button(b))) out |= bound_bit(bindings.map, kButtonStrings[b]);
  float x = layer.axis(id, Axis::LeftX);
  float y = layer.axis(id, Axis::LeftY);
  if (x < -0.5f) out |= 0x40;
  if (x > 0.5f) out |= 0x80;
  if (y > 0.5f)
    out |= 0x10;
  else if (y < -0.5f)
    out |= 0x20;
  return out;
}

std::uint8_t resolve_opposing(OpposingMemory& mem, std::uint8_t raw) {
  // Both axes compare against the previous raw byte, so mem.prev may change only after the two
  // calls.
  std::uint8_t h = resolve_pair(raw, mem.prev, kHorizontal, mem.horizontal);
  std::uint8_t v = resolve_pair(raw, mem.prev, kVertical, mem.vertical);
  mem.prev = raw;
  return std::uint8_t((raw & 0x0F) | h | v);
}

namespace {

void poll(InputState& s, bool coop_local, bool take_input) {
  if (!s.gamepads) return;
  GamepadLayer& layer = *s.gamepads;
  enum class Note : std::uint8_t { Connection, Disconnection, Press };
  // Both lists stay empty, and unallocated, while no event is pending.
  std::vector<std::pair<Note, GamepadId>> notes;
  std::vector<std::pair<GamepadId, std::string>> connected_now;

  // Draining the queue first leaves the player claims untouched until the notes are applied below,
  // in the order the events came.
  while (auto e = layer.next_event()) {
    // Handled ahead of the connected check, which a pad that has gone would fail, leaving its
    // claims in place for good.
    if (e->kind == EventKind::Disconnected) {
      diag::breadcrumb("gamepad: {} disconnected", e->id);
      erase(s.pads_seen, e->id);
      notes.emplace_back(Note::Disconnection, e->id);
      continue;
    }
    if (!layer.connected(e->id)) continue;  // gone already: its bits read 0
    if (e->kind == EventKind::Connected) {
      connected_now.emplace_back(e->id, layer.name(e->id));
      notes.emplace_back(Note::Connection, e->id);
      continue;
    }
    if (!take_input) continue;
    if (!contains(s.pads_seen, e->id)) {
      s.pads_seen.push_back(e->id);
      diag::breadcrumb("gamepad: first input from {} ({})", vl_base::text::quote_bounded(layer.name(e->id), "'"),
                       describe(*e));
    }
    // Only a press can claim a player; a stick movement just marks the pad as seen.
    if (e->kind == EventKind::ButtonPressed) notes.emplace_back(Note::Press, e->id);
  }

  for (const auto& [note, id] : notes) {
    if (note == Note::Disconnection) {
      leave(s.pad_order, id);
      if (s.p1_pad == id) s.p1_pad.reset();
      if (s.p2_pad == id) s.p2_pad.reset();
      continue;
    }
    // A pad can also join by its first press, when no connection event came for it.
    if (!contains(s.pad_order, id)) {
      std::size_t index = join(s.pad_order, id);
      if (index == s.p2_pad_index) s.p2_pad.reset();  // the pinned place's pad is player 2 now
      auto c = std::find_if(connected_now.begin(), connected_now.end(), [id](const auto& p) { return p.first == id; });
      if (c != connected_now.end())
        diag::breadcrumb("gamepad connected: {} (index {})", vl_base::text::quote_bounded(c->second, "'"), index);
    }
    if (note != Note::Press) continue;
    // Outside co-op the pad pressed last takes player 1 over.
    if (coop_local)
      claim_coop(s, id);
    else
      s.p1_pad = id;
  }
}

}  // namespace

void poll_gamepads(InputState& s, bool coop_local) { poll(s, coop_local, true); }

void drop_gamepad_input(InputState& s) { poll(s, false, false); }

std::pair<std::uint8_t, std::uint8_t> current_inputs(InputState& s, const config::NativeConfig& cfg,
                                                     bool coop_local) {
  if (s.movie && s.movie_pos < s.movie->size()) {
    std::uint64_t i = s.movie_pos++;
    std::uint8_t p2 = 0;
    // Player 2 repeats the movie p2_follow frames late, with Select and Start masked out. With 30,
    // frames 0 to 29 send 0 and frame 30 sends the movie's byte 0.
    if (coop_local && s.p2_follow && i >= *s.p2_follow) p2 = (*s.movie)[i - *s.p2_follow] & 0xF3;
    return {(*s.movie)[i], p2};
  }

  std::uint8_t p1 = s.keyboard.pad(cfg.keys);
  std::uint8_t p2 = coop_local ? s.keyboard.pad(cfg.keys_p2) : 0;

  if (s.gamepads) {
    // Polling before reading lets a press that claims a pad count in this same frame.
    poll_gamepads(s, coop_local);
    const GamepadLayer& layer = *s.gamepads;
    if (s.p1_pad && layer.connected(*s.p1_pad)) p1 |= pad_bits(layer, *s.p1_pad, cfg.gamepad);
    std::optional<GamepadId> second = second_pad(s);
    if (coop_local && second && layer.connected(*second)) p2 |= pad_bits(layer, *second, cfg.gamepad_p2);
  }

  p1 |= external_pad::TOUCH_MASK.load(std::memory_order_relaxed);
  p1 |= external_pad::HW_MASK[0].load(std::memory_order_relaxed);
  if (coop_local) p2 |= external_pad::HW_MASK[1].load(std::memory_order_relaxed);

  // Runs on the combined byte, so Left on the keyboard against Right on a gamepad is settled like
  // two keys.
  if (!cfg.allow_opposing_directions) {
    p1 = resolve_opposing(s.opposing[0], p1);
    p2 = resolve_opposing(s.opposing[1], p2);
  }
  return {p1, p2};
}

}  // namespace vl_native::input
