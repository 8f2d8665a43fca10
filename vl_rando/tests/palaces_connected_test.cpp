// Chaos palaces against a plain search of their own links: every room is reached from the
// entrance and every room reaches it. `strongly_connected` (the second half) on small hand-made
// layouts that pass or fail each half.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "vl_rando/palaces.hpp"
#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/palaces/generate.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace vl_rando::palaces {
namespace {

using layout::Dir;
using layout::Layout;
using layout::Placed;

// Depth-first search along links; targets outside the room list lead nowhere.
std::vector<bool> reached_from(const Layout& l, size_t start) {
  std::vector<bool> seen(l.rooms.size(), false);
  std::vector<size_t> todo{start};
  seen[start] = true;
  while (!todo.empty()) {
    const size_t at = todo.back();
    todo.pop_back();
    for (const auto& link : l.rooms[at].links) {
      if (!link || *link >= l.rooms.size() || seen[*link]) continue;
      seen[*link] = true;
      todo.push_back(*link);
    }
  }
  return seen;
}

// The entrance: the first room of role Entrance, else room 0.
size_t entrance_of(const Layout& l) {
  for (size_t i = 0; i < l.rooms.size(); ++i)
    if (l.rooms[i].room.role == rooms::Role::Entrance) return i;
  return 0;
}

bool all_reached_from_entrance(const Layout& l) {
  const auto seen = reached_from(l, entrance_of(l));
  return std::find(seen.begin(), seen.end(), false) == seen.end();
}

bool all_reach_the_entrance(const Layout& l) {
  for (size_t i = 0; i < l.rooms.size(); ++i)
    if (!reached_from(l, i)[entrance_of(l)]) return false;
  return true;
}

// A layout of n rooms, room `entrance` of role Entrance, with the given one-way links.
Layout linked(size_t n, size_t entrance, std::vector<std::pair<size_t, size_t>> links) {
  Layout l;
  l.rooms.resize(n);
  l.rooms[entrance].room.role = rooms::Role::Entrance;
  for (auto [from, to] : links) {
    Placed& p = l.rooms[from];
    size_t d = 0;
    while (p.links[d]) ++d;
    p.links[d] = to;
  }
  return l;
}

TEST(PalaceConnection, HandMadeLayoutsPassOrFailEachHalf) {
  struct Case {
    const char* name;
    Layout layout;
    bool reached, reaching;
  };
  const Case cases[] = {
      {"a one-way ring", linked(3, 0, {{0, 1}, {1, 2}, {2, 0}}), true, true},
      {"one room", linked(1, 0, {}), true, true},
      {"a room nobody enters, which leads back", linked(3, 0, {{0, 1}, {1, 0}, {2, 0}}), false, true},
      {"a dead end one way in", linked(3, 0, {{0, 1}, {1, 0}, {0, 2}}), true, false},
      {"a one-way pair behind the ring", linked(4, 0, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}}), true, false},
      {"the entrance last: its ring", linked(3, 2, {{2, 0}, {0, 1}, {1, 2}}), true, true},
      {"the entrance last: room 0 cannot return", linked(3, 2, {{2, 0}, {2, 1}, {1, 2}}), true, false},
      {"a link past the room list leads nowhere", linked(2, 0, {{0, 1}, {1, 5}}), true, false},
      {"neither half", linked(3, 0, {{0, 1}, {2, 1}}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(all_reached_from_entrance(c.layout), c.reached);
    EXPECT_EQ(all_reach_the_entrance(c.layout), c.reaching);
    EXPECT_EQ(gen::strongly_connected(c.layout), c.reaching);
  }
}

// The Chaos palaces the palace generator takes hold both halves by the plain search, and Chaos
// made one-way links in some of them.
TEST(PalaceConnection, ChaosPalacesPassThePlainSearch) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  Plan plan;
  plan.styles.fill(flags::PalaceStyle::Chaos);
  plan.counts = kVanillaCounts;
  plan.item_rooms.fill(1);
  plan.drops.fill(1);
  plan.thunderbird_required = true;
  size_t made = 0, one_way = 0;
  for (uint8_t p : {1, 3, 5}) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(fmt::format("palace {} seed {}", p, seed));
      rng::Rng rng = rng::Rng::from_seed(seed);
      std::vector<std::string> log;
      const auto l = generate_palace({plan, pool, rom}, p, 63, rng, log);
      if (!l) continue;
      ++made;
      EXPECT_TRUE(all_reached_from_entrance(*l));
      EXPECT_TRUE(all_reach_the_entrance(*l));
      for (const Placed& room : l->rooms) {
        const auto right = room.link(Dir::Right);
        if (right && *right < l->rooms.size() && l->rooms[*right].link(Dir::Left) != size_t(&room - &l->rooms[0]))
          ++one_way;
      }
    }
  }
  EXPECT_GT(made, 30u);
  EXPECT_GT(one_way, 0u) << "Chaos rewired nothing";
}

}  // namespace
}  // namespace vl_rando::palaces
