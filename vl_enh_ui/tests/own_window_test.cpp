// The program's own window on the shared Xvfb, destroyed by another client as any client may: its
// DestroyNotify says so, and so does an error naming it that comes before that event is read.
#include "vl_enh_ui/own_window.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "vl_enh_ui/x_errors.hpp"
#include "vl_testkit/xvfb.hpp"
// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

namespace ow = vl_enh_ui::own_window;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void quiet(std::string_view) {}

struct Video {
  Video() {
    const auto display = vl_testkit::shared_xvfb();
    if (!display) {
      skip = display.error();
      return;
    }
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    vl_enh_ui::x_errors::install(quiet);
    up = SDL_Init(SDL_INIT_VIDEO) == 0;
  }
  ~Video() {
    if (up) SDL_Quit();
  }
  std::string skip;
  bool up = false;
};

struct Shown {
  ow::OwnWindow window;
  Display* display = nullptr;  // SDL's
  Window id = 0;
  explicit Shown(SDL_Window* w) : window(w) {
    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    if (w == nullptr || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
    display = info.info.x11.display;
    id = info.info.x11.window;
  }
};

// Another client's XDestroyWindow.
void destroy_from_outside(Window id) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, id);
  XSync(other, False);
  XCloseDisplay(other);
}

TEST(OwnWindow, ItsDestroyNotifySaysItHasGone) {
  Video video;
  if (!video.skip.empty()) GTEST_SKIP() << video.skip;
  ASSERT_TRUE(video.up) << SDL_GetError();
  Shown shown(SDL_CreateWindow("own", 0, 0, 64, 48, 0));
  ASSERT_NE(shown.id, 0u);
  SDL_PumpEvents();
  EXPECT_FALSE(shown.window.gone());
  destroy_from_outside(shown.id);
  int said = 0;
  for (const auto until = Clock::now() + 30s; said == 0 && Clock::now() < until;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) said += shown.window.destroyed(e);
    SDL_Delay(5);
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) said += shown.window.destroyed(e);
  EXPECT_EQ(said, 1);
  EXPECT_TRUE(shown.window.gone());
  shown.window.reset();
  EXPECT_EQ(shown.window.get(), nullptr);
}

TEST(OwnWindow, AnErrorNamingItSaysItHasGoneBeforeItsEventsAreRead) {
  Video video;
  if (!video.skip.empty()) GTEST_SKIP() << video.skip;
  ASSERT_TRUE(video.up) << SDL_GetError();
  Shown shown(SDL_CreateWindow("own", 0, 0, 64, 48, 0));
  ASSERT_NE(shown.id, 0u);
  destroy_from_outside(shown.id);
  EXPECT_FALSE(shown.window.gone()) << "nothing read yet";
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(shown.display, shown.id, &root, &x, &y, &w, &h, &border, &depth);  // as a frame's draw asks
  XSync(shown.display, False);
  EXPECT_TRUE(shown.window.gone());
}

}  // namespace
