// The game window's fullscreen state against a window manager whose requests and changes
// interleave with the game's reads in any order: a model of the X server's two queues (what the
// window manager has yet to handle, what the game has yet to read), and schedules drawn from a
// fixed seed that let each side run ahead of the other.
#include "vl_native/wm_fullscreen.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

namespace wf = vl_native::wm_fullscreen;
using namespace std::chrono_literals;

// What the window manager is sent: SDL's request for a state (after it, on a leave, SDL's request
// to drop the maximised state, which changes nothing), an answer, a pager's request.
enum class ToWm : uint8_t { Enter, Leave, DropMaximised, Answer, PagerEnter, PagerLeave };
// What the game reads: a change of the window's state (read as it is then), an answer, a key, a
// click on the options' fullscreen box.
enum class ToGame : uint8_t { State, Answer, F11, Escape, Tick };

struct Desktop final : wf::Link {
  // Settled in `fullscreen`; or `taking_on` the window just shown: the window manager's first
  // write of its state, as it takes the window on in a window, still to be read, and for a
  // fullscreen start SDL's request at show still to be handled.
  explicit Desktop(bool fullscreen, bool answers, bool refuses, bool taking_on)
      : wm(fullscreen && !taking_on), sdl(fullscreen), answers(answers), refuses(refuses) {
    if (!taking_on) return;
    to_game.push_back(ToGame::State);
    if (fullscreen) to_wm.push_back(ToWm::Enter);
  }
  bool wm;           // the window manager's state
  bool sdl;          // SDL's
  bool answers;      // whether the window manager answers
  bool refuses;      // whether it keeps the window out of fullscreen whoever asks
  std::deque<ToWm> to_wm;
  std::deque<ToGame> to_game;
  std::string log;   // each step, for a failing row

  bool sdl_fullscreen() const override { return sdl; }
  bool set_sdl_fullscreen(bool on) override {
    if (on == sdl) return true;  // SDL sends nothing
    sdl = on;
    to_wm.push_back(on ? ToWm::Enter : ToWm::Leave);
    if (!on) to_wm.push_back(ToWm::DropMaximised);
    return true;
  }
  bool ask_answer() override {
    if (answers) to_wm.push_back(ToWm::Answer);
    return answers;
  }
  // The window manager handles its next message; it writes the window's state again at each
  // request, changed or not.
  void window_manager_step() {
    const ToWm m = to_wm.front();
    to_wm.pop_front();
    constexpr const char* kNames[] = {"enter", "leave", "drop-max", "answer", "pager-enter", "pager-leave"};
    log += fmt::format(" wm:{}", kNames[size_t(m)]);
    switch (m) {
      case ToWm::Enter:
      case ToWm::PagerEnter: wm = !refuses; break;
      case ToWm::Leave:
      case ToWm::PagerLeave: wm = false; break;
      case ToWm::DropMaximised: break;
      case ToWm::Answer: to_game.push_back(ToGame::Answer); return;
    }
    to_game.push_back(ToGame::State);
  }
};

// What the player and a pager do, each once the window manager is in the state it waits for, once
// nothing is left to handle or read, or at once.
enum class Wait : uint8_t { None, Fullscreen, Window, Quiet };
struct Step {
  Wait wait;
  enum : uint8_t { F11, Escape, PagerEnter, PagerLeave, Touch, Tick } act;
};

struct Game {
  Desktop& desktop;
  wf::State state;
  wf::Clock::time_point now{};
  bool quit = false;
  explicit Game(Desktop& d) : desktop(d), state(d) { state.shown(now); }
  void read_step() {
    const ToGame e = desktop.to_game.front();
    desktop.to_game.pop_front();
    switch (e) {
      case ToGame::State:
      case ToGame::Answer:
        desktop.log += fmt::format(" game:{}({})", e == ToGame::Answer ? "answer" : "state", desktop.wm ? "fs" : "win");
        state.seen(desktop.wm, e == ToGame::Answer, now);
        break;
      case ToGame::F11:
        desktop.log += " game:F11";
        state.set(!state.fullscreen(), now);
        break;
      case ToGame::Tick:
        desktop.log += " game:tick";
        state.set(true, now);
        break;
      case ToGame::Escape:
        desktop.log += state.fullscreen() ? " game:Escape(leave)" : " game:Escape(quit)";
        if (state.fullscreen())
          state.set(false, now);
        else
          quit = true;
        break;
    }
  }
};

struct Row {
  const char* name;
  bool start_fullscreen;
  std::vector<Step> steps;
  bool quits;  // at the last Escape; else the state the window ends in, if the row says one
  std::optional<bool> ends_fullscreen;
  bool refuses = false;
  // Under a window manager that does not answer: SDL follows without waiting for the patience,
  // each of its requests having been read as taken.
  bool at_once = false;
  bool taking_on = false;  // from the moment the window is shown
};

std::vector<Row> rows() {
  using W = Wait;
  return {
      {"the window manager's leave, F11, its leave again once it states fullscreen, Escape",
       true,
       {{W::Fullscreen, Step::PagerLeave}, {W::Window, Step::F11}, {W::Fullscreen, Step::PagerLeave},
        {W::Window, Step::Escape}},
       true,
       false},
      {"the same, then F11 in place of the Escape",
       true,
       {{W::Fullscreen, Step::PagerLeave}, {W::Window, Step::F11}, {W::Fullscreen, Step::PagerLeave},
        {W::Window, Step::F11}},
       false,
       true},
      {"F11 and the state written again before the window manager took it", false,
       {{W::None, Step::F11}, {W::None, Step::Touch}}, false, true, false, true},
      {"Escape from a fullscreen start", true, {{W::Fullscreen, Step::Escape}}, false, false, false, true},
      {"Escape from a fullscreen start, then a pager's fullscreen", true,
       {{W::Fullscreen, Step::Escape}, {W::Quiet, Step::PagerEnter}}, false, true, false, true},
      {"Escape from a fullscreen start, the state written again, and fullscreen ticked in the options", true,
       {{W::Fullscreen, Step::Escape}, {W::None, Step::Touch}, {W::None, Step::Tick}}, false, true},
      {"F11 twice at once", false, {{W::None, Step::F11}, {W::None, Step::F11}}, false, false, false, true},
      // SDL follows a change by a request of its own, which may come after the next change and
      // take it back: whichever state the window ends in, the game's and SDL's are that one.
      {"a pager's fullscreen and its leave", false,
       {{W::None, Step::PagerEnter}, {W::Fullscreen, Step::PagerLeave}}, false, std::nullopt},
      {"a pager's leave and its fullscreen at once", true,
       {{W::Fullscreen, Step::PagerLeave}, {W::None, Step::PagerEnter}}, false, std::nullopt},
      {"fullscreen refused, then Escape", false, {{W::None, Step::F11}, {W::Quiet, Step::Escape}}, true, false,
       true},
      // However late the window manager takes the window on, and handles SDL's request at show.
      {"a fullscreen start", true, {}, false, true, false, true, true},
      {"a windowed start", false, {}, false, false, false, true, true},
      {"a fullscreen start refused", true, {}, false, false, true, false, true},
      {"a fullscreen start, then F11 at once", true, {{W::None, Step::F11}}, false, std::nullopt, false, false, true},
      {"a fullscreen start, then Escape in fullscreen", true, {{W::Fullscreen, Step::Escape}}, false, false, false,
       true, true},
  };
}

bool ready(const Desktop& d, const Step& s) {
  switch (s.wait) {
    case Wait::None: return true;
    case Wait::Fullscreen: return d.wm;
    case Wait::Window: return !d.wm;
    case Wait::Quiet: return d.to_wm.empty() && d.to_game.empty();
  }
  return false;
}

// One schedule: at each turn the game reads, the window manager handles, or the next step is
// taken, by weights drawn for the schedule (a game that reads late, a busy window manager). Then
// everything left is handled and read, and time passes for a window manager that does not answer.
// The steps' log when the row's outcome is not met.
std::optional<std::string> run(const Row& row, bool answers, std::mt19937& random) {
  Desktop desktop(row.start_fullscreen, answers, row.refuses, row.taking_on);
  Game game(desktop);
  std::uniform_int_distribution<int> weight(1, 12);
  const int read = weight(random), handle = weight(random), act = weight(random);
  size_t next = 0;
  bool waited = false;
  auto unread = [&] { return !game.quit && !desktop.to_game.empty(); };
  for (int turn = 0; turn < 400 && !game.quit; ++turn) {
    const bool can_act = next < row.steps.size() && ready(desktop, row.steps[next]);
    const int r = unread() ? read : 0, h = desktop.to_wm.empty() ? 0 : handle, a = can_act ? act : 0;
    if (r + h + a == 0) {
      if (next == row.steps.size()) {
        if ((game.state.fullscreen() == desktop.wm && desktop.sdl == desktop.wm) || answers) break;
        game.now += wf::kPatience + 1s;  // nothing comes: time passes
        waited = true;
        game.state.settle(game.now);
        continue;
      }
      return fmt::format("stuck before step {}:{}", next, desktop.log);
    }
    const int pick = std::uniform_int_distribution<int>(0, r + h + a - 1)(random);
    if (pick < r) {
      game.read_step();
    } else if (pick < r + h) {
      desktop.window_manager_step();
    } else {
      const Step& s = row.steps[next++];
      constexpr const char* kNames[] = {"F11", "Escape", "pager-enter", "pager-leave", "touch", "tick"};
      desktop.log += fmt::format(" | {}", kNames[size_t(s.act)]);
      switch (s.act) {
        case Step::F11: desktop.to_game.push_back(ToGame::F11); break;
        case Step::Escape: desktop.to_game.push_back(ToGame::Escape); break;
        case Step::PagerEnter: desktop.to_wm.push_back(ToWm::PagerEnter); break;
        case Step::PagerLeave: desktop.to_wm.push_back(ToWm::PagerLeave); break;
        case Step::Touch: desktop.to_game.push_back(ToGame::State); break;
        case Step::Tick: desktop.to_game.push_back(ToGame::Tick); break;
      }
    }
  }
  if (game.quit != row.quits)
    return fmt::format("{}:{}", game.quit ? "quit" : "did not quit", desktop.log);
  if (game.quit) return std::nullopt;
  const bool wm = desktop.wm, mine = game.state.fullscreen(), sdl = desktop.sdl;
  if (row.ends_fullscreen.value_or(wm) != wm || mine != wm || sdl != wm)
    return fmt::format("window manager {}, game {}, SDL {}:{}", wm, mine, sdl, desktop.log);
  if (row.at_once && waited) return fmt::format("SDL followed only once the patience had passed:{}", desktop.log);
  return std::nullopt;
}

// However the window manager's requests and changes interleave with the game's reads, the game's
// state and SDL's end as the window manager's, the player's last request taken, and one Escape in
// a window quits; under a window manager that answers and under one that does not.
TEST(WmFullscreen, RequestsAndChangesInAnyOrderEndInTheWindowManagersState) {
  for (const Row& row : rows()) {
    for (const bool answers : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", row.name, answers ? "answers" : "no answers"));
      std::mt19937 random(20240611);
      int failed = 0;
      for (int schedule = 0; schedule < 3000 && failed < 3; ++schedule)
        if (const auto wrong = run(row, answers, random)) {
          ++failed;
          ADD_FAILURE() << "schedule " << schedule << ": " << *wrong;
        }
    }
  }
}

// A window manager gone with the game's requests unanswered, then one that runs again keeping the
// window in either state: the game's state and SDL's are the new one's, and its changes from then
// on are the game's at once, SDL's once they are known to be its own (at once under one that
// answers, after the patience under one that does not).
TEST(WmFullscreen, AWindowManagerBackAfterNoneIsFollowedFromTheStateItKeeps) {
  for (const bool answers : {true, false})
    for (const bool keeps : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, the new one keeps it {}", answers ? "answers" : "no answers",
                               keeps ? "in fullscreen" : "in a window"));
      Desktop desktop(false, answers, false, false);
      Game game(desktop);
      game.state.set(true, game.now);
      game.state.set(false, game.now);
      desktop.to_wm.clear();  // the window manager went with them
      desktop.wm = keeps;
      game.state.restart(keeps, game.now);
      EXPECT_EQ(game.state.fullscreen(), keeps);
      EXPECT_EQ(desktop.sdl, keeps);
      while (!desktop.to_wm.empty()) desktop.window_manager_step();
      while (!desktop.to_game.empty()) game.read_step();
      // A pager's change, read before anything else was asked.
      desktop.to_wm.push_back(keeps ? ToWm::PagerLeave : ToWm::PagerEnter);
      desktop.window_manager_step();
      game.read_step();
      EXPECT_EQ(game.state.fullscreen(), !keeps) << desktop.log;
      if (!answers) {
        game.now += wf::kPatience + 1s;
        game.state.settle(game.now);
      }
      while (!desktop.to_wm.empty()) desktop.window_manager_step();
      EXPECT_EQ(desktop.sdl, !keeps) << desktop.log;
    }
}

}  // namespace
