// The pass "items": the plan, the attempts on toy worlds and on the invented game body's world,
// starting and quest items, the count adjustment, duplicates, the chain guard, the item bytes and
// tiles, and the item spoiler.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "vl_rando/items.hpp"
#include "vl_rando/items/pieces.hpp"
#include "vl_rando/tests/items_fixture.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::items {
namespace {

using namespace logic_testing;
using namespace items_testing;
using flags::Tri;
using world::LocCategory;
using world::LocKey;
using I = ItemId;
using R = Requirement;

// ASSERT macros cannot be used in a function that returns a value, so a world that cannot be built
// is recorded with ADD_FAILURE and the context is returned without it. The test is then marked as
// failed but keeps running.
Ctx fixture_ctx(const fx::Layout& l = fx::default_layout(), uint64_t seed = 1) {
  Ctx ctx = pass_ctx("items", l, seed);
  auto w = world::World::vanilla(ctx.vanilla);
  if (!w) {
    ADD_FAILURE() << w.error().message();
    return ctx;
  }
  ctx.state.world = std::move(*w);
  return ctx;
}

// Only the world is a toy; the ROM still comes from the fixture layout. The bank count sets the
// PRG size at 16 KiB a bank: 8 banks are 0x20000 bytes, 16 are 0x40000.
Ctx toy_ctx(world::World w, uint64_t seed = 1, size_t banks = 8) {
  fx::Layout l = fx::default_layout();
  l.prg_banks = banks;
  Ctx ctx = pass_ctx("items", l, seed);
  ctx.state.world = std::move(w);
  return ctx;
}

// Compares against an engaged optional, so empty locations are not counted.
size_t count_of(const world::World& w, ItemId id) {
  return size_t(std::ranges::count(w.locs, std::optional<ItemId>(id), &world::ItemLoc::item));
}

// A dependent option holds only together with its shuffles, but a field set to Random costs its
// draw either way. The number of draws thus follows from the flags alone and not from the outcome
// of earlier draws.
TEST(ItemPlan, RandomFieldsDrawAndDependentsNeedTheirShuffles) {
  struct Case {
    const char* what;
    std::function<void(flags::ItemFlags&)> set;
    std::function<void(ItemPlan&)> want;
    // How many times resolve must draw from the pass generator for these flags.
    int draws;
  };
  const Case cases[] = {
      {"all off", [](flags::ItemFlags&) {}, [](ItemPlan&) {}, 0},
      {"mix On with both shuffles",
       [](flags::ItemFlags& f) {
         f.shuffle_palace_items = f.shuffle_overworld_items = f.mix_overworld_and_palace_items = Tri::On;
       },
       [](ItemPlan& p) { p.shuffle_palace_items = p.shuffle_overworld_items = p.mix_overworld_and_palace_items = true; },
       0},
      {"mix Random with one shuffle draws and stays false",
       [](flags::ItemFlags& f) {
         f.shuffle_palace_items = Tri::On;
         f.mix_overworld_and_palace_items = Tri::Random;
       },
       [](ItemPlan& p) { p.shuffle_palace_items = true; }, 1},
      {"P-bag caves On without the overworld shuffle",
       [](flags::ItemFlags& f) { f.include_pbag_caves = Tri::On; }, [](ItemPlan&) {}, 0},
      {"P-bag caves On with it",
       [](flags::ItemFlags& f) { f.include_pbag_caves = f.shuffle_overworld_items = Tri::On; },
       [](ItemPlan& p) { p.include_pbag_caves = p.shuffle_overworld_items = true; }, 0},
      {"every field Random at ninety percent: ten draws",
       [](flags::ItemFlags& f) {
         f.shuffle_palace_items = f.shuffle_overworld_items = f.mix_overworld_and_palace_items = Tri::Random;
         f.include_pbag_caves = f.include_spells = f.include_sword_techs = f.include_quest_items = Tri::Random;
         f.start_with_spell_items = f.shuffle_pbag_amounts = f.palaces_contain_extra_keys = Tri::Random;
       },
       nullptr, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ctx ctx;
    ctx.rng = rng::Rng::from_seed(5);
    // Sets the chance for Random fields to nine in ten, which the replay below has to use as well.
    ctx.flags.start.random_flag_rate = flags::RandomFlagRate::NinetyPercent;
    c.set(ctx.flags.items);
    // Copied before resolve runs. Making the expected number of draws on the copy must lead to the
    // same generator state, so one draw too many or too few is noticed.
    rng::Rng replay = ctx.rng;
    const ItemPlan got = resolve(ctx);
    for (int i = 0; i < c.draws; ++i) replay.chance(9, 10);
    EXPECT_EQ(ctx.rng, replay);
    // The case with a null function has no fixed plan, since its fields depend on the draws; only
    // the rule between them is checked.
    if (c.want) {
      ItemPlan want;
      c.want(want);
      EXPECT_EQ(got, want);
    } else {
      // Fails only when mix is true while one of the two shuffles is false.
      EXPECT_EQ(got.mix_overworld_and_palace_items,
                got.mix_overworld_and_palace_items && got.shuffle_palace_items && got.shuffle_overworld_items);
    }
  }
}

TEST(ItemsPass, DefaultFlagsWriteNothing) {
  Ctx ctx = fixture_ctx();
  // The pass works on the world in the context, so the comparison needs a copy taken beforehand.
  const world::World before = ctx.state.world;
  ASSERT_TRUE(apply(ctx));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(section(ctx, kSection).empty());
  EXPECT_TRUE(ctx.run_log.empty());
  EXPECT_EQ(ctx.state.world.locs, before.locs);
}

TEST(ItemsPass, UnbuiltWorldIsLeftAlone) {
  Ctx ctx = toy_ctx(toy_world({{I::Glove, R::never(), true, LocCategory::Plain, true}}));
  // toy_world sets this flag; clearing it makes the world count as unbuilt. The location is
  // required and out of reach, so a pass that went on regardless would end in a retry error
  // instead of succeeding.
  ctx.state.world.check_beatable = false;
  ctx.flags.items.shuffle_overworld_items = Tri::On;
  ASSERT_TRUE(apply(ctx));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_EQ(ctx.state.world.locs[0].item, I::Glove);
}

TEST(ItemsPass, ShufflesPlaceBeatablyOnTheFixtureWorld) {
  struct Case {
    Tri palace, overworld, mix, caves;
  };
  const Case cases[] = {{Tri::On, Tri::Off, Tri::Off, Tri::Off},
                        {Tri::Off, Tri::On, Tri::Off, Tri::On},
                        {Tri::On, Tri::On, Tri::Off, Tri::Off},
                        {Tri::On, Tri::On, Tri::On, Tri::On}};
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(fmt::format("{} {} {} {} seed {}", int(c.palace), int(c.overworld), int(c.mix), int(c.caves), seed));
      Ctx ctx = fixture_ctx(fx::default_layout(), seed);
      ctx.flags.items.shuffle_palace_items = c.palace;
      ctx.flags.items.shuffle_overworld_items = c.overworld;
      ctx.flags.items.mix_overworld_and_palace_items = c.mix;
      ctx.flags.items.include_pbag_caves = c.caves;
      // Taken before the pass and sorted later, so that both lists are compared as collections:
      // items may move, but none may appear or vanish.
      auto before = ctx.state.world.placed_items();
      ASSERT_TRUE(apply(ctx)) << seed;
      EXPECT_EQ(ctx.state.world.unbeatable_reason(), std::nullopt);
      auto after = ctx.state.world.placed_items();
      std::ranges::sort(before);
      std::ranges::sort(after);
      EXPECT_EQ(after, before);
      // Only item bytes of locations are written, each one differing from the vanilla byte.
      const auto owned = location_offsets(ctx);
      // A location that got its vanilla item back must not be written, so each run is one byte
      // long, belongs to a location and differs from the vanilla ROM.
      for (const Claimed& r : runs(ctx.rom)) {
        ASSERT_EQ(r.len, 1u);
        EXPECT_NE(std::ranges::find(owned, r.offset), owned.end());
        EXPECT_NE(ctx.rom.prg[r.offset], ctx.vanilla.prg[r.offset]);
      }
      const auto lines = section(ctx, kSection);
      EXPECT_NE(std::ranges::find(lines, "Collection order (major items):"), lines.end());
    }
  }
}

TEST(ItemsPass, PalaceShuffleLeavesTheRestAlone) {
  Ctx ctx = fixture_ctx();
  ctx.flags.items.shuffle_palace_items = Tri::On;
  const world::World before = ctx.state.world;
  ASSERT_TRUE(apply(ctx));
  // Compares by index, which relies on the pass changing items in place and keeping the order of
  // the locations.
  for (size_t i = 0; i < before.locs.size(); ++i)
    if (before.locs[i].category != LocCategory::PalaceItem) {
      EXPECT_EQ(ctx.state.world.locs[i].item, before.locs[i].item) << before.locs[i].name;
    }
}

TEST(ItemsPass, MixIsOneGroupPalacesFirst) {
  // Nothing draws from the pass generator before the first fill on this world, so the first
  // attempt is that fill over one group: palace locations, then overworld and P-bag caves.
  int checked = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    Ctx ctx = fixture_ctx(fx::default_layout(), seed);
    auto& f = ctx.flags.items;
    f.shuffle_palace_items = f.shuffle_overworld_items = f.mix_overworld_and_palace_items = Tri::On;
    f.include_pbag_caves = Tri::On;
    world::World expect = ctx.state.world;
    // The order of the group matters, because the fill draws positions in it: the same locations
    // listed in another order would give another placement from the same seed.
    std::vector<size_t> group = with_offsets(expect.locs_in(LocCategory::PalaceItem), expect);
    for (LocCategory c : {LocCategory::Plain, LocCategory::PbagCave})
      for (size_t i : with_offsets(expect.locs_in(c), expect)) group.push_back(i);
    // The label names the first attempt. Deriving leaves the pass generator as it is, so apply
    // below starts from the same state.
    rng::Rng fill = ctx.rng.derive("fill#0");
    assumed_fill(expect, fill, {group});
    // When the first fill is not beatable the pass goes on to another attempt, whose result this
    // test does not predict, so the seed is skipped.
    if (expect.unbeatable_reason()) continue;
    ++checked;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(items_of(ctx.state.world), items_of(expect)) << seed;
  }
  // Without this the test would pass with nothing compared if each seed were skipped.
  EXPECT_GT(checked, 0);
}

TEST(ItemsPass, StartingItemsAndQuestItems) {
  // Candle at the start: its palace room gets a small item.
  {
    Ctx ctx = fixture_ctx();
    // The item is already held, so placing it again would waste a location; the pass has to
    // replace it with a small item.
    ctx.state.world.start_inventory.items |= world::item_bit(I::Candle);
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(count_of(ctx.state.world, I::Candle), 0u);
    const world::ItemLoc* room = ctx.state.world.loc(LocKey::palace_item(1));
    ASSERT_TRUE(room && room->item);
    EXPECT_TRUE(room->item->is_small());
    EXPECT_FALSE(section(ctx, kSection).empty());  // a byte changed
  }
  // Ruto's wizard teaches a starting spell: Trophy at the start, its byte in the save template.
  struct Case {
    const char* what;
    bool spell_items;
    // File offsets as in an iNES image, header included, each with its expected value. They go
    // through prg_from_ines before they are used as an index into the PRG.
    std::vector<std::pair<uint32_t, uint8_t>> template_bytes;
  };
  const Case cases[] = {
      {"Ruto's spell held", false, {{0x17B14, 0x10}}},
      {"all spell items", true, {{0x17B14, 0x10}, {0x17B15, 0x01}, {0x17B16, 0x40}, {0x17B17, 0x01}, {0x17B18, 0x20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ctx ctx = fixture_ctx();
    world::World& w = ctx.state.world;
    // Both cases rest on this town teaching Jump; should the fixture change, the test stops here
    // rather than fail further down for an unclear reason.
    ASSERT_EQ(w.loc(LocKey::town(1))->item, I::Jump);
    if (c.spell_items)
      ctx.flags.items.start_with_spell_items = Tri::On;
    else
      w.start_inventory.items |= world::item_bit(I::Jump);
    ASSERT_TRUE(apply(ctx));
    EXPECT_TRUE(ctx.state.world.start_inventory.has(I::Trophy));
    EXPECT_EQ(ctx.state.world.start_inventory.has(I::Child), c.spell_items);
    // The Trophy moves from the world to the starting inventory, so no copy may remain, and
    // overworld location (1, 0) holds a small item afterwards.
    EXPECT_EQ(count_of(ctx.state.world, I::Trophy), 0u);
    EXPECT_TRUE(ctx.state.world.loc(LocKey::overworld(1, 0))->item->is_small());
    for (const auto& [file, value] : c.template_bytes) {
      const uint32_t at = *ctx.rom.prg_from_ines(file);
      EXPECT_EQ(ctx.rom.prg[at], value);
      // An owner other than 0 shows that the byte was written as a claimed write, not merely that
      // it happens to hold the value.
      EXPECT_NE(ctx.rom.prg_owner[at], 0);
    }
    // The last of the five bytes tells the cases apart: 0x20 with all spell items, 0xFF when only
    // the Trophy is given.
    EXPECT_EQ(ctx.rom.prg[*ctx.rom.prg_from_ines(0x17B18)], c.spell_items ? 0x20 : 0xFF);
  }
}

TEST(ItemsPass, ContainerCounts) {
  struct Case {
    const char* what;
    // The number wanted in the world is the cap less the four containers held at the start, so a
    // cap of 7 wants 3 and a cap of 9 wants 5.
    uint8_t heart_cap, magic_cap;
    size_t hearts, magic;
  };
  // The fixture world places four of each.
  const Case cases[] = {
      {"4 and 4 wanted: nothing moves", 8, 8, 4, 4},
      {"3 hearts wanted: one becomes a small item", 7, 8, 3, 4},
      {"5 magic wanted: one more in a small-item slot", 8, 9, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ctx ctx = fixture_ctx();
    ctx.state.world.heart_cap = c.heart_cap;
    ctx.state.world.magic_cap = c.magic_cap;
    const world::World before = ctx.state.world;
    ASSERT_TRUE(apply(ctx));
    const world::World& w = ctx.state.world;
    EXPECT_EQ(count_of(w, I::HeartContainer), c.hearts);
    EXPECT_EQ(count_of(w, I::MagicContainer), c.magic);
    size_t moved = 0;
    for (size_t i = 0; i < w.locs.size(); ++i) {
      if (w.locs[i].item == before.locs[i].item) continue;
      ++moved;
      // Judged by the old item: either a surplus Heart Container gave way to a small item, or a
      // small item gave way to the added Magic Container.
      EXPECT_TRUE(before.locs[i].item == I::HeartContainer || before.locs[i].item->is_small()) << w.locs[i].name;
    }
    // The world starts with 4 + 4 = 8 containers. A total of 7 or 9 means one container removed or
    // added, hence exactly one changed location.
    EXPECT_EQ(moved, c.hearts + c.magic == 8 ? 0u : 1u);
  }
}

// A surplus Heart Container: the pass generator picks the location first, then its small item.
TEST(ItemsPass, SurplusContainerDrawsTheLocationBeforeTheItem) {
  // The small item is picked by its index, so this list must keep the same order as the one the
  // pass draws from.
  constexpr ItemId kSmall[] = {I::Pbag50, I::Pbag100, I::Pbag200, I::Pbag500, I::BlueJar, I::RedJar, I::OneUp};
  std::vector<ToyLoc> locs(5, ToyLoc{I::HeartContainer});
  // With these six majors present the pass has no extra item to add, so the surplus container is
  // the only reason for a change.
  for (ItemId id : {I::Candle, I::Glove, I::Raft, I::Boots, I::Flute, I::Cross}) locs.push_back({id});
  std::set<std::pair<size_t, uint8_t>> seen;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    world::World w = toy_world(locs);
    w.heart_cap = 8;  // four wanted above the starting four, five placed
    w.magic_cap = 4;  // none wanted, none placed
    Ctx ctx = toy_ctx(w, seed);
    rng::Rng expect = ctx.rng;
    // Mirrors the pass draw by draw: first one of the five container locations, then one of the
    // seven small items. The two calls must stay separate statements in this order.
    const size_t at = size_t(expect.index(5));
    const ItemId small = kSmall[expect.index(std::size(kSmall))];
    seen.insert({at, small.value});
    ASSERT_TRUE(apply(ctx));
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(ctx.state.world.locs[i].item, i == at ? small : I::HeartContainer) << "L" << i;
  }
  EXPECT_GT(seen.size(), 6u);  // the seeds tell the two orders apart
}

TEST(ItemsPass, ExtrasWithoutRoomBecomeNotesAfterThePbagLine) {
  // No small item anywhere and no Candle: no room for it; the P-bag line comes first.
  Ctx ctx = toy_ctx(toy_world({{I::Glove}, {I::Raft}, {I::Boots}, {I::Flute}, {I::Cross}}));
  ctx.flags.items.shuffle_pbag_amounts = Tri::On;
  ASSERT_TRUE(apply(ctx));
  const auto lines = section(ctx, kSection);
  // Guards the two indexed reads below and also shows that no other line was added.
  ASSERT_EQ(lines.size(), 2u);  // nothing placed, no byte changed: no item spoiler
  EXPECT_TRUE(lines[0].starts_with("P-bag experience ladder steps (50/100/200/500 bags): ["));
  EXPECT_EQ(lines[1], "items: no room for an extra Candle");
}

TEST(ItemsPass, DuplicatesCutFromTheEndOfTheList) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    // The two small items are the only slots a duplicate may take; the six majors are all present,
    // so nothing else competes for them.
    Ctx ctx = toy_ctx(toy_world({{I::Flute}, {I::Boots}, {I::Raft}, {I::Glove}, {I::Candle}, {I::Cross},
                                 {I::SmallKey}, {I::OneUp}}),
                      seed);
    ctx.flags.items.shuffle_overworld_items = Tri::On;
    ctx.flags.items.shuffle_pbag_amounts = Tri::On;
    ctx.flags.items.allow_important_item_duplicates = true;
    ASSERT_TRUE(apply(ctx));
    // Two slots: Glove and Raft are copied, Boots and Flute never.
    EXPECT_EQ(count_of(ctx.state.world, I::Glove), 2u);
    // For each seed it is the same two items that are copied, while the seed only decides where
    // things land. The choice of what to duplicate is therefore not random.
    EXPECT_EQ(count_of(ctx.state.world, I::Raft), 2u);
    EXPECT_EQ(count_of(ctx.state.world, I::Boots), 1u);
    const auto lines = section(ctx, kSection);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("P-bag"));
    std::vector<std::string> notes = {lines[1], lines[2]};
    // The order of the two notes is not part of the contract here, so they are sorted before each
    // is matched.
    std::ranges::sort(notes);
    EXPECT_TRUE(notes[0].starts_with("Duplicate Glove at L")) << notes[0];
    EXPECT_TRUE(notes[1].starts_with("Duplicate Raft at L")) << notes[1];
    // The item spoiler begins right after the two notes, which shows that there is no third
    // duplicate.
    EXPECT_EQ(lines[3], "West Realm:");
  }
}

TEST(ItemsPass, ChainGuardSwapsWithinTheStorageKind) {
  // Makes a fresh world for each round, since the pass changes the one it is given.
  const auto world_of = [] {
    return toy_world({
        {I::Trophy, R::item(I::Mirror), false, LocCategory::Spell},  // a chain
        {I::Raft, {}, false, LocCategory::Checkpoint},                 // not a candidate
        {I::Mirror, {}, false, LocCategory::QuestPerson},              // a quest item
        {I::Glove, {}, true, LocCategory::Plain},                      // has a ROM byte
        {I::Jump, {}, false, LocCategory::Spell},                      // the one candidate
        {I::Candle}, {I::Boots}, {I::Flute}, {I::Cross},
    });
  };
  for (bool guard : {false, true}) {
    Ctx ctx = toy_ctx(world_of());
    ctx.flags.items.prevent_spell_item_chains = guard;
    ASSERT_TRUE(apply(ctx));
    const auto got = items_of(ctx.state.world);
    // With the guard on, the Trophy and Jump trade places, because L4 is the only location that
    // shares L0's lack of a ROM byte and is neither a checkpoint nor holder of a quest item. With
    // it off, both stay.
    EXPECT_EQ(got[0], guard ? I::Jump : I::Trophy);
    EXPECT_EQ(got[4], guard ? I::Trophy : I::Jump);
    EXPECT_EQ(got[1], I::Raft);
    EXPECT_EQ(got[3], I::Glove);
  }
}

TEST(ItemsPass, RunLogAndTheBasementRequirement) {
  Ctx ctx = fixture_ctx();
  auto& f = ctx.flags.items;
  f.include_spells = f.include_sword_techs = f.include_quest_items = Tri::On;
  f.shuffle_small_items = true;
  // The pass turns this number into the requirement of town location 15, checked at the end as
  // containers(2).
  ctx.state.kasuto_containers = 2;
  ASSERT_TRUE(apply(ctx));
  const std::string tail = " in the shuffle needs the town NPC item patch, which is not implemented yet; kept vanilla";
  // The whole log is compared, so both the wording and the order of the lines count.
  EXPECT_EQ(ctx.run_log, (std::vector<std::string>{
                             "items: including spells" + tail,
                             "items: including sword techniques" + tail,
                             "items: including quest items" + tail,
                             "items: permuted 9 overworld/town small items",
                             "items: re-rolled 2 palace small items",
                         }));
  EXPECT_EQ(ctx.state.world.loc(LocKey::town(15))->req, R::containers(2));
}

TEST(ItemsPass, UnbeatableWorldAsksForARetry) {
  // L0 can never be reached, and L1 needs a Hammer that is nowhere in this world. Both are
  // required, so no placement can help, and the error names both.
  Ctx ctx = toy_ctx(toy_world({{I::Glove, R::never(), true, LocCategory::Plain, true},
                               {std::nullopt, R::item(I::Hammer), false, LocCategory::Checkpoint, true}}));
  ctx.flags.items.shuffle_overworld_items = Tri::On;
  const auto r = apply(ctx);
  ASSERT_FALSE(r);
  // Retry, unlike the Rom kind, marks a failure that another run with different draws might avoid.
  EXPECT_EQ(r.error().kind, RandoError::Kind::Retry);
  EXPECT_EQ(r.error().text, "items: unreachable: L0, L1");
}

TEST(ItemsPass, AttemptsDeriveTheirFillFromAnUnresetGenerator) {
  // L0 is open, L1 and L7-L10 closed; the checkpoint L2 needs the Glove. An attempt succeeds
  // when the fill's shuffle puts the Glove last (placed first, into L0); where the Candle and the
  // four small items land tells the attempts apart.
  const world::World w = toy_world({{I::Glove},
                                    {I::Candle, R::never()},
                                    {std::nullopt, R::item(I::Glove), false, LocCategory::Checkpoint, true},
                                    {I::Raft, {}, false},
                                    {I::Boots, {}, false},
                                    {I::Flute, {}, false},
                                    {I::Cross, {}, false},
                                    {I::SmallKey, R::never()},
                                    {I::BlueJar, R::never()},
                                    {I::RedJar, R::never()},
                                    {I::OneUp, R::never()}});
  // Exactly the locations with a ROM byte. L3 to L6 have none: they keep the other majors in the
  // world, so that the pass adds no extras, without joining the fill.
  const Groups groups = {{0, 1, 7, 8, 9, 10}};
  // Repeats attempt n on a copy: the same pass generator for each one, with only the number in the
  // label setting them apart.
  const auto attempt_world = [&](const rng::Rng& pass, uint32_t n) {
    world::World copy = w;
    rng::Rng fill = pass.derive(fmt::format("fill#{}", n));
    assumed_fill(copy, fill, groups);
    return copy;
  };
  bool found = false;
  for (uint64_t seed = 1; seed < 400 && !found; ++seed) {
    const rng::Rng pass = rng::Rng::from_seed(seed);
    // Looks for a seed whose attempts 0 and 1 both fail and whose attempt 2 succeeds, so that
    // apply must get past two failures and end on the third placement.
    if (!attempt_world(pass, 0).unbeatable_reason() || !attempt_world(pass, 1).unbeatable_reason()) continue;
    const world::World third = attempt_world(pass, 2);
    if (third.unbeatable_reason()) continue;
    found = true;
    Ctx ctx = toy_ctx(w, seed);
    ctx.flags.items.shuffle_overworld_items = Tri::On;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(items_of(ctx.state.world), items_of(third));
  }
  // If no seed below 400 fits the pattern, nothing was compared, and the test must not pass on
  // that account.
  EXPECT_TRUE(found);
}

TEST(ItemsPass, ItemBytesAndTiles) {
  struct Case {
    const char* what;
    size_t banks;
    // Given for a 128 KiB PRG. With 16 banks the last bank moves to the end of the larger PRG, so
    // 0x1F000 becomes 0x3F000; the expected offset further down is the moved one.
    uint32_t offset;          // vanilla layout
    std::optional<ItemId> item, vanilla;
    std::optional<uint8_t> byte_before;  // the PRG byte there, when set
    // The last tile copy starts at 0x19800 and is 64 bytes long. A CHR of just 0x19800 bytes has
    // no room for it, and then none of the copies may be made.
    size_t chr = 0x20000;
    uint32_t written;  // 0: nothing
    bool tiles;
  };
  const Case cases[] = {
      {"changed: written, tiles copied", 8, 0x1A000, I::Glove, I::Candle, {}, 0x20000, 0x1A000, true},
      {"fixed bank of a 256 KiB PRG", 16, 0x1F000, I::Glove, I::Candle, {}, 0x20000, 0x3F000, true},
      {"the vanilla item: not written", 8, 0x1A000, I::Candle, I::Candle, {}, 0x20000, 0, false},
      {"the byte already there: not written", 8, 0x1A000, I::Glove, I::Candle, 1, 0x20000, 0, false},
      {"short CHR: no tile copies", 8, 0x1A000, I::Glove, I::Candle, {}, 0x19800, 0x1A000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The trailing Candle and Glove have no ROM byte. They keep both items in the world whichever
    // of them L0 holds, so that no extra is added and L0 is the only possible write.
    world::World w = toy_world({{c.item}, {I::Raft}, {I::Boots}, {I::Flute}, {I::Cross}, {I::Candle, {}, false},
                                 {I::Glove, {}, false}});
    // toy_world makes the vanilla item equal to the placed one, so it has to be set apart here for
    // the location to count as changed.
    w.locs[0].vanilla_item = c.vanilla;
    w.locs[0].offsets = std::vector<uint32_t>{c.offset};
    Ctx ctx = toy_ctx(std::move(w), 1, c.banks);
    // Set in the working ROM only, at the offset for the current bank count. The value 1 equals
    // the Glove's byte, so the pass finds nothing to change.
    if (c.byte_before) ctx.rom.prg[current_offset(ctx.rom, c.offset)] = *c.byte_before;
    ctx.rom.chr.resize(c.chr);
    // The owner table has one entry per CHR byte and must be resized along with it.
    ctx.rom.chr_owner.resize(c.chr);
    // Fills the 64 source bytes with 1 to 64, so that the last byte of a copy, checked below as
    // 64, proves that the full length was copied.
    for (uint32_t i = 0; i < 64; ++i) ctx.rom.chr[0x7800 + i] = uint8_t(i + 1);
    ASSERT_TRUE(apply(ctx));
    std::vector<Claimed> want;
    if (c.written) want.push_back({c.written, 1});
    // Compares all PRG runs, so any further write would fail the case as well.
    EXPECT_EQ(runs(ctx.rom), want);
    if (c.written) {
      EXPECT_EQ(ctx.rom.prg[c.written], c.item->value);
    }
    std::vector<uint32_t> chr_runs;
    for (const rom::WriteRun& r : ctx.rom.write_runs())
      if (r.chr) chr_runs.push_back(r.offset);
    EXPECT_EQ(chr_runs, c.tiles ? (std::vector<uint32_t>{0x9800, 0xB800, 0xD800, 0x13800, 0x15800, 0x17800, 0x19800})
                                : std::vector<uint32_t>{});
    if (c.tiles) {
      EXPECT_EQ(ctx.rom.chr[0x19800 + 63], 64);
    }
    // The item spoiler is written only when a byte changed.
    EXPECT_EQ(section(ctx, kSection).empty(), !c.written);
  }
  // An offset outside the PRG ends the pass.
  world::World w = toy_world({{I::Glove}});
  // Eight banks end at 0x20000, so this offset lies outside. The vanilla item below must differ,
  // or the pass would have no byte to write and would not notice.
  w.locs[0].offsets = std::vector<uint32_t>{0x30000};
  w.locs[0].vanilla_item = I::Candle;
  Ctx ctx = toy_ctx(std::move(w));
  const auto r = apply(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RandoError::Kind::Rom);
  EXPECT_EQ(r.error().text, "PRG offset 0x30000 out of range");
}

TEST(ItemSpoiler, ContinentBlocksAndSpheres) {
  world::World w = toy_world({{I::Glove}, {I::SmallKey, R::item(I::Glove)}, {I::Candle, R::item(I::Glove)}, {}});
  world::Spot east;
  east.name = "Far Cave";
  east.cont = 2;
  w.spots.push_back(east);
  // The second spot can be reached only with the Glove, which puts the Candle there in the second
  // sphere.
  w.links.push_back({R::item(I::Glove), 0, 1, false});
  w.locs[2].spot = 1;
  w.locs[3].spot = 1;
  w.locs[3].item = I::HeartContainer;
  // A location named like its spot is printed by its name alone, without the spot in brackets.
  w.locs[3].name = "Far Cave";
  Ctx ctx;
  ctx.state.world = w;
  spoiler(ctx);
  // Sphere 2 also opens the Small Key and the Heart Container, but the collection order lists
  // major items only, so the Candle stands alone there.
  EXPECT_EQ(section(ctx, kSection), (std::vector<std::string>{
                                        "West Realm:",
                                        "  L0 (Start): Glove",
                                        "  L1 (Start): Small Key",
                                        "East Realm:",
                                        "  L2 (Far Cave): Candle",
                                        "  Far Cave: Heart Container",
                                        "Collection order (major items):",
                                        "  Sphere 1: Glove",
                                        "  Sphere 2: Candle",
                                    }));
  // Only minors in a sphere; nothing reachable at all.
  w.locs[0].item = I::RedJar;
  // With the Glove gone, only L0 and its Red Jar can be reached. The sphere is still listed, with
  // a dash in place of major items.
  Ctx minors;
  minors.state.world = w;
  spoiler(minors);
  EXPECT_EQ(section(minors, kSection).back(), "  Sphere 1: -");
  for (world::ItemLoc& l : w.locs) l.req = R::never();
  Ctx none;
  none.state.world = w;
  spoiler(none);
  // With each location closed there is no sphere at all, and the heading is the last line.
  EXPECT_EQ(section(none, kSection).back(), "Collection order (major items):");
}

}  // namespace
}  // namespace vl_rando::items
