#pragma once
// The window and input layer as the game's event loop sees it: an event loop that calls an
// application back (resumed, window events, the tick after each batch, suspended), windows with
// their sizes, title and fullscreen state, and window events with keys named by their W3C `code`.
// SDL2 is the one real layer (sdl_layer.cpp); tests drive a fake.
#include <SDL2/SDL_events.h>
#include <SDL2/SDL_video.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vl_native::window_layer {

// Modifier bits of ModifiersChanged.
inline constexpr uint32_t kControl = 0x20;
inline constexpr uint32_t kAlt = 0x100;
inline constexpr uint32_t kSuper = 0x800;

using Instant = std::chrono::steady_clock::time_point;

// After a batch: go on at once (Poll), wait for events (Wait), or wait for events until a
// deadline (WaitUntil, set by wait_until).
enum class ControlFlow : uint8_t { Poll, Wait, WaitUntil };

// A monitor in physical pixels with its scale factor (physical per logical pixel).
struct Monitor {
  uint32_t width = 0;
  uint32_t height = 0;
  double scale_factor = 1.0;
};

struct WindowEvent {
  enum class Kind : uint8_t {
    Resized,             // width, height: the new inner size, physical pixels
    ScaleFactorChanged,  //
    CloseRequested,      //
    ModifiersChanged,    // modifiers
    Occluded,            // on: hidden or minimised; off: shown again
    Focused,             // on: gained; off: lost
    DroppedFile,         // path
    KeyboardInput,       // key, pressed, repeat
    RedrawRequested,     //
    Exposed,             // the window's content must be drawn again (uncovered, for one)
    Other,
  };
  Kind kind = Kind::Other;
  uint32_t width = 0, height = 0;
  uint32_t modifiers = 0;
  bool on = false;
  std::string path;
  std::optional<std::string_view> key;  // the physical key's code; none for keys without one
  bool pressed = false;
  bool repeat = false;
  SDL_Event raw{};  // what the layer received; the options overlay reads it
};

class Window {
 public:
  virtual ~Window() = default;
  virtual uint32_t id() const = 0;
  // Physical pixels.
  virtual std::pair<uint32_t, uint32_t> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void request_redraw() = 0;
  // Also after the window manager's own change (its key, a task bar, a window menu).
  virtual bool is_fullscreen() const = 0;
  // On: borderless fullscreen on the window's current monitor; off: windowed, where the player
  // left it, or, for a window created fullscreen and not yet in a window, where a window created
  // windowed opens, as when the window manager takes it out of fullscreen.
  virtual void set_fullscreen(bool on) = 0;
  // The SDL window a GL context lives on; null for windows that are not SDL's.
  virtual SDL_Window* sdl_window() const = 0;
  // Whether another client has destroyed it (on X11 any client may): it is then as closed, and
  // the loop hands on a close request at its next batch.
  virtual bool gone() = 0;
};

struct WindowAttributes {
  std::string title;
  uint32_t width = 0, height = 0;  // logical inner size
  bool fullscreen = false;         // borderless on the current monitor
};

// The running loop, as the callbacks get it.
class ActiveEventLoop {
 public:
  virtual ~ActiveEventLoop() = default;
  // None where the platform reports no primary monitor.
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::expected<std::unique_ptr<Window>, std::string> create_window(const WindowAttributes& attrs) = 0;
  virtual void set_control_flow(ControlFlow flow) = 0;
  // WaitUntil: each wait for events ends at `deadline` at the latest, at once when it has passed,
  // until the flow is set again.
  virtual void wait_until(Instant deadline) = 0;
  virtual void exit() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual void resumed(ActiveEventLoop& loop) = 0;
  virtual void suspended(ActiveEventLoop& loop) = 0;
  virtual void window_event(ActiveEventLoop& loop, uint32_t window_id, const WindowEvent& event) = 0;
  // Once after every batch of events.
  virtual void about_to_wait(ActiveEventLoop& loop) = 0;
  // Game-controller events, for the gamepad layer.
  virtual void device_event(const SDL_Event& event) = 0;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual void set_control_flow(ControlFlow flow) = 0;
  // Calls the application until it asks to exit; the layer's error text on failure.
  virtual std::expected<void, std::string> run(Application& app) = 0;
};

// ---- SDL2 ----

// The W3C `code` of an SDL scancode ("KeyA", "Digit0", "Enter", "NumpadEnter", "F11", ...); none
// for scancodes without one.
std::optional<std::string_view> key_code(SDL_Scancode scancode);

// SDL's modifier state as the bits above (either side of Control, Alt, GUI).
uint32_t modifier_bits(uint16_t sdl_mod);

// What one SDL event means for the game window: up to two window events (a key event whose
// modifiers differ from `modifiers` is preceded by ModifiersChanged, and `modifiers` follows).
struct Translated {
  WindowEvent events[2];
  int count = 0;
};
Translated translate(const SDL_Event& e, uint32_t& modifiers);

// How long the SDL loop waits for events before the next batch, in SDL's whole milliseconds:
// 0 in poll mode or once the deadline has passed, up to the deadline rounded up (an earlier
// wake would find the frame not yet due), 100 in wait mode.
int wait_ms(ControlFlow flow, Instant deadline, Instant now);

// SDL's video on a desktop display (vl_enh_ui::desktop_video) and the loop over its event queue:
// "resumed" at the start and on SDL_APP_DIDENTERFOREGROUND, "suspended" on
// SDL_APP_WILLENTERBACKGROUND, SDL_QUIT (also from SIGINT and SIGTERM) as a close request of the
// window, hidden or minimised as occluded, redraws delivered after the tick, then the wait of
// wait_ms; controller events to the application's device_event. The error is SDL's text, or with
// no desktop display a line that says so, naming DISPLAY, WAYLAND_DISPLAY and the headless mode.
std::expected<std::unique_ptr<EventLoop>, std::string> create_sdl_event_loop();

}  // namespace vl_native::window_layer
