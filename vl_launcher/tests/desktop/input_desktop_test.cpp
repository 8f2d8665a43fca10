// Input that comes in all at once, before the launcher's next frame: a chord whose keys are sent
// with no delay and a click whose pointer moves on at once, sent while the launcher is stopped.
#include <gtest/gtest.h>

#include <string>

#include "vl_launcher/tests/desktop/desktop.hpp"

using namespace vl_launcher::testing::desktop;

namespace {

// Sends bursts of input while the launcher is stopped, so that a whole burst is waiting when it
// runs again, then checks the result in the item map. Each test first waits for a known starting
// state, and each round starts from the state the last one left.
constexpr const char* kField = "rom_path";
constexpr const char* kCloseBox = "Close launcher when the game starts";

bool field_is(const Launcher& l, const std::string& text) {
  return l.wait_for([&](const ItemMap& m) {
    const Item* it = m.find(kField);
    return it && it->text == text;
  }).has_value();
}

}  // namespace

TEST(LauncherInput, AnInstantCtrlAChordSelectsAll) {
  VL_START_LAUNCHER(l);
  bool editing = false;
  // Clicks again if the field has not begun editing within ten seconds, up to five times.
  for (int attempt = 0; attempt < 5 && !editing; ++attempt)
    editing = l.click(kField) && l.wait_for([](const ItemMap& m) {
      const Item* it = m.find(kField);
      return it && it->state == "editing";
    }, std::chrono::seconds(10));
  ASSERT_TRUE(editing);
  l.type("hello");
  ASSERT_TRUE(field_is(l, "hello"));
  std::string before = "hello";
  for (const char* typed : {"x", "y", "z"}) {
    SCOPED_TRACE(typed);
    // With "hello" in the field, a working chord leaves just "x"; if the selection were missed,
    // the text would be longer, such as "hellox".
    l.stopped([&] { l.xdotool({"keydown", "ctrl", "key", "a", "keyup", "ctrl", "key", typed}); });
    auto changed = l.wait_for([&](const ItemMap& m) {
      const Item* it = m.find(kField);
      return it && it->text != before;
    });
    ASSERT_TRUE(changed);
    before = changed->find(kField)->text;
    EXPECT_EQ(before, typed) << "Ctrl+A selected nothing";
  }
}

TEST(LauncherInput, AQuickClickCountsWhereItWasMade) {
  VL_START_LAUNCHER(l);
  l.move_pointer_away();
  auto box = l.settled_item(kCloseBox);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->state, "off");
  const std::string x = std::to_string(int((box->x0 + box->x1) / 2)), y = std::to_string(int((box->y0 + box->y1) / 2));
  // The wanted states alternate from the "off" asserted above, so a lost click leaves the box in
  // the wrong state.
  for (const char* want : {"on", "off", "on"}) {
    SCOPED_TRACE(want);
    l.stopped([&] {
      l.xdotool({"mousemove", "--window", "{window}", x, y, "click", "1", "mousemove", "--window", "{window}", "517",
                 "637"});
    });
    EXPECT_TRUE(l.wait_for([&](const ItemMap& m) {
      const Item* it = m.find(kCloseBox);
      return it && it->state == want;
    })) << "the click was lost";
  }
}
