// Community text: its own generator, the repeat line, and the text block's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vl_rando/passes.hpp"
#include "vl_rando/tests/hints_fixture.hpp"

namespace vl_rando::hints {
namespace {

using namespace testing;

// Runs the community text both through the whole pass and by `place_community_text` alone, then
// compares dialog messages before and after. These 22 message numbers may receive such a text; 16
// and 71 are treated apart, as the pair that shares one repeat line. A candidate keeps its old
// text when it is listed as used or when the packed block would grow too large.
constexpr uint16_t kCandidates[] = {4, 5, 6, 7, 8, 9, 10, 17, 19, 27, 39, 40, 56, 57, 58, 59, 60, 61, 72, 75, 88, 89};

TEST(HintsCommunity, SwitchingItOnChangesNoOtherHint) {
  // Both contexts start from the same seed, so any difference at the end comes from the one flag
  // that differs.
  Ctx runs[2] = {hints_ctx(), hints_ctx()};
  for (int on = 0; on < 2; ++on) {
    Ctx& ctx = runs[on];
    ctx.flags.hints.helpful_hints = flags::HelpfulHints::TownsSeparate;
    ctx.flags.hints.spell_item_hints = ctx.flags.hints.town_name_hints = flags::Tri::Random;
    ctx.flags.cosmetic.community_text = on == 1;
    const auto done = apply(ctx);
    ASSERT_TRUE(done) << done.error().message();
  }
  const Ctx &off = runs[0], &on = runs[1];
  // Equal generators show that community text takes no draw from the pass's own generator, which
  // would shift the hints and whatever draws after them.
  EXPECT_EQ(on.rng, off.rng);
  EXPECT_EQ(hint_lines(on), hint_lines(off));
  ASSERT_TRUE(on.state.text && off.state.text);
  size_t changed = 0;
  for (size_t n = 0; n < text::kMessages; ++n) {
    const bool community = std::ranges::find(kCandidates, n) != std::end(kCandidates) || n == 16 || n == 71;
    if (!community) {
      EXPECT_EQ(on.state.text->messages[n], off.state.text->messages[n]) << n;
    }
    if (community && on.state.text->messages[n] != off.state.text->messages[n]) ++changed;
  }
  // Counted apart from the loop's equality check, so that a candidate left untouched shows up as a
  // total below 24.
  EXPECT_EQ(changed, 24u) << "all 22 candidates and both repeat messages";
}

TEST(HintsCommunity, BothRepeatMessagesSayTheSame) {
  const std::set<text::Message> repeats = {encoded("YOU ALREADY\nKNOW THIS.\nGO\nPRACTICE."),
                                           encoded("AGAIN? I\nHAVE\nNOTHING NEW\nFOR YOU."),
                                           encoded("THAT IS ALL\nI KNOW.\nGOOD LUCK.")};
  std::set<text::Message> seen;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    Ctx ctx = hints_ctx(fx::default_layout(), seed);
    ASSERT_TRUE(place_community_text(ctx, {}));
    EXPECT_EQ(message(ctx, 16), message(ctx, 71));
    EXPECT_TRUE(repeats.contains(message(ctx, 16)));
    seen.insert(message(ctx, 16));
  }
  // The fixture gives all 12 contexts the same seed text, so a change of line must come from the
  // seed number.
  EXPECT_GT(seen.size(), 1u);
}

TEST(HintsCommunity, CandidatesInUsedKeepTheirText) {
  Ctx ctx = hints_ctx();
  const Ctx before = ctx;
  const uint16_t used[] = {4, 89};
  ASSERT_TRUE(place_community_text(ctx, used));
  EXPECT_EQ(message(ctx, 4), message(before, 4));
  EXPECT_EQ(message(ctx, 89), message(before, 89));
  EXPECT_NE(message(ctx, 5), message(before, 5));
}

TEST(HintsCommunity, ANearlyFullBlockTakesLaterTextsBack) {
  Ctx ctx = hints_ctx();
  auto t = text::table(ctx);
  ASSERT_TRUE(t);
  // Message 50 (no other message shares its bytes) grows until 60 bytes are left in the block.
  text::Message big = (*t)->messages[50];
  // Takes off the end byte so that the filling goes before it. The exact size asserted below holds
  // only if `set_bytes` puts one back.
  big.pop_back();
  for (size_t i = (*t)->pack().block.size(); i < text::kBlockSize - 60; ++i) big.push_back(uint8_t(0xDA + i % 26));
  ASSERT_TRUE((*t)->set_bytes(50, big));
  ASSERT_EQ((*t)->pack().block.size(), text::kBlockSize - 60);
  const Ctx before = ctx;
  ASSERT_TRUE(place_community_text(ctx, {}));
  EXPECT_LE(ctx.state.text->pack().block.size(), text::kBlockSize);
  size_t kept = 0, changed = 0;
  // The conditional picks which counter is raised. Both must end above zero: some texts fit into
  // the 60 bytes, others were taken back.
  for (uint16_t m : kCandidates) (message(ctx, m) == message(before, m) ? kept : changed)++;
  EXPECT_GT(kept, 0u);
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace vl_rando::hints
