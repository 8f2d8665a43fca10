// The start, stats and drops passes on the real game when VL_ROM names it: the guards their
// patches expect are there, the experience digit tiles follow from the values, and the vanilla
// world needs no relaxing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vl_rando/start.hpp"
#include "vl_rando/stats.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando {
namespace {

using namespace logic_testing;

TEST(LogicRealGame, PatchGuardsArePresent) {
  auto ctx = real_game_ctx("stats");
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  EXPECT_EQ(bytes_at(ctx->rom, 0, 0x9F7A, 5), (std::vector<uint8_t>{0xBD, 0x77, 0x07, 0xC9, 0x08}));
  EXPECT_EQ(bytes_at(ctx->rom, 7, 0xE89F, 1), std::vector<uint8_t>{0xC9});
  EXPECT_EQ(bytes_at(ctx->rom, 7, 0xE8AD, 3), (std::vector<uint8_t>{0xBD, 0x1B, 0x05}));
}

TEST(LogicRealGame, DigitTilesFollowFromTheExperienceValues) {
  auto ctx = real_game_ctx("stats");
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  const auto values = stats::read_experience(ctx->rom);
  ASSERT_TRUE(values) << values.error().message();
  ASSERT_TRUE(stats::write_experience(ctx->rom, *values));
  const auto before = bytes_at(ctx->vanilla, 0, 0x9E32, 72), after = bytes_at(ctx->rom, 0, 0x9E32, 72);
  std::string differ;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i])
      differ += fmt::format(" tile {} of value {}: {:02X} -> {:02X}", i, i % 24, before[i], after[i]);
  EXPECT_EQ(differ, "");
}

TEST(LogicRealGame, TheVanillaWorldNeedsNoRelaxing) {
  auto ctx = real_game_ctx("start");
  if (!ctx) GTEST_SKIP() << "VL_ROM not set";
  ASSERT_TRUE(start::apply(*ctx));
  EXPECT_TRUE(ctx->run_log.empty()) << ctx->run_log.front();
  EXPECT_EQ(ctx->state.world.unbeatable_reason(), std::nullopt);
}

}  // namespace
}  // namespace vl_rando
