// The side-view small items of the invented game body's overworld, town and palace scenes, and the
// P-bag steps.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/items.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::items {
namespace {

using namespace logic_testing;
using world::ItemId;
using world::SceneItem;

Ctx items_ctx(const fx::Layout& l = fx::default_layout(), uint64_t seed = 1) {
  Ctx ctx = pass_ctx("items", l, seed);
  auto w = world::World::vanilla(ctx.vanilla);
  if (!w) {
    ADD_FAILURE() << w.error().message();
    return ctx;
  }
  ctx.state.world = std::move(*w);
  return ctx;
}

// The default area scenes: banks 1, 2 and 3 lay theirs out from $9800, 15 bytes each with the
// item byte last; West Realm slot 14's item byte lies in a scene of bank 1.
const std::vector<SceneItem> kAreaObjects = {
    {0x4FD2, 10}, {0x580E, 8},  {0x581D, 16}, {0x582C, 18}, {0x583B, 17}, {0x980E, 11},
    {0x981D, 0},  {0x982C, 13}, {0x983B, 8},  {0xD80E, 16}, {0xD81D, 12},
};

std::vector<uint8_t> sorted_bytes(const std::vector<SceneItem>& objs, const rom::Rom& rom) {
  std::vector<uint8_t> out;
  for (const SceneItem& s : objs) out.push_back(rom.prg[s.offset]);
  std::ranges::sort(out);
  return out;
}

TEST(SideviewObjects, AreaScenesOnceEach) {
  // A scene of length 5, an item byte at the length, a floor change with id $0F and position
  // $D4, and a scene two slots point at give nothing more than the list.
  const Ctx ctx = items_ctx();
  EXPECT_EQ(sideview_item_objects(ctx, kAreaTables), kAreaObjects);
}

TEST(SideviewObjects, EntriesAndBanks) {
  Ctx ctx = items_ctx();
  const uint32_t table = 0x4523;  // bank 1 $8523
  // A fixed-bank entry: a scene at $F000 of the last bank.
  const std::vector<uint8_t> s = fx::scene(18);
  const uint32_t at = fixed(ctx.rom, 0xF000);
  std::copy(s.begin(), s.end(), ctx.rom.prg.begin() + at);
  ctx.rom.prg[table + 2 * 10] = 0x00, ctx.rom.prg[table + 2 * 10 + 1] = 0xF0;
  // An entry below $8000 is no scene.
  ctx.rom.prg[table + 2 * 11] = 0x00, ctx.rom.prg[table + 2 * 11 + 1] = 0x7F;
  const std::array<SceneTable, 2> tables = {{{1, 0x8523}, {9, 0x8523}}};  // bank 9 does not exist
  const auto objs = sideview_item_objects(ctx, tables);
  EXPECT_NE(std::ranges::find(objs, SceneItem{uint32_t(at + s.size() - 1), 18}), objs.end());
  EXPECT_EQ(objs.size(), 4u);  // three of bank 1's table 0 (one scene twice) and the fixed one
}

TEST(AreaSmallItems, PermutedInPlaceOutsideTheLocations) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    Ctx ctx = items_ctx(fx::default_layout(), seed);
    std::vector<SceneItem> kept;
    for (const SceneItem& s : kAreaObjects)
      if (s.offset != 0x4FD2 && s.byte != 0) kept.push_back(s);
    const auto before = sorted_bytes(kept, ctx.rom);
    auto n = shuffle_area_small_items(ctx);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, kept.size());
    EXPECT_EQ(sorted_bytes(kept, ctx.rom), before);
    std::vector<Claimed> want;
    for (const SceneItem& s : kept) want.push_back({s.offset, 1});
    EXPECT_EQ(runs(ctx.rom), want);  // the location's byte and the Candle are left alone
  }
  // Nothing to permute: no draw.
  fx::Layout l = fx::default_layout();
  l.area_scenes = {};
  Ctx ctx = items_ctx(l);
  const rng::Rng before = ctx.rng;
  EXPECT_EQ(shuffle_area_small_items(ctx), size_t{0});
  EXPECT_EQ(ctx.rng, before);
}

TEST(PalaceSmallItems, ExtraKeysWithoutDrawsElseSmallItems) {
  for (bool keys : {true, false}) {
    SCOPED_TRACE(keys);
    Ctx ctx = items_ctx(fx::default_layout(), 3);
    // The keys of palaces 1 and 3; the first one's byte is made a location of the placement.
    std::vector<uint32_t> key_bytes;
    for (const SceneItem& s : sideview_item_objects(ctx, kPalaceTables))
      if (s.byte == ItemId::SmallKey.value) key_bytes.push_back(s.offset);
    ASSERT_EQ(key_bytes.size(), 2u);
    world::ItemLoc owned;
    owned.offsets = std::vector<uint32_t>{key_bytes[0]};
    ctx.state.world.locs.push_back(owned);
    const rng::Rng before = ctx.rng;
    auto n = reroll_palace_small_items(ctx, keys);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(ctx.rng == before, keys);
    EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{key_bytes[1], 1}}));
    const ItemId got{ctx.rom.prg[key_bytes[1]]};
    EXPECT_TRUE(keys ? got == ItemId::SmallKey : got.is_small()) << int(got.value);
  }
}

TEST(PbagSteps, FourRangesAtTheFixedBank) {
  for (size_t banks : {8u, 16u}) {
    fx::Layout l = fx::default_layout();
    l.prg_banks = banks;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      Ctx ctx = items_ctx(l, seed);
      auto steps = shuffle_pbag_amounts(ctx);
      ASSERT_TRUE(steps) << steps.error().message();
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_GE((*steps)[k], 5 + 2 * k);
        EXPECT_LE((*steps)[k], 9 + 2 * k);
      }
      const uint32_t at = banks == 8 ? 0x1E7F0 : 0x3E7F0;
      EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{at, 4}}));
      EXPECT_TRUE(std::equal(steps->begin(), steps->end(), ctx.rom.prg.begin() + at));
    }
  }
}

TEST(CurrentOffset, FixedBankMovesToTheLastBank) {
  rom::Rom small, big;
  small.prg.resize(0x20000);
  big.prg.resize(0x40000);
  EXPECT_EQ(current_offset(small, 0x1E7F0), 0x1E7F0u);
  EXPECT_EQ(current_offset(big, 0x1C000), 0x3C000u);
  EXPECT_EQ(current_offset(big, 0x1FFFF), 0x3FFFFu);
  EXPECT_EQ(current_offset(big, 0x1BFFF), 0x1BFFFu);
  EXPECT_EQ(current_offset(big, 0x20000), 0x20000u);
}

}  // namespace
}  // namespace vl_rando::items
