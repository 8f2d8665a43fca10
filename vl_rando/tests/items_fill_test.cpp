// The assumed fill and the small-item slots on toy worlds.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/items.hpp"
#include "vl_rando/tests/items_fixture.hpp"

namespace vl_rando::items {
namespace {

using namespace items_testing;
using I = ItemId;
using R = Requirement;

// The result says whether each major item found a reachable place. Even when it is false the items
// are still placed, which the cases with a fallback rely on.
TEST(AssumedFill, ToyWorlds) {
  struct Case {
    const char* what;
    std::vector<ToyLoc> locs;
    Groups groups;
    bool result;
    // Per location, the item it holds afterwards; empty: not checked.
    std::vector<std::optional<ItemId>> want;
    bool draws;
  };
  const Case cases[] = {
      {"one major, one reachable place: no draw", {{I::Candle}}, {{0}}, true, {I::Candle}, false},
      {"a Heart Container is spread like a small item, even where nothing reaches",
       {{I::HeartContainer, R::never()}}, {{0}}, true, {I::HeartContainer}, false},
      {"a Magic Container is a major: an unreachable place gives false",
       {{I::MagicContainer, R::never()}}, {{0}}, false, {I::MagicContainer}, false},
      {"the reachable place used up: the next major takes the unreachable one",
       {{I::Glove}, {I::Candle, R::never()}}, {{0, 1}}, false, {}, true},
      {"a location outside the groups keeps its item",
       {{I::Glove}, {I::Raft}}, {{0}}, true, {I::Glove, I::Raft}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world::World w = toy_world(c.locs);
    rng::Rng rng = rng::Rng::from_seed(7);
    // A copy of the generator from before the fill; if the two differ afterwards, the fill has
    // drawn from it. Groups with a single location must leave it untouched.
    const rng::Rng before = rng;
    EXPECT_EQ(assumed_fill(w, rng, c.groups), c.result);
    EXPECT_EQ(rng != before, c.draws);
    // The case with two items in one group gives no expected list, since which of them takes the
    // open place depends on the draw.
    if (!c.want.empty()) {
      EXPECT_EQ(items_of(w), c.want);
    }
  }
}

TEST(AssumedFill, ReachablePlacementGoesOnAfterAFallback) {
  // L0 always, L1 never; Glove and Candle: whichever goes first takes L0, the other L1.
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    world::World w = toy_world({{I::Glove}, {I::Candle, R::never()}});
    rng::Rng rng = rng::Rng::from_seed(seed);
    // One of the two majors has to settle for the closed L1, so the result is false for each seed,
    // in either order.
    EXPECT_FALSE(assumed_fill(w, rng, {{0, 1}}));
    auto got = items_of(w);
    // Sorting removes the seed's influence on the order; what remains to check is that no item was
    // lost or doubled. The expected list therefore has to stand in ascending item order.
    std::ranges::sort(got);
    EXPECT_EQ(got, (std::vector<std::optional<ItemId>>{I::Candle, I::Glove}));
  }
}

TEST(AssumedFill, NeverLocksAnItemBehindItself) {
  // L1 needs the Glove, L2 the Candle, L3 both: the Glove never lands in L1 or L3, the Candle
  // never in L2 or L3, and the whole group stays collectable.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // At the start only L0 and L4 are open. If the Glove went to L1, which needs the Glove,
    // neither could be collected, and the solver below would leave L1 untaken.
    world::World w = toy_world({{I::Glove},
                                {I::Candle, R::item(I::Glove)},
                                {I::Raft, R::item(I::Candle)},
                                {I::SmallKey, R::all({I::Glove, I::Candle})},
                                {I::BlueJar}});
    rng::Rng rng = rng::Rng::from_seed(seed);
    ASSERT_TRUE(assumed_fill(w, rng, {{0, 1, 2, 3, 4}})) << seed;
    const auto reach = w.solve_from(w.start_inventory);
    // The solver starts from the starting inventory alone, so a location counts as taken only if
    // the placed items really open it.
    EXPECT_TRUE(std::ranges::all_of(reach.taken, [](bool b) { return b; })) << seed;
    auto got = items_of(w);
    std::ranges::sort(got);
    EXPECT_EQ(got, (std::vector<std::optional<ItemId>>{I::Candle, I::Glove, I::Raft, I::SmallKey, I::BlueJar}));
  }
}

TEST(AssumedFill, MinorsStayInTheirGroup) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    // The first group holds three small or container items, the second four empty locations and
    // the Hammer.
    world::World w = toy_world({{I::SmallKey}, {I::BlueJar}, {I::HeartContainer}, {}, {}, {}, {}, {I::Hammer}});
    rng::Rng rng = rng::Rng::from_seed(seed);
    EXPECT_TRUE(assumed_fill(w, rng, {{0, 1, 2}, {3, 4, 5, 6, 7}}));
    std::vector<std::optional<ItemId>> first(3), second;
    for (size_t i = 0; i < 3; ++i) first[i] = w.locs[i].item;
    for (size_t i = 3; i < 8; ++i) second.push_back(w.locs[i].item);
    std::ranges::sort(first);
    EXPECT_EQ(first, (std::vector<std::optional<ItemId>>{I::SmallKey, I::HeartContainer, I::BlueJar}));
    // Empty locations take part as well: the Hammer may end up in any of the five, and four must
    // still be empty afterwards.
    EXPECT_EQ(std::ranges::count(second, std::optional<ItemId>{}), 4);
    EXPECT_EQ(std::ranges::count(second, std::optional<ItemId>{I::Hammer}), 1);
  }
}

TEST(MinorSlots, RomSmallItemsOfAllGroupsOnce) {
  world::World w = toy_world({{I::Glove},
                              {I::SmallKey},
                              {I::OneUp},
                              {I::Pbag500},
                              {I::RedJar, {}, false},  // no ROM byte
                              {I::HeartContainer},
                              {}});
  // Location 1 is in both groups but appears once, and the result is ascending although the groups
  // are not. Left out are 0 (a major), 4 (no ROM byte), 5 (a Heart Container, although the fill
  // spreads it like a small item) and 6 (empty).
  EXPECT_EQ(minor_slots(w, {{3, 1, 0, 4}, {2, 1, 5, 6}}), (std::vector<size_t>{1, 2, 3}));
  EXPECT_TRUE(minor_slots(w, {}).empty());
}

}  // namespace
}  // namespace vl_rando::items
