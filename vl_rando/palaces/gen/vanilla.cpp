// The game's own palace graphs: a palace rebuilt from the room pool, its rooms traded by exit
// shape, and corridors spliced out to shorten it.
#include <algorithm>
#include <map>

#include "vl_base/fatal.hpp"
#include "vl_rando/palaces/gen.hpp"

namespace vl_rando::palaces::gen {

namespace {

// Rebuilds a palace from the room pool as a Layout whose links are indices into its room vector,
// then can alter it in place. Trading swaps room records between slots and leaves the links alone;
// shortening keeps picking a random normal room and tries to splice it out. Since links are
// indices, a room has to leave through the removal helper, which renumbers the links that remain.
constexpr size_t kShortenFailures = 200;

}  // namespace

Layout vanilla(const rooms::VanillaPool& pool, uint8_t palace) {
  rooms::palace_def(palace);  // 1-7
  std::vector<rooms::RoomKey> keys = pool.by_palace[palace - 1];
  // The first half of the key is false for an entrance, so the entrance sorts to the front and the
  // other rooms follow by room number.
  std::stable_sort(keys.begin(), keys.end(), [&](const rooms::RoomKey& a, const rooms::RoomKey& b) {
    const auto rank = [&](const rooms::RoomKey& k) {
      return std::pair{pool.rooms.at(k).role != Role::Entrance, k.room};
    };
    return rank(a) < rank(b);
  });
  // Built after the sort, because it stores the final indices that the links are expressed in.
  std::map<uint8_t, size_t> position;
  for (size_t i = 0; i < keys.size(); ++i) position.emplace(keys[i].room, i);

  Layout l;
  l.name = "Vanilla";
  l.palace = palace;
  l.rooms.reserve(keys.size());
  for (const rooms::RoomKey& k : keys) l.rooms.push_back({.room = pool.rooms.at(k), .map = k.room});

  // A link to a room number outside this palace's keys becomes no link, so every index stored is
  // valid in l.rooms.
  const auto within = [&](std::optional<uint8_t> room) -> std::optional<size_t> {
    if (!room) return std::nullopt;
    const auto it = position.find(*room);
    if (it == position.end()) return std::nullopt;
    return it->second;
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    const rooms::VanillaLinks& v = pool.links.at(keys[i]);
    Placed& p = l.rooms[i];
    p.link(Dir::Left) = within(v.left);
    p.link(Dir::Right) = within(v.right);
    p.link(Dir::Up) = within(v.up);
    p.link(Dir::Down) = within(v.down);
    p.link(Dir::Drop) = within(v.drop ? std::optional<uint8_t>(v.drop->room) : std::nullopt);
  }
  return l;
}

void shuffle(Layout& l, rng::Rng& rng) {
  // Exit shape: left, right, up, down, drop, drop landing; false sorts before true.
  std::map<std::array<bool, 6>, std::vector<size_t>> groups;
  for (size_t i = 0; i < l.rooms.size(); ++i) {
    const Placed& p = l.rooms[i];
    // A room with its own scene stays put: only the Room record is traded, so the scene would be
    // left behind on a different record.
    if ((p.room.role != Role::Item && p.room.role != Role::Normal) || p.scene) continue;
    const Room& r = p.room;
    groups[{r.left, r.right, r.up, r.down, r.drop, r.landing}].push_back(i);
  }
  std::vector<Room> records;
  for (const auto& [shape, members] : groups) {
    records.clear();
    for (size_t i : members) records.push_back(l.rooms[i].room);
    // Slots 2, 5 and 9 of one shape may end up with the records of 9, 2 and 5. Their links still
    // fit, as the three shapes are equal.
    rng.shuffle(records);
    // The exit bytes belong to the slot: they are the ones its links were read from.
    for (size_t k = 0; k < members.size(); ++k) {
      Room& slot = l.rooms[members[k]].room;
      const rooms::ExitBytes exits = slot.exits;
      slot = records[k];
      slot.exits = exits;
    }
  }
  l.name = "Vanilla shuffle";
}

// Takes out a plain two-way corridor and joins its neighbours. All checks come before the first
// write, so a false return leaves the layout untouched.
bool splice(Layout& l, size_t i) {
  if (i >= l.rooms.size()) return false;
  const Placed& p = l.rooms[i];
  const Room& r = p.room;
  Dir in, out;  // the sides towards f and towards e
  if (r.left && r.right && !r.up && !r.down && !r.drop && !r.landing) {
    in = Dir::Left;
    out = Dir::Right;
  } else if (!r.left && !r.right && !r.drop && !r.landing && r.up && r.down) {
    in = Dir::Up;
    out = Dir::Down;
  } else {
    return false;
  }
  const auto f = p.link(in), e = p.link(out);
  if (!f || !e || *f == *e || *f >= l.rooms.size() || *e >= l.rooms.size()) return false;
  if (l.rooms[*f].link(out) != i || l.rooms[*e].link(in) != i) return false;
  // A third room leading here would lose its link when the room is removed.
  for (size_t j = 0; j < l.rooms.size(); ++j) {
    if (j == *f || j == *e) continue;
    for (const auto& link : l.rooms[j].links)
      if (link == i) return false;
  }
  // With f = 3, i = 4 and e = 5, room 3 now links to 5 and room 5 to 3; the removal then turns
  // that 5 into 4.
  l.rooms[*f].link(out) = *e;
  l.rooms[*e].link(in) = *f;
  remove_room(l, i);
  return true;
}

void remove_room(Layout& l, size_t i) {
  if (i >= l.rooms.size()) vl_base::fatal("palace layout: removing a room that is not there");
  l.rooms.erase(l.rooms.begin() + std::ptrdiff_t(i));
  for (Placed& p : l.rooms)
    for (auto& link : p.links) {
      if (!link) continue;
      if (*link == i)
        link.reset();
      else if (*link > i)
        --*link;
    }
}

// May stop above the target, when no normal room is left or after a run of failed splices, so the
// caller has to check the size.
void shorten(Layout& l, size_t target, rng::Rng& rng) {
  size_t failures = 0;
  while (l.rooms.size() > target) {
    const std::vector<size_t> normals = l.all(Role::Normal);
    if (normals.empty()) return;
    if (splice(l, normals[rng.index(normals.size())])) {
      failures = 0;
    } else if (++failures >= kShortenFailures) {
      return;
    }
  }
}

}  // namespace vl_rando::palaces::gen
