// The dialog table and the patch passes on the real game, when VL_ROM names it: the messages read,
// pack and come back; the wizard shortcuts and New Kasuto's threshold are where the passes look;
// with every option on, no guard finds other bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "vl_rando/cosmetic.hpp"
#include "vl_rando/qol.hpp"
#include "vl_rando/tests/logic_fixture.hpp"
#include "vl_rando/tests/patch_fixture.hpp"
#include "vl_rando/text.hpp"
#include "vl_rando/towns.hpp"

namespace vl_rando {
namespace {

using namespace testing;

// The messages are read twice from one ROM, before and after the write, so the final comparison
// covers reading, packing and writing together. A mistake in packing that still yields a readable
// table shows up as a differing message.
TEST(PatchRealGame, MessagesPackAndRoundTrip) {
  auto ctx = logic_testing::real_game_ctx();
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  auto m = text::read_vanilla_messages(ctx->rom);
  ASSERT_TRUE(m) << m.error().message();
  text::TextTable t{*m, true};
  const text::Packed p = t.pack();
  std::printf("98 messages pack into %zu of %zu bytes\n", p.block.size(), text::kBlockSize);
  // A block of exactly kBlockSize bytes still fits, so the bound is inclusive.
  EXPECT_LE(p.block.size(), text::kBlockSize);
  ctx->rom.set_writer("text");
  ASSERT_TRUE(t.write(ctx->rom));
  auto back = text::read_vanilla_messages(ctx->rom);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *m);
}

TEST(PatchRealGame, TownTables) {
  auto ctx = logic_testing::real_game_ctx();
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  auto found = towns::find_shortcuts(ctx->rom);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), 11u);
  // Order matters as well as count: entry 0 must be room 36 and entry 10 room 46. The loop runs to
  // the size found, so a wrong count above fails the test without reading past the end.
  for (size_t k = 0; k < found->size(); ++k) EXPECT_EQ((*found)[k].room, 36 + k);
  // byte_at gives 0 for an address it cannot read, so expecting 7 also fails if the address is
  // unreadable.
  EXPECT_EQ(byte_at(ctx->rom, 7, towns::kKasutoThreshold), 7);
}

TEST(PatchRealGame, EveryOptionFindsItsCode) {
  auto ctx = logic_testing::real_game_ctx();
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  flags::Flags& f = ctx->flags;
  f.towns = {.randomize_new_kasuto_jar_requirements = true, .shorten_wizards = true};
  f.qol = {.fast_text = true,
           .bug_fixes = true,
           .remove_flashing = true,
           .darken_thunderbird = true,
           .fast_spell_casting = true,
           .up_a_on_controller_1 = true,
           .beep_threshold = flags::BeepThreshold::HalfBar,
           .beep_frequency = flags::BeepFrequency::HalfSpeed};
  const flags::NesColor r = flags::NesColor::random();
  f.cosmetic.tunic = f.cosmetic.skin_tone = f.cosmetic.tunic_outline = f.cosmetic.shield_tunic = r;
  f.cosmetic.beam_sprite = flags::BeamSprite::Rock;
  f.cosmetic.shuffle_sprite_palettes = true;
  f.cosmetic.disable_music = true;
  // The four functions share one signature, which lets a single list of pairs hold them. They run
  // in turn on the same ROM, each under its own writer name, and the first error ends the test
  // before a later pass meets a half-patched ROM.
  for (auto [name, body] : {std::pair{"towns", &towns::apply}, std::pair{"qol", &qol::apply},
                            std::pair{"cosmetic", &cosmetic::apply}, std::pair{"text", &text::flush}}) {
    ctx->rom.set_writer(name);
    auto done = body(*ctx);
    ASSERT_TRUE(done) << name << ": " << done.error().message();
  }
  // A returned success is not enough here: a pass that logs a line containing "skipped" fails the
  // test too.
  for (const std::string& line : ctx->run_log) EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
  EXPECT_TRUE(ctx->rom.conflicts.empty());
  EXPECT_TRUE(ctx->state.kasuto_containers);
}

}  // namespace
}  // namespace vl_rando
