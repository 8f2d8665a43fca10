#pragma once
// A desktop with a window manager, as players have: a private Xvfb of its own (the other desktop
// tests keep the shared one, with no window manager), openbox on it with a config of its own in a
// scratch folder, and optionally a panel along the top (a dock window with a strut) that leaves
// the desktop a smaller usable area. Every process it starts it ends itself, by pid.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_testkit/xvfb.hpp"

namespace vl_launcher::testing::desktop {

// A rectangle of the screen, in root coordinates.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool inside(const Box& area) const { return x >= area.x && y >= area.y && x + w <= area.x + area.w && y + h <= area.y + area.h; }
  bool holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  std::string text() const;  // "WxH+X+Y"
};

// The sides of the frame the window manager draws (`_NET_FRAME_EXTENTS`).
struct Sides {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// A test's window manager desktop, or the end of the test.
#define VL_START_WM(var, ...)                                                              \
  auto var##_started = ::vl_launcher::testing::desktop::WindowManager::start(__VA_ARGS__); \
  if (!var##_started) VL_END_ON_START_ERROR(var##_started.error());                        \
  ::vl_launcher::testing::desktop::WindowManager& var = **var##_started

class WindowManager {
 public:
  // The screen `width` x `height`; a panel of `panel` pixels along the top when not 0. Windows are
  // placed under the pointer (openbox's "UnderMouse"), so where the window manager put a window
  // tells it from one centred by its program. An environment error when Xvfb or openbox is missing.
  static std::expected<std::unique_ptr<WindowManager>, StartError> start(int width, int height, int panel = 0);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  const std::string& display() const { return server_->display(); }
  Box work_area() const;  // `_NET_WORKAREA` of the first desktop
  void pointer_to(int x, int y) const;

  // A client window: its inside, the frame's sides as the window manager states them, and the
  // window the window manager frames it with (the two together).
  Box inside(unsigned long window) const;
  Sides frame(unsigned long window) const;
  Box outside(unsigned long window) const;
  // The frame window (the top-level ancestor the window manager made) as it was when first mapped;
  // none when its mapping was not seen.
  std::optional<Box> outside_when_opened(unsigned long window);
  // Asks the window manager to maximise the window (`_NET_WM_STATE`), as its title bar's button does.
  void maximise(unsigned long window) const;
  bool maximised(unsigned long window) const;

 private:
  WindowManager() = default;
  std::optional<unsigned long> top_level(unsigned long window) const;
  std::unique_ptr<vl_testkit::Xvfb> server_;
  std::filesystem::path dir_;
  std::optional<Process> openbox_;
  struct Connections;
  std::unique_ptr<Connections> x_;
};

}  // namespace vl_launcher::testing::desktop
