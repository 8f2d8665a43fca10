/*
 * Draws the enhancement settings in ImGui, one collapsible group at a time, and builds the two
 * presets. group_ui turns an index into a header and a drawing function, which edits the caller's
 * Enhancements or DisplayEnh in place; no settings are kept here. Most gameplay options pass
 * through key_of, reason_for and option, so that one refused for the loaded ROM appears greyed out
 * with its reason. Gameplay settings can be locked while display settings stay editable, which is
 * why the text group, holding both kinds, handles the lock itself.
 */
#include "vl_enh_ui/groups.hpp"

#include <imgui.h>

#include <cstdio>
#include <string>

#include "vl_enh_ui/widgets.hpp"

namespace vl_enh_ui {

namespace display = vl_core::enh::display;
namespace qol = vl_core::enh::qol;

namespace {

// Texts of one checkbox. Its place in the array ties it to the field pointer at the same place in
// the matching kFields.
struct Check {
  const char* label;
  const char* tooltip;
};

// The option's entry among the unavailable ones, or null.
const Unavailable* reason_for(std::span<const Unavailable> unavailable, std::string_view group,
                              std::string_view option) {
  // The first match wins. The result points into the caller's span and is valid no longer than the
  // entries behind it.
  for (const Unavailable& u : unavailable) {
    if (u.group == group && u.option == option) return &u;
  }
  return nullptr;
}

// Draws an option's widget over `value`; an unavailable one is drawn disabled over its off value,
// `value` left as it is, with the reason as the tooltip of the whole row.
template <class T, class Draw>
void option(const Unavailable* unavailable, T& value, Draw&& draw) {
  if (!unavailable) {
    draw(value);
    return;
  }
  // Value-initialised: false, 0 or the enum's zero value. The widget works on this throwaway, so a
  // choice made for another ROM survives being shown as off here.
  T off{};
  // The group makes the row one item, so the tooltip after EndGroup belongs to the label and the
  // widget together. The disabled block has to be closed inside it.
  ImGui::BeginGroup();
  ImGui::BeginDisabled();
  draw(off);
  ImGui::EndDisabled();
  ImGui::EndGroup();
  // The returned array is a temporary that lives until the end of this statement, long enough for
  // the call; its pointer must not be stored.
  tooltip(unavailable_reason(*unavailable).data());
}

// The key under which the record's `visit` names one of its fields.
template <class G, class T>
std::string_view key_of(G& g, const T& field) {
  std::string_view out;
  // Fields are told apart by address, so `field` must be a reference into `g` itself; a copy would
  // match nothing and give an empty key. The void pointers allow comparing fields of different
  // types, such as a bool with a uint8_t.
  G::visit(g, [&](std::string_view key, const auto& f) {
    if (static_cast<const void*>(&f) == static_cast<const void*>(&field)) out = key;
  });
  return out;
}

// A column of checkboxes over the fields of one record (the group `group`), in the order of `checks`.
template <class G, size_t N>
void checks(G& g, bool G::*const (&fields)[N], const Check (&checks)[N], std::string_view group = {},
            std::span<const Unavailable> unavailable = {}) {
  // Both arrays share N, so a field without its texts does not compile. Their order is not
  // checked: two swapped entries would put a label on the wrong option.
  for (size_t i = 0; i < N; ++i) {
    bool& field = g.*fields[i];
    // The key comes from the field itself, so the tables need not repeat it. With the default
    // empty span nothing is found and the checkbox stays enabled.
    option(reason_for(unavailable, group, key_of(g, field)), field,
           [&](bool& v) { check(v, checks[i].label, checks[i].tooltip); });
  }
}

struct GroupInfo {
  const char* header;
  const char* salt;
};

// Indexed by the kGroup constants, so the order must match theirs. group_ui also relies on the
// gameplay groups standing together up to the cheats, with the display groups after them. An entry
// left out would leave null pointers at the end.
constexpr GroupInfo kGroups[kGroupCount] = {
    {"Text & HUD", "enh-text"},        {"Quality of life", "enh-qol"},    {"Engine fixes", "enh-fixes"},
    {"Enemies & bosses", "enh-enemies"}, {"Abilities", "enh-abilities"}, {"Randomizer & start", "enh-rando"},
    {"Cheats", "enh-cheats"},          {"Graphics effects", "enh-graphics"}, {"Audio", "enh-audio"},
    {"Dev tools", "enh-dev"},
};

constexpr const char* kIntro = "These are optional changes inspired by a fan-made remake of the game.";

constexpr const char* kRemakeLabel = "Remake preset";
// Repeats by hand what remake_enhancements and remake_display set, for example dialogue speed 2
// and 25% XP. A change to those values needs one here too.
constexpr const char* kRemakeTooltip =
    "The fan-made remake's choices: dialogue speed 2, continue from the palace entrance or last town, keep 25% "
    "XP, lives from dolls, enter towns from the side, wise men restore MP, every engine fix and enemy tweak, "
    "screen shake and a red flash.";
constexpr const char* kResetLabel = "Reset to original";
constexpr const char* kResetTooltip = "Turn every enhancement off (the original NES game).";

}  // namespace

// Returned by value, so the text has no shared buffer behind it. The longest form with a one-digit
// bank takes 107 characters, which leaves room in the 128; snprintf would cut a longer one and
// still end it with a null.
std::array<char, 128> unavailable_reason(const Unavailable& u) {
  std::array<char, 128> out{};
  // Tested before the bank, so a refused hook gets the randomizer text whether or not it carries a
  // bank.
  if (u.refusal == vl_core::enh::Refusal::Hook) {
    std::snprintf(out.data(), out.size(),
                  "Not available on this ROM: the ROM randomizer changed the game code that its hook at $%04X "
                  "relies on.",
                  unsigned(u.address));
  } else if (u.bank) {
    // The casts match %X and %u, which expect unsigned int. The bank is optional and may be read
    // only in this branch.
    std::snprintf(out.data(), out.size(),
                  "Not available on this ROM: the game code that its patch at $%04X (bank %u) checks differs from "
                  "the original.",
                  unsigned(u.address), unsigned(*u.bank));
  } else {
    std::snprintf(out.data(), out.size(),
                  "Not available on this ROM: the game code that its patch at $%04X checks differs from the "
                  "original.",
                  unsigned(u.address));
  }
  return out;
}

// Starts from a default record, so whatever is not named below, such as abilities, start values
// and cheats, keeps its default and is not taken from the player's current settings.
Enhancements remake_enhancements() {
  Enhancements e;
  e.text.dialogue_speed = 2;
  e.qol.continue_from = qol::ContinueFrom::Both;
  e.qol.gameover_keep_xp_pct = 25;
  e.qol.lives_from_dolls = true;
  e.qol.enter_town_from_side = true;
  e.qol.wise_men_restore_mp = true;
  e.qol.no_mp_requirement_for_spells = true;
  e.qol.overworld_softlock_warp = true;
  // Goes through the record's own visit, so a fix added there joins the preset without a change
  // here. The lambda takes bool&, so a field of another type would not compile; the same holds for
  // the enemies below.
  vl_core::enh::fixes::FixesOpts::visit(e.fixes, [](auto, bool& f) { f = true; });
  vl_core::enh::enemies::EnemyOpts::visit(e.enemies, [](auto, bool& f) { f = true; });
  return e;
}

// The tooltips in graphics_group quote 0.05, -0.075, 0.5 and 0.85 from here and must follow them.
// effects_enabled is not set, so the switch for the five effects keeps its default.
DisplayEnh remake_display() {
  DisplayEnh d;
  d.brightness = 0.05f;
  d.saturation = -0.075f;
  d.scanlines = 0.5f;
  d.bloom = 0.16f;
  d.blur = 0.85f;
  d.flash_color = display::FlashColor::Red;
  d.screen_shake = true;
  d.low_hp_beep_reduced = true;
  return d;
}

// Both results are string literals, so the view stays valid after `enh` is gone.
std::string_view gameplay_state(const Enhancements& enh) {
  return enh.any_gameplay_active() ? "Gameplay enhancements are on: online partners must use the same ones."
                                   : "Gameplay: original game.";
}

void intro(const Enhancements& enh) {
  hint(std::string(kIntro) + " " + kIntroDetails);
  hint(gameplay_state(enh));
}

// True when a button was pressed, even if the gameplay part was locked and just the display part
// changed. The caller cannot tell from it which preset was chosen.
bool preset_buttons(Enhancements& enh, DisplayEnh& disp, bool gameplay_editable) {
  bool chosen = false;
  if (ImGui::Button(kResetLabel)) {
    // Replaces the whole record, the randomizer's seed and start values included. The display
    // settings below are reset even while gameplay is locked.
    if (gameplay_editable) enh = Enhancements{};
    disp = DisplayEnh{};
    chosen = true;
  }
  tooltip(kResetTooltip);
  report(kResetLabel);
  wrap_next(false, button_width(kRemakeLabel));
  if (ImGui::Button(kRemakeLabel)) {
    // Also a full replacement: an ability switched on before is not carried over into the preset.
    if (gameplay_editable) enh = remake_enhancements();
    disp = remake_display();
    chosen = true;
  }
  tooltip(kRemakeTooltip);
  report(kRemakeLabel);
  return chosen;
}

// Mixes gameplay options with a display one. group_ui therefore leaves this group enabled and
// passes the lock down, so that the quest timer stays usable while the other two are greyed out.
void text_group(Enhancements& enh, DisplayEnh& disp, bool gameplay_editable, std::span<const Unavailable> unavailable) {
  auto& t = enh.text;
  // Null for an option that is available, which makes `option` draw it as usual. The field is
  // taken by reference because key_of compares addresses.
  const auto why = [&](const auto& field) { return reason_for(unavailable, "text", key_of(t, field)); };
  ImGui::BeginDisabled(!gameplay_editable);
  // Each step takes one frame off the delay between letters: 0 gives 5 frames, the preset's 2
  // gives 3, and 5 gives none. A locked group and a refused option can disable this row at once;
  // ImGui nests the two.
  option(why(t.dialogue_speed), t.dialogue_speed, [](uint8_t& v) {
    slider_u8("Dialogue speed",
              "0 = original speed, 5 = instant.\nFaster speeds: the delay between letters drops from 5 frames to "
              "4, 3, 2, 1, 0.",
              v, 0, 5);
  });
  option(why(t.protect_spell_name), t.protect_spell_name, [](bool& v) {
    check(v, "Call the SHIELD spell PROTECT", "Renames SHIELD to PROTECT in the spell menu.");
  });
  // Closed before the quest timer, which would otherwise be locked along with the gameplay
  // options.
  ImGui::EndDisabled();
  check(disp.quest_timer, "Show the quest timer",
        "Speedrun-style 00:00:00.00 timer since the quest started (display only).");
}

void qol_group(Enhancements& enh, std::span<const Unavailable> unavailable) {
  auto& q = enh.qol;
  const auto why = [&](const auto& field) { return reason_for(unavailable, "qol", key_of(q, field)); };
  option(why(q.continue_from), q.continue_from, [](qol::ContinueFrom& v) {
    // The labels must stand in the order of the enum's values, so a new ContinueFrom value needs
    // its label at the same place.
    static constexpr const char* kContinue[] = {"Original (North Palace)", "Palace entrance", "Last town visited",
                                                "Palace entrance or last town"};
    combo_enum("Continue from", "enh-continue",
               "Where you continue after a game over. Original: always the North Palace.\nPalace entrance or last "
               "town: at the palace entrance after dying in a palace, elsewhere at the last town you saved in.",
               kContinue, v);
  });
  // The preset's 25 lies inside the range. For a refused option the slider shows 0, which is also
  // the original rule.
  option(why(q.gameover_keep_xp_pct), q.gameover_keep_xp_pct,
         [](uint8_t& v) { slider_u8("XP kept on game over (%)", "0 = original (all XP lost).", v, 0, 100); });
  option(why(q.lives_from_dolls), q.lives_from_dolls, [](bool& v) {
    check(v, "Lives from Life Dolls", "Lives start at 3 plus one per Life Doll found, so dolls count for good.");
  });
  option(why(q.enter_town_from_side), q.enter_town_from_side, [](bool& v) {
    check(v, "Enter towns from the side you came from",
          "Start at the left or right end of a town depending on your approach. The original always starts at the "
          "right end.");
  });
  option(why(q.wise_men_restore_mp), q.wise_men_restore_mp, [](bool& v) {
    check(v, "Wise men restore MP", "A wise man refills your magic when he teaches his spell.");
  });
  option(why(q.no_mp_requirement_for_spells), q.no_mp_requirement_for_spells, [](bool& v) {
    check(v, "No magic requirement to learn spells", "Learn a spell without the minimum number of magic containers.");
  });
  option(why(q.overworld_softlock_warp), q.overworld_softlock_warp, [](bool& v) {
    check(v, "Overworld softlock warp",
          "Hold a button chord for 3 seconds while paused on the overworld to warp to the continue screen.");
  });
}

void fixes_group(Enhancements& enh, std::span<const Unavailable> unavailable) {
  using F = vl_core::enh::fixes::FixesOpts;
  // Pairs with kChecks by position: crumble_both_feet is fifth here and the bridges' text is fifth
  // there. Insert or move entries in both.
  static constexpr bool F::*kFields[] = {&F::levelup_softlocks,      &F::iframe_update_skip,
                                         &F::jump_direction_balance, &F::shield_hitbox_symmetry,
                                         &F::crumble_both_feet,      &F::xp_drain_fix};
  static constexpr Check kChecks[] = {
      {"Level-up softlock fixes", "The level-up window can no longer open during a room change or a dialogue."},
      {"No skipped updates while invincible",
       "The original skips camera and collision updates on alternate frames when the invincibility timer is 1 or "
       "2."},
      {"Same jump in both directions", "Full jump speed is slightly easier to reach moving right in the original."},
      {"Same shield hitbox both ways", "The right-facing shield hitbox sits 2 px further out in the original."},
      {"Crumbling bridges check both feet", "Crumble tiles react to either foot, not only the middle point."},
      {"XP drain fix", "With 10 or less XP pending, the counter drains one at a time and leaves no leftover."},
  };
  // The group name must equal the one in the Unavailable entries. With another name no entry would
  // match, and a refused fix would look available.
  checks(enh.fixes, kFields, kChecks, "fixes", unavailable);
}

void enemies_group(Enhancements& enh, std::span<const Unavailable> unavailable) {
  using E = vl_core::enh::enemies::EnemyOpts;
  // Same pairing as for the fixes, with ten entries on both sides; a new option goes into the same
  // place in each.
  static constexpr bool E::*kFields[] = {&E::ironknuckle_aggro,    &E::ra_hp_reduced,  &E::stalfos_upthrust_fix,
                                         &E::wizard_teleport_wide, &E::mago_balance,   &E::boss_first_attack_delay,
                                         &E::helmethead_fix,       &E::carock_longer_vuln, &E::barba_aim,
                                         &E::p5_horsehead};
  static constexpr Check kChecks[] = {
      {"Iron Knuckle aggro rules",
       "Off-screen Iron Knuckles must face Hero to attack and give up once he is below them."},
      {"Ra with less HP", "The flying Ra heads take fewer hits."},
      {"Stalfos upthrust fix", "The Stalfos upthrust immunity no longer swallows your other sword hits."},
      {"Wizards teleport anywhere",
       "Wizards teleport across the whole room, spread out, instead of the first screen only."},
      {"Mago balance", "Mago shots spawn evenly on both sides and a lone Mago teleports closer."},
      {"Bosses wait before attacking", "Carock, Gooma, Helmethead and Horsehead pause before their first attack."},
      {"Helmethead head fix", "Helmethead's flying head rises back to the right height."},
      {"Carock vulnerable longer", "A longer window to hit Carock."},
      {"Barba aims", "Barba's fire is aimed at Hero."},
      {"Horsehead in Palace 5's false-wall room",
       "As in the Japanese disk release (the US game has a blue Iron Knuckle)."},
  };
  checks(enh.enemies, kFields, kChecks, "enemies", unavailable);
}

// This record mixes bools with numbers, so the bool-only `checks` cannot draw it. Two local
// helpers do the lookup instead, which also lets checkboxes and sliders alternate in the order
// they should appear.
void abilities_group(Enhancements& enh, std::span<const Unavailable> unavailable) {
  auto& a = enh.abilities;
  // `field` must stay a reference: a copy has another address, key_of would return an empty key,
  // and the reason for a refused option would be lost.
  const auto checked = [&](bool& field, const char* label, const char* tip) {
    option(reason_for(unavailable, "abilities", key_of(a, field)), field, [&](bool& v) { check(v, label, tip); });
  };
  checked(a.double_jump, "Double jump", "One extra jump in mid-air.");
  checked(a.stab_frenzy, "Stab frenzy", "Hold B to stab over and over.");
  // Zero is the original behaviour in both sliders, so the off value shown for a refused option
  // reads correctly; the upper limit differs per ability.
  const auto slider = [&](uint8_t& field, const char* label, uint8_t max) {
    option(reason_for(unavailable, "abilities", key_of(a, field)), field,
           [&](uint8_t& v) { slider_u8(label, "0 = original.", v, 0, max); });
  };
  slider(a.sword_reach_px, "Extra sword reach (px)", 3);
  slider(a.damage_reduction_pct, "Damage reduction (%)", 100);
  checked(a.mp_regen, "Slow magic regeneration", "+2 MP every 128 frames.");
  checked(a.reflect_more, "Stronger REFLECT", "REFLECT bounces more kinds of shots, and bounced shots hurt enemies.");
  checked(a.dash_speed, "Dash", "Run faster on the ground while holding the dash button.");
  checked(a.rescue_fairy, "Rescue fairy",
          "Falling into a pit or lava puts you back on safe ground instead of costing a life.");
  checked(a.flute_warp, "Flute warp", "On the overworld, Select + B cycles through towns you have visited.");
}

// The item shuffle is the one option here that is looked up among the unavailable ones. The others
// are drawn directly and stay editable on a randomized ROM.
void rando_group(Enhancements& enh, bool rom_randomized, std::span<const Unavailable> unavailable) {
  static constexpr const char* kSpells[] = {"Shield", "Jump", "Life", "Fairy", "Fire", "Reflect", "Spell", "Thunder"};
  static constexpr const char* kItems[] = {"Candle", "Glove", "Raft",   "Boots",           "Flute",
                                           "Cross",  "Hammer", "Magic key", "Downward thrust", "Upward thrust"};
  constexpr const char* kLevel = "0 = original (level 1).";
  constexpr const char* kContainers = "0 = original (4).";
  constexpr const char* kPct = "0 = original.";
  auto& r = enh.rando;

  const char* seed_tip = "Seed for the shuffles. Same seed, same game.";
  row_label("Seed", seed_tip);
  // A width of -FLT_MIN stretches the next widget to the right edge. The label is drawn by
  // row_label, so the widget's own is hidden behind ##.
  ImGui::SetNextItemWidth(-FLT_MIN);
  // ImGui reads and writes the seed through a raw pointer, so the field must be 64 bits wide to
  // match U64. No limits are passed.
  ImGui::DragScalar("##seed", ImGuiDataType_U64, &r.seed, 1.0f);
  tooltip(seed_tip);
  report("Seed", {}, std::to_string(r.seed));

  // 0 means that the game's own value is left alone and is not a level. By the tooltips 0 and 1
  // come to the same for a level, 0 and 4 for containers.
  slider_u8("Start attack level", kLevel, r.start_attack, 0, 8);
  slider_u8("Start magic level", kLevel, r.start_magic, 0, 8);
  slider_u8("Start life level", kLevel, r.start_life, 0, 8);
  slider_u8("Start heart containers", kContainers, r.start_containers_heart, 0, 8);
  slider_u8("Start magic containers", kContainers, r.start_containers_magic, 0, 8);

  const char* spells_tip = "Spells known from the start.";
  row_label("Start spells", spells_tip);
  ImGui::NewLine();
  // bit_boxes edits a uint16_t, while the spells are stored in 8 bits, so they pass through a
  // wider copy. Eight names need eight bits, and the cast back loses nothing; a ninth spell would
  // not fit.
  uint16_t spells = r.start_spells;
  bit_boxes(kSpells, spells, spells_tip);
  r.start_spells = uint8_t(spells);

  const char* items_tip = "Items and sword skills owned from the start.";
  row_label("Start items and skills", items_tip);
  ImGui::NewLine();
  // Ten names need more than 8 bits, so this field is 16 bits wide and is edited in place without
  // a copy.
  bit_boxes(kItems, r.start_items, items_tip);

  slider_pct("Enemy HP", kPct, r.enemy_hp_pct);
  slider_pct("Enemy damage", kPct, r.enemy_dmg_pct);
  slider_pct("XP gained", kPct, r.xp_pct);
  slider_pct("Level-up cost", kPct, r.level_cost_pct);
  slider_pct("Spell cost", kPct, r.spell_cost_pct);
  slider_u8("Palette randomizer", "0 off, 1 Hero and palaces, 2 every scene (stable per seed).", r.palette_rando, 0,
            2);
  // Two separate causes can grey out the shuffle: a randomized ROM here, and a refused patch
  // inside `option`. The first leaves the stored choice visible, the second shows it as off.
  ImGui::BeginDisabled(rom_randomized);
  // The key is written out here instead of coming from key_of, so it has to follow a change of the
  // key.
  option(reason_for(unavailable, "rando", "item_shuffle"), r.item_shuffle,
         [](bool& v) { check(v, "Shuffle item locations", "Items are placed at random, always beatable."); });
  ImGui::EndDisabled();
  // Placed after EndDisabled so that the explanation itself is not greyed out.
  if (rom_randomized)
    hint("Item shuffle is off while the ROM randomizer is on: that seed already placed the items, and this "
         "shuffle assumes the original locations. The other options here apply on top of the seed.");
}

void cheats_group(Enhancements& enh) {
  using C = vl_core::enh::cheats::CheatOpts;
  static constexpr bool C::*kFields[] = {&C::invincible, &C::infinite_magic, &C::infinite_lives, &C::max_stats};
  static constexpr Check kChecks[] = {
      {"Invincible", "Hero takes no damage."},
      {"Infinite magic", "Magic never runs out."},
      {"Infinite lives", "The life counter never goes down."},
      {"Max stats", "Attack, magic and life at level 8 with every container."},
  };
  // No group name or unavailable entries are passed, so cheats are drawn as available on any ROM;
  // the lock on gameplay comes from group_ui.
  checks(enh.cheats, kFields, kChecks);
}

void graphics_group(DisplayEnh& d) {
  // In the order of the FlashColor values, as with the labels for continuing: a new colour needs
  // its name at the same place.
  static constexpr const char* kFlash[] = {"Original", "None (no flashing)", "Gray", "Red", "Violet", "Green"};
  hint("Display only: these never change the game.");
  check(d.screen_shake, "Screen shake", "Shake the picture on boss explosions and big hits.");
  combo_enum("Flash colour", "enh-flash",
             "Colour the background flashes on spell casts and explosions. None turns the flashing off (easier on "
             "the eyes).",
             kFlash, d.flash_color);
  // Has to stay outside the disabled block below, or the effects could not be turned on again once
  // they are off.
  check(d.effects_enabled, "Post effects", "Turn on the five effects below.");
  // Greys out the sliders without changing them, so the five values are still there when the
  // effects come back.
  ImGui::BeginDisabled(!d.effects_enabled);
  // Brightness and saturation go both ways around 0, so their range starts at -1; the other three
  // are amounts from 0 to 1.
  slider_f32("Brightness", "Lighter or darker picture. The remake preset uses 0.05.", d.brightness, -1.0f, 1.0f);
  slider_f32("Saturation", "More or less colourful. The remake preset uses -0.075.", d.saturation, -1.0f, 1.0f);
  slider_f32("Scanlines", "Darker lines between the picture's rows. The remake preset uses 0.5.", d.scanlines, 0.0f,
             1.0f);
  slider_f32("Bloom", "A soft glow around bright areas, like the remake's bloom effect.", d.bloom, 0.0f, 1.0f);
  slider_f32("Blur", "Softens the pixels. The remake preset uses 0.85.", d.blur, 0.0f, 1.0f);
  ImGui::EndDisabled();
}

void audio_group(DisplayEnh& d) {
  // 10 is both the unchanged level and the top of the range, so the two volumes can be lowered but
  // not raised.
  slider_u8("Music volume", "10 = unchanged.", d.music_volume, 0, 10);
  slider_u8("Sound effects volume", "10 = unchanged.", d.sfx_volume, 0, 10);
  check(d.low_hp_beep_reduced, "Quieter low-health beep", "The low-health beep plays less often after a few repeats.");
}

void dev_group(DisplayEnh& d) {
  check(d.dev_hitboxes, "Show hitboxes", "Draw the collision boxes.");
  check(d.dev_xy, "Show XY points", "Draw object positions.");
  check(d.dev_hp, "Show enemy HP", "Draw enemy hit points.");
  check(d.dev_framecount, "Show frame count", "Draw the frame counter.");
}

// Draws one group per call, so the caller decides which groups appear and in what order.
void group_ui(size_t index, Enhancements& enh, DisplayEnh& disp, const GroupFlags& flags) {
  // An index out of range falls back to the text group instead of reading past the end of kGroups.
  if (index >= kGroupCount) index = kGroupTextHud;
  const GroupInfo& info = kGroups[index];
  // Holds from quality of life to cheats. The text group is left out because it also has a display
  // option and gets the lock as an argument.
  bool gameplay = index <= kGroupCheats && index != kGroupTextHud;
  // Without gameplay_editable the gameplay groups are disabled as a whole, while graphics, audio
  // and dev tools stay usable.
  bool enabled = !gameplay || flags.gameplay_editable;
  // The lambda captures by reference, index included, so it sees the corrected index and must not
  // outlive this call.
  group(info.header, info.salt, enabled, flags.force_open, [&] {
    switch (index) {
      case kGroupTextHud: text_group(enh, disp, flags.gameplay_editable, flags.unavailable); break;
      case kGroupQol: qol_group(enh, flags.unavailable); break;
      case kGroupFixes: fixes_group(enh, flags.unavailable); break;
      case kGroupEnemies: enemies_group(enh, flags.unavailable); break;
      case kGroupAbilities: abilities_group(enh, flags.unavailable); break;
      case kGroupRando: rando_group(enh, flags.rom_randomized, flags.unavailable); break;
      case kGroupCheats: cheats_group(enh); break;
      case kGroupGraphics: graphics_group(disp); break;
      case kGroupAudio: audio_group(disp); break;
      // Stands for the dev tools, the last group. A new index without a case of its own would also
      // end up here, under its own header.
      default: dev_group(disp); break;
    }
  });
}

}  // namespace vl_enh_ui
