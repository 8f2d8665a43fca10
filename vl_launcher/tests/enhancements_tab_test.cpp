// The Enhancements tab inside the whole window: the state line and the tab's label follow a
// ticked gameplay option in the same run, the randomizer note follows `rando.enabled`, and
// "Reset to original" turns everything off.
#include "vl_launcher/ui/enhancements_tab.hpp"

#include <gtest/gtest.h>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_launcher/tests/scratch.hpp"
#include "vl_launcher/ui/window.hpp"

namespace {

using vl_enh_ui::testing::Headless;
using vl_launcher::settings::Settings;
using vl_launcher::testing::Scratch;
using namespace vl_launcher::ui;

// Both texts are looked up as whole labels, so a change of wording in the tab must be repeated
// here.
constexpr const char* kOn = "Gameplay enhancements are on: online partners must use the same ones.";
constexpr const char* kRandoNote =
    "Item shuffle is off while the ROM randomizer is on: that seed already placed the items, and this shuffle "
    "assumes the original locations. The other options here apply on top of the seed.";

// `state` is built from `scratch.dir()`, so `scratch` has to stay declared above it; it is then
// also destroyed after it.
struct Window {
  Scratch scratch;
  Headless ui{ImVec2(520, 6000)};
  LauncherState state{Settings{}, scratch.dir()};
  Window() { state.tab = Tab::Enhancements; }
  // The closure holds `this` and draws from the live `state`, so a setting changed between two
  // frames shows in the next one.
  auto frame() {
    return [this] { launcher_ui(state); };
  }
  void draw() { ui.root_frame(frame()); }
  bool click(std::string_view label) { return ui.click(label, frame(), 0.5f, true); }
};

TEST(EnhancementsTab, TickingAGameplayOptionTurnsTheStateLineAndTheTabLabel) {
  Window w;
  w.draw();
  EXPECT_TRUE(w.ui.find("Gameplay: original game."));
  EXPECT_TRUE(w.ui.find("Enhancements"));
  EXPECT_FALSE(w.ui.find("Dialogue speed"));  // groups start closed
  ASSERT_TRUE(w.click("Engine fixes"));
  ASSERT_TRUE(w.click("XP drain fix"));
  EXPECT_TRUE(w.state.settings.enhancements.fixes.xp_drain_fix);
  // The click changed the settings; the labels checked next are read from a frame drawn
  // afterwards.
  w.draw();
  EXPECT_TRUE(w.ui.find(kOn));
  EXPECT_TRUE(w.ui.find("Enhancements (on)"));
  // `find` takes the whole label: "Enhancements (on)" does not count as "Enhancements".
  EXPECT_FALSE(w.ui.find("Enhancements"));
  ASSERT_TRUE(w.click("Reset to original"));
  // Only one option was ticked, yet both settings groups must equal their defaults.
  EXPECT_EQ(w.state.settings.enhancements, vl_core::enh::Enhancements{});
  EXPECT_EQ(w.state.settings.display_enh, vl_core::enh::display::DisplayEnh{});
  w.draw();
  EXPECT_TRUE(w.ui.find("Enhancements"));
}

TEST(EnhancementsTab, RandomizerNoteFollowsTheRandomizerSetting) {
  for (bool enabled : {false, true}) {
    // A new window each round, so nothing carries over from the `false` round.
    Window w;
    w.state.settings.rando.enabled = enabled;
    // Groups start closed, and a closed group's options are not found: the lookup of the shuffle
    // option below would give null and be dereferenced.
    w.state.enh_groups_open = true;
    w.draw();
    EXPECT_EQ(w.ui.find(kRandoNote) != nullptr, enabled);
    EXPECT_EQ(w.ui.find("Shuffle item locations")->disabled, enabled);
  }
}

}  // namespace
