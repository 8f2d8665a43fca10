// SDL events as the game window's events: key codes, modifier bits, window and drop events.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>

#include "vl_native/input.hpp"
#include "vl_native/window_layer.hpp"

namespace {

namespace wl = vl_native::window_layer;
using Kind = wl::WindowEvent::Kind;

// Checks how SDL's scancodes, events and wait times are turned into the window layer's own terms,
// using hand-filled event structures and no real window. Keys go through key_code to names, with
// nothing for a scancode that has no name, while whole events go through translate, which returns
// a count and a short array of events. The caller keeps the modifier state and passes it to
// translate with each event, so a change can be told from a repeat. The last test covers wait_ms,
// which turns a control flow and a deadline into a timeout.
TEST(SdlLayer, KeyCodes) {
  struct Case {
    SDL_Scancode code;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, "KeyA"},           {SDL_SCANCODE_Z, "KeyZ"},          {SDL_SCANCODE_1, "Digit1"},
      {SDL_SCANCODE_0, "Digit0"},         {SDL_SCANCODE_RETURN, "Enter"},    {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
      {SDL_SCANCODE_F5, "F5"},            {SDL_SCANCODE_F11, "F11"},         {SDL_SCANCODE_F13, "F13"},
      {SDL_SCANCODE_PERIOD, "Period"},    {SDL_SCANCODE_TAB, "Tab"},         {SDL_SCANCODE_ESCAPE, "Escape"},
      {SDL_SCANCODE_LSHIFT, "ShiftLeft"}, {SDL_SCANCODE_RSHIFT, "ShiftRight"}, {SDL_SCANCODE_UP, "ArrowUp"},
      {SDL_SCANCODE_KP_0, "Numpad0"},     {SDL_SCANCODE_UNKNOWN, std::nullopt}, {SDL_SCANCODE_LANG1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wl::key_code(c.code), c.name) << int(c.code);
  // Every key a binding can name comes from some scancode.
  for (std::string_view name : vl_native::input::kKeyNames) {
    bool found = false;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) found = found || wl::key_code(SDL_Scancode(s)) == name;
    EXPECT_TRUE(found) << name;
  }
}

// One SDL key event can become two: when its modifiers differ from the remembered ones, a
// ModifiersChanged comes first, so the receiver already knows Alt is down when Enter arrives.
TEST(SdlLayer, KeysCarryTheirModifiersAheadOfThem) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_RETURN;
  e.key.keysym.mod = KMOD_LALT;
  uint32_t mods = 0;
  wl::Translated t = wl::translate(e, mods);
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.events[0].kind, Kind::ModifiersChanged);
  EXPECT_EQ(t.events[0].modifiers, wl::kAlt);
  EXPECT_EQ(t.events[0].raw.type, 0u);  // the overlay sees the key once
  EXPECT_EQ(t.events[1].kind, Kind::KeyboardInput);
  EXPECT_EQ(t.events[1].key, "Enter");
  EXPECT_TRUE(t.events[1].pressed);
  EXPECT_EQ(t.events[1].raw.type, uint32_t(SDL_KEYDOWN));
  // The event still carries left Alt, which `mods` now remembers, so the release yields the key
  // event alone.
  e.type = SDL_KEYUP;
  e.key.repeat = 0;
  t = wl::translate(e, mods);
  ASSERT_EQ(t.count, 1);
  EXPECT_FALSE(t.events[0].pressed);
  // Left and right keys share one bit: right Ctrl gives kControl and the left GUI key kSuper.
  EXPECT_EQ(wl::modifier_bits(KMOD_RCTRL | KMOD_LGUI), wl::kControl | wl::kSuper);
}

// Minimised and hidden both count as occluded, and restored and shown both end that. `on` carries
// the state for focus and occlusion and stays false for the other kinds. A window event without a
// kind of its own, such as a move, still comes through, as Other.
TEST(SdlLayer, WindowEvents) {
  struct Case {
    Uint8 event;
    Kind kind;
    bool on;
  };
  const Case cases[] = {
      {SDL_WINDOWEVENT_FOCUS_GAINED, Kind::Focused, true}, {SDL_WINDOWEVENT_FOCUS_LOST, Kind::Focused, false},
      {SDL_WINDOWEVENT_MINIMIZED, Kind::Occluded, true},   {SDL_WINDOWEVENT_HIDDEN, Kind::Occluded, true},
      {SDL_WINDOWEVENT_RESTORED, Kind::Occluded, false},   {SDL_WINDOWEVENT_SHOWN, Kind::Occluded, false},
      {SDL_WINDOWEVENT_CLOSE, Kind::CloseRequested, false}, {SDL_WINDOWEVENT_MOVED, Kind::Other, false},
      {SDL_WINDOWEVENT_EXPOSED, Kind::Exposed, false},
  };
  uint32_t mods = 0;
  for (const Case& c : cases) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = c.event;
    wl::Translated t = wl::translate(e, mods);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.events[0].kind, c.kind) << int(c.event);
    EXPECT_EQ(t.events[0].on, c.on) << int(c.event);
  }
  SDL_Event resized{};
  resized.type = SDL_WINDOWEVENT;
  resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  // For a size change SDL puts the new width in data1 and the height in data2.
  resized.window.data1 = 900;
  resized.window.data2 = 700;
  wl::Translated t = wl::translate(resized, mods);
  EXPECT_EQ(t.events[0].kind, Kind::Resized);
  EXPECT_EQ(t.events[0].width, 900u);
  EXPECT_EQ(t.events[0].height, 700u);

  SDL_Event quit{};
  quit.type = SDL_QUIT;  // also SIGINT and SIGTERM
  EXPECT_EQ(wl::translate(quit, mods).events[0].kind, Kind::CloseRequested);
  // SDL's field is a plain char pointer, hence the writable array. It lives on the stack, so
  // translate may read the path but must not free it.
  char path[] = "/games/rom.nes";
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = path;
  t = wl::translate(drop, mods);
  EXPECT_EQ(t.events[0].kind, Kind::DroppedFile);
  EXPECT_EQ(t.events[0].path, "/games/rom.nes");
}

// Waiting takes whole milliseconds, so a remaining time is rounded up: 1 µs becomes 1 ms and 16640
// µs becomes 17, as 16 would wake the loop too early. A deadline that is now or past gives 0. Poll
// gives 0 and Wait 100, whatever the deadline says.
TEST(SdlLayer, WaitsInWholeMillisecondsNeverEndingBeforeTheDeadline) {
  using std::chrono::microseconds;
  const wl::Instant now{std::chrono::seconds(5)};
  struct Case {
    wl::ControlFlow flow;
    wl::Instant deadline;
    int ms;
  };
  const Case cases[] = {
      {wl::ControlFlow::Poll, now + microseconds(8000), 0},
      {wl::ControlFlow::Wait, now, 100},
      {wl::ControlFlow::WaitUntil, now - microseconds(1), 0},
      {wl::ControlFlow::WaitUntil, now, 0},
      {wl::ControlFlow::WaitUntil, now + microseconds(1), 1},
      {wl::ControlFlow::WaitUntil, now + microseconds(5000), 5},
      {wl::ControlFlow::WaitUntil, now + microseconds(16640), 17},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wl::wait_ms(c.flow, c.deadline, now), c.ms)
        << int(c.flow) << " " << std::chrono::duration_cast<microseconds>(c.deadline - now).count();
}

}  // namespace
