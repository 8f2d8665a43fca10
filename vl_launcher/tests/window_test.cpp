// The launcher window's state and one drawn frame, headless (no display, no GL), with the stub
// game started for real.
#include "vl_launcher/ui/window.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_launcher/app.hpp"
#include "vl_launcher/command.hpp"
#include "vl_launcher/tests/scratch.hpp"
#include "vl_launcher/ui/widgets.hpp"
#include "vl_base/file.hpp"
#include "vl_testkit/not_files.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_testkit/sync_fault.hpp"

namespace fs = std::filesystem;
using namespace vl_launcher;
using namespace vl_launcher::ui;
using vl_enh_ui::testing::Seen;
using vl_launcher::testing::Scratch;

namespace {

using vl_base::file::quoted_path;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Settings that validate: a ROM and the stub as the game program.
settings::Settings playable(const Scratch& dir) {
  settings::Settings s;
  s.rom_path = dir.put("game.nes", std::string("NES\x1A", 4) + std::string(12, '\0')).string();
  s.game_bin_override = VL_STUB_GAME;
  return s;
}

void wait_end(LauncherState& state) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (state.running && std::chrono::steady_clock::now() < deadline) {
    state.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(state.running) << "the stub did not end";
}

std::vector<std::string> recorded_args(const fs::path& record) {
  std::vector<std::string> out;
  std::istringstream in(slurp(record));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("arg ")) out.push_back(line.substr(4));
  return out;
}

// A blank-separated step's text.
std::string step_text(std::string text) {
  for (size_t at; (at = text.find(' ')) != std::string::npos;) text.replace(at, 1, "\\x20");
  return text;
}

// A refused start's report: its reason, then the last lines of its usage.
game::GameExit refused(const std::string& reason) {
  game::GameExit exit{"exit code 2", {reason}, std::nullopt, std::nullopt, false};
  for (int i = 70; i <= 88; ++i) exit.lines.push_back("line " + std::to_string(i));
  exit.reason = reason;
  return exit;
}

// The report's scroll as its box reports it: (y, max); (-1, -1) while it is not drawn.
std::pair<int, int> report_scroll(const vl_enh_ui::testing::Headless& gui) {
  std::pair<int, int> at{-1, -1};
  if (const Seen* s = gui.find("game-log/scroll")) std::sscanf(s->text.c_str(), "%d of %d", &at.first, &at.second);
  return at;
}

// The colours of what the last frame showed inside the widget's rectangle (drawn there and not
// clipped away): its text's, for a line of text.
std::set<ImU32> glyph_colours(const Seen& s) {
  std::set<ImU32> out;
  const ImDrawData* drawn = ImGui::GetDrawData();
  for (int l = 0; l < drawn->CmdListsCount; ++l) {
    const ImDrawList& list = *drawn->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer)
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
        const ImVec2 p = v.pos;
        const ImVec4 clip = cmd.ClipRect;
        const bool shown = p.x >= clip.x && p.x <= clip.z && p.y >= clip.y && p.y <= clip.w;
        if (shown && p.x > s.min.x && p.x < s.max.x && p.y > s.min.y && p.y < s.max.y) out.insert(v.col);
      }
  }
  return out;
}

struct StubEnv {
  StubEnv(const std::string& steps, const fs::path& record) {
    ::setenv("VL_STUB_STEPS", steps.c_str(), 1);
    ::setenv("VL_STUB_RECORD", record.c_str(), 1);
  }
  ~StubEnv() {
    ::unsetenv("VL_STUB_STEPS");
    ::unsetenv("VL_STUB_RECORD");
  }
};

}  // namespace

TEST(LauncherWindow, TabLabelsFollowTheSettings) {
  settings::Settings s;
  EXPECT_EQ(tab_label(Tab::Play, s), "Play");
  EXPECT_EQ(tab_label(Tab::Enhancements, s), "Enhancements");
  EXPECT_EQ(tab_label(Tab::Randomizer, s), "ROM randomizer");
  s.enhancements.rando.seed = 7;  // the seed alone is no gameplay change
  EXPECT_EQ(tab_label(Tab::Enhancements, s), "Enhancements");
  s.enhancements.cheats.invincible = true;
  s.rando.enabled = true;
  EXPECT_EQ(tab_label(Tab::Enhancements, s), "Enhancements (on)");
  EXPECT_EQ(tab_label(Tab::Randomizer, s), "ROM randomizer (on)");
}

TEST(LauncherWindow, SamePathComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/p/packs/a", "/p/packs/a/", true},  {"/p//packs/a", "/p/packs/a", true},
      {"/p/./packs/a", "/p/packs/a", true}, {"./a", "a", true},
      {"/p/x/../a", "/p/a", false},         {"/p/a", "p/a", false},
      {"/p/a", "/p/ab", false},             {"/p/a", "/p/a/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(LauncherWindow, CustomFolderRuleAtCreationAndRescan) {
  Scratch dir;
  fs::path packs = dir.folder("data/packs");
  dir.put("data/packs/Sample HD/pack.json", "{}");
  fs::path root = packs / "Sample HD";
  struct Case {
    std::string hd_pack;
    bool custom;
  };
  const Case cases[] = {
      {"", false}, {"   ", false}, {root.string(), false}, {root.string() + "/", false},
      {"  " + (packs / "." / "Sample HD").string() + " ", false}, {(dir / "elsewhere").string(), true},
  };
  for (const Case& c : cases) {
    settings::Settings s;
    s.hd_pack = c.hd_pack;
    LauncherState state(s, dir / "data");
    EXPECT_EQ(state.hd_custom, c.custom) << "'" << c.hd_pack << "'";
  }
  settings::Settings s;
  s.hd_pack = (packs / "Later").string();
  LauncherState state(s, dir / "data");
  EXPECT_TRUE(state.hd_custom);
  state.pack_warning.emplace("x", std::nullopt);
  dir.put("data/packs/Later/pack.json", "{}");
  state.rescan_packs();
  EXPECT_FALSE(state.hd_custom);
  EXPECT_EQ(state.packs.size(), 2u);
  EXPECT_FALSE(state.pack_warning);
}

TEST(LauncherWindow, PlayRefusesInvalidSettingsWithoutWriting) {
  Scratch dir;
  settings::Settings s;
  s.scale = 9;
  LauncherState state(s, dir / "data");
  state.status = "old";
  auto played = state.play();
  ASSERT_FALSE(played);
  EXPECT_NE(played.error().find('\n'), std::string::npos) << played.error();  // two problems
  EXPECT_FALSE(state.status);
  EXPECT_FALSE(fs::exists(dir / "data"));
  EXPECT_FALSE(state.running);
}

TEST(LauncherWindow, PlayStartsTheGameAndReportsItsEnd) {
  Scratch dir;
  LauncherState state(playable(dir), dir / "data");
  {
    StubEnv env("e=boom\\n exit=101", dir / "record.txt");
    ASSERT_TRUE(state.play());
  }
  EXPECT_TRUE(fs::exists(dir / "data" / "launcher.json"));
  ASSERT_TRUE(state.running);
  wait_end(state);
  ASSERT_TRUE(state.last_exit);
  EXPECT_EQ(state.last_exit->summary, "exit code 101");
  EXPECT_TRUE(state.last_exit->panic_note);
  EXPECT_EQ(state.last_exit->lines, std::vector<std::string>{"boom"});
  EXPECT_EQ(recorded_args(dir / "record.txt"), settings::build_args(state.settings, dir / "data", fs::current_path()));

  // A new start clears the old report at once; a clean end leaves none and reads the notice.
  dir.put("data/gpu-backend-guard.txt", "crashed Vulkan\n");
  {
    StubEnv env("exit=0", dir / "record.txt");
    ASSERT_TRUE(state.play());
  }
  EXPECT_FALSE(state.last_exit);
  EXPECT_FALSE(state.gpu_notice);
  wait_end(state);
  ASSERT_TRUE(state.last_exit);
  EXPECT_TRUE(state.last_exit->success);
  EXPECT_TRUE(state.gpu_notice);
}

TEST(LauncherWindow, FailedSaveStillStartsTheGame) {
  Scratch dir;
  dir.folder("data/launcher.json/blocked");  // a folder where the file should go
  LauncherState state(playable(dir), dir / "data");
  StubEnv env("exit=0", dir / "record.txt");
  ASSERT_TRUE(state.play());
  ASSERT_TRUE(state.status);
  EXPECT_TRUE(state.status->starts_with("Could not save launcher settings to " + quoted_path(dir / "data/launcher.json") +
                                        ": "))
      << *state.status;
  wait_end(state);
  EXPECT_TRUE(fs::exists(dir / "record.txt"));
}

TEST(LauncherWindow, PlayFailuresGiveTheirText) {
  Scratch dir;
  settings::Settings s = playable(dir);
  s.game_bin_override = (dir / "missing-game").string();
  LauncherState state(s, dir / "data");
  auto played = state.play();
  ASSERT_FALSE(played);
  EXPECT_NE(played.error().find("missing-game"), std::string::npos) << played.error();

  // A program that exists but cannot be run.
  state.settings.game_bin_override = dir.put("not-a-program", "text").string();
  ::chmod(state.settings.game_bin_override.c_str(), 0755);
  played = state.play();
  ASSERT_FALSE(played);
  EXPECT_TRUE(played.error().starts_with("Could not start " + quoted_path(state.settings.game_bin_override) + ": "))
      << played.error();
}

namespace {

// Playable settings that host a room through a TURN server with a credential.
settings::Settings hosting_with_credential(const Scratch& dir) {
  settings::Settings s = playable(dir);
  s.multiplayer = settings::Multiplayer::Host;
  s.room = "room1";
  s.ice = "turn:turn.example:3478 username=u credential=sekrit";
  return s;
}

}  // namespace

TEST(LauncherWindow, IceCredentialTravelsInAPrivateFile) {
  Scratch dir;
  LauncherState state(hosting_with_credential(dir), dir / "data");
  if (!settings::ice_goes_to_file(state.settings)) GTEST_SKIP() << "the ICE text goes on the command line";
  StubEnv env("exit=0", dir / "record.txt");
  ASSERT_TRUE(state.play()) << "";
  wait_end(state);
  fs::path ice = dir / "data" / settings::kIceFileName;
  struct stat st{};
  ASSERT_EQ(::stat(ice.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(ice).find("credential=sekrit"), std::string::npos);
  std::vector<std::string> args = recorded_args(dir / "record.txt");
  auto at = std::find(args.begin(), args.end(), "--ice");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(at[1], "@" + settings::ice_file_path(dir / "data", fs::current_path()).string());
  for (const std::string& a : args) EXPECT_EQ(a.find("sekrit"), std::string::npos) << a;
}

// A folder whose sync fails after the rename: the settings and the ICE file have landed, the
// status says so, and the game starts with them.
TEST(LauncherWindow, AWriteWhoseFolderCannotBeSyncedIsSaidAsLanded) {
  Scratch dir;
  const settings::Settings s = hosting_with_credential(dir);
  LauncherState state(s, dir / "data");
  StubEnv env("exit=0", dir / "record.txt");
  const fs::path data = dir / "data";
  {
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    ASSERT_TRUE(state.play());
  }
  wait_end(state);
  const std::string unsynced = ", but sync " + quoted_path(data) + ": Input/output error";
  EXPECT_EQ(state.status, "Launcher settings saved to " + quoted_path(data / "launcher.json") + unsynced +
                              "\nICE servers saved to " + quoted_path(data / settings::kIceFileName) + unsynced);
  EXPECT_TRUE(fs::exists(dir / "record.txt"));
  EXPECT_EQ(settings::Settings::load(data / "launcher.json"), s);
  EXPECT_NE(slurp(data / settings::kIceFileName).find("credential=sekrit"), std::string::npos);
}

// --- One drawn frame ---

namespace {

struct Window {
  vl_enh_ui::testing::Headless gui{ImVec2(520, 640)};
  ActionSlot last;
  void frame(LauncherState& state) {
    gui.root_frame([&] { last = launcher_ui(state); });
  }
  bool click(LauncherState& state, std::string_view label) {
    ActionSlot seen;
    bool found = gui.click(label, [&] {
      ActionSlot a = launcher_ui(state);
      if (a) seen = a;
    }, 0.5f, true);
    last = seen;
    return found;
  }
};

}  // namespace

TEST(LauncherWindow, PlayBarSituations) {
  Scratch dir;
  Window w;
  LauncherState invalid(settings::Settings{}, dir / "data");
  w.frame(invalid);
  const auto* play = w.gui.find("Play");
  ASSERT_TRUE(play);
  EXPECT_TRUE(play->disabled);
  EXPECT_TRUE(w.gui.find("\xE2\x80\xA2 Choose your game ROM file (a .nes file) to play."));
  EXPECT_TRUE(invalid.focus_play) << "a disabled Play button takes no focus";
  for (const char* heading : {"Your game file", "Display", "HD graphics pack (optional)", "Players", "Command line",
                              "Controls", "Advanced", "Close launcher when the game starts"})
    EXPECT_TRUE(w.gui.find(heading)) << heading;

  // The problems gone, Play is enabled and focused once; a click raises Play.
  invalid.settings = playable(dir);
  w.frame(invalid);
  ASSERT_TRUE(w.gui.find("Play"));
  EXPECT_FALSE(w.gui.find("Play")->disabled);
  EXPECT_FALSE(invalid.focus_play);
  ASSERT_TRUE(w.click(invalid, "Play"));
  EXPECT_EQ(w.last, ActionSlot(Action::Play));

  // A failed game: its summary, its reason, the panic note, the bug-report hint, its lines.
  invalid.status = "Could not start x: y";
  const fs::path kept = dir / "data/crash-reports/1";
  invalid.last_exit =
      game::GameExit{"exit code 101", {"a", "b"}, std::nullopt, game::panic_note(kept / "vl-native.log"), false};
  invalid.last_exit->reason = "PANIC on thread 'main': boom";
  invalid.last_exit->native_log = kept / "vl-native.log";
  invalid.last_exit->output_log = kept / "last-game.log";
  w.frame(invalid);
  EXPECT_TRUE(w.gui.find("Could not start x: y"));
  EXPECT_TRUE(w.gui.find("The game stopped (exit code 101)."));
  EXPECT_TRUE(w.gui.find("PANIC on thread 'main': boom"));
  EXPECT_TRUE(w.gui.find(game::panic_note(kept / "vl-native.log")));
  EXPECT_TRUE(w.gui.find("game-log"));
  // The hint asks for the copies kept of this game's files, or the failure says why there are none.
  struct Hint {
    bool native, output;
    std::optional<std::string> keep_error;
    std::vector<std::string> want;
    ImVec4 colour;
  };
  const std::string native = (kept / "vl-native.log").string(), output = (kept / "last-game.log").string();
  const Hint hints[] = {
      {true, true, std::nullopt, {"Please attach " + native + " and " + output + " to a bug report."}, kWeakColor},
      {false, true, std::nullopt, {"Please attach " + output + " to a bug report."}, kWeakColor},
      {false, false, "create \"x\": No space left on device",
       {"The game's files could not be kept for a bug report: create \"x\": No space left on device"}, kErrorColor},
  };
  for (const Hint& h : hints) {
    SCOPED_TRACE(h.want.front());
    invalid.last_exit->native_log.reset();
    invalid.last_exit->output_log.reset();
    if (h.native) invalid.last_exit->native_log = kept / "vl-native.log";
    if (h.output) invalid.last_exit->output_log = kept / "last-game.log";
    invalid.last_exit->keep_error = h.keep_error;
    w.frame(invalid);
    for (const std::string& line : h.want) {
      const Seen* drawn = w.gui.find(line);
      ASSERT_TRUE(drawn) << line;
      EXPECT_EQ(glyph_colours(*drawn), std::set{ImGui::ColorConvertFloat4ToU32(h.colour)});
    }
    EXPECT_EQ(std::count_if(w.gui.seen().begin(), w.gui.seen().end(),
                            [](const Seen& s) {
                              return s.label.starts_with("Please attach ") || s.label.starts_with("The game's files");
                            }),
              1);
  }

  // A clean end shows nothing about it.
  invalid.status.reset();
  invalid.last_exit = game::GameExit{"exit code 0", {"a"}, std::nullopt, std::nullopt, true};
  w.frame(invalid);
  EXPECT_FALSE(w.gui.find("The game stopped (exit code 0)."));
  EXPECT_FALSE(w.gui.find("game-log"));
}

// A refused start's report: its reason whole above a box that shows the end of the usage when it
// appears (the frame that lands there is asked for), then stays wherever the wheel puts it; a
// new report starts at its end again.
TEST(LauncherWindow, TheReportStartsAtItsEndAndStaysWhereThePlayerScrollsIt) {
  Scratch dir;
  Window w;
  LauncherState state(playable(dir), dir / "data");
  const std::string reason = "vl-native: --widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '99'";
  const game::GameExit exit = refused(reason);
  auto scroll = [&] { return report_scroll(w.gui); };
  // The play bar alone in a window of a fixed size: only the box can ask for another frame.
  auto frame = [&] {
    ActionSlot action;
    w.gui.frame([&] { play_bar(state, action); });
  };
  auto settle = [&] {
    frame();
    for (int i = 0; i < 10 && needs_another_frame(); ++i) frame();
    EXPECT_FALSE(needs_another_frame());
  };
  settle();  // the window as it was before the game ended
  state.last_exit = exit;
  frame();
  EXPECT_TRUE(needs_another_frame()) << "the end of a new report lands in the next frame";
  settle();
  ASSERT_TRUE(w.gui.find(reason));
  const auto [end, max] = scroll();
  EXPECT_GT(max, 0);
  EXPECT_EQ(end, max);

  const Seen* box = w.gui.find("game-log");
  ASSERT_TRUE(box);
  w.gui.io().MousePos = ImVec2((box->min.x + box->max.x) / 2, (box->min.y + box->max.y) / 2);
  w.gui.io().MouseWheel = 1;  // up
  frame();
  w.gui.io().MouseWheel = 0;
  const auto [moved, max_then] = scroll();
  EXPECT_LT(moved, max);
  EXPECT_EQ(max_then, max);
  w.gui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  settle();
  settle();
  EXPECT_EQ(scroll().first, moved) << "kept where the player left it";

  // Play clears the report; the next one starts at its end.
  state.last_exit.reset();
  settle();
  EXPECT_FALSE(w.gui.find("game-log"));
  state.last_exit = exit;
  settle();
  EXPECT_EQ(scroll(), std::pair(max, max));

  // So does one whose game ended before a frame was drawn without a report.
  w.gui.io().MousePos = ImVec2((box->min.x + box->max.x) / 2, (box->min.y + box->max.y) / 2);
  w.gui.io().MouseWheel = 1;
  frame();
  w.gui.io().MouseWheel = 0;
  w.gui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  settle();
  ASSERT_LT(scroll().first, max);
  {
    StubEnv env("e=" + step_text(reason) + "\\n n=88 exit=2", dir / "record.txt");
    ASSERT_TRUE(state.play());
  }
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, id_t(state.running->pid()), &info, WEXITED | WNOWAIT), 0);
  state.poll();  // as the frame's drawing does first
  ASSERT_TRUE(state.last_exit);
  settle();
  EXPECT_EQ(scroll(), std::pair(max, max));
}

namespace {

// A refused start's reason that makes its report too tall for the layout of a 520x453 window.
std::string tall_reason() {
  std::string reason = "vl-native: --rom:";
  while (reason.size() < 1500) reason += " the file named here is not there";
  return reason;
}

// The whole window headless at 520x453, drawn until it needs no other frame.
struct SmallWindow {
  LauncherState& state;
  vl_enh_ui::testing::Headless gui{ImVec2(520, 453)};
  std::function<void()> body = [this] { (void)launcher_ui(state); };
  void frame() { gui.root_frame(body); }
  void settle() {
    frame();
    for (int i = 0; i < 10 && needs_another_frame(); ++i) frame();
  }
  bool click(std::string_view label) { return gui.click(label, body, 0.5f, true); }
  // The layout is the page that scrolls.
  static bool paged() {
    const ImGuiWindow* page = ImGui::FindWindowByName("vl-launcher-page");
    return page && page->Active;
  }
};

}  // namespace

// The report's place, the page's and the tab's through frames drawn at a size the window manager
// gives for a moment (none at all, a sliver, less than the layout needs, more): back at the size
// the player left them at, each is where it was.
TEST(LauncherWindow, PlacesStayThroughAMomentAtAnotherSize) {
  Scratch dir;
  LauncherState state(playable(dir), dir / "data");
  const std::string reason = "vl-native: --widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '99'";
  const std::string long_reason = tall_reason();
  const ImVec2 moments[] = {{0, 0}, {520, 1}, {1, 640}, {300, 200}, {1600, 1600}};
  enum class Moved { Report, Page, Tab };
  struct Row {
    const char* what;
    ImVec2 size;
    std::string reason;
    Moved moved;  // the report to its top, the page to Play, the tab down
  } rows[] = {{"the report", {520, 640}, reason, Moved::Report},
              {"the page", {520, 400}, long_reason, Moved::Page},
              {"the tab", {520, 640}, reason, Moved::Tab}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vl_enh_ui::testing::Headless gui{row.size};
    auto frame = [&] { gui.root_frame([&] { (void)launcher_ui(state); }); };
    auto settle = [&] {
      frame();
      for (int i = 0; i < 10 && needs_another_frame(); ++i) frame();
    };
    auto scroll = [&] { return report_scroll(gui); };
    state.last_exit.reset();
    settle();
    state.last_exit = refused(row.reason);
    settle();
    ASSERT_TRUE(gui.find("Your game file"));
    const float body_top = gui.find("Your game file")->min.y;
    if (row.moved == Moved::Page) {
      gui.io().MousePos = ImVec2(row.size.x - 20, row.size.y - 20);  // over the play bar's part
      for (int i = 0; i < 40; ++i) {
        gui.io().MouseWheel = -5;
        frame();
      }
    } else if (row.moved == Moved::Report) {
      const Seen* box = gui.find("game-log");
      ASSERT_TRUE(box);
      gui.io().MousePos = ImVec2((box->min.x + box->max.x) / 2, (box->min.y + box->max.y) / 2);
      for (int i = 0; i < 10; ++i) {
        gui.io().MouseWheel = 5;
        frame();
      }
    } else {
      gui.io().MousePos = ImVec2(row.size.x / 2, body_top + 20);
      for (int i = 0; i < 3; ++i) {
        gui.io().MouseWheel = -2;
        frame();
      }
    }
    gui.io().MouseWheel = 0;
    gui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    settle();
    const auto left = scroll();
    ASSERT_TRUE(gui.find("Play"));
    const float play_at = gui.find("Play")->min.y, body_at = gui.find("Your game file")->min.y;
    if (row.moved == Moved::Page) {
      ImGuiWindow* page = ImGui::FindWindowByName("vl-launcher-page");
      ASSERT_TRUE(page && page->Active);
      ASSERT_GT(page->Scroll.y, 0);
      ASSERT_LE(gui.find("Play")->max.y, row.size.y);
    } else if (row.moved == Moved::Report) {
      ASSERT_EQ(left.first, 0);
      ASSERT_GT(left.second, 0);
    } else {
      ASSERT_LT(body_at, body_top - 50) << "the wheel did not scroll the tab";
    }
    for (ImVec2 moment : moments) {
      SCOPED_TRACE(fmt::format("{}x{}", moment.x, moment.y));
      gui.io().DisplaySize = moment;
      for (int i = 0; i < 3; ++i) frame();
      gui.io().DisplaySize = row.size;
      settle();
      EXPECT_EQ(scroll(), left);
      ASSERT_TRUE(gui.find("Play"));
      EXPECT_EQ(gui.find("Play")->min.y, play_at);
      EXPECT_EQ(gui.find("Your game file")->min.y, body_at);
    }
  }
}

// Each tab draws its own body, and no other tab's.
TEST(LauncherWindow, EachTabDrawsItsOwnBodyAlone) {
  Scratch dir;
  LauncherState state(playable(dir), dir / "data");
  Window w;
  const std::pair<Tab, const char*> bodies[] = {
      {Tab::Play, "Your game file"},
      {Tab::Enhancements, "Gameplay: original game."},
      {Tab::Randomizer, "Play a randomized game (generated from your ROM each time you start)"},
  };
  for (const auto& [tab, own] : bodies) {
    SCOPED_TRACE(own);
    state.tab = tab;
    w.frame(state);
    w.frame(state);
    for (const auto& [other, its] : bodies) EXPECT_EQ(w.gui.find(its) != nullptr, other == tab) << its;
  }
}

// A report that needs more room than the window leaves changes the layout to the page, and its
// going changes it back: the tab's body stays as the player left it, scrolled where it was and
// with the sections opened still open.
TEST(LauncherWindow, TheTabStaysAsThePlayerLeftItThroughAChangeOfLayout) {
  Scratch dir;
  LauncherState state(playable(dir), dir / "data");
  SmallWindow w{state};
  w.settle();
  ASSERT_FALSE(w.paged());
  const float top = w.gui.find("Your game file")->min.y;
  // Down to the end of the tab, where "Advanced" is in view, and it opened.
  w.gui.io().MousePos = ImVec2(260, 150);  // over the body
  for (int i = 0; i < 20; ++i) {
    w.gui.io().MouseWheel = -5;
    w.frame();
  }
  w.gui.io().MouseWheel = 0;
  w.gui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  w.settle();
  ASSERT_TRUE(w.click("Advanced"));
  w.settle();
  ASSERT_EQ(w.gui.find("Advanced")->state, "open");
  const float left = w.gui.find("Your game file")->min.y;
  ASSERT_LT(left, top - 100) << "the wheel did not scroll the tab";
  const float advanced = w.gui.find("Advanced")->min.y;
  struct Row {
    const char* what;
    std::optional<game::GameExit> exit;
    bool paged;
  };
  const Row rows[] = {{"a report comes", refused(tall_reason()), true}, {"it goes", std::nullopt, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    state.last_exit = row.exit;
    w.settle();
    ASSERT_EQ(w.paged(), row.paged);
    EXPECT_EQ(w.gui.find("Your game file")->min.y, left);
    ASSERT_TRUE(w.gui.find("Advanced"));
    EXPECT_EQ(w.gui.find("Advanced")->state, "open");
    EXPECT_EQ(w.gui.find("Advanced")->min.y, advanced);
  }
}

// Play keeps the keyboard focus through a change of layout (a game's report too tall for the
// window, its going, a window made too small and made large again, made too small while a game
// runs), so that Enter still starts the game; a focus the player moved elsewhere stays there.
TEST(LauncherWindow, ThePlayButtonKeepsTheFocusThroughAChangeOfLayout) {
  Scratch dir;
  LauncherState state(playable(dir), dir / "data");
  const std::string reason = tall_reason();
  SmallWindow w{state};
  auto focused = [&] { return w.gui.find("Play") && w.gui.find("Play")->state == "focused"; };
  w.settle();
  w.settle();
  ASSERT_TRUE(focused());
  {
    StubEnv env("wait=" + (dir / "first").string() + " e=" + step_text(reason) + "\\n exit=2", dir / "record.txt");
    ASSERT_TRUE(state.play());
  }
  w.settle();
  ASSERT_TRUE(w.gui.find("Game running\xE2\x80\xA6"));
  dir.put("first", "");
  wait_end(state);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool paged, focused;
  };
  const Step steps[] = {
      {"the report comes", [] {}, true, true},
      {"it goes", [&] { state.last_exit.reset(); }, false, true},
      {"a window too small", [&] { w.gui.io().DisplaySize = ImVec2(520, 200); }, true, true},
      {"large again", [&] { w.gui.io().DisplaySize = ImVec2(520, 453); }, false, true},
      {"made too small while a game runs",
       [&] {
         {
           StubEnv env("wait=" + (dir / "go").string() + " exit=0", dir / "record.txt");
           ASSERT_TRUE(state.play());
         }
         w.settle();
         w.gui.io().DisplaySize = ImVec2(520, 200);
         w.settle();
         ASSERT_TRUE(w.paged());
         dir.put("go", "");
         wait_end(state);
       },
       true, true},
      {"the focus moved, then a report",
       [&] {
         w.gui.io().DisplaySize = ImVec2(520, 453);
         w.settle();
         ASSERT_TRUE(w.click("Close launcher when the game starts"));
         ASSERT_TRUE(w.click("Close launcher when the game starts"));
         ASSERT_FALSE(focused());
         state.last_exit = refused(reason);
       },
       true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    w.settle();
    w.settle();
    EXPECT_EQ(w.paged(), step.paged);
    EXPECT_EQ(focused(), step.focused);
  }
  EXPECT_FALSE(state.settings.close_on_start);
}

// With the game's data_dir_override set, the launcher reads the crash guard and the log where the
// game writes them, not in its own data folder.
TEST(LauncherWindow, TheGamesOwnFilesAreReadWhereItsConfigurationPutsThem) {
  Scratch dir;
  const fs::path elsewhere = dir.folder("elsewhere");
  dir.put("data/vl-native.json", fmt::format(R"({{"data_dir_override": "{}"}})", elsewhere.string()));
  dir.put("data/gpu-backend-guard.txt", "crashed GL\n");
  dir.put("elsewhere/gpu-backend-guard.txt", "crashed Vulkan\n");
  LauncherState state(playable(dir), dir / "data");
  EXPECT_EQ(state.gpu_notice, game::gpu_guard_notice("crashed Vulkan\n", elsewhere));
  ASSERT_TRUE(state.gpu_notice);
  EXPECT_NE(state.gpu_notice->find(elsewhere.string()), std::string::npos) << *state.gpu_notice;
  {
    StubEnv env("log=" + elsewhere.string() + " crumb l=gpu:\\x20trying\\x20backend\\x20GL\\x20(GL)\\n" +
                    " e=PANIC\\x20on\\x20thread\\x20'main':\\x20boom\\n exit=101",
                dir / "record.txt");
    ASSERT_TRUE(state.play());
  }
  wait_end(state);
  ASSERT_TRUE(state.last_exit);
  ASSERT_TRUE(state.last_exit->native_log);
  EXPECT_EQ(slurp(*state.last_exit->native_log), "gpu: trying backend GL (GL)\n");
  EXPECT_EQ(state.last_exit->panic_note, game::panic_note(*state.last_exit->native_log));
  EXPECT_EQ(state.last_exit->reason, "PANIC on thread 'main': boom");
  ASSERT_TRUE(state.last_exit->gpu_hint);  // from the game's own log
  EXPECT_NE(state.last_exit->gpu_hint->find("OpenGL"), std::string::npos) << *state.last_exit->gpu_hint;
  Window w;
  w.frame(state);
  // Its copies are kept beside the launcher's output log.
  const fs::path kept = state.last_exit->native_log->parent_path();
  EXPECT_EQ(kept.parent_path(), dir / "data/crash-reports");
  EXPECT_TRUE(w.gui.find("Please attach " + (kept / "vl-native.log").string() + " and " +
                         (kept / "last-game.log").string() + " to a bug report."));
  EXPECT_FALSE(fs::exists(dir / "data/vl-native.log"));
}

// A relative data_dir_override is taken from the game's own folder: with no game program found
// there is no folder to read the crash guard in, so no notice, whatever a guard file in the
// launcher's working folder or its data folder says.
TEST(LauncherWindow, ARelativeGameFolderWithNoGameProgramGivesNoNotice) {
  Scratch dir;
  dir.put("data/vl-native.json", R"({"data_dir_override": "game-files"})");
  dir.put("data/gpu-backend-guard.txt", "crashed GL\n");
  dir.put("cwd/gpu-backend-guard.txt", "crashed Vulkan\n");
  dir.put("cwd/game-files/gpu-backend-guard.txt", "crashed DX12\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir / "cwd");
  settings::Settings s = playable(dir);
  s.game_bin_override = (dir / "no-game").string();
  LauncherState state(s, dir / "data");
  EXPECT_EQ(state.gpu_notice, std::nullopt);
  // With the program found, the folder beside it is read.
  dir.put("bin/game-files/gpu-backend-guard.txt", "crashed Vulkan\n");
  fs::copy_file(VL_STUB_GAME, dir / "bin/vl-native");
  state.settings.game_bin_override = (dir / "bin/vl-native").string();
  state.refresh_gpu_notice();
  EXPECT_EQ(state.gpu_notice, game::gpu_guard_notice("crashed Vulkan\n", dir / "bin/game-files"));
  fs::current_path(before);
}

// The notice follows the crash guard where the game keeps it: written anew by another launcher's
// game, or one started from a terminal, while the window shows the notice, or changed in place,
// the next frame shows what it says now, and none once it is gone.
TEST(LauncherWindow, TheNoticeFollowsTheCrashGuard) {
  Scratch dir;
  Window w;
  const fs::path guard = dir.put("data/gpu-backend-guard.txt", "crashed Vulkan\n");
  LauncherState state(playable(dir), dir / "data");
  const std::string texts[] = {"crashed Vulkan\n", "attempting DX12\n", "attempting DX12\ncrashed Vulkan\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    if (text.starts_with("attempting DX12\nc"))
      std::ofstream(guard, std::ios::app) << "crashed Vulkan\n";  // the same file, longer
    else
      ASSERT_TRUE(vl_base::file::write_file(guard, text));  // a new file renamed over it
    w.frame(state);
    const auto notice = game::gpu_guard_notice(text);
    ASSERT_TRUE(notice);
    EXPECT_EQ(state.gpu_notice, notice);
    EXPECT_TRUE(w.gui.find(*notice));
  }
  fs::remove(guard);
  w.frame(state);
  EXPECT_EQ(state.gpu_notice, std::nullopt);
  // The game's configuration, changed meanwhile, moves its files elsewhere: the notice follows.
  const fs::path elsewhere = dir.folder("elsewhere");
  dir.put("elsewhere/gpu-backend-guard.txt", "crashed Vulkan\n");
  dir.put("data/vl-native.json", fmt::format(R"({{"data_dir_override": "{}"}})", elsewhere.string()));
  w.frame(state);
  EXPECT_EQ(state.gpu_notice, game::gpu_guard_notice("crashed Vulkan\n", elsewhere));
}

TEST(LauncherWindow, RunningGameDisablesPlay) {
  Scratch dir;
  Window w;
  LauncherState state(playable(dir), dir / "data");
  dir.put("data/gpu-backend-guard.txt", "crashed Vulkan\n");
  state.refresh_gpu_notice();
  ASSERT_TRUE(state.gpu_notice);
  fs::path go = dir / "go";
  {
    StubEnv env("wait=" + go.string(), dir / "record.txt");
    ASSERT_TRUE(state.play());
  }
  w.frame(state);
  const auto* button = w.gui.find("Game running\xE2\x80\xA6");
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->disabled);
  EXPECT_TRUE(w.gui.find("Close the game window to come back here."));
  EXPECT_FALSE(w.gui.find(*state.gpu_notice));
  dir.put("go", "");
  wait_end(state);
  w.frame(state);
  EXPECT_TRUE(w.gui.find("Play"));
  EXPECT_TRUE(w.gui.find(*state.gpu_notice));
}

// A data folder the launcher cannot write: the game runs all the same, and the status of that one
// start says both what was not saved and that the game's output is not kept; the end's report
// still shows the game's lines, with the reason first when it refused its arguments.
TEST(LauncherWindow, AReadOnlyDataFolderStillPlays) {
  const std::string reason = "vl-native: --widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '99'";
  Scratch dir;
  const fs::path data = dir.folder("data");
  dir.put("data/last-game.log", "an older game\n");
  ::chmod(data.c_str(), 0555);
  std::optional<app::LauncherApp> launcher;
  launcher.emplace(app::LauncherApp::create(data));
  LauncherState& state = launcher->state();
  state.settings = playable(dir);
  state.settings.close_on_start = true;  // what the start has to say keeps the window open
  {
    StubEnv env("e=" + step_text(reason) + "\\n n=88 exit=2", dir / "record.txt");
    EXPECT_FALSE(launcher->carry_out(Action::Play, ""));
  }
  ASSERT_TRUE(state.running);
  const std::string status = "Could not save launcher settings to " + quoted_path(data / "launcher.json") +
                             ": Permission denied\nThe game's output is not kept: " +
                             quoted_path(data / "last-game.log") + " could not be written (Permission denied).";
  EXPECT_EQ(state.status, status);
  wait_end(state);
  EXPECT_TRUE(fs::exists(dir / "record.txt"));
  ASSERT_TRUE(state.last_exit);
  EXPECT_EQ(state.last_exit->summary, "exit code 2");
  EXPECT_FALSE(state.last_exit->log_kept);
  ASSERT_EQ(state.last_exit->lines.size(), game::kReportLines);
  EXPECT_EQ(state.last_exit->lines.front(), reason);
  EXPECT_EQ(state.last_exit->lines.back(), "line 88");
  EXPECT_EQ(slurp(data / "last-game.log"), "an older game\n");
  Window w;
  w.frame(state);
  EXPECT_TRUE(w.gui.find(status));

  // A start that fails keeps the failed save above its own reason.
  state.settings.game_bin_override = (dir / "missing-game").string();
  EXPECT_FALSE(launcher->carry_out(Action::Play, ""));
  ASSERT_TRUE(state.status);
  EXPECT_TRUE(state.status->starts_with("Could not save launcher settings to ")) << *state.status;
  EXPECT_NE(state.status->find("\nThe game program set under Advanced was not found: "), std::string::npos)
      << *state.status;
  ::chmod(data.c_str(), 0755);

  // With nothing to say, the window closes as the player asked.
  state.settings.game_bin_override = VL_STUB_GAME;
  {
    StubEnv env("exit=0", dir / "record.txt");
    EXPECT_TRUE(launcher->carry_out(Action::Play, ""));
  }
  EXPECT_FALSE(state.status);
  wait_end(state);
}

namespace {

// Characters of valid UTF-8, a few of each length.
std::string word_of(size_t chars) {
  const char* const cycle[] = {"a", "b", "c", "d", "\xC3\xA9", "\xE2\x82\xAC", "e", "\xF0\x9D\x84\x9E"};
  std::string out;
  for (size_t i = 0; i < chars; ++i) out += cycle[i % std::size(cycle)];
  return out;
}
size_t chars_of(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string first_chars(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at)
    if ((text[at] & 0xC0) != 0x80 && seen++ == n) break;
  return text.substr(0, at);
}

}  // namespace

// Texts from outside too long to draw whole (the toolkit draws one text into at most 65,536
// vertices, about 16,000 glyphs), in characters of one to four bytes: a game program's reason of
// 30,000 characters, as the first line of a refused start and as the last "vl-native: " line of
// an error, one of 58,900 characters (more than the report keeps of a line), a graphics hint and a
// crash guard's notice naming such a backend, and a data folder of such a name. Each is drawn cut
// to its first characters and marked with its whole length, frame after frame; the report below
// holds the reason as it keeps it.
TEST(LauncherWindow, TextsTooLongToDrawAreDrawnCutAndMarked) {
  const std::string name = word_of(30000 - 18);
  const std::string huge = "vl-native: --rom: " + name;
  const std::string longer = "vl-native: --rom: " + word_of(58900 - 18);
  ASSERT_GT(longer.size(), game::LineSplitter::kMaxLine);
  std::string folder;  // in components a file system takes
  while (folder.size() < 30000) folder += "/" + word_of(60);
  struct Row {
    const char* what;
    std::string steps;                      // the stub's, when a game is played
    std::optional<std::string> guard;       // gpu-backend-guard.txt
    std::string data;                       // the data folder, in the scratch folder
    std::function<std::string(const LauncherState&)> text;  // the text drawn cut
    bool in_report;                         // the text among the report's lines
    std::string said = {};                  // the whole text, when the launcher kept less
  };
  auto reason = [](const LauncherState& s) { return s.last_exit->reason.value_or(""); };
  const Row rows[] = {
      {"refused start", "e=" + step_text(huge) + "\\n n=88 exit=2", std::nullopt, "data", reason, true},
      {"error at the end", "n=30 e=" + step_text(huge) + "\\n exit=1", std::nullopt, "data", reason, true},
      {"more than a line keeps", "n=30 e=" + step_text(longer) + "\\n exit=1", std::nullopt, "data", reason, true,
       longer},
      {"graphics hint", "o=gpu:\\x20trying\\x20backend\\x20" + name + "\\n exit=3", std::nullopt, "data",
       [](const LauncherState& s) { return s.last_exit->gpu_hint.value_or(""); }, false},
      {"crash guard", "", "crashed " + name + "\n", "data",
       [](const LauncherState& s) { return s.gpu_notice.value_or(""); }, false},
      {"data folder", "", std::nullopt, "data" + folder,
       [](const LauncherState& s) {
         return "Redrawn graphics. Unzip a pack into " + s.packs_dir().string() +
                " and press Refresh to list it here, or choose Custom folder\xE2\x80\xA6 to use one from anywhere.";
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch dir;
    if (row.guard) dir.put("data/gpu-backend-guard.txt", *row.guard);
    LauncherState state(playable(dir), dir / row.data);
    if (!row.steps.empty()) {
      {
        StubEnv env(row.steps, dir / "record.txt");
        ASSERT_TRUE(state.play());
      }
      wait_end(state);
      ASSERT_TRUE(state.last_exit);
    }
    const std::string text = row.text(state);
    const std::string whole = row.said.empty() ? text : row.said;
    ASSERT_GE(chars_of(whole), 15000u);
    Window w;
    for (int frame = 0; frame < 3; ++frame) w.frame(state);  // drawn, not aborted
    const auto drawn = std::find_if(w.gui.seen().begin(), w.gui.seen().end(), [&](const Seen& s) {
      return s.label.size() < text.size() && s.label.starts_with(whole.substr(0, 100));
    });
    ASSERT_NE(drawn, w.gui.seen().end());
    const std::string want = first_chars(whole, kDrawnChars) + game::cut_mark(chars_of(whole));
    EXPECT_EQ(drawn->label.size(), want.size());
    EXPECT_TRUE(drawn->label == want) << drawn->label.substr(drawn->label.size() - 60);
    if (row.in_report) {
      const Seen* box = w.gui.find("game-log");
      ASSERT_TRUE(box);
      EXPECT_NE(box->text.find(text), std::string::npos);
    }
  }
}

// Two launchers on one data folder, the second started while the first game still writes: each
// report holds its own game's lines, and the log is the second game's.
TEST(LauncherWindow, TwoGamesOnOneDataFolderKeepTheirOwnLines) {
  Scratch dir;
  const fs::path go = dir / "go";
  LauncherState first(playable(dir), dir / "data"), second(playable(dir), dir / "data");
  {
    StubEnv env("o=first\\x20a\\n wait=" + go.string() + " o=first\\x20b\\n", dir / "record.txt");
    ASSERT_TRUE(first.play());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slurp(first.game_log()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    StubEnv env("o=second\\n", dir / "record.txt");
    ASSERT_TRUE(second.play());
  }
  EXPECT_FALSE(second.status);
  wait_end(second);
  ASSERT_TRUE(second.last_exit);
  EXPECT_EQ(second.last_exit->lines, std::vector<std::string>{"second"});
  dir.put("go", "");
  wait_end(first);
  ASSERT_TRUE(first.last_exit);
  EXPECT_EQ(first.last_exit->lines, (std::vector<std::string>{"first a", "first b"}));
  EXPECT_EQ(slurp(dir / "data/last-game.log"), "second\n");
}

TEST(LauncherWindow, TabBarSwitchesTabs) {
  Scratch dir;
  Window w;
  LauncherState state(settings::Settings{}, dir / "data");
  state.settings.rando.enabled = true;
  ASSERT_TRUE(w.click(state, "ROM randomizer (on)"));
  EXPECT_EQ(state.tab, Tab::Randomizer);
  EXPECT_FALSE(w.gui.find("Your game file"));
  ASSERT_TRUE(w.click(state, "Enhancements"));
  EXPECT_EQ(state.tab, Tab::Enhancements);
}

TEST(LauncherWindow, AnUnreadableSettingsFileIsShownAndKeptBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the reader's
    bool by_play;       // saved by a start, else by closing the window
  };
  const Case cases[] = {
      {"bad value", R"({"room": "mine", "net_delay": 300})",
       "invalid value: integer `300`, expected u8 at line 1 column 33", true},
      {"truncated", R"({"room": "mine", "sca)", "EOF while parsing a string at line 1 column 21", false},
      {"invalid UTF-8", "{\"room\": \"m\xC3\"}\n", "invalid UTF-8 at line 1 column 12", false},
      {"wrong type", R"("mine")", "invalid type: string \"mine\", expected struct Settings at line 1 column 6", false},
  };
  for (const Case& c : cases) {
    Scratch dir;
    const fs::path file = dir.put("data/launcher.json", c.text);
    const std::string bad = file.string() + ".bad";
    std::optional<app::LauncherApp> launcher;
    std::string err =
        vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    LauncherState& state = launcher->state();
    EXPECT_EQ(state.settings, settings::Settings{}) << c.name;
    const std::string notice = "Could not read the launcher settings (" + quoted_path(file) + ": " + c.error +
                               "). The defaults are in use; the file is kept as " + quoted_path(bad) +
                               " or the next free " + quoted_path(file.string() + ".N.bad") +
                               " when the settings are next saved.";
    EXPECT_EQ(err, "vl-launcher: " + notice + "\n") << c.name;
    Window w;
    w.frame(state);
    EXPECT_TRUE(w.gui.find(notice)) << c.name;

    if (c.by_play) {
      state.settings = playable(dir);
      StubEnv env("exit=0", dir / "record.txt");
      EXPECT_FALSE(launcher->carry_out(Action::Play, ""));
      wait_end(state);
    } else {
      state.settings.scale = 4;  // only a change of the window's is saved
      launcher->on_exit();
    }
    EXPECT_EQ(slurp(bad), c.text) << c.name;
    EXPECT_EQ(settings::Settings::load(file), state.settings) << c.name;
    const std::string kept = "The unreadable launcher settings were kept as " + quoted_path(bad) + ".";
    w.frame(state);
    EXPECT_TRUE(w.gui.find(kept)) << c.name;
    // Once: the next save writes the file and leaves the kept one.
    state.settings.room = "later";
    launcher->on_exit();
    EXPECT_EQ(slurp(bad), c.text) << c.name;
    EXPECT_EQ(settings::Settings::load(file).room, "later") << c.name;
  }
  // A missing file is the quiet case.
  Scratch dir;
  std::string err = vl_testkit::stderr_capture::stderr_of([&] { (void)app::LauncherApp::create(dir / "data"); });
  EXPECT_EQ(err, "");
}

// What is in launcher.json's place that is not a plain readable file: a folder is said at start
// and never moved; a link is written through; a broken file that was mended by then (another
// launcher on the same folder) is left as it is, and the kept one is not replaced by it.
TEST(LauncherWindow, TheSettingsFileInPlacesOtherThanAPlainFile) {
  {
    Scratch dir;
    const fs::path file = dir.folder("data/launcher.json");
    std::optional<app::LauncherApp> launcher;
    std::string err =
        vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    EXPECT_EQ(err, "vl-launcher: Could not read the launcher settings (read " + quoted_path(file) +
                       ": Is a directory). The defaults are in use.\n");
    launcher->state().settings.room = "mine";
    (void)vl_testkit::stderr_capture::stderr_of([&] { launcher->on_exit(); });
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
    EXPECT_EQ(launcher->state().status,
              "Could not save launcher settings to " + quoted_path(file) + ": Is a directory");
  }
  {
    Scratch dir;
    const fs::path target = dir.put("dots/launcher.json", "{}");
    fs::create_directories(dir / "data");
    fs::create_symlink(target, dir / "data" / "launcher.json");
    auto launcher = app::LauncherApp::create(dir / "data");
    launcher.state().settings.room = "linked";
    launcher.on_exit();
    EXPECT_TRUE(fs::is_symlink(dir / "data" / "launcher.json"));
    EXPECT_EQ(settings::Settings::load(target).room, "linked");
  }
  {
    Scratch dir;
    const fs::path file = dir.put("data/launcher.json", R"({"room": 5})");
    std::optional<app::LauncherApp> launcher;
    (void)vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    fs::rename(file, file.string() + ".bad");  // the other launcher kept it and saved its own
    dir.put("data/launcher.json", R"({"room": "theirs"})");
    launcher->state().settings.room = "mine";
    std::string err = vl_testkit::stderr_capture::stderr_of([&] { launcher->on_exit(); });
    EXPECT_EQ(slurp(file.string() + ".bad"), R"({"room": 5})");
    EXPECT_EQ(slurp(file), R"({"room": "theirs"})");
    EXPECT_EQ(err, "vl-launcher: The launcher settings file " + quoted_path(file) +
                       " changed since it could not be read and now reads: it is left as it is, and the settings "
                       "of this session are not saved.\n");
  }
}

// A settings file refused at start that the player replaces during the session by a link to
// something that is no file (a FIFO, a device, a folder): closing the window moves nothing, makes no
// kept copy, leaves the node and the link as they are, and says the refusal once.
TEST(LauncherWindow, SomethingOtherThanAFileInPlaceOfARefusedSettingsFileIsNeverMoved) {
  namespace nf = vl_testkit::not_files;
  for (nf::Kind kind : nf::kKinds) {
    SCOPED_TRACE(nf::name(kind));
    Scratch dir;
    const fs::path file = dir.put("data/launcher.json", R"({"room": 5})");
    const fs::path node = dir / "elsewhere" / "node";
    if (auto why = nf::make(kind, node)) {
      std::printf("[ SKIPPED  ] %s: cannot be made here (%s)\n", nf::name(kind), why->c_str());
      continue;
    }
    std::optional<app::LauncherApp> launcher;
    (void)vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    nf::link_in_place(file, node);
    launcher->state().settings.room = "mine";
    const std::string err = vl_testkit::stderr_capture::stderr_of([&] { launcher->on_exit(); });
    const std::string line = "Could not save launcher settings to " + quoted_path(file) + ": " + nf::refusal(kind);
    EXPECT_EQ(err, line + "\n");
    EXPECT_EQ(launcher->state().status, line);
    EXPECT_TRUE(nf::still_there(kind, node));
    EXPECT_TRUE(fs::is_symlink(file));
    for (const auto& e : fs::recursive_directory_iterator(dir / "data"))
      EXPECT_FALSE(e.path().string().ends_with(".bad")) << e.path();
  }
}

// Two sessions, each on a different unreadable settings file: both are kept, the second beside the
// first, and each session's notice names the copy it made.
TEST(LauncherWindow, EachSessionKeepsItsOwnCopyOfAnUnreadableSettingsFile) {
  Scratch dir;
  const std::string broken[] = {R"({"room": 5})", R"({"rom_path": 7})"};
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    const fs::path file = dir.put("data/launcher.json", broken[session]);
    std::optional<app::LauncherApp> launcher;
    (void)vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    launcher->state().settings.room = "mine";
    launcher->on_exit();
    const fs::path copy = vl_base::file::bad_path(file, unsigned(session) + 1);
    EXPECT_EQ(launcher->state().settings_notice,
              "The unreadable launcher settings were kept as " + quoted_path(copy) + ".");
    EXPECT_EQ(launcher->state().status, std::nullopt);
  }
  for (int session = 0; session < 2; ++session)
    EXPECT_EQ(slurp(vl_base::file::bad_path(dir / "data" / "launcher.json", unsigned(session) + 1)), broken[session]);
}

// The player puts their backup back while the launcher runs, over the file it could not read: the
// window's record began on the defaults and is written whole, so the backup is left as it is for
// the rest of the session, and the window and standard error say once that the session's settings
// are not saved. Another broken file put there is kept instead, as the refused one would have been.
TEST(LauncherWindow, ASettingsFilePutBackWhileTheLauncherRunsIsLeftAsItIs) {
  const std::string broken = R"({"rom_path": 7})";
  const std::string backup = R"({"rom_path": "/their/game.nes", "scale": 4})";
  struct Case {
    const char* name;
    std::string put_back;
    bool by_play;  // the first save is a start, else closing the window
  };
  const Case cases[] = {
      {"backup, closed", backup, false},
      {"backup, started then closed", backup, true},
      {"another broken file, closed", R"({"scale": -1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path file = dir.put("data/launcher.json", broken);
    std::optional<app::LauncherApp> launcher;
    (void)vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    LauncherState& state = launcher->state();
    std::ofstream(file, std::ios::trunc) << c.put_back;  // in place, as a copy does
    state.settings.room = "mine";
    std::string err;
    if (c.by_play) {
      settings::Settings s = playable(dir);
      s.room = "mine";
      state.settings = s;
      StubEnv env("exit=0", dir / "record.txt");
      err = vl_testkit::stderr_capture::stderr_of([&] { EXPECT_FALSE(launcher->carry_out(Action::Play, "")); });
      wait_end(state);
      EXPECT_TRUE(fs::exists(dir / "record.txt"));  // the game still starts, on the window's settings
    }
    err += vl_testkit::stderr_capture::stderr_of([&] { launcher->on_exit(); });
    const std::string left = "The launcher settings file " + quoted_path(file) +
                             " changed since it could not be read and now reads: it is left as it is, and the "
                             "settings of this session are not saved.";
    if (c.put_back == backup) {
      EXPECT_EQ(slurp(file), backup);
      EXPECT_FALSE(fs::exists(file.string() + ".bad"));
      EXPECT_EQ(err, "vl-launcher: " + left + "\n");  // once, though saved twice
      EXPECT_EQ(state.settings_notice, left);
      Window w;
      w.frame(state);
      EXPECT_TRUE(w.gui.find(left));
    } else {
      EXPECT_EQ(slurp(file.string() + ".bad"), c.put_back);
      EXPECT_EQ(settings::Settings::load(file).room, "mine");
      EXPECT_EQ(err.find("changed since"), std::string::npos) << err;
    }
  }
}

// Another launcher on the same data folder (or the player) changes launcher.json while this window
// is open: a save writes only the window's own changes, the values where it differs from what it
// read, over the file as it reads at that moment; a window that changed nothing leaves the file as
// it is, at a start and at closing. The start file has a key this build does not know, so a
// rewrite of the same record would show.
TEST(LauncherSettingsFile, OnlyTheWindowsOwnChangesGoOverTheFileAsItReadsThen) {
  using Edit = std::function<void(settings::Settings&)>;
  enum class Other { Nothing, Saves, Deletes, Breaks };
  struct Case {
    const char* name;
    Other other;
    Edit theirs;  // what the other launcher saves, from the start file's record
    Edit mine;    // the window's change
    bool by_play;  // Play, then closing; else closing
    std::optional<Edit> want;  // from the start file's record; none: the file as the other left it
  };
  const Edit none = [](settings::Settings&) {};
  const Edit integer = [](settings::Settings& s) { s.integer_scale = true; };
  const Edit scale = [](settings::Settings& s) { s.scale = 4; };
  const Edit room = [](settings::Settings& s) { s.room = "mine"; };
  const Case cases[] = {
      {"untouched: left byte for byte", Other::Nothing, none, none, false, std::nullopt},
      {"untouched, started: left byte for byte", Other::Nothing, none, none, true, std::nullopt},
      {"untouched: the other's change kept", Other::Saves, integer, none, false, std::nullopt},
      {"untouched, started: the other's change kept", Other::Saves, integer, none, true, std::nullopt},
      {"different fields: both", Other::Saves, integer, scale, false,
       [&](settings::Settings& s) { integer(s); scale(s); }},
      {"different fields, started: both", Other::Saves, integer, scale, true,
       [&](settings::Settings& s) { integer(s); scale(s); }},
      {"the same field: the window's value", Other::Saves, [](settings::Settings& s) { s.scale = 5; }, scale, false,
       scale},
      {"inside a record: each its own field", Other::Saves, [](settings::Settings& s) { s.rando.seed = "theirs"; },
       [](settings::Settings& s) {
         s.rando.enabled = true;
         s.display_enh.scanlines = 0.5f;
       },
       false,
       [](settings::Settings& s) {
         s.rando.seed = "theirs";
         s.rando.enabled = true;
         s.display_enh.scanlines = 0.5f;
       }},
      {"deleted since: the record read, with the change", Other::Deletes, none, room, false, room},
      {"untouched, deleted since: left deleted", Other::Deletes, none, none, false, std::nullopt},
      {"broken since: kept, then the record read with the change", Other::Breaks, none, room, false, room},
      {"untouched, broken since: left broken", Other::Breaks, none, none, true, std::nullopt},
  };
  const std::string broken = R"({"scale": "big"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const settings::Settings start = playable(dir);
    const std::string start_text = "{\"from_a_later_build\": [1, 2]," + start.to_text().substr(1);
    const fs::path file = dir.put("data/launcher.json", start_text);
    auto launcher = app::LauncherApp::create(dir / "data");
    LauncherState& state = launcher.state();
    ASSERT_EQ(state.settings, start);
    switch (c.other) {
      case Other::Nothing: break;
      case Other::Saves: {
        settings::Settings theirs = start;
        c.theirs(theirs);
        ASSERT_TRUE(theirs.save(file));
        break;
      }
      case Other::Deletes: fs::remove(file); break;
      case Other::Breaks: dir.put("data/launcher.json", broken); break;
    }
    const std::optional<std::string> left = fs::exists(file) ? std::optional(slurp(file)) : std::nullopt;
    c.mine(state.settings);
    if (c.by_play) {
      StubEnv env("exit=0", dir / "record.txt");
      EXPECT_FALSE(launcher.carry_out(Action::Play, ""));
      wait_end(state);
      EXPECT_TRUE(fs::exists(dir / "record.txt"));
    }
    launcher.on_exit();
    EXPECT_EQ(state.status, std::nullopt);
    const bool kept = c.other == Other::Breaks && c.want;
    EXPECT_EQ(fs::exists(file.string() + ".bad"), kept);
    if (kept) {
      EXPECT_EQ(slurp(file.string() + ".bad"), broken);
    }
    if (!c.want) {
      EXPECT_EQ(fs::exists(file) ? std::optional(slurp(file)) : std::nullopt, left);
      continue;
    }
    settings::Settings want = start;
    (*c.want)(want);
    EXPECT_EQ(slurp(file), want.to_text());
  }
}

// A change saved once is the file's from then on: a later save carries only what changed since, so
// the other launcher's later value of the same field stays. A failed save keeps its changes for
// the next one.
TEST(LauncherSettingsFile, EachSaveCarriesWhatChangedSinceTheLastOneThatLanded) {
  Scratch dir;
  const fs::path file = dir.put("data/launcher.json", settings::Settings{}.to_text());
  auto launcher = app::LauncherApp::create(dir / "data");
  LauncherState& state = launcher.state();
  state.settings.scale = 4;
  launcher.on_exit();
  ASSERT_EQ(settings::Settings::load(file).scale, 4u);
  settings::Settings theirs = settings::Settings::load(file);
  theirs.scale = 5;
  ASSERT_TRUE(theirs.save(file));
  state.settings.room = "mine";
  launcher.on_exit();
  settings::Settings want = theirs;
  want.room = "mine";
  EXPECT_EQ(settings::Settings::load(file), want);

  // A save refused by a read-only folder, then one that lands.
  fs::remove(file);
  state.settings.fullscreen = true;
  ::chmod(file.parent_path().c_str(), 0555);
  launcher.on_exit();
  ::chmod(file.parent_path().c_str(), 0755);
  ASSERT_TRUE(state.status);  // the owner-write bit holds for root too
  EXPECT_FALSE(fs::exists(file));
  launcher.on_exit();
  EXPECT_EQ(state.status, std::nullopt);
  want.fullscreen = true;
  EXPECT_EQ(settings::Settings::load(file), want);
}

// A refused file at start, and no file at all: a window that changed nothing leaves what is there
// and writes its defaults only where no file ever was.
TEST(LauncherSettingsFile, AnUntouchedWindowMakesOnlyTheFirstFile) {
  {
    Scratch dir;
    const fs::path file = dir.put("data/launcher.json", R"({"scale": "big"})");
    std::optional<app::LauncherApp> launcher;
    (void)vl_testkit::stderr_capture::stderr_of([&] { launcher.emplace(app::LauncherApp::create(dir / "data")); });
    launcher->on_exit();
    EXPECT_EQ(slurp(file), R"({"scale": "big"})");
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
  }
  {
    Scratch dir;
    auto launcher = app::LauncherApp::create(dir / "data");
    launcher.on_exit();
    EXPECT_EQ(slurp(dir / "data/launcher.json"), settings::Settings{}.to_text());
  }
  {
    Scratch dir;
    auto launcher = app::LauncherApp::create(dir / "data");
    settings::Settings theirs;
    theirs.integer_scale = true;
    ASSERT_TRUE(theirs.save(dir / "data/launcher.json"));
    launcher.on_exit();
    EXPECT_EQ(slurp(dir / "data/launcher.json"), theirs.to_text());
  }
}

// The launcher's files in folders not there yet: each folder made is synced into its parent before
// the write returns; a parent whose sync fails leaves the write landed.
TEST(LauncherFolders, EachFolderMadeIsSyncedIntoItsParent) {
  settings::Settings secret;
  secret.ice = "turn:t.example.org username=u credential=pw";
  const std::function<std::expected<void, vl_base::file::Error>(const fs::path&)> writes[] = {
      [](const fs::path& d) { return settings::Settings{}.save(d / settings::kFileName); },
      [&](const fs::path& d) { return settings::write_ice_file(secret, d); },
      [](const fs::path& d) { return vl_base::file::make_folders(d); },
  };
  for (const auto& write : writes) {
    Scratch dir;
    const fs::path deep = dir / "a" / "b" / "c";
    {
      vl_testkit::sync_fault::FolderSyncLog log;
      ASSERT_TRUE(write(deep));
      for (const fs::path& made : {dir / "a", dir / "a" / "b", deep}) EXPECT_TRUE(log.synced_into_parent(made)) << made;
    }
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    auto r = write(dir / "x" / "y");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().landed()) << r.error().message();
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  }
  // A file on the way: nothing is made, and the folder asked for is named.
  Scratch dir;
  const fs::path under_file = dir.put("plain", "x") / "sub" / "deeper";
  auto r = vl_base::file::make_folders(under_file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "create " + quoted_path(under_file) + ": Not a directory");
}

// The first size and the minimum fit the usable area the frame leaves, centred in it.
TEST(LauncherPlacement, TheWindowFitsTheUsableArea) {
  using app::Frame;
  using app::Rect;
  struct Row {
    Rect usable;
    Frame frame;
    Rect inside;
    int min_w, min_h;
  } rows[] = {
      {{0, 0, 1920, 1080}, {}, {700, 220, 520, 640}, 440, 480},
      {{0, 0, 640, 480}, {}, {60, 0, 520, 480}, 440, 480},
      {{0, 24, 640, 456}, {}, {60, 24, 520, 456}, 440, 456},
      {{0, 24, 640, 456}, {30, 2, 2, 2}, {60, 54, 520, 424}, 440, 424},
      {{1920, 0, 400, 300}, {20, 1, 1, 1}, {1921, 20, 398, 279}, 398, 279},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}x{}+{}+{}", row.usable.w, row.usable.h, row.usable.x, row.usable.y));
    const app::Placement p = app::place_window(app::native_options(), row.usable, row.frame);
    EXPECT_EQ(p.inside.x, row.inside.x);
    EXPECT_EQ(p.inside.y, row.inside.y);
    EXPECT_EQ(p.inside.w, row.inside.w);
    EXPECT_EQ(p.inside.h, row.inside.h);
    EXPECT_EQ(p.min_width, row.min_w);
    EXPECT_EQ(p.min_height, row.min_h);
  }
}

// Smaller than the layout needs, the window shows it on a page that scrolls: the tab row at the
// top, and the play bar, the Play button whole, once the page is scrolled down to its end. At the
// first size nothing scrolls.
TEST(LauncherWindow, TheLayoutScrollsWhereTheWindowIsTooSmall) {
  Scratch dir;
  struct Row {
    ImVec2 size;
    bool pages;
  } rows[] = {{{520, 640}, false}, {{520, 480}, false}, {{320, 240}, true}, {{400, 640}, true}, {{520, 180}, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}x{}", row.size.x, row.size.y));
    LauncherState state(playable(dir), dir / "data");
    vl_enh_ui::testing::Headless gui{row.size};
    auto frame = [&] { gui.root_frame([&] { (void)launcher_ui(state); }); };
    for (int i = 0; i < 8; ++i) frame();
    ImGuiWindow* page = ImGui::FindWindowByName("vl-launcher-page");
    EXPECT_EQ(page && page->Active, row.pages);
    const Seen* tab = nullptr;
    for (const auto& s : gui.seen())
      if (s.label == "Enhancements" && !tab) tab = &s;
    ASSERT_TRUE(tab);
    EXPECT_GE(tab->min.y, 0);
    EXPECT_LE(tab->max.y, row.size.y);
    // The wheel over the play bar's part of the page, down to the end.
    gui.io().MousePos = ImVec2(row.size.x - 20, row.size.y - 20);
    for (int i = 0; i < 40; ++i) {
      gui.io().MouseWheel = -5;
      frame();
    }
    const Seen* play = gui.find("Play");
    ASSERT_TRUE(play);
    EXPECT_GE(play->min.x, 0);
    EXPECT_GE(play->min.y, 0);
    EXPECT_LE(play->max.x, row.size.x);
    EXPECT_LE(play->max.y, row.size.y);
    if (row.pages) {
      EXPECT_GT(page->ScrollMax.x + page->ScrollMax.y, 0);
    }
  }
}
