// The post-steps of two grown styles (Chaos's one-way rewiring, Mirror's images) and the strong
// connection test that Chaos layouts are accepted by.
#include <algorithm>

#include "vl_rando/palaces/gen.hpp"

namespace vl_rando::palaces::gen {

namespace {

// Rooms that can reach the entrance: a walk from it along links taken backwards.
class BackWalk {
 public:
  bool all_reach(std::span<const Placed> rooms, size_t entrance) {
    const size_t n = rooms.size();
    first_.assign(n + 1, 0);
    for (const Placed& p : rooms)
      for (const auto& l : p.links)
        if (l && *l < n) ++first_[*l + 1];
    for (size_t i = 0; i < n; ++i) first_[i + 1] += first_[i];
    from_.resize(first_[n]);
    fill_.assign(first_.begin(), first_.end() - 1);
    for (size_t i = 0; i < n; ++i)
      for (const auto& l : rooms[i].links)
        if (l && *l < n) from_[fill_[*l]++] = i;

    marks_.assign(n, 0);
    queue_.clear();
    marks_[entrance] = 1;
    queue_.push_back(entrance);
    for (size_t head = 0; head < queue_.size(); ++head) {
      const size_t t = queue_[head];
      for (size_t j = first_[t]; j < first_[t + 1]; ++j) {
        if (marks_[from_[j]]) continue;
        marks_[from_[j]] = 1;
        queue_.push_back(from_[j]);
      }
    }
    return queue_.size() == n;
  }

 private:
  std::vector<size_t> first_, fill_, from_, queue_;
  std::vector<uint8_t> marks_;
};

}  // namespace

bool strongly_connected(const Layout& l) {
  if (l.rooms.empty()) return true;
  BackWalk w;
  return w.all_reach(l.rooms, l.entrance());
}

void chaos(Layout& l, rng::Rng& rng) {
  std::vector<size_t> from, onto;
  for (size_t i = 0; i < l.rooms.size(); ++i) {
    const Placed& p = l.rooms[i];
    if (p.room.role != Role::Normal) continue;
    if (p.link(Dir::Right)) from.push_back(i);
    if (p.room.left) onto.push_back(i);
  }
  if (from.size() < 3) return;
  layout::Walker forward;
  BackWalk backward;
  const size_t entrance = l.entrance();
  for (size_t rep = 0; rep < from.size() / 3; ++rep) {
    const size_t o = from[rng.index(from.size())];
    if (onto.empty()) return;
    const size_t t = onto[rng.index(onto.size())];
    if (o == t) continue;
    std::optional<size_t>& right = l.rooms[o].link(Dir::Right);
    const std::optional<size_t> was = right;
    right = t;  // one-way: t keeps its own left link
    const auto seen = forward.reach(l.rooms, entrance);
    const bool reached = std::find(seen.begin(), seen.end(), 0) == seen.end();
    if (!reached || !backward.all_reach(l.rooms, entrance)) right = was;
  }
}

void mirror(Layout& l, std::span<const Room> pool) {
  if (l.rooms.empty() || pool.empty()) return;
  const size_t n = l.rooms.size();
  std::vector<std::optional<size_t>> image(n);
  for (size_t i = 0; i < n; ++i) {
    const auto pos = l.rooms[i].pos;
    if (!pos || pos->x < 1) continue;
    const Room& r = l.rooms[i].room;
    const auto match = std::find_if(pool.begin(), pool.end(), [&](const Room& q) {
      return q.left == r.right && q.right == r.left && q.up == r.up && q.down == r.down && q.drop == r.drop &&
             q.landing == r.landing;
    });
    if (match == pool.end()) continue;
    image[i] = l.rooms.size();
    Placed& m = l.rooms.emplace_back();
    m.room = *match;
    m.pos = Pos{-pos->x, pos->y};
  }

  for (size_t i = 0; i < n; ++i) {
    if (!image[i]) continue;
    const size_t self = *image[i];
    for (Dir d : layout::kDirs) {
      const auto z = l.rooms[i].link(d);
      if (!z) continue;
      // Rooms at x = 0 belong to both halves.
      std::optional<size_t> partner;
      if (*z < n && image[*z])
        partner = image[*z];
      else if (*z < n && l.rooms[*z].cell().x == 0)
        partner = *z;
      if (!partner) continue;
      if (d == Dir::Drop) {
        l.rooms[self].link(Dir::Drop) = partner;
        continue;
      }
      const Dir m = d == Dir::Left ? Dir::Right : d == Dir::Right ? Dir::Left : d;
      if (!layout::has_exit(l.rooms[self].room, m) || l.rooms[self].link(m)) continue;
      l.rooms[self].link(m) = partner;
      Placed& shared = l.rooms[*partner];
      if (shared.room.role == Role::Entrance && m == Dir::Right) {
        // The entrance's left side leads out of the palace and keeps doing so: the image enters
        // the entrance there one way, and the left half has to be reached through another room
        // on the axis.
        shared.room.left = true;
        continue;
      }
      shared.link(*layout::back(m)) = self;
    }
  }
}

}  // namespace vl_rando::palaces::gen
