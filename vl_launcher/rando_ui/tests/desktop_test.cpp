// The randomizer tab as a user meets it: the real launcher under Xvfb, input by xdotool, the
// item map to find and read widgets, the fake portal for the spoiler dialog, and the launcher's
// longest tooltip inside the window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "vl_launcher/app.hpp"
#include "vl_launcher/rando_ui/cosmetic.hpp"
#include "vl_launcher/rando_ui/drops.hpp"
#include "vl_launcher/rando_ui/enemies.hpp"
#include "vl_launcher/rando_ui/hints.hpp"
#include "vl_launcher/rando_ui/items.hpp"
#include "vl_launcher/rando_ui/overworld.hpp"
#include "vl_launcher/rando_ui/palaces.hpp"
#include "vl_launcher/rando_ui/qol.hpp"
#include "vl_launcher/rando_ui/spells.hpp"
#include "vl_launcher/rando_ui/start.hpp"
#include "vl_launcher/rando_ui/stats.hpp"
#include "vl_launcher/rando_ui/tab_state.hpp"
#include "vl_launcher/rando_ui/towns.hpp"
#include "vl_launcher/settings.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"

namespace fs = std::filesystem;
namespace pr = vl_rando::presets;
namespace ru = vl_launcher::rando_ui;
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

// Turns the mouse wheel over the tab body until the widget `label` lies wholly between the tab bar
// and the play bar, waiting after each notch until it has moved the widget.
std::optional<Item> scroll_to(Launcher& l, std::string_view label) {
  for (int notch = 0; notch < 80; ++notch) {
    auto m = l.wait_for(
        [&](const ItemMap& map) { return map.has(label) && map.has("Play") && map.has("Random seed"); });
    if (!m) return std::nullopt;
    const Item item = *m->find(label);
    const float top = m->find("ROM randomizer")->y1 + 4, bottom = m->find("Play")->y0 - 60;
    if (item.y0 >= top && item.y1 <= bottom) return item;
    run({"xdotool", "mousemove", "--window", std::to_string(l.window()), "220", std::to_string(int(top + 40)),
         "click", item.y1 > bottom ? "5" : "4"});
    // A frame drawn before the notch came in would send a second one, past where it should stop.
    l.wait_for(
        [&](const ItemMap& map) {
          const Item* now = map.find(label);
          return now && now->y0 != item.y0;
        },
        5s);
  }
  return std::nullopt;
}

// The longest tooltip the launcher shows, a row's of one of the twelve pages (the other tabs'
// are shorter): the page's heading, the row's label and the tooltip.
struct LongestTooltip {
  std::string heading, label, text;
};
LongestTooltip longest_tooltip() {
  LongestTooltip best;
  auto page = [&](const char* heading, const auto& rows) {
    for (const auto& row : rows)
      if (std::string_view(row.tooltip).size() > best.text.size()) best = {heading, row.label, row.tooltip};
  };
  const char* const* h = ru::kSectionHeadings;
  page(h[0], ru::start::rows());
  page(h[1], ru::overworld::rows());
  page(h[2], ru::palaces::rows());
  page(h[3], ru::items::rows());
  page(h[4], ru::enemies::rows());
  page(h[5], ru::stats::rows());
  page(h[6], ru::spells::rows());
  page(h[7], ru::drops::rows());
  page(h[8], ru::hints::rows());
  page(h[9], ru::towns::rows());
  page(h[10], ru::qol::rows());
  page(h[11], ru::cosmetic::rows());
  return best;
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

// Hovered at the launcher's first size and at its smallest, the longest tooltip lies inside the
// window: wrapped to its width and kept inside by the placement.
TEST(RandomizerTabDesktop, TheLongestTooltipStaysInsideTheWindow) {
  const LongestTooltip want = longest_tooltip();
  ASSERT_GT(want.text.size(), 300u);
  auto started = start_on_tab();
  if (!started) VL_END_ON_START_ERROR(started.error());
  Launcher* l = started->get();
  ASSERT_TRUE(l->click(want.heading));
  const std::string row = want.label + "/label";
  const auto native = vl_launcher::app::native_options();
  for (auto [w, h] : {std::pair{native.width, native.height}, std::pair{native.min_width, native.min_height}}) {
    SCOPED_TRACE(fmt::format("{}x{}, {}", w, h, want.label));
    ASSERT_TRUE(l->resize(w, h));
    ASSERT_TRUE(l->move_pointer_away());
    auto item = scroll_to(*l, row);
    ASSERT_TRUE(item);
    run({"xdotool", "mousemove", "--window", std::to_string(l->window()), std::to_string(int(item->x0 + 10)),
         std::to_string(int((item->y0 + item->y1) / 2))});
    auto shown = l->wait_for([&](const ItemMap& m) {
      const Item* tip = m.find("tooltip");
      return tip && tip->text == want.text;
    });
    ASSERT_TRUE(shown);
    const Item* tip = shown->find("tooltip");
    EXPECT_GE(tip->x0, 0);
    EXPECT_GE(tip->y0, 0);
    EXPECT_LE(tip->x1, float(w));
    EXPECT_LE(tip->y1, float(h));
  }
}
