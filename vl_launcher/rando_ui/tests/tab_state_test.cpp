// The tab's steps without a frame: random seeds, the flag-string box in both directions, presets.
#include "vl_launcher/rando_ui/tab_state.hpp"

#include <gtest/gtest.h>

namespace {

namespace ui = vl_launcher::rando_ui;
namespace fl = vl_rando::flags;
namespace pr = vl_rando::presets;

// Pins the seed's exact output for fixed inputs. The time is the same in all three calls, so the
// differing texts come from the counter, which each call moves on.
TEST(RandomSeed, ClockBefore1970AndAFreshCounter) {
  std::atomic<uint64_t> counter{0};
  // Five seconds before the epoch is a negative count, which as an unsigned number would become
  // huge; it is held at 0 instead.
  uint64_t t = ui::clock_ns(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(t, 0u);
  // Time 0 with counter 0 gives the number 0, padded to the full nine digits.
  EXPECT_EQ(ui::random_seed(t, counter), "000000000");
  EXPECT_EQ(ui::random_seed(t, counter), "658607535");
  EXPECT_EQ(ui::random_seed(t, counter), "194355700");
}

TEST(RandomSeed, AStuckClockStillGivesANewTextEachPress) {
  std::atomic<uint64_t> counter{0};
  // 1,700,000,000 seconds times 1,000,000,000 is 1.7e18 nanoseconds, which fits in 64 unsigned
  // bits.
  const uint64_t t = ui::clock_ns(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  EXPECT_EQ(t, 1'700'000'000'000'000'000ull);
  std::string last = ui::random_seed(t, counter);
  for (int i = 0; i < 5; ++i) {
    std::string next = ui::random_seed(t, counter);
    EXPECT_EQ(next.size(), 9u);
    // Each text is compared with the one just before it, not with all the earlier ones.
    EXPECT_NE(next, last);
    last = next;
  }
}

// Holds what the tab's steps work on, without drawing. `frame` brings the box in line with the
// flags, and `type` replaces the whole text and then tries to apply it to the flags, as an edit in
// the box would.
struct Tab {
  fl::Flags flags = pr::preset_flags(pr::Preset::Beginner);
  std::optional<pr::Preset> preset = pr::Preset::Beginner;
  ui::FlagBox box;
  void frame() { ui::refresh_flag_box(box, flags); }
  void type(std::string text) {
    box.flag_text = std::move(text);
    ui::edit_flag_text(box, flags);
  }
};

TEST(FlagBox, TheFirstFrameFillsTheBoxFromTheFlags) {
  Tab t;
  t.frame();
  EXPECT_EQ(t.box.flag_text, t.flags.to_flag_string());
  // Remembers the encoding of the flags that the box was last matched to; typed text may differ
  // from it without being overwritten.
  EXPECT_EQ(t.box.last_flag_string, t.box.flag_text);
  EXPECT_FALSE(t.box.flag_error);
}

TEST(FlagBox, AValidStringWithBlanksAppliesAndKeepsThemUntilTheFlagsChangeElsewhere) {
  Tab t;
  t.frame();
  const std::string other = pr::preset_flags(pr::Preset::MaxRando).to_flag_string();
  t.type("  " + other + " \t");
  t.frame();
  EXPECT_TRUE(t.flags == pr::preset_flags(pr::Preset::MaxRando));
  EXPECT_EQ(t.box.flag_text, "  " + other + " \t");
  // The remembered string is the encoding without the blanks. It equals what the flags now encode
  // to, so the frame after typing sees no change and leaves the text alone.
  EXPECT_EQ(t.box.last_flag_string, other);
  EXPECT_EQ(t.preset, pr::Preset::Beginner);  // the preset is not touched
  EXPECT_STREQ(ui::preset_text(t.flags), "Max rando");
  t.flags.qol.fast_text = !t.flags.qol.fast_text;  // a page tick
  t.frame();
  EXPECT_EQ(t.box.flag_text, t.flags.to_flag_string());
}

TEST(FlagBox, AnInvalidStringShowsTheCodecsTextAndChangesNothingElse) {
  struct Case {
    const char* typed;
    const char* error;
  };
  // Blank text gives the same message as empty text, since surrounding blanks don't count. "2AAA"
  // is refused for its first character, the version, while "1AB*" gets past that and stops at the
  // star.
  const Case cases[] = {
      {"", "the flag string is empty"},
      {"   ", "the flag string is empty"},
      {"2AAA", "flag string version '2' is not supported (this build reads '1')"},
      {"1AB*", "'*' is not a flag-string character"},
  };
  for (const Case& c : cases) {
    // A new tab for each case, because the tick at the end of the loop changes the flags.
    Tab t;
    t.frame();
    // Copies of both, so that the checks after the failed edit compare against the state before
    // it.
    const fl::Flags flags = t.flags;
    const std::string last = t.box.last_flag_string;
    t.type(c.typed);
    t.frame();
    EXPECT_EQ(t.box.flag_error, std::optional<std::string>(c.error)) << c.typed;
    EXPECT_TRUE(t.flags == flags) << c.typed;
    EXPECT_EQ(t.box.last_flag_string, last) << c.typed;
    EXPECT_EQ(t.box.flag_text, c.typed);  // typed text stays while the flags stay
    // Ticking a flag rewrites the box and drops the error.
    t.flags.start.start_with_raft = !t.flags.start.start_with_raft;
    t.frame();
    EXPECT_EQ(t.box.flag_text, t.flags.to_flag_string()) << c.typed;
    EXPECT_FALSE(t.box.flag_error) << c.typed;
  }
}

TEST(FlagBox, TypedTextSurvivesFramesOfOtherTabs) {
  Tab t;
  t.frame();
  t.type("1zz");  // parses or not: either way it stays as typed
  std::string typed = t.box.flag_text;
  // Another tab is shown for a while: nothing refreshes, then the tab comes back.
  t.frame();
  t.frame();
  EXPECT_EQ(t.box.flag_text, typed);
}

TEST(Presets, ChoosingOneReplacesFlagsAndTextAndOneEditMakesItCustom) {
  Tab t;
  t.flags = pr::preset_flags(pr::Preset::Standard);
  t.preset = pr::Preset::Standard;
  t.frame();
  EXPECT_STREQ(ui::preset_text(t.flags), "Standard");
  t.type("not a flag string");
  ASSERT_TRUE(t.box.flag_error);
  // Choosing a preset writes the flags and the stored preset but isn't given the box. The frame
  // that follows notices the new flags, rewrites the text and drops the error.
  ui::choose_preset(t.flags, t.preset, pr::Preset::Beginner);
  t.frame();
  EXPECT_STREQ(ui::preset_text(t.flags), "Beginner");
  EXPECT_EQ(t.preset, pr::Preset::Beginner);
  EXPECT_EQ(t.box.flag_text, pr::preset_flags(pr::Preset::Beginner).to_flag_string());
  EXPECT_FALSE(t.box.flag_error);
  // Cosmetic flags count in the comparison with the presets, so this one alone turns the text to
  // "Custom".
  t.flags.cosmetic.disable_music = true;
  EXPECT_STREQ(ui::preset_text(t.flags), "Custom");
  EXPECT_EQ(t.preset, pr::Preset::Beginner);
  ui::choose_preset(t.flags, t.preset, pr::Preset::Vanilla);
  EXPECT_STREQ(ui::preset_text(t.flags), "Vanilla (no changes)");
  // The Vanilla preset equals default-built flags, so the music setting changed above is reset
  // along with the rest.
  EXPECT_TRUE(t.flags == fl::Flags{});  // cosmetic included
}

}  // namespace
