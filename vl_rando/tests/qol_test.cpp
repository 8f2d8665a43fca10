// The pass "qol" on the invented game body: each option's bytes, the beep rules, the flash
// tables, the two routines and their calls, the guards' skip lines and the patch errors.
#include "vl_rando/qol.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vl_rando/tests/patch_fixture.hpp"

namespace vl_rando::qol {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;
using flags::BeepFrequency;
using flags::BeepThreshold;

// Replaces just the quality-of-life options, leaving the other flags as the fixture made them. A
// test can pass its own layout to change the game bytes the pass will find.
Ctx qol_ctx(const flags::QolFlags& q, const fx::Layout& l = fx::default_layout()) {
  Ctx ctx = ctx_of(l, "qol");
  ctx.flags.qol = q;
  return ctx;
}

// A run of bytes the pass should leave at a CPU address of one bank. The tests turn it into a PRG
// offset before comparing the whole image.
struct Site {
  uint8_t bank;
  uint16_t address;
  Bytes bytes;
};

TEST(QolPass, OptionBytes) {
  using Q = flags::QolFlags;
  struct Case {
    std::string name;
    std::function<void(Q&)> set;
    std::vector<Site> sites;  // every byte the pass changes
    std::vector<std::string> log;
  } cases[] = {
      {"nothing", [](Q&) {}, {}, {}},
      {"fast text",
       [](Q& q) { q.fast_text = true; },
       {{3, 0xB614, {0xA9, 0x00}}, {3, 0xB74D, {0xA9, 0x00}}, {3, 0xB656, {0xA0, 0x00}}},
       {}},
      {"fast spell casting", [](Q& q) { q.fast_spell_casting = true; }, {{0, 0x8E05, {0xEA, 0xEA, 0xEA}}}, {}},
      {"beep off beats the threshold",
       [](Q& q) {
         // Both options are set on purpose. They compete for $D4D4, where a threshold alone would
         // put a compare value as in the next case; Off has to win, and the speed site at $93B1
         // stays vanilla.
         q.beep_frequency = BeepFrequency::Off;
         q.beep_threshold = BeepThreshold::TwoBars;
       },
       {{7, 0xD4D4, {0x38, 0xEA}}},
       {}},
      {"half bar, quarter speed",
       [](Q& q) {
         // Threshold and speed patch different sites, so together they give both changes. The two
         // cases after this one set them singly.
         q.beep_threshold = BeepThreshold::HalfBar;
         q.beep_frequency = BeepFrequency::QuarterSpeed;
       },
       {{7, 0xD4D4, {0xC9, 0x10}}, {6, 0x93B1, {0xA9, 0xC0}}},
       {}},
      {"quarter bar", [](Q& q) { q.beep_threshold = BeepThreshold::QuarterBar; }, {{7, 0xD4D4, {0xC9, 0x08}}}, {}},
      {"half speed", [](Q& q) { q.beep_frequency = BeepFrequency::HalfSpeed; }, {{6, 0x93B1, {0xA9, 0x60}}}, {}},
      {"remove flashing",
       [](Q& q) { q.remove_flashing = true; },
       {{7, 0xC9EA, {0x16, 0x16, 0x16, 0x16}}, {7, 0xCA08, {0xA9, 0x16}}, {0, 0xA9F0, {0x27, 0x27, 0x27, 0x27}}},
       {}},
      {"bug fixes", [](Q& q) { q.bug_fixes = true; }, {{7, 0xDDCC, {0x2C}}, {4, 0xBEB1, {0xAA, 0xEA}}}, {}},
      {"not built yet",
       [](Q& q) { q.updated_hud = q.disable_hud_lag = true; },
       {},
       {"qol: updated HUD is not implemented yet; option ignored",
        "qol: steady HUD on lag is not implemented yet; option ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Q q;
    c.set(q);
    Ctx ctx = qol_ctx(q);
    // The pass takes no random draws, so the generator must come out in the state it went in with.
    const rng::Rng before = ctx.rng;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(ctx.rng, before);
    EXPECT_EQ(ctx.run_log, c.log);
    // The wanted image starts as the vanilla PRG and receives the listed sites. Comparing all of
    // it with the result catches a stray write anywhere, which checking the sites alone would
    // miss.
    std::vector<uint8_t> want = ctx.vanilla.prg;
    for (const Site& s : c.sites) {
      EXPECT_EQ(bytes_at(ctx.rom, s.bank, s.address, s.bytes.size()), s.bytes);
      std::copy(s.bytes.begin(), s.bytes.end(), want.begin() + *ctx.rom.cpu_offset(s.bank, s.address));
    }
    EXPECT_EQ(ctx.rom.prg, want);
    EXPECT_TRUE(ctx.spoiler.sections().empty());
  }
}

TEST(QolPass, UniformFlashTableIsStillClaimed) {
  fx::Layout l = fx::default_layout();
  // The table already holds one colour four times, so flattening it changes no byte. The pass must
  // take the colour from the table, 0x0F here against 0x16 in the default layout, and must still
  // own the four bytes.
  l.sites.death_flash = {0x0F, 0x0F, 0x0F, 0x0F};
  Ctx ctx = qol_ctx({.remove_flashing = true}, l);
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(bytes_at(ctx.rom, 7, 0xCA08, 2), (Bytes{0xA9, 0x0F}));
  const uint32_t at = *ctx.rom.cpu_offset(7, 0xC9EA);
  // Byte values cannot show that the table was written, so the owner tags are compared with the
  // pass's own tag.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ctx.rom.prg_owner[at + i], ctx.rom.writer);
}

TEST(QolPass, ChangedSiteIsSkippedAlone) {
  Ctx ctx = qol_ctx({.fast_text = true});
  // Alters the second byte of the first fast text site, so the bytes there no longer match what
  // the patch expects. That site is logged and left alone, the other two are still patched, and
  // apply still succeeds.
  ctx.rom.prg[*ctx.rom.cpu_offset(3, 0xB614) + 1] = 0x2B;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.run_log,
            std::vector<std::string>{"qol: fast text (open) skipped: bank 3 $B614 holds [A9, 2B], expected [A9, 2A]"});
  EXPECT_EQ(bytes_at(ctx.rom, 3, 0xB614, 2), (Bytes{0xA9, 0x2B}));
  EXPECT_EQ(bytes_at(ctx.rom, 3, 0xB74D, 2), (Bytes{0xA9, 0x00}));
  EXPECT_EQ(bytes_at(ctx.rom, 3, 0xB656, 2), (Bytes{0xA0, 0x00}));
}

// A range error comes back as an error, unlike a byte mismatch, which is logged while the pass
// goes on. Address $FFFF of bank 7 is PRG offset 0x1FFFF, the last byte. Two expected bytes
// already fail on the read; one expected byte can be read, so the two-byte replacement fails on
// the write instead.
TEST(QolPass, PatchRangeErrors) {
  struct Case {
    uint8_t bank;
    uint16_t address;
    Bytes expected, replacement;
    std::string message;
  } cases[] = {
      {9, 0x8000, {0xFF}, {0x00}, "ROM: bank 9 does not exist (PRG has 8 banks)"},
      {7, 0xFFFF, {0xFF, 0xFF}, {0x00, 0x00}, "ROM: PRG range 0x1FFFF+2 out of range"},
      {7, 0xFFFF, {0xFF}, {0x00, 0x00}, "ROM: PRG write 0x1FFFF+2 out of range"},
  };
  for (const Case& c : cases) {
    Ctx ctx = qol_ctx({});
    auto r = patch(ctx, "probe", c.bank, c.address, c.expected, c.replacement);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(untouched(ctx.rom));
  }
}

TEST(QolPass, RoutinesAndTheirCalls) {
  Ctx ctx = qol_ctx({.darken_thunderbird = true, .up_a_on_controller_1 = true});
  ASSERT_TRUE(apply(ctx));
  EXPECT_TRUE(ctx.run_log.empty());
  const Bytes call1 = bytes_at(ctx.rom, 0, 0xA19F, 6);
  const Bytes call2 = bytes_at(ctx.rom, 0, 0xA1DD, 6);
  // The routine's address is not fixed in the test but read back from the call, low byte first:
  // bytes 0x40 0xAA after the opcode would mean $AA40.
  const uint16_t h = uint16_t(call1[1] | call1[2] << 8);
  EXPECT_EQ(call1, (Bytes{0x20, uint8_t(h), uint8_t(h >> 8), 0xD0, 0x38, 0xEA}));
  // The same h appears in both calls, so the routine is stored once and shared. The bytes after
  // the address differ because the two places branch in different ways.
  EXPECT_EQ(call2, (Bytes{0x20, uint8_t(h), uint8_t(h >> 8), 0xF0, 0xC3, 0xEA}));
  EXPECT_EQ(bytes_at(ctx.rom, 0, h, 11), (Bytes{0xA5, 0xF8, 0xC9, 0x88, 0xF0, 0x04, 0xA5, 0xF7, 0xC9, 0x28, 0x60}));

  const Bytes call3 = bytes_at(ctx.rom, 0, 0x9272, 3);
  const uint16_t t = uint16_t(call3[1] | call3[2] << 8);
  EXPECT_EQ(call3[0], 0x20);
  // The first routine is 11 bytes long and the second must follow it without a gap, which also
  // fixes the order in which the pass places them.
  EXPECT_EQ(t, h + 11);  // the next free bytes of bank 0
  EXPECT_EQ(bytes_at(ctx.rom, 0, t, 35), (Bytes{0xAD, 0x07, 0x07, 0xC9, 0x05, 0xD0, 0x13, 0x8A, 0x48, 0xA2, 0x05, 0xB5,
                                                0xB6, 0xF0, 0x06, 0xB5, 0xA1, 0xC9, 0x20, 0xF0, 0x09, 0xCA, 0x10, 0xF3,
                                                0x68, 0xAA, 0xAD, 0x4B, 0x07, 0x60, 0x68, 0xAA, 0xA9, 0x00, 0x60}));
  EXPECT_TRUE(ctx.rom.conflicts.empty());
}

TEST(QolPass, RoutineGuards) {
  struct Case {
    flags::QolFlags q;
    uint8_t bank;
    uint16_t address;
    std::string line;
  } cases[] = {
      {{.up_a_on_controller_1 = true}, 0, 0xA1E2, "qol: Up+Select on controller 1 skipped: pause-pane code moved"},
      {{.up_a_on_controller_1 = true}, 0, 0xA19F, "qol: Up+Select on controller 1 skipped: pause-pane code moved"},
      {{.darken_thunderbird = true}, 0, 0x9274, "qol: dark Thunderbird room skipped: flash code moved"},
  };
  for (const Case& c : cases) {
    Ctx ctx = qol_ctx(c.q);
    // Flipping one bit changes the byte whatever value the layout gave it.
    ctx.rom.prg[*ctx.rom.cpu_offset(c.bank, c.address)] ^= 1;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(ctx.run_log, std::vector<std::string>{c.line});
    // A guard has to run before the first write; otherwise a routine, or one of two calls, would
    // be left behind in the image.
    EXPECT_TRUE(untouched(ctx.rom));
  }
}

}  // namespace
}  // namespace vl_rando::qol
