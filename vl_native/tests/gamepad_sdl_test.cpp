/*
 * Drives the SDL gamepad backend with virtual joysticks: their changes become SDL events, pump
 * hands those to SdlGamepads::push, and the outcome is read from the object itself or through
 * input::current_inputs. SDL's subsystems and hints belong to the whole process, so the tests that
 * open it begin and end with reset_sdl. The last test counts on that when it checks that no
 * controller subsystem is running.
 */
#include "vl_native/gamepad_sdl.hpp"

#include "vl_native/tests/virtual_pads.hpp"
#include "vl_testkit/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

namespace gp = vl_native::gamepad_sdl;
namespace input = vl_native::input;
using vl_native::config::NativeConfig;

namespace {

// What the window pump does with controller events.
void pump(gp::SdlGamepads& pads) {
  vl_native::virtual_pads::pump_to([&](const SDL_Event& e) { pads.push(e); });
}

using vl_native::virtual_pads::attach_pad;
using vl_native::virtual_pads::reset_sdl;

}  // namespace

TEST(GamepadSdl, MappingsGoInAsAHintInFrontOfTheUsersOwn) {
  // An unset variable and an empty one give the same hint, the built-in text alone; a user's
  // mapping is appended to that text unchanged, its newline included.
  struct Case {
    const char* env;
    std::string hint;
  } cases[] = {{nullptr, std::string(gp::kBuiltinMappings)},
               {"", std::string(gp::kBuiltinMappings)},
               {"0300000000f00000f100000000000000,My Pad,a:b0,platform:Linux,\n",
                std::string(gp::kBuiltinMappings) + "0300000000f00000f100000000000000,My Pad,a:b0,platform:Linux,\n"}};
  for (const auto& c : cases) {
    reset_sdl(c.env);
    auto pads = gp::open_gamepads();
    ASSERT_TRUE(pads) << pads.error();
    const char* hint = SDL_GetHint(SDL_HINT_GAMECONTROLLERCONFIG);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint, c.hint);
    const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG");
    // getenv gives null for an unset variable, which must stay unset and not turn into an empty
    // one, so the two cases are checked apart.
    if (c.env)
      EXPECT_STREQ(env, c.env) << "the environment stays as it was";
    else
      EXPECT_EQ(env, nullptr) << "the environment stays as it was";
    // Resets the unique_ptr inside the expected, so the gamepads are closed before the next
    // round's reset_sdl.
    pads->reset();
  }
  reset_sdl(nullptr);
}

TEST(GamepadSdl, ConnectPressStickDetach) {
  reset_sdl(nullptr);
  auto opened = gp::open_gamepads();
  ASSERT_TRUE(opened) << opened.error();
  input::InputState s;
  // Refers to the object and not to its unique_ptr, so it stays valid when the next line moves
  // ownership into the input state.
  gp::SdlGamepads& pads = **opened;
  s.gamepads = std::move(*opened);
  NativeConfig cfg;  // South is B, DPadUp is Up

  int index = attach_pad("Virtual Pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  // The test's own handle, through which it sets buttons and axes. The device index serves to open
  // and detach the pad, while events and queries go by the instance id.
  SDL_Joystick* js = SDL_JoystickOpen(index);
  ASSERT_NE(js, nullptr) << SDL_GetError();
  input::GamepadId id = SDL_JoystickInstanceID(js);
  pump(pads);
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0);
  EXPECT_EQ(s.pad_order, std::vector<std::optional<input::GamepadId>>{id}) << "connected: in the order";
  EXPECT_FALSE(s.p1_pad) << "not claimed before a press";
  EXPECT_EQ(pads.name(id), "Virtual Pad");

  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1);
  pump(pads);
  // SDL's A is the South button, bound to B, whose bit is 0x02. This first press is also what
  // claims the pad for player one.
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0x02);
  EXPECT_EQ(s.p1_pad, id);
  EXPECT_EQ(s.pads_seen, std::vector<input::GamepadId>{id});

  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed away from the player
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  pump(pads);
  // Up is 0x10 and Right is 0x80; the released A button adds nothing.
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0x10 | 0x80) << "SDL's y grows downwards";
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTY, 20000);
  // About -0.49998 of full travel, so Left stays off, while 20000 is about 0.61 and turns Down on.
  // That leaves 0x20 for Down and 0x04 for Back, and the shoulder button adds no bit of its own.
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, -16383);  // just inside -0.5
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_BACK, 1);
  pump(pads);
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0x20 | 0x04);
  EXPECT_TRUE(pads.pressed(id, input::Button::LeftTrigger)) << "the chord's LB";

  SDL_JoystickClose(js);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  pump(pads);
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0);
  // Detaching undoes the claim, the order and the seen list together, with no release events sent
  // by the test.
  EXPECT_FALSE(s.p1_pad);
  EXPECT_TRUE(s.pad_order.empty());
  EXPECT_TRUE(s.pads_seen.empty());
  EXPECT_FALSE(pads.connected(id));
  // The input state lives until the end of the test, so its gamepads are dropped by hand here;
  // otherwise they would be destroyed after SDL was reset.
  s.gamepads.reset();
  reset_sdl(nullptr);
}

// While it lives SDL's own allocations fail, as when memory runs out.
class FailingSdlAllocations {
 public:
  FailingSdlAllocations() {
    SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
    // The real free stays in place, so blocks allocated earlier can still be released while new
    // requests fail.
    SDL_SetMemoryFunctions([](size_t) -> void* { return nullptr; }, [](size_t, size_t) -> void* { return nullptr; },
                           [](void*, size_t) -> void* { return nullptr; }, free_);
  }
  // Must run before the test needs SDL to allocate again, hence the narrow scope around its use.
  ~FailingSdlAllocations() { SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_); }

 private:
  SDL_malloc_func malloc_;
  SDL_calloc_func calloc_;
  SDL_realloc_func realloc_;
  SDL_free_func free_;
};

// A pad that SDL fails to open is no pad: nothing is told of it, and the next "added" event
// opens it.
TEST(GamepadSdl, APadThatCannotBeOpenedIsNotKept) {
  reset_sdl(nullptr);
  auto opened = gp::open_gamepads();
  ASSERT_TRUE(opened) << opened.error();
  gp::SdlGamepads& pads = **opened;
  int index = attach_pad("Unopened Pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_TRUE(SDL_IsGameController(index));  // its mapping is made while memory is there
  // Discards the pad's own "added" event, so the backend hears of the pad only through the one
  // built by hand below.
  vl_native::virtual_pads::pump_to([](const SDL_Event&) {});
  SDL_Event added{};
  added.type = SDL_CONTROLLERDEVICEADDED;
  // For an "added" event this field holds the device index; for other controller events SDL puts
  // the instance id there.
  added.cdevice.which = index;
  {
    FailingSdlAllocations fail;
    pads.push(added);
  }
  EXPECT_FALSE(pads.next_event());
  EXPECT_TRUE(pads.connected_pads().empty());

  // The same event again, now with memory available: the earlier failure must not have left the
  // pad marked as known.
  pads.push(added);
  auto e = pads.next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, input::EventKind::Connected);
  EXPECT_EQ(pads.connected_pads(), std::vector<input::GamepadId>{e->id});
  SDL_JoystickDetachVirtual(index);
  opened->reset();
  reset_sdl(nullptr);
}

// Pads attached before the context opens are known at once; their later "added" events are no
// second connection.
TEST(GamepadSdl, PadsPresentAtStart) {
  reset_sdl(nullptr);
  // A virtual pad can be attached only while the joystick subsystem is up, and no gamepad context
  // has started it yet. SDL counts these starts, so the matching quit comes at the end of the
  // test.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  int index = attach_pad("Early \"Pad\"");
  ASSERT_GE(index, 0) << SDL_GetError();
  std::unique_ptr<gp::SdlGamepads> opened;
  std::string crumbs = vl_testkit::stderr_capture::stderr_of([&] { opened = gp::start_gamepads(true); });
  ASSERT_TRUE(opened) << crumbs;
  gp::SdlGamepads& pads = *opened;
  auto ids = pads.connected_pads();
  ASSERT_EQ(ids.size(), 1u);
  // The pad's name holds double quotes to show how the log escapes them: the whole entry is a
  // quoted string, so they appear with a backslash while the single quotes stay bare.
  std::string list = fmt::format(R"x(["{}: 'Early \"Pad\"' ({})"])x", ids[0], pads.power(ids[0]));
  EXPECT_EQ(crumbs, fmt::format("[vl] gamepad: opening SDL2 GameController (backend evdev)\n"
                                "[vl] gamepad: ready, 1 connected {}\n",
                                list));
  // Delivers the "added" event still waiting from the attach; the loop then drains the queue and
  // accepts anything but a Connected.
  pump(pads);
  while (auto e = pads.next_event()) EXPECT_NE(e->kind, input::EventKind::Connected);
  SDL_JoystickDetachVirtual(index);
  opened.reset();
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  reset_sdl(nullptr);
}

TEST(GamepadSdl, DisabledMeansKeyboardOnly) {
  std::unique_ptr<gp::SdlGamepads> pads;
  EXPECT_EQ(vl_testkit::stderr_capture::stderr_of([&] { pads = gp::start_gamepads(false); }),
            "[vl] gamepad: disabled (\"gamepads_enabled\": false); keyboard only\n");
  EXPECT_EQ(pads, nullptr);
  // Being disabled must leave SDL's controller subsystem unstarted, not start it and ignore the
  // pads.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}
