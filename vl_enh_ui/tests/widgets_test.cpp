// The small widgets: bit boxes edit one bit each, the observer sees labels without their
// identifier part and the disabled state of each widget, tooltips stay inside the display, and
// labels too long for the row wrap.
#include "vl_enh_ui/widgets.hpp"

#include <gtest/gtest.h>

#include <string>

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

// A tooltip wraps to the display it belongs to, and the toolkit keeps it inside wherever the
// pointer rests; one that fits on a line keeps to one line.
TEST(Tooltip, StaysInsideTheDisplayWhereverThePointerIs) {
  std::string long_text;
  while (long_text.size() < 430) long_text += "Rooms connect the same way, and the long text goes on. ";
  const std::string short_text = "Game speed while Tab is held.";
  for (ImVec2 display : {ImVec2(1920, 1080), ImVec2(768, 720), ImVec2(440, 480), ImVec2(300, 280)}) {
    for (const std::string& text : {long_text, short_text}) {
      const float w = display.x, h = display.y;
      // Corners just inside the test window's clipping (half its padding), and the middle.
      for (ImVec2 at : {ImVec2(6, 6), ImVec2(w - 7, 6), ImVec2(6, h - 7), ImVec2(w - 7, h - 7), ImVec2(w / 2, h / 2)}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " at " << at.x << "," << at.y << ", "
                                          << text.size() << " characters");
        Headless ui(display);
        auto body = [&] {
          ImGui::SetCursorScreenPos(ImVec2(0, 0));
          ImGui::InvisibleButton("everywhere", display);
          vl_enh_ui::tooltip(text.c_str());
        };
        ui.io().MousePos = at;
        for (int i = 0; i < 3; ++i) ui.frame(body);
        const auto* tip = ui.find("tooltip");
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->text, text);
        EXPECT_GE(tip->min.x, 0);
        EXPECT_GE(tip->min.y, 0);
        EXPECT_LE(tip->max.x, w);
        EXPECT_LE(tip->max.y, h);
        const float one_line = ImGui::GetFontSize() + 2 * ImGui::GetStyle().WindowPadding.y;
        if (text == short_text) {
          EXPECT_EQ(tip->max.y - tip->min.y, one_line);
        }
      }
    }
  }
}

// A check box whose label does not fit the row wraps it below, stays inside the window and ticks
// from the label's last line too (unless disabled); one that fits keeps to one line.
TEST(Check, ALabelTooWideForTheRowWraps) {
  const char* kLong = "Pause while the window is in the background";
  Headless ui(ImVec2(200, 400));
  bool value = false, short_value = false, disabled = true;
  bool locked = false;
  auto body = [&] {
    vl_enh_ui::check(value, kLong, "tip");
    vl_enh_ui::check(short_value, "Fullscreen", "tip");
    ImGui::BeginDisabled(locked);
    vl_enh_ui::check(disabled, "Horsehead in Palace 5's false-wall room", "tip");
    ImGui::EndDisabled();
  };
  ui.frame(body);
  const auto* box = ui.find(kLong);
  const auto* plain = ui.find("Fullscreen");
  ASSERT_TRUE(box && plain);
  EXPECT_LE(box->max.x, 200 - ImGui::GetStyle().WindowPadding.x);
  EXPECT_GT(box->max.y - box->min.y, ImGui::GetFrameHeight());
  EXPECT_EQ(plain->max.y - plain->min.y, ImGui::GetFrameHeight());
  ui.click_at(ImVec2(box->min.x + 40, box->max.y - 3), body);
  EXPECT_TRUE(value);
  ui.click_at(ImVec2(box->min.x + 5, box->min.y + 5), body);
  EXPECT_FALSE(value);
  locked = true;
  ui.frame(body);
  const auto* third = ui.find("Horsehead in Palace 5's false-wall room");
  ASSERT_TRUE(third);
  ui.click_at(ImVec2(third->min.x + 40, third->max.y - 3), body);
  EXPECT_TRUE(disabled);
}

// A row whose label leaves its control too little room puts the control below, across the row.
TEST(RowLabel, ALabelThatLeavesTooLittleRoomGoesAboveItsControl) {
  const char* kLabel = "XP kept on game over (%)";
  for (float width : {200.0f, 600.0f}) {
    SCOPED_TRACE(width);
    Headless ui(ImVec2(width, 400));
    uint8_t value = 0;
    ui.frame([&] { vl_enh_ui::slider_u8(kLabel, "tip", value, 0, 100); });
    const auto* slider = ui.find(kLabel);
    ASSERT_TRUE(slider);
    const float left = ImGui::GetStyle().WindowPadding.x;
    EXPECT_LE(slider->max.x, width - left);
    if (width < 300) {
      EXPECT_EQ(slider->min.x, left);
      EXPECT_GT(slider->min.y, left + ImGui::GetFontSize());
    } else {
      EXPECT_GT(slider->min.x, left + ImGui::CalcTextSize(kLabel).x);
    }
  }
}

}  // namespace
