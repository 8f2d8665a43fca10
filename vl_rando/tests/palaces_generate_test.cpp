// Palace generation per palace on the invented pool: room budgets, the parts of a grown palace,
// the vanilla-based and grown attempt loops with their fall-backs, and the finishing of item and
// boss rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "vl_rando/palaces.hpp"
#include "vl_rando/palaces/generate.hpp"
#include "vl_rando/sideview.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace vl_rando::palaces {
namespace {

namespace fx = vl_testkit::rando_rom;
using flags::PalaceStyle;
using rooms::Group;
using rooms::Needs;

// A plan of one style everywhere, vanilla counts, one item room each.
Plan plan_of(PalaceStyle s) {
  Plan p;
  p.styles.fill(s);
  p.counts = kVanillaCounts;
  p.item_rooms.fill(1);
  p.drops.fill(1);
  p.thunderbird_required = true;
  return p;
}

// room_budget's cases differ only in the palace number and the number of rooms, so the rooms stay
// default-built.
Layout sized(uint8_t palace, size_t n) {
  Layout l;
  l.palace = palace;
  l.rooms.resize(n);
  return l;
}

// Palaces 1, 2 and 5 share one limit of 63 rooms, and 3, 4 and 6 share another. A palace not built
// yet counts with its planned number, a built one with its real size: for palace 2 with palace 1
// built at 20 rooms, 63 - 20 - 28 leaves 15, where 28 is still palace 5's plan.
TEST(PalaceGeneration, RoomBudget) {
  Plan plan = plan_of(PalaceStyle::Reconstructed);
  struct Case {
    const char* what;
    uint8_t palace;
    std::vector<Layout> built;
    size_t expect;
  };
  // The case with 30 and 40 rooms has already spent 70 of 63. Its expected 0 shows that the
  // unsigned result stops there and does not wrap to a huge budget. In the group B case palace 1's
  // 60 rooms are ignored, which leaves 63 - 15 - 27 = 21.
  const Case cases[] = {
      {"palace 1 keeps room for the planned 2 and 5", 1, {}, 63 - 21 - 28},
      {"palace 2 after a built palace 1", 2, {sized(1, 20)}, 63 - 20 - 28},
      {"palace 5 takes what 1 and 2 left", 5, {sized(1, 20), sized(2, 25)}, 63 - 45},
      {"a full group leaves 0", 5, {sized(1, 30), sized(2, 40)}, 0},
      {"group B counts only its own palaces", 4, {sized(1, 60), sized(3, 15)}, 63 - 15 - 27},
      {"the Great Palace has 61", 7, {sized(1, 14), sized(6, 60)}, 61},
  };
  for (const Case& c : cases) EXPECT_EQ(room_budget(c.palace, plan, c.built), c.expect) << c.what;
}

TEST(PalaceGeneration, NormalRoomsKeepToTheAllowedNeeds) {
  // Palaces 1-6 take from groups A and B: the invented ones have two rooms that need Jump, one
  // Jump and Glove, one Fairy, one Glove and Downstab, and one Reflect.
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  struct Case {
    uint8_t palace;
    bool blocking, shuffle_items;
    std::vector<uint16_t> needs;  // the distinct needs of the normal rooms offered
  };
  // Each list is in ascending order of the mask, because the needs found are sorted before they
  // are compared. Blocking rooms and item shuffling only widen what a palace is offered, and no
  // row holds Reflect alone: even with blocking rooms on, that room is not offered to palaces 1
  // and 6.
  const Case cases[] = {
      {1, false, false, {0}},
      {1, true, false, {0, Needs::Jump, Needs::Fairy, Needs::Jump | Needs::Glove, Needs::Glove | Needs::Downstab}},
      {2, false, false, {0, Needs::Jump}},
      {2, false, true, {0, Needs::Jump, Needs::Jump | Needs::Glove}},
      {3, false, false, {0, Needs::Glove | Needs::Downstab}},
      {4, false, false, {0, Needs::Jump, Needs::Fairy}},
      {6, false, false, {0, Needs::Jump, Needs::Fairy, Needs::Jump | Needs::Glove}},
      {6, true, false, {0, Needs::Jump, Needs::Fairy, Needs::Jump | Needs::Glove, Needs::Glove | Needs::Downstab}},
      {7, false, false, {0, Needs::Fairy | Needs::Downstab | Needs::Upstab,
                         Needs::Fairy | Needs::Glove | Needs::Downstab | Needs::Upstab}},
  };
  for (const Case& c : cases) {
    Plan plan = plan_of(PalaceStyle::Reconstructed);
    plan.blocking_rooms = c.blocking;
    rng::Rng rng = rng::Rng::from_seed(1);
    const auto parts = grown_parts({plan, pool, rom, c.shuffle_items}, c.palace, rng);
    ASSERT_TRUE(parts);
    std::vector<uint16_t> needs;
    for (const Room& r : parts->normals) {
      EXPECT_EQ(r.role, Role::Normal);
      // Great Palace rooms and the rooms of groups A and B do not mix: palace 7 is offered group
      // Gp alone, and the other palaces never see it.
      EXPECT_EQ(r.group == Group::Gp, c.palace == 7);
      if (std::ranges::find(needs, r.needs.mask) == needs.end()) needs.push_back(r.needs.mask);
      // Two pool rooms with the same scene and the same enemies would look alike in the game, so
      // the pair of pointers has to be unique. The count includes the room itself, hence 1 and not
      // 0.
      EXPECT_EQ(std::ranges::count_if(parts->normals,
                                      [&](const Room& q) {
                                        return q.sideview_ptr == r.sideview_ptr && q.enemy_ptr == r.enemy_ptr;
                                      }),
                1);
    }
    std::ranges::sort(needs);
    EXPECT_EQ(needs, c.needs) << int(c.palace) << " blocking " << c.blocking << " shuffle " << c.shuffle_items;
  }
}

TEST(PalaceGeneration, GrownItemRoomsAndSpecialRooms) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  Plan plan = plan_of(PalaceStyle::Reconstructed);
  // Index 0 is palace 1, so palace 1 plans three item rooms and palace 2 none.
  plan.item_rooms = {3, 0, 1, 1, 2, 1};
  plan.remove_thunderbird = true;
  plan.thunderbird_required = false;
  rng::Rng rng = rng::Rng::from_seed(3);
  const GenInput in{plan, pool, rom};

  const auto one = grown_parts(in, 1, rng);
  ASSERT_TRUE(one);
  ASSERT_FALSE(one->items.empty());
  // Three is an upper limit here: the parts may hold fewer item rooms than planned, but the
  // palace's own one has to be there and comes first.
  EXPECT_LE(one->items.size(), 3u);
  EXPECT_EQ(one->items[0].key(), (rooms::RoomKey{Group::A, 8}));  // its own item room first
  // An item room offered for growing is a dead end. The six flags, landing included, must add up
  // to exactly one opening, so placing it uses up one open exit and adds none.
  for (const Room& r : one->items) EXPECT_EQ(size_t(r.left) + r.right + r.up + r.down + r.drop + r.landing, 1u);
  EXPECT_EQ(one->entrance.key(), (rooms::RoomKey{Group::A, 0}));
  EXPECT_EQ(one->boss.key(), (rooms::RoomKey{Group::A, 13}));
  EXPECT_FALSE(one->thunderbird);

  EXPECT_TRUE(grown_parts(in, 2, rng)->items.empty());  // no item room planned
  const auto gp = grown_parts(in, 7, rng);
  EXPECT_TRUE(gp->items.empty());
  EXPECT_FALSE(gp->thunderbird);  // removed
  // GenInput refers to the plan and does not copy it, so this change reaches `in` without building
  // it again. The plan, pool and ROM must therefore outlive any GenInput made from them.
  plan.remove_thunderbird = false;
  EXPECT_EQ(grown_parts(in, 7, rng)->thunderbird->key(), (rooms::RoomKey{Group::Gp, 53}));

  // A pool without the palace's entrance or boss is a plain error.
  rooms::VanillaPool broken = pool;
  // In the invented pool (A, 0) is palace 1's entrance and (B, 58) is palace 6's boss. With the
  // role Normal neither can be found by role any more, although both rooms still exist.
  broken.rooms.at({Group::A, 0}).role = Role::Normal;
  broken.rooms.at({Group::B, 58}).role = Role::Normal;
  const GenInput bad{plan, broken, rom};
  EXPECT_EQ(grown_parts(bad, 1, rng).error(), RandoError::plain("palace 1: no entrance room"));
  EXPECT_EQ(grown_parts(bad, 6, rng).error(), RandoError::plain("palace 6: no boss"));
}

TEST(PalaceGeneration, BudgetZeroFailsEveryVanillaBasedAttempt) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  // Both vanilla-based styles run the same attempt loop, so both must fail in the same way when no
  // layout can fit.
  for (PalaceStyle s : {PalaceStyle::Vanilla, PalaceStyle::Shuffled}) {
    const Plan plan = plan_of(s);
    rng::Rng rng = rng::Rng::from_seed(1);
    std::vector<std::string> log;
    size_t attempts = 0;
    // With a budget of 0 rooms any layout is too large, so the loop uses up all its attempts. The
    // caller gets a retry error, since the failure belongs to this draw, and nothing is logged
    // because no fall-back style was used.
    const auto l = generate_palace({plan, pool, rom}, 3, 0, rng, log, &attempts);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), RandoError::retry("palace 3: no valid vanilla-based layout"));
    EXPECT_EQ(attempts, kVanillaAttempts);
    EXPECT_TRUE(log.empty());
  }
}

TEST(PalaceGeneration, VanillaBasedAcceptsAnOpenExit) {
  // Room 33 of palace 2 drops into palace 1's room 5: palace 2's own graph keeps that exit open.
  fx::Layout fl = fx::default_layout();
  fl.palace_rooms[fx::GroupA][33].exits[2] = fx::exit_to(5, 0);
  const rom::Rom rom = fixture::rom_of(fl);
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  const Plan plan = plan_of(PalaceStyle::Vanilla);
  rng::Rng rng = rng::Rng::from_seed(1);
  std::vector<std::string> log;
  size_t attempts = 0;
  const auto l = generate_palace({plan, pool, rom}, 2, 63, rng, log, &attempts);
  ASSERT_TRUE(l) << l.error().message();
  // One attempt is enough, so the open exit is accepted straight away and does not merely slip
  // through after some refusals.
  EXPECT_EQ(attempts, 1u);
  EXPECT_EQ(l->rooms.size(), 21u);
  // This guards the test itself: if the edited exit no longer left the palace, the checks above
  // would pass without testing anything.
  EXPECT_FALSE(l->open_exits().empty());
}

TEST(PalaceGeneration, VanillaBasedRefusesAnExitByteClash) {
  // A corridor of palace 1 cut to one page reads its right exit from its left exit's byte: the
  // game would follow one of the two, so that layout is never the one accepted.
  fx::Layout fl = fx::default_layout();
  auto& a = fl.palace_rooms[fx::GroupA];
  // Slot 0 is the entrance and slot 13 the boss, so the search covers 1 to 12 and takes the first
  // room with both a left and a right exit. If there were none, j would end at 13 and the
  // assertion below would stop the test.
  size_t j = 1;
  while (j < 13 && !(rooms::exit_present(a[j].exits[0]) && rooms::exit_present(a[j].exits[3]))) ++j;
  ASSERT_LT(j, 13u);
  a[j].pages = 1;
  const rom::Rom rom = fixture::rom_of(fl);
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  // The shortened room must not change how the pool as a whole is judged, so that the refusal
  // below comes from the clash alone.
  ASSERT_TRUE(pool.looks_vanilla());
  const Plan plan = plan_of(PalaceStyle::Vanilla);
  rng::Rng rng = rng::Rng::from_seed(1);
  std::vector<std::string> log;
  const auto l = generate_palace({plan, pool, rom}, 1, 63, rng, log);
  EXPECT_EQ(l.error(), RandoError::retry("palace 1: no valid vanilla-based layout"));
  // Palace 2 comes from the same pool and still succeeds: the clash counts only against the palace
  // whose room has it.
  EXPECT_TRUE(generate_palace({plan, pool, rom}, 2, 63, rng, log));
}

TEST(PalaceGeneration, GreatPalaceWithoutThunderbird) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  Plan plan = plan_of(PalaceStyle::Shuffled);
  // plan_of asks for a required Thunderbird, so both fields have to change to describe a Great
  // Palace without one.
  plan.remove_thunderbird = true;
  plan.thunderbird_required = false;
  rng::Rng rng = rng::Rng::from_seed(5);
  std::vector<std::string> log;
  const auto l = generate_palace({plan, pool, rom}, 7, 61, rng, log);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_FALSE(layout::first_of(l->rooms, Role::Thunderbird));
  // Together the two bounds leave 54 or 55 rooms. Taking the Thunderbird out must not cost the
  // palace a larger part of its rooms.
  EXPECT_LE(l->rooms.size(), 55u);
  EXPECT_GE(l->rooms.size(), 54u);
  EXPECT_TRUE(layout::validate(*l, {0, 2, false}));
}

TEST(PalaceGeneration, StuckGrowthSwitchesToReconstructedThenGivesUp) {
  const rom::Rom rom = fixture::rom_of();
  rooms::VanillaPool pool = fixture::pool_of(rom);
  // A boss room without a left side: no open exit takes it, so every attempt gets stuck there.
  pool.rooms.at({Group::A, 13}).left = false;
  struct Case {
    PalaceStyle style;
    std::vector<std::string> log;
    const char* error;
  };
  // Chaos is the case with a fall-back: after the switch one line is logged, but the final error
  // still names Chaos, the style that was planned. Reconstructed has nothing simpler to switch to,
  // so its log stays empty.
  const Case cases[] = {
      {PalaceStyle::Chaos,
       {"palaces: palace 1: Chaos kept getting stuck; built as Reconstructed"},
       "palace 1: Chaos found no valid layout"},
      {PalaceStyle::Reconstructed, {}, "palace 1: Reconstructed found no valid layout"},
  };
  for (const Case& c : cases) {
    const Plan plan = plan_of(c.style);
    rng::Rng rng = rng::Rng::from_seed(1);
    std::vector<std::string> log;
    size_t attempts = 0;
    const auto l = generate_palace({plan, pool, rom}, 1, 63, rng, log, &attempts);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), RandoError::retry(c.error));
    EXPECT_EQ(log, c.log);
    // The count is the same with and without the switch, so the attempts made as Reconstructed
    // come out of the same total and do not start a new one.
    EXPECT_EQ(attempts, kGrowAttempts);
  }
}

// A palace whose first rooms cannot leave its reserve of open exits fails every attempt: it ends at
// once, as a retry when another draw of the options could grow it, else naming what would. The
// invented pool's one room with four openings brings three exits; without it, at most two.
TEST(PalaceGeneration, PlansThePoolCannotGrowEndAtOnce) {
  const rom::Rom rom = fixture::rom_of();
  enum class Pool { Invented, NoFourWays, Corridors, NoLeftSides };
  const auto pool_for = [&](Pool which) {
    rooms::VanillaPool pool = fixture::pool_of(rom);
    // Only normal rooms lose sides. The entrance, item and boss rooms keep theirs, so a failure
    // below comes from the rooms meant to branch and not from a special room that cannot be
    // joined.
    for (auto& [key, r] : pool.rooms) {
      if (r.role != Role::Normal) continue;
      // Closing one side of the four-way room leaves three: one to come in by and two to go on.
      if (which == Pool::NoFourWays && gen::exit_count(r) > 2) r.down = false;
      // With only left and right left, a room entered from one side has at most one way on, so the
      // number of open exits can never grow.
      if (which == Pool::Corridors) r.up = r.down = r.drop = r.landing = false;
      // The entrance opens to the right, so its neighbour has to be entered from the left. Without
      // any such side in the normal rooms, growth cannot take its first step.
      if (which == Pool::NoLeftSides) r.left = r.drop = r.landing = false;
    }
    return pool;
  };
  // Leeway tells what other draws of the same options could give. It is built from flags here, so
  // the cases depend on the same conversion the options go through.
  const auto options = [](flags::ItemRoomCount n, flags::PalaceStyle gp, flags::Tri bird, bool remove) {
    flags::Flags f;
    f.palaces.random_styles_allow_vanilla = true;
    f.palaces.normal_style = PalaceStyle::Reconstructed;
    f.palaces.gp_style = gp;
    f.palaces.item_rooms_per_palace = n;
    f.palaces.thunderbird_required = bird;
    f.palaces.remove_thunderbird = remove;
    return Leeway::of(f);
  };
  using flags::ItemRoomCount;
  using flags::Tri;
  // Only the options that leave something open can turn a hopeless plan into a retry: a random
  // number of item rooms may come out lower next time, while Two will be two again.
  const Leeway random = options(ItemRoomCount::Random, PalaceStyle::Reconstructed, Tri::On, false);
  const Leeway two = options(ItemRoomCount::Two, PalaceStyle::Reconstructed, Tri::On, false);
  const Leeway unrequired = options(ItemRoomCount::One, PalaceStyle::Reconstructed, Tri::Off, false);
  const Leeway random_gp = options(ItemRoomCount::One, PalaceStyle::Random, Tri::Off, false);
  // Only the even palaces may have a boss room that leads on.
  Leeway alternate;
  // No draw plans fewer than two item rooms here, so the boss room is the only thing another draw
  // could change. Index 1 is palace 2, which may have a boss that leads on and gets a retry;
  // palace 1 may not and gets a flags error.
  alternate.fewest_item_rooms = 2;
  alternate.boss_may_lead_on = {false, true, false, true, false, true};
  alternate.boss_may_lead_out.fill(true);
  alternate.boss_exit_counts.fill(true);
  const std::string fewer = "choose fewer \"Item rooms per palace\"";
  // A hopeless plan ends in one of three kinds of error: a retry when another draw may work, a
  // flags error that names the options to change, or a plain error when no option would help, as
  // when no normal room has a left side.
  struct Case {
    const char* what;
    Pool pool;
    uint8_t palace;
    PalaceStyle style;
    size_t items;
    bool boss_leads_on, thunderbird_required;
    const Leeway* leeway;
    std::optional<RandoError> error;  // none: a palace is made
  };
  // The reserve is one exit for each item room and one for the boss: two item rooms want 2 + 1 =
  // 3, which a pool without four-way rooms cannot give, while one wants 2 and works. A boss that
  // leads on needs no extra exit, and a Thunderbird that is not required wants one of its own like
  // an item room, so corridors alone fail it.
  const Case cases[] = {
      {"two item rooms want three exits from the first room", Pool::NoFourWays, 1, PalaceStyle::Reconstructed, 2,
       false, true, nullptr,
       RandoError(RandoError::Kind::Flags, "palace 1: its rooms cannot branch enough for 2 item rooms; " + fewer +
                                               " or \"Boss rooms exit to\" More palace")},
      {"every draw of Two does", Pool::NoFourWays, 1, PalaceStyle::Mirror, 2, false, true, &two,
       RandoError(RandoError::Kind::Flags, "palace 1: its rooms cannot branch enough for 2 item rooms; " + fewer +
                                               " or \"Boss rooms exit to\" More palace")},
      {"palace 1's own leeway: its boss never leads on", Pool::NoFourWays, 1, PalaceStyle::Reconstructed, 2,
       false, true, &alternate,
       RandoError(RandoError::Kind::Flags, "palace 1: its rooms cannot branch enough for 2 item rooms; " + fewer +
                                               " or \"Boss rooms exit to\" More palace")},
      {"palace 2's own leeway: its boss may lead on", Pool::NoFourWays, 2, PalaceStyle::Reconstructed, 2, false,
       true, &alternate, RandoError::retry("palace 2: its rooms cannot branch enough for 2 item rooms")},
      {"a Tower palace's boss always leads out", Pool::NoFourWays, 3, PalaceStyle::Tower, 2, false, true, nullptr,
       RandoError(RandoError::Kind::Flags, "palace 3: its rooms cannot branch enough for 2 item rooms; " + fewer)},
      {"Random draws one item room as well", Pool::NoFourWays, 1, PalaceStyle::RandomWalk, 2, false, true, &random,
       RandoError::retry("palace 1: its rooms cannot branch enough for 2 item rooms")},
      {"one item room wants two", Pool::NoFourWays, 1, PalaceStyle::Reconstructed, 1, false, true, nullptr, {}},
      {"corridors only serve no item room", Pool::Corridors, 1, PalaceStyle::Reconstructed, 2, false, true, nullptr,
       RandoError(RandoError::Kind::Flags,
                  "palace 1: its rooms cannot branch enough for 2 item rooms; choose \"Item rooms per palace\" Zero "
                  "with \"Shuffle palace items\" On")},
      {"a boss that leads on opens its right side", Pool::Corridors, 1, PalaceStyle::Reconstructed, 0, true, true,
       nullptr, {}},
      {"no room is entered from the entrance's right", Pool::NoLeftSides, 1, PalaceStyle::Chaos, 1, false, true,
       nullptr, RandoError::plain("palace 1: its rooms cannot branch enough for 1 item room")},
      {"a Thunderbird aside wants two exits", Pool::Corridors, 7, PalaceStyle::Sequential, 0, false, false,
       &unrequired,
       RandoError(RandoError::Kind::Flags,
                  "palace 7: its rooms cannot branch enough for the Thunderbird; choose \"Thunderbird required\" On "
                  "or \"Remove Thunderbird\" with \"Thunderbird required\" Off")},
      {"a Great Palace that may be Vanilla", Pool::Corridors, 7, PalaceStyle::Tower, 0, false, false, &random_gp,
       RandoError::retry("palace 7: its rooms cannot branch enough for the Thunderbird")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh pool, because the lambda edits its own copy.
    const rooms::VanillaPool pool = pool_for(c.pool);
    Plan plan = plan_of(c.style);
    plan.item_rooms.fill(c.items);
    plan.boss_exits.fill(c.boss_leads_on);
    plan.thunderbird_required = c.thunderbird_required;
    GenInput in{plan, pool, rom};
    in.leeway = c.leeway;
    rng::Rng rng = rng::Rng::from_seed(1);
    std::vector<std::string> log;
    // The start value 9 is one the function would not give here, so reading 0 afterwards shows
    // that it sets the count itself even when it ends before the first attempt.
    size_t attempts = 9;
    const auto l = generate_palace(in, c.palace, 63, rng, log, &attempts);
    if (!c.error) {
      ASSERT_TRUE(l) << l.error().message();
      // A palace that is made holds exactly the planned item rooms, none dropped to make the plan
      // fit.
      EXPECT_EQ(l->all(Role::Item).size(), c.items);
      continue;
    }
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), *c.error) << l.error().message();
    EXPECT_EQ(attempts, 0u);
    EXPECT_TRUE(log.empty());
  }
}

// Chaos rewires links one way; a Chaos palace is taken only when every room still reaches every
// other.
TEST(PalaceGeneration, ChaosPalacesAreStronglyConnected) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  const Plan plan = plan_of(PalaceStyle::Chaos);
  size_t made = 0;
  // Three palaces with 20 seeds each make 60 tries. A try may fail and is skipped, so `made` is
  // checked at the end: more than 30 must succeed, or the loop would have proved too little.
  for (uint8_t p : {1, 3, 5}) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      rng::Rng rng = rng::Rng::from_seed(seed);
      std::vector<std::string> log;
      const auto l = generate_palace({plan, pool, rom}, p, 63, rng, log);
      if (!l) continue;
      ++made;
      // The log is not looked at, so a palace that fell back to Reconstructed is held to the same
      // rule as a true Chaos one.
      EXPECT_TRUE(gen::strongly_connected(*l)) << "palace " << int(p) << " seed " << seed;
    }
  }
  EXPECT_GT(made, 30u);
}

TEST(PalaceGeneration, GrownLayoutsAreFinished) {
  // The invented boss rooms close their right end with an object of id 9, which a boss room
  // leading on into the palace loses.
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  Plan plan = plan_of(PalaceStyle::Reconstructed);
  // Index 0 is palace 1. Three item rooms mean its own one and up to two copies, which is what the
  // scene checks below need.
  plan.item_rooms[0] = 3;
  plan.boss_exits[0] = true;
  const GenInput in{plan, pool, rom, false, true};
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    rng::Rng rng = rng::Rng::from_seed(seed);
    std::vector<std::string> log;
    const auto l = generate_palace(in, 1, 63, rng, log);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(l->boss_exits_into_palace);
    EXPECT_TRUE(layout::validate(*l, {0, 1, false}));
    // Growing may run past 14 rooms, but by 6 at most, which keeps the palace at 20 or fewer.
    EXPECT_LE(l->rooms.size(), 14u + 6);
    // The palace's own item room keeps its scene; every copy gets its own with the 1-Up byte.
    bool own = false;
    for (const layout::Placed& p : l->rooms) {
      if (p.room.role != Role::Item) continue;
      // The palace's own item room is also one of the sources for copies, so a copy can have the
      // same key. Only the first room with that key passes as the original; a later one must have
      // a scene of its own.
      if (!own && p.room.key() == rooms::RoomKey{Group::A, 8}) {
        own = true;
        EXPECT_FALSE(p.scene);
        continue;
      }
      ASSERT_TRUE(p.scene);
      // A copy's scene must be byte for byte what item_room_bytes gives for its source, so growing
      // changes nothing else in it.
      EXPECT_EQ(*p.scene, *item_room_bytes(rom, p.room.group, p.room.sideview_ptr));
    }
    EXPECT_TRUE(own);
    const layout::Placed& boss = l->rooms[*l->boss()];
    ASSERT_TRUE(boss.scene);
    const auto parsed = sideview::Sideview::parse_with_offsets(*boss.scene);
    ASSERT_TRUE(parsed);
    const sideview::Sideview* scene = &parsed->scene;
    // The closing wall is looked for by its id and by its place at the far right, from column 56
    // on. An object of id 9 further left belongs to the room and may stay.
    const auto wall = std::ranges::count_if(scene->commands, [](const sideview::Command& c) { return c.id == 9 && c.x >= 56; });
    EXPECT_EQ(wall, 0);
    // The ROM still holds the scene as it was, because finishing writes into the layout and not
    // into the ROM. Exactly one command fewer means that the wall went and nothing else did.
    const auto before = sideview::read_at(rom, 4, boss.room.sideview_ptr);
    EXPECT_EQ(before->scene.commands.size(), scene->commands.size() + 1);
    // The entrance counts the item rooms with clouds.
    EXPECT_TRUE(l->rooms[l->entrance()].scene);
  }
}

// A layout whose finishing fails is no palace: the boss room that leads on, or a copied item room,
// cannot have its scene read.
TEST(PalaceGeneration, FinishingErrorsEndThePalace) {
  const rom::Rom rom = fixture::rom_of();
  struct Case {
    const char* what;
    size_t items;
    bool boss_unreadable, items_unreadable;
  };
  // A boss room that leads on has its scene edited, and a copied item room has its item byte
  // replaced, so both must be read. The second case plans three item rooms because with one there
  // would be only the palace's own, which keeps its scene and needs no reading.
  const Case cases[] = {
      {"the boss room that leads on", 1, true, false},
      {"the copied item rooms", 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rooms::VanillaPool pool = fixture::pool_of(rom);
    // $1234 lies below $8000, where the PRG ROM starts in the NES address space. The layout can
    // still be put together with it, as growing goes by the sides of the rooms; the failure comes
    // when the scene is read.
    if (c.boss_unreadable) pool.rooms.at({Group::A, 13}).sideview_ptr = 0x1234;
    if (c.items_unreadable)
      for (auto& [key, r] : pool.rooms)
        if (r.role == Role::Item) r.sideview_ptr = 0x1234;
    Plan plan = plan_of(PalaceStyle::Reconstructed);
    plan.boss_exits[0] = true;
    plan.item_rooms[0] = c.items;
    const GenInput in{plan, pool, rom, false, true};
    rng::Rng rng = rng::Rng::from_seed(1);
    std::vector<std::string> log;
    const auto l = generate_palace(in, 1, 63, rng, log);
    ASSERT_FALSE(l);
    // The ROM error is passed on as it is and not turned into a retry: the same address would fail
    // again in any other attempt.
    EXPECT_EQ(l.error(), RandoError::rom("$1234 is not a PRG address")) << l.error().message();
  }
}

// A Thunderbird that cannot be spliced out of a vanilla-based Great Palace stays as a normal room;
// no other room changes its role.
TEST(PalaceGeneration, AThunderbirdThatCannotBeSplicedOutBecomesNormal) {
  const rom::Rom rom = fixture::rom_of();
  rooms::VanillaPool pool = fixture::pool_of(rom);
  std::optional<rooms::RoomKey> bird;
  // by_palace counts from 0, so index 6 is palace 7, the Great Palace.
  for (const rooms::RoomKey& k : pool.by_palace[6])
    if (pool.rooms.at(k).role == Role::Thunderbird) bird = k;
  ASSERT_TRUE(bird);
  pool.rooms.at(*bird).up = true;  // a third side: no longer a straight room to splice out
  // The expected roles come from the edited pool's own vanilla layout, with the Thunderbird alone
  // changed to Normal. Comparing the whole list in order also proves that no room was added, lost
  // or moved.
  std::vector<Role> want;
  for (const layout::Placed& p : gen::vanilla(pool, 7).rooms)
    want.push_back(p.room.key() == *bird ? Role::Normal : p.room.role);

  Plan plan = plan_of(PalaceStyle::Vanilla);
  plan.remove_thunderbird = true;
  plan.thunderbird_required = false;
  rng::Rng rng = rng::Rng::from_seed(5);
  std::vector<std::string> log;
  const auto l = generate_palace({plan, pool, rom}, 7, 61, rng, log);
  ASSERT_TRUE(l) << l.error().message();
  std::vector<Role> got;
  // The roles alone could match with another room in that place, so the key is looked for as well.
  bool kept = false;
  for (const layout::Placed& p : l->rooms) {
    got.push_back(p.room.role);
    kept = kept || p.room.key() == *bird;
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(layout::first_of(l->rooms, Role::Thunderbird));
}

}  // namespace
}  // namespace vl_rando::palaces
