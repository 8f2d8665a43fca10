// The launcher's window under a window manager that frames it (openbox): on a small screen, bare
// and with a panel, the window with its frame inside the usable area when it opens and once
// maximised, with the Play button whole in it; on a large one, placed by the window manager.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_testkit/window_manager.hpp"

using namespace vl_launcher::testing::desktop;
using vl_testkit::Box;
using vl_testkit::Sides;

namespace {

// The Play button whole in the window as it last drew at its present size.
void expect_play_inside(const Launcher& l, const Box& inside) {
  auto m = l.wait_for([&](const ItemMap& map) {
    return map.idle && map.width == float(inside.w) && map.height == float(inside.h) && map.has("Play");
  });
  ASSERT_TRUE(m) << "no frame drawn at " << inside.text();
  const Item* play = m->find("Play");
  EXPECT_GE(play->x0, 0);
  EXPECT_GE(play->y0, 0);
  EXPECT_LE(play->x1, float(inside.w));
  EXPECT_LE(play->y1, float(inside.h));
}

}  // namespace

TEST(LauncherUnderAWindowManager, OnASmallScreenTheFramedWindowAndPlayAreOnScreen) {
  for (int panel : {0, 32}) {
    SCOPED_TRACE(fmt::format("640x480, panel {}", panel));
    VL_START_WM(wm, 640, 480, {.top = panel});
    const Box usable = wm.work_area();
    VL_START_LAUNCHER(l, LauncherOptions{.display = wm.display()});
    const Sides frame = wm.frame(l.window());
    ASSERT_GT(frame.top, 0) << "openbox drew no title bar";

    const auto opened = wm.outside_when_opened(l.window());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->inside(usable)) << opened->text() << " opened, the usable area " << usable.text();
    const Box shown = wm.outside(l.window());
    EXPECT_TRUE(shown.inside(usable)) << shown.text() << " shown, the usable area " << usable.text();
    expect_play_inside(l, wm.inside(l.window()));
    // The minimum leaves room for the frame, so a maximised window keeps its title bar on screen.
    const std::string hints = l.xprop("WM_NORMAL_HINTS");
    int min_w = 0, min_h = 0;
    const size_t at = hints.find("minimum size: ");
    ASSERT_NE(at, std::string::npos) << hints;
    ASSERT_EQ(std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &min_w, &min_h), 2) << hints;
    EXPECT_LE(min_w + frame.left + frame.right, usable.w) << hints;
    EXPECT_LE(min_h + frame.top + frame.bottom, usable.h) << hints;

    wm.maximise(l.window());
    ASSERT_TRUE(l.wait_for([&](const ItemMap& m) {
      return wm.maximised(l.window()) && m.idle && m.height == float(wm.inside(l.window()).h);
    })) << "never maximised";
    const Box maximised = wm.outside(l.window());
    EXPECT_TRUE(maximised.inside(usable)) << maximised.text() << " maximised, the usable area " << usable.text();
    expect_play_inside(l, wm.inside(l.window()));
  }
}

// Where the window fits as it is, the window manager places it (here under the pointer) with
// nothing in its hints to say otherwise.
TEST(LauncherUnderAWindowManager, OnALargeScreenTheWindowManagerPlacesTheWindow) {
  VL_START_WM(wm, 1280, 1024);
  wm.pointer_to(200, 150);
  VL_START_LAUNCHER(l, LauncherOptions{.display = wm.display()});
  const Box inside = wm.inside(l.window());
  EXPECT_EQ(inside.w, 520);
  EXPECT_EQ(inside.h, 640);
  const auto opened = wm.outside_when_opened(l.window());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->holds(200, 150)) << opened->text();
  EXPECT_TRUE(opened->inside(wm.work_area())) << opened->text();
  const std::string hints = l.xprop("WM_NORMAL_HINTS");
  EXPECT_EQ(hints.find("specified location"), std::string::npos) << hints;
  expect_play_inside(l, inside);
}
