#pragma once
// A desktop with a window manager, as players have: a private Xvfb of its own (tests on the
// shared server keep running with no window manager), openbox on it with a config of its own in
// a scratch folder, and optionally panels along the top and the bottom (dock windows with a strut)
// that leave the desktop a smaller usable area. It ends what it started, by pid.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl_testkit/xvfb.hpp"

namespace vl_testkit {

// A rectangle of the screen, in root coordinates.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool inside(const Box& area) const {
    return x >= area.x && y >= area.y && x + w <= area.x + area.w && y + h <= area.y + area.h;
  }
  bool holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  std::string text() const;  // "WxH+X+Y"
};

// The sides of the frame as the window manager states them (`_NET_FRAME_EXTENTS`).
struct Sides {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// Panels in pixels along the top and the bottom of the screen; 0 for none.
struct Panels {
  int top = 0, bottom = 0;
};

// Why no desktop: `missing` when this machine lacks Xvfb or openbox (the test skips).
struct DesktopError {
  bool missing = false;
  std::string text;
};

// A test's window manager desktop, or the end of the test (skipped when a program is missing).
#define VL_START_WM(var, ...)                                                        \
  auto var##_started = ::vl_testkit::WindowManager::start(__VA_ARGS__);              \
  if (!var##_started) {                                                              \
    if (var##_started.error().missing) GTEST_SKIP() << var##_started.error().text;   \
    FAIL() << var##_started.error().text;                                            \
  }                                                                                  \
  ::vl_testkit::WindowManager& var = **var##_started

class WindowManager {
 public:
  // Openbox, or none at all: a bare X server (a kiosk, a cabinet, startx with the game alone).
  enum class Manager : uint8_t { Openbox, Absent };
  // The screen `width` x `height` with `panels`. Windows are placed under the pointer (openbox's
  // "UnderMouse"), so where the window manager put a window tells it from one its program placed.
  static std::expected<std::unique_ptr<WindowManager>, DesktopError> start(int width, int height, Panels panels = {},
                                                                          Manager manager = Manager::Openbox);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  const std::string& display() const { return server_->display(); }
  pid_t pid() const { return openbox_; }  // the window manager's process; -1 with none
  // The window manager killed (as when it crashes), once no client manages windows; and openbox
  // started again, once it has taken on the windows shown.
  void end_manager();
  std::expected<void, DesktopError> start_manager();
  // Another client destroys the window, as any X client may.
  void destroy(unsigned long window) const;
  Box work_area() const;  // `_NET_WORKAREA` of the first desktop
  void pointer_to(int x, int y) const;

  // A client window: its inside, the frame's sides as the window manager states them, and the
  // window the window manager frames it with (the two together).
  Box inside(unsigned long window) const;
  Sides frame(unsigned long window) const;
  Box outside(unsigned long window) const;
  // The frame window as it was when first mapped; none when its mapping was not seen.
  std::optional<Box> outside_when_opened(unsigned long window);
  // Asks the window manager to maximise the window (`_NET_WM_STATE`), as its title bar's button does.
  void maximise(unsigned long window) const;
  bool maximised(unsigned long window) const;
  // Asks the window manager to take the window out of fullscreen (`_NET_WM_STATE`), as a task bar
  // or a window menu does; whether it has it in fullscreen.
  void leave_fullscreen(unsigned long window) const;
  bool fullscreen(unsigned long window) const;
  // Once the window manager states the window in fullscreen (`on`) or out of it, seen by its
  // changes as they come, so that what follows is asked at once; false when it has not within
  // `patience`.
  bool await_fullscreen(unsigned long window, bool on, std::chrono::milliseconds patience) const;
  // The window manager stopped, its requests left waiting as a busy one leaves them, and going on.
  void hold() const;
  void release() const;
  // The window's `_NET_WM_STATE` written again as it is, as a window manager does when another of
  // its states changes (focus, attention).
  void touch_state(unsigned long window) const;
  // Title bars in a font of `points` from now on, as when the player picks another theme: openbox
  // reconfigured, waited for until it frames windows anew.
  std::expected<void, std::string> title_font(int points);
  // Asks the window manager to minimise the window (WM_CHANGE_STATE, as XIconifyWindow does), and
  // to show it again (`_NET_ACTIVE_WINDOW`, as a task bar does); whether it is minimised (WM_STATE).
  void minimise(unsigned long window) const;
  void restore(unsigned long window) const;
  bool minimised(unsigned long window) const;

 private:
  WindowManager() = default;
  std::optional<unsigned long> top_level(unsigned long window) const;
  std::unique_ptr<Xvfb> server_;
  std::filesystem::path dir_;
  pid_t openbox_ = -1;
  int width_ = 0, height_ = 0;
  Panels panels_;
  std::vector<unsigned long> panel_windows_;
  struct Connections;
  std::unique_ptr<Connections> x_;
};

}  // namespace vl_testkit
