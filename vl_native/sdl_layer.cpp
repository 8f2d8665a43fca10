// The window layer on SDL2: W3C key codes from scancodes, SDL events as window events, SDL
// windows with a GL-capable surface, and the loop over SDL's event queue.
#include <SDL2/SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vl_base/text.hpp"
#include "vl_enh_ui/desktop_video.hpp"
#include "vl_enh_ui/own_window.hpp"
#include "vl_enh_ui/window_title.hpp"
#include "vl_enh_ui/wm_frame.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/gamepad_sdl.hpp"
#include "vl_native/gpu_present.hpp"
#include "vl_native/window_layer.hpp"
#include "vl_native/wm_fullscreen.hpp"

namespace vl_native::window_layer {

namespace {

namespace wm_frame = vl_enh_ui::wm_frame;

// W3C `code` names by USB HID usage, which SDL scancodes are.
constexpr auto kCodes = [] {
  std::array<std::string_view, SDL_NUM_SCANCODES> t{};
  constexpr std::string_view letters[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
                                          "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
                                          "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = letters[i];
  constexpr std::string_view digits[] = {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5",
                                         "Digit6", "Digit7", "Digit8", "Digit9", "Digit0"};
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_1 + i] = digits[i];
  constexpr std::string_view functions[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                            "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                            "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = functions[i];
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = functions[12 + i];
  constexpr std::string_view numpad[] = {"Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5",
                                         "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Numpad0"};
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_KP_1 + i] = numpad[i];
  t[SDL_SCANCODE_RETURN] = "Enter";
  t[SDL_SCANCODE_ESCAPE] = "Escape";
  t[SDL_SCANCODE_BACKSPACE] = "Backspace";
  t[SDL_SCANCODE_TAB] = "Tab";
  t[SDL_SCANCODE_SPACE] = "Space";
  t[SDL_SCANCODE_MINUS] = "Minus";
  t[SDL_SCANCODE_EQUALS] = "Equal";
  t[SDL_SCANCODE_LEFTBRACKET] = "BracketLeft";
  t[SDL_SCANCODE_RIGHTBRACKET] = "BracketRight";
  t[SDL_SCANCODE_BACKSLASH] = "Backslash";
  t[SDL_SCANCODE_SEMICOLON] = "Semicolon";
  t[SDL_SCANCODE_APOSTROPHE] = "Quote";
  t[SDL_SCANCODE_GRAVE] = "Backquote";
  t[SDL_SCANCODE_COMMA] = "Comma";
  t[SDL_SCANCODE_PERIOD] = "Period";
  t[SDL_SCANCODE_SLASH] = "Slash";
  t[SDL_SCANCODE_CAPSLOCK] = "CapsLock";
  t[SDL_SCANCODE_PRINTSCREEN] = "PrintScreen";
  t[SDL_SCANCODE_SCROLLLOCK] = "ScrollLock";
  t[SDL_SCANCODE_PAUSE] = "Pause";
  t[SDL_SCANCODE_INSERT] = "Insert";
  t[SDL_SCANCODE_HOME] = "Home";
  t[SDL_SCANCODE_PAGEUP] = "PageUp";
  t[SDL_SCANCODE_DELETE] = "Delete";
  t[SDL_SCANCODE_END] = "End";
  t[SDL_SCANCODE_PAGEDOWN] = "PageDown";
  t[SDL_SCANCODE_RIGHT] = "ArrowRight";
  t[SDL_SCANCODE_LEFT] = "ArrowLeft";
  t[SDL_SCANCODE_DOWN] = "ArrowDown";
  t[SDL_SCANCODE_UP] = "ArrowUp";
  t[SDL_SCANCODE_NUMLOCKCLEAR] = "NumLock";
  t[SDL_SCANCODE_KP_DIVIDE] = "NumpadDivide";
  t[SDL_SCANCODE_KP_MULTIPLY] = "NumpadMultiply";
  t[SDL_SCANCODE_KP_MINUS] = "NumpadSubtract";
  t[SDL_SCANCODE_KP_PLUS] = "NumpadAdd";
  t[SDL_SCANCODE_KP_ENTER] = "NumpadEnter";
  t[SDL_SCANCODE_KP_PERIOD] = "NumpadDecimal";
  t[SDL_SCANCODE_KP_EQUALS] = "NumpadEqual";
  t[SDL_SCANCODE_NONUSBACKSLASH] = "IntlBackslash";
  t[SDL_SCANCODE_APPLICATION] = "ContextMenu";
  t[SDL_SCANCODE_LCTRL] = "ControlLeft";
  t[SDL_SCANCODE_LSHIFT] = "ShiftLeft";
  t[SDL_SCANCODE_LALT] = "AltLeft";
  t[SDL_SCANCODE_LGUI] = "MetaLeft";
  t[SDL_SCANCODE_RCTRL] = "ControlRight";
  t[SDL_SCANCODE_RSHIFT] = "ShiftRight";
  t[SDL_SCANCODE_RALT] = "AltRight";
  t[SDL_SCANCODE_RGUI] = "MetaRight";
  return t;
}();

constexpr uint32_t kShift = 0x4;

std::pair<uint32_t, uint32_t> drawable_size(SDL_Window* w) {
  int pw = 0, ph = 0;
  SDL_GL_GetDrawableSize(w, &pw, &ph);
  if (pw <= 0 || ph <= 0) SDL_GetWindowSize(w, &pw, &ph);
  return {uint32_t(std::max(pw, 0)), uint32_t(std::max(ph, 0))};
}

// A window of `w` x `h` inside centred in the usable area of its display (the desktop's panels
// left out), its frame included; a window larger than that area has its frame's top-left corner
// in it. The size is given: SDL's own is the screen's while the window is, or was just, in
// fullscreen. The inside's place; none when the display's area is unknown.
std::optional<SDL_Rect> centre(SDL_Window* window, int w, int h, const wm_frame::Frame& frame) {
  SDL_Rect area{};
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 || area.h <= 0)
    return std::nullopt;
  const int room_w = area.w - frame.left - frame.right, room_h = area.h - frame.top - frame.bottom;
  const SDL_Rect inside{area.x + frame.left + std::max(0, (room_w - w) / 2),
                        area.y + frame.top + std::max(0, (room_h - h) / 2), w, h};
  wm_frame::move_inside(window, inside.x, inside.y, frame);
  return inside;
}

// Where the window is, its inside in screen points, as SDL last read it.
SDL_Rect where(SDL_Window* window) {
  SDL_Rect at{};
  SDL_GetWindowPosition(window, &at.x, &at.y);
  SDL_GetWindowSize(window, &at.w, &at.h);
  return at;
}

// A window started in fullscreen, placed hidden where a window started in a window opens: its
// inside size there and the frame it was placed with.
struct Unplaced {
  int width = 0, height = 0;
  wm_frame::Frame frame;
};

// How a window starts: whether a window manager runs, the inside's place in a window, and for a
// fullscreen start with none, that the game puts it in fullscreen itself.
struct Start {
  bool managed = true;
  SDL_Rect windowed{};
  bool own_fullscreen = false;
};

class SdlWindow final : public Window, private wm_fullscreen::Link {
 public:
  SdlWindow(vl_enh_ui::own_window::OwnWindow&& own, bool& redraw, std::optional<Unplaced> unplaced,
            const Start& start)
      : self_(std::move(own)),
        window_(self_.get()),
        redraw_(redraw),
        unplaced_(unplaced),
        watch_(window_),
        state_(*this),
        x11_(wm_frame::managed(window_).has_value()),
        managed_at_start_(start.managed),
        windowed_(start.windowed) {
    SDL_SetWindowData(window_, kKey, this);
    if (start.own_fullscreen && unmanaged()) keep(true);
    if (watch_.active()) state_.shown(std::chrono::steady_clock::now());  // built just after SDL_ShowWindow
  }

  // The window of an SDL window id, while it lives.
  static SdlWindow* of(uint32_t id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    return w ? static_cast<SdlWindow*>(SDL_GetWindowData(w, kKey)) : nullptr;
  }

  uint32_t id() const override { return SDL_GetWindowID(window_); }
  std::pair<uint32_t, uint32_t> inner_size() const override { return drawable_size(window_); }
  double scale_factor() const override {
    int lw = 0, lh = 0;
    SDL_GetWindowSize(window_, &lw, &lh);
    auto [pw, ph] = drawable_size(window_);
    return lw > 0 ? double(pw) / lw : 1.0;
  }
  void set_title(std::string_view title) override {
    if (title == title_) return;  // the title is set on every redraw; SDL gets only changes
    title_.assign(title);
    vl_enh_ui::window_title::set(window_, title_.c_str());
  }
  void request_redraw() override { redraw_ = true; }
  // The game's own state with no window manager; under one that keeps the state, the one
  // wm_fullscreen keeps with it; else SDL's.
  bool is_fullscreen() const override {
    if (own_) return *own_;
    return watch_.active() ? state_.fullscreen() : sdl_fullscreen();
  }
  void set_fullscreen(bool on) override {
    if (unmanaged()) {
      keep(on);
      return;
    }
    if (on && !is_fullscreen() && !sdl_fullscreen()) windowed_ = where(window_);
    if (watch_.active()) {
      state_.set(on, std::chrono::steady_clock::now());
      return;
    }
    const bool was = sdl_fullscreen();
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0 || on || !was || !unplaced_)
      return;
    // No window manager keeps the state: this call alone puts the window in a window.
    centre(window_, unplaced_->width, unplaced_->height, unplaced_->frame);
    unplaced_.reset();
  }
  SDL_Window* sdl_window() const override { return window_; }
  bool gone() override { return self_.gone_now(); }

  // What the window manager says of the window's state and frame. The first time it has a window
  // started in fullscreen in a window and framed, it has put it back where it was placed, hidden;
  // under a frame other than the one announced then, the window is placed again with the frame
  // drawn. A state read before it has handled the requests sent (the start's own among them) is
  // not yet its answer to them. While none runs the game's own state holds.
  void window_manager_event(const SDL_Event& e) {
    if (self_.destroyed(e)) return;
    const std::optional<wm_frame::StateWatch::Seen> wm = watch_.seen(e);
    if (!wm || (own_ && unmanaged())) return;
    const bool settled = state_.seen(wm->fullscreen, wm->answer, std::chrono::steady_clock::now());
    if (wm->fullscreen || !settled || !unplaced_ || !wm->frame || *wm->frame == wm_frame::Frame{}) return;
    if (*wm->frame != unplaced_->frame) centre(window_, unplaced_->width, unplaced_->height, *wm->frame);
    unplaced_.reset();
  }
  void settle(std::chrono::steady_clock::time_point now) {
    if (watch_.active() && !own_) state_.settle(now);
  }
  // Once, when the window has gone (another client destroyed it): it is then as closed.
  bool newly_gone() {
    if (gone_said_ || !self_.gone()) return false;
    gone_said_ = true;
    return true;
  }

 private:
  static constexpr const char* kKey = "vl_native.window";

  bool sdl_fullscreen() const override {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
  }
  bool set_sdl_fullscreen(bool on) override {
    return SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
  }
  bool ask_answer() override { return watch_.ask_answer(); }

  // Whether the game keeps the state itself (X11 only): while no window manager runs, from the
  // state last known, and for good when none ran as the window was made, SDL then never asking one.
  // A window manager that runs again after one went is followed again, from the state it keeps.
  bool unmanaged() {
    if (!x11_) return false;
    wm_now_ = wm_frame::managed(window_).value_or(true);
    const bool none = !managed_at_start_ || !wm_now_;
    if (none && !own_) {
      own_ = watch_.active() ? state_.fullscreen() : sdl_fullscreen();
      if (!*own_ && managed_at_start_) windowed_ = where(window_);  // where the window manager left it
    } else if (!none && own_) {
      own_.reset();
      if (const auto now = watch_.now()) state_.restart(now->fullscreen, std::chrono::steady_clock::now());
    }
    return none;
  }
  // The game's own change: with no window manager the window covers its display, or goes back to
  // its place in a window; a window manager that started after the window was made is asked.
  void keep(bool on) {
    if (own_ == on) return;
    if (wm_now_) {
      wm_frame::ask_fullscreen(window_, on);
    } else {
      SDL_Rect box = windowed_;
      const int display = SDL_GetWindowDisplayIndex(window_);
      if (on && (display < 0 || SDL_GetDisplayBounds(display, &box) != 0)) return;
      // SDL, which took a window manager to run when it started, asks it for its own state
      // whenever the window is shown again: one that starts later is to be asked for this one.
      if (managed_at_start_) set_sdl_fullscreen(on);
      wm_frame::place_unmanaged(window_, box, on);
    }
    own_ = on;
    unplaced_.reset();
  }

  vl_enh_ui::own_window::OwnWindow self_;  // first: destroyed last
  SDL_Window* window_;
  bool& redraw_;
  std::optional<Unplaced> unplaced_;
  wm_frame::StateWatch watch_;
  wm_fullscreen::State state_;
  std::string title_;
  bool gone_said_ = false;
  bool x11_;
  bool managed_at_start_;
  bool wm_now_ = true;  // a window manager ran at the last look
  SDL_Rect windowed_;       // the inside's place in a window, where it goes back with no window manager
  std::optional<bool> own_;  // the state the game keeps while no window manager does
};

class SdlLoop final : public EventLoop, public ActiveEventLoop {
 public:
  ~SdlLoop() override { vl_enh_ui::desktop_video::stop(); }

  std::optional<Monitor> primary_monitor() const override {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "wayland") == 0) return std::nullopt;
    SDL_DisplayMode mode;
    if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
      return std::nullopt;
    return Monitor{uint32_t(mode.w), uint32_t(mode.h), 1.0};
  }

  std::expected<std::unique_ptr<Window>, std::string> create_window(const WindowAttributes& a) override {
    // Hidden until it is placed: a window manager frames a window only once it is shown, so the
    // frame is asked for first, then read again once drawn.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    // With no window manager SDL's fullscreen centres the window, unresized, in a black one of the
    // screen's size while it reports the screen's size: the game covers the screen itself.
    const bool unmanaged = a.fullscreen && wm_frame::managed_display() == false;
    if (a.fullscreen && !unmanaged) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    auto make = [&] {
      return SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(a.width),
                              int(a.height), flags);
    };
    gpu_present::set_gl_window_attributes(true);
    SDL_Window* w = make();
    if (w == nullptr) {
      gpu_present::set_gl_window_attributes(false);  // no sRGB-capable visual
      w = make();
    }
    if (w == nullptr) return std::unexpected(std::string(SDL_GetError()));
    vl_enh_ui::own_window::OwnWindow own(w);  // from now on another client's destroy is seen
    vl_enh_ui::window_title::set(w, a.title.c_str());  // SDL's own X11 title is not UTF-8
    const wm_frame::Frame announced = wm_frame::announced(w).value_or(wm_frame::Frame{});
    // A fullscreen start too: where the window manager puts the window back when it leaves
    // fullscreen, whoever asks.
    Start start{.managed = wm_frame::managed(w).value_or(true), .own_fullscreen = unmanaged};
    start.windowed = centre(w, int(a.width), int(a.height), announced).value_or(where(w));
    own.show();
    if (!a.fullscreen)
      if (const auto drawn = wm_frame::drawn(w); drawn && *drawn != announced)
        start.windowed = centre(w, int(a.width), int(a.height), *drawn).value_or(start.windowed);
    const bool wm_fullscreen = a.fullscreen && !unmanaged;
    auto win = std::make_unique<SdlWindow>(
        std::move(own), redraw_, wm_fullscreen ? std::optional(Unplaced{int(a.width), int(a.height), announced}) : std::nullopt,
        start);
    window_id_ = win->id();
    return win;
  }

  void set_control_flow(ControlFlow flow) override { flow_ = flow; }
  void wait_until(Instant deadline) override {
    flow_ = ControlFlow::WaitUntil;
    deadline_ = deadline;
  }
  void exit() override { exit_ = true; }

  std::expected<void, std::string> run(Application& app) override {
    uint32_t modifiers = 0;
    app.resumed(*this);
    while (!exit_) {
      SDL_Event e;
      int ms = wait_ms(flow_, deadline_, std::chrono::steady_clock::now());
      bool got = ms > 0 ? SDL_WaitEventTimeout(&e, ms) != 0 : SDL_PollEvent(&e) != 0;
      while (got && !exit_) {
        dispatch(app, e, modifiers);
        got = SDL_PollEvent(&e) != 0;
      }
      if (!exit_) close_if_gone(app, modifiers);
      if (exit_) break;
      if (SdlWindow* window = SdlWindow::of(window_id_)) window->settle(std::chrono::steady_clock::now());
      app.about_to_wait(*this);
      if (redraw_ && !exit_) {
        redraw_ = false;
        WindowEvent redraw;
        redraw.kind = WindowEvent::Kind::RedrawRequested;
        app.window_event(*this, window_id_, redraw);
      }
    }
    return {};
  }

 private:
  void dispatch(Application& app, const SDL_Event& e, uint32_t& modifiers) {
    if (gamepad_sdl::SdlGamepads::is_controller_event(e)) {
      app.device_event(e);
      return;
    }
    if (e.type == SDL_SYSWMEVENT) {
      if (SdlWindow* window = SdlWindow::of(window_id_)) window->window_manager_event(e);
      return;
    }
    switch (e.type) {
      case SDL_APP_WILLENTERBACKGROUND: app.suspended(*this); return;
      case SDL_APP_DIDENTERFOREGROUND: app.resumed(*this); return;
      default: break;
    }
    Translated t = translate(e, modifiers);
    for (int i = 0; i < t.count && !exit_; ++i) app.window_event(*this, window_id_, t.events[i]);
    if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
  }

  // The window destroyed by another client is as closed: the application gets its close request.
  void close_if_gone(Application& app, uint32_t& modifiers) {
    SdlWindow* window = SdlWindow::of(window_id_);
    if (window == nullptr || !window->newly_gone()) return;
    diag::breadcrumb("window: the window was destroyed by another program; the game quits as at its close button");
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = window_id_;
    dispatch(app, close, modifiers);
  }

  ControlFlow flow_ = ControlFlow::Poll;
  Instant deadline_{};
  bool exit_ = false;
  bool redraw_ = false;
  uint32_t window_id_ = 0;
};

}  // namespace

std::optional<std::string_view> key_code(SDL_Scancode scancode) {
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES || kCodes[scancode].empty()) return std::nullopt;
  return kCodes[scancode];
}

uint32_t modifier_bits(uint16_t mod) {
  uint32_t bits = 0;
  if (mod & KMOD_SHIFT) bits |= kShift;
  if (mod & KMOD_CTRL) bits |= kControl;
  if (mod & KMOD_ALT) bits |= kAlt;
  if (mod & KMOD_GUI) bits |= kSuper;
  return bits;
}

Translated translate(const SDL_Event& e, uint32_t& modifiers) {
  Translated t;
  auto add = [&](WindowEvent::Kind kind) -> WindowEvent& {
    WindowEvent& w = t.events[t.count++];
    w.kind = kind;
    w.raw = e;
    return w;
  };
  using K = WindowEvent::Kind;
  switch (e.type) {
    case SDL_QUIT: add(K::CloseRequested); break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          WindowEvent& w = add(K::Resized);
          SDL_Window* win = SDL_GetWindowFromID(e.window.windowID);
          auto size = win ? drawable_size(win)
                          : std::pair<uint32_t, uint32_t>(uint32_t(std::max(e.window.data1, 0)),
                                                          uint32_t(std::max(e.window.data2, 0)));
          w.width = size.first;
          w.height = size.second;
          break;
        }
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: add(K::ScaleFactorChanged); break;
        case SDL_WINDOWEVENT_CLOSE: add(K::CloseRequested); break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED: add(K::Occluded).on = true; break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: add(K::Occluded).on = false; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: add(K::Focused).on = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: add(K::Focused).on = false; break;
        case SDL_WINDOWEVENT_EXPOSED: add(K::Exposed); break;
        default: add(K::Other); break;
      }
      break;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) add(K::DroppedFile).path = e.drop.file;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint32_t bits = modifier_bits(e.key.keysym.mod);
      if (bits != modifiers) {
        modifiers = bits;
        WindowEvent& m = add(K::ModifiersChanged);
        m.modifiers = bits;
        m.raw = SDL_Event{};  // the overlay sees the key once, with the key event

      }
      WindowEvent& w = add(K::KeyboardInput);
      w.key = key_code(e.key.keysym.scancode);
      w.pressed = e.type == SDL_KEYDOWN;
      w.repeat = e.key.repeat != 0;
      break;
    }
    default: add(K::Other); break;
  }
  return t;
}

int wait_ms(ControlFlow flow, Instant deadline, Instant now) {
  switch (flow) {
    case ControlFlow::Poll: return 0;
    case ControlFlow::Wait: return 100;
    case ControlFlow::WaitUntil:
      if (deadline <= now) return 0;
      return int(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(),
                                   std::numeric_limits<int>::max()));
  }
  return 0;
}

namespace {

// Which of the two variables was there, and the headless mode for runs without either.
std::string no_desktop_display() {
  std::string where;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    where += fmt::format("{}{} {}", where.empty() ? "" : ", ", name,
                         value && *value ? vl_base::text::debug_quote(value) + " could not be opened" : "is not set");
  }
  return fmt::format("no desktop display was found ({}); start the game from a desktop session, or use --headless to "
                     "run without a display",
                     where);
}

}  // namespace

std::expected<std::unique_ptr<EventLoop>, std::string> create_sdl_event_loop() {
  vl_enh_ui::window_title::use_utf8_ctype();  // else SDL keeps a copy of every title it sets
  auto say = [](std::string_view line) { diag::breadcrumb("window: {}", line); };
  if (auto started = vl_enh_ui::desktop_video::start(say); !started) {
    if (started.error().step == vl_enh_ui::desktop_video::Failure::Step::Desktop)
      return std::unexpected(no_desktop_display());
    return std::unexpected(std::move(started.error().text));
  }
  return std::make_unique<SdlLoop>();
}

}  // namespace vl_native::window_layer
