// The enemies pass on the real game when VL_ROM names it: every guard its patches expect is
// there, every area's lists are found, and every option on leaves lists that read back whole
// and ground enemies on rows that are open in each of their rooms.
#include <gtest/gtest.h>

#include "vl_rando/enemies.hpp"
#include "vl_rando/enemies/shuffle.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::enemies {
namespace {

using namespace logic_testing;

// Without VL_ROM the context is empty and the test skips instead of failing. Otherwise it reads
// the untouched bytes at fixed bank and address pairs, so a ROM that differs at one of these
// places fails here and not halfway through a patch.
TEST(EnemiesRealGame, GuardsArePresent) {
  auto ctx = real_game_ctx("enemies", 7);
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  EXPECT_EQ(bytes_at(ctx->rom, 4, 0x9912, 5), (std::vector<uint8_t>{0xA4, 0x10, 0x16, 0xC2, 0xA9}));
  EXPECT_EQ(bytes_at(ctx->rom, 7, 0xE2FD, 1), std::vector<uint8_t>{0xA9});
  EXPECT_EQ(bytes_at(ctx->rom, 7, 0xE303, 1), std::vector<uint8_t>{0xA9});
  EXPECT_EQ(bytes_at(ctx->rom, 5, 0xA0A7, 1), std::vector<uint8_t>{0xC9});
  // Each divisor is the address of an operand, so its opcode sits one byte earlier. 0xA9 is the
  // 6502's load-immediate.
  for (const data::Boss& b : data::bosses())
    for (uint16_t operand : b.divisors)
      EXPECT_EQ(bytes_at(ctx->rom, 4, uint16_t(operand - 1), 1), std::vector<uint8_t>{0xA9}) << b.name;
}

TEST(EnemiesRealGame, EveryOption) {
  auto ctx = real_game_ctx("enemies", 7);
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  for (auto areas : {shuffle::overworld_areas(), shuffle::palace_areas()})
    for (size_t i = 0; i < areas.size(); ++i) {
      // Collecting one area at a time names an area that yields no lists; a collection over all of
      // them would hide it behind the others.
      auto sites = shuffle::collect_lists(ctx->rom, areas.subspan(i, 1));
      ASSERT_TRUE(sites) << sites.error().message();
      EXPECT_FALSE(sites->empty()) << areas[i].name;
    }

  flags::EnemyFlags& e = ctx->flags.enemies;
  e.shuffle_overworld_enemies = e.shuffle_palace_enemies = e.mix_large_and_small = flags::Tri::On;
  e.dripper_enemy = flags::DripperEnemy::EasierGroundEnemiesFullHp;
  e.enemy_hp = e.boss_hp = flags::EnemyLife::Wide;
  e.shuffle_xp_stealers = e.shuffle_xp_stolen_amount = true;
  e.sword_immunity = flags::SwordImmunity::Shuffle;
  e.xp_drops = flags::XpEffectiveness::Random;
  ctx->flags.palaces.aggressive_thunderbird = true;
  ASSERT_TRUE(apply(*ctx));
  // Success from apply is not enough here: a "not found" line in the run log also fails the test.
  for (const std::string& line : ctx->run_log) EXPECT_EQ(line.find("not found"), std::string::npos) << line;
  // GuardsArePresent sees 0xA4 at this address before the pass. 0x20, the 6502's JSR, shows that
  // the patch was written.
  EXPECT_EQ(bytes_at(ctx->rom, 4, 0x9912, 1), std::vector<uint8_t>{0x20});
  const auto lines = section(*ctx, "Enemies");
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Drippers"); }),
            lines.end());

  for (auto areas : {shuffle::overworld_areas(), shuffle::palace_areas()}) {
    auto sites = shuffle::collect_lists(ctx->rom, areas);
    ASSERT_TRUE(sites);
    for (const shuffle::ListSite& site : *sites) {
      // Both reads use the same address, because lists are rewritten in place. The equal sizes
      // asserted below let entry k of one be compared with entry k of the other.
      auto now = shuffle::read_list(ctx->rom, site.bank, site.address);
      auto old = shuffle::read_list(ctx->vanilla, site.bank, site.address);
      ASSERT_TRUE(now && old);
      ASSERT_EQ(now->size(), old->size());
      const std::string where = fmt::format("bank {} ${:04X}", site.bank, site.address);
      std::vector<uint8_t> encoded;
      for (const shuffle::Enemy& en : *now) {
        // Encoding the decoded entries again must give the bytes that follow the length byte, two
        // per entry.
        const auto b = shuffle::encode(en);
        encoded.insert(encoded.end(), b.begin(), b.end());
      }
      if (!now->empty()) {
        EXPECT_EQ(bytes_at(ctx->rom, site.bank, uint16_t(site.address + 1), encoded.size()), encoded) << where;
      }
      const shuffle::EnemySets& sets = shuffle::sets_of(site.kind);
      for (size_t k = 0; k < now->size(); ++k) {
        const shuffle::Enemy& n = (*now)[k];
        // Unchanged entries are skipped because the game may have put them anywhere, kinds past
        // kLarge because they are not ground enemies, and rows past 12 because a grid ends there.
        if (n == (*old)[k] || shuffle::kind_in(sets, n.id) > shuffle::kLarge || n.y > 12) continue;
        if ((site.kind == 2 || site.kind == 3) && n.id == 29) continue;  // row 9, placed without the grids
        // A list can serve several rooms, so the cell has to be open in each one's grid.
        for (const sideview::Grid& g : site.grids)
          EXPECT_FALSE(sideview::blocks(g.at(n.x, n.y))) << where << " entry " << k << " id " << int(n.id);
      }
    }
  }
}

}  // namespace
}  // namespace vl_rando::enemies
