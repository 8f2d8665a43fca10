// The options window headless: its sizes and dim rectangle, the tabs, what a gameplay lock
// disables, the Game tab's widgets and the close button. Widgets are found by label through the
// observer, clicks go through ImGui's mouse state.
#include "vl_native/overlay.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_native/tests/overlay_glyphs.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_native/title.hpp"

namespace {

namespace ov = vl_native::overlay;
using vl_native::overlay_glyphs::expect_in_font;
using vl_native::overlay_glyphs::quads_of;
using vl_enh_ui::testing::Headless;
using vl_enh_ui::testing::Seen;

struct Ui {
  explicit Ui(ImVec2 screen = ImVec2(900, 4000)) : ui(screen) {}
  Headless ui;
  ov::OverlayOptions options;
  ov::Tab tab = ov::Tab::Game;
  bool force_open = true;
  bool closed = false;

  auto body() {
    return [this] { closed = ov::overlay_ui(options, tab, "Status: playing", force_open); };
  }
  void frame() { ui.root_frame(body()); }
  bool click(std::string_view label, float fraction = 0.5f) { return ui.click(label, body(), fraction, true); }
  const Seen* find(std::string_view label) const { return ui.find(label); }
  std::set<std::string> labels() const {
    std::set<std::string> out;
    for (const Seen& s : ui.seen()) out.insert(s.label);
    return out;
  }
};

TEST(OverlayUi, WindowSizeFollowsTheScreen) {
  struct Case {
    ImVec2 screen;
    float width, height;
  };
  const Case cases[] = {
      {{180, 100}, 200, 120},    // both at their lower limits
      {{1920, 1080}, 560, 1032},  // width at its upper limit
      {{400, 300}, 376, 252},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::window_width(c.screen.x), c.width);
    EXPECT_EQ(ov::window_max_height(c.screen.y), c.height);
  }
}

// The widescreen row's tooltip: on its label under any lock, on the box only while usable.
TEST(OverlayUi, WidescreenLabelKeepsItsTooltipUnderALock) {
  for (uint8_t lock : {0, 1, 2}) {
    SCOPED_TRACE(int(lock));
    Ui ui;
    ui.options.gameplay_lock = lock;
    ui.frame();
    ui.frame();
    const Seen box = *ui.find("Widescreen");
    EXPECT_EQ(box.disabled, lock != 0);
    auto tooltip_at = [&](float x) {
      ui.ui.io().MousePos = ImVec2(x, (box.min.y + box.max.y) / 2);
      ui.frame();
      const ImGuiWindow* t = ImGui::FindWindowByName("##Tooltip_00");
      bool shown = t && t->Active;
      ui.ui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      ui.frame();
      return shown;
    };
    EXPECT_TRUE(tooltip_at(box.min.x - ImGui::GetStyle().ItemSpacing.x - 3)) << "label";
    EXPECT_EQ(tooltip_at(box.min.x + 10), lock == 0) << "box";
  }
}

// The window lies wholly on the screen at every size, on every tab, with every group open: at the
// toolkit's place for a new window where it fits, else between equal margins, and cut down to the
// screen below 200 x 120 points. Its height follows the content up to the maximum.
TEST(OverlayUi, WindowStaysOnTheScreen) {
  struct Case {
    ImVec2 screen;
    ImVec2 pos;
    float width, max_height;
  };
  const Case cases[] = {
      {{180, 100}, {0, 0}, 180, 100},     {{256, 240}, {12, 24}, 232, 192},    {{512, 480}, {12, 24}, 488, 432},
      {{640, 480}, {40, 24}, 560, 432},   {{1920, 1080}, {60, 24}, 560, 1032}, {{900, 4000}, {60, 24}, 560, 3952},
      {{200, 150}, {0, 15}, 200, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.screen.x << "x" << c.screen.y);
    const ov::WindowFit fit = ov::window_fit(c.screen);
    EXPECT_EQ(fit.pos.x, c.pos.x);
    EXPECT_EQ(fit.pos.y, c.pos.y);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.max_height, c.max_height);
    for (ov::Tab tab : {ov::Tab::Game, ov::Tab::Gameplay, ov::Tab::Graphics}) {
      SCOPED_TRACE(int(tab));
      Ui ui(c.screen);
      ui.tab = tab;
      for (int i = 0; i < 4; ++i) ui.frame();
      const Seen* w = ui.find("Options");
      ASSERT_TRUE(w);
      EXPECT_EQ(w->min.x, c.pos.x);
      EXPECT_EQ(w->min.y, c.pos.y);
      EXPECT_EQ(w->max.x - w->min.x, c.width);
      EXPECT_LE(w->max.y - w->min.y, c.max_height);
      EXPECT_LE(w->max.x, c.screen.x);
      EXPECT_LE(w->max.y, c.screen.y);
      // The Gameplay tab's open groups reach the maximum height (below 120 points ImGui keeps a
      // new window 3 points off each edge); the Game tab's few rows do not.
      const float height = w->max.y - w->min.y;
      if (tab == ov::Tab::Gameplay && c.screen.y <= 1080) {
        EXPECT_GE(height, std::min(c.max_height, c.screen.y - 6) - 1);
      }
      if (tab == ov::Tab::Game && c.screen.y >= 1080) {
        EXPECT_LT(height, c.max_height / 2);
      }
      ui.frame();
      ui.frame();
      EXPECT_EQ(ui.find("Options")->max.y - ui.find("Options")->min.y, height) << "settled";
      // Only the body scrolls, unless the lines above it already fill a tiny screen.
      if (c.screen.y >= 240) {
        EXPECT_EQ(ImGui::FindWindowByName("Options")->ScrollMax.y, 0);
      }
    }
  }
}

// At narrow sizes nothing reaches past the window's right edge, on any tab with every group
// open: labels that do not fit wrap, and a row's control goes below a label that leaves it too
// little room.
TEST(OverlayUi, RowsFitTheWindowAtNarrowSizes) {
  for (ImVec2 screen : {ImVec2(300, 280), ImVec2(180, 100)}) {
    for (ov::Tab tab : {ov::Tab::Game, ov::Tab::Gameplay, ov::Tab::Graphics}) {
      SCOPED_TRACE(::testing::Message() << screen.x << "x" << screen.y << " tab " << int(tab));
      Ui ui(screen);
      ui.tab = tab;
      for (int i = 0; i < 4; ++i) ui.frame();
      const Seen* w = ui.find("Options");
      ASSERT_TRUE(w);
      size_t checked = 0;
      for (const Seen& s : ui.ui.seen()) {
        if (s.label == "Options") continue;
        EXPECT_LE(s.max.x, w->max.x) << s.label;
        ++checked;
      }
      EXPECT_GT(checked, 5u);
    }
  }
}

// Each tab scrolls on its own: scrolling one leaves the others where they were.
TEST(OverlayUi, EachTabKeepsItsOwnScroll) {
  const ImVec2 screen(300, 280);
  auto top_of = [&](ov::Tab tab, const char* label) {
    Ui fresh(screen);
    fresh.tab = tab;
    for (int i = 0; i < 3; ++i) fresh.frame();
    return fresh.find(label)->min.y;
  };
  const float game_top = top_of(ov::Tab::Game, "Fullscreen");
  const float gameplay_top = top_of(ov::Tab::Gameplay, "Reset to original");
  Ui ui(screen);
  for (int i = 0; i < 3; ++i) ui.frame();
  const Seen* first = ui.find("Fullscreen");
  ASSERT_TRUE(first);
  ui.ui.io().MousePos = ImVec2((first->min.x + first->max.x) / 2, (first->min.y + first->max.y) / 2);
  ui.ui.io().MouseWheel = -1;
  ui.frame();
  ui.ui.io().MouseWheel = 0;
  ui.frame();
  const float scrolled = ui.find("Fullscreen")->min.y;
  ASSERT_LT(scrolled, game_top);
  ASSERT_TRUE(ui.click("Gameplay"));
  ui.frame();
  EXPECT_EQ(ui.find("Reset to original")->min.y, gameplay_top);
  ASSERT_TRUE(ui.click("Game"));
  ui.frame();
  EXPECT_EQ(ui.find("Fullscreen")->min.y, scrolled);
}

TEST(OverlayUi, DimsTheWholeScreenBehindTheWindow) {
  Ui ui(ImVec2(640, 480));
  ui.frame();  // a new window is measured, unseen, on its first pass
  ui.frame();
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_GE(data->CmdListsCount, 2);
  // The background list comes first, under every window.
  const ImDrawList* back = data->CmdLists[0];
  ASSERT_EQ(back->VtxBuffer.Size, 4);
  ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
  for (const ImDrawVert& v : back->VtxBuffer) {
    EXPECT_EQ(v.col, IM_COL32(0, 0, 0, 150));
    lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
    hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
  }
  EXPECT_EQ(lo.x, 0);
  EXPECT_EQ(lo.y, 0);
  EXPECT_EQ(hi.x, 640);
  EXPECT_EQ(hi.y, 480);
}

TEST(OverlayUi, TabsShowTheirContent) {
  struct Case {
    const char* click;
    ov::Tab tab;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {"Gameplay", ov::Tab::Gameplay,
       {"Reset to original", "Remake preset", "Text & HUD", "Quality of life", "Engine fixes", "Enemies & bosses",
        "Abilities", "Randomizer & start", "Cheats",
        "Changes apply at once. Start options (randomizer) take effect on the next new game."},
       {"Graphics effects", "Audio", "Dev tools", "Fullscreen"}},
      {"Graphics", ov::Tab::Graphics,
       {"Display only: these never change the game.", "Graphics effects", "Dev tools"},
       {"Audio", "Cheats", "Fullscreen"}},
      {"Game", ov::Tab::Game,
       {"Fullscreen", "Integer scaling", "Widescreen", "Fast-forward", "Pause while the window is in the background",
        "Audio", "Music volume"},
       {"Graphics effects", "Cheats"}},
  };
  Ui ui;
  ui.tab = ov::Tab::Graphics;
  for (const Case& c : cases) {
    ASSERT_TRUE(ui.click(c.click)) << c.click;
    EXPECT_EQ(ui.tab, c.tab) << c.click;
    ui.frame();
    for (const char* l : c.shown) EXPECT_TRUE(ui.find(l)) << c.click << ": " << l;
    for (const char* l : c.hidden) EXPECT_FALSE(ui.find(l)) << c.click << ": " << l;
    for (const char* l : {"Status: playing", "O or LB + RB + Y closes this menu.", "Game", "Gameplay", "Graphics"})
      EXPECT_TRUE(ui.find(l)) << c.click << ": " << l;
  }
}

TEST(OverlayUi, GameplayLocksDisableGameplayWidgetsOnly) {
  const std::string kOnline =
      "Online session: the game keeps running and gameplay options are read-only (both players must use the same "
      "ones). Display options still apply.";
  const std::string kMovie = "A movie is playing: gameplay options are read-only (they would desync it).";
  const std::set<std::string> kHeaders = {"Text & HUD", "Quality of life", "Engine fixes", "Enemies & bosses",
                                          "Abilities", "Randomizer & start", "Cheats"};
  const std::set<std::string> kEnabledAnyway = {"Show the quest timer", "Reset to original", "Remake preset"};
  for (uint8_t lock : {0, 1, 2}) {
    SCOPED_TRACE(int(lock));
    Ui ui;
    ui.options.gameplay_lock = lock;
    ui.options.widescreen_columns = 11;

    // Game tab: only the widescreen combo box waits for the lock.
    ui.frame();
    EXPECT_EQ(ui.find(kOnline) != nullptr, lock == 1);
    EXPECT_EQ(ui.find(kMovie) != nullptr, lock == 2);
    for (const char* l :
         {"Fullscreen", "Integer scaling", "Fast-forward", "Pause while the window is in the background", "Audio",
          "Music volume", "Sound effects volume", "Quieter low-health beep", "Game", "Gameplay", "Graphics"}) {
      ASSERT_TRUE(ui.find(l)) << l;
      EXPECT_FALSE(ui.find(l)->disabled) << l;
    }
    EXPECT_EQ(ui.find("Widescreen")->disabled, lock != 0);
    ASSERT_TRUE(ui.click("Widescreen"));
    EXPECT_EQ(ui.find("21:9") != nullptr, lock == 0);  // the entries open only when editable
    if (lock == 0) {
      ASSERT_TRUE(ui.click("21:9"));
    }
    EXPECT_EQ(ui.options.widescreen_columns, lock == 0 ? 19 : 11);
    ASSERT_TRUE(ui.click("Quieter low-health beep"));
    EXPECT_TRUE(ui.options.display_enh.low_hp_beep_reduced);

    // Gameplay tab: every gameplay widget but the quest timer; the presets stay usable.
    ASSERT_TRUE(ui.click("Gameplay"));
    ui.frame();
    std::string header;
    size_t checked = 0;
    for (const Seen& s : ui.ui.seen()) {
      if (kHeaders.count(s.label)) {
        header = s.label;
        EXPECT_FALSE(s.disabled) << s.label;
        continue;
      }
      if (header.empty() && !kEnabledAnyway.count(s.label)) continue;  // hints above the groups
      EXPECT_EQ(s.disabled, lock != 0 && !kEnabledAnyway.count(s.label)) << header << " / " << s.label;
      ++checked;
    }
    EXPECT_GT(checked, 50u);
    ui.options.enhancements.cheats.invincible = true;
    ui.options.display_enh.dev_hp = true;
    ASSERT_TRUE(ui.click("Reset to original"));
    EXPECT_FALSE(ui.options.display_enh.dev_hp);
    EXPECT_EQ(ui.options.enhancements.cheats.invincible, lock != 0);
    ASSERT_TRUE(ui.click("Show the quest timer"));
    EXPECT_TRUE(ui.options.display_enh.quest_timer);

    // Graphics tab: display only, usable under any lock.
    ASSERT_TRUE(ui.click("Graphics"));
    ASSERT_TRUE(ui.click("Show hitboxes"));
    EXPECT_TRUE(ui.options.display_enh.dev_hitboxes);
  }
}

// A preset button tells the shell that the records it set are the player's whole choice, under a
// gameplay lock too; one option ticked does not.
TEST(OverlayUi, APresetButtonMarksThePassAsAWholeChoice) {
  for (uint8_t lock : {0, 2})
    for (const char* button : {"Reset to original", "Remake preset"}) {
      SCOPED_TRACE(fmt::format("{}, lock {}", button, lock));
      Ui ui;
      ui.tab = ov::Tab::Gameplay;
      ui.options.gameplay_lock = lock;
      ASSERT_TRUE(ui.click("Show the quest timer"));
      EXPECT_FALSE(ui.options.preset_chosen);
      ASSERT_TRUE(ui.click(button));
      EXPECT_TRUE(ui.options.preset_chosen);
    }
}

// The record's unavailable options reach the Gameplay tab's groups: drawn off and disabled.
TEST(OverlayUi, UnavailableOptionsAreDisabledOnTheGameplayTab) {
  Ui ui;
  ui.tab = ov::Tab::Gameplay;
  ui.options.rom_randomized = true;
  ui.options.enhancements.qol.lives_from_dolls = true;
  ui.options.enhancements.qol.wise_men_restore_mp = true;
  const vl_enh_ui::Unavailable unavailable[] = {{"qol", "lives_from_dolls", 0xE771}};
  ui.options.unavailable.items = unavailable;
  ui.frame();
  ASSERT_TRUE(ui.find("Lives from Life Dolls") && ui.find("Wise men restore MP"));
  EXPECT_TRUE(ui.find("Lives from Life Dolls")->disabled);
  EXPECT_EQ(ui.find("Lives from Life Dolls")->state, "off");
  EXPECT_FALSE(ui.find("Wise men restore MP")->disabled);
  EXPECT_EQ(ui.find("Wise men restore MP")->state, "on");
}

TEST(OverlayUi, GameTabEditsItsRecord) {
  Ui ui;
  ui.options.fast_forward_multiplier = 4;
  ASSERT_TRUE(ui.click("Fullscreen"));
  ASSERT_TRUE(ui.click("Integer scaling"));
  ASSERT_TRUE(ui.click("Pause while the window is in the background"));
  EXPECT_TRUE(ui.options.fullscreen);
  EXPECT_TRUE(ui.options.integer_scaling);
  EXPECT_TRUE(ui.options.pause_on_focus_loss);
  // The slider offers 1 to 16 only.
  ASSERT_TRUE(ui.click("Fast-forward", 0.999f));
  EXPECT_EQ(ui.options.fast_forward_multiplier, 16u);
  ASSERT_TRUE(ui.click("Fast-forward", 0.001f));
  EXPECT_EQ(ui.options.fast_forward_multiplier, 1u);
  // Re-selecting the current entry keeps the value; another entry stores its columns.
  ui.options.widescreen_columns = 8;
  ASSERT_TRUE(ui.click("Widescreen"));
  ASSERT_TRUE(ui.click("16:10"));
  EXPECT_EQ(ui.options.widescreen_columns, 8);
  ASSERT_TRUE(ui.click("Widescreen"));
  ASSERT_TRUE(ui.click("Off (4:3)"));
  EXPECT_EQ(ui.options.widescreen_columns, 0);
  EXPECT_FALSE(ui.closed);
}

TEST(OverlayUi, WidescreenClosedText) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0, "Off (4:3)"}, {8, "16:10"}, {11, "16:9"}, {19, "21:9"}, {5, "5 tiles per side"}, {20, "20 tiles per side"},
  };
  for (auto [columns, text] : cases) EXPECT_STREQ(ov::widescreen_text(columns).data(), text) << int(columns);
}

TEST(OverlayUi, CloseButtonClosesTheWindow) {
  Ui ui;
  ui.frame();
  const Seen* w = ui.find("Options");
  ASSERT_TRUE(w);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float font = ImGui::GetFontSize();
  const ImVec2 close(w->max.x - style.FramePadding.x - font / 2, w->min.y + style.FramePadding.y + font / 2);
  bool seen_closed = false;
  auto body = [&] {
    ui.body()();
    seen_closed |= ui.closed;
  };
  ui.ui.click_at(close, body, true);
  EXPECT_TRUE(seen_closed);
  // The next pass starts with the window open again.
  ui.frame();
  EXPECT_FALSE(ui.closed);
}

// Every character the overlay shows is in its font: each reported label, state and text of all
// tabs under each lock, with the title's status lines, against the atlas; and nothing drawn,
// entries of open combo boxes and every tooltip included, falls back to the replacement glyph.
TEST(OverlayFont, HasEveryCharacterTheOverlayShows) {
  if (!std::filesystem::is_regular_file(ov::kFontPath)) GTEST_SKIP() << ov::kFontPath << " is missing";
  Ui ui;
  ASSERT_TRUE(ov::load_font(*ui.ui.io().Fonts));
  const ImFont* font = ui.ui.io().Fonts->Fonts[0];
  ASSERT_EQ(font->FallbackChar, 0xFFFD);
  const ImFontGlyph* fallback = font->FallbackGlyph;
  const ImFontGlyph* dash = font->FindGlyphNoFallback(0x2014);
  ASSERT_TRUE(dash);

  vl_native::title::TitleState playing{.has_rom = true, .paused = true, .fast_forward = true, .slot = 3,
                                       .audio_rate = 48000, .audio_errors = 1, .dropped_samples = 2,
                                       .hash_code = "ABCD", .coop_shown = true, .coop = {}};
  const std::string statuses[] = {std::string(vl_native::title::no_rom_text()),
                                  vl_native::title::compose_title(playing)};
  const std::string status = statuses[0];
  for (const std::string& text : statuses) {
    SCOPED_TRACE(text);
    expect_in_font(font, text);
    auto body = [&] { ui.closed = ov::overlay_ui(ui.options, ui.tab, text, true); };
    ui.ui.root_frame(body);
    ui.ui.root_frame(body);
    EXPECT_EQ(quads_of(dash), size_t(text == statuses[0] ? 1 : 2)) << "the status line shows its dashes";
    EXPECT_EQ(quads_of(fallback), 0u);
  }

  for (uint8_t lock : {0, 1, 2}) {
    ui.options.gameplay_lock = lock;
    for (ov::Tab tab : {ov::Tab::Game, ov::Tab::Gameplay, ov::Tab::Graphics}) {
      SCOPED_TRACE(fmt::format("lock {} tab {}", lock, int(tab)));
      ui.tab = tab;
      ui.frame();
      ui.frame();
      EXPECT_EQ(quads_of(fallback), 0u);
      const std::vector<Seen> seen = ui.ui.seen();
      EXPECT_GT(seen.size(), 10u);
      for (const Seen& s : seen) {
        expect_in_font(font, s.label);
        expect_in_font(font, s.state);
        expect_in_font(font, s.text);
      }
      if (lock != 0) continue;  // tooltips show over enabled widgets only
      for (const Seen& s : seen) {
        ui.ui.io().MousePos = ImVec2((s.min.x + s.max.x) / 2, (s.min.y + s.max.y) / 2);
        ui.frame();
        ui.frame();  // a tooltip shows from its second frame
        EXPECT_EQ(quads_of(fallback), 0u) << "hovering " << s.label;
        if (s.state != "closed") continue;  // a combo box: open it
        ui.ui.click_at(ui.ui.io().MousePos, ui.body(), true);
        ui.frame();
        EXPECT_EQ(quads_of(fallback), 0u) << "entries of " << s.label;
        for (const Seen& e : ui.ui.seen()) expect_in_font(font, e.label);
        ui.ui.click_at(ImVec2(890, 3990), ui.body(), true);
      }
      ui.ui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
  }
}

// Without a readable font file the built-in font stands in, and the atlas is built.
TEST(OverlayFont, FallsBackToTheBuiltInFont) {
  vl_native::scratch::ScratchDir dir;
  std::ofstream(dir / "text.ttf") << "not a font, only some text long enough";
  std::ofstream(dir / "empty.ttf");
  for (const std::string& path : {(dir / "none.ttf").string(), (dir / "text.ttf").string(),
                                 (dir / "empty.ttf").string(), dir.path().string()}) {
    SCOPED_TRACE(path);
    ImFontAtlas atlas;
    EXPECT_FALSE(ov::load_font(atlas, path.c_str()));
    ASSERT_TRUE(atlas.IsBuilt());
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_TRUE(atlas.Fonts[0]->FindGlyphNoFallback('A'));
    EXPECT_FALSE(atlas.Fonts[0]->FindGlyphNoFallback(0x2014));
  }
}

}  // namespace
