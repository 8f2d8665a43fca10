// The walkthrough-wall and hidden-jar reveals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "vl_rando/passes.hpp"
#include "vl_rando/tests/hints_fixture.hpp"

namespace vl_rando::hints {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

// Low byte first, so 0xC0 followed by 0x9F reads as 0x9FC0. When bytes_at does not give exactly
// two bytes the result is 0, so the caller's comparison fails instead of the index running past
// the vector.
uint16_t word_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  const Bytes b = bytes_at(rom, bank, addr, 2);
  return b.size() == 2 ? uint16_t(b[0] | b[1] << 8) : 0;
}

// The two sites are judged one by one: a site whose tiles differ from the expected ones keeps its
// bytes and adds one log line, while the other site still becomes {2, 2}.
TEST(HintsReveal, WallsChangeWhereTheirTilesAre) {
  struct Case {
    const char* what;
    std::function<void(fx::Layout&)> change;
    Bytes bank4, bank5;
    std::vector<std::string> log;
  } cases[] = {
      {"both sites", [](fx::Layout&) {}, {2, 2}, {2, 2}, {}},
      {"bank 5 changed",
       [](fx::Layout& l) { l.hints.wall5 = {0x49, 0x48}; },
       {2, 2},
       {0x49, 0x48},
       {"hints: walkthrough tiles at 5:$81A3 already changed, left alone"}},
      {"bank 4 changed",
       [](fx::Layout& l) { l.hints.wall4 = {0x12, 0x47}; },
       {0x12, 0x47},
       {2, 2},
       {"hints: walkthrough tiles at 4:$818D already changed, left alone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The change has to go into the layout before hints_ctx builds the context from it.
    fx::Layout l = fx::default_layout();
    c.change(l);
    Ctx ctx = hints_ctx(l);
    // A site left alone is only a log entry, so the reveal must report success in all three cases.
    ASSERT_TRUE(reveal_walls(ctx));
    EXPECT_EQ(bytes_at(ctx.rom, 4, 0x818D, 2), c.bank4);
    EXPECT_EQ(bytes_at(ctx.rom, 5, 0x81A3, 2), c.bank5);
    EXPECT_EQ(ctx.run_log, c.log);
  }
}

TEST(HintsReveal, WallsOffLeaveTheirSitesUnread) {
  fx::Layout l = fx::default_layout();
  // With these bytes the wall reveal would log "already changed" for bank 4, so the empty log
  // below shows that the site was not looked at.
  l.hints.wall4 = {0, 0};
  Ctx ctx = hints_ctx(l);
  ctx.flags.hints.reveal_hidden_jars = true;
  ASSERT_TRUE(apply(ctx));
  EXPECT_TRUE(ctx.run_log.empty());
}

// Each hook site points at code that draws the enemies and then jumps where the site pointed; every
// draw site points at the bank's `draw`, every flag site holds $40.
TEST(HintsReveal, JarCodeInEachPalaceBank) {
  fx::Layout l = fx::default_layout();
  // Three different old targets, so that a jump to the wrong one shows up at its site.
  l.hints.jar_hooks = {0x8123, 0x8456, 0x9876};
  Ctx ctx = hints_ctx(l);
  const auto done = reveal_hidden_jars(ctx);
  ASSERT_TRUE(done) << done.error().message();
  struct Site {
    uint8_t bank;
    uint16_t hook;
    uint16_t old;
  } sites[] = {{4, 0x9497, 0x8123}, {4, 0xA997, 0x8456}, {5, 0x9497, 0x9876}};
  const Bytes draw = {0xA5, 0x01, 0x18, 0x69, 0x04, 0xB0, 0x0B, 0x85, 0x01, 0xA9, 0x00,
                      0x85, 0x02, 0xA2, 0x50, 0x4C, 0xC6, 0xF0, 0x60};
  for (const Site& s : sites) {
    SCOPED_TRACE(fmt::format("{}:${:04X}", s.bank, s.hook));
    const uint16_t main = word_at(ctx.rom, s.bank, s.hook);
    EXPECT_NE(main, s.old);
    // The last two bytes are the site's old target, low byte first: 0x8123 must appear as 0x23,
    // 0x81.
    EXPECT_EQ(bytes_at(ctx.rom, s.bank, main, 6),
              (Bytes{0x20, 0x3D, 0xDE, 0x4C, uint8_t(s.old), uint8_t(s.old >> 8)}));
    // The draw site lies 0xD8 past the hook, so 0x9497 gives 0x956F, the address read again below.
    const uint16_t d = word_at(ctx.rom, s.bank, uint16_t(s.hook + 0xD8));
    EXPECT_EQ(bytes_at(ctx.rom, s.bank, d, draw.size()), draw);
    EXPECT_EQ(bytes_at(ctx.rom, s.bank, uint16_t(s.hook + 0x43), 1), Bytes{0x40});
  }
  // main0, main1 and draw in bank 4's own pool; main0 and draw in bank 5's.
  EXPECT_EQ(word_at(ctx.rom, 4, 0x9497), 0x9FC0);
  // Each main takes 6 bytes, hence 0x9FC0, 0x9FC6 and then draw at 0x9FCC. Bank 5 has a single
  // main, so its draw follows directly, at 0xBF26.
  EXPECT_EQ(word_at(ctx.rom, 4, 0xA997), 0x9FC6);
  EXPECT_EQ(word_at(ctx.rom, 4, 0x956F), 0x9FCC);
  EXPECT_EQ(word_at(ctx.rom, 5, 0x9497), 0xBF20);
  EXPECT_EQ(word_at(ctx.rom, 5, 0x956F), 0xBF26);
  EXPECT_TRUE(ctx.rom.conflicts.empty());
}

TEST(HintsReveal, JarsWithoutFreeSpaceEndThePass) {
  Ctx ctx = hints_ctx();
  // Without pools there is nowhere to put the new code, and the pass must fail with a Rom error.
  ctx.rom.pools.clear();
  const auto done = reveal_hidden_jars(ctx);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, RandoError::Kind::Rom);
}

}  // namespace
}  // namespace vl_rando::hints
