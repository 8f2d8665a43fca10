// The launcher's window under a window manager that frames it (openbox): on a small screen, bare
// and with a panel, the window with its frame inside the usable area when it opens and once
// maximised, with the Play button whole in it; on a large one, placed by the window manager; its
// window destroyed by another client, the launcher closed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "vl_launcher/settings.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_launcher/tests/scratch.hpp"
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

namespace {

// The report's scroll as the box reports it: (y, max).
std::pair<int, int> report_scroll(const ItemMap& m) {
  std::pair<int, int> at{-1, -1};
  if (const Item* it = m.find("game-log/scroll")) std::sscanf(it->text.c_str(), "%d of %d", &at.first, &at.second);
  return at;
}

// A blank-separated step's text.
std::string step_text(std::string text) {
  for (size_t at; (at = text.find(' ')) != std::string::npos;) text.replace(at, 1, "\\x20");
  return text;
}

// Minimises the launcher's window and shows it again; the map of the first frame drawn after,
// once the launcher waits for input again at the size it had.
std::optional<ItemMap> minimise_and_restore(vl_testkit::WindowManager& wm, Launcher& l) {
  const ItemMap before = l.map();
  wm.minimise(l.window());
  if (!l.wait_for([&](const ItemMap& m) { return wm.minimised(l.window()) && m.hidden; })) {
    ADD_FAILURE() << "the launcher never took the minimise in";
    return std::nullopt;
  }
  wm.restore(l.window());
  return l.wait_for([&](const ItemMap& m) {
    return !wm.minimised(l.window()) && m.idle && m.width == before.width && m.height == before.height;
  });
}

}  // namespace

// A minimise keeps the player's places: the report scrolled to its top is still at its top; on a
// 640x480 screen, where a long reason makes the window a page that scrolls, the page scrolled down
// to Play is still there.
TEST(LauncherUnderAWindowManager, AMinimiseKeepsTheReportsPlaceAndThePages) {
  const std::string reason = "vl-native: --widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '99'";
  std::string long_reason = "vl-native: --rom:";
  while (long_reason.size() < 1500) long_reason += " the file named here is not there";
  struct Row {
    int width, height;
    std::string reason;
    bool page;  // the page scrolled to Play (else the report to its top)
  } rows[] = {{1280, 1024, reason, false}, {640, 480, long_reason, true}};
  vl_launcher::settings::Settings s;
  s.rom_path = "game.nes";
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}x{}", row.width, row.height));
    VL_START_WM(wm, row.width, row.height);
    VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = {"e=" + step_text(row.reason) + "\\n", "n=130", "exit=2"},
                                         .launcher_json = s.to_text(),
                                         .display = wm.display()});
    fake_rom(l.dir() / "game.nes");
    ASSERT_TRUE(l.move_pointer_away());  // a frame, which finds the ROM
    ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; }));
    l.key("Return");
    auto ended = l.wait_for([](const ItemMap& m) { return m.has("The game stopped (exit code 2).") && m.idle; });
    ASSERT_TRUE(ended);
    if (row.page) {
      // The wheel over the play bar's part of the page, down to Play.
      for (int i = 0; i < 40; ++i) {
        const ItemMap m = l.map();
        const Item* play = m.find("Play");
        if (play && play->y1 <= m.height && play->y0 >= 0) break;
        l.xdotool({"mousemove", "--window", "{window}", std::to_string(int(m.width) - 20),
                   std::to_string(int(m.height) - 20), "click", "--repeat", "3", "5"});
        l.wait_for([&](const ItemMap& now) { return now.frame > m.frame && now.idle; }, std::chrono::seconds(5));
      }
    } else {
      const auto [end, max] = report_scroll(*ended);
      ASSERT_GT(max, 0);
      ASSERT_EQ(end, max) << "a new report opens at its end";
      const Item* box = ended->find("game-log");
      l.xdotool({"mousemove", "--window", "{window}", std::to_string(int((box->x0 + box->x1) / 2)),
                 std::to_string(int((box->y0 + box->y1) / 2)), "click", "--repeat", "20", "4"});
      ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.idle && report_scroll(m).first == 0; }));
    }
    ASSERT_TRUE(l.move_pointer_away());
    const ItemMap left = l.map();
    const Item* play = left.find("Play");
    ASSERT_TRUE(play);
    if (row.page) {
      ASSERT_TRUE(play->y0 >= 0 && play->y1 <= left.height) << "the page never reached Play";
      ASSERT_GT(play->y0, 0) << "no page to scroll";
    }

    auto back = minimise_and_restore(wm, l);
    ASSERT_TRUE(back) << "no frame after the window came back";
    EXPECT_EQ(report_scroll(*back), report_scroll(left));
    const Item* play_back = back->find("Play");
    ASSERT_TRUE(play_back);
    EXPECT_EQ(play_back->y0, play->y0) << "the page moved";
  }
}

// Requests that name a window that has gone, as a window manager's race makes them (a frame it
// destroys while a request naming it is on its way): one line on standard error, and the launcher
// goes on, to end at SIGTERM with status 0.
TEST(LauncherUnderAWindowManager, XErrorsOfAWindowThatHasGoneAreSaidOnceAndTheLauncherGoesOn) {
  VL_START_WM(wm, 1280, 1024);
  VL_START_LAUNCHER(l, LauncherOptions{.env = {"LD_PRELOAD=" VL_X_FAULTS_PRELOAD, "VL_XFAULT_GONE_AFTER_MS=1500"},
                                       .display = wm.display()});
  constexpr std::string_view kSaid = "vl-launcher: X error ignored: BadWindow (invalid Window parameter) from ";
  auto output = [&] {
    std::ifstream in(l.output());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Each move has SDL translate the window's place.
  bool said = false;
  for (int step = 0; step < 600 && !said && !l.process().ended(); ++step) {
    l.xdotool({"windowmove", "{window}", std::to_string(40 + 10 * (step % 2)), "40"});
    said = output().contains(kSaid);
    if (!said) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(said) << output();
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(l.process().ended()) << output();
  const std::string text = output();
  size_t lines = 0;
  for (size_t at = text.find(kSaid); at != std::string::npos; at = text.find(kSaid, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << text;
  ::kill(l.process().pid(), SIGTERM);
  EXPECT_EQ(l.wait_exit(), 0) << output();
}

// Another client destroys the launcher's window (any X client may destroy any window): the
// launcher ends as when its window is closed, status 0, and a game it started goes on. SDL's hide
// at the destroy asks whether the window is mapped, which for a window that has gone leaves the
// answer unset: here it says "mapped", and the unmap SDL then waits for never comes.
TEST(LauncherUnderAWindowManager, AWindowAnotherClientDestroysIsClosed) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "a game running" : "no game");
    VL_START_WM(wm, 1280, 1024);
    vl_launcher::testing::Scratch files;
    const std::filesystem::path pid_file = files / "pid", go = files / "go";
    vl_launcher::settings::Settings s;
    s.rom_path = fake_rom(files / "game.nes").string();
    VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = {"pid=" + pid_file.string(), "wait=" + go.string()},
                                         .launcher_json = s.to_text(),
                                         .env = {"LD_PRELOAD=" VL_X_FAULTS_PRELOAD, "VL_XFAULT_FAILED_ATTRIBUTES=mapped"},
                                         .display = wm.display()});
    pid_t game = -1;
    if (playing) {
      ASSERT_TRUE(l.click("Play"));
      ASSERT_TRUE(l.wait_item("Game running\xE2\x80\xA6"));
      for (int i = 0; i < 3000 && game <= 0; ++i) {
        std::ifstream(pid_file) >> game;
        if (game <= 0) std::this_thread::sleep_for(10ms);
      }
      ASSERT_GT(game, 0) << "the game wrote no pid";
    }
    wm.destroy(l.window());
    auto output = [&] {
      std::ifstream in(l.output());
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(l.wait_exit(30s), 0) << output();
    EXPECT_TRUE(output().contains("vl-launcher: the window was destroyed by another program; the launcher quits as "
                                  "when its window is closed"))
        << output();
    if (playing) {
      EXPECT_EQ(::kill(game, 0), 0) << "the game ended with the launcher";
      std::ofstream(go) << "";
    }
  }
}

// The launcher's window destroyed by another client as it opens, while the launcher waits for the
// frame it asked of the window manager: SDL's show is not left waiting for a map (the answer to
// whether it is mapped, left unset, says "not mapped" here), no GL context is made on it, and the
// launcher ends as when its window is closed, status 0.
TEST(LauncherUnderAWindowManager, AWindowDestroyedAsItOpensIsClosed) {
  VL_START_WM(wm, 1280, 1024);
  vl_launcher::testing::Scratch files;
  const std::filesystem::path out = files / "out";
  auto launcher = Process::spawn({VL_LAUNCHER_BIN_FOR_TESTS},
                                 {"DISPLAY=" + wm.display(), "LD_PRELOAD=" VL_X_FAULTS_PRELOAD,
                                  "VL_XFAULT_DESTROY_AT_FRAME_REQUEST=1", "VL_XFAULT_FAILED_ATTRIBUTES=unmapped",
                                  "HOME=" + files.dir().string(), "XDG_DATA_HOME=" + (files / "xdg").string(),
                                  "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1"},
                                 out);
  ASSERT_TRUE(launcher) << launcher.error();
  const std::optional<int> status = launcher->wait(30s);
  std::ifstream in(out);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_TRUE(text.contains("x_faults: the window was destroyed as its frame was first asked for")) << text;
  EXPECT_EQ(status, 0) << text;
  EXPECT_TRUE(text.contains("vl-launcher: the window was destroyed by another program as it opened; the launcher "
                            "quits as when its window is closed"))
      << text;
}
