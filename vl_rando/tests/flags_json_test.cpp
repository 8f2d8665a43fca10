/*
 * Checks that flag records survive being written as JSON and read back, and pins the text form,
 * the inputs accepted and the errors given. Records come from presets or from a visitor that fills
 * fields through a chooser function, and go through to_json and from_json to be compared with the
 * original. The tables of accepted and refused texts cover the reader on its own: what it accepts
 * is compared with a default record plus a small change, and what it refuses must return an error,
 * in some rows with its exact message and position.
 */
#include "vl_rando/flags_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "vl_rando/presets.hpp"

namespace vl_rando::flags_json {
namespace {

using namespace vl_rando::flags;
using vl_rando::presets::Preset;

// Sets every field from a chooser: (number of choices) -> choice. Counts and colour numbers take
// any byte, as a file may hold them.
class Setter {
 public:
  explicit Setter(std::function<uint32_t(uint32_t)> choose) : choose_(std::move(choose)) {}
  void group(std::string_view) {}
  // The visitor hands over the field by reference together with its default; the default is
  // ignored here, since each field is overwritten.
  void value(std::string_view, bool& field, const bool&) { field = choose_(2) == 1; }
  template <class E>
  void value(std::string_view, E& field, const E&) {
    // Casting the choice relies on the enumerators being numbered from 0 without gaps, in step
    // with the names table.
    field = static_cast<E>(choose_(uint32_t(EnumInfo<E>::names.size())));
  }
  void value(std::string_view, NesColor& field, const NesColor&) {
    // Braces evaluate from left to right, so the kind is drawn before the index and a seeded run
    // repeats exactly. The index is drawn for Default and Random too; the JSON does not carry it
    // for them, and the round trip still holds because colour equality ignores it.
    field = {static_cast<NesColor::Kind>(choose_(3)), uint8_t(choose_(256))};
  }
  // The limits are ignored on purpose: JSON keeps any u8 as it is, so 0 or 255 must come back
  // unchanged even where the field's own range is 1 to 8.
  void range(std::string_view, uint8_t& field, uint8_t, uint8_t, uint8_t) { field = uint8_t(choose_(256)); }

 private:
  std::function<uint32_t(uint32_t)> choose_;
};

// ASSERT_TRUE returns from this helper only, so a caller's loop carries on with the next record.
// The text after << is evaluated only on failure, which is why back.error() may be called there.
void expect_round_trip(const Flags& f) {
  for (bool pretty : {true, false}) {
    std::string text = to_json(f, pretty);
    auto back = from_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, f) << text;
  }
}

TEST(FlagsJson, RecordsRoundTrip) {
  for (Preset p : {Preset::Vanilla, Preset::Beginner, Preset::Standard, Preset::MaxRando})
    expect_round_trip(presets::preset_flags(p));
  // The two choosers give the first and the last choice of each field, so the last enum name and
  // the byte 255 are covered whatever the random records hit.
  for (auto choose : {std::function<uint32_t(uint32_t)>([](uint32_t) { return 0u; }),
                      std::function<uint32_t(uint32_t)>([](uint32_t n) { return n - 1; })}) {
    Flags f;
    Setter s(choose);
    f.visit(s);
    expect_round_trip(f);
  }
  // A fixed seed makes a failure repeatable. The chooser holds gen by reference, so gen must
  // outlive the setter.
  std::mt19937_64 gen(0x1A0C);
  Setter s([&](uint32_t n) { return uint32_t(gen() % n); });
  for (int i = 0; i < 300; ++i) {
    Flags f;
    f.visit(s);
    expect_round_trip(f);
  }
}

TEST(FlagsJson, WrittenForm) {
  Flags f;
  f.drops.small_pool.key = true;
  f.cosmetic.tunic = NesColor::color(22);
  f.cosmetic.skin_tone = NesColor::random();
  std::string text = to_json(f, false);
  // In compact form there is no space after a colon or comma, so these literals also check the
  // separators.
  EXPECT_TRUE(text.starts_with(R"({"start":{"shuffle_starting_items":false,)")) << text;
  EXPECT_NE(text.find(R"("drops":{"shuffle_drop_frequency":false,"randomize_drops":false,"standardize_drops":false,)"
                      R"("small_pool":{"blue_jar":false,"red_jar":false,"small_bag":false,"medium_bag":false,)"
                      R"("large_bag":false,"xl_bag":false,"one_up":false,"key":true},"large_pool":{"blue_jar":false,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("cosmetic":{"tunic":{"Color":22},"skin_tone":"Random","tunic_outline":"Default",)"
                      R"("shield_tunic":"Default","beam_sprite":"Default",)"),
            std::string::npos)
      << text;
  // Group keys in member order.
  size_t at = 0;
  for (std::string_view key : {"start", "overworld", "palaces", "items", "enemies", "stats", "spells", "drops",
                               "hints", "towns", "qol", "cosmetic"}) {
    // Each search starts where the previous key was found, so a group written too early is missed
    // and gives npos. The doubled brace is fmt's escape for a single one; matching it ties the key
    // to an object.
    size_t next = text.find(fmt::format("\"{}\":{{", key), at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
}

TEST(FlagsJson, AcceptedForms) {
  struct Case {
    const char* json;
    std::function<void(Flags&)> want;  // applied to Flags{}
  } cases[] = {
      {"{}", nullptr},
      {R"({"start": {}, "drops": {"small_pool": {}}, "cosmetic": []})", nullptr},
      {R"({"comment": [1, {"a": 2}], "items": {"comment": {"x": [null]}, "include_spells": "Random"}})",
       [](Flags& f) { f.items.include_spells = Tri::Random; }},
      // An unknown key is skipped with its value unread, at either level.
      {R"({"towns": {"zz": {"a": 1, "a": 2}}, "zz": 1, "zz": [{"b": 1, "b": 2}], "qol": {"zz": 1, "zz": 2}})", nullptr},
      {R"({"start": {"heart_containers_min": 200, "heart_containers_max": 0, "attack_level": 0}})",
       [](Flags& f) {
         // Reading checks only that a number fits in a u8. A minimum of 200 above a maximum of 0
         // is stored as given; bringing values into range is left to normalize.
         f.start.heart_containers_min = 200;
         f.start.heart_containers_max = 0;
         f.start.attack_level = 0;
       }},
      // A missing key is the default even where that default is on.
      {R"({"enemies": {"shuffle_xp_stealers": true}})", [](Flags& f) { f.enemies.shuffle_xp_stealers = true; }},
      {R"({"enemies": {"generators_always_match": false}})",
       [](Flags& f) { f.enemies.generators_always_match = false; }},
      // Arrays in declaration order, trailing values missing.
      {R"({"towns": [true], "spells": [true, "On"], "drops": [false, true, false, [false, true]]})",
       [](Flags& f) {
         // Array elements fill fields by position, and a nested array fills a nested struct. In
         // drops the fourth element is small_pool, whose second field is red_jar, so [false, true]
         // sets just that one.
         f.towns.randomize_new_kasuto_jar_requirements = true;
         f.spells.shuffle_life_refill = true;
         f.spells.shuffle_spell_locations = Tri::On;
         f.drops.randomize_drops = true;
         f.drops.small_pool.red_jar = true;
       }},
      {R"({"start": {"starting_lives": {"L5": null}}, "overworld": {"west_size": {"Small": null}}})",
       [](Flags& f) {
         // A variant without data may be written as its bare name or as an object whose one key
         // maps to null; both give the same value.
         f.start.starting_lives = StartingLives::L5;
         f.overworld.west_size = ContinentSize::Small;
       }},
      {R"({"drops": {"large_pool": {"key": true}}})", [](Flags& f) { f.drops.large_pool.key = true; }},
      {R"({"cosmetic": {"tunic": {"Color": 22}, "skin_tone": {"Color": 255}, "tunic_outline": {"Random": null},
          "shield_tunic": "Random", "beam_sprite": "Hammer"}})",
       [](Flags& f) {
         f.cosmetic.tunic = NesColor::color(22);
         // The full byte is kept, although the flag string can carry colours up to 63 only.
         f.cosmetic.skin_tone = NesColor::color(255);
         f.cosmetic.tunic_outline = NesColor::random();
         f.cosmetic.shield_tunic = NesColor::random();
         f.cosmetic.beam_sprite = BeamSprite::Hammer;
       }},
      {R"({"cosmetic": {"tunic": {"Default": null}}})", nullptr},
  };
  // A null want stands for the plain defaults, so such a row says that its text changes nothing.
  for (const auto& c : cases) {
    // Reading never starts from the value it reads into.
    Flags got = presets::preset_flags(Preset::MaxRando);
    // Parsing and reading are split because from_json returns a fresh record, while read takes a
    // target that can be filled beforehand to expose leftovers.
    auto v = vl_base::json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto r = read(v->root(), got);
    ASSERT_TRUE(r) << c.json << ": " << r.error().message();
    Flags want;
    // Calling an empty std::function throws, so the null case has to be skipped.
    if (c.want) c.want(want);
    EXPECT_EQ(got, want) << c.json;
  }
}

TEST(FlagsJson, RefusedForms) {
  // A null error means that only the refusal is checked, not the wording.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"qol": {"fast_text": "Random"}})", "invalid type: string \"Random\", expected a boolean at line 1 column 30"},
      {R"({"items": {"include_spells": "Sometimes"}})",
       "unknown variant `Sometimes`, expected one of `Off`, `On`, `Random` at line 1 column 40"},
      {R"({"items": {"include_spells": "on"}})", nullptr},
      {R"({"items": {"include_spells": 1}})", "invalid type: integer `1`, expected enum Tri at line 1 column 30"},
      {R"({"items": {"include_spells": null}})", nullptr},
      {R"({"start": {"attack_level": 256}})", "invalid value: integer `256`, expected u8 at line 1 column 30"},
      {R"({"start": {"attack_level": -1}})", nullptr},
      {R"({"start": {"attack_level": 3.0}})", nullptr},
      {R"({"start": {"attack_level": null}})", nullptr},
      {R"({"hints": {"generate_spoiler": true, "generate_spoiler": false}})",
       "duplicate field `generate_spoiler` at line 1 column 55"},
      {R"({"hints": {}, "hints": {}})", nullptr},
      {R"({"palaces": "Vanilla"})", "invalid type: string \"Vanilla\", expected struct PalaceFlags at line 1 column 21"},
      {R"({"palaces": null})", nullptr},
      {R"({"drops": {"small_pool": {"key": 1}}})", "invalid type: integer `1`, expected a boolean at line 1 column 34"},
      {R"({"drops": {"small_pool": [true, true, true, true, true, true, true, true, true]}})", nullptr},
      {R"({"towns": [true, true, true]})", "invalid length 3, expected fewer elements in array at line 1 column 28"},
      {R"({"cosmetic": {"tunic": "Color"}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Color": 256}}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Color": -1}}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Color": 1.5}}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Color": null}}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Color": 1, "Random": null}}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Random": 1}}})", nullptr},
      {R"({"cosmetic": {"tunic": {"Blue": null}}})", nullptr},
      {R"({"cosmetic": {"tunic": "default"}})", nullptr},
      {R"({"cosmetic": {"tunic": 22}})", nullptr},
      {R"({"cosmetic": {"beam_sprite": "Mace"}})", nullptr},
      {R"({"overworld": {"west_size": "small"}})", nullptr},
      {R"({"overworld": {"west_size": {"Small": 0}}})", nullptr},
  };
  // Columns count from 1 and point at the last character of the offending token. In the first row
  // the string "Random" spans columns 23 to 30, hence column 30; a duplicate field is reported at
  // the end of its second key, and an array that is too long at its closing bracket.
  for (const auto& c : cases) {
    auto r = from_json(c.json);
    ASSERT_FALSE(r) << c.json;
    if (c.error) {
      // One side is a std::string, so this compares contents and not pointers.
      EXPECT_EQ(r.error().message(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace vl_rando::flags_json
