/*
 * Pins the text forms, the identity bytes and the error messages of two settings records,
 * Enhancements for gameplay and DisplayEnh for display. JSON goes through from_json, which gives a
 * record or an error compared word for word, position included; to_json writes a record that must
 * read back equal. The gameplay tests also cover the bytes derived from active options and the
 * conflicts with a randomized ROM. The display tests separate reading, which keeps out-of-range
 * numbers, from clamped(), which limits them. Field order matters in JSON arrays, aggregate
 * initializers and identity bytes alike, so reordering a record's fields breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/display.hpp"

using vl_core::enh::Enhancements;
using vl_core::enh::display::DisplayEnh;
using vl_core::enh::display::FlashColor;

namespace {
// The expectation does not stop the test, so a text that fails to read is reported by name and an
// empty vector returned, and the missing record is never dereferenced.
std::vector<uint8_t> identity_of(std::string_view json) {
  auto e = Enhancements::from_json(json);
  EXPECT_TRUE(e) << json;
  return e ? e->identity_bytes() : std::vector<uint8_t>{};
}
}  // namespace

// The bytes are one leading 0x01, then for a group with an active option its tag letter and its
// fields by position. Groups left at their defaults add nothing, and a record with no active
// option has no bytes, not even the leading 0x01.
TEST(Enhancements, IdentityBytes) {
  // 0x54 is 'T'; behind it come dialogue_speed as 3 and protect_spell_name as 0, so an unset field
  // still takes its place.
  EXPECT_EQ(identity_of(R"({"text": {"dialogue_speed": 3}})"), (std::vector<uint8_t>{0x01, 0x54, 0x03, 0x00}));
  // An enumeration is written as its index: last_town is third after og and dungeon_entrance,
  // hence 2. The six zeros are the group's remaining fields.
  EXPECT_EQ(identity_of(R"({"qol": {"continue_from": "last_town"}})"),
            (std::vector<uint8_t>{0x01, 0x51, 0x02, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(Enhancements{}.identity_bytes().empty());

  // One field per group: the tag and the group's length behind it.
  struct Case {
    const char* json;
    uint8_t tag;
    // Bytes of the group's fields alone, without tag or leading byte. It can exceed the number of
    // fields: rando has 15 fields in 23 bytes, because seed takes eight and start_items two.
    size_t length;
  } cases[] = {
      {R"({"text": {"protect_spell_name": true}})", 'T', 2},
      {R"({"qol": {"overworld_softlock_warp": true}})", 'Q', 7},
      {R"({"fixes": {"xp_drain_fix": true}})", 'F', 6},
      {R"({"enemies": {"p5_horsehead": true}})", 'E', 10},
      {R"({"abilities": {"flute_warp": true}})", 'A', 9},
      {R"({"rando": {"item_shuffle": true}})", 'R', 23},
      {R"({"cheats": {"max_stats": true}})", 'C', 4},
  };
  for (const auto& c : cases) {
    auto id = identity_of(c.json);
    // The 2 is the leading byte and the tag. The check has to stop the test here, since the lines
    // below index into the vector and call back().
    ASSERT_EQ(id.size(), 2 + c.length) << c.json;
    EXPECT_EQ(id[0], 0x01);
    EXPECT_EQ(id[1], c.tag);
    EXPECT_EQ(id.back(), 1) << c.json;  // the set flag is each group's last field
  }

  // Groups in table order; rando fields little-endian in their own widths, values unlimited.
  auto all = identity_of(
      R"({"cheats": {"invincible": true}, "rando": {"seed": 258, "start_items": 65535, "enemy_hp_pct": -1},
          "text": {"dialogue_speed": 9}})");
  // The JSON names cheats first, yet the bytes run T, R, C. Seed 258 is 0x0102, so 2, 1 and six
  // zeros; four zero bytes follow, then start_items 65535 as FF FF, two more zeros, and
  // enemy_hp_pct -1 as the single byte FF. The seed is present here because start_items makes the
  // group active.
  std::vector<uint8_t> want = {0x01, 'T', 9, 0, 'R', 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0,
                               0xFF, 0, 0, 0, 0, 0, 0, 'C', 1, 0, 0, 0};
  EXPECT_EQ(all, want);
}

// A seed has no effect until some randomizer option uses it, so it must not count as active
// gameplay or change the identity. Equality still sees it, which keeps a stored seed from being
// taken for the default record.
TEST(Enhancements, SeedAloneIsInactiveButNotDefault) {
  auto e = Enhancements::from_json(R"({"rando": {"seed": 5}})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->any_gameplay_active());
  EXPECT_TRUE(e->identity_bytes().empty());
  EXPECT_NE(*e, Enhancements{});
  EXPECT_TRUE(e->rom_conflicts(true).empty());
  // Switching on one option that uses the seed flips the answers above: the record becomes active,
  // and on a randomized ROM it has one conflict.
  e->rando.item_shuffle = true;
  EXPECT_TRUE(e->any_gameplay_active());
  // Stops the test unless there is exactly one message, as the next line reads element 0.
  ASSERT_EQ(e->rom_conflicts(true).size(), 1u);
  EXPECT_EQ(e->rom_conflicts(true)[0],
            "enhancements: item shuffle (Randomizer group) skipped: the ROM randomizer already placed the items, "
            "and this shuffle assumes the original locations");
  // The same record has no conflict when the ROM is not randomized; the argument alone decides.
  EXPECT_TRUE(e->rom_conflicts(false).empty());
}

// An object or an array may stand for a record, absent fields keep their defaults and unknown keys
// are skipped. Columns count from 1 and point at the last character read: in {"cheats": 1} the
// digit is character 12, and a duplicate key is reported at its closing quote. The abilities array
// has ten elements for nine fields, so it fails at its closing bracket.
TEST(Enhancements, ReadingForms) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads and equals the default unless noted below
  } cases[] = {
      {"{}", nullptr},
      {"[]", nullptr},
      {R"({"text": {}})", nullptr},
      {R"({"text": []})", nullptr},
      {R"({"misspelt": [1, {"x": 2}], "qol": {"nope": true}})", nullptr},
      // Any key given twice is refused, a misspelt one too; what a skipped value holds is not looked at.
      {R"({"misspelt": 1, "misspelt": {"x": 1, "x": 2}})", "enhancements JSON: duplicate field `misspelt` at line 1 column 26"},
      {R"({"qol": {"nope": 1, "nope": 2}})", "enhancements JSON: duplicate field `nope` at line 1 column 26"},
      {R"({"misspelt": {"x": 1, "x": 2}, "qol": {"nope": [{"y": 1, "y": 2}]}})", nullptr},
      {R"({"text": {"dialogue_speed": 256}})",
       "enhancements JSON: invalid value: integer `256`, expected u8 at line 1 column 31"},
      {R"({"qol": {"continue_from": "anywhere"}})",
       "enhancements JSON: unknown variant `anywhere`, expected one of `og`, `dungeon_entrance`, `last_town`, "
       "`both` at line 1 column 36"},
      {R"({"fixes": {"xp_drain_fix": true, "xp_drain_fix": true}})",
       "enhancements JSON: duplicate field `xp_drain_fix` at line 1 column 47"},
      {R"({"cheats": 1})", "enhancements JSON: invalid type: integer `1`, expected struct CheatOpts at line 1 column 12"},
      {R"({"rando": "x"})",
       "enhancements JSON: invalid type: string \"x\", expected struct RandoOpts at line 1 column 13"},
      {R"(true)", "enhancements JSON: invalid type: boolean `true`, expected struct Enhancements at line 1 column 4"},
      {R"({"abilities": [false, false, 0, 0, false, false, false, false, false, false]})",
       "enhancements JSON: invalid length 10, expected fewer elements in array at line 1 column 76"},
      {R"({"rando": {"enemy_hp_pct": -129}})",
       "enhancements JSON: invalid value: integer `-129`, expected i8 at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto e = Enhancements::from_json(c.json);
    if (c.error) {
      ASSERT_FALSE(e) << c.json;
      EXPECT_EQ(e.error().message(), c.error);
    } else {
      ASSERT_TRUE(e) << c.json << ": " << e.error().message();
      // Comparing with a default record also shows that skipped keys left no trace in the fields.
      EXPECT_EQ(*e, Enhancements{}) << c.json;
    }
  }
  // Arrays fill fields by position at both levels: text, qol, fixes, enemies, abilities. The two
  // groups not given and the elements missing from short arrays stay at their defaults, so [false,
  // true, 3] sets stab_frenzy and sword_reach_px.
  auto arr = Enhancements::from_json(R"([[2, true], {"continue_from": {"both": null}}, [], [], [false, true, 3]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->text.dialogue_speed, 2);
  EXPECT_TRUE(arr->text.protect_spell_name);
  // A variant may also be written as an object with the variant as key and null as value.
  EXPECT_EQ(arr->qol.continue_from, vl_core::enh::qol::ContinueFrom::Both);
  EXPECT_TRUE(arr->abilities.stab_frenzy);
  EXPECT_EQ(arr->abilities.sword_reach_px, 3);
}

// The full default text is pinned because it fixes key names, key order and compact spacing; a new
// or renamed field has to be added here too.
TEST(Enhancements, WriteThenReadRoundTrips) {
  Enhancements def;
  EXPECT_EQ(def.to_json(),
            R"({"text":{"dialogue_speed":0,"protect_spell_name":false},)"
            R"("qol":{"continue_from":"og","gameover_keep_xp_pct":0,"lives_from_dolls":false,)"
            R"("enter_town_from_side":false,"wise_men_restore_mp":false,"no_mp_requirement_for_spells":false,)"
            R"("overworld_softlock_warp":false},)"
            R"("fixes":{"levelup_softlocks":false,"iframe_update_skip":false,"jump_direction_balance":false,)"
            R"("shield_hitbox_symmetry":false,"crumble_both_feet":false,"xp_drain_fix":false},)"
            R"("enemies":{"ironknuckle_aggro":false,"ra_hp_reduced":false,"stalfos_upthrust_fix":false,)"
            R"("wizard_teleport_wide":false,"mago_balance":false,"boss_first_attack_delay":false,)"
            R"("helmethead_fix":false,"carock_longer_vuln":false,"barba_aim":false,"p5_horsehead":false},)"
            R"("abilities":{"double_jump":false,"stab_frenzy":false,"sword_reach_px":0,"damage_reduction_pct":0,)"
            R"("mp_regen":false,"reflect_more":false,"dash_speed":false,"rescue_fairy":false,"flute_warp":false},)"
            R"("rando":{"seed":0,"start_attack":0,"start_magic":0,"start_life":0,"start_spells":0,"start_items":0,)"
            R"("start_containers_heart":0,"start_containers_magic":0,"enemy_hp_pct":0,"enemy_dmg_pct":0,"xp_pct":0,)"
            R"("level_cost_pct":0,"spell_cost_pct":0,"palette_rando":0,"item_shuffle":false},)"
            R"("cheats":{"invincible":false,"infinite_magic":false,"infinite_lives":false,"max_stats":false}})");

  // Fields at the ends of their types, given by position, so these lists must follow the order of
  // declaration. UINT64_MAX would not survive a detour through a double, and the percentages
  // alternate between 127 and -128 to catch a lost sign or swapped neighbours.
  Enhancements hi;
  hi.text = {255, true};
  hi.qol = {vl_core::enh::qol::ContinueFrom::Both, 255, true, true, true, true, true};
  hi.fixes = {true, true, true, true, true, true};
  hi.enemies = {true, true, true, true, true, true, true, true, true, true};
  hi.abilities = {true, true, 255, 255, true, true, true, true, true};
  hi.rando = {UINT64_MAX, 255, 255, 255, 255, 65535, 255, 255, 127, -128, 127, -128, 127, 255, true};
  hi.cheats = {true, true, true, true};
  // Covers what hi leaves out: the lowest enemy_hp_pct and another variant of continue_from.
  Enhancements lo;
  lo.rando.enemy_hp_pct = -128;
  lo.qol.continue_from = vl_core::enh::qol::ContinueFrom::DungeonEntrance;
  // Signed offsets keep their minus sign in the compact text.
  EXPECT_NE(lo.to_json().find(R"("enemy_hp_pct":-128,)"), std::string::npos) << lo.to_json();
  EXPECT_NE(hi.to_json().find(R"("enemy_dmg_pct":-128,)"), std::string::npos) << hi.to_json();
  for (const Enhancements& e : {def, hi, lo}) {
    auto back = Enhancements::from_json(e.to_json());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);
  }
}

// Reading checks only that a number fits its type; the narrower working ranges are applied by
// clamped(), which returns a new record and leaves the one read as it was.
TEST(DisplayEnh, ReadClampAndWrite) {
  auto def = DisplayEnh::from_json("{}");
  ASSERT_TRUE(def);
  EXPECT_TRUE(def->is_default());
  EXPECT_TRUE(DisplayEnh::from_json("[]")->is_default());
  EXPECT_EQ(DisplayEnh{}.to_json(),
            R"({"screen_shake":false,"flash_color":"og","brightness":0.0,"saturation":0.0,"scanlines":0.0,)"
            R"("bloom":0.0,"blur":0.0,"effects_enabled":false,"quest_timer":false,"music_volume":10,)"
            R"("sfx_volume":10,"low_hp_beep_reduced":false,"dev_hitboxes":false,"dev_xy":false,"dev_hp":false,)"
            R"("dev_framecount":false})");
  EXPECT_EQ(*DisplayEnh::from_json(DisplayEnh{}.to_json()), DisplayEnh{});

  // 30 fits a u8 and is kept, though clamped() lowers it to 10. The integers -5 and 1 are accepted
  // for float fields.
  auto loud = DisplayEnh::from_json(R"({"music_volume": 30, "brightness": -5, "blur": 2.5, "bloom": 1})");
  ASSERT_TRUE(loud);
  EXPECT_EQ(loud->music_volume, 30);
  EXPECT_EQ(loud->brightness, -5.0f);
  DisplayEnh c = loud->clamped();
  EXPECT_EQ(c.music_volume, 10);
  // Brightness may go down to -1, whereas scanlines below stops at 0.
  EXPECT_EQ(c.brightness, -1.0f);
  EXPECT_EQ(c.blur, 1.0f);
  EXPECT_EQ(c.bloom, 1.0f);

  // NaN passes through ordinary minimum and maximum comparisons unpredictably, so it needs its own
  // result: clamped() turns it into 0. With scanlines raised from -0.5 to 0, the clamped record is
  // the default again.
  DisplayEnh nan;
  nan.saturation = std::numeric_limits<float>::quiet_NaN();
  nan.scanlines = -0.5f;
  EXPECT_FALSE(nan.is_default());
  EXPECT_EQ(nan.clamped().saturation, 0.0f);
  EXPECT_EQ(nan.clamped().scanlines, 0.0f);
  EXPECT_TRUE(nan.clamped().is_default());

  // 0.5 is exact in binary and 0.1 is not. The text must show the short 0.1, not the digits of the
  // nearest float, and still read back to the identical float.
  DisplayEnh half;
  half.bloom = 0.5f;
  half.brightness = 0.1f;
  EXPECT_NE(half.to_json().find(R"("brightness":0.1,)"), std::string::npos);
  EXPECT_NE(half.to_json().find(R"("bloom":0.5,)"), std::string::npos);
  EXPECT_EQ(*DisplayEnh::from_json(half.to_json()), half);

  // The same reader rules as for Enhancements, with another prefix in the message. 300 fails where
  // 30 was read, because it does not fit a u8. Text after the closing brace is refused as well.
  struct Case {
    const char* json;
    const char* error;
  } errors[] = {
      {R"({"music_volume": 300})", "display enhancements JSON: invalid value: integer `300`, expected u8 at line 1 column 20"},
      {R"({"flash_color": "blue"})",
       "display enhancements JSON: unknown variant `blue`, expected one of `og`, `none`, `gray`, `red`, `violet`, "
       "`green` at line 1 column 22"},
      {R"({"bloom": 1, "bloom": 2})", "display enhancements JSON: duplicate field `bloom` at line 1 column 20"},
      {R"({"zz": 1, "zz": [1]})", "display enhancements JSON: duplicate field `zz` at line 1 column 14"},
      {R"("x")", "display enhancements JSON: invalid type: string \"x\", expected struct DisplayEnh at line 1 column 3"},
      {R"({"flash_color": 3})",
       "display enhancements JSON: invalid type: integer `3`, expected enum FlashColor at line 1 column 17"},
      {R"({} {})", "display enhancements JSON: trailing characters at line 1 column 4"},
  };
  for (const auto& e : errors) {
    auto r = DisplayEnh::from_json(e.json);
    ASSERT_FALSE(r) << e.json;
    EXPECT_EQ(r.error().message(), e.error);
  }
  // The repeated "a" sits inside the value of an unknown key, which is skipped unchecked; the same
  // repetition among the record's own keys would fail.
  auto red = DisplayEnh::from_json(R"({"flash_color": {"red": null}, "zz": [1, {"a": 1, "a": 2}], "dev_xy": true})");
  ASSERT_TRUE(red);
  DisplayEnh want;
  want.flash_color = FlashColor::Red;
  want.dev_xy = true;
  EXPECT_EQ(*red, want);
  // By position: screen_shake, flash_color, brightness.
  EXPECT_EQ(DisplayEnh::from_json(R"([false, "none", 0.25])")->brightness, 0.25f);
}
