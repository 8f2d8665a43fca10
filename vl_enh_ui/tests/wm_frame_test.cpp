// The window manager's state of a window under openbox: an answer asked for after a request comes
// once the window manager has handled that request, however long it was held; one killed is none.
#include "vl_enh_ui/wm_frame.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>

#include "vl_testkit/window_manager.hpp"
// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>

namespace {

namespace wm_frame = vl_enh_ui::wm_frame;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;  // generous: a loaded machine

TEST(StateWatch, AnAnswerComesAfterWhatTheWindowManagerDidWithTheRequestBefore) {
  VL_START_WM(wm, 640, 480);
  ::setenv("DISPLAY", wm.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  struct Quit {
    ~Quit() { SDL_Quit(); }
  } quit;
  SDL_Window* window = SDL_CreateWindow("watched", 0, 0, 200, 150, SDL_WINDOW_RESIZABLE);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  const unsigned long id = info.info.x11.window;
  for (const auto until = Clock::now() + kDeadline; wm.frame(id).top <= 0;) {
    ASSERT_LT(Clock::now(), until) << "openbox framed no window";
    SDL_PumpEvents();
  }
  wm_frame::StateWatch watch(window);
  ASSERT_TRUE(watch.active());
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);

  wm.hold();  // both the request and the answer's wait for it
  ASSERT_EQ(SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
  ASSERT_TRUE(watch.ask_answer()) << "openbox says it answers";
  wm.release();
  std::optional<wm_frame::StateWatch::Seen> answer;
  int changes = 0;
  for (const auto until = Clock::now() + kDeadline; !answer && Clock::now() < until;) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 100) == 0) continue;
    if (const auto seen = watch.seen(e); seen && seen->answer)
      answer = seen;
    else if (seen)
      ++changes;
  }
  ASSERT_TRUE(answer) << "no answer; " << changes << " changes of the window seen";
  EXPECT_TRUE(answer->fullscreen) << "the answer came before the window manager took the request";
  EXPECT_GT(changes, 0) << "the window's own changes were taken for answers";
  SDL_DestroyWindow(window);
}

// A window manager killed leaves its check window named on the root: it no longer counts, for the
// state, the frame and whether one runs; one started again does.
TEST(StateWatch, AWindowManagerKilledIsNoneAndOneStartedAgainIsOne) {
  VL_START_WM(wm, 640, 480);
  ::setenv("DISPLAY", wm.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  wm.end_manager();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  struct Quit {
    ~Quit() { SDL_Quit(); }
  } quit;
  for (const bool runs : {false, true}) {
    SCOPED_TRACE(runs ? "started again" : "killed");
    if (runs) {
      auto back = wm.start_manager();
      ASSERT_TRUE(back) << back.error().text;
    }
    SDL_Window* window = SDL_CreateWindow("watched", 0, 0, 200, 150, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_EQ(wm_frame::managed(window), runs);
    EXPECT_EQ(wm_frame::managed_display(), runs);
    EXPECT_EQ(wm_frame::StateWatch(window).active(), runs);
    if (!runs) {
      EXPECT_EQ(wm_frame::announced(window), std::nullopt);
    }
    SDL_DestroyWindow(window);
  }
}

}  // namespace
