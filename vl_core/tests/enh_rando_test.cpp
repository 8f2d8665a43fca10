// The run-time randomizer group: the variation and recolouring rules, the
// patch list's tables and limits, the item shuffle with its reachability
// check, and goldens for two seeds written by an independent script
// (golden/enh_rando_golden.py). On a console: the get-item hook (alone and
// chained with the quality-of-life hook) and the new-file set-up. With
// VL_ROM: the palette places and starting values of the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/enh/rando.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/rom_game.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace enh = vl_core::enh;
namespace rd = vl_core::enh::rando;
using rd::Patches;
using rd::Placement;
using rd::RandoOpts;

// Eight 16 KiB banks, so the fixed bank 7 starts at 0x1C000. In the 256 KiB PRGs below the fixed
// bank is the last of sixteen and starts at 0x3C000.
constexpr size_t k128K = 128 * 1024;

// The first seed whose shuffle of all eight items finds no reachable
// placement in 4096 attempts (from the golden script; seed 26's first
// reachable shuffle happens to be the identity itself).
constexpr uint64_t kUnreachableSeed = 49;

// --- the synthetic PRG of the goldens -----------------------------------------------------

struct Place {
  // 7 stands for the fixed bank, whose place depends on the PRG's length. The other numbers count
  // 16 KiB banks from the start of the PRG.
  uint8_t bank;
  // A CPU address. hero_offset keeps its low 14 bits, so bank 0's 0xA84A is offset 0x284A.
  uint16_t address;
};
// The order matters: skip_place is an index into this list. The first golden leaves out 13, which
// is {3, 0x80DF}.
constexpr Place kHeroPlaces[] = {
    {0, 0xA84A}, {1, 0x809F}, {1, 0x80AF}, {1, 0x80BF}, {1, 0x80CF}, {2, 0x809F}, {2, 0x80AF}, {2, 0x80BF},
    {2, 0x80CF}, {3, 0x809F}, {3, 0x80AF}, {3, 0x80BF}, {3, 0x80CF}, {3, 0x80DF}, {4, 0x809F}, {4, 0x80AF},
    {4, 0x80BF}, {4, 0x80CF}, {5, 0x809F}, {5, 0x80AF}, {5, 0x80BF}, {5, 0x80CF}, {7, 0xC454}, {7, 0xC46C},
};

// {3, 0x80DF} gives 3 * 0x4000 + 0x00DF = 0xC0DF at any length, while {7, 0xC454} gives 0x1C454 in
// 128 KiB and 0x3C454 in 256 KiB.
size_t hero_offset(size_t len, Place p) {
  return p.bank == 7 ? enh::fixed_offset(len, p.address) : p.bank * size_t{0x4000} + (p.address & 0x3FFF);
}

// Bytes of a 32-bit LCG, Hero's colours at the palette places (one left out
// when asked), magic's first and life's fourth level cost 0.
std::vector<uint8_t> synthetic_prg(size_t len, uint32_t x, int skip_place = -1) {
  std::vector<uint8_t> prg(len);
  for (uint8_t& b : prg) {
    // Unsigned arithmetic wraps modulo 2^32. The goldens hang on these constants and on the bits
    // taken below, so a change to either changes the synthetic bytes and the expected text with
    // them.
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after a short
    // period.
    b = static_cast<uint8_t>(x >> 16);
  }
  // 24 is the length of kHeroPlaces and has to follow it. A skipped place keeps its generator
  // bytes, so it does not hold Hero's colours.
  for (int i = 0; i < 24; ++i) {
    if (i == skip_place) continue;
    // Nothing checks the bounds here, so len must reach past the fixed bank's places. In 128 KiB
    // the last byte written is 0x1C46E.
    const size_t at = hero_offset(len, kHeroPlaces[i]);
    prg[at] = 0x18;
    prg[at + 1] = 0x36;
    prg[at + 2] = 0x2A;
  }
  // Costs are split into 24 high bytes at 0x1659 and 24 low bytes at 0x1671, eight per stat in the
  // order attack, magic, life. Both bytes must be cleared to make a cost of 0.
  for (size_t i : {8, 16 + 3}) prg[0x1659 + i] = prg[0x1671 + i] = 0;
  return prg;
}

// Turns one option set into text: the eight placement numbers, then a line per patch with its
// offset and bytes in hex. Patches are written in the order prg_patches returns them, so that
// order is part of the golden.
std::string golden_lines(const char* name, std::span<const uint8_t> prg, const RandoOpts& o) {
  std::string out = fmt::format("case {}\nplacement", name);
  for (uint8_t v : rd::item_placement(o)) out += fmt::format(" {}", v);
  out += "\n";
  for (const auto& p : rd::prg_patches(prg, o)) {
    out += fmt::format("patch {:05X} ", p.offset);
    for (uint8_t b : p.bytes) out += fmt::format("{:02X}", b);
    out += "\n";
  }
  return out;
}

// Takes the percentages by position, in the order hit points, damage, experience, level costs,
// spell costs. The item shuffle is on in whatever it returns, so the items mask decides which
// items may move.
RandoOpts every_table(uint64_t seed, int8_t hp, int8_t dmg, int8_t xp, int8_t lvl, int8_t spell, uint8_t pal,
                      uint16_t items) {
  RandoOpts o;
  o.seed = seed;
  o.enemy_hp_pct = hp;
  o.enemy_dmg_pct = dmg;
  o.xp_pct = xp;
  o.level_cost_pct = lvl;
  o.spell_cost_pct = spell;
  o.palette_rando = pal;
  o.start_items = items;
  o.item_shuffle = true;
  return o;
}

// Percentages of both signs, none beyond 25, and no item owned, so all eight take part in the
// shuffle.
RandoOpts golden_a() { return every_table(0x0123456789ABCDEF, 25, -25, 10, 7, -13, 1, 0x0000); }
// The -40 lies past the limit and acts as -25. The mask 0x0081 owns items 0 and 7, which therefore
// keep their places.
RandoOpts golden_b() { return every_table(0xFEDCBA9876543210, -40, 1, -1, -25, 25, 2, 0x0081); }

// Builds the whole expected file in memory and compares it in one go: two full cases, then the
// placements of seeds 1 to 64, a range that takes in kUnreachableSeed.
TEST(RandoGolden, TwoSeedsMatchTheIndependentScript) {
  std::string got = golden_lines("seed 0x0123456789ABCDEF, 128 KiB", synthetic_prg(k128K, 1, 13), golden_a());
  got += golden_lines("seed 0xFEDCBA9876543210, 256 KiB", synthetic_prg(2 * k128K, 2), golden_b());
  RandoOpts o;
  o.item_shuffle = true;
  for (o.seed = 1; o.seed <= 64; ++o.seed) {
    got += fmt::format("seed {}:", o.seed);
    for (uint8_t v : rd::item_placement(o)) got += fmt::format(" {}", v);
    got += "\n";
  }
  auto want = vl_base::file::read_text(std::string(VL_SOURCE_DIR) + "/vl_core/tests/golden/enh_rando_golden.txt");
  ASSERT_TRUE(want) << want.error().message();
  // The script's last line names the seeds it saw fail; their placement is the identity.
  const size_t last = want->rfind("unreachable ");
  // The halt here matters: with npos, the first substr below would take the whole file and the
  // second would throw.
  ASSERT_NE(last, std::string::npos);
  // Comparing inside EXPECT_TRUE prints the one message on a mismatch, where EXPECT_EQ would print
  // both long texts.
  EXPECT_TRUE(got == want->substr(0, last)) << "differs from golden/enh_rando_golden.txt, which golden/enh_rando_golden.py writes";
  EXPECT_EQ(want->substr(last), fmt::format("unreachable {}\n", kUnreachableSeed));
}

// --- pure rules ----------------------------------------------------------------------------

TEST(RandoRules, Variation) {
  // The change is a percentage d between half of pct, cut towards zero, and pct itself, picked by
  // the draw modulo the number of steps. For {37, -7, 2} the half is -3, the draw gives 2 mod 5 =
  // 2, so d = -5 and 37 * 0.95 = 35.15 rounds to 35. The result is then capped at max: 250 with d
  // = 25 would be 313 but comes out as 239.
  struct {
    uint32_t v;
    int pct;
    uint64_t draw;
    uint32_t max, out;
  } cases[] = {
      {100, 10, 3, 9999, 108},  // d = 5 + 3
      {37, -7, 2, 9999, 35},    // half -3, d -5
      {100, 25, 0, 9999, 112},  {100, 25, 13, 9999, 125}, {100, 25, 14, 9999, 112},  // span 13: draw mod 14
      {100, -25, 0, 9999, 88},  {100, -25, 13, 9999, 75},
      {100, 1, 0, 9999, 100},   {100, 1, 1, 9999, 101},   {100, -1, 1, 9999, 99},
      {1, -25, 13, 9999, 1},    // rounded to nearest, never 0
      {250, 25, 13, 239, 239},  {9000, 25, 13, 9999, 9999},
      {100, 10, ~uint64_t{0}, 9999, 108},  // the draw as an unsigned 64-bit number: 2^64-1 mod 6 = 3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rd::vary(c.v, c.pct, c.draw, c.max), c.out) << c.v << " " << c.pct << " " << c.draw;
  }
}

TEST(RandoRules, RecolourRotatesTheTwelveHues) {
  // The low digit 1 to 12 is the hue and moves on by step + 1, while the high digit stays. For
  // 0x16 and step 10 that is 6 + 11 = 17, less 12 = 5, so 0x15. Steps 0 to 10 thus cannot return
  // the same hue. Low digits 0 and 13 to 15, and values from 0x40 up, are kept.
  struct {
    uint8_t colour, step, out;
  } cases[] = {
      {0x16, 10, 0x15}, {0x2A, 0, 0x2B}, {0x0C, 0, 0x01}, {0x01, 10, 0x0C}, {0x3C, 0, 0x31},
      {0x31, 10, 0x3C}, {0x0D, 4, 0x0D}, {0x30, 4, 0x30}, {0x40, 4, 0x40}, {0x00, 4, 0x00},
      {0x0E, 4, 0x0E},  {0x2F, 4, 0x2F}, {0xFF, 4, 0xFF}, {0x46, 4, 0x46},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::recolour(c.colour, c.step), c.out) << int(c.colour) << "/" << int(c.step);
}

TEST(RandoRules, FixedBankOffsets) {
  // The last bank starts at 0x1C000 and 0xE2AF lies 0x22AF into it, which makes 0x1E2AF.
  EXPECT_EQ(enh::fixed_offset(k128K, 0xE2AF), 0x1E2AFu);
  EXPECT_EQ(enh::fixed_offset(64 * 1024, 0xE2AF), 0x1E2AFu);  // past the end: skipped by the tables
  EXPECT_EQ(enh::fixed_offset(2 * k128K, 0xE2AF), 0x3E2AFu);
  // Whole banks count: the 100 bytes over do not start a seventeenth bank, so the fixed one is
  // still the sixteenth.
  EXPECT_EQ(enh::fixed_offset(2 * k128K + 100, 0xC000), 0x3C000u);
}

// --- the patch list -------------------------------------------------------------------------

RandoOpts with(void (*set)(RandoOpts&), uint64_t seed = 5) {
  RandoOpts o;
  // Set before the callback runs, so a callback could still choose its own seed.
  o.seed = seed;
  set(o);
  return o;
}

// The limits are checked through the results: a value out of range must give the same patch list
// as the limit it acts as. The last row shows that starting values leave the patches alone, since
// the rest of its list comes from xp_pct.
TEST(RandoPatches, LimitsApplyWhereTheValuesAreUsed) {
  const auto prg = synthetic_prg(k128K, 3);
  struct {
    const char* name;
    RandoOpts given, acts_as;
  } cases[] = {
      {"hit points 40", with([](RandoOpts& o) { o.enemy_hp_pct = 40; }), with([](RandoOpts& o) { o.enemy_hp_pct = 25; })},
      {"damage -128", with([](RandoOpts& o) { o.enemy_dmg_pct = -128; }),
       with([](RandoOpts& o) { o.enemy_dmg_pct = -25; })},
      {"level costs 127", with([](RandoOpts& o) { o.level_cost_pct = 127; }),
       with([](RandoOpts& o) { o.level_cost_pct = 25; })},
      {"palettes 7", with([](RandoOpts& o) { o.palette_rando = 7; }), with([](RandoOpts& o) { o.palette_rando = 2; })},
      {"start values", with([](RandoOpts& o) { o.start_attack = 12; o.start_items = 0xFC00; o.xp_pct = 3; }),
       with([](RandoOpts& o) { o.xp_pct = 3; })},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::prg_patches(prg, c.given), rd::prg_patches(prg, c.acts_as)) << c.name;

  RandoOpts many;
  many.start_attack = 12;
  many.start_magic = 9;
  many.start_life = 255;
  many.start_containers_heart = 9;
  many.start_containers_magic = 8;
  many.start_items = 0xFFFF;
  // Levels and containers stop at 8. The mask keeps ten bits, eight for the items and two for the
  // thrusts.
  const RandoOpts l = rd::limited(many);
  EXPECT_EQ(l.start_attack, 8);
  EXPECT_EQ(l.start_magic, 8);
  EXPECT_EQ(l.start_life, 8);
  EXPECT_EQ(l.start_containers_heart, 8);
  EXPECT_EQ(l.start_containers_magic, 8);
  EXPECT_EQ(l.start_items, 0x3FF);

  // High start_items bits change neither placement nor patches, only the identity.
  RandoOpts low = golden_a();
  RandoOpts high = low;
  high.start_items = 0xFC00;
  EXPECT_EQ(rd::item_placement(low), rd::item_placement(high));
  EXPECT_EQ(rd::prg_patches(prg, low), rd::prg_patches(prg, high));
  std::vector<uint8_t> a, b;
  // The identity is written from the fields as given, before any limit, so two option sets that
  // play alike can still have different identities.
  low.write_identity(a);
  high.write_identity(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(b.size(), 23u);
}

TEST(RandoPatches, EachPercentageChangesOnlyItsOwnTable) {
  const auto prg = synthetic_prg(k128K, 4);
  // These must stand in the order in which prg_patches lists its tables, because the joined list
  // below is compared element by element.
  void (*const singles[])(RandoOpts&) = {
      [](RandoOpts& o) { o.enemy_hp_pct = -9; },  [](RandoOpts& o) { o.enemy_dmg_pct = 17; },
      [](RandoOpts& o) { o.xp_pct = 25; },        [](RandoOpts& o) { o.level_cost_pct = -4; },
      [](RandoOpts& o) { o.spell_cost_pct = 11; }, [](RandoOpts& o) { o.palette_rando = 2; },
  };
  RandoOpts all;
  all.seed = 5;
  Patches joined;
  for (auto set : singles) {
    set(all);
    const Patches alone = rd::prg_patches(prg, with(set));
    // Without this, a table that gave no patches would pass the comparison below unnoticed.
    EXPECT_FALSE(alone.empty());
    joined.insert(joined.end(), alone.begin(), alone.end());
  }
  EXPECT_EQ(rd::prg_patches(prg, all), joined);
  EXPECT_NE(rd::prg_patches(prg, with(singles[0], 6)), rd::prg_patches(prg, with(singles[0], 5)));
}

// The bytes a patch list leaves at an offset (the PRG's where no patch writes).
uint8_t after(std::span<const uint8_t> prg, const Patches& ps, size_t at) {
  uint8_t v = prg[at];
  for (const auto& p : ps) {
    // A later patch wins over an earlier one at the same offset, as it would when the list is
    // written in order. The test on p.offset comes first, so the unsigned subtraction cannot wrap.
    if (at >= p.offset && at < p.offset + p.bytes.size()) v = p.bytes[at - p.offset];
  }
  return v;
}

// Hit points of 240 and more, damage of 255 and zeros are kept as they are. Values just below
// those limits are varied but may not cross them.
TEST(RandoPatches, ZerosAndTopValuesKeep) {
  auto prg = synthetic_prg(k128K, 5);
  struct {
    const char* name;
    size_t at;
    uint8_t value;
  } kept[] = {
      {"hit points 240", 0x4000 + 0x1421, 240},         {"hit points 255", 0x8000 + 0x1421 + 35, 255},
      {"hit points 0", 0x14000 + 0x1421 + 7, 0},         {"damage 255", 0x1E2AF, 255},
      {"damage 0", 0x1E2AF + 55, 0},                     {"spell cost 0", 0x0D7B + 63, 0},
      {"experience 0, low", 0x1DDC0 + 4, 0},             {"experience 0, high", 0x1DDDC + 4, 0},
  };
  for (const auto& k : kept) prg[k.at] = k.value;
  // With +25 the rise is at least 12 percent, so 239 would become 268 or more and 254 at least
  // 284. Both therefore land on their cap whatever the seed, and the checks below can ask for the
  // exact value.
  prg[0x4000 + 0x1421 + 1] = 239;  // varied, at most 239
  prg[0x1E2AF + 1] = 254;          // varied, at most 254
  RandoOpts o;
  o.enemy_hp_pct = o.enemy_dmg_pct = o.xp_pct = o.spell_cost_pct = 25;
  for (o.seed = 0; o.seed < 20; ++o.seed) {
    const Patches ps = rd::prg_patches(prg, o);
    for (const auto& k : kept) EXPECT_EQ(after(prg, ps, k.at), k.value) << k.name << ", seed " << o.seed;
    EXPECT_EQ(after(prg, ps, 0x4000 + 0x1421 + 1), 239);
    EXPECT_EQ(after(prg, ps, 0x1E2AF + 1), 254);
    for (size_t i = 0; i < 64; ++i) EXPECT_LE(after(prg, ps, 0x0D7B + i), 240);
    for (size_t i = 0; i < 16; ++i) {
      // High and low bytes of the experience lie in separate tables and are joined before the
      // check. The synthetic words run up to 65535, so values that start above 9999 are covered as
      // well.
      EXPECT_LE(after(prg, ps, 0x1DDDC + i) << 8 | after(prg, ps, 0x1DDC0 + i), 9999);
    }
  }
}

// Checks the rules across neighbouring costs on random input, where the original costs do not rise
// in order.
TEST(RandoPatches, LevelCostsNeverFallAndKeepTheLast) {
  auto prg = synthetic_prg(k128K, 6);
  // Joins the two bytes of cost i after patching. An empty patch list gives the cost as it stands
  // in the PRG.
  auto cost = [](std::span<const uint8_t> p, const Patches& ps, size_t i) {
    return after(p, ps, 0x1659 + i) << 8 | after(p, ps, 0x1671 + i);
  };
  // Attack's first cost 0, magic's fifth 0 (life's fourth already is).
  for (size_t i : {0, 8 + 4}) prg[0x1659 + i] = prg[0x1671 + i] = 0;
  RandoOpts o;
  for (int8_t pct : {-25, -1, 1, 25}) {
    o.level_cost_pct = pct;
    for (o.seed = 0; o.seed < 30; ++o.seed) {
      SCOPED_TRACE(testing::Message() << "pct " << int(pct) << ", seed " << o.seed);
      const Patches ps = rd::prg_patches(prg, o);
      // The eighth cost is kept even where it is below the seventh, so the order and the upper
      // limit are checked for the first seven alone.
      for (size_t stat = 0; stat < 3; ++stat) {
        const size_t first = 8 * stat;
        EXPECT_EQ(cost(prg, ps, first + 7), cost(prg, {}, first + 7));  // the 8th as it was
        EXPECT_GE(cost(prg, ps, first), 1);
        for (size_t k = 1; k < 7; ++k) EXPECT_GE(cost(prg, ps, first + k), cost(prg, ps, first + k - 1)) << k;
        for (size_t k = 0; k < 7; ++k) EXPECT_LE(cost(prg, ps, first + k), 9999) << k;
      }
      EXPECT_EQ(cost(prg, ps, 0), 1);                       // a zero first cost becomes 1
      EXPECT_EQ(cost(prg, ps, 8 + 4), cost(prg, ps, 8 + 3));  // a zero takes the one before
      EXPECT_EQ(cost(prg, ps, 16 + 3), cost(prg, ps, 16 + 2));
    }
  }
}

// Cuts the PRG at three lengths. A table counts as present when its last byte is inside: the spell
// costs take 64 bytes from 0x0D7B and end at 0x0DBB, so 0x0DBA is one too few. At 64 KiB the fixed
// bank's offsets still lie past the end, so its tables drop out.
TEST(RandoPatches, TablesOutsideThePrgAreSkipped) {
  const RandoOpts o = every_table(9, 20, 20, 20, 20, 20, 2, 0);
  struct {
    size_t len;
    std::vector<size_t> offsets;
  } cases[] = {
      {0x10000,  // 64 KiB: hit points of banks 1-3, low tables, palettes of banks 0-3
       {0x05421, 0x09421, 0x0D421, 0x01659, 0x01671, 0x00D7B, 0x0284A, 0x0409F, 0x040AF, 0x040BF, 0x040CF, 0x0809F,
        0x080AF, 0x080BF, 0x080CF, 0x0C09F, 0x0C0AF, 0x0C0BF, 0x0C0CF, 0x0C0DF}},
      {0x1000, {0x00D7B}},  // 4 KiB: the spell costs alone
      {0x0DBA, {}},         // one byte short of their end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const auto prg = synthetic_prg(k128K, 7);
    // A shorter view of a full PRG, so the bytes before the cut are the same in all three cases.
    const std::span<const uint8_t> part(prg.data(), c.len);
    std::vector<size_t> offsets;
    for (const auto& p : rd::prg_patches(part, o)) {
      if (p.bytes.size() != 16) offsets.push_back(p.offset);  // area palettes aside
      EXPECT_LE(p.offset + p.bytes.size(), c.len);
    }
    // The order counts too: hit points, level costs high then low, spell costs, then Hero's
    // palettes bank by bank.
    EXPECT_EQ(offsets, c.offsets);
  }
}

TEST(RandoPatches, PushIfChangedDropsSameBytesAndOverruns) {
  const std::vector<uint8_t> prg{1, 2, 3, 4};
  Patches out;
  const std::vector<uint8_t> same{2, 3}, other{2, 9};
  rd::push_if_changed(out, prg, 1, same);
  // Two bytes at offset 3 of 4 would overrun by one. The next call starts past the end altogether,
  // where size minus offset would wrap.
  rd::push_if_changed(out, prg, 3, other);
  rd::push_if_changed(out, prg, 5, other);
  EXPECT_TRUE(out.empty());
  // Ends exactly at the last byte, which is allowed.
  rd::push_if_changed(out, prg, 2, other);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (rd::Patch{2, other}));
  // Unchanged tables give no patch: a PRG of zeros keeps every value.
  RandoOpts o = every_table(3, 25, 25, 25, 0, 25, 2, 0);
  // The level cost percentage is 0 here because a first cost of 0 would become 1 and so give a
  // patch. The shuffle is on and gives none: it works through the get-item hook, not through PRG
  // bytes.
  EXPECT_TRUE(rd::prg_patches(std::vector<uint8_t>(k128K, 0), o).empty());
}

// --- the item shuffle -------------------------------------------------------------------------

TEST(RandoItems, ReachabilityOfPlacements) {
  // The index in p is the place and the value is the item lying there; bit i of owned stands for
  // item i. The second and third rows share a placement and differ in the owned candle alone. The
  // fifth shows that one pass in index order is not enough: places passed over must be tried again
  // once more items are held.
  struct {
    const char* name;
    Placement p;
    uint8_t owned;
    bool reaches;
  } cases[] = {
      {"identity", rd::kIdentityPlacement, 0, true},
      {"candle only behind the candle", {6, 1, 2, 3, 4, 5, 0, 7}, 0, false},
      {"the same with the candle owned", {6, 1, 2, 3, 4, 5, 0, 7}, 0x01, true},
      {"raft behind the boots' place", {0, 1, 3, 2, 4, 5, 6, 7}, 0, false},
      {"a place reached later in the same pass gives what an earlier one needs", {1, 6, 0, 3, 4, 5, 2, 7}, 0, true},
      {"key behind its own need", {0, 1, 2, 3, 4, 7, 6, 5}, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::reaches_every_place(c.p, c.owned), c.reaches) << c.name;
}

TEST(RandoItems, ShuffleMovesOnlyUnownedItemsAndAlwaysReachesEveryPlace) {
  RandoOpts o;
  o.item_shuffle = true;
  EXPECT_EQ(rd::item_placement(RandoOpts{.seed = 3}), rd::kIdentityPlacement);  // shuffle off
  // With all eight items owned nothing is left to move.
  o.start_items = 0xFF;
  EXPECT_EQ(rd::item_placement(o), rd::kIdentityPlacement);
  o.start_items = 0;
  // When the attempts run out, the result falls back to the identity.
  o.seed = kUnreachableSeed;
  EXPECT_EQ(rd::item_placement(o), rd::kIdentityPlacement);
  int moved = 0;
  for (uint16_t owned : {0x00, 0x01, 0x81, 0x10, 0x3C}) {
    for (uint64_t seed = 100; seed < 160; ++seed) {
      o.seed = seed;
      o.start_items = owned;
      const Placement p = rd::item_placement(o);
      SCOPED_TRACE(testing::Message() << "owned " << owned << ", seed " << seed);
      Placement sorted = p;
      std::sort(sorted.begin(), sorted.end());
      // Equal to 0 to 7 once sorted, so no item is lost or doubled.
      EXPECT_EQ(sorted, rd::kIdentityPlacement);
      for (uint8_t i = 0; i < 8; ++i) {
        if ((owned >> i) & 1) {
          EXPECT_EQ(p[i], i);
        }
      }
      EXPECT_TRUE(rd::reaches_every_place(p, static_cast<uint8_t>(owned)));
      moved += p != rd::kIdentityPlacement;
      EXPECT_EQ(rd::item_placement(o), p);  // the same on every call
    }
  }
  // Five masks by sixty seeds make 300 placements. Asking for more than 250 moved ones catches a
  // shuffle that mostly falls back to the identity, yet leaves room for draws that happen to give
  // it.
  EXPECT_GT(moved, 250);
}

// --- on a console ----------------------------------------------------------------------------------

// What the get-item stand-in does: notes the item of object slot 3, writes
// $0331 there when it is not 0, counts its runs.
constexpr uint16_t kItemSeen = 0x0330;
constexpr uint16_t kItemWrite = 0x0331;
constexpr uint16_t kItemRuns = 0x0332;
constexpr uint8_t kItemSlot = 3;

// Starting values at 0x17AE3 as the game keeps them (levels 1, containers 4),
// level costs 1000 + 100 i, the get-item stand-in at $E771.
Cart rando_cart(size_t banks = 8) {
  Cart c(banks);
  // The reset code jumps to itself and both interrupts go to a bare RTI, so the cartridge's own
  // program leaves the save values in RAM alone during a frame.
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {0x40});
  c.vectors(0xC100, 0xC000, 0xC100);
  c.put_fixed(0xE771, {0xA5, 0xB2, 0x8D, 0x30, 0x03,  // LDA $B2 / STA $0330
                       0xAD, 0x31, 0x03, 0xF0, 0x02,  // LDA $0331 / BEQ +2
                       0x85, 0xB2,                    // STA $B2
                       0xEE, 0x32, 0x03, 0x60});      // INC $0332 / RTS
  if (banks == 8) {
    std::array<uint8_t, 32> start{};
    start[0] = start[1] = start[2] = 1;
    start[ram_map::kMagicContainers - ram_map::kAttackLevel] =
        start[ram_map::kHeartContainers - ram_map::kAttackLevel] = 4;
    // Neither thrust bit (0x10 and 0x04) is set, so code that overwrites the byte instead of
    // setting bits in it would be noticed.
    start[ram_map::kThrusts - ram_map::kAttackLevel] = 0x41;  // other bits than the thrusts
    // Bank 5 at 0xBAE3 is offset 5 * 0x4000 + 0x3AE3 = 0x17AE3.
    c.put(5, 0xBAE3, start);
    for (size_t i = 0; i < 24; ++i) {
      // Entry 2 costs 1200 = 0x04B0, stored as 0x04 at 0x965B and 0xB0 at 0x9673.
      const unsigned cost = 1000 + 100 * static_cast<unsigned>(i);
      c.put(0, static_cast<uint16_t>(0x9659 + i), {static_cast<uint8_t>(cost >> 8)});
      c.put(0, static_cast<uint16_t>(0x9671 + i), {static_cast<uint8_t>(cost)});
    }
  }
  return c;
}

std::unique_ptr<Game> rig(const enh::Enhancements& e, size_t banks = 8) {
  auto g = load(rando_cart(banks));
  // Must come after the load, since installing patches the loaded PRG and adds to the trap table.
  g->set_enhancements(e);
  return g;
}

enh::Enhancements rando(const RandoOpts& o) {
  enh::Enhancements e;
  e.rando = o;
  return e;
}

void call(Game& g, uint16_t address) {
  auto r = vl_testkit::call::call_routine(g, address, 100'000);
  // A failed ASSERT leaves this helper but not the test that called it, so the checks after a call
  // still run.
  ASSERT_TRUE(r) << r.error();
}

RandoOpts shuffle(uint64_t seed, uint16_t items = 0) {
  RandoOpts o;
  o.seed = seed;
  o.start_items = items;
  o.item_shuffle = true;
  return o;
}

TEST(RandoInstall, PatchesInListOrderAndTheHookOnlyForAMovedItem) {
  const auto prg = synthetic_prg(k128K, 8);
  struct {
    const char* name;
    RandoOpts o;
    bool hooked;
  } cases[] = {
      {"seed alone", RandoOpts{.seed = 11}, false},
      {"every table", every_table(11, 20, -20, 20, -20, 20, 2, 0), true},
      {"all eight items owned", shuffle(11, 0xFF), false},
      {"no reachable placement", shuffle(kUnreachableSeed), false},
      {"shuffle", shuffle(12, 0x01), true},
  };
  for (const auto& c : cases) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (native ? ", over a native routine" : ""));
      Cart cart;
      cart.prg() = prg;
      auto g = load(cart);
      // A routine already registered at the hook's address. The hook must take its place with the
      // same 40 cycles, and clearing must bring the table back to the same size.
      if (native) g->traps.register_with_cycles("get_item", 7, 0xE771, [](Game&) {}, 40);
      const auto table_size = g->traps.size();
      g->set_enhancements(rando(c.o));
      // Options can be active without a hook: with the unreachable seed the shuffle is on, but the
      // placement is the identity and there is nothing to swap.
      EXPECT_EQ(g->enhancements_active, c.o.active());
      const Patches want = c.o.active() ? rd::prg_patches(prg, c.o) : Patches{};
      // Stops here on a difference in length, because the loop indexes both lists.
      ASSERT_EQ(g->enh_hooks.patches.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g->enh_hooks.patches[i].offset, want[i].offset);
        EXPECT_TRUE(std::equal(want[i].bytes.begin(), want[i].bytes.end(), g->prg.begin() + want[i].offset));
      }
      const auto* t = g->traps.get(0xE771);
      EXPECT_EQ(t != nullptr && t->name == "enh_rando_get_item", c.hooked);
      if (c.hooked) {
        EXPECT_EQ(t->bank, 7);
        EXPECT_EQ(t->cycles, native ? 40u : 0u);
      }
      enh::clear(*g);
      EXPECT_EQ(g->prg, prg);
      EXPECT_EQ(g->traps.size(), table_size);
    }
  }
}

// Every table at once, then each field but the seed alone at 1.
std::vector<RandoOpts> option_sets() {
  std::vector<RandoOpts> sets{every_table(1, 25, 25, 25, 25, 25, 2, 0x3FF), every_table(2, -25, -25, -25, -25, -25, 1, 0)};
  // Field 0 is the seed, which visit hands over first. The bound has to grow with the fields of
  // RandoOpts, or a new one is left untested.
  for (size_t field = 1; field < 15; ++field) {
    RandoOpts o{.seed = 77};
    size_t n = 0;
    RandoOpts::visit(o, [&](std::string_view, auto& f) {
      if (n++ == field) f = 1;
    });
    sets.push_back(o);
  }
  return sets;
}

TEST(RandoInstall, ClearRestoresThePrgAfterEveryOption) {
  // 256 KiB, where the fixed bank lies at the end of sixteen banks, so restoring is checked at the
  // other set of offsets.
  const auto prg = synthetic_prg(2 * k128K, 9);
  for (const auto& o : option_sets()) {
    Cart cart(16);
    cart.prg() = prg;
    auto g = load(cart);
    g->set_enhancements(rando(o));
    g->set_enhancements({});
    EXPECT_EQ(g->prg, prg);
    EXPECT_TRUE(g->traps.empty());
  }
}

TEST(RandoGetItem, HandsOverTheShuffledItem) {
  const RandoOpts o = shuffle(21, 0x01);  // the candle stays in its place
  const Placement p = rd::item_placement(o);
  // Item 0 is owned and keeps its place, so the search for a displaced item starts at 1.
  uint8_t moved = 1;
  while (p[moved] == moved) ++moved;
  ASSERT_LT(moved, 8);
  struct {
    const char* name;
    uint8_t slot_number;  // $0010
    uint8_t item, routine_writes;
    // seen is what the routine read while it ran, after is the slot once the call is over. The
    // hook puts the swapped item in for the routine's run and then puts the old one back, unless
    // the routine wrote something else itself. Bit 7 passes through unchanged, and numbers from 8
    // up are not swapped.
    uint8_t seen, after;
  } cases[] = {
      {"a moved item", kItemSlot, moved, 0, p[moved], moved},
      {"slot from $0010 mod 6", kItemSlot + 6, moved, 0, p[moved], moved},
      {"bit 7 kept", kItemSlot, static_cast<uint8_t>(0x80 | moved), 0, static_cast<uint8_t>(0x80 | p[moved]),
       static_cast<uint8_t>(0x80 | moved)},
      {"the routine's own change stays", kItemSlot, moved, 0x55, p[moved], 0x55},
      {"an item in its own place", kItemSlot, 0, 0, 0, 0},
      {"item 8", kItemSlot, 8, 0, 8, 8},
      {"item 8 with bit 7", kItemSlot, 0x88, 0, 0x88, 0x88},
      {"a doll", kItemSlot, 0x12, 0, 0x12, 0x12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig(rando(o));
    g->ram[ram_map::kSlotNumber] = c.slot_number;
    g->ram[ram_map::kEnemyItem + kItemSlot] = c.item;
    g->ram[ram_map::kEnemyItem + kItemSlot - 1] = moved;  // a neighbour slot stays as it is
    g->ram[kItemWrite] = c.routine_writes;
    call(*g, 0xE771);
    EXPECT_EQ(g->ram[kItemSeen], c.seen);
    EXPECT_EQ(g->ram[ram_map::kEnemyItem + kItemSlot], c.after);
    EXPECT_EQ(g->ram[ram_map::kEnemyItem + kItemSlot - 1], moved);
    EXPECT_EQ(g->ram[kItemRuns], 1);
  }
}

// Both features hook $E771. The trap table shows the randomizer's entry, which must pass control
// on so that the doll counter and the game's routine still run, and run once.
TEST(RandoGetItem, ChainedWithTheDollCounterEachRunsOnce) {
  enh::Enhancements e = rando(shuffle(21, 0x01));
  e.qol.lives_from_dolls = true;
  const Placement p = rd::item_placement(e.rando);
  uint8_t moved = 1;
  while (p[moved] == moved) ++moved;
  struct {
    uint8_t item, seen, after;
    uint8_t dolls;
  } cases[] = {{0x12, 0x12, 0x12, 1}, {moved, p[moved], moved, 0}, {0x92, 0x92, 0x92, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.item));
    auto g = rig(e);
    ASSERT_EQ(g->traps.get(0xE771)->name, "enh_rando_get_item");
    g->ram[ram_map::kSlotNumber] = kItemSlot;
    g->cpu.x = kItemSlot;  // as the game calls it
    g->ram[ram_map::kEnemyItem + kItemSlot] = c.item;
    call(*g, 0xE771);
    EXPECT_EQ(g->ram[kItemRuns], 1);
    EXPECT_EQ(g->ram[kItemSeen], c.seen);
    EXPECT_EQ(g->ram[ram_map::kEnemyItem + kItemSlot], c.after);
    // The doll counter's tally. 0x92 is the doll 0x12 with bit 7 set and counts as well, while a
    // shuffled item does not.
    EXPECT_EQ(g->enh_state.scratch[7], c.dolls);
    enh::clear(*g);
    // Clearing must take both hooks out, not just the one on top.
    EXPECT_TRUE(g->traps.empty());
  }
}

// A new file as the stand-in cartridge's starting values have it.
void new_file(Game& g) {
  // Clears the whole range including both ends first; the values below are then set over the zeros
  // and must match those in rando_cart.
  for (uint16_t a = ram_map::kNextLevelXp; a <= ram_map::kFileUsed; ++a) g.ram[a] = 0;
  g.ram[ram_map::kAttackLevel] = g.ram[ram_map::kMagicLevel] = g.ram[ram_map::kLifeLevel] = 1;
  g.ram[ram_map::kMagicContainers] = g.ram[ram_map::kHeartContainers] = 4;
  g.ram[ram_map::kThrusts] = 0x41;
}

TEST(RandoNewFile, TestAgainstThePrgsStartingValues) {
  // Copies the PRG, so it outlives the temporary console it came from.
  const auto prg = load(rando_cart())->prg;
  struct {
    const char* name;
    uint16_t address;
    uint8_t value;
    // Each row starts from a new file and changes one byte. For the techniques just bits 0x14
    // count: 0x51 adds 0x10 and 0x45 adds 0x04, while 0x02 has neither and still passes as new.
    bool is_new;
  } cases[] = {
      {"as started", ram_map::kAttackLevel, 1, true},
      {"attack level", ram_map::kAttackLevel, 2, false},
      {"life level", ram_map::kLifeLevel, 2, false},
      {"experience high", ram_map::kExperienceHigh, 1, false},
      {"experience low", ram_map::kExperienceLow, 1, false},
      {"byte $077A is not compared", 0x077A, 9, true},
      {"a spell", ram_map::kSpells + 5, 1, false},
      {"magic containers", ram_map::kMagicContainers, 5, false},
      {"heart containers", ram_map::kHeartContainers, 3, false},
      {"an item", ram_map::kMagicKey, 1, false},
      {"downward thrust", ram_map::kThrusts, 0x51, false},
      {"upward thrust", ram_map::kThrusts, 0x45, false},
      {"other technique bits", ram_map::kThrusts, 0x02, true},
      {"file in use", ram_map::kFileUsed, 1, false},
  };
  for (const auto& c : cases) {
    Game g;
    new_file(g);
    g.ram[c.address] = c.value;
    EXPECT_EQ(rd::ram_is_new_file_for(g.ram, prg), c.is_new) << c.name;
  }
  // Other starting values in the PRG: a file with them is new.
  auto other = prg;
  // The first byte of the table is the attack level. A file with level 1 is then no longer new and
  // one with level 3 is, so the comparison follows the PRG and not fixed numbers.
  other[0x17AE3] = 3;
  Game g;
  new_file(g);
  EXPECT_FALSE(rd::ram_is_new_file_for(g.ram, other));
  g.ram[ram_map::kAttackLevel] = 3;
  EXPECT_TRUE(rd::ram_is_new_file_for(g.ram, other));
  // A PRG too short for the table: the fixed values (no technique bit set).
  const std::span<const uint8_t> short_prg(prg.data(), 0x17B02);
  // The table's 32 bytes from 0x17AE3 end at 0x17B03, so this PRG is one byte short.
  new_file(g);
  EXPECT_TRUE(rd::ram_is_new_file_for(g.ram, short_prg));  // $0796 0x41: bits 0x14 clear
  g.ram[ram_map::kThrusts] = 0x14;
  EXPECT_FALSE(rd::ram_is_new_file_for(g.ram, short_prg));
  g.ram[ram_map::kThrusts] = 0x41;
  EXPECT_TRUE(rd::ram_is_new_file(g.ram));
}

TEST(RandoNewFile, StartValuesAppliedOnceToANewFile) {
  RandoOpts o;
  o.start_attack = 3;
  o.start_life = 12;  // acts as 8
  o.start_spells = 0x81;
  // Bit 0 is the candle, bits 8 and 9 are the thrusts, which end up as 0x14 in the technique byte.
  o.start_items = 0x301;  // candle, both thrusts
  o.start_containers_magic = 7;
  auto g = rig(rando(o));
  g->reset();
  // Comes after the reset and before the step, because the check for a new file happens during the
  // step and must find these values.
  new_file(*g);
  g->step(0);
  const auto& r = g->ram;
  EXPECT_EQ(r[ram_map::kAttackLevel], 3);
  EXPECT_EQ(r[ram_map::kMagicLevel], 1);  // 0 leaves the game's own
  EXPECT_EQ(r[ram_map::kLifeLevel], 8);
  EXPECT_EQ(r[ram_map::kSpells], 1);
  EXPECT_EQ(r[ram_map::kSpells + 7], 1);
  EXPECT_EQ(std::count(r.begin() + ram_map::kSpells, r.begin() + ram_map::kSpells + 8, 1), 2);
  EXPECT_EQ(r[ram_map::kItems], 1);
  EXPECT_EQ(std::count(r.begin() + ram_map::kItems, r.begin() + ram_map::kItems + 8, 1), 1);
  EXPECT_EQ(r[ram_map::kThrusts], 0x41 | 0x14);
  EXPECT_EQ(r[ram_map::kHeartContainers], 4);  // heart containers: the game's own, bar refilled all the same
  EXPECT_EQ(r[ram_map::kMagicContainers], 7);
  EXPECT_EQ(r[ram_map::kMagicBar], 0x08);
  // A container holds 32 points and one is taken off, so that eight full ones, 255, still fit in a
  // byte.
  EXPECT_EQ(r[ram_map::kMagic], 7 * 32 - 1);
  EXPECT_EQ(r[ram_map::kLife], 4 * 32 - 1);
  // Next level: attack 3 costs entry 2 (1200), magic 1 entry 8 (1800), life 8 entry 23 (3300).
  EXPECT_EQ(r[ram_map::kNextLevelXp] << 8 | r[ram_map::kNextLevelXp + 1], 1200);

  // Applied once: the file is no longer new.
  g->ram[ram_map::kMagicContainers] = 5;
  // Applying the values a second time would bring the 7 back.
  g->step(0);
  EXPECT_EQ(r[ram_map::kMagicContainers], 5);
}

TEST(RandoNewFile, NothingChangesWithoutANewFileOrWithoutStartValues) {
  struct {
    const char* name;
    RandoOpts o;
    uint16_t address;
    uint8_t value;  // a change from the new file first
  } cases[] = {
      {"a file with experience", RandoOpts{.start_attack = 3}, ram_map::kExperienceLow, 1},
      {"a file with a spell", RandoOpts{.start_containers_magic = 7}, ram_map::kSpells + 1, 1},
      {"start values as the game's", RandoOpts{.start_attack = 1, .start_life = 1, .start_containers_heart = 4,
                                               .start_containers_magic = 4, .xp_pct = 5}, ram_map::kLives, 0},
      {"only high item bits", RandoOpts{.start_items = 0xFC00}, ram_map::kLives, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig(rando(c.o));
    g->reset();
    new_file(*g);
    g->ram[c.address] = c.value;
    // Taken after the row's change and before the step, so it holds what the step must leave
    // alone. In the third row the next-level cost has to stay 0; working it out again would give
    // 1000.
    const auto ram = g->ram;
    g->step(0);
    // Compares the save values alone, as the rest of RAM may change in a frame.
    EXPECT_TRUE(std::equal(ram.begin() + ram_map::kNextLevelXp, ram.begin() + ram_map::kFileUsed + 1,
                           g->ram.begin() + ram_map::kNextLevelXp));
  }
}

// --- with the game ROM ----------------------------------------------------------------------------

TEST(RandoRom, PalettePlacesStartingValuesAndClear) {
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) GTEST_SKIP() << "VL_ROM not set";
  auto g = vl_testkit::rom::load_rom_game(path);
  ASSERT_TRUE(g) << g.error();
  const std::array<uint8_t, 3> hero{0x18, 0x36, 0x2A};
  for (const Place& p : kHeroPlaces) {
    EXPECT_TRUE(enh::prg_holds(*g, hero_offset(g->prg.size(), p), hero)) << int(p.bank) << " " << std::hex << p.address;
  }
  // The starting values are the fixed ones of the short-PRG test.
  Game blank;
  auto& ram = blank.ram;
  // Lays the table's 32 bytes over RAM from the attack level on, so the game's own values are put
  // to both new-file checks, the fixed one and the one against the PRG.
  std::copy(g->prg.begin() + 0x17AE3, g->prg.begin() + 0x17B03, ram.begin() + ram_map::kAttackLevel);
  // Both checks also want the experience and the file-in-use byte at 0.
  ram[ram_map::kExperienceHigh] = ram[ram_map::kExperienceLow] = ram[ram_map::kFileUsed] = 0;
  EXPECT_TRUE(rd::ram_is_new_file(ram));
  EXPECT_TRUE(rd::ram_is_new_file_for(ram, g->prg));

  // A copy made before anything is installed: patches change g->prg in place, and the expected
  // list must be worked out from untouched bytes.
  const auto body = g->prg;
  for (const RandoOpts& o : option_sets()) {
    g->set_enhancements(rando(o));
    EXPECT_EQ(g->enh_hooks.patches.size(), rd::prg_patches(body, o).size());
    g->set_enhancements({});
    EXPECT_EQ(g->prg, body);
  }
}

}  // namespace
