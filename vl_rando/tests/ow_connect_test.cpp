// Continent connections on the invented game body: choosing the pairs, readying the connector
// slots, rebuilding the world's connectors, the palace swap and the raft dock check.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::connect {
namespace {

using namespace testing;
using rng::Rng;
using terrain::Terrain;
using world::World;

// The test reads the continent arrays in this order: West Realm is 0, Death Mountain 1, East Realm
// 2 and Maze Island 3. The world codes stored in locations are different numbers, since Death
// Mountain and Maze Island are both expected as code 1.
constexpr Cont W = Cont::West, D = Cont::DeathMountain, E = Cont::East, M = Cont::Maze;

// A plan whose listed continents are generated.
Plan generating(std::initializer_list<Cont> conts) {
  // Continents that are not listed keep the default biome, which the tests treat as read from the
  // ROM and not generated.
  Plan p;
  for (Cont c : conts) p.biomes[map::index(c)] = Biome::Vanillalike;
  return p;
}

// Each case expects the vanilla pairs and an exact number of draws. With West Realm and East Realm
// generated, the raft is the one vanilla pair with both ends generated, so there is nothing to
// swap it with. With West Realm and Death Mountain the two caves are dealt for one draw, but both
// are the same pair, so a swap does not show.
TEST(Connections, AssignWithoutDraws) {
  struct Case {
    const char* name;
    ContinentConnections mode;
    Plan plan;
    int draws;  // index(2) draws
  };
  const Case cases[] = {
      {"normal", ContinentConnections::Normal, generating({W, D, E, M}), 0},
      {"shuffle, nothing generated", ContinentConnections::TransportationShuffle, generating({}), 0},
      {"shuffle, only the raft eligible", ContinentConnections::TransportationShuffle, generating({W, E}), 0},
      {"shuffle, the two caves", ContinentConnections::TransportationShuffle, generating({W, D}), 1},
      {"anything, nothing generated", ContinentConnections::AnythingGoes, generating({}), 0},
      {"anything, west and death mountain", ContinentConnections::AnythingGoes, generating({W, D}), 0},
      {"anything, west and east", ContinentConnections::AnythingGoes, generating({W, E}), 0},
  };
  for (const Case& c : cases) {
    Rng rng = Rng::from_seed(7);
    // A copy of the generator is advanced by the expected draws and compared with the real one, so
    // a surplus or missing draw fails even when the assignment is right.
    Rng expect = rng;
    for (int i = 0; i < c.draws; ++i) expect.index(2);
    EXPECT_EQ(assign(c.mode, rng, c.plan), VANILLA_ASSIGNMENT) << c.name;
    EXPECT_EQ(rng, expect) << c.name;
  }
}

TEST(Connections, TransportationShuffleDealsTheVanillaPairs) {
  const Plan all = generating({W, D, E, M});
  bool moved = false;
  for (uint64_t seed = 0; seed < 32; ++seed) {
    Rng rng = Rng::from_seed(seed);
    Rng expect = rng;
    // Only the draws of this shuffle matter, not the values: four elements stand for the four
    // crossings.
    std::array<int, 4> dummy{};
    expect.shuffle(dummy);
    const Assignment a = assign(ContinentConnections::TransportationShuffle, rng, all);
    EXPECT_EQ(rng, expect);
    auto sorted = [](Assignment x) {
      std::ranges::sort(x);
      return x;
    };
    // Sorting removes the order of the crossings, so this holds only if the same four pairs were
    // dealt out again, none lost or doubled.
    EXPECT_EQ(sorted(a), sorted(VANILLA_ASSIGNMENT));
    // A single seed may deal the vanilla order, and swapping the two equal cave pairs is
    // invisible, so a change is asked for once over all the seeds.
    moved |= a != VANILLA_ASSIGNMENT;
  }
  EXPECT_TRUE(moved);
}

TEST(Connections, AnythingGoesTriesUntilAllAreJoined) {
  const Plan all = generating({W, D, E, M});
  uint32_t most_tries = 0;
  for (uint64_t seed = 0; seed < 64; ++seed) {
    Rng rng = Rng::from_seed(seed);
    const Rng start = rng;
    const Assignment a = assign(ContinentConnections::AnythingGoes, rng, all);
    EXPECT_TRUE(joins_all(a));
    // Each try is four index(3) picks.
    Rng expect = start;
    uint32_t tries = 0;
    // The number of tries is not returned, so it is found by replaying four picks at a time until
    // the generator states meet. The limit of 200 ends the loop if the draws follow another
    // pattern, and the comparison below then fails.
    while (expect != rng && tries < 200) {
      for (int i = 0; i < 4; ++i) expect.index(3);
      ++tries;
    }
    EXPECT_EQ(expect, rng) << seed;
    most_tries = std::max(most_tries, tries);
  }
  // At least one seed must have needed a second try, otherwise the retry would go untested.
  EXPECT_GT(most_tries, 1u);
}

TEST(Connections, JoinsAll) {
  // The second row is the vanilla assignment with the ends of each pair reversed, which must not
  // matter. The fourth leaves Death Mountain on no crossing and the fifth leaves out Maze Island,
  // so neither can join all four.
  struct Case {
    Assignment a;
    bool joins;
  };
  const Case cases[] = {
      {VANILLA_ASSIGNMENT, true},
      {{{{E, M}, {E, W}, {D, W}, {D, W}}}, true},
      {{{{W, D}, {W, E}, {M, E}, {M, E}}}, true},
      {{{{M, E}, {W, E}, {W, E}, {W, E}}}, false},
      {{{{W, D}, {W, D}, {W, D}, {W, E}}}, false},
      {{{{M, D}, {W, E}, {W, D}, {M, E}}}, true},
      {{{{M, W}, {D, E}, {W, D}, {W, D}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(joins_all(c.a), c.joins);
}

TEST(Connections, ApplyReadiesTheGeneratedContinents) {
  const rom::Rom rom = fixture_rom();
  const auto before = read_all(rom);
  auto conts = before;
  // Raft (Death Mountain, Maze Island): the raft's first end gets dock 0, the second dock 1.
  const Assignment a = {{{M, E}, {D, M}, {W, D}, {W, D}}};
  apply(conts, a, generating({D, M}));

  const Continent& dm = conts[1];
  const Continent& maze = conts[3];
  EXPECT_EQ(dm.raft_dock, 0);
  EXPECT_EQ(maze.raft_dock, 1);
  EXPECT_TRUE(dm.locs_changed && maze.locs_changed);
  // Crossing k takes slot 40 + k at both of its ends. Death Mountain is in pairs 1, 2 and 3, so it
  // uses slots 41 to 43, and Maze Island is in pairs 0 and 1, so it uses 40 and 41.
  const std::array<bool, 4> dm_used = {false, true, true, true}, maze_used = {true, true, false, false};
  for (uint8_t k = 0; k < 4; ++k) {
    EXPECT_EQ(dm.used[40 + k], dm_used[k]) << int(k);
    EXPECT_EQ(maze.used[40 + k], maze_used[k]) << int(k);
    // Used slots are not present yet either: they are reserved here, while their position is still
    // to be chosen.
    EXPECT_FALSE(dm.present[40 + k] || maze.present[40 + k]);
  }
  struct Want {
    const Continent* k;
    uint8_t slot, world;
    bool flag6;
    Terrain icon;
  };
  const Want wants[] = {
      {&maze, 40, 2, true, Terrain::Bridge},   // to East Realm
      {&maze, 41, 1, false, Terrain::Bridge},  // to Death Mountain
      {&dm, 41, 1, false, Terrain::Bridge},    // to Maze Island: code 1 as well
      {&dm, 42, 0, false, Terrain::Cave},      // to West Realm
  };
  for (const Want& w : wants) {
    const loc::Loc& l = w.k->locs[w.slot];
    SCOPED_TRACE(fmt::format("{} slot {}", map::name(w.k->cont), w.slot));
    EXPECT_EQ(l.map, w.slot);
    EXPECT_EQ(l.world, w.world);
    EXPECT_EQ(l.flag6, w.flag6);
    EXPECT_TRUE(l.y_flag);
    EXPECT_FALSE(l.flag5 || l.flag7);
    EXPECT_EQ(l.x_hi, 0);
    EXPECT_EQ(l.map_hi, 0);
    EXPECT_EQ(w.k->icon[w.slot], w.icon);
    EXPECT_EQ(l.y, before[map::index(w.k->cont)].locs[w.slot].y);  // left for the generator
  }
  // The continents read as they are stay so.
  for (size_t i : {size_t{0}, size_t{2}}) {
    // West Realm and East Realm are ends of crossings in this assignment, yet they stay untouched
    // because the plan does not generate them.
    EXPECT_EQ(conts[i].locs, before[i].locs);
    EXPECT_EQ(conts[i].used, before[i].used);
    EXPECT_EQ(conts[i].present, before[i].present);
    EXPECT_EQ(conts[i].raft_dock, before[i].raft_dock);
    EXPECT_FALSE(conts[i].locs_changed);
  }

  // A generated continent on no crossing loses all four connectors.
  auto again = before;
  apply(again, {{{W, D}, {W, D}, {W, D}, {W, D}}}, generating({E}));
  for (uint8_t s = 40; s <= 43; ++s) EXPECT_FALSE(again[2].used[s] || again[2].present[s]) << int(s);
  EXPECT_FALSE(again[2].raft_dock);
}

World fixture_world(const rom::Rom& rom) {
  auto w = World::vanilla(rom);
  if (!w) {
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty world is handed back.
    ADD_FAILURE() << w.error().message();
    return World{};
  }
  return *w;
}

bool connector_slot(const world::Spot& s) { return s.slot >= 40 && s.slot <= 43; }

TEST(Connections, SyncRebuildsConnectorSpotsAndLinks) {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  const World before = fixture_world(rom);
  ASSERT_TRUE(before.check_beatable);
  // East Realm must start without a spot for slot 42, or the sync below would have nothing to add.
  ASSERT_FALSE(before.find_spot(uint8_t(E), 42));
  // Cave 1 now joins West Realm and East Realm; East Realm's end stands at row 20, column 9.
  Assignment a = VANILLA_ASSIGNMENT;
  a[2] = {W, E};
  Continent& east = conts[2];
  east.used[42] = east.present[42] = true;
  // The stored y is the map row plus 30, so 50 here comes back as row 20 in the spot.
  east.locs[42].y = 20 + 30;
  east.locs[42].x = 9;

  World w = before;
  sync(w, conts, a);
  // Only East Realm's end is new. Death Mountain's old end is taken off the map but stays in the
  // list, so the spot indices held by the links remain valid.
  ASSERT_EQ(w.spots.size(), before.spots.size() + 1);
  const world::Spot& added = w.spots.back();
  EXPECT_EQ(added.name, "East Realm East cave 1");
  EXPECT_EQ(added.kind, world::SpotKind::Connector);
  EXPECT_EQ(added.sub, uint8_t(W));
  EXPECT_EQ(added.cont, uint8_t(E));
  EXPECT_EQ(added.slot, 42);
  EXPECT_TRUE(added.on_map);
  EXPECT_EQ(added.col, 9);
  EXPECT_EQ(added.row, 20);
  EXPECT_EQ(added.raw, east.locs[42].bytes());
  EXPECT_TRUE(added.req.always_holds());
  // The sub value of a connector names the continent on the far side, so West Realm's existing
  // spot has to be updated along with the new one.
  EXPECT_EQ(w.spots[*w.find_spot(uint8_t(W), 42)].sub, uint8_t(E));
  EXPECT_FALSE(w.spots[*w.find_spot(uint8_t(D), 42)].on_map);  // no longer an end of cave 1
  EXPECT_TRUE(w.spots[*w.find_spot(uint8_t(D), 43)].on_map);

  // Links between two connectors are replaced by one per crossing, the raft's needing the Raft;
  // every other link keeps its place.
  const auto between_connectors = [&](const World& x, const world::Passage& p) {
    // Passages hold indices into the spot list, so each one has to be looked up in the world it
    // came from.
    return connector_slot(x.spots[p.from]) && connector_slot(x.spots[p.to]);
  };
  std::vector<world::Passage> kept_before, kept_after;
  for (const auto& p : before.links)
    if (!between_connectors(before, p)) kept_before.push_back(p);
  // The iterator arithmetic on the last four links below needs at least four of them.
  ASSERT_GE(w.links.size(), 4u);
  for (size_t i = 0; i + 4 < w.links.size(); ++i) {
    EXPECT_FALSE(between_connectors(w, w.links[i])) << i;
    kept_after.push_back(w.links[i]);
  }
  EXPECT_EQ(kept_after, kept_before);
  const auto spot = [&](Cont c, uint8_t s) { return *w.find_spot(uint8_t(c), s); };
  const std::vector<world::Passage> crossings(w.links.end() - 4, w.links.end());
  const std::vector<world::Passage> want = {
      {world::Requirement::always(), spot(M, 40), spot(E, 40), false},
      {world::Requirement::item(world::ItemId::Raft), spot(W, 41), spot(E, 41), false},
      {world::Requirement::always(), spot(W, 42), spot(E, 42), false},
      {world::Requirement::always(), spot(W, 43), spot(D, 43), false},
  };
  EXPECT_EQ(crossings, want);

  // Run again: the spot made the first time is found, not made twice.
  World twice = w;
  sync(twice, conts, a);
  EXPECT_EQ(twice.spots, w.spots);
  EXPECT_EQ(twice.links, w.links);

  // A world not in use is left alone.
  World idle = before;
  // The continents and the assignment are the ones that changed the world above, so this flag
  // alone holds the sync back.
  idle.check_beatable = false;
  sync(idle, conts, a);
  EXPECT_EQ(idle.spots, before.spots);
  EXPECT_EQ(idle.links, before.links);
}

TEST(Connections, SyncAddsTheMissingEndsOfANewCrossing) {
  const rom::Rom rom = fixture_rom();
  const auto conts = read_all(rom);
  World w = fixture_world(rom);
  Assignment a = VANILLA_ASSIGNMENT;
  // Maze Island keeps its bridge end, Death Mountain gains one in slot 40, and East Realm's end
  // goes off the map.
  a[0] = {D, M};  // the bridge between Death Mountain and Maze Island
  sync(w, conts, a);
  ASSERT_TRUE(w.find_spot(uint8_t(D), 40));
  EXPECT_EQ(w.spots[*w.find_spot(uint8_t(D), 40)].name, "Death Mountain Death Mountain bridge");
  EXPECT_FALSE(w.spots[*w.find_spot(uint8_t(E), 40)].on_map);
}

// Palace slots with distinct areas and world bits, so every move shows.
std::array<Continent, 4> palace_conts() {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  for (size_t i = 0; i < PALACE_SLOTS.size(); ++i) {
    const auto [c, s] = PALACE_SLOTS[i];
    loc::Loc& l = conts[map::index(c)].locs[s];
    // For i = 5 this gives area 15, high bits 1 and world 8 plus the continent's code. The areas
    // run from 10 to 16, so the area alone identifies where a payload came from.
    l.map = uint8_t(10 + i);
    l.map_hi = uint8_t(i % 4);
    l.world = uint8_t((i % 3) * 4 + code(c));
  }
  return conts;
}

TEST(PalaceSwap, DealsThePayloadsAmongTheSlots) {
  for (bool great : {false, true}) {
    bool great_moved = false;
    for (uint64_t seed = 0; seed < 24; ++seed) {
      const auto before = palace_conts();
      auto conts = before;
      Plan p;
      p.palace_swap = true;
      p.great_palace_swap = great;
      Rng rng = Rng::from_seed(seed);
      Rng expect = rng;
      // The great palace's slot joins the shuffle only when its flag is set, which makes seven
      // elements instead of six and changes the draws.
      std::vector<int> dummy(great ? 7 : 6);
      expect.shuffle(dummy);
      swap_palaces(conts, p, rng);
      EXPECT_EQ(rng, expect);

      // Each slot holds the area, the high bits and the world bits of the palace it now bears.
      std::map<uint8_t, std::tuple<uint8_t, uint8_t, uint8_t>> payload;
      for (const auto& [c, s] : PALACE_SLOTS) {
        const loc::Loc& l = before[map::index(c)].locs[s];
        // The low two bits of the world value are the continent's code and belong to the slot, so
        // they are masked off. A world of 9 travels as 8 and becomes 10 on a continent with code
        // 2.
        payload[*before[map::index(c)].palace[s]] = {l.map, l.map_hi, uint8_t(l.world & ~3)};
      }
      std::vector<uint8_t> numbers;
      std::array<bool, 4> changed{};
      for (const auto& [c, s] : PALACE_SLOTS) {
        const Continent& k = conts[map::index(c)];
        ASSERT_TRUE(k.palace[s]);
        numbers.push_back(*k.palace[s]);
        const auto [m, hi, bits] = payload[*k.palace[s]];
        EXPECT_EQ(k.locs[s].map, m);
        EXPECT_EQ(k.locs[s].map_hi, hi);
        EXPECT_EQ(k.locs[s].world, bits + code(c));
        // Position, icon and reveal data stay with the slot; only the payload and the palace
        // number move.
        EXPECT_EQ(k.locs[s].y, before[map::index(c)].locs[s].y);
        EXPECT_EQ(k.icon[s], before[map::index(c)].icon[s]);
        EXPECT_EQ(k.reveal[s], before[map::index(c)].reveal[s]);
        changed[map::index(c)] |= k.locs[s] != before[map::index(c)].locs[s];
      }
      // A continent is marked as changed only if one of its palace slots really differs, so a deal
      // that returns the same palaces to it must leave the mark off.
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(conts[i].locs_changed, changed[i]) << i;
      std::ranges::sort(numbers);
      // Sorted, the numbers must be exactly 1 to 7, which catches a palace that was lost or placed
      // twice.
      EXPECT_EQ(numbers, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
      if (!great) {
        EXPECT_EQ(conts[2].palace[54], 7);
      }
      great_moved |= conts[2].palace[54] != 7;
    }
    // Without the flag, palace 7 may not leave East Realm's slot 54 for any seed; with it, at
    // least one seed must move it.
    EXPECT_EQ(great_moved, great);
  }
}

TEST(PalaceSwap, OffDrawsNothing) {
  auto conts = palace_conts();
  const auto before = conts;
  Plan p;
  // The great palace option has no effect by itself: while the palace swap is off, neither the
  // generator nor the locations may change.
  p.great_palace_swap = true;
  Rng rng = Rng::from_seed(3);
  const Rng start = rng;
  swap_palaces(conts, p, rng);
  EXPECT_EQ(rng, start);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(conts[i].locs, before[i].locs);
}

TEST(DockClash, Table) {
  const rom::Rom rom = fixture_rom();
  const auto vanilla = read_all(rom);
  // The fixture lays every continent's slots out alike, so West Realm's raft dock and East
  // Realm's share a cell.
  const loc::Loc& west_dock = vanilla[0].locs[41];
  // The row is stored with 30 added, the form in which locations keep it, so row 70 becomes a y of
  // 100.
  const auto move = [](Continent& k, uint8_t s, int row, uint8_t col) {
    k.locs[s].y = uint8_t(row + 30);
    k.locs[s].x = col;
  };
  struct Case {
    const char* name;
    std::function<void(std::array<Continent, 4>&)> change;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"docks on one cell", [](auto&) {}, "West Realm slot 41 sits on the coordinates of the East Realm raft dock"},
      {"docks apart", [&](auto& c) { move(c[2], 41, 70, 2); }, std::nullopt},
      {"a Death Mountain cave on West's dock",
       [&](auto& c) {
         move(c[2], 41, 70, 2);
         move(c[1], 5, west_dock.row(), west_dock.x);
       },
       "Death Mountain slot 5 sits on the coordinates of the West Realm raft dock"},
      {"a location that is not present does not clash",
       [&](auto& c) {
         // East Realm's dock is moved away first, because the shared cell of the two docks would
         // otherwise be a clash of its own and hide what the case is about.
         move(c[2], 41, 70, 2);
         move(c[1], 5, west_dock.row(), west_dock.x);
         c[1].present[5] = false;
       },
       std::nullopt},
      {"a dock that is not present is no dock",
       [&](auto& c) {
         move(c[2], 41, 70, 2);
         move(c[1], 5, west_dock.row(), west_dock.x);
         c[0].present[41] = false;
       },
       std::nullopt},
      {"East's own location on East's dock",
       [&](auto& c) {
         // The location is on the dock's own continent and still counts as a clash, although the
         // dock is not reported against itself, as the case with the docks apart shows.
         move(c[2], 41, 70, 2);
         move(c[2], 0, 70, 2);
       },
       "East Realm slot 0 sits on the coordinates of the East Realm raft dock"},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so no move carries over to the next one and the West Realm
    // dock that the lambdas refer to stays put.
    auto conts = vanilla;
    c.change(conts);
    EXPECT_EQ(dock_clash(conts), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vl_rando::overworld::connect
