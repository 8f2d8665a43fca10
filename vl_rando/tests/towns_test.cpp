// The pass "towns" on the invented game body: New Kasuto's count in the threshold byte, the
// dialog and the run state; the wizard shortcuts; the skip lines.
#include "vl_rando/towns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "vl_rando/tests/patch_fixture.hpp"

namespace vl_rando::towns {
namespace {

using namespace testing;

flags::Flags towns_flags(bool kasuto, bool wizards) {
  flags::Flags f;
  f.towns.randomize_new_kasuto_jar_requirements = kasuto;
  f.towns.shorten_wizards = wizards;
  return f;
}

// The flags replace those of the fixture after the context is built. The generator still starts
// from the given seed.
Ctx towns_ctx(const fx::Layout& l, const flags::Flags& f, uint64_t seed = 1) {
  Ctx ctx = ctx_of(l, "towns", seed);
  ctx.flags = f;
  return ctx;
}

// A missing section gives an empty list, so a test for no lines covers both a section without
// lines and no section at all.
std::vector<std::string> lines(const Ctx& ctx) {
  for (const auto& s : ctx.spoiler.sections())
    if (s.name == "Towns") return s.lines;
  return {};
}

// With both options off the pass must not even load the dialog table or set the container count,
// since other passes could act on either.
TEST(TownsPass, BothOffDrawsAndWritesNothing) {
  Ctx ctx = towns_ctx(fx::default_layout(), towns_flags(false, false));
  const rng::Rng before = ctx.rng;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, before);
  EXPECT_TRUE(untouched(ctx.rom));
  EXPECT_TRUE(ctx.spoiler.sections().empty());
  EXPECT_TRUE(ctx.run_log.empty());
  EXPECT_FALSE(ctx.state.text);
  EXPECT_FALSE(ctx.state.kasuto_containers);
}

// The drawn count is kept in three places: the threshold byte in bank 7, the digit in the dialog
// and the run state. All three must agree for every seed, and the spoiler must name the same
// number.
TEST(TownsPass, KasutoByteDigitAndCountAgree) {
  std::set<uint8_t> seen;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    Ctx ctx = towns_ctx(fx::default_layout(), towns_flags(true, false), seed);
    ASSERT_TRUE(apply(ctx));
    ASSERT_TRUE(ctx.state.kasuto_containers);
    const uint8_t n = *ctx.state.kasuto_containers;
    seen.insert(n);
    EXPECT_EQ(byte_at(ctx.rom, 7, kKasutoThreshold), n);
    ASSERT_TRUE(ctx.state.text);
    const text::Message& m = ctx.state.text->messages[kKasutoMessage];
    EXPECT_EQ(m[8], text::kDigit0 + n);  // "SHOW ME" and a line break come first
    // 7 is the count already in the game. Drawing it leaves the digit equal, so the text table
    // stays clean.
    EXPECT_EQ(ctx.state.text->dirty, n != 7);
    EXPECT_EQ(lines(ctx), std::vector<std::string>{fmt::format("New Kasuto basement: {} magic containers", n)});
    EXPECT_TRUE(ctx.run_log.empty());
  }
  // Over the 24 seeds each of the three counts must come up, and no other.
  EXPECT_EQ(seen, (std::set<uint8_t>{5, 6, 7}));
}

// The setter accepts 1 to 8, a wider range than the 5 to 7 the pass draws. Both sides of each
// limit are tried.
TEST(TownsPass, KasutoCountRange) {
  for (uint8_t count : {0, 9}) {
    Ctx ctx = towns_ctx(fx::default_layout(), {});
    auto r = set_kasuto_requirement(ctx, count);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RandoError::Kind::Ownership);
    EXPECT_EQ(r.error().message(), fmt::format("bad container count {}", count));
  }
  for (uint8_t count : {1, 8}) {
    Ctx ctx = towns_ctx(fx::default_layout(), {});
    ASSERT_TRUE(set_kasuto_requirement(ctx, count));
    EXPECT_EQ(byte_at(ctx.rom, 7, kKasutoThreshold), count);
  }
}

// Unexpected game data makes an option give up with a line in the run log while the pass itself
// still succeeds. Nothing may be half applied.
TEST(TownsPass, SkipLines) {
  fx::Layout moved = fx::default_layout();
  moved.towns.kasuto_threshold = 6;
  fx::Layout no_digit = fx::default_layout();
  // Puts the glyph of "A" where the digit is expected.
  no_digit.dialog.messages[kKasutoMessage][8] = 0xDA;
  fx::Layout no_way_back = fx::default_layout();
  no_way_back.towns.a[53] = {0, 0, 0, 0};  // the hall behind room 38
  struct Case {
    const fx::Layout* layout;
    flags::Flags flags;
    std::string line;
  } cases[] = {
      {&moved, towns_flags(true, false),
       "towns: New Kasuto requirement skipped: ROM: New Kasuto threshold at $E7D8 is 6, expected 7"},
      {&no_digit, towns_flags(true, false),
       "towns: New Kasuto requirement skipped: text: New Kasuto line has no digit"},
      {&no_way_back, towns_flags(false, true),
       "towns: wizard shortcuts skipped: ROM: town tables look unusual: only 10 wizard shortcuts found"},
  };
  for (const Case& c : cases) {
    Ctx ctx = towns_ctx(*c.layout, c.flags);
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(ctx.run_log, std::vector<std::string>{c.line});
    EXPECT_TRUE(untouched(ctx.rom));
    EXPECT_FALSE(ctx.state.kasuto_containers);
    // The dialog table may have been loaded to look for the digit, but it must not have been
    // changed.
    EXPECT_TRUE(!ctx.state.text || !ctx.state.text->dirty);
    EXPECT_TRUE(lines(ctx).empty());
  }
}

TEST(TownsPass, WizardShortcuts) {
  const fx::Layout l = fx::default_layout();
  Ctx ctx = towns_ctx(l, towns_flags(false, true));
  std::vector<Shortcut> want;
  // The fixture has eleven wizard rooms, 36 to 46, with even targets from 2 and slots going round
  // 0 to 3. Room 41, for example, has k = 5, so target 12 and slot 1.
  for (uint8_t k = 0; k < 11; ++k) want.push_back({uint8_t(36 + k), uint8_t(2 + 2 * k), uint8_t(k % 4)});
  auto found = find_shortcuts(ctx.rom);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, want);

  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(lines(ctx), std::vector<std::string>{"Shorter wizard visits: 11 rooms rewired"});
  for (const Shortcut& s : want) {
    SCOPED_TRACE(s.room);
    // A table A entry packs the target room times four plus the slot, so room 41 gets 12 * 4 + 1 =
    // 49.
    EXPECT_EQ(byte_at(ctx.rom, kBank, uint16_t(kTableA + 4 * s.room)), s.target * 4 + s.slot);
    const uint8_t partner = byte_at(ctx.rom, kBank, uint16_t(kTableB + 4 * s.target + s.slot));
    // The target's entry in table B leads back to the wizard's room, at slot 0. Room 45 is the
    // exception: its partner must keep the value it had.
    EXPECT_EQ(partner, s.room == 45 ? l.towns.b.at(s.target)[s.slot] : s.room * 4);
  }
  // Two bytes a room, one for room 45.
  size_t written = 0;
  for (uint8_t o : ctx.rom.prg_owner) written += o != 0;
  // Eleven rooms with two bytes each, less the one left alone for room 45, make 21. A higher count
  // would mean that unrelated bytes were written.
  EXPECT_EQ(written, 21u);
}

// Varies one link at a time. The search itself succeeds with only ten results; it is the pass that
// then refuses to rewire, as the skip lines show.
TEST(TownsPass, ShortcutsFollowLinksBack) {
  // A hall that links back through table B counts; a room wired to itself, or to a hall that no
  // table-B row reaches, gets no shortcut.
  fx::Layout via_b = fx::default_layout();
  via_b.towns.a[51] = {0, 0, 0, 0};
  // Table B now provides the way back to room 36 that was just removed from table A.
  via_b.towns.b[51] = {0, 0, 0, 36 * 4};
  fx::Layout to_itself = fx::default_layout();
  to_itself.towns.a[40] = {40 * 4, 0, 0, 0};
  to_itself.towns.b[24] = {40 * 4, 0, 0, 0};  // a row that would match
  fx::Layout unreached = fx::default_layout();
  // Clears row 10, the target of room 40, so no table B row leads to that room's hall.
  unreached.towns.b[2 + 2 * 4] = {0, 0, 0, 0};
  struct Case {
    const fx::Layout* layout;
    size_t found;
  } cases[] = {{&via_b, 11}, {&to_itself, 10}, {&unreached, 10}};
  for (const Case& c : cases) {
    auto found = find_shortcuts(rom_of(*c.layout));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->size(), c.found);
  }
}

}  // namespace
}  // namespace vl_rando::towns
