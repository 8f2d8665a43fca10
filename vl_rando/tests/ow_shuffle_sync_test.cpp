// The location shuffle on the invented game body's vanilla continents, and the world sync of its
// logic model with changed continents.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "vl_rando/overworld/shuffle.hpp"
#include "vl_rando/overworld/sync.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld {
namespace {

using namespace testing;
using continent::Reveal;
using rng::Rng;
using terrain::Terrain;
using world::ItemId;
using world::Requirement;
using world::World;

using Pos = std::pair<int, int>;  // (row, column)
// Rows count from the top of the map while the stored y carries an offset of 30, so y = 60 is row
// 30. Comparing places through `row()` keeps that offset out of the tests.
Pos pos(const Continent& k, uint8_t s) { return {k.locs[s].row(), k.locs[s].x}; }

// The generator after the draws the shuffle should make: one shuffle of n singles, then per group
// size in increasing order a shuffle of its groups and, for pairs, one coin per group.
Rng expected_draws(Rng rng, size_t singles, const std::vector<std::pair<size_t, size_t>>& groups_by_size) {
  // The generator comes in by value, so the caller's own does not advance. The shuffled numbers
  // are thrown away: the draws depend on the length of the list and not on what it holds, so lists
  // of the right lengths in the right order are enough to reach the expected state.
  std::vector<int> s(singles);
  rng.shuffle(s);
  for (const auto& [size, count] : groups_by_size) {
    std::vector<int> g(count);
    rng.shuffle(g);
    if (size == 2)
      for (size_t i = 0; i < count; ++i) rng.index(2);
  }
  return rng;
}

// Runs 16 seeds from the same starting continent and checks each result against the places
// recorded before any shuffle. The flags gathered on the way prove at the end that the seeds did
// cover a move, a flip and an unflipped pair, so the checks inside the loop cannot pass merely
// because nothing happened.
TEST(Shuffle, WestMovesSinglesAndTheParapaPairOnly) {
  const rom::Rom rom = fixture_rom();
  const Continent before = read(rom, Cont::West);
  std::vector<uint8_t> singles;
  // A slot counts as a single when it has a definition, belongs to no group and is neither a start
  // nor a connector. The length of this list also sets the expected draws, so a wrong filter here
  // would fail the generator comparison as well.
  for (uint8_t s : before.placed())
    if (const auto* d = loc::def_of(Cont::West, s);
        d && d->group.empty() && d->kind != loc::LocKind::Start && d->kind != loc::LocKind::Connector)
      singles.push_back(s);
  std::set<Pos> single_places;
  for (uint8_t s : singles) single_places.insert(pos(before, s));
  const std::set<Pos> parapa = {pos(before, 10), pos(before, 11)};

  bool moved = false, flipped = false, kept = false;
  for (uint64_t seed = 0; seed < 16; ++seed) {
    Continent k = before;
    // The expected state is worked out from this generator before the shuffle advances it; taking
    // it afterwards would count the draws twice.
    Rng rng = Rng::from_seed(seed);
    // The Parapa caves are the only pair left: a shuffle of one draws nothing, its coin one.
    const Rng want = expected_draws(rng, singles.size(), {{2, 1}});
    ASSERT_TRUE(shuffle::shuffle(k, rng, false, false));
    EXPECT_EQ(rng, want);
    EXPECT_TRUE(k.locs_changed);
    std::set<Pos> now;
    for (uint8_t s : singles) {
      now.insert(pos(k, s));
      EXPECT_EQ(k.icon[s], before.icon[s]) << int(s);
      // The icon travels with the slot, so the grid must show it at the new place and not only in
      // the icon table.
      EXPECT_EQ(k.grid[map::cell(size_t(k.locs[s].row()), k.locs[s].x)], k.icon[s]) << int(s);
      moved |= pos(k, s) != pos(before, s);
    }
    // Equal sets mean the singles were permuted among their own places: two slots landing on one
    // place would leave the set one short, and a place from elsewhere would add a stranger.
    EXPECT_EQ(now, single_places);
    // The pair is compared as a set because its coin may have exchanged the two ends; which way it
    // went is recorded on the next line.
    EXPECT_EQ((std::set<Pos>{pos(k, 10), pos(k, 11)}), parapa);
    (pos(k, 10) == pos(before, 10) ? kept : flipped) = true;
    // These slots must keep the whole location record, not just the position, so a changed flag
    // fails here too.
    for (uint8_t s : {0, 12, 13, 17, 18, 41, 42, 43, 48, 49}) EXPECT_EQ(k.locs[s], before.locs[s]) << int(s);
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(flipped);
  EXPECT_TRUE(kept);
}

// Groups trade places only with groups of their own size. Slots 0 to 27 form fourteen pairs, and
// slots 29 to 32 and 33 to 36 form two groups of four, which is where the counts in the expected
// draws come from: 14 coins for the pairs and none for the fours.
TEST(Shuffle, DeathMountainPairsMayFlipFourWaysNever) {
  const rom::Rom rom = fixture_rom();
  const Continent before = read(rom, Cont::DeathMountain);
  std::set<std::set<Pos>> pairs;
  // Each pair is kept as an unordered set, so a pair that moved, flipped or did both is still
  // found, while two ends taken from different pairs are not.
  for (uint8_t s = 0; s < 28; s += 2) pairs.insert({pos(before, s), pos(before, uint8_t(s + 1))});
  // Returns the four places in slot order. The vector keeps that order, so a group of four that
  // was turned or mirrored on its new place would not be found among the originals.
  const auto four = [](const Continent& k, uint8_t first) {
    std::vector<Pos> out;
    for (uint8_t i = 0; i < 4; ++i) out.push_back(pos(k, uint8_t(first + i)));
    return out;
  };
  const std::set<std::vector<Pos>> fours = {four(before, 29), four(before, 33)};
  bool flipped = false;
  for (uint64_t seed = 0; seed < 8; ++seed) {
    Continent k = before;
    Rng rng = Rng::from_seed(seed);
    // Singles: the Hammer cave and Spectacle rock; no coin for the four-ways.
    const Rng want = expected_draws(rng, 2, {{2, 14}, {4, 2}});
    ASSERT_TRUE(shuffle::shuffle(k, rng, false, false));
    EXPECT_EQ(rng, want);
    for (uint8_t s = 0; s < 28; s += 2) {
      EXPECT_TRUE(pairs.contains({pos(k, s), pos(k, uint8_t(s + 1))})) << int(s);
      for (const auto& p : pairs)
        if (p.contains(pos(k, s))) flipped |= pos(k, s) == *p.rbegin() && *p.begin() != *p.rbegin();
    }
    EXPECT_TRUE(fours.contains(four(k, 29)));
    EXPECT_TRUE(fours.contains(four(k, 33)));
    EXPECT_EQ(k.icon[56], Terrain::Rock);
  }
  EXPECT_TRUE(flipped);
}

// The last argument of the shuffle decides whether hidden places take part. Without it slots 49
// and 53 keep both location and hiding; with it they join the draw, and the hiding stays on the
// ground while the locations change over it.
TEST(Shuffle, HiddenPlacesStayOrTakeTheirHidingAlong) {
  const rom::Rom rom = fixture_rom();
  const Continent before = read(rom, Cont::East);
  ASSERT_EQ(before.reveal[53], Reveal::Flute);
  ASSERT_EQ(before.reveal[49], Reveal::Hammer);
  for (uint64_t seed = 0; seed < 4; ++seed) {
    Continent k = before;
    Rng rng = Rng::from_seed(seed);
    ASSERT_TRUE(shuffle::shuffle(k, rng, false, false));
    for (uint8_t s : {49, 53}) {
      EXPECT_EQ(k.locs[s], before.locs[s]);
      EXPECT_EQ(k.reveal[s], before.reveal[s]);
    }
  }
  // With hidden places taking part the hiding belongs to the place: whatever now stands on the
  // flute-hidden palace's place is flute-hidden, and the palace shows where it went.
  bool palace_moved = false;
  // A seed may leave the palace where it was, so seeds are tried until one moves it. The check
  // after the loop fails if 32 seeds were not enough.
  for (uint64_t seed = 0; seed < 32 && !palace_moved; ++seed) {
    Continent k = before;
    Rng rng = Rng::from_seed(seed);
    ASSERT_TRUE(shuffle::shuffle(k, rng, false, true));
    const auto at = k.slot_at(uint32_t(before.locs[53].row()), before.locs[53].x);
    ASSERT_TRUE(at);
    EXPECT_EQ(k.reveal[*at], Reveal::Flute);
    EXPECT_EQ(k.cover[*at], before.cover[53]);
    // The palace drew its own place: the hiding was checked above, but there is no new place to
    // look at, so the next seed is tried.
    if (*at == 53) continue;
    palace_moved = true;
    EXPECT_FALSE(k.reveal[53]);
    EXPECT_EQ(k.grid[map::cell(size_t(k.locs[53].row()), k.locs[53].x)], Terrain::Palace);
    // The old place still hides something, so the grid shows the cover there and not the icon of
    // the slot that moved in.
    EXPECT_EQ(k.grid[map::cell(size_t(before.locs[53].row()), before.locs[53].x)], before.cover[53]);
  }
  EXPECT_TRUE(palace_moved);
}

TEST(Shuffle, OneSingleDrawsNothingAndLegacyKeepsTheGrid) {
  const rom::Rom rom = fixture_rom();
  Continent maze = read(rom, Cont::Maze);
  // Leaves slot 39 as the one used slot. A list of one has nothing to exchange, so the generator
  // must come out equal to its copy.
  for (uint8_t s = 0; s < loc::kSlots; ++s) maze.used[s] = s == 39;
  Rng rng = Rng::from_seed(5);
  const Rng start = rng;
  ASSERT_TRUE(shuffle::shuffle(maze, rng, false, false));
  EXPECT_EQ(rng, start);

  Continent west = read(rom, Cont::West);
  const Continent before = west;
  // With the third argument set, locations move but nothing is repainted. The grid therefore stays
  // equal and only the location flag is raised, which keeps the writer from treating the map as
  // changed.
  ASSERT_TRUE(shuffle::shuffle(west, rng, true, false));
  EXPECT_EQ(west.grid, before.grid);
  EXPECT_FALSE(west.map_changed);
  EXPECT_TRUE(west.locs_changed);
  EXPECT_NE(west.locs, before.locs);
}

TEST(Shuffle, MazeFlag6FollowsTheKind) {
  const rom::Rom rom = fixture_rom();
  Continent k = read(rom, Cont::Maze);
  // Starting with a pattern by parity gives the flag both values beforehand, so the shuffle has to
  // set and clear it rather than leave it as found.
  for (uint8_t s : k.placed()) k.locs[s].flag6 = s % 2 == 0;
  // Two slots get opposite kinds of ground: slot 55 becomes a cave and must end with the flag
  // clear, while slot 39 stands on desert and follows the ordinary rule for its kind.
  k.icon[55] = Terrain::Cave;
  k.icon[39] = Terrain::Desert;
  Rng rng = Rng::from_seed(1);
  ASSERT_TRUE(shuffle::shuffle(k, rng, false, false));
  for (uint8_t s : k.placed()) {
    // The pointer is used without a check, so each placed slot of Maze Island needs a definition.
    const auto kind = loc::def_of(Cont::Maze, s)->kind;
    const bool want = kind == loc::LocKind::Road || (kind == loc::LocKind::Item && s != 55);
    EXPECT_EQ(k.locs[s].flag6, want) << int(s);
  }
}

TEST(Shuffle, EastSlot22FollowsSlot28) {
  const rom::Rom rom = fixture_rom();
  struct Case {
    bool on_map;  // slot 28 takes part
  };
  for (const Case c : {Case{true}, Case{false}}) {
    Continent k = read(rom, Cont::East);
    ASSERT_TRUE(k.is_placed(22));  // a location of its own, away from slot 28 on the fixture
    // The two must start apart; otherwise finding them together afterwards would prove nothing.
    ASSERT_NE(k.locs[22].x, k.locs[28].x);
    if (!c.on_map) {
      // A y of 10 lies below the offset of 30 and so is off the map. Slot 22 must then end at y =
      // 30, x = 0 and be marked as not present, like slot 28.
      k.locs[28].y = 10;
      k.present[28] = false;
    }
    Rng rng = Rng::from_seed(2);
    ASSERT_TRUE(shuffle::shuffle(k, rng, false, false));
    EXPECT_EQ(k.locs[22].y, c.on_map ? k.locs[28].y : 30);
    EXPECT_EQ(k.locs[22].x, c.on_map ? k.locs[28].x : 0);
    EXPECT_EQ(k.present[22], k.present[28]);
  }
}

// --- world sync ------------------------------------------------------------------------------

World fixture_world(const rom::Rom& rom) {
  auto w = World::vanilla(rom);
  if (!w) {
    // A helper that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty world handed back; the calling test goes on with it.
    ADD_FAILURE() << w.error().message();
    return World{};
  }
  return std::move(*w);
}

void expect_same(const World& a, const World& b) {
  EXPECT_EQ(a.maps, b.maps);
  EXPECT_EQ(a.spots, b.spots);
  EXPECT_EQ(a.links, b.links);
  EXPECT_EQ(a.locs, b.locs);
}

// A missing spot is recorded as a failure without ending the test. The caller then continues with
// spot 0, so later messages may concern the wrong spot.
size_t spot_of(const World& w, Cont c, uint8_t s) {
  const auto at = w.find_spot(uint8_t(c), s);
  EXPECT_TRUE(at) << int(c) << " " << int(s);
  return at.value_or(0);
}

TEST(Sync, AWorldNotInUseStaysAsItWas) {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  // The continents are changed in two ways so that a sync would have something to carry over;
  // `check_beatable` being false is what must stop it.
  conts[0].grid.fill(Terrain::Desert);
  conts[0].present[5] = false;
  World w = fixture_world(rom);
  w.check_beatable = false;
  const World before = w;
  sync::sync(w, conts);
  expect_same(w, before);
}

TEST(Sync, MapsAndSpotPlaces) {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  World w = fixture_world(rom);
  ASSERT_TRUE(w.check_beatable);
  // With the list emptied, the sync has to build all four map entries itself, including empty ones
  // for continents it was not given.
  w.maps.clear();
  Continent& west = conts[0];
  west.grid[map::cell(3, 4)] = Terrain::Lava;
  const World before = w;
  // Slot 5 leaves the map three ways; slot 1 moves.
  struct Case {
    uint8_t slot;
    bool used, present;
    uint8_t y;
  };
  // Slot 3 is unused and slot 5 not present. Slot 14 has y = 105, which is row 75, one past the
  // last of the 75 rows. Slot 1 has y = 60, row 30, and stays on the map.
  const Case cases[] = {{3, false, true, 40}, {5, true, false, 40}, {14, true, true, 105}, {1, true, true, 60}};
  for (const Case& c : cases) {
    west.used[c.slot] = c.used;
    west.present[c.slot] = c.present;
    west.locs[c.slot].y = c.y;
    west.locs[c.slot].x = 17;
  }
  // Only West Realm and East Realm in the list.
  const std::array<Continent, 2> two = {west, conts[2]};
  // The array holds copies, so it has to be built after the changes to West Realm.
  sync::sync(w, two);
  ASSERT_EQ(w.maps.size(), 4u);
  EXPECT_EQ(w.maps[0].cells.size(), map::kCells);
  EXPECT_EQ(w.maps[0].cols, 64u);
  EXPECT_EQ(w.maps[0].rows, 75u);
  // The grid cell was set by row 3 and column 4, while `at` takes the column first.
  EXPECT_EQ(w.maps[0].at(4, 3), uint8_t(Terrain::Lava));
  EXPECT_TRUE(w.maps[1].cells.empty());
  EXPECT_TRUE(w.maps[3].cells.empty());
  EXPECT_EQ(w.maps[2].cells.size(), map::kCells);
  for (const Case& c : cases) {
    const world::Spot& now = w.spots[spot_of(w, Cont::West, c.slot)];
    const world::Spot& was = before.spots[spot_of(before, Cont::West, c.slot)];
    const bool on = c.slot == 1;
    EXPECT_EQ(now.on_map, on) << int(c.slot);
    // A spot that leaves the map keeps its last column and row, but its raw bytes follow the slot
    // in either case.
    EXPECT_EQ(now.col, on ? 17 : was.col) << int(c.slot);
    EXPECT_EQ(now.row, on ? 30 : was.row) << int(c.slot);
    EXPECT_EQ(now.raw, west.locs[c.slot].bytes()) << int(c.slot);
  }
}

TEST(Sync, RevealTokensFollowTheHiding) {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  World w = fixture_world(rom);
  const size_t palace6 = spot_of(w, Cont::East, 53), kasuto = spot_of(w, Cont::East, 49);
  const size_t nabooru = spot_of(w, Cont::East, 45), darunia = spot_of(w, Cont::East, 47);
  ASSERT_TRUE(w.spots[palace6].hidden);
  // Taken before the sync, since it is the old requirement less the Flute: unhiding may remove
  // only the item that did the revealing.
  const Requirement palace_needs = w.spots[palace6].req.without({ItemId::Flute});
  // The hidden palace is hidden no longer; New Kasuto's spot needed only the Flute and becomes
  // hammer-hidden; Nabooru becomes hammer-hidden; Darunia, never hidden, keeps its Flute.
  Continent& east = conts[2];
  east.reveal[53].reset();
  w.spots[kasuto].req = Requirement::item(ItemId::Flute);
  w.spots[kasuto].hidden = true;
  east.reveal[45] = Reveal::Hammer;
  // The same requirement as New Kasuto's, but on a spot not marked hidden. Here the Flute is an
  // ordinary need, so the sync must not strip it.
  w.spots[darunia].req = Requirement::item(ItemId::Flute);
  sync::sync(w, conts);
  EXPECT_FALSE(w.spots[palace6].hidden);
  EXPECT_EQ(w.spots[palace6].req, palace_needs);
  EXPECT_EQ(w.spots[kasuto].req, Requirement::item(ItemId::Hammer));
  EXPECT_TRUE(w.spots[nabooru].hidden);
  EXPECT_EQ(w.spots[nabooru].req, Requirement::item(ItemId::Hammer));
  EXPECT_EQ(w.spots[darunia].req, Requirement::item(ItemId::Flute));
}

TEST(Sync, EastJumpSpotsByFlag6) {
  const rom::Rom rom = fixture_rom();
  auto conts = read_all(rom);
  World base = fixture_world(rom);
  // Both slots need a spot for the test, so one is added where the world has none. All start from
  // Jump and Candle.
  for (uint8_t slot : {21, 23}) {
    if (!base.find_spot(uint8_t(Cont::East), slot)) {
      world::Spot s;
      s.name = "probe";
      s.cont = uint8_t(Cont::East);
      s.slot = slot;
      base.spots.push_back(s);
    }
    base.spots[*base.find_spot(uint8_t(Cont::East), slot)].req =
        Requirement::all({ItemId::Jump, ItemId::Candle});
  }
  for (bool flag6 : {false, true}) {
    // Each flag value starts from a fresh copy, because the sync rewrites the requirement. With
    // the flag clear Jump is dropped and Candle remains; with it set the result is Candle together
    // with either Jump or Fairy.
    World w = base;
    conts[2].locs[21].flag6 = conts[2].locs[23].flag6 = flag6;
    sync::sync(w, conts);
    const Requirement candle = Requirement::item(ItemId::Candle);
    const Requirement want =
        flag6 ? Requirement::and_(candle, Requirement::any({ItemId::Jump, ItemId::Fairy})) : candle;
    for (uint8_t slot : {21, 23}) EXPECT_EQ(w.spots[spot_of(w, Cont::East, slot)].req, want) << flag6;
  }
}

// Every palace location sits on the spot of the slot that now bears its palace number.
void expect_palaces_followed(const World& w, const std::array<Continent, 4>& conts) {
  for (const Continent& k : conts) {
    for (uint8_t j = 0; j < loc::kSlots; ++j) {
      if (!k.palace[j]) continue;
      const size_t e = spot_of(w, k.cont, j);
      EXPECT_EQ(w.spots[e].kind, world::SpotKind::Palace);
      EXPECT_EQ(w.spots[e].sub, *k.palace[j]);
      size_t found = 0;
      for (const world::ItemLoc& l : w.locs) {
        const uint8_t kind = l.key.kind;
        // These two kinds are not matched by the palace number in their key; they belong to
        // whichever slot bears number 7.
        const bool great = kind == world::LocKey::kThunderbird || kind == world::LocKey::kDarkHero;
        if (((kind == world::LocKey::kPalaceItem || kind == world::LocKey::kBoss) && l.key.a == *k.palace[j]) ||
            (great && *k.palace[j] == 7)) {
          EXPECT_EQ(l.spot, e) << l.name;
          ++found;
        }
      }
      // Without this count a palace with no matching location would pass unnoticed.
      EXPECT_GT(found, 0u) << "palace " << int(*k.palace[j]);
    }
  }
}

TEST(Sync, PalaceLocationsFollowTheSwappedNumbers) {
  const rom::Rom rom = fixture_rom();
  const auto vanilla = read_all(rom);
  const World before = fixture_world(rom);
  // The unchanged world must already satisfy the check, so a later failure points to the sync.
  expect_palaces_followed(before, vanilla);
  struct Case {
    std::vector<std::pair<std::pair<Cont, uint8_t>, uint8_t>> moves;  // (slot, new palace)
  };
  // The first case trades numbers between two continents. The second passes three numbers round,
  // 1, 3 and 4, so no two slots simply swap. Both keep each number on one slot.
  const Case cases[] = {
      {{{{Cont::West, 53}, 5}, {{Cont::East, 52}, 2}}},
      {{{{Cont::West, 52}, 3}, {{Cont::West, 54}, 4}, {{Cont::Maze, 52}, 1}}},
  };
  for (const Case& c : cases) {
    auto conts = vanilla;
    for (const auto& [at, p] : c.moves) conts[map::index(at.first)].palace[at.second] = p;
    World w = before;
    sync::sync(w, conts);
    expect_palaces_followed(w, conts);
  }
}

}  // namespace
}  // namespace vl_rando::overworld
