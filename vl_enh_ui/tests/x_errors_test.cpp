// X errors under the program's handler, on the shared Xvfb: a request naming a window that has
// gone, or made moot, is said once for its kind, counted, and the program goes on; any other error
// ends it as Xlib's own handler does; and SDL's video, started after the handler, hands errors on
// to it until its end, those read as it closes its display included.
#include "vl_enh_ui/x_errors.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vl_enh_ui/desktop_video.hpp"
#include "vl_testkit/xvfb.hpp"
// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

namespace xe = vl_enh_ui::x_errors;

std::mutex g_mu;
std::vector<std::string> g_lines;

void capture(std::string_view line) {
  std::lock_guard lock(g_mu);
  g_lines.emplace_back(line);
}
std::vector<std::string> taken() {
  std::lock_guard lock(g_mu);
  return std::exchange(g_lines, {});
}
void to_stderr(std::string_view line) { std::fprintf(stderr, "said: %.*s\n", int(line.size()), line.data()); }

// The handler in place, saying into `taken()` with nothing before, and a connection to `display`.
Display* capturing(const std::string& display) {
  xe::install(capture);
  xe::say_counts();
  taken();
  return XOpenDisplay(display.c_str());
}

// A window created and destroyed: no client holds it.
Window gone(Display* d) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, w);
  XSync(d, False);
  return w;
}

TEST(XErrors, AGoneWindowOrAMootRequestIsSaidOnceForItsKindAndCounted) {
  const auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  Display* d = capturing(*display);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d), dead = gone(d);
  const Window unshown = XCreateSimpleWindow(d, root, 0, 0, 8, 8, 0, 0, 0);
  const struct {
    const char* name;
    std::function<void()> request;
    std::string said, counted;
  } rows[] = {
      {"a window that has gone",
       [&] {
         int x = 0, y = 0;
         Window child = 0;
         XTranslateCoordinates(d, dead, root, 0, 0, &x, &y, &child);
       },
       fmt::format("X error ignored: BadWindow (invalid Window parameter) from X_TranslateCoords (request 40), "
                   "resource {:#x}; later ones of this kind are counted",
                   dead),
       "X errors ignored: 3 of BadWindow in all"},
      {"a drawable that has gone",
       [&] {
         Window r = 0;
         int x = 0, y = 0;
         unsigned w = 0, h = 0, border = 0, depth = 0;
         XGetGeometry(d, dead, &r, &x, &y, &w, &h, &border, &depth);
       },
       fmt::format("X error ignored: BadDrawable (invalid Pixmap or Window parameter) from X_GetGeometry (request "
                   "14), resource {:#x}; later ones of this kind are counted",
                   dead),
       "X errors ignored: 3 of BadDrawable in all"},
      {"the focus given to a window not shown",
       [&] {
         XSetInputFocus(d, unshown, RevertToNone, CurrentTime);
         XSync(d, False);
       },
       fmt::format("X error ignored: BadMatch (invalid parameter attributes) from X_SetInputFocus (request 42), "
                   "resource {:#x}; later ones of this kind are counted",
                   unshown),
       "X errors ignored: 3 of BadMatch from X_SetInputFocus in all"},
  };
  std::vector<std::string> counted;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 3; ++i) row.request();
    XSync(d, False);
    EXPECT_EQ(taken(), std::vector<std::string>{row.said});
    counted.push_back(row.counted);
  }
  xe::say_counts();
  EXPECT_EQ(taken(), counted);
  xe::say_counts();
  EXPECT_EQ(taken(), std::vector<std::string>{}) << "a count said twice";
  // Once only: a kind seen once has nothing more to say.
  rows[0].request();
  XSync(d, False);
  EXPECT_EQ(taken().size(), 1u);
  xe::say_counts();
  EXPECT_EQ(taken(), std::vector<std::string>{});
  XCloseDisplay(d);
}

// An error that names a window of the program's own says it has gone, whatever client destroyed
// it: the owner is told, nothing is said or counted, and every later error naming it is taken too,
// as is the failed free of a graphics context made for it. A window the program no longer owns is
// any other window again; one still there is not gone.
TEST(XErrors, AnErrorNamingTheProgramsOwnWindowSaysItHasGone) {
  const auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  Display* d = capturing(*display);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  int glx_opcode = 0, glx_event = 0, glx_error = 0;
  ASSERT_TRUE(XQueryExtension(d, "GLX", &glx_opcode, &glx_event, &glx_error)) << "Xvfb has GLX";
  xe::glx_errors_from(glx_error);
  auto translate = [&](Window w) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    XSync(d, False);
  };
  auto geometry = [&](Window w) {
    Window r = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, w, &r, &x, &y, &width, &height, &border, &depth);
    XSync(d, False);
  };
  // GLX's swap of a drawable that has gone, as the server answers it.
  auto swap = [&](Window w) {
    const XErrorHandler handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(handler);
    XErrorEvent e{};
    e.type = 0;
    e.display = d;
    e.resourceid = w;
    e.error_code = static_cast<unsigned char>(glx_error + 2);  // GLXBadDrawable
    e.request_code = static_cast<unsigned char>(glx_opcode);
    e.minor_code = 11;  // X_GLXSwapBuffers
    handler(d, &e);
  };
  const struct {
    const char* name;
    std::function<void(Window)> request;
  } rows[] = {{"BadWindow", translate}, {"BadDrawable", geometry}, {"GLXBadDrawable", swap}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Window mine = XCreateSimpleWindow(d, root, 0, 0, 8, 8, 0, 0, 0);
    xe::own(mine);
    translate(mine);
    EXPECT_FALSE(xe::gone(mine)) << "a window still there";
    XDestroyWindow(d, mine);  // as another client may
    XSync(d, False);
    row.request(mine);
    EXPECT_TRUE(xe::gone(mine));
    translate(mine);
    geometry(mine);
    XSetInputFocus(d, mine, RevertToNone, CurrentTime);
    XFreeGC(d, XCreateGC(d, mine, 0, nullptr));
    XSync(d, False);
    xe::say_counts();
    EXPECT_EQ(taken(), std::vector<std::string>{});
    xe::disown(mine);
    EXPECT_FALSE(xe::gone(mine));
    translate(mine);
    EXPECT_EQ(taken().size(), 1u) << "a window no longer owned is any other";
    xe::say_counts();
    taken();
  }
  // The focus given to an own window not shown is made moot, as for any window.
  const Window unshown = XCreateSimpleWindow(d, root, 0, 0, 8, 8, 0, 0, 0);
  xe::own(unshown);
  XSetInputFocus(d, unshown, RevertToNone, CurrentTime);
  XSync(d, False);
  EXPECT_FALSE(xe::gone(unshown));
  EXPECT_EQ(taken().size(), 1u);
  xe::disown(unshown);
  xe::say_counts();
  xe::glx_errors_from(-1);
  XCloseDisplay(d);
}

// Any other error is the handler's before, Xlib's, which ends the program.
TEST(XErrorsDeathTest, AnyOtherErrorEndsTheProgramAsBefore) {
  const auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    void (*request)(Display*);
    const char* printed;
  } rows[] = {
      {"a window of no size",
       [](Display* d) { XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0, 0); }, "BadValue"},
      {"a mismatch of another request",
       [](Display* d) {
         XSetWindowAttributes a{};
         XCreateWindow(d, DefaultRootWindow(d), 0, 0, 4, 4, 1, 0, InputOnly, CopyFromParent, 0, &a);
       },
       "BadMatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          xe::install(to_stderr);
          Display* d = XOpenDisplay(display->c_str());
          if (d == nullptr) _exit(3);
          row.request(d);
          XSync(d, False);
          _exit(0);
        },
        ::testing::ExitedWithCode(1), fmt::format("X Error of failed request: +{}", row.printed));
  }
}

// SDL's video over the handler, one error read at once and one left for SDL_Quit; exits 0 when
// nothing ended it.
void sdl_with_errors_then_quit() {
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!vl_enh_ui::desktop_video::start(to_stderr)) _exit(3);
  SDL_Window* window = SDL_CreateWindow("x", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) _exit(4);
  Display* d = info.info.x11.display;
  const Window dead = gone(d);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, dead, DefaultRootWindow(d), 0, 0, &x, &y, &child);  // read at once
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = dead;
  e.xclient.format = 32;
  XSendEvent(d, dead, False, NoEventMask, &e);  // left unread until the display is closed
  SDL_DestroyWindow(window);
  vl_enh_ui::desktop_video::stop();
  std::fprintf(stderr, "went on\n");
  _exit(0);
}

// SDL's video puts its own handler in place and the one before back at its end: errors on SDL's
// connection, those read as SDL_Quit closes it among them, reach this one.
TEST(XErrorsDeathTest, SdlsVideoHandsThemOnUntilItsDisplayIsClosed) {
  const auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sdl_with_errors_then_quit(), ::testing::ExitedWithCode(0),
              "said: X error ignored: BadWindow .*X_TranslateCoords.*"
              "said: X errors ignored: 2 of BadWindow in all.*went on");
}

}  // namespace
