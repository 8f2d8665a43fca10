// The file-select hash: glyphs of a hash text, the heading it replaces, and when the pass draws it.
#include <gtest/gtest.h>

#include <functional>

#include "vl_rando/passes.hpp"
#include "vl_rando/seed.hpp"
#include "vl_rando/tests/hints_fixture.hpp"

namespace vl_rando::hints {
namespace {

using namespace testing;
using Line = std::array<uint8_t, 11>;

// Checks the hash line at three levels: the glyph conversion alone, the whole pass on a matching
// or altered heading, and the write on a ROM that is too short. Six characters become 11 tiles,
// with 0xF4 between neighbours, and letters count the same in either case. A heading that does not
// match is only logged, while an unusable hash text or a missing bank comes back as an error.
TEST(HintsHash, GlyphsOfAHashText) {
  const Line want = {0xD1, 0xF4, 0xDA, 0xF4, 0xD2, 0xF4, 0xDB, 0xF4, 0xD3, 0xF4, 0xDC};
  struct Case {
    std::string_view hash;
    Result<Line> want;
  } cases[] = {
      {"1A2B3C", want},
      {"1a2b3c", want},
      {"0Z. -?", Line{0xD0, 0xF4, 0xF3, 0xF4, 0xCF, 0xF4, 0xF4, 0xF4, 0xF6, 0xF4, 0x34}},
      {"!*,/09", Line{0x36, 0xF4, 0x32, 0xF4, 0x9C, 0xF4, 0xCE, 0xF4, 0xD0, 0xF4, 0xD9}},
      {"1A2B3", std::unexpected(RandoError::plain("hash \"1A2B3\" is not 6 characters"))},
      {"1A2B3C4", std::unexpected(RandoError::plain("hash \"1A2B3C4\" is not 6 characters"))},
      {"1A#B3C", std::unexpected(RandoError(RandoError::Kind::Text, "hash glyph '#'"))},
      // Six characters in seven bytes: counted as characters.
      {"1A2B3\xC3\xA9", std::unexpected(RandoError(RandoError::Kind::Text, "hash glyph '\xC3\xA9'"))},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_glyphs(c.hash), c.want) << c.hash;
  EXPECT_EQ(hash_glyphs("1A#B3C").error().message(), "text: hash glyph '#'");
}

TEST(HintsHash, TheHeadingIsReplacedOnlyWhereItIsFound) {
  struct Case {
    const char* what;
    // Alters the layout before the body is built from it, so the pass meets the changed heading as
    // part of the game.
    std::function<void(fx::Layout&)> change;
    bool found;
  } cases[] = {
      {"the game's heading", [](fx::Layout&) {}, true},
      {"another screen address", [](fx::Layout& l) { l.hints.heading[1] = 0x6B; }, false},
      {"another length", [](fx::Layout& l) { l.hints.heading[2] = 0x0C; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Layout l = fx::default_layout();
    c.change(l);
    Ctx ctx = hints_ctx(l);
    ctx.flags.cosmetic.disable_music = true;  // a cosmetic change alone shows the hash
    const auto done = apply(ctx);
    ASSERT_TRUE(done) << done.error().message();
    if (c.found) {
      // The hash covers the flags too, so it has to be computed from the context after
      // disable_music is set.
      const auto line = hash_glyphs(seed::hash_code(ctx.seed, ctx.flags));
      ASSERT_TRUE(line);
      EXPECT_EQ(bytes_at(ctx.rom, 5, kHeadingTiles, 11), std::vector<uint8_t>(line->begin(), line->end()));
      EXPECT_TRUE(ctx.run_log.empty());
    } else {
      // One differing byte of address or length is enough to hold back the write; the pass still
      // succeeds.
      EXPECT_TRUE(untouched(ctx.rom));
      EXPECT_EQ(ctx.run_log, std::vector<std::string>{"hints: file-select heading not found, hash not drawn"});
    }
  }
}

TEST(HintsHash, TheDefaultRecordLeavesTheScreen) {
  Ctx ctx = hints_ctx();
  // Guards the premise: if the fixture's flags left the default record, the pass would have reason
  // to draw the hash.
  ASSERT_EQ(ctx.flags, *flags::Flags::from_flag_string("1"));
  const auto done = apply(ctx);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(untouched(ctx.rom));
  EXPECT_TRUE(ctx.run_log.empty());
}

TEST(HintsHash, AMissingBankPassesTheRomErrorThrough) {
  rom::Rom rom = rom_of(fx::default_layout());
  // The heading lies in bank 5, the first bank cut off here.
  rom.prg.resize(5 * rom::kBankSize);  // banks 0-4 only
  const auto r = write_select_screen_hash(rom, "1A2B3C");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RandoError::Kind::Rom);
}

}  // namespace
}  // namespace vl_rando::hints
