// The launcher as a user meets it: the real window under Xvfb, input by xdotool, the stub game.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl_base/file.hpp"
#include "vl_launcher/app.hpp"
#include "vl_launcher/command.hpp"
#include "vl_launcher/game.hpp"
#include "vl_launcher/settings.hpp"
#include "vl_launcher/tests/scratch.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_testkit/title_props.hpp"
#include "vl_testkit/window_manager.hpp"

namespace fs = std::filesystem;
using namespace vl_launcher;
using namespace vl_launcher::testing::desktop;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int exit_status(std::optional<int> raw) { return raw && WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1; }

// launcher.json with a ROM that validates (the fake ROM inside the scratch folder is written by
// the test before the launcher looks at it).
std::string valid_json(const fs::path& rom, bool close_on_start = false) {
  settings::Settings s;
  s.rom_path = rom.string();
  s.close_on_start = close_on_start;
  return s.to_text();
}

// The files the report's bug-report hint names, in its order.
std::vector<fs::path> attached(const ItemMap& m) {
  for (const Item& it : m.items) {
    std::string_view text = it.label;
    if (!text.starts_with("Please attach ") || !text.ends_with(" to a bug report.")) continue;
    text.remove_prefix(std::string_view("Please attach ").size());
    text.remove_suffix(std::string_view(" to a bug report.").size());
    std::vector<fs::path> out;
    for (size_t at; (at = text.find(" and ")) != std::string_view::npos; text.remove_prefix(at + 5))
      out.emplace_back(std::string(text.substr(0, at)));
    out.emplace_back(std::string(text));
    return out;
  }
  return {};
}

// What each file holds.
std::vector<std::string> contents(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const fs::path& f : files) out.push_back(slurp(f));
  return out;
}

}  // namespace

// A desktop reads the title as the launcher set it, whatever locale the player's environment names.
TEST(LauncherDesktop, TheTitleReachesTheDesktopAsUtf8InEveryLocale) {
  namespace tp = vl_testkit::title_props;
  const tp::Property want{"UTF8_STRING", app::native_options().title};
  for (const auto& locale : tp::locales()) {
    SCOPED_TRACE(locale.name);
    LauncherOptions o;
    o.env.assign(std::begin(tp::kLocaleVariables), std::end(tp::kLocaleVariables));
    o.env.insert(o.env.end(), locale.env.begin(), locale.env.end());
    VL_START_LAUNCHER(l, o);
    const tp::Title t = tp::parse(run(tp::xprop_command(std::to_string(l.window()))).out);
    EXPECT_EQ(t.net_wm_name, want);
    EXPECT_EQ(t.wm_name, want);
    // The program's own text locale, whatever the environment names: SDL's conversions keep nothing.
    EXPECT_EQ(t.locale_name, (tp::Property{"STRING", "C.UTF-8"}));
  }
}

TEST(LauncherDesktop, DefaultWindowAndItsSettingsOnClose) {
  // A relative HOME (the launcher runs in its scratch folder) keeps the paths shown the same in
  // every run, so the golden holds.
  LauncherOptions o;
  o.env = {"HOME=home"};
  VL_START_LAUNCHER(l, o);
  EXPECT_NE(l.xprop("WM_CLASS").find("\"vorlen-launcher\", \"vorlen-launcher\""), std::string::npos) << l.xprop("WM_CLASS");
  EXPECT_NE(l.xprop("WM_NAME").find("\"vorlen launcher\""), std::string::npos);
  EXPECT_NE(l.xprop("WM_NORMAL_HINTS").find("minimum size: 440 by 480"), std::string::npos) << l.xprop("WM_NORMAL_HINTS");
  std::string geometry = run({"xdotool", "getwindowgeometry", std::to_string(l.window())}).out;
  EXPECT_NE(geometry.find("Geometry: 520x640"), std::string::npos) << geometry;

  auto play = l.wait_item("Play");
  ASSERT_TRUE(play);
  EXPECT_TRUE(play->disabled);  // no ROM yet
  l.move_pointer_away();
  fs::path shot = l.dir() / "default.png";
  ASSERT_TRUE(l.screenshot(shot));
  auto matched = match_golden(shot, "default-window");
  EXPECT_TRUE(matched) << matched.error();

  EXPECT_FALSE(fs::exists(l.data_dir() / "launcher.json"));
  l.close();
  EXPECT_EQ(exit_status(l.wait_exit()), 0);
  std::string text = slurp(l.data_dir() / "launcher.json");
  auto read = settings::Settings::from_text(text);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(*read, settings::Settings{});
  size_t keys = 0;
  for (size_t at = text.find("\n  \""); at != std::string::npos; at = text.find("\n  \"", at + 1)) ++keys;
  EXPECT_EQ(keys, 21u);
}

TEST(LauncherDesktop, ReturnPlaysAndTheEndIsReported) {
  vl_launcher::testing::Scratch files;
  fs::path go = files / "go", status = files / "status";
  std::ofstream(status) << "101";
  VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = {"log=", "wait=" + go.string(), "l=boom\\n", "e=boom\\n",
                                                      "exitfrom=" + status.string()},
                                    .launcher_json = valid_json(fake_rom(files / "game.nes"))});
  auto play = l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; });
  ASSERT_TRUE(play) << "Play did not take the focus";
  ASSERT_FALSE(play->find("Play")->disabled);
  l.key("Return");
  auto running = l.wait_item("Game running\xE2\x80\xA6");
  ASSERT_TRUE(running) << "Return did not start the game";
  EXPECT_TRUE(running->disabled);
  EXPECT_TRUE(l.map().has("Close the game window to come back here."));
  fs::path shot = l.dir() / "running.png";
  ASSERT_TRUE(l.screenshot(shot));
  EXPECT_EQ(pixel(shot, int(running->x0) + 4, int(running->y0) + 4), "srgb(60,60,60)");

  // The stub's arguments are the command line of the saved settings; the program is absolute.
  ASSERT_TRUE(l.wait_for([&](const ItemMap&) { return fs::exists(l.stub_record()); }));
  settings::Settings saved = settings::Settings::load(l.data_dir() / "launcher.json");
  EXPECT_EQ(recorded_args(l.stub_record()), settings::build_args(saved, l.data_dir(), l.dir()));
  EXPECT_TRUE(fs::path(VL_STUB_GAME).is_absolute());

  // The end is noticed without any input.
  std::ofstream(go) << "";
  auto ended = l.wait_for([](const ItemMap& m) { return m.has("The game stopped (exit code 101)."); });
  ASSERT_TRUE(ended);
  // The launcher's copies of the game's log and output; the note names the copy of the log.
  const std::vector<fs::path> kept = attached(*ended);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(ended->has(game::panic_note(kept[0])));
  EXPECT_EQ(kept[0].filename(), "vl-native.log");
  EXPECT_EQ(kept[1].filename(), "last-game.log");
  EXPECT_EQ(kept[0].parent_path().parent_path(), l.data_dir() / "crash-reports");
  EXPECT_EQ(contents(kept), (std::vector<std::string>{"boom\n", "boom\n"}));
  ASSERT_TRUE(ended->has("game-log"));
  EXPECT_EQ(ended->find("game-log")->text, "boom");

  // A new Play removes the report at once; a clean end leaves none and re-reads the notice.
  fs::remove(go);
  std::ofstream(status) << "0";
  ASSERT_TRUE(l.click("Play"));
  auto again = l.wait_for([](const ItemMap& m) { return m.has("Game running\xE2\x80\xA6"); });
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has("The game stopped (exit code 101)."));
  std::ofstream(l.data_dir() / "gpu-backend-guard.txt") << "crashed Vulkan\n";
  std::ofstream(go) << "";
  auto clean = l.wait_for([](const ItemMap& m) { return !m.has("Game running\xE2\x80\xA6"); });
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->has("game-log"));
  auto notice = game::gpu_guard_notice("crashed Vulkan\n");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(clean->has(*notice));
}

// A stopped game's reason through the real window: a refused start (its error, then 88 lines of
// usage) and a crash (its panic line, then 40 frames of backtrace). The reason is drawn whole
// inside the window, with no scrolling; the report below it shows its end, moves with the wheel
// and stays where the player left it.
TEST(LauncherDesktop, TheReasonAGameStoppedIsShownWholeAndTheReportScrolls) {
  // A blank-separated step's text.
  auto step_text = [](std::string text) {
    for (size_t at; (at = text.find(' ')) != std::string::npos;) text.replace(at, 1, "\\x20");
    return text;
  };
  const std::string refused = "vl-native: --widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '99'";
  const std::string panic =
      "PANIC on thread 'main': the tile cache lost its bank: index out of bounds: the len is 3 but the index is 7";
  std::string frames = "backtrace:\\n";
  for (int i = 0; i < 40; ++i) frames += fmt::format("  {:2}: vl-native(+0x{:x}) [0x{:x}]\\n", i, 0x41000 + 97 * i, 0x55d0c041000 + 97 * i);
  struct Row {
    const char* golden;
    int status;
    std::string reason;
    std::vector<std::string> steps;
    std::string last_line;
  };
  const Row rows[] = {
      {"report-refused-start", 2, refused, {"e=" + step_text(refused) + "\\n", "n=88", "exit=2"}, "line 88"},
      {"report-panic", 101, panic, {"e=" + step_text(panic + "\\n" + frames), "exit=101"},
       fmt::format("  39: vl-native(+0x{:x}) [0x{:x}]", 0x41000 + 97 * 39, 0x55d0c041000 + 97 * 39)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    // A HOME inside the launcher's own working folder, named through /proc/self/cwd, and a relative
    // ROM keep the paths shown the same in every run, so the golden holds.
    settings::Settings s;
    s.rom_path = "game.nes";
    VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = row.steps, .launcher_json = s.to_text(),
                                         .env = {"HOME=/proc/self/cwd/home"}});
    fake_rom(l.dir() / "game.nes");
    // A frame, which finds the ROM: the pointer first leaves the place the last row's launcher left
    // it, so that the move away is an event even when this window opened where that one was.
    l.xdotool({"mousemove", "--window", "{window}", "1", "1"});
    ASSERT_TRUE(l.move_pointer_away());
    ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; }));
    l.key("Return");
    const std::string stopped = fmt::format("The game stopped (exit code {}).", row.status);
    ASSERT_TRUE(l.wait_for([&](const ItemMap& m) { return m.has(stopped) && m.idle; })) << l.map().frame;
    ASSERT_TRUE(l.move_pointer_away());
    const ItemMap m = l.map();

    // The reason, whole, inside what the window shows.
    const Item* reason = m.find(row.reason);
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text, row.reason);
    EXPECT_GE(reason->x0, reason->clip_x0);
    EXPECT_LE(reason->x1, reason->clip_x1 + 0.5f);
    EXPECT_GE(reason->y0, 0);
    EXPECT_LE(reason->y1, m.height);
    EXPECT_GT(reason->y1 - reason->y0, 20) << "wrapped to the window";
    // The report shows its end.
    const Item* box = m.find("game-log");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text.ends_with(row.last_line)) << box->text;
    auto scroll = [](const ItemMap& map) {
      std::pair<int, int> at{-1, -1};
      if (const Item* it = map.find("game-log/scroll")) std::sscanf(it->text.c_str(), "%d of %d", &at.first, &at.second);
      return at;
    };
    const auto [end, max] = scroll(m);
    EXPECT_GT(max, 0);
    EXPECT_EQ(end, max);
    fs::path shot = l.dir() / "report.png";
    ASSERT_TRUE(l.screenshot(shot));
    auto matched = match_golden(shot, row.golden);
    EXPECT_TRUE(matched) << matched.error();

    // Three steps of the wheel up over the report, then the pointer away and a click on another tab.
    l.xdotool({"mousemove", "--window", "{window}", std::to_string(int((box->x0 + box->x1) / 2)),
               std::to_string(int((box->y0 + box->y1) / 2)), "click", "--repeat", "3", "4"});
    auto moved = l.wait_for([&](const ItemMap& now) { return now.idle && scroll(now).first < max; });
    ASSERT_TRUE(moved) << "the wheel did not move the report";
    const int left_at = scroll(*moved).first;
    ASSERT_TRUE(l.click("Enhancements"));
    ASSERT_TRUE(l.move_pointer_away());
    auto after = l.wait_for([](const ItemMap& now) { return now.idle && now.has("game-log/scroll"); });
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->has(row.reason));
    EXPECT_EQ(scroll(*after), std::pair(left_at, max)) << "not kept where the player left it";
  }
}

// A game program whose reason holds 30,000 characters of one to four bytes: the first line of a
// refused start, and the last "vl-native: " line of its error at the end; and one of 58,900, more
// than the launcher keeps of a line. The launcher draws on: the reason's first characters marked
// as cut with its whole length (the toolkit cannot draw it whole), the line in the report below.
TEST(LauncherDesktop, AReasonTooLongToDrawIsDrawnCut) {
  auto said = [](size_t chars) {
    const char* const cycle[] = {"r", "e", "f", "\xC3\xBC", "s", "\xE2\x82\xAC", "d", "\xF0\x9D\x84\x9E"};
    std::string out = "vl-native: --rom: ";
    for (size_t i = 18; i < chars; ++i) out += cycle[i % std::size(cycle)];
    return out;
  };
  auto step = [](const std::string& text) { return "e=vl-native:\\x20--rom:\\x20" + text.substr(18) + "\\n"; };
  auto first_chars = [](const std::string& text, size_t n) {
    size_t at = 0;
    for (size_t seen = 0; at < text.size(); ++at)
      if ((text[at] & 0xC0) != 0x80 && seen++ == n) break;
    return text.substr(0, at);
  };
  const std::string huge = said(30000), longer = said(58900);
  ASSERT_GT(longer.size(), game::LineSplitter::kMaxLine);
  struct Row {
    int status;
    std::string shown;
    size_t chars;
    std::vector<std::string> steps;
  } rows[] = {{2, huge, 30000, {step(huge), "n=88", "exit=2"}},
              {1, huge, 30000, {"n=30", step(huge), "exit=1"}},
              {1, longer, 58900, {"n=30", step(longer), "exit=1"}}};
  vl_launcher::testing::Scratch files;
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}, {} characters", row.status, row.chars));
    const std::string json = valid_json(fake_rom(files / "game.nes"));
    VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = row.steps, .launcher_json = json});
    const std::string stopped = fmt::format("The game stopped (exit code {}).", row.status);
    ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; }));
    l.key("Return");
    auto ended = l.wait_for([&](const ItemMap& m) { return (m.has(stopped) && m.idle) || l.process().ended(); });
    ASSERT_FALSE(l.process().ended()) << slurp(l.output());
    ASSERT_TRUE(ended);
    const auto drawn = std::find_if(ended->items.begin(), ended->items.end(), [&](const Item& it) {
      return it.label.starts_with(row.shown.substr(0, 40)) && it.label.size() < 20000;
    });
    ASSERT_NE(drawn, ended->items.end()) << "the reason's start is not drawn";
    const std::string mark = fmt::format("\xE2\x80\xA6 (cut: {} characters in all)", row.chars);
    EXPECT_TRUE(drawn->label == first_chars(row.shown, 4096) + mark) << drawn->label.substr(drawn->label.size() - 60);
    ASSERT_TRUE(ended->has("game-log"));
    // The line whole, or as much as the launcher keeps of it, marked.
    const std::string& report = ended->find("game-log")->text;
    const bool whole = row.shown.size() <= game::LineSplitter::kMaxLine;
    EXPECT_NE(report.find(whole ? row.shown : first_chars(row.shown, 1000)), std::string::npos) << "not in the report";
    EXPECT_EQ(report.find(mark) != std::string::npos, !whole);
    // It draws on.
    ASSERT_TRUE(l.move_pointer_away());
    EXPECT_FALSE(l.process().ended());
    EXPECT_TRUE(l.map().has(drawn->label));
  }
}

// A 520x453 window showing the Play tab scrolled down with "Advanced" open; a game that ends with
// a report too tall for it to fit below the tab, which turns the window into a page that scrolls.
// The tab stays as the player left it.
TEST(LauncherDesktop, AReportThatChangesTheLayoutLeavesTheTabAsThePlayerLeftIt) {
  vl_launcher::testing::Scratch files;
  const fs::path go = files / "go";
  std::string reason = "vl-native: --rom:";
  while (reason.size() < 1500) reason += " the file named here is not there";
  std::string step = "e=" + reason + "\\n";
  for (size_t at; (at = step.find(' ')) != std::string::npos;) step.replace(at, 1, "\\x20");
  VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = {"wait=" + go.string(), step, "n=88", "exit=2"},
                                       .launcher_json = valid_json(fake_rom(files / "game.nes"))});
  ASSERT_TRUE(l.resize(520, 453));
  const auto top = l.settled_item("Your game file");
  ASSERT_TRUE(top);
  l.xdotool({"mousemove", "--window", "{window}", "260", "150", "click", "--repeat", "10", "5"});
  ASSERT_TRUE(l.wait_for([&](const ItemMap& m) { return m.idle && m.find("Your game file")->y0 < top->y0 - 100; }))
      << "the wheel did not scroll the tab";
  ASSERT_TRUE(l.click("Advanced"));
  ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.idle && m.find("Advanced")->state == "open"; }));
  ASSERT_TRUE(l.click("Play"));
  ASSERT_TRUE(l.wait_item("Game running\xE2\x80\xA6"));
  ASSERT_TRUE(l.move_pointer_away());
  const auto before = l.wait_for([](const ItemMap& m) { return m.idle && m.has("Game running\xE2\x80\xA6"); });
  ASSERT_TRUE(before);
  std::ofstream(go).put('\n');
  const auto after = l.wait_for([&](const ItemMap& m) { return m.idle && m.has(reason); });
  ASSERT_TRUE(after);
  const Item* play = after->find("Play");
  ASSERT_TRUE(play);
  EXPECT_GT(play->y1, after->height) << "the report fits: no change of layout";
  // Scrolled as it was (the page's scroll bar may wrap a line below its top differently).
  ASSERT_TRUE(after->has("Your game file"));
  EXPECT_EQ(after->find("Your game file")->y0, before->find("Your game file")->y0);
  ASSERT_TRUE(after->has("Advanced"));
  EXPECT_EQ(after->find("Advanced")->state, "open");
}

namespace {

// Launchers on one data folder in XDG_DATA_HOME, on the display given (none: the shared one).
struct SharedFolder {
  vl_launcher::testing::Scratch files;
  fs::path xdg = files / "xdg", data = xdg / "vorlen";
  settings::Settings s;
  SharedFolder() {
    s.rom_path = fake_rom(files / "game.nes").string();
    fs::create_directories(data);
    std::ofstream(data / "launcher.json") << s.to_text();
  }
  LauncherOptions options(std::vector<std::string> steps, std::optional<std::string> display = std::nullopt) const {
    return LauncherOptions{
        .stub_steps = std::move(steps), .env = {"XDG_DATA_HOME=" + xdg.string()}, .display = display};
  }
};

// Whether the file comes to hold the text.
bool holds(const fs::path& file, std::string_view text) {
  for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms))
    if (slurp(file) == text) return true;
  return false;
}

// The game's first line on its output once its log in `folder` is open (the stub's "crumb").
std::string opened_log_line(const fs::path& folder) {
  return "[vl] vl-native 0.1.0 on linux x86_64 (log: \"" + (folder / "vl-native.log").string() + "\")\n";
}

void play(Launcher& l) {
  ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; }));
  l.key("Return");
}

}  // namespace

// Two launchers on one data folder: A's game crashes after B's has started, which put a new
// last-game.log in place and moved A's vl-native.log aside. A's report names the copies it kept of
// A's own output and log.
TEST(LauncherDesktop, ACrashAfterAnotherStartNamesCopiesOfItsOwnFiles) {
  SharedFolder f;
  const fs::path go_a = f.files / "go-a", go_b = f.files / "go-b";
  VL_START_LAUNCHER(a, f.options({"log=", "l=A\\n", "o=A\\x20started\\n", "wait=" + go_a.string(),
                                  "e=PANIC\\x20on\\x20thread\\x20'main':\\x20A\\n", "exit=101"}));
  VL_START_LAUNCHER(b, f.options({"log=", "l=B\\n", "o=B\\x20started\\n", "wait=" + go_b.string()}));
  play(a);
  ASSERT_TRUE(holds(f.data / "vl-native.log", "A\n"));
  ASSERT_TRUE(holds(f.data / "last-game.log", "A started\n"));
  // A frame of A's launcher that began after its game's log was made.
  const uint64_t frame = a.map().frame;
  ASSERT_TRUE(a.wait_for([&](const ItemMap& m) { return m.frame >= frame + 2; }));
  play(b);
  ASSERT_TRUE(holds(f.data / "vl-native.log", "B\n"));
  ASSERT_TRUE(holds(f.data / "last-game.log", "B started\n"));

  std::ofstream(go_a) << "";
  auto ended = a.wait_for([](const ItemMap& m) { return m.has("The game stopped (exit code 101).") && m.idle; });
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->find("game-log")->text, "A started\nPANIC on thread 'main': A");
  EXPECT_TRUE(ended->has(game::panic_note(attached(*ended).front())));
  EXPECT_EQ(contents(attached(*ended)), (std::vector<std::string>{"A\n", "A started\nPANIC on thread 'main': A\n"}));
  EXPECT_EQ(slurp(f.data / "vl-native.prev.log"), "A\n");

  std::ofstream(go_b) << "";
  EXPECT_TRUE(b.wait_for([](const ItemMap& m) { return m.has("Play"); }));
}

// Under a window manager, A's game crashes while nothing else runs; then another launcher on the
// same data folder starts a game, or the game is started from a terminal: each replaces the game's
// log (and a launcher the output log too). A's report, still on screen, names files that hold A's
// output and log all the same.
TEST(LauncherDesktop, ACrashReportNamesFilesNoLaterStartReplaces) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "the game from a terminal" : "another launcher");
    VL_START_WM(wm, 1280, 1024);
    SharedFolder f;
    VL_START_LAUNCHER(a, f.options({"log=", "crumb", "l=A\\n", "o=A\\x20started\\n",
                                    "e=PANIC\\x20on\\x20thread\\x20'main':\\x20A\\n", "exit=101"},
                                   wm.display()));
    play(a);
    auto ended = a.wait_for([](const ItemMap& m) { return m.has("The game stopped (exit code 101).") && m.idle; });
    ASSERT_TRUE(ended);
    const std::vector<fs::path> files = attached(*ended);
    const std::vector<std::string> a_files = {"A\n",
                                              opened_log_line(f.data) + "A started\nPANIC on thread 'main': A\n"};
    EXPECT_EQ(contents(files), a_files);

    if (terminal) {
#ifdef VL_NATIVE_BIN
      // The game itself, on a ROM it refuses: it moves A's log aside and starts its own.
      auto game = Process::spawn({VL_NATIVE_BIN, "--rom", fake_rom(f.files / "refused.nes").string()},
                                 {"XDG_DATA_HOME=" + f.xdg.string()}, f.files / "terminal.txt");
      ASSERT_TRUE(game) << game.error();
      ASSERT_TRUE(holds(f.data / "vl-native.prev.log", "A\n"));
      const auto started = [&] { return slurp(f.data / "vl-native.log").find(" vl-native ") != std::string::npos; };
      for (auto deadline = std::chrono::steady_clock::now() + kPatience;
           !started() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(started()) << slurp(f.files / "terminal.txt");
      game->end();
#else
      auto game = Process::spawn({VL_STUB_GAME, "log=", "l=T\\n", "o=T\\n"}, {"XDG_DATA_HOME=" + f.xdg.string()});
      ASSERT_TRUE(game) << game.error();
      EXPECT_EQ(exit_status(game->wait()), 0);
      ASSERT_EQ(slurp(f.data / "vl-native.log"), "T\n");
#endif
    } else {
      VL_START_LAUNCHER(b, f.options({"log=", "l=B\\n", "o=B\\x20started\\n", "exit=0"}, wm.display()));
      play(b);
      ASSERT_TRUE(holds(f.data / "vl-native.log", "B\n"));
      ASSERT_TRUE(holds(f.data / "last-game.log", "B started\n"));
      EXPECT_TRUE(b.wait_for([](const ItemMap& m) { return m.has("Play"); }));
    }
    // A's window, drawn again, asks for the same files, which still hold A's.
    ASSERT_TRUE(a.move_pointer_away());
    const ItemMap now = a.map();
    EXPECT_TRUE(now.has("The game stopped (exit code 101)."));
    EXPECT_EQ(attached(now), files);
    EXPECT_EQ(contents(attached(now)), a_files);
  }
}

// The player's own folders in crash-reports, numbered as the launcher numbers its own, each with
// a note: a crash through the launcher leaves every one as it was and keeps its copies beside
// them, which its report names. So too where renames take no flags, as on NFS or ecryptfs, where
// an empty folder of the player's is not taken either.
TEST(LauncherDesktop, ACrashKeepsItsCopiesBesideThePlayersFolders) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "rename flags refused" : "rename flags taken");
    vl_launcher::testing::Scratch files;
    LauncherOptions options{.stub_steps = {"log=", "crumb", "l=A\\n", "o=A\\x20started\\n",
                                           "e=PANIC\\x20on\\x20thread\\x20'main':\\x20A\\n", "exit=101"},
                            .launcher_json = valid_json(fake_rom(files / "game.nes"))};
    if (refused) options.env.push_back(std::string("LD_PRELOAD=") + VL_RENAME_FLAGS_PRELOAD);
    VL_START_LAUNCHER(l, options);
    if (refused) {
      const std::string maps = slurp("/proc/" + std::to_string(l.process().pid()) + "/maps");
      ASSERT_NE(maps.find(VL_RENAME_FLAGS_PRELOAD), std::string::npos) << "the launcher runs without the refusal";
    }
    const fs::path reports = l.data_dir() / "crash-reports";
    for (int i = 1; i <= 8; ++i) {
      fs::create_directories(reports / std::to_string(i));
      std::ofstream(reports / std::to_string(i) / "my-notes.txt") << "note " << i << "\n";
    }
    if (refused) fs::create_directories(reports / "9");
    play(l);
    auto ended = l.wait_for([](const ItemMap& m) { return m.has("The game stopped (exit code 101).") && m.idle; });
    ASSERT_TRUE(ended);
    const fs::path kept = reports / (refused ? "10" : "9");
    EXPECT_EQ(attached(*ended), (std::vector<fs::path>{kept / "vl-native.log", kept / "last-game.log"}));
    EXPECT_EQ(contents(attached(*ended)),
              (std::vector<std::string>{"A\n",
                                        opened_log_line(l.data_dir()) + "A started\nPANIC on thread 'main': A\n"}));
    EXPECT_TRUE(ended->has(game::panic_note(kept / "vl-native.log")));
    for (int i = 1; i <= 8; ++i) {
      SCOPED_TRACE(i);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(reports / std::to_string(i)))
        names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"my-notes.txt"});
      EXPECT_EQ(slurp(reports / std::to_string(i) / "my-notes.txt"), "note " + std::to_string(i) + "\n");
    }
    if (refused) {
      EXPECT_TRUE(fs::is_directory(reports / "9") && fs::is_empty(reports / "9"));
    }
  }
}

TEST(LauncherDesktop, PlayTakesTheFocusOnceTheProblemsAreGone) {
  vl_launcher::testing::Scratch files;
  fs::path rom = files / "later.nes";
  VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = {"exit=0"}, .launcher_json = valid_json(rom)});
  auto play = l.wait_item("Play");
  ASSERT_TRUE(play);
  EXPECT_TRUE(play->disabled);
  l.key("Return");
  fake_rom(rom);
  l.move_pointer_away();  // a frame, which checks the settings again
  ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; }));
  EXPECT_FALSE(fs::exists(l.stub_record())) << "Return on the disabled button started the game";
  l.key("space");  // ImGui's own key for a focused button
  EXPECT_TRUE(l.wait_for([&](const ItemMap&) { return fs::exists(l.stub_record()); }));
}

TEST(LauncherDesktop, CloseOnStartLeavesTheGameRunning) {
  vl_launcher::testing::Scratch files;
  fs::path go = files / "go", pid = files / "pid";
  settings::Settings s;
  s.rom_path = fake_rom(files / "game.nes").string();
  s.close_on_start = true;
  s.multiplayer = settings::Multiplayer::Host;
  s.room = "room-1";
  s.ice = "turn:turn.example:3478 username=u credential=sekrit";
  VL_START_LAUNCHER(l, LauncherOptions{.stub_steps = {"pid=" + pid.string(), "wait=" + go.string()},
                                    .launcher_json = s.to_text()});
  ASSERT_TRUE(l.wait_for([](const ItemMap& m) { return m.find("Play")->state == "focused"; }));
  l.key("Return");
  EXPECT_EQ(exit_status(l.wait_exit()), 0);
  ASSERT_TRUE(l.wait_for([&](const ItemMap&) { return fs::exists(pid) && fs::file_size(pid) > 0; }));
  pid_t game = std::stoi(slurp(pid));
  EXPECT_EQ(::kill(game, 0), 0) << "the game ended with the launcher";
  std::ofstream(go) << "";
  // Let it see the file before the folder goes (gone or a zombie of whoever adopted it).
  ASSERT_TRUE(l.wait_for([&](const ItemMap&) {
    std::string stat = slurp("/proc/" + std::to_string(game) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
  }));
  EXPECT_EQ(settings::Settings::load(l.data_dir() / "launcher.json"), s);

  // The TURN credential went through a private file, not the command line.
  std::vector<std::string> args = recorded_args(l.stub_record());
  if (settings::ice_goes_to_file(s)) {
    auto at = std::find(args.begin(), args.end(), "--ice");
    ASSERT_NE(at, args.end());
    fs::path ice = l.data_dir() / settings::kIceFileName;
    EXPECT_EQ(at[1], "@" + ice.string());
    struct stat st{};
    ASSERT_EQ(::stat(ice.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(slurp(ice).find("credential=sekrit"), std::string::npos);
  }
  for (const std::string& a : args) EXPECT_EQ(a.find("sekrit"), std::string::npos) << a;
}

// An empty SDL_VIDEODRIVER names no driver: SDL would try its off-screen one.
TEST(LauncherDesktop, NoDisplayIsAnErrorAndTouchesNoFile) {
  for (const char* driver : {"SDL_VIDEODRIVER", "SDL_VIDEODRIVER="}) {
    SCOPED_TRACE(driver);
    vl_launcher::testing::Scratch home;
    fs::path out = home / "out.txt";
    auto p = Process::spawn({VL_LAUNCHER_BIN_FOR_TESTS},
                            {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", driver, "HOME=" + home.dir().string()},
                            out, home.dir());
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(exit_status(p->wait()), 1);
    std::string text = slurp(out);
    // Display libraries may write lines of their own first.
    size_t last = text.rfind('\n', text.size() - 2);
    EXPECT_TRUE(text.substr(last == std::string::npos ? 0 : last + 1).starts_with("Error: VideoInit(")) << text;
    fs::remove(out);
    EXPECT_TRUE(fs::is_empty(home.dir()));
  }
}

TEST(LauncherDesktop, FailedSaveAtExitIsReported) {
  VL_START_LAUNCHER(l, LauncherOptions{});
  // The data folder's place is taken by a regular file.
  fs::remove_all(l.data_dir());
  std::ofstream(l.data_dir()) << "in the way";
  l.close();
  EXPECT_EQ(exit_status(l.wait_exit()), 0);
  std::string out = slurp(l.output());
  const std::string file = vl_base::file::quoted_path(l.data_dir() / "launcher.json");
  EXPECT_NE(out.find("Could not save launcher settings to " + file + ": "), std::string::npos) << out;
}
