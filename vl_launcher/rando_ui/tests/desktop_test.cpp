// The randomizer tab as a user meets it: the real launcher under Xvfb, input by xdotool, the
// item map to find and read widgets, the fake portal for the spoiler dialog.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "vl_launcher/rando_ui/tab_state.hpp"
#include "vl_launcher/settings.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"

namespace fs = std::filesystem;
namespace pr = vl_rando::presets;
using namespace vl_launcher::testing::desktop;

namespace {

std::expected<std::unique_ptr<Launcher>, StartError> start_on_tab(LauncherOptions options = {}) {
  auto started = Launcher::start(std::move(options));
  if (!started) return started;
  std::unique_ptr<Launcher> l = std::move(*started);
  if (!l->click("ROM randomizer") || !l->wait_item("Random seed"))
    return std::unexpected(StartError{false, "the randomizer tab did not show"});
  return l;
}

std::string text_of(const Launcher& l, std::string_view label) {
  auto item = l.wait_item(label);
  return item ? item->text : "<not drawn>";
}

// Waits until the widget `label` shows `text`.
bool shows(const Launcher& l, std::string_view label, const std::string& text) {
  return l.wait_for([&](const ItemMap& m) {
    const Item* i = m.find(label);
    return i && i->text == text;
  }).has_value();
}

// Turns the mouse wheel over the tab body until the widget `label` lies above the play bar.
bool scroll_to(Launcher& l, std::string_view label) {
  auto play = l.wait_item("Play");
  if (!play) return false;
  for (int notch = 0; notch < 60; ++notch) {
    auto item = l.wait_item(label);
    if (!item) return false;
    if (item->y1 < play->y0 - 60) return true;
    uint64_t frame = l.map().frame;
    run({"xdotool", "mousemove", "--window", std::to_string(l.window()), "260", "300", "click", "5"});
    l.wait_for([&](const ItemMap& m) { return m.frame >= frame + 2; }, 5s);
  }
  return false;
}

}  // namespace

TEST(RandomizerTabDesktop, EverySectionIsClosedAtStart) {
  auto started = start_on_tab();
  if (!started) VL_END_ON_START_ERROR(started.error());
  Launcher* l = started->get();
  ItemMap m = l->map();
  for (const char* heading : vl_launcher::rando_ui::kSectionHeadings) {
    const Item* i = m.find(heading);
    ASSERT_NE(i, nullptr) << heading;
    EXPECT_EQ(i->state, "closed") << heading;
  }
  l->move_pointer_away();
  fs::path shot = l->dir() / "randomizer.png";
  ASSERT_TRUE(l->screenshot(shot));
  auto matched = match_golden(shot, "randomizer-tab");
  EXPECT_TRUE(matched) << matched.error();
}

TEST(RandomizerTabDesktop, APresetChoiceAndAPageTickReachTheBoxAndTheSettingsFile) {
  auto started = start_on_tab();
  if (!started) VL_END_ON_START_ERROR(started.error());
  Launcher* l = started->get();
  auto flags = pr::preset_flags(pr::Preset::Standard);
  ASSERT_TRUE(l->click("Preset"));
  ASSERT_TRUE(l->click("Standard"));
  EXPECT_TRUE(shows(*l, "Flags", flags.to_flag_string())) << text_of(*l, "Flags");
  EXPECT_TRUE(shows(*l, "Preset", "Standard"));

  ASSERT_TRUE(l->click("Start"));
  ASSERT_TRUE(scroll_to(*l, "Candle"));
  ASSERT_TRUE(l->click("Candle"));
  flags.start.start_with_candle = true;
  EXPECT_TRUE(shows(*l, "Flags", flags.to_flag_string())) << text_of(*l, "Flags");
  EXPECT_TRUE(shows(*l, "Preset", "Custom"));

  l->close();
  auto status = l->wait_exit();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::ifstream in(l->data_dir() / "launcher.json");
  std::stringstream text;
  text << in.rdbuf();
  auto read = vl_launcher::settings::Settings::from_text(text.str());
  ASSERT_TRUE(read) << text.str();
  EXPECT_TRUE(read->rando.flags == flags);
  EXPECT_EQ(read->rando.preset, pr::Preset::Standard);
}

TEST(RandomizerTabDesktop, ChooseOpensTheSpoilerSaveDialog) {
  LauncherOptions options;
  options.portal_script = {"choose file:///spoilers/run%201.txt"};
  auto started = start_on_tab(options);
  if (!started) VL_END_ON_START_ERROR(started.error());
  Launcher* l = started->get();
  ASSERT_TRUE(l->click("Choose\u2026"));
  EXPECT_TRUE(shows(*l, "Spoiler log", "/spoilers/run 1.txt")) << text_of(*l, "Spoiler log");
  std::vector<PortalCall> calls = l->bus().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "SaveFile");
  EXPECT_EQ(calls[0].title, "Save the spoiler log as");
  EXPECT_EQ(calls[0].option("filters"), "Text:*.txt");
  EXPECT_EQ(calls[0].option("current_name"), "vorlen-spoiler.txt");
}
