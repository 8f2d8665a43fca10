/*
 * Lets app code run with no real window, GPU or audio: calls through the interfaces are recorded
 * in public fields for the test to inspect, and fields set beforehand choose what fails. FakeLoop
 * makes the windows, while platform() makes surfaces that share one FakeClock, so a render can
 * move the time the app reads. The clock must outlive the platform and its surfaces, which hold it
 * by reference.
 */
#pragma once
// A window layer, a GPU surface and a clock that the test drives by hand, and the window events
// the SDL layer would deliver for keys, focus and drops.
#include <SDL2/SDL.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl_native/app/handler.hpp"
#include "vl_native/window_layer.hpp"

namespace vl_native::fake_layer {

namespace wl = window_layer;
using Kind = wl::WindowEvent::Kind;

struct FakeWindow final : wl::Window {
  explicit FakeWindow(uint32_t w, uint32_t h) : width(w), height(h) {}
  uint32_t id() const override { return 1; }
  std::pair<uint32_t, uint32_t> inner_size() const override { return {width, height}; }
  double scale_factor() const override { return 1.0; }
  void set_title(std::string_view t) override { title.assign(t); }
  void request_redraw() override { ++redraws; }
  bool is_fullscreen() const override { return fullscreen; }
  // Counts the call even when the state stays the same; the initial state that create_window
  // copies in is not counted.
  void set_fullscreen(bool on) override {
    fullscreen = on;
    ++fullscreen_changes;
  }
  SDL_Window* sdl_window() const override { return nullptr; }
  bool gone() override { return destroyed; }

  uint32_t width, height;
  bool destroyed = false;  // by another client
  std::string title;
  int redraws = 0;
  bool fullscreen = false;
  int fullscreen_changes = 0;
};

struct FakeLoop final : wl::ActiveEventLoop {
  std::optional<wl::Monitor> primary_monitor() const override { return monitor; }
  std::expected<std::unique_ptr<wl::Window>, std::string> create_window(const wl::WindowAttributes& a) override {
    // Logged before the error check, so a refused window still leaves its attributes here.
    created.push_back(a);
    if (window_error) return std::unexpected(*window_error);
    auto w = std::make_unique<FakeWindow>(a.width, a.height);
    w->fullscreen = a.fullscreen;
    w->destroyed = window_destroyed;
    // The caller owns the window. This pointer is not cleared when the window is destroyed, so a
    // test may use it only while the caller keeps the window.
    window = w.get();
    return w;
  }
  // Leaves the deadline as it was, so `deadline` has a meaning only while `flow` is WaitUntil.
  void set_control_flow(wl::ControlFlow f) override { flow = f; }
  void wait_until(wl::Instant d) override {
    flow = wl::ControlFlow::WaitUntil;
    deadline = d;
  }
  void exit() override { exited = true; }

  std::optional<wl::Monitor> monitor;
  std::optional<std::string> window_error;
  bool window_destroyed = false;  // by another client as it opens
  std::vector<wl::WindowAttributes> created;
  FakeWindow* window = nullptr;  // the last one made
  wl::ControlFlow flow = wl::ControlFlow::Poll;
  wl::Instant deadline{};  // of the last wait_until
  bool exited = false;
};

// A clock that moves only when told.
struct FakeClock {
  // Starts 1000 seconds past the clock's epoch, so a value-initialized instant lies in the past
  // instead of being equal to now.
  app::Instant t{std::chrono::seconds(1000)};
  void advance_ms(double ms) {
    // Fractions of a millisecond survive down to the clock's tick, and the rest is cut off: 2.5 ms
    // is 2,500,000 ticks on a nanosecond clock.
    t += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms));
  }
};

struct FakeSurface final : app::Surface {
  // Four bytes a pixel, so 256 by 240 takes 245,760 bytes. Widening w first keeps the product out
  // of 32-bit arithmetic.
  FakeSurface(uint32_t w, uint32_t h, FakeClock& c) : buffer(size_t(w) * h * 4), clock(c) {}
  std::span<uint8_t> frame() override { return buffer; }
  std::expected<void, std::string> resize_buffer(uint32_t w, uint32_t h) override {
    // Zeroes the old pixels as well as the new ones and may reallocate, so a span taken from
    // frame() earlier must not be used afterwards.
    buffer.assign(size_t(w) * h * 4, 0);
    return {};
  }
  std::expected<void, std::string> resize_surface(uint32_t w, uint32_t h) override {
    // Only recorded: the pixel buffer has a size of its own and changes in resize_buffer alone.
    surface_sizes.push_back({w, h});
    return {};
  }
  std::expected<void, std::string> build_viewport() override { return {}; }
  bool has_viewport() const override { return true; }
  void rebind_viewport() override {}
  std::expected<void, std::string> attach_overlay(overlay::Overlay&) override { return {}; }
  std::expected<void, std::string> render(const viewport::Viewport& vp, float, overlay::Overlay&) override {
    viewports.push_back(vp);
    // Time passes inside the call, so with present_ms at 16 a caller that reads the clock before
    // and after sees 16 ms go by. At 0 a render is instant.
    clock.advance_ms(present_ms);
    return {};
  }

  std::vector<uint8_t> buffer;
  FakeClock& clock;
  double present_ms = 0;  // how long a render takes, as one blocking on the display would
  std::vector<std::pair<uint32_t, uint32_t>> surface_sizes;
  std::vector<viewport::Viewport> viewports;
};

// Fake clock and surfaces; no audio device, no gamepads, no presence.
inline app::Platform platform(FakeClock& clock, std::optional<std::string> surface_error = std::nullopt) {
  app::Platform p;
  // Holds the clock by reference, so an advance_ms made after this call is seen by the app.
  p.now = [&clock] { return clock.t; };
  // The error text is copied into the function, so every surface asked of this platform fails or
  // none does. Only the first two sizes, those of the pixel buffer, are used.
  p.make_surface = [surface_error, &clock](wl::Window&, uint32_t bw, uint32_t bh, uint32_t, uint32_t,
                                           std::string_view) -> std::expected<std::unique_ptr<app::Surface>, std::string> {
    if (surface_error) return std::unexpected(*surface_error);
    return std::make_unique<FakeSurface>(bw, bh, clock);
  };
  p.open_audio = [](const audio::SharedAudio&) -> std::expected<audio::OpenedStream, audio::AudioError> {
    return std::unexpected(audio::AudioError{"no device"});
  };
  p.open_gamepads = [](bool) { return std::unique_ptr<input::GamepadLayer>(); };
  p.start_presence = [] { return std::optional<presence::Sender>(); };
  return p;
}

// A key as the SDL layer delivers it (the raw event for the overlay included).
inline wl::WindowEvent key(SDL_Scancode code, bool pressed = true, bool repeat = false) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat ? 1 : 0;
  // Each call starts with no modifiers held, so a Shift press made by one call does not carry over
  // to the next; use modifiers() to report them.
  uint32_t mods = 0;
  wl::Translated t = wl::translate(e, mods);
  // One SDL event may translate to several window events, and the last is the one returned. The
  // count must be at least 1 here.
  return t.events[t.count - 1];
}

// Fields other than these two keep their defaults; modifiers() and dropped() fill in the one their
// kind needs.
inline wl::WindowEvent event(Kind kind, bool on = false) {
  wl::WindowEvent e;
  e.kind = kind;
  e.on = on;
  return e;
}

inline wl::WindowEvent modifiers(uint32_t bits) {
  wl::WindowEvent e = event(Kind::ModifiersChanged);
  e.modifiers = bits;
  return e;
}

inline wl::WindowEvent dropped(std::string path) {
  wl::WindowEvent e = event(Kind::DroppedFile);
  e.path = std::move(path);
  return e;
}

}  // namespace vl_native::fake_layer
