// The ten option groups: which widgets a gameplay lock disables, the presets, the bit rows, the
// effect sliders behind their switch, header state and the slider ranges.
#include "vl_enh_ui/groups.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <map>
#include <set>
#include <string>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_enh_ui/widgets.hpp"

namespace {

using vl_enh_ui::DisplayEnh;
using vl_enh_ui::Enhancements;
using vl_enh_ui::GroupFlags;
using vl_enh_ui::testing::Headless;
using vl_enh_ui::testing::Seen;
namespace display = vl_core::enh::display;

struct Records {
  Enhancements enh;
  DisplayEnh disp;
};

// Returns a pass body that draws all ten groups. It holds the records by reference, so they must
// outlive it. The flags are copied, but `unavailable` in them is a span and still points at the
// caller's vector.
auto all_groups(Records& r, GroupFlags flags) {
  return [&r, flags] {
    for (size_t i = 0; i < vl_enh_ui::kGroupCount; ++i) vl_enh_ui::group_ui(i, r.enh, r.disp, flags);
  };
}

// These must match the drawn header labels exactly. A header missing here would be taken for a
// widget, and it and its whole group would be counted under the header before it.
const std::set<std::string> kHeaders = {"Text & HUD", "Quality of life", "Engine fixes", "Enemies & bosses",
                                        "Abilities",  "Randomizer & start", "Cheats", "Graphics effects",
                                        "Audio",      "Dev tools"};

// The widgets under each header, in drawing order.
std::map<std::string, std::vector<vl_enh_ui::testing::Seen>> by_group(const Headless& ui) {
  std::map<std::string, std::vector<vl_enh_ui::testing::Seen>> out;
  // A widget seen before the first header would go under the empty key and show up as an eleventh
  // group.
  std::string current;
  for (const auto& s : ui.seen()) {
    if (kHeaders.count(s.label)) {
      current = s.label;
      continue;
    }
    // The entry is made by a group's first widget, so a header that stayed closed gets none and
    // the group count falls short of ten.
    out[current].push_back(s);
  }
  return out;
}

TEST(GroupUi, GameplayLockDisablesGameplayWidgetsOnly) {
  // Widgets that stay enabled under the lock; the effect sliders wait for "Post effects".
  const std::set<std::string> kDisplayWidgets = {"Show the quest timer"};
  // Fresh records have the post effects off, so these are expected to be disabled with and without
  // the lock.
  const std::set<std::string> kEffectSliders = {"Brightness", "Saturation", "Scanlines", "Bloom", "Blur"};
  for (bool editable : {true, false}) {
    Headless ui;
    Records r;
    ui.frame(all_groups(r, GroupFlags{.force_open = true, .gameplay_editable = editable}));
    auto groups = by_group(ui);
    ASSERT_EQ(groups.size(), 10u);
    for (const auto& [header, widgets] : groups) {
      bool gameplay_group = header != "Graphics effects" && header != "Audio" && header != "Dev tools";
      ASSERT_FALSE(widgets.empty()) << header;
      for (const auto& w : widgets) {
        // With the lock on, "Invincible" is expected to be disabled and "Show the quest timer" is
        // not, although it sits in a gameplay group. "Bloom" is expected to be disabled in both
        // runs by the second half.
        bool expect_disabled = (gameplay_group && !editable && !kDisplayWidgets.count(w.label)) ||
                               kEffectSliders.count(w.label);
        EXPECT_EQ(w.disabled, expect_disabled) << header << " / " << w.label << " editable " << editable;
      }
    }
    // Display widgets are still used under the lock.
    ASSERT_TRUE(ui.click("Show the quest timer", all_groups(r, GroupFlags{.force_open = true,
                                                                          .gameplay_editable = editable})));
    EXPECT_TRUE(r.disp.quest_timer);
    ASSERT_TRUE(ui.click("Invincible", all_groups(r, GroupFlags{.force_open = true, .gameplay_editable = editable})));
    // The click is asserted in both runs, so its result says that the widget was found, not that
    // it acted. Only the record tells: the cheat turns on when editable and stays off under the
    // lock.
    EXPECT_EQ(r.enh.cheats.invincible, editable);
  }
}

// Runs the four combinations of lock and ROM randomizer. Either one disables the shuffle, while
// the notice depends on the randomizer alone.
TEST(GroupUi, RomRandomizedDisablesItemShuffleAndShowsTheNotice) {
  const std::string kNotice =
      "Item shuffle is off while the ROM randomizer is on: that seed already placed the items, and this shuffle "
      "assumes the original locations. The other options here apply on top of the seed.";
  for (bool editable : {true, false}) {
    for (bool randomized : {false, true}) {
      Headless ui;
      Records r;
      ui.frame([&] {
        vl_enh_ui::group_ui(vl_enh_ui::kGroupRando, r.enh, r.disp,
                            GroupFlags{.force_open = true, .gameplay_editable = editable, .rom_randomized = randomized});
      });
      const auto* shuffle = ui.find("Shuffle item locations");
      ASSERT_TRUE(shuffle);
      EXPECT_EQ(shuffle->disabled, randomized || !editable);
      EXPECT_EQ(ui.find(kNotice) != nullptr, randomized) << editable;
    }
  }
}

// Options the running game cannot have: drawn disabled at their off value whatever the record
// holds, which no click changes, with the reason as the tooltip of the whole row; their
// neighbours as usual.
TEST(GroupUi, UnavailableOptionsShowOffDisabledWithTheReason) {
  Headless ui(ImVec2(900, 2400));
  Records r;
  // All eight values differ from what an option shows when off, so a row that draws its record can
  // be told from one that draws its off value.
  r.enh.qol.continue_from = vl_core::enh::qol::ContinueFrom::Both;
  r.enh.qol.gameover_keep_xp_pct = 50;
  r.enh.qol.lives_from_dolls = true;
  r.enh.qol.wise_men_restore_mp = true;
  r.enh.fixes.crumble_both_feet = true;
  r.enh.fixes.xp_drain_fix = true;
  r.enh.abilities.reflect_more = true;
  r.enh.abilities.mp_regen = true;
  // Widgets edit `r` in place, so this copy is what the record is compared with after the clicks.
  const Records asked = r;
  // One hook address can stand behind several options, as $C34F does for three of them here.
  const std::vector<vl_enh_ui::Unavailable> unavailable = {{"qol", "continue_from", 0xC34F},
                                                           {"qol", "gameover_keep_xp_pct", 0xC34F},
                                                           {"qol", "lives_from_dolls", 0xC34F},
                                                           {"fixes", "crumble_both_feet", 0xE079},
                                                           {"abilities", "reflect_more", 0xE3B9}};
  // Entry 3 is the crumbling bridge option. It leaves the refusal kind at its default, which gives
  // the wording about a hook, with 0xE079 printed as $E079.
  EXPECT_STREQ(vl_enh_ui::unavailable_reason(unavailable[3]).data(),
               "Not available on this ROM: the ROM randomizer changed the game code that its hook at $E079 relies "
               "on.");
  GroupFlags flags{.force_open = true, .unavailable = unavailable};
  // `flags` is captured by reference and read anew on each pass, so assigning to it further down
  // changes what this same body draws.
  auto body = [&] { all_groups(r, flags)(); };
  struct Case {
    const char* label;
    bool available;
    const char* shown;  // state, or the text a combo box or slider shows
  };
  const Case cases[] = {
      {"Continue from", false, "Original (North Palace)"},
      {"XP kept on game over (%)", false, "0"},
      {"Lives from Life Dolls", false, "off"},
      {"Crumbling bridges check both feet", false, "off"},
      {"Stronger REFLECT", false, "off"},
      {"Wise men restore MP", true, "on"},
      {"XP drain fix", true, "on"},
      {"Slow magic regeneration", true, "on"},
  };
  ui.frame(body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* w = ui.find(c.label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->disabled, !c.available);
    // Check boxes are matched by their state, combo boxes and sliders by their text, so one table
    // serves them all.
    EXPECT_TRUE(w->state == c.shown || w->text == c.shown) << w->state << " / " << w->text;
  }
  for (const char* label : {"Lives from Life Dolls", "Stronger REFLECT", "XP kept on game over (%)"})
    ASSERT_TRUE(ui.click(label, body));
  // Whole records are compared, so a click that changed some other gameplay option would show up
  // as well.
  EXPECT_EQ(r.enh, asked.enh);

  // The reason over every part of the row, a slider's label included; a disabled row without one
  // shows no tooltip.
  auto tooltip_at = [&](ImVec2 at) {
    // Two passes are drawn with the pointer in place, because ImGui finds the hovered window from
    // the layout of the pass before. Afterwards the pointer is moved away and one more pass drawn,
    // so the next query does not start with this tooltip up.
    ui.io().MousePos = at;
    ui.frame(body);
    ui.frame(body);
    // ImGui gives its first tooltip window this name and keeps the window object after the tooltip
    // has closed. Finding it is therefore not enough; `Active` says whether the last pass drew it.
    const ImGuiWindow* t = ImGui::FindWindowByName("##Tooltip_00");
    const bool shown = t && t->Active;
    ui.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ui.frame(body);
    return shown;
  };
  for (const Case& c : cases) {
    if (c.available) continue;
    SCOPED_TRACE(c.label);
    // Copied, because `tooltip_at` draws further passes while the rectangle is still in use.
    const Seen w = *ui.find(c.label);
    EXPECT_TRUE(tooltip_at(ImVec2((w.min.x + w.max.x) / 2, (w.min.y + w.max.y) / 2)));
  }
  const Seen slider = *ui.find("XP kept on game over (%)");
  // The slider's reported rectangle leaves out the row's label, which stands to its left. Going
  // one item spacing and 3 points to the left of the slider lands on the end of that label.
  EXPECT_TRUE(tooltip_at(ImVec2(slider.min.x - ImGui::GetStyle().ItemSpacing.x - 3, (slider.min.y + slider.max.y) / 2)))
      << "over the row's label";
  // The new flags carry the lock and no unavailable options. The same row is still disabled, but
  // now shows the record's own "on" and has no reason to give in a tooltip.
  flags = GroupFlags{.force_open = true, .gameplay_editable = false};
  ui.frame(body);
  const Seen locked = *ui.find("Lives from Life Dolls");
  EXPECT_TRUE(locked.disabled);
  EXPECT_EQ(locked.state, "on");
  EXPECT_FALSE(tooltip_at(ImVec2((locked.min.x + locked.max.x) / 2, (locked.min.y + locked.max.y) / 2)));
}

// Options refused for their patches, in the groups that have such patches: drawn disabled at
// their off value, their neighbours as usual; the reason names the check's place, with its bank
// when it is not the fixed bank.
TEST(GroupUi, OptionsRefusedForTheirPatchesShowOffDisabled) {
  Headless ui(ImVec2(900, 2400));
  Records r;
  // Two options are set in each of three groups, one refused below and one left alone, so each
  // refused row has an available neighbour to be compared with.
  r.enh.text.dialogue_speed = 3;
  r.enh.text.protect_spell_name = true;
  r.enh.enemies.mago_balance = true;
  r.enh.enemies.barba_aim = true;
  r.enh.abilities.sword_reach_px = 2;
  r.enh.abilities.damage_reduction_pct = 50;
  using vl_core::enh::Refusal;
  // The last field is the bank. `std::nullopt` stands for the fixed bank, where the reason gives
  // the address alone.
  const std::vector<vl_enh_ui::Unavailable> unavailable = {
      {"text", "dialogue_speed", 0xB74E, Refusal::Patch, 3},
      {"enemies", "mago_balance", 0xB7ED, Refusal::Patch, 4},
      {"abilities", "sword_reach_px", 0xE9B4, Refusal::Patch, std::nullopt}};
  EXPECT_STREQ(vl_enh_ui::unavailable_reason(unavailable[0]).data(),
               "Not available on this ROM: the game code that its patch at $B74E (bank 3) checks differs from the "
               "original.");
  EXPECT_STREQ(vl_enh_ui::unavailable_reason(unavailable[2]).data(),
               "Not available on this ROM: the game code that its patch at $E9B4 checks differs from the original.");
  GroupFlags flags{.force_open = true, .unavailable = unavailable};
  auto body = [&] { all_groups(r, flags)(); };
  struct Case {
    const char* label;
    bool available;
    const char* shown;
  };
  const Case cases[] = {
      {"Dialogue speed", false, "0"},          {"Call the SHIELD spell PROTECT", true, "on"},
      {"Mago balance", false, "off"},          {"Barba aims", true, "on"},
      {"Extra sword reach (px)", false, "0"},  {"Damage reduction (%)", true, "50"},
  };
  ui.frame(body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* w = ui.find(c.label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->disabled, !c.available);
    EXPECT_TRUE(w->state == c.shown || w->text == c.shown) << w->state << " / " << w->text;
  }
  // The row showed 0, but drawing it must not write that 0 back into the record.
  EXPECT_EQ(r.enh.text.dialogue_speed, 3) << "the record keeps the choice";
}

TEST(GroupUi, StartRowsSetTheirOwnBits) {
  Headless ui;
  Records r;
  // 0x81 has the lowest and highest of the eight bits set. "Fire" adds 0x10 and gives 0x91;
  // "Thunder" then clears 0x80 and leaves 0x11. The bits of other spells must survive each click.
  r.enh.rando.start_spells = 0x81;
  r.enh.rando.start_items = 0x001;
  auto body = [&] { vl_enh_ui::group_ui(vl_enh_ui::kGroupRando, r.enh, r.disp, GroupFlags{.force_open = true}); };
  ASSERT_TRUE(ui.click("Fire", body));
  EXPECT_EQ(r.enh.rando.start_spells, 0x91);
  // Items have a mask of their own, wider than eight bits: this click adds 0x200 to the 0x001
  // already there and leaves the spells alone.
  ASSERT_TRUE(ui.click("Upward thrust", body));
  EXPECT_EQ(r.enh.rando.start_items, 0x201);
  ASSERT_TRUE(ui.click("Thunder", body));
  EXPECT_EQ(r.enh.rando.start_spells, 0x11);
}

TEST(GroupUi, EffectSlidersWaitForPostEffects) {
  Headless ui;
  Records r;
  r.disp.bloom = 0.25f;
  auto body = [&] { vl_enh_ui::group_ui(vl_enh_ui::kGroupGraphics, r.enh, r.disp, GroupFlags{.force_open = true}); };
  // The slider is still disabled, so a click near its right end must leave 0.25 as it was.
  ASSERT_TRUE(ui.click("Bloom", body, 0.99f));
  EXPECT_EQ(r.disp.bloom, 0.25f);
  ASSERT_TRUE(ui.click("Post effects", body));
  EXPECT_TRUE(r.disp.effects_enabled);
  // Draws a fresh pass so that `find` reports the slider as it is with the switch on.
  ui.frame(body);
  EXPECT_FALSE(ui.find("Bloom")->disabled);
  // An ImGui slider reaches its maximum a little before its right edge, so a click this close to
  // the edge gives exactly 1.0 and the values can be compared without a tolerance.
  ASSERT_TRUE(ui.click("Bloom", body, 0.999f));
  EXPECT_EQ(r.disp.bloom, 1.0f);
}

TEST(GroupUi, IndexAboveNineShowsTextAndHud) {
  Headless ui;
  Records r;
  // The last valid index is 9, so 12 takes the fallback to group 0.
  ui.frame([&] { vl_enh_ui::group_ui(12, r.enh, r.disp, GroupFlags{.force_open = true}); });
  EXPECT_TRUE(ui.find("Text & HUD"));
  EXPECT_TRUE(ui.find("Dialogue speed"));
}

TEST(GroupUi, HeadersStartClosedAndKeepTheirStateBySalt) {
  Headless ui;
  Records r;
  auto body = all_groups(r, GroupFlags{});
  ui.frame(body);
  // Without `force_open` the open state ImGui stores decides, and closed headers draw nothing
  // below them: ten items are ten headers.
  EXPECT_EQ(ui.seen().size(), 10u);  // headers only
  ASSERT_TRUE(ui.click("Cheats", body));
  ui.frame(body);
  EXPECT_TRUE(ui.find("Invincible"));
  // A widget of another group; its absence shows that the click opened one header and not its
  // neighbours too.
  EXPECT_FALSE(ui.find("Double jump"));
  ui.frame(body);
  EXPECT_TRUE(ui.find("Invincible"));  // kept across passes
}

TEST(GroupUi, SlidersKeepTheirRanges) {
  struct Case {
    size_t group;
    const char* label;
    float fraction;
    double expected;
    // Lambdas without captures convert to this plain pointer, and returning `double` lets the
    // table mix fields of different number types.
    double (*read)(const Records&);
  };
  const Case cases[] = {
      {0, "Dialogue speed", 0.999f, 5, [](const Records& r) { return double(r.enh.text.dialogue_speed); }},
      {1, "XP kept on game over (%)", 0.999f, 100,
       [](const Records& r) { return double(r.enh.qol.gameover_keep_xp_pct); }},
      {4, "Extra sword reach (px)", 0.999f, 3, [](const Records& r) { return double(r.enh.abilities.sword_reach_px); }},
      {5, "Start attack level", 0.999f, 8, [](const Records& r) { return double(r.enh.rando.start_attack); }},
      {5, "Enemy HP", 0.001f, -25, [](const Records& r) { return double(r.enh.rando.enemy_hp_pct); }},
      {5, "Spell cost", 0.999f, 25, [](const Records& r) { return double(r.enh.rando.spell_cost_pct); }},
      {5, "Palette randomizer", 0.999f, 2, [](const Records& r) { return double(r.enh.rando.palette_rando); }},
      {8, "Music volume", 0.999f, 10, [](const Records& r) { return double(r.disp.music_volume); }},
      {8, "Sound effects volume", 0.001f, 0, [](const Records& r) { return double(r.disp.sfx_volume); }},
  };
  // Each row gets its own context and records, so no open header or moved slider carries over to
  // the next. A click at 0.999 must give the top of the range and one at 0.001 the bottom, such as
  // -25 for "Enemy HP".
  for (const Case& c : cases) {
    Headless ui;
    Records r;
    // The first row must bring this 9 down to 5, the top of its slider.
    r.enh.text.dialogue_speed = 9;  // out of range before the slider is used
    // Starting at 7 makes the expected 0 in the last row a visible change, whatever the default
    // volume is.
    r.disp.sfx_volume = 7;
    auto body = [&] { vl_enh_ui::group_ui(c.group, r.enh, r.disp, GroupFlags{.force_open = true}); };
    ASSERT_TRUE(ui.click(c.label, body, c.fraction)) << c.label;
    EXPECT_EQ(c.read(r), c.expected) << c.label;
  }
}

TEST(GroupUi, ComboPicksAnEntry) {
  Headless ui;
  Records r;
  auto body = [&] { vl_enh_ui::group_ui(vl_enh_ui::kGroupQol, r.enh, r.disp, GroupFlags{.force_open = true}); };
  // The first click opens the list and the second picks an entry, which is reported under its own
  // label like any widget.
  ASSERT_TRUE(ui.click("Continue from", body));
  ASSERT_TRUE(ui.click("Last town visited", body));
  EXPECT_EQ(r.enh.qol.continue_from, vl_core::enh::qol::ContinueFrom::LastTown);
  // An entry is seen only while the list is open, so this one, which was not picked, shows that
  // the pick closed it.
  EXPECT_FALSE(ui.find("Palace entrance"));  // closed again
}

TEST(Presets, RemakeValues) {
  Enhancements e = vl_enh_ui::remake_enhancements();
  EXPECT_EQ(e.text.dialogue_speed, 2);
  EXPECT_FALSE(e.text.protect_spell_name);
  EXPECT_EQ(e.qol.continue_from, vl_core::enh::qol::ContinueFrom::Both);
  EXPECT_EQ(e.qol.gameover_keep_xp_pct, 25);
  EXPECT_TRUE(e.qol.lives_from_dolls && e.qol.enter_town_from_side && e.qol.wise_men_restore_mp);
  // Set although the tooltip does not list them.
  EXPECT_TRUE(e.qol.no_mp_requirement_for_spells);
  EXPECT_TRUE(e.qol.overworld_softlock_warp);
  // `visit` passes each option with its key, so an option added to it must be turned on by the
  // preset as well, or this fails and prints the key.
  vl_core::enh::fixes::FixesOpts::visit(e.fixes, [](std::string_view k, bool f) { EXPECT_TRUE(f) << k; });
  vl_core::enh::enemies::EnemyOpts::visit(e.enemies, [](std::string_view k, bool f) { EXPECT_TRUE(f) << k; });
  // The remake preset leaves abilities, randomizer and cheats at their defaults, so pressing it
  // also clears whatever the player had chosen there.
  EXPECT_EQ(e.abilities, vl_core::enh::abilities::AbilityOpts{});
  EXPECT_EQ(e.rando, vl_core::enh::rando::RandoOpts{});
  EXPECT_EQ(e.cheats, vl_core::enh::cheats::CheatOpts{});

  DisplayEnh d = vl_enh_ui::remake_display();
  // Built up from the defaults, so a display option not named below must keep its default in the
  // preset. `effects_enabled` is one of these, although the effect sliders get values.
  DisplayEnh want;
  want.brightness = 0.05f;
  want.saturation = -0.075f;
  want.scanlines = 0.5f;
  want.bloom = 0.16f;
  want.blur = 0.85f;
  want.flash_color = display::FlashColor::Red;
  want.screen_shake = true;
  want.low_hp_beep_reduced = true;
  EXPECT_EQ(d, want);
}

TEST(Presets, ButtonsChangeGameplayOnlyWhenEditable) {
  for (bool editable : {true, false}) {
    Headless ui;
    Records r;
    // Neither preset keeps this flag or `dev_xy` set, so whether they survive a press shows which
    // of the two records was replaced.
    r.enh.cheats.max_stats = true;
    r.disp.dev_xy = true;
    size_t pressed = 0;  // passes that said a preset was chosen
    // Adds up the returned flag over all passes, so a press that was reported in more than one
    // pass would be counted twice.
    auto body = [&] { pressed += vl_enh_ui::preset_buttons(r.enh, r.disp, editable); };
    ui.frame(body);
    EXPECT_EQ(pressed, 0u);
    ASSERT_TRUE(ui.click("Remake preset", body));
    EXPECT_EQ(pressed, 1u);
    EXPECT_EQ(r.disp, vl_enh_ui::remake_display());
    // Under the lock the record still has `max_stats` set and so differs from the preset, which
    // makes the comparison false, as `editable` is.
    EXPECT_EQ(r.enh == vl_enh_ui::remake_enhancements(), editable);
    EXPECT_EQ(r.enh.cheats.max_stats, !editable);

    ASSERT_TRUE(ui.click("Reset to original", body));
    EXPECT_EQ(pressed, 2u);
    EXPECT_EQ(r.disp, DisplayEnh{});
    EXPECT_EQ(r.enh == Enhancements{}, editable);
    EXPECT_EQ(r.enh.cheats.max_stats, !editable);
  }
}

TEST(Intro, SaysWhetherGameplayIsOriginal) {
  struct Case {
    void (*set)(Enhancements&);
    const char* line;
  };
  const Case cases[] = {
      {[](Enhancements&) {}, "Gameplay: original game."},
      {[](Enhancements& e) { e.rando.seed = 7; }, "Gameplay: original game."},  // a seed alone counts for nothing
      {[](Enhancements& e) { e.fixes.xp_drain_fix = true; },
       "Gameplay enhancements are on: online partners must use the same ones."},
  };
  for (const Case& c : cases) {
    Headless ui;
    Enhancements e;
    c.set(e);
    ui.frame([&] { vl_enh_ui::intro(e); });
    // The introduction comes first and the state line second. The state line is compared whole,
    // while the introduction is only searched for one sentence, as other words may stand before
    // and after it.
    ASSERT_EQ(ui.seen().size(), 2u);
    EXPECT_EQ(ui.seen()[1].label, c.line);
    EXPECT_NE(ui.seen()[0].label.find("Everything is off by default, which is the original game."), std::string::npos);
  }
}

}  // namespace
