// The vanilla-based palace styles: the game's palaces rebuilt from the invented pool, a link into
// another palace left open, the shuffle by exit shape, splicing corridors out and shortening.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace vl_rando::palaces::gen {
namespace {

namespace fx = vl_testkit::rando_rom;
using fixture::room;
using layout::validate;

// Links a and b both ways, a's side d.
void join(Layout& l, size_t a, Dir d, size_t b) {
  // back(d) is dereferenced unchecked, so d must be a direction with an opposite. Drop links are
  // set by hand in the tests, one way only.
  l.rooms[a].link(d) = b;
  l.rooms[b].link(*layout::back(d)) = a;
}

// Rooms from flag strings, none linked.
Layout rooms_of(std::initializer_list<std::string_view> flags) {
  // The order of the strings fixes the room indexes, which the tests then use directly in links
  // and expectations.
  Layout l;
  for (std::string_view f : flags) l.rooms.push_back({.room = room(f)});
  return l;
}

// entrance - corridor... - boss, left to right.
Layout corridor(size_t middle) {
  // The result has middle + 2 rooms: corridor(2) is the entrance at 0, corridors at 1 and 2 and
  // the boss at 3. The tests lean on these indexes and sizes.
  Layout l = rooms_of({"entrance+R"});
  for (size_t i = 0; i < middle; ++i) l.rooms.push_back({.room = room("LR")});
  l.rooms.push_back({.room = room("boss+L")});
  for (size_t i = 0; i + 1 < l.rooms.size(); ++i) join(l, i, Dir::Right, i + 1);
  return l;
}

TEST(PalaceVanilla, FollowsThePool) {
  const rooms::VanillaPool pool = fixture::pool();
  for (uint8_t p = 1; p <= 7; ++p) {
    const Layout l = vanilla(pool, p);
    // Palaces count from 1, the pool's lists from 0.
    const auto& keys = pool.by_palace[p - 1];
    ASSERT_EQ(l.rooms.size(), keys.size()) << int(p);
    EXPECT_EQ(l.name, "Vanilla");
    EXPECT_EQ(l.palace, p);
    EXPECT_FALSE(l.boss_exits_into_palace);
    // The entrance first, then by room number.
    EXPECT_EQ(l.rooms[0].room.role, Role::Entrance) << int(p);
    // Starts at 2 because the entrance stands outside the numeric order, so the first pair
    // compared is rooms 1 and 2.
    for (size_t i = 2; i < l.rooms.size(); ++i) EXPECT_LT(l.rooms[i - 1].room.room, l.rooms[i].room.room) << int(p);
    for (const Placed& r : l.rooms) {
      EXPECT_EQ(r.map, r.room.room);
      EXPECT_EQ(r.room, pool.rooms.at(r.room.key()));
      EXPECT_FALSE(r.scene);
      EXPECT_FALSE(r.pos);
      const rooms::VanillaLinks& v = pool.links.at(r.room.key());
      // A layout link is an index into l.rooms, while the pool names its neighbours by room
      // number. This turns the first into the second, with no link staying nullopt, so that both
      // sides can be compared.
      const auto number = [&](Dir d) -> std::optional<uint8_t> {
        if (!r.link(d)) return std::nullopt;
        return l.rooms[*r.link(d)].room.room;
      };
      EXPECT_EQ(number(Dir::Left), v.left);
      EXPECT_EQ(number(Dir::Right), v.right);
      EXPECT_EQ(number(Dir::Up), v.up);
      EXPECT_EQ(number(Dir::Down), v.down);
      EXPECT_EQ(number(Dir::Drop), v.drop ? std::optional<uint8_t>(v.drop->room) : std::nullopt);
    }
    // The invented palaces keep to themselves: nothing is open and everything is reached.
    const auto valid = validate(l, {0, 2, false});
    // On failure the index of the error's alternative tells which check refused the layout.
    EXPECT_TRUE(valid) << int(p) << " fails check " << (valid ? 0 : valid.error().index());
  }
}

TEST(PalaceVanilla, LinkIntoAnotherPalaceStaysOpen) {
  // Room 33 of palace 2 drops into room 5, which palace 1 walked first.
  fx::Layout fl = fx::default_layout();
  // The third exit byte of room 33 now leads to room 5, page 0.
  fl.palace_rooms[fx::GroupA][33].exits[2] = fx::exit_to(5, 0);
  const rooms::VanillaPool pool = fixture::pool_of(fixture::rom_of(fl));
  ASSERT_TRUE(pool.looks_vanilla());
  // The changed byte must really be read as a drop. Otherwise the missing link below would prove
  // nothing.
  ASSERT_TRUE(pool.links.at({rooms::Group::A, 33}).drop);

  const Layout two = vanilla(pool, 2);
  const auto at = std::find_if(two.rooms.begin(), two.rooms.end(), [](const Placed& r) { return r.room.room == 33; });
  ASSERT_NE(at, two.rooms.end());
  const size_t i = size_t(at - two.rooms.begin());
  // Room 5 is not among palace 2's rooms, so there is no index to link to. The exit still has to
  // show up in open_exits, under the index i and not the room number 33.
  EXPECT_FALSE(at->link(Dir::Drop));
  EXPECT_EQ(two.open_exits(), (std::vector<layout::Exit>{{i, Dir::Drop}}));
  EXPECT_TRUE(validate(vanilla(pool, 1), {0, 2, false}));  // the landing is no exit of its own
}

TEST(PalaceVanilla, ShuffleTradesRoomsOfOneShape) {
  const rooms::VanillaPool pool = fixture::pool();
  using Shape = std::array<bool, 6>;
  // Two rooms may trade places only if all six flags agree, since the links stay with the slot and
  // must still fit the room that moves in.
  const auto shape = [](const Room& r) { return Shape{r.left, r.right, r.up, r.down, r.drop, r.landing}; };
  // Collected over all palaces and seeds, as a single shuffle may happen to put each room back
  // where it was.
  bool moved = false;
  for (uint8_t p : {5, 7}) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      Layout l = vanilla(pool, p);
      // A Normal room with a replacement scene stays where it is.
      const auto kept = l.all(Role::Normal).back();
      l.rooms[kept].scene = std::vector<uint8_t>{4, 0, 0, 0};
      // Copied after the scene is set, so the comparison below sees the pinned room as it went
      // into the shuffle.
      const Layout before = l;
      rng::Rng rng = rng::Rng::from_seed(seed);
      shuffle(l, rng);
      EXPECT_EQ(l.name, "Vanilla shuffle");
      ASSERT_EQ(l.rooms.size(), before.rooms.size());
      // Scene pointers grouped by shape. Multisets count duplicates, so a record lost and another
      // doubled would show even where rooms share a pointer.
      std::map<Shape, std::multiset<uint16_t>> was, now;
      for (size_t i = 0; i < l.rooms.size(); ++i) {
        const Placed &a = before.rooms[i], &b = l.rooms[i];
        EXPECT_EQ(b.links, a.links);
        EXPECT_EQ(b.map, a.map);
        EXPECT_EQ(b.scene, a.scene);
        EXPECT_EQ(b.room.exits, a.room.exits) << "the exit bytes stay with the slot";
        EXPECT_EQ(shape(b.room), shape(a.room));
        // Entrance, boss and other special roles stay put, and so does a room with its own scene,
        // because that scene belongs to the slot.
        const bool movable = (a.room.role == Role::Item || a.room.role == Role::Normal) && !a.scene;
        if (!movable) {
          EXPECT_EQ(b.room, a.room) << int(p) << " " << i;
        } else {
          was[shape(a.room)].insert(a.room.sideview_ptr);
          now[shape(b.room)].insert(b.room.sideview_ptr);
        }
        moved = moved || b.room.room != a.room.room;
      }
      EXPECT_EQ(now, was);  // the records are only rearranged
      EXPECT_TRUE(validate(l, {0, 2, false}));
    }
  }
  EXPECT_TRUE(moved);

  // Every shape once: nothing to trade, nothing drawn.
  Layout unique = corridor(1);
  // corridor(1) has a single movable room. Comparing the generator's state afterwards shows that a
  // group of one costs no random number, which keeps later draws the same for a seed.
  rng::Rng rng = rng::Rng::from_seed(3);
  const rng::Rng before = rng;
  shuffle(unique, rng);
  EXPECT_EQ(rng, before);
}

TEST(PalaceVanilla, Splice) {
  struct Case {
    const char* what;
    Layout l;
    size_t room;
    bool taken;
  };
  std::vector<Case> cases;
  // Room 1 goes and old room 2 takes its index, so the entrance still links to 1.
  cases.push_back({"a corridor", corridor(2), 1, true});
  {
    Layout shaft = rooms_of({"entrance+D", "UD", "boss+U"});
    join(shaft, 0, Dir::Down, 1);
    join(shaft, 1, Dir::Down, 2);
    cases.push_back({"a shaft", shaft, 1, true});
  }
  {
    // Room 1 has room 0 on both sides. Splicing it out would leave room 0 linked to itself.
    Layout same = rooms_of({"entrance+LR", "LR"});
    join(same, 0, Dir::Right, 1);
    join(same, 1, Dir::Right, 0);
    cases.push_back({"left neighbour is the right neighbour", same, 1, false});
  }
  {
    Layout third = corridor(1);
    third.rooms.push_back({.room = room("U+drop")});
    // corridor(1) fills indexes 0 to 2, so the new room is 3. Its drop would lose its target if
    // room 1 were removed.
    third.rooms[3].link(Dir::Drop) = 1;
    cases.push_back({"a third room links to it", third, 1, false});
  }
  {
    Layout one_way = corridor(1);
    // Only one half of the link is cut: room 1 still names room 0 as its left neighbour.
    one_way.rooms[0].link(Dir::Right).reset();
    cases.push_back({"the left neighbour does not link back", one_way, 1, false});
  }
  {
    Layout branch = corridor(1);
    // The flag alone must be enough to refuse; no up link is set.
    branch.rooms[1].room.up = true;
    cases.push_back({"a corridor with an up exit", branch, 1, false});
  }
  {
    Layout landing = corridor(1);
    landing.rooms[1].room.landing = true;
    cases.push_back({"a corridor with a drop landing", landing, 1, false});
  }
  {
    Layout open = corridor(1);
    // Both halves are cut, so what is refused here is the missing right neighbour and not a
    // one-sided link.
    open.rooms[1].link(Dir::Right).reset();
    open.rooms[2].link(Dir::Left).reset();
    cases.push_back({"a corridor open on one side", open, 1, false});
  }
  for (Case& c : cases) {
    const Layout before = c.l;
    EXPECT_EQ(splice(c.l, c.room), c.taken) << c.what;
    if (!c.taken) {
      // A refusal must leave the whole layout as it was, since shorten goes on using it after a
      // failed try.
      EXPECT_EQ(c.l, before) << c.what;
      continue;
    }
    ASSERT_EQ(c.l.rooms.size(), before.rooms.size() - 1) << c.what;
    // Taken cases all remove room 1, so its two neighbours end up at 0 and 1. The side is right
    // for a corridor and down for a shaft, and the link must hold in both directions.
    const Dir side = before.rooms[c.room].room.left ? Dir::Right : Dir::Down;
    EXPECT_EQ(c.l.rooms[0].link(side), std::optional<size_t>{1}) << c.what;
    EXPECT_EQ(c.l.rooms[1].link(*layout::back(side)), std::optional<size_t>{0}) << c.what;
    EXPECT_TRUE(validate(c.l, {0, 2, false})) << c.what;
  }
}

TEST(PalaceVanilla, RemoveRoomRenumbers) {
  Layout l = rooms_of({"R", "LRD", "LR", "LU"});
  join(l, 0, Dir::Right, 1);
  join(l, 1, Dir::Right, 2);
  join(l, 1, Dir::Down, 3);
  // A room that drops into itself: its own index changes from 3 to 2, and the link has to follow.
  l.rooms[3].link(Dir::Drop) = 3;
  // Links to index 2 are cleared and links above it move down by one. Room 1 therefore loses its
  // right link, while its down link goes from 3 to 2.
  remove_room(l, 2);
  ASSERT_EQ(l.rooms.size(), 3u);
  EXPECT_EQ(l.rooms[0].link(Dir::Right), std::optional<size_t>{1});
  EXPECT_EQ(l.rooms[1].link(Dir::Right), std::nullopt);
  EXPECT_EQ(l.rooms[1].link(Dir::Down), std::optional<size_t>{2});
  EXPECT_EQ(l.rooms[2].link(Dir::Up), std::optional<size_t>{1});
  EXPECT_EQ(l.rooms[2].link(Dir::Drop), std::optional<size_t>{2});
}

TEST(PalaceVanilla, Shorten) {
  // At or above the target: nothing drawn, nothing changed.
  for (size_t target : {5u, 9u}) {
    Layout l = corridor(3);
    rng::Rng rng = rng::Rng::from_seed(1);
    const rng::Rng before = rng;
    shorten(l, target, rng);
    EXPECT_EQ(rng, before);
    EXPECT_EQ(l, corridor(3));
  }
  // Corridors go one at a time down to the target, still a chain.
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    // Eight rooms shrink to four. Whichever corridors are drawn, the rest equals corridor(2),
    // because the middle rooms are alike and the links are renumbered.
    Layout l = corridor(6);
    rng::Rng rng = rng::Rng::from_seed(seed);
    shorten(l, 4, rng);
    EXPECT_EQ(l, corridor(2)) << seed;
  }
  // No Normal room: stops at once without a draw.
  {
    // The middle room has the shape of a corridor but the role Item, so it is no candidate even
    // with the target far below.
    Layout l = rooms_of({"entrance+R", "item+LR", "boss+L"});
    join(l, 0, Dir::Right, 1);
    join(l, 1, Dir::Right, 2);
    rng::Rng rng = rng::Rng::from_seed(2);
    const rng::Rng before = rng;
    shorten(l, 1, rng);
    EXPECT_EQ(rng, before);
    EXPECT_EQ(l.rooms.size(), 3u);
  }
  // Normal rooms that cannot be spliced: 200 tries, then it gives up.
  {
    Layout l = rooms_of({"entrance+R", "LRU", "D", "boss+L"});
    join(l, 0, Dir::Right, 1);
    join(l, 1, Dir::Right, 3);
    join(l, 1, Dir::Up, 2);
    const Layout before = l;
    rng::Rng rng = rng::Rng::from_seed(4);
    rng::Rng expect = rng;
    // Each try draws one index among the two Normal rooms, 1 and 2. Replaying 200 such draws and
    // comparing states pins both the number of tries and the range of each draw.
    for (int k = 0; k < 200; ++k) expect.index(2);
    shorten(l, 2, rng);
    EXPECT_EQ(l, before);
    EXPECT_EQ(rng, expect);
  }
}

}  // namespace
}  // namespace vl_rando::palaces::gen
