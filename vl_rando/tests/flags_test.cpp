/*
 * Pins the compact flag string bit by bit, along with normalizing, comparing and describing flag
 * records. A record is walked by a visitor that turns its groups into twelve bit sections; these
 * are cut after their last 1 bit, given a length, packed six bits to a character and put behind
 * the version digit. Reading runs the same path backwards and takes missing bits as defaults. Most
 * tests build a record from the defaults plus one small change, so any difference can be traced to
 * a single field. The strings are meant to be shared, so a changed field order, width or default
 * gives old strings another meaning.
 */
#include "vl_rando/flags.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace vl_rando::flags {
namespace {

using Mutate = std::function<void(Flags&)>;

// A null mutation gives the plain defaults, which lets the case tables write nullptr for an
// unchanged record.
Flags make(const Mutate& m) {
  Flags f;
  if (m) m(f);
  return f;
}

// Builds a flag string from a raw bit stream given as '0'/'1' characters.
std::string from_bits(std::string_view bits) {
  Bits b;
  for (char c : bits) b.push_back(c == '1');
  // This packs the bits independently of the encoder under test, so both would have to be wrong in
  // the same way to agree. It starts with the version character, which is not part of the bit
  // stream.
  std::string text = "1";
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t i = 0; i < b.size(); i += 6) {
    unsigned v = 0;
    // Bits go in most significant first, and the last character is filled up with zeros. For
    // example 0000101 becomes 000010 and 100000, values 2 and 32, so the text is "1Cg". Trailing A
    // characters are kept here, so the input should not end in six or more spare zeros when
    // compared with encoder output.
    for (size_t k = i; k < i + 6; ++k) v = (v << 1) | (k < b.size() ? b[k] : 0);
    text.push_back(kDigits[v]);
  }
  return text;
}

// Twelve sections, all empty except `index`, which holds `bits`.
std::string with_section(size_t index, std::string_view bits) {
  // The index must be below 12. Sections follow the group order, from start at 0 to cosmetic at
  // 11, and the lengths are added by encode_sections.
  std::vector<Bits> sections(12);
  for (char c : bits) sections[index].push_back(c == '1');
  return encode_sections(sections);
}

std::string zeros(size_t n) { return std::string(n, '0'); }

// Describes a field whose decoded code has no meaning. The value is the code after the default has
// been applied, not the raw bits; the Reading cases show the difference.
FlagError invalid(std::string group, std::string field, uint32_t value) {
  FlagError e;
  e.kind = FlagError::Kind::InvalidValue;
  e.group = std::move(group);
  e.field = std::move(field);
  e.value = value;
  return e;
}

// Serves the kinds without a field. The character is a string because it may be a whole multi-byte
// UTF-8 character.
FlagError simple(FlagError::Kind kind, std::string character = {}) {
  FlagError e;
  e.kind = kind;
  e.character = std::move(character);
  return e;
}

TEST(FlagString, EncodesKnownRecords) {
  struct Case {
    const char* name;
    Mutate mutate;
    const char* full;
    const char* seed;
  };
  // In "1AAAEQ" the three A characters are empty sections. E is 000100, a length of 2 with no
  // further length group, and Q is 010000, whose first two bits 01 are the value On. The seed
  // string omits qol and cosmetic, so a record changed only there gives a bare "1".
  const Case cases[] = {
      {"default", nullptr, "1", "1"},
      {"shuffle_starting_items", [](Flags& f) { f.start.shuffle_starting_items = true; }, "1Cg", "1Cg"},
      {"hide_palace off", [](Flags& f) { f.overworld.hide_palace = Tri::Off; }, "1AnCAAAAAAAAI", "1AnCAAAAAAAAI"},
      {"shuffle_palace_items on", [](Flags& f) { f.items.shuffle_palace_items = Tri::On; }, "1AAAEQ", "1AAAEQ"},
      {"tunic random", [](Flags& f) { f.cosmetic.tunic = NesColor::random(); }, "1AAAAAAAAAAAOAg", "1"},
      {"qol only", [](Flags& f) { f.qol.fast_text = true; }, "1AAAAAAAAAACg", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flags f = make(c.mutate);
    EXPECT_EQ(f.to_flag_string(), c.full);
    EXPECT_EQ(f.seed_flag_string(), c.seed);
    // Reads the full string, since the seed string would lose the qol and cosmetic changes.
    auto back = Flags::from_flag_string(c.full);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, f);
  }
}

TEST(FlagString, SectionWidthsBeforeTheCut) {
  std::vector<Bits> sections;
  // The visitor appends to the vector it is given and does not cut, so the full width of every
  // section can be seen here.
  WriteVisitor w(sections);
  Flags{}.visit(w);
  // Widths are part of the format: inserting or widening a field moves every later bit of its
  // section.
  const size_t widths[] = {56, 65, 50, 23, 23, 22, 16, 19, 9, 2, 12, 40};
  ASSERT_EQ(sections.size(), std::size(widths));
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].size(), widths[i]) << "section " << i;
    // Each code is combined with the code of its default, so a default record is all zeros. The
    // cut relies on this to shrink an unchanged section to nothing.
    for (uint8_t b : sections[i]) EXPECT_EQ(b, 0) << "section " << i;
  }
  // Without the cosmetic part the two last sections, qol and cosmetic, are left out altogether,
  // not just emptied.
  EXPECT_EQ(sections_of(Flags{}, false).size(), 10u);
}

// One changed field lands at its bit positions: the section ends right after its last 1 bit.
TEST(FlagString, FieldPositions) {
  struct Case {
    const char* name;
    Mutate mutate;
    size_t section;
    std::string bits;
  };
  // The bits are the field's code XOR the code of its default, with trailing zeros cut.
  // heart_containers_min has 4 as its default and stores value - 1, so 4 is 011. Setting 1 gives
  // 000 XOR 011 = 011, and setting 8 gives 111 XOR 011 = 100, which is cut to a single 1. A colour
  // is stored as its index plus 2, so $3F becomes 65, or 1000001.
  const Case cases[] = {
      {"start_items_limit Four", [](Flags& f) { f.start.start_items_limit = StartLimit::Four; }, 0, zeros(9) + "11"},
      {"heart_containers_min 1", [](Flags& f) { f.start.heart_containers_min = 1; }, 0, zeros(22) + "011"},
      {"heart_containers_min 8", [](Flags& f) { f.start.heart_containers_min = 8; }, 0, zeros(22) + "1"},
      {"max_heart_containers Random", [](Flags& f) { f.start.max_heart_containers = MaxHearts::Random; }, 0,
       zeros(34) + "1011"},
      {"starting_lives L1", [](Flags& f) { f.start.starting_lives = StartingLives::L1; }, 0, zeros(41) + "01"},
      {"life_level 8", [](Flags& f) { f.start.life_level = 8; }, 0, zeros(50) + "111"},
      {"share_seed", [](Flags& f) { f.start.share_seed_across_difficulty = true; }, 0, zeros(55) + "1"},
      {"west_climate Classic", [](Flags& f) { f.overworld.west_climate = Climate::Classic; }, 1, zeros(26) + "1"},
      {"include_lava", [](Flags& f) { f.overworld.include_lava_in_encounter_shuffle = true; }, 1, zeros(64) + "1"},
      {"encounter_rate None", [](Flags& f) { f.overworld.encounter_rate = EncounterRate::None; }, 1,
       zeros(59) + "1"},
      {"palaces_to_complete_min 0", [](Flags& f) { f.palaces.palaces_to_complete_min = 0; }, 2, zeros(21) + "11"},
      {"palaces_to_complete_max 5", [](Flags& f) { f.palaces.palaces_to_complete_max = 5; }, 2, zeros(25) + "11"},
      {"change_palace_palettes", [](Flags& f) { f.palaces.change_palace_palettes = true; }, 2, zeros(49) + "1"},
      {"allow_important_item_duplicates", [](Flags& f) { f.items.allow_important_item_duplicates = true; }, 3,
       zeros(22) + "1"},
      {"generators_always_match off", [](Flags& f) { f.enemies.generators_always_match = false; }, 4,
       zeros(6) + "1"},
      {"randomize_knockback", [](Flags& f) { f.enemies.randomize_knockback = true; }, 4, zeros(22) + "1"},
      {"attack_level_cap 1", [](Flags& f) { f.stats.attack_level_cap = 1; }, 5, zeros(3) + "111"},
      {"life_effectiveness Invincible", [](Flags& f) { f.stats.life_effectiveness = LifeEffectiveness::Invincible; },
       5, zeros(19) + "11"},
      {"flute_warp VisitedTowns", [](Flags& f) { f.spells.flute_warp = FluteWarp::VisitedTowns; }, 6,
       zeros(14) + "11"},
      {"large key", [](Flags& f) { f.drops.large_pool.key = true; }, 7, zeros(18) + "1"},
      {"small blue jar", [](Flags& f) { f.drops.small_pool.blue_jar = true; }, 7, zeros(3) + "1"},
      {"reveal_hidden_jars", [](Flags& f) { f.hints.reveal_hidden_jars = true; }, 8, zeros(8) + "1"},
      {"shorten_wizards", [](Flags& f) { f.towns.shorten_wizards = true; }, 9, "01"},
      {"beep_frequency Off", [](Flags& f) { f.qol.beep_frequency = BeepFrequency::Off; }, 10, zeros(10) + "11"},
      {"shield_tunic $3F", [](Flags& f) { f.cosmetic.shield_tunic = NesColor::color(63); }, 11,
       zeros(21) + "1000001"},
      {"beam_sprite Random", [](Flags& f) { f.cosmetic.beam_sprite = BeamSprite::Random; }, 11, zeros(28) + "11"},
      {"disable_unsafe_music", [](Flags& f) { f.cosmetic.disable_unsafe_music = true; }, 11, zeros(39) + "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = sections_of(make(c.mutate), true);
    ASSERT_EQ(sections.size(), 12u);
    for (size_t i = 0; i < sections.size(); ++i) {
      std::string got;
      for (uint8_t b : sections[i]) got.push_back(b ? '1' : '0');
      // Other sections must be empty, so a write into the wrong group fails as well as a wrong
      // position.
      EXPECT_EQ(got, i == c.section ? c.bits : "") << "section " << i;
    }
  }
}

// A length is split into groups of five bits, lowest group first, each followed by a bit that says
// whether another group comes. So 51 is 19 + 1 * 32 and 32 is 0 + 1 * 32.
TEST(FlagString, LengthGroups) {
  // 51 bits take two length groups: 10011 with continuation, then 00001 without.
  std::vector<Bits> s(1, Bits(51, 0));
  s[0][50] = 1;
  EXPECT_EQ(encode_sections(s), from_bits("100111000010" + zeros(50) + "1"));
  // 32 bits: 000001 000010.
  s[0] = Bits(32, 0);
  s[0][31] = 1;
  EXPECT_EQ(encode_sections(s), from_bits("000001000010" + zeros(31) + "1"));
  // An empty section is one group of zeros, so nothing but the version survives.
  EXPECT_EQ(encode_sections(std::vector<Bits>(12)), "1");
}

// Faults are reported in a fixed order: empty text, then the version, then the first bad character
// anywhere, then section lengths and field values. Rows holding two faults at once pin this order.
TEST(FlagString, Reading) {
  struct Case {
    const char* name;
    // A std::string can hold bytes that are not valid UTF-8. In the row with the bad version byte
    // the literal is split after \xff, because a hex escape would otherwise swallow the digits
    // that follow.
    std::string text;
    std::optional<FlagError> error;
    Mutate expect;  // when no error
  };
  // Wraps the error in an optional, so a row with {} in that place reads as one that must succeed.
  const auto bad = [](FlagError e) { return std::optional<FlagError>(std::move(e)); };
  using K = FlagError::Kind;
  // Values are XORed with the default's code before they are checked. hide_palace defaults to On,
  // code 1, so raw 10 gives 3 and is refused, while 11 gives 2, Random. For max_heart_containers
  // the default code is 7, so raw 1000 gives 15. Lengths may reach 4096: groups 0, 0 and 4 make 4
  // * 1024 and pass even though the text ends there, while 1, 0 and 4 make 4097 and fail. A fifth
  // length group must not announce a sixth.
  const Case cases[] = {
      {"version only", "1", {}, nullptr},
      {"trailing A digits", "1AAAAAAAAAAAAAAAAAAAAAAAAAA", {}, nullptr},
      {"white space around", " \t1AA\n", {}, nullptr},
      {"unicode white space around", "\u00A0\u20031\u3000", {}, nullptr},
      {"empty", "", bad(simple(K::Empty)), nullptr},
      {"all white", " \t\r\n\u2028", bad(simple(K::Empty)), nullptr},
      {"version 2", "2AAA", bad(simple(K::UnsupportedVersion, "2")), nullptr},
      {"version is a whole character", "\u00E9AB", bad(simple(K::UnsupportedVersion, "\u00E9")), nullptr},
      {"equals sign", "1AB=", bad(simple(K::BadCharacter, "=")), nullptr},
      {"inner space", "1A B", bad(simple(K::BadCharacter, " ")), nullptr},
      {"whole character", "1A\u20ACB", bad(simple(K::BadCharacter, "\u20AC")), nullptr},
      {"bad character before bad length", from_bits("000001000001000001000001000001") + "!",
       bad(simple(K::BadCharacter, "!")), nullptr},
      {"not utf-8", "1A\xff", bad(simple(K::BadCharacter, "\uFFFD")), nullptr},
      {"bad character before a byte that is not utf-8", "1A=\xff", bad(simple(K::BadCharacter, "=")), nullptr},
      {"version before a byte that is not utf-8", "2A\xff", bad(simple(K::UnsupportedVersion, "2")), nullptr},
      {"version byte that is not utf-8", "\xff" "1A", bad(simple(K::UnsupportedVersion, "\uFFFD")), nullptr},
      {"not utf-8 is not white space", "\xff", bad(simple(K::UnsupportedVersion, "\uFFFD")), nullptr},
      {"tri code 10 where the default is On", with_section(1, zeros(49) + "10"),
       bad(invalid("overworld", "hide_palace", 3)), nullptr},
      {"tri Random where the default is On", with_section(1, zeros(49) + "11"), {},
       [](Flags& f) { f.overworld.hide_palace = Tri::Random; }},
      {"tri Off where the default is On", with_section(1, zeros(49) + "01"), {},
       [](Flags& f) { f.overworld.hide_palace = Tri::Off; }},
      {"max hearts code 8", with_section(0, zeros(34) + "1000"), bad(invalid("start", "max_heart_containers", 15)),
       nullptr},
      {"max hearts code 9", with_section(0, zeros(34) + "1001"), bad(invalid("start", "max_heart_containers", 14)),
       nullptr},
      {"max hearts code 10", with_section(0, zeros(34) + "1010"), bad(invalid("start", "max_heart_containers", 13)),
       nullptr},
      {"max hearts code 11", with_section(0, zeros(34) + "1011"), {},
       [](Flags& f) { f.start.max_heart_containers = MaxHearts::Random; }},
      {"palaces to complete 7", with_section(2, zeros(21) + "001"),
       bad(invalid("palaces", "palaces_to_complete_min", 7)), nullptr},
      {"palaces to complete 0", with_section(2, zeros(24) + "11"), {},
       [](Flags& f) { f.palaces.palaces_to_complete_max = 0; }},
      {"colour code 65", with_section(11, "1000001"), {},
       [](Flags& f) { f.cosmetic.tunic = NesColor::color(63); }},
      {"colour code 66", with_section(11, "1000010"), bad(invalid("cosmetic", "tunic", 66)), nullptr},
      {"colour code 127", with_section(11, zeros(7) + "1111111"), bad(invalid("cosmetic", "skin_tone", 127)),
       nullptr},
      {"enum past its variants", with_section(5, zeros(19) + "111"),
       bad(invalid("stats", "life_effectiveness", 7)), nullptr},
      {"first of two in one group", with_section(0, zeros(34) + "1000" + "111"),
       bad(invalid("start", "max_heart_containers", 15)), nullptr},
      {"first of two across groups",
       from_bits("000000" "100111" "000010" + zeros(49) + "10" + "110000" + zeros(21) + "001"),
       bad(invalid("overworld", "hide_palace", 3)), nullptr},
      {"length 4097", from_bits("000011000001001000"), bad(simple(K::BadSectionLength)), nullptr},
      {"length 4096 past the end", from_bits("000001000001001000"), {}, nullptr},
      {"fifth length group continues", from_bits("000001000001000001000001000001"),
       bad(simple(K::BadSectionLength)), nullptr},
      {"five length groups", from_bits("000001000001000001000001000000"), {}, nullptr},
      {"short section reads defaults", with_section(0, "1"), {},
       [](Flags& f) { f.start.shuffle_starting_items = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Flags::from_flag_string(c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      // Compares the whole error with the expected one, so the group, field and value count as
      // well as the kind.
      EXPECT_EQ(r.error(), *c.error) << r.error().message();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // The expected record starts from the defaults, so this also checks that bits missing from
      // the string left all other fields alone.
      EXPECT_EQ(*r, make(c.expect));
    }
  }
}

TEST(FlagString, ErrorMessages) {
  using K = FlagError::Kind;
  // The messages name the field as group.field and show the refused character or value; the
  // wording is matched exactly.
  const std::pair<FlagError, const char*> cases[] = {
      {simple(K::Empty), "the flag string is empty"},
      {simple(K::UnsupportedVersion, "2"), "flag string version '2' is not supported (this build reads '1')"},
      {simple(K::BadCharacter, "="), "'=' is not a flag-string character"},
      {invalid("overworld", "hide_palace", 3), "overworld.hide_palace has an invalid value (3)"},
      {simple(K::BadSectionLength), "the flag string is malformed (bad section length)"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

// The seed string stops after the towns section, and the reader gives absent sections their
// defaults. Settings before that point must survive, here attack_level and shorten_wizards.
TEST(FlagString, SeedStringReadsQolAndCosmeticAsDefaults) {
  Flags f;
  f.start.attack_level = 5;
  f.towns.shorten_wizards = true;
  f.qol.fast_text = true;
  f.cosmetic.tunic = NesColor::color(22);
  auto back = Flags::from_flag_string(f.seed_flag_string());
  ASSERT_TRUE(back.has_value());
  Flags want = f;
  want.qol = {};
  want.cosmetic = {};
  EXPECT_EQ(*back, want);
}

// Values outside the ranges are clamped on the way out.
TEST(FlagString, WritingClamps) {
  struct Case {
    const char* name;
    Mutate mutate, expect;
  };
  // Numbers outside their range go to the nearest limit: 12 becomes 8, 9 palaces become 6, and 0
  // becomes 1 where the range starts at 1. Colours wrap instead, keeping their low six bits, so 70
  // comes back as 6 and not as 63.
  const Case cases[] = {
      {"container 0", [](Flags& f) { f.start.heart_containers_max = 0; },
       [](Flags& f) { f.start.heart_containers_max = 1; }},
      {"level 12", [](Flags& f) { f.start.magic_level = 12; }, [](Flags& f) { f.start.magic_level = 8; }},
      {"level cap 0", [](Flags& f) { f.stats.life_level_cap = 0; }, [](Flags& f) { f.stats.life_level_cap = 1; }},
      {"palaces 9", [](Flags& f) { f.palaces.palaces_to_complete_min = 9; },
       [](Flags& f) { f.palaces.palaces_to_complete_min = 6; }},
      {"colour 70", [](Flags& f) { f.cosmetic.skin_tone = NesColor::color(70); },
       [](Flags& f) { f.cosmetic.skin_tone = NesColor::color(6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the written text is adjusted; the comparison is with the record read back from it.
    auto back = Flags::from_flag_string(make(c.mutate).to_flag_string());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, make(c.expect));
  }
}

// Sets every field from a chooser: (number of choices) -> choice.
class Setter {
 public:
  explicit Setter(std::function<uint32_t(uint32_t)> choose) : choose_(std::move(choose)) {}
  void group(std::string_view) {}
  void value(std::string_view, bool& field, const bool&) { field = choose_(2) == 1; }
  template <class E>
  void value(std::string_view, E& field, const E&) {
    field = static_cast<E>(choose_(uint32_t(EnumInfo<E>::names.size())));
  }
  void value(std::string_view, NesColor& field, const NesColor&) {
    // Drawn first and kept, because the byte range below depends on it. For kind 2, a real colour,
    // the byte stays within 0 to 63, which the string can hold; for the others it runs from 100 to
    // 163, so a comparison that looked at it would fail.
    uint32_t kind = choose_(3);
    // Colour bytes of Default and Random are noise that equality ignores.
    field = {static_cast<NesColor::Kind>(kind), uint8_t(choose_(64) + (kind == 2 ? 0 : 100))};
  }
  void range(std::string_view, uint8_t& field, uint8_t min, uint8_t max, uint8_t) {
    // Both limits are included: for 1 to 8 there are 8 choices, and choice 7 gives 8. Values must
    // stay within the range, because writing clamps and a value outside it could not come back
    // equal.
    field = uint8_t(min + choose_(max - min + 1u));
  }

 private:
  std::function<uint32_t(uint32_t)> choose_;
};

// A failed read ends only this helper, so the calling loop goes on; the text is printed to let the
// failing string be replayed.
void expect_round_trip(const Flags& f) {
  auto back = Flags::from_flag_string(f.to_flag_string());
  ASSERT_TRUE(back.has_value()) << f.to_flag_string() << ": " << back.error().message();
  EXPECT_EQ(*back, f) << f.to_flag_string();
}

TEST(FlagString, ExtremeRecordsRoundTrip) {
  // First, last and second choice reach the ends of each range and enum. The last one also gives
  // sections that end in set bits, so little is cut there.
  const std::pair<const char*, std::function<uint32_t(uint32_t)>> choosers[] = {
      {"first", [](uint32_t) { return 0u; }},
      {"last", [](uint32_t n) { return n - 1; }},
      {"second", [](uint32_t n) { return n > 1 ? 1u : 0u; }},
  };
  for (const auto& [name, choose] : choosers) {
    SCOPED_TRACE(name);
    Setter s(choose);
    // Each group on its own, then all at once.
    for (size_t g = 0; g < 12; ++g) {
      Flags f;
      size_t i = 0;
      // The counter finds group g by its place in the walk. The group parameter is auto because
      // each group is a type of its own.
      Flags::for_each_group(f, [&](std::string_view, auto& group) {
        if (i++ == g) group.visit(s);
      });
      expect_round_trip(f);
    }
    Flags all;
    all.visit(s);
    expect_round_trip(all);
  }
}

TEST(FlagString, RandomRecordsRoundTrip) {
  // The fixed seed makes the 2000 records the same on each run, so a failure can be repeated.
  std::mt19937_64 gen(0x5EED);
  Setter s([&](uint32_t n) { return uint32_t(gen() % n); });
  int unordered = 0;
  for (int i = 0; i < 2000; ++i) {
    Flags f;
    f.visit(s);
    // Counts records whose minimum lies above the maximum, to make sure the sample really holds
    // such pairs. Reading must not reorder them, as that is the task of normalize.
    unordered += f.start.heart_containers_min > f.start.heart_containers_max;
    expect_round_trip(f);
    // The expected result of the seed string is the same record with its last two groups reset.
    Flags seed_only = f;
    seed_only.qol = {};
    seed_only.cosmetic = {};
    auto back = Flags::from_flag_string(f.seed_flag_string());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, seed_only);
  }
  EXPECT_GT(unordered, 0);  // a min above its max comes back as it was
}

TEST(Flags, Normalize) {
  struct Case {
    const char* name;
    Mutate in, out;
  };
  // Returns a mutation that holds copies of the four numbers. Capturing by reference would leave
  // them dangling once this call has returned.
  auto containers = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return [=](Flags& f) {
      f.start.heart_containers_min = a;
      f.start.heart_containers_max = b;
      f.start.magic_containers_min = c;
      f.start.magic_containers_max = d;
    };
  };
  // Each bound is first brought into its range, then a maximum below its minimum is raised to it.
  // So 5 and 3 become 5 and 5, and 9 and 2 become 8 and 8. Palaces may be 0, so only their upper
  // limit of 6 applies. A starting level of 3 above a level cap of 2 is left alone: the two are
  // not compared.
  const Case cases[] = {
      {"containers 0", containers(0, 0, 0, 0), containers(1, 1, 1, 1)},
      {"containers mixed", containers(5, 3, 9, 2), containers(5, 5, 8, 8)},
      {"each zero bound on its own", containers(0, 5, 3, 0), containers(1, 5, 3, 3)},
      {"palaces 7 3",
       [](Flags& f) { f.palaces.palaces_to_complete_min = 7, f.palaces.palaces_to_complete_max = 3; },
       [](Flags& f) { f.palaces.palaces_to_complete_min = 6, f.palaces.palaces_to_complete_max = 6; }},
      {"palaces 0 stays", [](Flags& f) { f.palaces.palaces_to_complete_min = 0, f.palaces.palaces_to_complete_max = 9; },
       [](Flags& f) { f.palaces.palaces_to_complete_min = 0, f.palaces.palaces_to_complete_max = 6; }},
      {"level 0", [](Flags& f) { f.start.life_level = 0; }, [](Flags& f) { f.start.life_level = 1; }},
      {"level cap 12", [](Flags& f) { f.stats.magic_level_cap = 12; }, [](Flags& f) { f.stats.magic_level_cap = 8; }},
      {"normal record", [](Flags& f) { f.start.attack_level = 3, f.stats.attack_level_cap = 2; },
       [](Flags& f) { f.start.attack_level = 3, f.stats.attack_level_cap = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flags f = make(c.in);
    f.normalize();
    EXPECT_EQ(f, make(c.out));
  }
}

TEST(Flags, ColourEquality) {
  // The index counts only for a real colour. Color 0 still differs from Default, although both
  // hold a zero index.
  const std::tuple<NesColor, NesColor, bool> cases[] = {
      {{NesColor::Kind::Default, 0}, {NesColor::Kind::Default, 9}, true},
      {{NesColor::Kind::Random, 1}, {NesColor::Kind::Random, 200}, true},
      {NesColor::color(5), NesColor::color(5), true},
      {NesColor::color(5), NesColor::color(6), false},
      {NesColor::color(0), NesColor{}, false},
      {NesColor::random(), NesColor{}, false},
  };
  for (const auto& [a, b, equal] : cases) {
    Flags x, y;
    x.cosmetic.tunic_outline = a;
    y.cosmetic.tunic_outline = b;
    // Compares whole records, the same way as the round-trip tests, which rely on this rule for
    // their noise bytes.
    EXPECT_EQ(x == y, equal);
  }
}

// Collects the fields whose defaults are "on".
struct OnDefaults {
  void group(std::string_view) {}
  void value(std::string_view name, const bool&, const bool& def) {
    if (def) bools.push_back(std::string(name));
  }
  // Tri needs its own overload, since its on state is an enumerator and not true. For bool and Tri
  // the compiler prefers these exact non-template overloads to the catch-all template, which drops
  // the other types.
  void value(std::string_view name, const Tri&, const Tri& def) {
    if (def == Tri::On) tris.push_back(std::string(name));
  }
  template <class T>
  void value(std::string_view, const T&, const T&) {}
  void range(std::string_view, const uint8_t&, uint8_t, uint8_t, uint8_t) {}
  std::vector<std::string> bools, tris;
};

// For the fields listed here an absent or zero bit pattern means on. Names appear in walk order,
// and a changed default would alter what existing strings mean.
TEST(Flags, FieldsThatDefaultOn) {
  OnDefaults d;
  Flags{}.visit(d);
  EXPECT_EQ(d.bools, std::vector<std::string>{"generators_always_match"});
  EXPECT_EQ(d.tris, (std::vector<std::string>{"generate_bagu_woods", "restrict_connection_cave_shuffle", "east_rocks",
                                              "hide_palace", "hide_kasuto", "include_vanilla_rooms",
                                              "thunderbird_required"}));
}

TEST(Flags, DescribeChanges) {
  struct Case {
    const char* name;
    Mutate mutate;
    std::vector<Change> changes;
  };
  // Changes are listed against the defaults, with display names as values: a bool gives on or off,
  // a colour a dollar sign and two hex digits, so 22 is $16 and 5 is $05. The pools inside drops
  // report under that group with small_ or large_ before the field name. An empty list means that
  // the value set equals the default, as with dm_climate Classic.
  const Case cases[] = {
      {"default", nullptr, {}},
      {"generators_always_match off", [](Flags& f) { f.enemies.generators_always_match = false; },
       {{"enemies", "generators_always_match", "off"}}},
      {"hide_palace Off", [](Flags& f) { f.overworld.hide_palace = Tri::Off; }, {{"overworld", "hide_palace", "Off"}}},
      {"west_climate Classic", [](Flags& f) { f.overworld.west_climate = Climate::Classic; },
       {{"overworld", "west_climate", "Classic"}}},
      {"dm_climate Classic", [](Flags& f) { f.overworld.dm_climate = Climate::Classic; }, {}},
      {"hearts min 6", [](Flags& f) { f.start.heart_containers_min = 6; }, {{"start", "heart_containers_min", "6"}}},
      {"hearts min 4", [](Flags& f) { f.start.heart_containers_min = 4; }, {}},
      {"tunic $16", [](Flags& f) { f.cosmetic.tunic = NesColor::color(22); }, {{"cosmetic", "tunic", "$16"}}},
      {"tunic $05", [](Flags& f) { f.cosmetic.tunic = NesColor::color(5); }, {{"cosmetic", "tunic", "$05"}}},
      {"tunic Random", [](Flags& f) { f.cosmetic.tunic = NesColor::random(); }, {{"cosmetic", "tunic", "Random"}}},
      {"default colour byte", [](Flags& f) { f.cosmetic.tunic.index = 7; }, {}},
      {"small key", [](Flags& f) { f.drops.small_pool.key = true; }, {{"drops", "small_key", "on"}}},
      {"qol", [](Flags& f) { f.qol.beep_threshold = BeepThreshold::QuarterBar; },
       {{"qol", "beep_threshold", "Quarter bar"}}},
      {"drop_style Anything", [](Flags& f) { f.palaces.drop_style = PalaceDropStyle::AnythingGoes; },
       {{"palaces", "drop_style", "Anything"}}},
      {"connections Anything goes",
       [](Flags& f) { f.overworld.continent_connections = ContinentConnections::AnythingGoes; },
       {{"overworld", "continent_connections", "Anything goes"}}},
      {"walk order",
       [](Flags& f) {
         // Fields are set in the reverse of the order expected below, which shows that the list
         // follows the walk through the record and not the order of assignment.
         f.cosmetic.disable_music = true;
         f.drops.large_pool.blue_jar = true;
         f.drops.small_pool.one_up = true;
         f.start.starting_lives = StartingLives::Random;
         f.start.max_heart_containers = MaxHearts::PlusTwo;
       },
       {{"start", "max_heart_containers", "Start +2"},
        {"start", "starting_lives", "Random (2-5)"},
        {"drops", "small_one_up", "on"},
        {"drops", "large_blue_jar", "on"},
        {"cosmetic", "disable_music", "on"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make(c.mutate).describe_changes(), c.changes);
  }
}

}  // namespace
}  // namespace vl_rando::flags
