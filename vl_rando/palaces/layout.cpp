/*
 * Answers questions about a palace's rooms as a graph: which exits lack a link, which links do not
 * fit, what can be reached and how far away it is. The work is done by free functions and the
 * `Walker` on a plain room span, and the `Layout` methods wrap them and return copies. `validate`
 * runs the same pieces in a fixed order, where later checks rely on earlier ones having proved
 * that the entrance and boss exist and that links stay inside the list.
 */
#include "vl_rando/palaces/layout.hpp"

#include <algorithm>

#include "vl_base/fatal.hpp"

namespace vl_rando::palaces::layout {

// The array is indexed by the direction's code, so its order must follow the values of `Dir`.
std::string_view name(Dir d) {
  constexpr std::string_view kNames[] = {"Left", "Right", "Up", "Down", "Drop"};
  return kNames[code(d)];
}

bool has_exit(const Room& r, Dir d) {
  switch (d) {
    case Dir::Left: return r.left;
    case Dir::Right: return r.right;
    case Dir::Up: return r.up;
    case Dir::Down: return r.down;
    default: return r.drop;
  }
}

bool can_enter(const Room& r, Dir d) {
  switch (d) {
    case Dir::Left: return r.right;
    case Dir::Right: return r.left;
    case Dir::Up: return r.down;
    case Dir::Down: return r.up;
    default: return r.landing;
  }
}

std::optional<size_t> first_of(std::span<const Placed> rooms, Role role) {
  for (size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i].room.role == role) return i;
  return std::nullopt;
}

// An empty list also gives 0, which is then no valid index; callers must rule that out before they
// use it.
size_t entrance_of(std::span<const Placed> rooms) { return first_of(rooms, Role::Entrance).value_or(0); }

// The returned span views `marks_`, so the next `reach` on the same walker overwrites it. Read the
// result, or copy it, before walking again.
std::span<const uint8_t> Walker::reach(std::span<const Placed> rooms, size_t start, std::optional<size_t> blocked) {
  marks_.assign(rooms.size(), 0);
  if (blocked == start) return marks_;
  queue_.clear();
  // Rooms are marked when queued, not when visited, so each enters the queue at most once and
  // loops in the palace still end.
  marks_[start] = 1;
  queue_.push_back(start);
  // Walks by index because `queue_` grows inside the loop, and a reallocation would invalidate
  // iterators.
  for (size_t head = 0; head < queue_.size(); ++head) {
    for (const auto& link : rooms[queue_[head]].links) {
      if (!link || *link >= rooms.size() || marks_[*link] || link == blocked) continue;
      marks_[*link] = 1;
      queue_.push_back(*link);
    }
  }
  return marks_;
}

std::span<const size_t> Walker::distances(std::span<const Placed> rooms, size_t start) {
  dist_.assign(rooms.size(), kUnreached);
  queue_.clear();
  dist_[start] = 0;
  queue_.push_back(start);
  for (size_t head = 0; head < queue_.size(); ++head) {
    const size_t from = queue_[head];
    for (const auto& link : rooms[from].links) {
      if (!link || *link >= rooms.size() || dist_[*link] != kUnreached) continue;
      // Rooms are taken in order of distance, so the first value written is the shortest: in a
      // chain of three rooms they get 0, 1 and 2. A set value also marks the room as visited.
      dist_[*link] = dist_[from] + 1;
      queue_.push_back(*link);
    }
  }
  return dist_;
}

void open_exits(std::span<const Placed> rooms, bool boss_exits_into_palace, std::vector<Exit>& out) {
  for (size_t i = 0; i < rooms.size(); ++i) {
    const Placed& p = rooms[i];
    for (Dir d : kDirs) {
      // Only a flag without a link counts here; a link without its flag is caught by `link_fits`.
      if (!has_exit(p.room, d) || p.link(d)) continue;
      if (d == Dir::Left && p.room.role == Role::Entrance) continue;  // leads out of the palace
      if (d == Dir::Right && p.room.role == Role::Boss && !boss_exits_into_palace) continue;
      out.push_back({i, d});
    }
  }
}

std::vector<Exit> Layout::open_exits() const {
  std::vector<Exit> out;
  layout::open_exits(rooms, boss_exits_into_palace, out);
  return out;
}

std::vector<bool> Layout::reachable_from(size_t start, std::optional<size_t> blocked) const {
  Walker w;
  // The marks belong to the local walker, so they are copied out before it is destroyed.
  const auto marks = w.reach(rooms, start, blocked);
  return {marks.begin(), marks.end()};
}

namespace {

// An elevator shaft lets a room be entered from above or below without the matching exit.
bool link_fits(const Room& from, Dir d, const Room& to) {
  // Tested before the elevator exception, which relaxes only the target's side: the room being
  // left still needs its own exit.
  if (!has_exit(from, d)) return false;
  if ((d == Dir::Up || d == Dir::Down) && to.elevator) return true;
  return can_enter(to, d);
}

void bad_links_into(std::span<const Placed> rooms, std::vector<Exit>& out) {
  for (size_t i = 0; i < rooms.size(); ++i) {
    for (Dir d : kDirs) {
      const auto& t = rooms[i].link(d);
      if (!t) continue;
      // `Walker` skips such links, but here the target room is read, so an index past the end has
      // to stop the program.
      if (*t >= rooms.size()) vl_base::fatal("palace layout: a link leads outside the room list");
      if (!link_fits(rooms[i].room, d, rooms[*t].room)) out.push_back({i, d});
    }
  }
}

}  // namespace

std::vector<Exit> Layout::bad_links() const {
  std::vector<Exit> out;
  bad_links_into(rooms, out);
  return out;
}

std::vector<size_t> Layout::distances() const {
  Walker w;
  const auto d = w.distances(rooms, entrance());
  return {d.begin(), d.end()};
}

std::vector<size_t> Layout::all(Role role) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i].room.role == role) out.push_back(i);
  return out;
}

std::expected<void, LayoutError> validate(const Layout& layout, const LayoutRules& rules) {
  const std::span<const Placed> rooms = layout.rooms;
  const auto boss = first_of(rooms, Role::Boss);
  if (!boss) return std::unexpected(Missing{"boss"});
  if (!first_of(rooms, Role::Entrance)) return std::unexpected(Missing{"entrance"});
  const size_t entrance = entrance_of(rooms);

  std::vector<Exit> exits;
  open_exits(rooms, layout.boss_exits_into_palace, exits);
  if (!exits.empty()) return std::unexpected(OpenExit{exits.front()});
  // `exits` is known to be empty at this point, so it can be reused. This call also proves each
  // link is in range, which the direct indexing below depends on.
  bad_links_into(rooms, exits);
  if (!exits.empty()) return std::unexpected(BadLink{exits.front()});

  Walker w;
  {
    const auto seen = w.reach(rooms, entrance);
    const auto miss = std::find(seen.begin(), seen.end(), 0);
    if (miss != seen.end()) return std::unexpected(Unreachable{size_t(miss - seen.begin())});
  }
  if (const auto& beyond = rooms[*boss].link(Dir::Right)) {
    // With the boss room blocked, the room behind it must stay out of reach; otherwise there is a
    // way around the boss.
    if (w.reach(rooms, entrance, boss)[*beyond]) return std::unexpected(BossBypass{});
  }
  if (rules.thunderbird_gates_boss) {
    if (const auto bird = first_of(rooms, Role::Thunderbird)) {
      if (w.reach(rooms, entrance, bird)[*boss]) return std::unexpected(ThunderbirdBypass{});
    }
  }
  if (rules.min_boss_distance != 0) {
    // Counted in links: entrance, one room, boss is a distance of 2, which a minimum of 3 refuses.
    // The reach check above has already excluded `kUnreached`.
    const size_t d = w.distances(rooms, entrance)[*boss];
    if (d < rules.min_boss_distance) return std::unexpected(BossTooClose{d});
  }
  if (rules.drop_rule != 2) {
    for (size_t i = 0; i < rooms.size(); ++i) {
      const auto& t = rooms[i].link(Dir::Drop);
      if (!t) continue;
      // The walk starts where the drop lands, because the drop itself has no way back. Under rule
      // 1 a landing that leads on to the boss is enough.
      const auto seen = w.reach(rooms, *t);
      if (seen[entrance]) continue;
      if (rules.drop_rule == 1 && seen[*boss]) continue;
      return std::unexpected(DropStrands{i});
    }
  }
  return {};
}

}  // namespace vl_rando::palaces::layout
