// The launcher as a user meets it: the real window under Xvfb, input by xdotool, the stub game.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "vl_launcher/command.hpp"
#include "vl_launcher/settings.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"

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

#define START_LAUNCHER(var, ...)                          \
  auto var##_started = Launcher::start(__VA_ARGS__);      \
  if (!var##_started) GTEST_SKIP() << var##_started.error(); \
  Launcher& var = **var##_started

int exit_status(std::optional<int> raw) { return raw && WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1; }

// launcher.json with a ROM that validates (the fake ROM inside the scratch folder is written by
// the test before the launcher looks at it).
std::string valid_json(const fs::path& rom, bool close_on_start = false) {
  settings::Settings s;
  s.rom_path = rom.string();
  s.close_on_start = close_on_start;
  return s.to_text();
}

}  // namespace

TEST(LauncherDesktop, DefaultWindowAndItsSettingsOnClose) {
  START_LAUNCHER(l, LauncherOptions{});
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
