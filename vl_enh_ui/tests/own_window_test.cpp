// The program's own window on the shared Xvfb, destroyed by another client as any client may: its
// DestroyNotify says so, and so does an error naming it that comes before that event is read, or
// the X server asked at once.
#include "vl_enh_ui/own_window.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>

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

// A window of the program's own on SDL's video, shown.
class OwnWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!video_.skip.empty()) GTEST_SKIP() << video_.skip;
    ASSERT_TRUE(video_.up) << SDL_GetError();
    shown_.emplace(SDL_CreateWindow("own", 0, 0, 64, 48, 0));
    ASSERT_NE(shown_->id, 0u);
  }

  Video video_;
  std::optional<Shown> shown_;  // after the video: destroyed before it ends
};

TEST_F(OwnWindow, ItsDestroyNotifySaysItHasGone) {
  Shown& shown = *shown_;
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

TEST_F(OwnWindow, AnErrorNamingItSaysItHasGoneBeforeItsEventsAreRead) {
  Shown& shown = *shown_;
  destroy_from_outside(shown.id);
  EXPECT_FALSE(shown.window.gone()) << "nothing read yet";
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(shown.display, shown.id, &root, &x, &y, &w, &h, &border, &depth);  // as a frame's draw asks
  XSync(shown.display, False);
  EXPECT_TRUE(shown.window.gone());
}

// Asked at once, with nothing read and no request of its own failed yet (a SIGTERM just after the
// destroy): the window is found gone, and its destroy does not wait for an unmap.
TEST_F(OwnWindow, AskedNowItIsFoundGoneBeforeAnythingIsRead) {
  Shown& shown = *shown_;
  EXPECT_FALSE(shown.window.gone_now()) << "a window still there";
  destroy_from_outside(shown.id);
  EXPECT_FALSE(shown.window.gone()) << "nothing read yet";
  EXPECT_TRUE(shown.window.gone_now());
  shown.window.reset();
  EXPECT_EQ(shown.window.get(), nullptr);
}

}  // namespace
