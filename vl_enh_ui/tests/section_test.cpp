// The Enhancements tab body: its order, the state line following the records in the same run,
// the randomizer note, "Reset to original", forced-open groups, and every widget kept inside
// the frame's margin at any width.
#include "vl_enh_ui/section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_enh_ui/tests/headless.hpp"

namespace {

using vl_enh_ui::DisplayEnh;
using vl_enh_ui::Enhancements;
using vl_enh_ui::GroupFlags;
using vl_enh_ui::testing::Headless;

// Matched as whole labels: `find` compares for equality, so these must equal the drawn text to the
// character.
constexpr const char* kOn = "Gameplay enhancements are on: online partners must use the same ones.";
constexpr const char* kOriginal = "Gameplay: original game.";
constexpr const char* kRandoNote =
    "Item shuffle is off while the ROM randomizer is on: that seed already placed the items, and this shuffle "
    "assumes the original locations. The other options here apply on top of the seed.";
// In drawing order, which the first test compares; the margin test uses the list only to tell
// headers from other widgets.
const std::vector<std::string> kHeaders = {"Text & HUD", "Quality of life", "Engine fixes", "Enemies & bosses",
                                           "Abilities",  "Randomizer & start", "Cheats", "Graphics effects",
                                           "Audio",      "Dev tools"};

struct Tab {
  Enhancements enh;
  DisplayEnh disp;
  GroupFlags flags{.force_open = false, .gameplay_editable = true, .rom_randomized = false};
  // The callable holds `this`, so the Tab must outlive it and stay in place. Records and flags are
  // read when a frame runs, so a flag changed between frames counts from the next one.
  auto body() {
    return [this] { vl_enh_ui::enhancements_section(enh, disp, flags); };
  }
};

std::vector<std::string> labels(const Headless& ui) {
  std::vector<std::string> out;
  for (const auto& s : ui.seen()) out.push_back(s.label);
  return out;
}

TEST(EnhancementsSection, DrawsHeadingIntroStatePresetsThenTheTenGroups) {
  Headless ui;
  Tab tab;
  ui.frame(tab.body());
  std::vector<std::string> want = {vl_enh_ui::kSectionHeading,
                                   std::string(vl_enh_ui::kSectionIntro) + " " + vl_enh_ui::kIntroDetails,
                                   kOriginal, "Reset to original", "Remake preset"};
  want.insert(want.end(), kHeaders.begin(), kHeaders.end());
  // The whole list is compared in drawing order, so an extra, missing or moved widget fails, as
  // does a group that opens by itself.
  EXPECT_EQ(labels(ui), want);
  // The 6-point space above the heading, and the heading larger than body text.
  const auto* head = ui.find(vl_enh_ui::kSectionHeading);
  // The space is an item of its own, so item spacing follows it: with ImGui's default style, 8 + 6
  // + 4 = 18.
  EXPECT_EQ(head->min.y, ImGui::GetStyle().WindowPadding.y + 6 + ImGui::GetStyle().ItemSpacing.y);
  EXPECT_GT(head->max.y - head->min.y, ImGui::GetFontSize() * 1.2f);
}

TEST(EnhancementsSection, StateLineFollowsGameplayOptionsInTheSameRun) {
  struct Step {
    const char* click;
    const char* state;
  };
  // The steps build on each other in one Tab: the quest timer stays on throughout, and the second
  // click on "Invincible" undoes the first.
  const Step steps[] = {
      {"Show the quest timer", kOriginal},  // display only
      {"Invincible", kOn},
      {"Invincible", kOriginal},  // off again
      {"XP drain fix", kOn},
  };
  Headless ui;
  Tab tab;
  // `click` finds only widgets that were drawn, so the groups have to be open.
  tab.flags.force_open = true;
  for (const Step& s : steps) {
    ASSERT_TRUE(ui.click(s.click, tab.body())) << s.click;
    ui.frame(tab.body());
    EXPECT_TRUE(ui.find(s.state)) << "after " << s.click;
    // This compares pointers, not text: it works because the rows hold `kOn` and `kOriginal`
    // themselves, not literals of their own.
    EXPECT_FALSE(ui.find(s.state == kOn ? kOriginal : kOn)) << "after " << s.click;
  }
}

TEST(EnhancementsSection, RandomizerNoteOnlyWithTheRomRandomizer) {
  for (bool randomized : {false, true}) {
    Headless ui;
    Tab tab;
    tab.flags.force_open = true;
    tab.flags.rom_randomized = randomized;
    ui.frame(tab.body());
    EXPECT_EQ(ui.find(kRandoNote) != nullptr, randomized);
    ASSERT_TRUE(ui.find("Shuffle item locations"));
    EXPECT_EQ(ui.find("Shuffle item locations")->disabled, randomized);
  }
}

TEST(EnhancementsSection, ResetToOriginalTurnsEverythingOff) {
  Headless ui;
  Tab tab;
  tab.enh = vl_enh_ui::remake_enhancements();
  tab.enh.cheats.invincible = true;
  tab.enh.rando.seed = 99;
  tab.disp = vl_enh_ui::remake_display();
  tab.disp.music_volume = 3;
  ASSERT_TRUE(ui.click("Reset to original", tab.body()));
  EXPECT_EQ(tab.enh, Enhancements{});
  EXPECT_EQ(tab.disp, DisplayEnh{});
  // Reads the last frame of `click`, drawn after the one that released the button, so the state
  // line has had a full frame to follow the reset.
  EXPECT_TRUE(ui.find(kOriginal));
}

TEST(EnhancementsSection, GroupsStayClosedUnlessForcedOpen) {
  Headless ui;
  Tab tab;
  ui.frame(tab.body());
  EXPECT_FALSE(ui.find("Dialogue speed"));
  EXPECT_FALSE(ui.find("Show hitboxes"));
  tab.flags.force_open = true;
  ui.frame(tab.body());
  for (const char* first : {"Dialogue speed", "Continue from", "Level-up softlock fixes", "Iron Knuckle aggro rules",
                            "Double jump", "Seed", "Invincible", "Screen shake", "Music volume", "Show hitboxes"})
    EXPECT_TRUE(ui.find(first)) << first;
}

TEST(EnhancementsSection, EveryWidgetStaysInsideTheFrameMargin) {
  // Headers reach a little past the margin by the toolkit's own rule; a widget wider than the
  // frame cannot fit anywhere; everything else stays in.
  Headless ui;
  Tab tab;
  tab.flags.force_open = true;
  tab.flags.rom_randomized = true;
  // Needs the context that `ui` created above.
  const float pad = ImGui::GetStyle().WindowPadding.x;
  for (float width = 300; width <= 800; width += 3) {
    // `frame` sizes its window from this. Each width gets a single frame, so the layout must fit
    // at once, with no frame to settle in.
    ui.io().DisplaySize = ImVec2(width, 6000);
    ui.frame(tab.body());
    for (const auto& s : ui.seen()) {
      // With a padding of 8 and a width of 300, the margins leave 14 to 286; anything wider than
      // 270 is skipped.
      if (s.label == vl_enh_ui::kSectionHeading || s.max.x - s.min.x > width - 2 * (pad + 6) - 2) continue;
      bool header = std::find(kHeaders.begin(), kHeaders.end(), s.label) != kHeaders.end();
      // In that example a header may span 6 to 294, any other widget 13.5 to 286.5.
      float slack = header ? pad : 0.5f;
      EXPECT_GE(s.min.x, pad + 6 - slack) << s.label << " at width " << width;
      EXPECT_LE(s.max.x, width - pad - 6 + slack) << s.label << " at width " << width;
    }
  }
}

}  // namespace
