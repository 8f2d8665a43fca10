// The pass "asm_features" on the invented game body: the routines' sizes and table rows, each
// feature alone and together, the skipped and failing sites, the trampolines and call sites; and
// both new passes in the driver's table.
#include "vl_rando/asm_features.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vl_rando/driver.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::asm_features {
namespace {

using namespace logic_testing;
using Bytes = std::vector<uint8_t>;
using flags::Tri;

// A failed assembly is reported and then counts as 0 bytes, so the caller's size comparison fails
// as well and no missing result is read.
size_t assembled_size(const std::string& source) {
  auto a = asm_::assemble(source);
  EXPECT_TRUE(a) << a.error().text();
  return a ? a->bytes().size() : 0;
}

// Zero-filled tables in the order that the address checks rely on: x, then the low bytes of y,
// then the high bytes.
std::string no_tables() {
  const Bytes zeros(kKnockbackEntries, 0);
  return byte_rows("kb_x", zeros) + byte_rows("kb_ylo", zeros) + byte_rows("kb_yhi", zeros);
}

// The sizes follow from the parts: the Fire check takes 87 - 81 = 6 bytes, and the recoil source
// is 71 bytes of code plus three tables of 252, together 827.
TEST(AsmFeatures, RoutineSizesAndTableRows) {
  EXPECT_EQ(assembled_size(dash_source(0x8000, true)), 87u);
  EXPECT_EQ(assembled_size(dash_source(0x8000, false)), 81u);
  EXPECT_EQ(assembled_size(dash_source(0xB123, true)), 87u);  // the size does not depend on the origin
  EXPECT_EQ(assembled_size(recoil_source(0x8000) + no_tables()), 827u);
  auto a = asm_::assemble(recoil_source(0xA000) + no_tables());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->symbol("recoil"), 0xA000);
  EXPECT_EQ(a->symbol("kb_x"), 0xA000 + 71);
  EXPECT_EQ(a->symbol("kb_yhi"), 0xA000 + 71 + 2 * 252);

  Bytes bytes(kKnockbackEntries);
  // Counting values make a lost or swapped entry visible. 252 entries fill 15 rows of 16 and leave
  // 12 for the last, so with the label there are 17 lines.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  const std::string rows = byte_rows("kb_x", bytes);
  std::vector<std::string> lines;
  // Only text that ends in a newline becomes a line, so a missing final newline would show in the
  // count.
  for (size_t at = 0, nl; (nl = rows.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(rows.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "kb_x:");
  EXPECT_EQ(lines[1], "        .byte $00, $01, $02, $03, $04, $05, $06, $07, $08, $09, $0A, $0B, $0C, $0D, $0E, $0F");
  EXPECT_EQ(lines[16], "        .byte $F0, $F1, $F2, $F3, $F4, $F5, $F6, $F7, $F8, $F9, $FA, $FB");
}

// Without fire_dash the spell state stays as pass_ctx() left it. The other two switches are plain
// flags, so any combination can be built.
Ctx features_ctx(bool fire_dash, bool always_dash, bool knockback, uint64_t seed = 1) {
  Ctx ctx = pass_ctx("asm_features", fx::default_layout(), seed);
  if (fire_dash) ctx.state.spells = SpellLayout{.fire = flags::FireOption::ReplaceWithDash};
  ctx.flags.spells.dash_always_on = always_dash;
  ctx.flags.enemies.randomize_knockback = knockback;
  return ctx;
}

// $20 is the JSR opcode and its operand is stored low byte first: 20 34 12 calls $1234.
uint16_t jsr_target(const Ctx& ctx, uint8_t bank, uint16_t at) {
  const Bytes b = bytes_at(ctx.rom, bank, at, 3);
  EXPECT_EQ(b[0], 0x20) << fmt::format("${:04X}", at);
  return uint16_t(b[1] | b[2] << 8);
}

TEST(AsmFeatures, EachFeatureAloneAndTogether) {
  struct Case {
    std::string name;
    bool fire_dash, always_dash, knockback;
    std::vector<std::string> spells_lines;
  } cases[] = {
      {"Fire as Dash", true, false, false, {"Fire is replaced by Dash (double running speed)"}},
      {"Dash always", false, true, false, {"Dash speed is always on"}},
      {"knockback", false, false, true, {}},
      {"Fire as Dash and Dash always", true, true, false,
       {"Fire is replaced by Dash (double running speed)", "Dash speed is always on"}},
      {"all three", true, true, true,
       {"Fire is replaced by Dash (double running speed)", "Dash speed is always on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx ctx = features_ctx(c.fire_dash, c.always_dash, c.knockback);
    // A copy of the generator, advanced by hand: it predicts the values apply() will roll, and
    // comparing the two generators afterwards shows that the pass drew exactly this much and no
    // more.
    rng::Rng draws = ctx.rng;
    const Knockback kb = roll_knockback(draws);
    const rng::Rng start = ctx.rng;
    ASSERT_TRUE(apply(ctx)) << c.name;

    // The three hooks call into one dash routine, with the Fire check only for Fire as Dash.
    const uint16_t d = jsr_target(ctx, 0, 0x93FF);
    auto routine = asm_::assemble(dash_source(d, c.fire_dash));
    ASSERT_TRUE(routine);
    EXPECT_EQ(bytes_at(ctx.rom, 0, d, 87 - (c.fire_dash ? 0 : 6)), routine->bytes());
    EXPECT_EQ(jsr_target(ctx, 0, 0x940E), routine->symbol("speed_cmp_2"));
    EXPECT_EQ(jsr_target(ctx, 0, 0x9458), routine->symbol("anim_lookup"));
    EXPECT_EQ(bytes_at(ctx.rom, 0, 0x93FD, 2), (Bytes{0xA5, 0x70}));

    // $29 is AND with an immediate value; a mask of $00 gives zero whatever A held.
    EXPECT_EQ(bytes_at(ctx.rom, 0, 0x984A, 2), (Bytes{0x29, Bytes::value_type(c.fire_dash ? 0x00 : 0x10)}));
    // Read as signed bytes, $30 and $D0 are 48 and -48, twice the 24 and -24 of $18 and $E8.
    EXPECT_EQ(bytes_at(ctx.rom, 0, 0x93B3, 2), c.always_dash ? (Bytes{0x30, 0xD0}) : (Bytes{0x18, 0xE8}));
    EXPECT_EQ(section(ctx, "Spells"), c.spells_lines);

    if (!c.knockback) {
      EXPECT_EQ(ctx.rng, start);
      EXPECT_TRUE(section(ctx, "Enemies").empty());
      EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE590, 3), (Bytes{0x0E, 0x7D, 0x05}));
      continue;
    }
    EXPECT_EQ(ctx.rng, draws);
    EXPECT_EQ(section(ctx, "Enemies"),
              std::vector<std::string>{"Knockback: every enemy throws Hero its own distance (chaotic knockback)"});
    // Trampolines: 13 bytes in bank 0, 6 in the others, the next byte untouched.
    const uint16_t recoil = uint16_t(bytes_at(ctx.rom, 0, 0xBFF3, 1)[0] | bytes_at(ctx.rom, 0, 0xBFF4, 1)[0] << 8);
    // The JSR at $BFEF returns to $BFF2, and of these banks only bank 0 has code there, the call
    // of the recoil routine. That is why the shared six-byte start must sit at the same address in
    // each bank.
    EXPECT_EQ(bytes_at(ctx.rom, 0, 0xBFEC, 14),
              (Bytes{0xA9, 0x00, 0x48, 0x20, 0xC5, 0xFF, 0x20, uint8_t(recoil), uint8_t(recoil >> 8), 0x68, 0x4C, 0xCC,
                     0xFF, 0xFF}));
    for (uint8_t b = 1; b <= 6; ++b)
      EXPECT_EQ(bytes_at(ctx.rom, b, 0xBFEC, 7), (Bytes{0xA9, b, 0x48, 0x20, 0xC5, 0xFF, 0xFF})) << int(b);
    EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE361, 5), (Bytes{0xA0, 0x00, 0x20, 0xEC, 0xBF}));
    // A three-byte call replaces five bytes, so two NOPs fill the rest and the code behind keeps
    // its address.
    EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE3B3, 5), (Bytes{0x20, 0xEC, 0xBF, 0xEA, 0xEA}));
    EXPECT_EQ(bytes_at(ctx.rom, 7, 0xE590, 3), (Bytes{0xEA, 0xEA, 0xEA}));
    // The routine and its tables, with the generator's values.
    const Bytes x = bytes_at(ctx.rom, 0, uint16_t(recoil + 71), kKnockbackEntries);
    const Bytes lo = bytes_at(ctx.rom, 0, uint16_t(recoil + 71 + 252), kKnockbackEntries);
    const Bytes hi = bytes_at(ctx.rom, 0, uint16_t(recoil + 71 + 504), kKnockbackEntries);
    for (size_t i = 0; i < kKnockbackEntries; ++i) {
      ASSERT_EQ(x[i], kb.x[i]) << i;
      // Each y is split over two tables and joined again as a signed word: -80 is $FFB0, stored as
      // $B0 and $FF.
      ASSERT_EQ(int16_t(lo[i] | hi[i] << 8), kb.y[i]) << i;
    }
  }
}

// Expecting exactly 1 and 63 depends on this seed reaching both ends within 252 rolls; another
// seed or draw order may need other numbers. For y only the limits are checked.
TEST(AsmFeatures, KnockbackRanges) {
  rng::Rng r = rng::Rng::from_seed(11);
  const Knockback kb = roll_knockback(r);
  EXPECT_EQ(*std::ranges::min_element(kb.x), 1);
  EXPECT_EQ(*std::ranges::max_element(kb.x), 63);
  for (int16_t y : kb.y) EXPECT_TRUE(y >= -1791 && y <= -80) << y;
}

TEST(AsmFeatures, NothingAskedLeavesEverything) {
  Ctx ctx = features_ctx(false, false, false);
  // A spell state is present but asks for no replacement, so its mere existence must not start the
  // dash work.
  ctx.state.spells = SpellLayout{.fire = flags::FireOption::PairWithRandom};
  const rng::Rng start = ctx.rng;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, start);
  EXPECT_TRUE(ctx.rom.write_runs().empty());
  EXPECT_TRUE(ctx.spoiler.sections().empty());
}

// Flips a byte in both copies: the game build differs there.
void differ(Ctx& ctx, uint8_t bank, uint16_t address) {
  // Changing ROM and vanilla alike makes the site look like another game build, which the pass
  // skips. A change in the ROM alone counts as an earlier patch and is an error, as
  // AlreadyPatchedSitesEndThePass shows.
  ctx.rom.prg[*ctx.rom.cpu_offset(bank, address)] ^= 0x40;
  ctx.vanilla.prg[*ctx.vanilla.cpu_offset(bank, address)] ^= 0x40;
}

TEST(AsmFeatures, DifferentSitesSkipQuietly) {
  // A boss pop of another build: no knockback and no draw; the dash features still apply.
  Ctx boss = features_ctx(true, true, true);
  differ(boss, 7, 0xE591);
  const rng::Rng start = boss.rng;
  ASSERT_TRUE(apply(boss));
  EXPECT_EQ(boss.rng, start);
  EXPECT_TRUE(section(boss, "Enemies").empty());
  EXPECT_EQ(section(boss, "Spells").size(), 2u);
  EXPECT_EQ(bytes_at(boss.rom, 0, 0xBFEC, 1), Bytes{0xFF});

  // Trampoline space used in one bank: the same.
  Ctx space = features_ctx(false, false, true);
  // $BFF1 is the last of the six trampoline bytes in bank 4, so one used byte in one bank is
  // enough to drop knockback everywhere.
  differ(space, 4, 0xBFF1);
  ASSERT_TRUE(apply(space));
  EXPECT_TRUE(section(space, "Enemies").empty());
  EXPECT_EQ(bytes_at(space.rom, 7, 0xE361, 1), Bytes{0xA9});

  // A different speed lookup: no hooks, so nothing at all.
  Ctx hooks = features_ctx(true, true, true);
  // $9459 belongs to the third hook. Its mismatch must also hold back the first two hooks and
  // knockback, so the sites have to be compared before anything is written.
  differ(hooks, 0, 0x9459);
  ASSERT_TRUE(apply(hooks));
  EXPECT_TRUE(hooks.rom.write_runs().empty());
  // The saved generator comes from the first context, but both were built with the default seed
  // and therefore start equal.
  EXPECT_EQ(hooks.rng, start);

  // A sword test of another build: Fire as Dash writes only the hooks.
  Ctx sword = features_ctx(true, false, false);
  differ(sword, 0, 0x984A);
  ASSERT_TRUE(apply(sword));
  EXPECT_TRUE(section(sword, "Spells").empty());
  // The hook is in place although the spoiler stays silent, because the sword test could not be
  // changed.
  EXPECT_EQ(bytes_at(sword.rom, 0, 0x93FF, 1), Bytes{0x20});
}

TEST(AsmFeatures, AlreadyPatchedSitesEndThePass) {
  struct Case {
    uint8_t bank;
    uint16_t address;
    bool knockback;
    std::string want;
  } cases[] = {
      {0, 0x9400, false, "ROM: speed compare 1: 0:$9400 was already patched ([F3, 93], want [B3, 93])"},
      {0, 0x9458, false, "ROM: walk animation lookup: 0:$9458 was already patched ([F9], want [B9])"},
      {7, 0xE3B3, true, "ROM: recoil: 7:$E3B3 was already patched ([F9, 6C, E3, 85, 70], want [B9, 6C, E3, 85, 70])"},
      {2, 0xBFEC, true,
       "ROM: knockback trampoline space: 2:$BFEC was already patched ([BF, FF, FF, FF, FF, FF], want [FF, FF, FF, FF, "
       "FF, FF])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Dash is requested in each case so that the hooks are always wanted; knockback is added only
    // where its own sites are under test.
    Ctx ctx = features_ctx(false, true, c.knockback);
    // Flipping bit $40 explains the bytes in the messages: $B3 turns into $F3, $B9 into $F9 and
    // $FF into $BF.
    ctx.rom.prg[*ctx.rom.cpu_offset(c.bank, c.address)] ^= 0x40;
    const auto r = apply(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// Every option of both passes in the driver: they run from the pass table, share the spell
// tables with "start" and "stats" within the allowances, and repeat.
TEST(AsmFeatures, PassTableRunsSpellsAndAsmFeatures) {
  flags::Flags f;
  f.start.start_with_jump = f.start.start_with_fire = true;
  f.stats.magic_effectiveness = flags::MagicEffectiveness::Average;
  flags::SpellFlags& s = f.spells;
  s.shuffle_life_refill = s.jump_always_on = s.dash_always_on = s.permanent_beam_sword = true;
  s.shuffle_spell_locations = s.disable_magic_container_requirements = Tri::On;
  s.randomize_spell_spell_enemy = s.swap_up_and_down_stab = Tri::On;
  f.enemies.randomize_knockback = true;
  const auto body = fx::body(fx::build());
  for (flags::FireOption fire : {flags::FireOption::PairWithRandom, flags::FireOption::ReplaceWithDash}) {
    s.fire_option = fire;
    const auto out = randomize_unverified(body, "seed", f, std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    std::set<std::string> writers;
    // Collects who wrote to the ROM, which proves that both passes ran from the driver's table and
    // were not merely listed there.
    for (const rom::WriteRun& r : out->write_runs) writers.insert(r.writer);
    EXPECT_TRUE(writers.contains("spells") && writers.contains("asm_features")) << out->spoiler;
    EXPECT_NE(out->spoiler.find("Sword beam fires at any health"), std::string::npos);
    EXPECT_NE(out->spoiler.find("Knockback: every enemy"), std::string::npos);
    EXPECT_EQ(out->spoiler.find("Fire is replaced by Dash") != std::string::npos,
              fire == flags::FireOption::ReplaceWithDash);
    // Compares the whole output of a second run, so any hidden state or unseeded draw would show.
    EXPECT_EQ(randomize_unverified(body, "seed", f, std::nullopt), out);
  }
}

}  // namespace
}  // namespace vl_rando::asm_features
