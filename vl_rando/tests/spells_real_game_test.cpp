// The spells pass and the assembled patch features on the real game when VL_ROM names it: every
// site they guard holds, and every option installs with its spoiler line.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/asm_features.hpp"
#include "vl_rando/spells.hpp"
#include "vl_rando/start.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando {
namespace {

using namespace logic_testing;

// No pass is applied in this test before the check, so the bytes listed are what the patches
// expect to find, not what they leave behind.
TEST(SpellsRealGame, EverySiteHolds) {
  auto ctx = logic_testing::real_game_ctx();
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  struct Site {
    uint8_t bank;
    uint16_t address;
    std::vector<uint8_t> bytes;
  } sites[] = {
      {0, 0x8E69, {0x69}},       {0, 0x91DE, {0xA9}},       {3, 0xB52B, {0x90}},
      {3, 0xB4C2, {0x29, 0x10}}, {3, 0xB4CE, {0x09, 0x10}}, {3, 0xB4DA, {0x29, 0x04}},
      {3, 0xB4E6, {0x09, 0x04}}, {0, 0x985C, {0xD0}},       {0, 0x8E10, {0xA9}},
      {0, 0x8E18, {0x8D}},       {0, 0x8DFB, {0xB9}},       {0, 0x93FD, {0xA5, 0x70, 0xD9, 0xB3, 0x93}},
      {0, 0x940E, {0xD9, 0xB3, 0x93}}, {0, 0x9458, {0xB9, 0xB7, 0x93}}, {0, 0x984A, {0x29, 0x10}},
      {7, 0xE361, {0xA9, 0xFE, 0x8D, 0x7D, 0x05}}, {7, 0xE3B3, {0xB9, 0x6C, 0xE3, 0x85, 0x70}},
      {7, 0xE590, {0x0E, 0x7D, 0x05}}, {0, 0xBFEC, std::vector<uint8_t>(13, 0xFF)},
  };
  for (const Site& s : sites) EXPECT_EQ(spells::site(*ctx, s.bank, s.address, s.bytes, "site"), true) << s.address;
  // Bank 0 was checked above for 13 bytes of 0xFF from $BFEC through $BFF8; banks 1 to 6 need 6
  // there, through $BFF1. The cast to int keeps the bank from printing as a character.
  for (uint8_t b = 1; b <= 6; ++b)
    EXPECT_EQ(spells::site(*ctx, b, 0xBFEC, std::vector<uint8_t>(6, 0xFF), "site"), true) << int(b);
}

TEST(SpellsRealGame, EveryOptionInstalls) {
  auto ctx = logic_testing::real_game_ctx();
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  flags::SpellFlags& s = ctx->flags.spells;
  s.shuffle_life_refill = s.jump_always_on = s.dash_always_on = s.permanent_beam_sword = true;
  s.shuffle_spell_locations = s.disable_magic_container_requirements = flags::Tri::On;
  s.randomize_spell_spell_enemy = s.swap_up_and_down_stab = flags::Tri::On;
  // Set along with dash_always_on, so the two Dash options must install together; each has its own
  // line in the list below.
  s.fire_option = flags::FireOption::ReplaceWithDash;
  ctx->flags.enemies.randomize_knockback = true;
  // The three passes write to one ROM in this order, each under its own writer name. The conflict
  // list is checked after the last pass, so it covers them together.
  ctx->rom.set_writer("start");
  ASSERT_TRUE(start::apply(*ctx));
  ctx->rom.set_writer("spells");
  ASSERT_TRUE(spells::apply(*ctx));
  ctx->rom.set_writer("asm_features");
  const auto done = asm_features::apply(*ctx);
  ASSERT_TRUE(done) << done.error().message();
  const auto lines = section(*ctx, "Spells");
  for (std::string_view want :
       {"Life spell refill", "Spell spell creates enemy", "Wizards need no magic containers",
        "Mido teaches upstab, Darunia teaches downstab", "Jump spell height is always on",
        "Sword beam fires at any health", "Nabooru wizard", "Fire is replaced by Dash", "Dash speed is always on"}) {
    // Matching a fragment anywhere in the section leaves the order and the rest of each line free.
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.find(want) != std::string::npos; }))
        << want;
  }
  // The knockback option belongs to the enemies flags, so its line is expected in this section and
  // not under Spells.
  EXPECT_EQ(section(*ctx, "Enemies").size(), 1u);
  EXPECT_TRUE(ctx->rom.conflicts.empty());
}

}  // namespace
}  // namespace vl_rando
