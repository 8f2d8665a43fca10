// The small widgets: bit boxes edit one bit each, the observer sees labels without their
// identifier part and the disabled state of each widget.
#include "vl_enh_ui/widgets.hpp"

#include <gtest/gtest.h>

#include "vl_enh_ui/tests/headless.hpp"

namespace {

using vl_enh_ui::testing::Headless;

TEST(BitBoxes, EachBoxTogglesItsOwnBit) {
  static constexpr const char* kLabels[] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9"};
  struct Case {
    const char* label;
    uint16_t before, after;
  };
  const Case cases[] = {
      {"b4", 0x8005, 0x8015},  // ticking sets bit 4; bits beyond the boxes stay
      {"b9", 0x0000, 0x0200},
      {"b0", 0x03FF, 0x03FE},  // unticking clears only its bit
  };
  for (const Case& c : cases) {
    Headless ui;
    uint16_t value = c.before;
    ASSERT_TRUE(ui.click(c.label, [&] { vl_enh_ui::bit_boxes(kLabels, value, "tip"); })) << c.label;
    EXPECT_EQ(value, c.after) << c.label;
  }
}

TEST(BitBoxes, WrapWhenTheRowIsFull) {
  static constexpr const char* kLabels[] = {"first box", "second box", "third box", "fourth box"};
  Headless ui(ImVec2(260, 600));
  uint16_t value = 0;
  ui.frame([&] { vl_enh_ui::bit_boxes(kLabels, value, "tip"); });
  const auto* a = ui.find("first box");
  const auto* b = ui.find("second box");
  const auto* d = ui.find("fourth box");
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(a->min.y, b->min.y);  // two fit side by side
  EXPECT_GT(d->min.y, a->max.y);  // the rest go below
  EXPECT_LE(b->max.x, 260);
}

TEST(Observer, ReportsLabelRectangleAndDisabledState) {
  Headless ui;
  bool on = false, off = false;
  ui.frame([&] {
    vl_enh_ui::check(on, "Enabled##one", "");
    ImGui::BeginDisabled();
    vl_enh_ui::check(off, "Disabled", "");
    ImGui::EndDisabled();
  });
  const auto* e = ui.find("Enabled");
  const auto* d = ui.find("Disabled");
  ASSERT_TRUE(e && d);
  EXPECT_FALSE(e->disabled);
  EXPECT_TRUE(d->disabled);
  EXPECT_LT(e->min.x, e->max.x);
  EXPECT_LT(e->max.y, d->max.y);
  // A disabled box ignores the click.
  EXPECT_TRUE(ui.click("Disabled", [&] {
    ImGui::BeginDisabled();
    vl_enh_ui::check(off, "Disabled", "");
    ImGui::EndDisabled();
  }));
  EXPECT_FALSE(off);
}

TEST(Observer, ReportsWhatEachWidgetShows) {
  Headless ui;
  bool on = true;
  uint8_t level = 4;
  int8_t pct = -5;
  float blur = 0.25f;
  size_t index = 1;
  static constexpr const char* kNames[] = {"first", "second"};
  auto body = [&] {
    vl_enh_ui::check(on, "box", "");
    vl_enh_ui::slider_u8("level", "", level, 0, 8);
    vl_enh_ui::slider_pct("pct", "", pct);
    vl_enh_ui::slider_f32("blur", "", blur, 0, 1);
    vl_enh_ui::combo("pick", "pick-salt", "", kNames[index], kNames, index);
    vl_enh_ui::hint("a hint");
  };
  ui.frame(body);
  struct Case {
    const char* label;
    const char* state;
    const char* text;
  };
  const Case cases[] = {{"box", "on", ""},       {"level", "", "4"},         {"pct", "", "-5%"},
                        {"blur", "", "0.250"},   {"pick", "closed", "second"}, {"a hint", "", "a hint"}};
  for (const Case& c : cases) {
    const auto* s = ui.find(c.label);
    ASSERT_TRUE(s) << c.label;
    EXPECT_EQ(s->state, c.state) << c.label;
    EXPECT_EQ(s->text, c.text) << c.label;
  }
  ASSERT_TRUE(ui.click("pick", body));
  ui.frame(body);
  EXPECT_EQ(ui.find("pick")->state, "open");
  EXPECT_EQ(ui.find("second")->state, "selected");
  EXPECT_EQ(ui.find("first")->state, "");
}

TEST(Observer, NoneInstalledDrawsAsUsual) {
  Headless ui;
  vl_enh_ui::set_observer(nullptr);
  bool on = false;
  ui.frame([&] { vl_enh_ui::check(on, "box", ""); });
  EXPECT_EQ(vl_enh_ui::observer(), nullptr);
}

}  // namespace
