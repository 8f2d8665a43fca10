// The pass "items" inside the driver, on the invented game body and, when VL_ROM names it, on the
// real game: shuffled placements come out beatable within the driver's attempts, and every
// overworld and town scene table holds item objects.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vl_rando/driver.hpp"
#include "vl_rando/items.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::items {
namespace {

using namespace logic_testing;
using flags::Tri;

flags::Flags shuffled() {
  flags::Flags f;
  f.start.shuffle_starting_items = f.start.shuffle_starting_spells = true;
  f.items.shuffle_palace_items = f.items.shuffle_overworld_items = Tri::On;
  return f;
}

void expect_beatable_runs(std::span<const uint8_t> body, bool verified, int seeds) {
  for (int seed = 0; seed < seeds; ++seed) {
    const std::string text = fmt::format("items {}", seed);
    const auto out = verified ? randomize_with(body, text, shuffled(), std::nullopt)
                              : randomize_unverified(body, text, shuffled(), std::nullopt);
    ASSERT_TRUE(out) << text << ": " << out.error().message();
    EXPECT_NE(out->spoiler.find("Collection order (major items):"), std::string::npos) << text;
  }
}

TEST(ItemsDriver, InventedBodyPlacesBeatably) {
  const auto body = fx::body(fx::build());
  expect_beatable_runs(body, false, 10);
  // Default flags: the pass writes nothing.
  const auto out = randomize_unverified(body, "seed", flags::Flags{}, std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->rom, body);
}

std::optional<std::vector<uint8_t>> real_body() {
  auto body = fx::vl_rom_body();
  if (!body) return std::nullopt;
  if (!*body) {
    ADD_FAILURE() << body->error();
    return std::nullopt;
  }
  return std::move(**body);
}

TEST(ItemsRealGame, FiftySeedsPlaceBeatably) {
  const auto body = real_body();
  if (!body) GTEST_SKIP() << "VL_ROM not set";
  expect_beatable_runs(*body, true, 50);
}

TEST(ItemsRealGame, EveryAreaSceneTableYieldsObjects) {
  const auto body = real_body();
  if (!body) GTEST_SKIP() << "VL_ROM not set";
  auto rom = rom::Rom::from_body(*body);
  ASSERT_TRUE(rom) << rom.error().message();
  Ctx ctx;
  ctx.rom = std::move(*rom);
  for (const SceneTable& t : kAreaTables) {
    EXPECT_FALSE(sideview_item_objects(ctx, std::span(&t, 1)).empty()) << int(t.bank) << fmt::format(" ${:04X}", t.address);
  }
}

}  // namespace
}  // namespace vl_rando::items
