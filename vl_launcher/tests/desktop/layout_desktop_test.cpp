// The launcher at its minimum size: on every tab, with every collapsible section, group and page
// open, each widget lies inside the part of the window it is seen in, and a one-line text has the
// width it needs inside its box.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "vl_launcher/app.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_testkit/xvfb.hpp"

using namespace vl_launcher::testing::desktop;

namespace {

constexpr const char* kCloseBox = "Close launcher when the game starts";
constexpr const char* kTabs[] = {"Play", "Enhancements", "ROM randomizer"};

// The play bar is drawn first, up to the close-on-start box; the tab bar follows it.
struct Body {
  float top = 0, bottom = 1e9f;
};
std::optional<Body> body_of(const ItemMap& m) {
  Body b;
  bool in_bar = true;
  int tabs = 0;
  for (const Item& it : m.items) {
    if (in_bar) b.bottom = std::min(b.bottom, it.y0 - 12);
    if (it.label == kCloseBox) {
      in_bar = false;
    } else if (!in_bar && tabs < 3) {
      b.top = std::max(b.top, it.y1 + 8);
      if (++tabs == 3) return b;
    }
  }
  return std::nullopt;
}

// The tab's label in the tab bar (the Play button has the same label as the first tab).
std::optional<Item> tab_item(const ItemMap& m, size_t index) {
  bool in_bar = true;
  size_t seen = 0;
  for (const Item& it : m.items) {
    if (it.label == kCloseBox) in_bar = false;
    else if (!in_bar && seen++ == index) return it;
  }
  return std::nullopt;
}

// A collapsible header is reported "closed" or "open" with no text (a combo box shows its text);
// a page may hold a row of the same label.
bool closed_header(const Item& it) { return it.state == "closed" && it.text.empty(); }
const Item* header(const ItemMap& m, const std::string& label) {
  for (const Item& it : m.items)
    if (it.label == label && (it.state == "closed" || it.state == "open") && it.text.empty()) return &it;
  return nullptr;
}

std::optional<Item> reveal(Launcher& l, const std::string& label) {
  for (int step = 0; step < 120; ++step) {
    auto m = l.wait_for([&](const ItemMap& map) { return header(map, label) && body_of(map); });
    if (!m) return std::nullopt;
    const Item it = *header(*m, label);
    const Body b = *body_of(*m);
    if (it.y0 >= b.top && it.y1 <= b.bottom) return it;
    l.xdotool({"mousemove", "--window", "{window}", "200", std::to_string(int(b.top + 20)), "click",
               it.y1 > b.bottom ? "5" : "4"});
    l.wait_for(
        [&](const ItemMap& map) {
          const Item* now = header(map, label);
          return now && now->y0 != it.y0;
        },
        std::chrono::seconds(5));
  }
  return std::nullopt;
}

// Opens the collapsible headers of the tab one by one, the first closed one in the map each time;
// the label of one that would not open.
std::optional<std::string> open_everything(Launcher& l) {
  for (int opened = 0; opened < 40; ++opened) {
    const ItemMap m = l.map();
    auto closed = std::find_if(m.items.begin(), m.items.end(), closed_header);
    if (closed == m.items.end()) return std::nullopt;
    const std::string label = closed->label;
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
      auto it = reveal(l, label);
      if (!it) return label + " (not in view)";
      l.click_at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
      open = l.wait_for([&](const ItemMap& now) { return header(now, label) && header(now, label)->state == "open"; },
                        std::chrono::seconds(10))
                 .has_value();
    }
    if (!open) return label;
  }
  return "too many headers";
}

}  // namespace

TEST(LauncherLayout, EveryItemFitsAtTheMinimumSize) {
  VL_START_LAUNCHER(l);
  const auto options = vl_launcher::app::native_options();
  const int w = options.min_width, h = options.min_height;
  ASSERT_EQ(w, 440);
  ASSERT_EQ(h, 480);
  ASSERT_TRUE(l.resize(w, h));
  for (size_t t = 0; t < std::size(kTabs); ++t) {
    SCOPED_TRACE(kTabs[t]);
    auto tab = tab_item(l.map(), t);
    ASSERT_TRUE(tab);
    l.click_at((tab->x0 + tab->x1) / 2, (tab->y0 + tab->y1) / 2);
    ASSERT_TRUE(l.wait_for([&](const ItemMap& m) {
      auto now = tab_item(m, t);
      return now && now->state == "selected";
    }));
    const auto not_open = open_everything(l);
    ASSERT_FALSE(not_open) << *not_open << " did not open";
    // Where no widget is, so that no tooltip shows.
    ASSERT_TRUE(l.move_pointer_away());
    auto m = l.wait_for([&](const ItemMap& map) { return map.idle && !map.has("tooltip"); });
    ASSERT_TRUE(m);
    size_t checked = 0;
    for (const Item& it : m->items) {
      const std::string what = fmt::format("{} at {}..{} seen in {}..{}", it.label, it.x0, it.x1, it.clip_x0, it.clip_x1);
      EXPECT_GE(it.clip_x0, 0) << what;
      EXPECT_LE(it.clip_x1, float(w)) << what;
      EXPECT_GE(it.x0, it.clip_x0 - 0.5f) << what;
      EXPECT_LE(it.x1, it.clip_x1 + 0.5f) << what << ": cut at the right";
      if (it.need > 0) {
        EXPECT_LE(it.need, it.x1 - it.x0 + 0.5f) << what << ": needs " << it.need;
      }
      ++checked;
    }
    EXPECT_GT(checked, 20u);
  }
}

// On a 640x480 screen, bare and with a panel along the top (the desktop's usable area): the whole
// window inside that area, its minimum no larger, the Play button whole in it.
TEST(LauncherLayout, OnASmallScreenTheWindowAndItsPlayButtonAreOnScreen) {
  struct Row {
    const char* workarea;  // _NET_WORKAREA, none when empty
    int x, y, w, h;
  } rows[] = {{"", 0, 0, 640, 480}, {"0, 24, 640, 456", 0, 24, 640, 456}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.workarea);
    auto server = vl_testkit::Xvfb::start("640x480x24");
    if (!server) GTEST_SKIP() << server.error();
    const std::string display = (*server)->display();
    if (*row.workarea) {
      Ran set = run({"env", "DISPLAY=" + display, "xprop", "-root", "-format", "_NET_WORKAREA", "32cccc", "-set",
                     "_NET_WORKAREA", row.workarea});
      ASSERT_EQ(set.status, 0) << set.out;
    }
    VL_START_LAUNCHER(l, LauncherOptions{.display = display});
    Ran geometry = run({"xdotool", "getwindowgeometry", "--shell", std::to_string(l.window())});
    int x = -1, y = -1, w = -1, h = -1;
    for (std::string_view line : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
      const size_t at = geometry.out.find(std::string("\n") + std::string(line));
      const size_t from = at == std::string::npos ? (geometry.out.starts_with(line) ? 0 : std::string::npos) : at + 1;
      ASSERT_NE(from, std::string::npos) << geometry.out;
      const int v = std::atoi(geometry.out.c_str() + from + line.size());
      (line == "X=" ? x : line == "Y=" ? y : line == "WIDTH=" ? w : h) = v;
    }
    EXPECT_GE(x, row.x) << geometry.out;
    EXPECT_GE(y, row.y) << geometry.out;
    EXPECT_LE(x + w, row.x + row.w) << geometry.out;
    EXPECT_LE(y + h, row.y + row.h) << geometry.out;
    const std::string hints = l.xprop("WM_NORMAL_HINTS");
    int min_w = 0, min_h = 0;
    const size_t at = hints.find("minimum size: ");
    ASSERT_NE(at, std::string::npos) << hints;
    ASSERT_EQ(std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &min_w, &min_h), 2) << hints;
    EXPECT_LE(min_w, row.w);
    EXPECT_LE(min_h, row.h);
    auto m = l.wait_for([&](const ItemMap& map) { return map.idle && map.width == float(w) && map.has("Play"); });
    ASSERT_TRUE(m);
    const Item* play = m->find("Play");
    EXPECT_GE(play->x0, 0);
    EXPECT_GE(play->y0, 0);
    EXPECT_LE(play->x1, float(w));
    EXPECT_LE(play->y1, float(h));
  }
}
