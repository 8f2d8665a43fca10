/*
 * Keeps a queue of events, drained by next_event, beside the pad state that the queries answer
 * from. Each helper changes the state at once and then queues the matching event, so a query shows
 * the newest state even while older events still wait to be read.
 */
#pragma once
// A gamepad layer whose pads and pending events the test sets by hand.
#include <deque>
#include <map>
#include <set>
#include <string>

#include "vl_native/input.hpp"

namespace vl_native::fake_pads {

using input::Axis;
using input::Button;
using input::EventKind;
using input::GamepadEvent;
using input::GamepadId;

class FakePads final : public input::GamepadLayer {
 public:
  struct Pad {
    std::string name;
    std::set<Button> held;
    float x = 0, y = 0;
  };
  std::deque<GamepadEvent> events;
  std::map<GamepadId, Pad> pads;

  void connect(GamepadId id, std::string name) {
    // Connecting an id again replaces its pad, which drops held buttons and centres the stick.
    pads[id] = Pad{std::move(name), {}, 0, 0};
    events.push_back({id, EventKind::Connected});
  }
  void press(GamepadId id, Button b) {
    // An id not yet in the map gets a nameless pad here, which then counts as connected although
    // no Connected event was queued.
    pads[id].held.insert(b);
    events.push_back({id, EventKind::ButtonPressed, b});
  }
  void release(GamepadId id, Button b) {
    pads[id].held.erase(b);
    events.push_back({id, EventKind::ButtonReleased, b});
  }
  void stick(GamepadId id, float x, float y) {
    pads[id].x = x;
    pads[id].y = y;
    // One event tagged LeftX stands for both axes, so a new y is found only by asking axis().
    events.push_back({id, EventKind::AxisChanged, Button::Other, Axis::LeftX});
  }
  void disconnect(GamepadId id) {
    // The pad is gone before its Disconnected event is read, so name() already gives an empty
    // string by then.
    pads.erase(id);
    events.push_back({id, EventKind::Disconnected});
  }

  std::optional<GamepadEvent> next_event() override {
    if (events.empty()) return std::nullopt;
    GamepadEvent e = events.front();
    events.pop_front();
    return e;
  }
  bool connected(GamepadId id) const override { return pads.contains(id); }
  bool pressed(GamepadId id, Button b) const override {
    auto it = pads.find(id);
    return it != pads.end() && it->second.held.contains(b);
  }
  float axis(GamepadId id, Axis a) const override {
    auto it = pads.find(id);
    if (it == pads.end()) return 0;
    return a == Axis::LeftX ? it->second.x : a == Axis::LeftY ? it->second.y : 0;
  }
  std::string name(GamepadId id) const override {
    auto it = pads.find(id);
    return it == pads.end() ? "" : it->second.name;
  }
  std::string power(GamepadId) const override { return "Wired"; }
  std::vector<GamepadId> connected_pads() const override {
    std::vector<GamepadId> out;
    // Ascending by id, as the map is sorted, whatever the order of connection.
    for (const auto& [id, p] : pads) out.push_back(id);
    return out;
  }
};

}  // namespace vl_native::fake_pads
