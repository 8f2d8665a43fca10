// The row widgets: sliders hold their range and the maximum follows the minimum, colour texts,
// selection of list entries and tri buttons, tooltips on the label and the control.
#include "vl_launcher/ui/widgets.hpp"

#include <gtest/gtest.h>

#include <array>

#include "vl_launcher/rando_ui/labels.hpp"
#include "vl_launcher/rando_ui/tests/probe.hpp"

namespace {

namespace ui = vl_launcher::ui;
namespace ru = vl_launcher::rando_ui;
namespace fl = vl_rando::flags;
using ru::testing::Probe;

// Draws the rows once with no input, so any change to the values comes from drawing alone. For 9
// and 0 in the range 1 to 8, the minimum becomes 8, the maximum first becomes 1 and is then raised
// to 8.
TEST(RangeWidgets, StoredValuesOutsideTheRangeMoveToTheNearestBoundWhenDrawn) {
  struct Case {
    uint8_t min, max, want_min, want_max;
  };
  const Case cases[] = {
      {5, 3, 5, 5},    // the maximum comes up to the minimum
      {0, 200, 1, 8},  // both clamped
      {9, 0, 8, 8},    // minimum clamped down, maximum clamped up and then raised
      {2, 5, 2, 5},
  };
  for (const Case& c : cases) {
    Probe p;
    // The single slider starts from the same value as the minimum, so `want_min` serves for both.
    uint8_t min = c.min, max = c.max, level = c.min;
    p.frame([&] {
      ui::grid("g", {.striped = true}, [&] {
        ui::min_max_row("Hearts", "tip", min, max, 1, 8);
        ui::range_row("Level", "tip", level, 1, 8);
      });
    });
    // The casts make the message show numbers; a uint8_t would be printed as a character.
    EXPECT_EQ(min, c.want_min) << int(c.min) << "/" << int(c.max);
    EXPECT_EQ(max, c.want_max) << int(c.min) << "/" << int(c.max);
    EXPECT_EQ(level, c.want_min) << int(c.min);
  }
}

TEST(RangeWidgets, DraggingTheMaximumBelowTheMinimumSpringsBackAndTheMinimumCarriesIt) {
  Probe p;
  uint8_t min = 5, max = 8;
  // The values are captured by reference, so what one frame changes is what the next one draws.
  auto body = [&] { ui::grid("g", {.striped = true}, [&] { ui::min_max_row("Hearts", "tip", min, max, 1, 8); }); };
  // A click near the left end asks for about 1, which is below the minimum of 5, so the maximum
  // ends at 5.
  ASSERT_TRUE(p.click("Hearts/max", body, 0.02f));
  EXPECT_EQ(min, 5);
  EXPECT_EQ(max, 5);
  // Near the right end the minimum becomes 8 and lifts the maximum from 5 to 8 with it.
  ASSERT_TRUE(p.click("Hearts/min", body, 0.98f));
  EXPECT_EQ(min, 8);
  EXPECT_EQ(max, 8);
  ASSERT_TRUE(p.click("Hearts/min", body, 0.02f));  // the minimum is never lowered with it
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, 8);
}

TEST(ColorWidget, ClosedTextAndList) {
  char buffer[8];
  EXPECT_STREQ(ui::color_text(fl::NesColor{}, buffer), "Default");
  EXPECT_STREQ(ui::color_text(fl::NesColor::random(), buffer), "Random");
  EXPECT_STREQ(ui::color_text(fl::NesColor::color(0), buffer), "$00");
  // Colours are written as two hexadecimal digits with a leading zero: 15 is $0F, and 200 is 12
  // times 16 plus 8, so $C8.
  EXPECT_STREQ(ui::color_text(fl::NesColor::color(15), buffer), "$0F");
  EXPECT_STREQ(ui::color_text(fl::NesColor::color(200), buffer), "$C8");

  Probe p;
  // The list ends at $3F, which is 63, so 200 can be held and shown but has no entry of its own.
  fl::NesColor tunic = fl::NesColor::color(200);  // only from the file
  auto body = [&] { ui::grid("g", {.striped = true}, [&] { ui::color_row("Tunic", "tip", tunic); }); };
  ASSERT_TRUE(p.click("Tunic", body));
  // `entries` reads the widgets that follow the combo, so it needs the record of one whole frame
  // with the list open.
  p.frame(body);
  EXPECT_EQ(p.text_of("Tunic"), "$C8");
  auto list = p.entries("Tunic");
  // Default and Random come first, then the 64 colours from $00 to $3F. A colour's entry is at its
  // number plus 2, so the last one, 63, is at 65.
  ASSERT_EQ(list.size(), 66u);
  EXPECT_EQ(list[0].text, "Default");
  EXPECT_EQ(list[1].text, "Random");
  EXPECT_EQ(list[2].text, "$00");
  EXPECT_EQ(list[65].text, "$3F");
  for (const auto& e : list) EXPECT_FALSE(e.selected()) << e.text;

  ASSERT_TRUE(p.click("$16", body));
  EXPECT_EQ(tunic, fl::NesColor::color(0x16));
  p.frame(body);
  EXPECT_EQ(p.text_of("Tunic"), "$16");
  // `entries` stops at the first widget outside a popup, so a closed combo gives an empty result.
  EXPECT_TRUE(p.entries("Tunic").empty());  // picking closed the list
  ASSERT_TRUE(p.click("Tunic", body));
  ASSERT_TRUE(p.click("Random", body));
  EXPECT_EQ(tunic, fl::NesColor::random());
}

TEST(TriWidget, OnlyAClickChangesItAndTheSelectedButtonKeepsIt) {
  Probe p;
  fl::Tri v = fl::Tri::On;
  auto body = [&] { ui::grid("g", {.striped = true}, [&] { ui::tri_row("Boots", "tip", v); }); };
  // A frame without input must leave the value as it is.
  p.frame(body);
  EXPECT_EQ(v, fl::Tri::On);
  EXPECT_TRUE(p.find("Boots/On")->selected());
  EXPECT_FALSE(p.find("Boots/Off")->selected());
  // Clicking the button that is already selected doesn't switch it off or move to another value.
  ASSERT_TRUE(p.click("Boots/On", body));
  EXPECT_EQ(v, fl::Tri::On);
  ASSERT_TRUE(p.click("Boots/Random", body));
  EXPECT_EQ(v, fl::Tri::Random);
  ASSERT_TRUE(p.click("Boots/Off", body));
  EXPECT_EQ(v, fl::Tri::Off);
}

TEST(ChoiceWidget, AValueNotOfferedShowsClosedWithNothingSelectedAndStaysUntilAnotherIsPicked) {
  using B = fl::Biome;
  // Static storage lets the lambda below use the array without capturing it, and keeps the span
  // valid in each frame.
  static constexpr B kOffered[] = {B::Vanilla, B::VanillaShuffle, B::Random};
  Probe p;
  // A valid value of the enum that is left out of `kOffered` on purpose.
  B v = B::DryCanyon;
  auto body = [&] {
    ui::grid("g", {.striped = true}, [&] { ui::choice_row("West biome", "tip", v, std::span<const B>(kOffered)); });
  };
  ASSERT_TRUE(p.click("West biome", body));
  p.frame(body);
  // Opening the list must not replace a value it doesn't contain.
  EXPECT_EQ(v, B::DryCanyon);
  EXPECT_EQ(p.text_of("West biome"), "Dry canyon");
  auto list = p.entries("West biome");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].text, "Vanilla (shuffled locations)");
  for (const auto& e : list) EXPECT_FALSE(e.selected());
  ASSERT_TRUE(p.click("Random", body));
  EXPECT_EQ(v, B::Random);
  ASSERT_TRUE(p.click("West biome", body));
  p.frame(body);
  // Entries follow the order of `kOffered`, so index 2 is Random.
  EXPECT_TRUE(p.entries("West biome")[2].selected());
}

TEST(Tooltips, ShownOnTheLabelAndOnEveryControl) {
  struct Case {
    const char* hover;
  };
  // The names with a slash are a row's label or one of its controls; the colour combo goes by the
  // row's name alone.
  const Case cases[] = {{"Row/label"}, {"Row/min"}, {"Row/max"}, {"Tri/label"}, {"Tri/On"}, {"Pick"}};
  for (const Case& c : cases) {
    // Each case gets its own probe, so the mouse position and hover state of the one before don't
    // carry over.
    Probe p;
    uint8_t a = 2, b = 3;
    fl::Tri t = fl::Tri::Off;
    fl::NesColor col;
    auto body = [&] {
      ui::grid("g", {.striped = true}, [&] {
        ui::min_max_row("Row", "row tip", a, b, 1, 8);
        ui::tri_row("Tri", "tri tip", t);
        ui::color_row("Pick", "pick tip", col);
      });
    };
    ASSERT_TRUE(p.hover(c.hover, body)) << c.hover;
    std::string want = std::string(c.hover).starts_with("Row") ? "row tip"
                       : std::string(c.hover).starts_with("Tri") ? "tri tip"
                                                                 : "pick tip";
    EXPECT_EQ(p.text_of("tooltip"), want) << c.hover;
  }
}

// The launcher's labels are the change-description texts but for three of them.
template <class... Es>
int label_differences() {
  int n = 0;
  // The pointer is null and never read; it only carries the enum type, from which the lambda
  // deduces E.
  auto one = [&]<class E>(E*) {
    // The value only tells `labels` which enum is meant, so E{} will do.
    auto ours = ru::labels(E{});
    const auto& theirs = fl::EnumInfo<E>::texts;
    EXPECT_EQ(ours.size(), theirs.size());
    // Stops at the shorter list, so a difference in length is reported by the check above and
    // doesn't lead to a read past the end. The string_view makes the comparison one of characters,
    // not of pointers.
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) n += std::string_view(ours[i]) != theirs[i];
  };
  (one(static_cast<Es*>(nullptr)), ...);
  return n;
}

// The named checks pin the wording of single labels, and the count catches a difference that slips
// in anywhere else in the listed enums.
TEST(EditorLabels, DifferFromTheDescriptionTextsInExactlyThreePlaces) {
  EXPECT_STREQ(ru::label_of(fl::DripperEnemy::OnlyBots), "Only Bots");
  EXPECT_STREQ(ru::label_of(fl::PalaceDropStyle::AnyExit), "Entrance or boss exit");
  EXPECT_STREQ(ru::label_of(fl::FluteWarp::None), "Off");
  EXPECT_STREQ(ru::label_of(fl::BeamSprite::Hammer), "Mace");
  // An enum is compared only if it is in this list, so a new one with labels has to be added here
  // to be covered.
  int n = label_differences<fl::Tri, fl::StartLimit, fl::MaxHearts, fl::StartingTechs, fl::StartingLives,
                            fl::RandomFlagRate, fl::ContinentSize, fl::DmSize, fl::MazeSize, fl::Biome, fl::Climate,
                            fl::ContinentConnections, fl::LessImportantLocations, fl::RiverDevilBlocker,
                            fl::EncounterRate, fl::PalaceStyle, fl::PalaceLength, fl::BossRoomsExit,
                            fl::DarkHeroDistance, fl::ItemRoomCount, fl::PalaceDropStyle, fl::EnemyLife,
                            fl::DripperEnemy, fl::SwordImmunity, fl::XpEffectiveness, fl::AttackEffectiveness,
                            fl::MagicEffectiveness, fl::LifeEffectiveness, fl::FireOption, fl::FluteWarp,
                            fl::HelpfulHints, fl::BeepThreshold, fl::BeepFrequency, fl::BeamSprite>();
  EXPECT_EQ(n, 3);
}

}  // namespace
