// The layout builder: candidates and the grid rule, attaching rooms, growing normal rooms,
// placing special rooms with bridges, and closing what is left open.
#include <algorithm>
#include <cstdlib>

#include "vl_rando/palaces/gen.hpp"

namespace vl_rando::palaces::gen {

using layout::back;
using layout::can_enter;
using layout::has_exit;
using layout::kDirs;

Dirs exits_of(const Room& r) {
  Dirs out;
  for (Dir d : kDirs)
    if (has_exit(r, d)) out.dirs[out.count++] = d;
  return out;
}

size_t exit_count(const Room& r) {
  // A corridor with left and right counts 2 and brings 1; a dead end brings 0. The opening used to
  // enter is the one taken off.
  const size_t n = size_t(r.left) + r.right + r.up + r.down + r.drop + r.landing;
  return n == 0 ? 0 : n - 1;
}

std::optional<size_t> Cells::slot(Pos p) const {
  // A radius of -1 means nothing has been allocated yet, so every lookup misses until the first
  // `set`.
  if (radius_ < 0 || std::abs(p.x) > radius_ || std::abs(p.y) > radius_) return std::nullopt;
  const size_t side = size_t(2 * radius_ + 1);
  // Rows follow one another from the lowest y. With radius 16 a row has 33 cells, and (0, 0) is
  // entry 16 * 33 + 16 = 544.
  return size_t(p.y + radius_) * side + size_t(p.x + radius_);
}

std::optional<size_t> Cells::at(Pos p) const {
  const auto s = slot(p);
  if (!s || slots_[*s] == 0) return std::nullopt;
  return slots_[*s] - 1;
}

void Cells::set(Pos p, size_t room) {
  if (!slot(p)) {
    // At least doubling keeps regrowth rare. With radius 16, a room at (20, 0) gives 32, as
    // doubling already reaches past it.
    radius_ = std::max({16, 2 * radius_, std::abs(p.x), std::abs(p.y)});
    const size_t side = size_t(2 * radius_ + 1);
    slots_.assign(side * side, 0);
    // A new radius changes the row length and so every index, which is why the grid is filled
    // again from `used_` rather than copied.
    for (const auto& [q, v] : used_) slots_[*slot(q)] = v;
  }
  used_.push_back({p, uint32_t(room + 1)});
  slots_[*slot(p)] = uint32_t(room + 1);
}

// Only the cells that were used are zeroed. The grid keeps its size for the next attempt, and the
// zeroing must come before the list that names those cells is emptied.
void Cells::clear() {
  for (const auto& u : used_) slots_[*slot(u.first)] = 0;
  used_.clear();
}

namespace {

uint32_t scene_enemies(const Room& r) { return uint32_t(r.sideview_ptr) << 16 | r.enemy_ptr; }

bool is_gate(const Room& r) { return r.role == Role::Boss || r.role == Role::Thunderbird; }

// How strongly `grow_normals` prefers horizontal and vertical exits.
std::pair<uint32_t, uint32_t> exit_weights(GrowStyle s, uint8_t palace) {
  // The weights count per exit, not per direction. In a Tower, one up exit beside two sideways
  // ones holds 8 of the total 10.
  switch (s) {
    case GrowStyle::Mirror: return {3, 1};
    case GrowStyle::Tower: return {1, 8};
    case GrowStyle::VanillaWeighted: {
      constexpr uint32_t kHorizontal[] = {4, 4, 3, 3, 4}, kVertical[] = {1, 1, 2, 2, 1};
      if (palace >= 1 && palace <= 5) return {kHorizontal[palace - 1], kVertical[palace - 1]};
      return {2, 2};
    }
    default: return {1, 1};
  }
}

}  // namespace

void Builder::start(const GrowParams& p) {
  params = p;
  rooms.clear();
  open.clear();
  cells.clear();
  used_scenes.reset();
  used_scene_enemies.clear();
  closing = false;
  Placed& e = rooms.emplace_back();
  e.room = parts().entrance;
  if (on_grid(p.style)) {
    e.pos = Pos{};
    cells.set({}, 0);
  }
  // The left side stays closed because it leads out of the palace, so nothing is ever attached
  // there.
  for (Dir d : exits_of(e.room))
    if (d != Dir::Left) open.push_back({0, d});
}

Layout Builder::layout() const {
  return {rooms, std::string(label(params.style)), params.boss_exits_into_palace, params.palace};
}

Pos Builder::target(Exit e) const { return rooms[e.room].cell() + layout::step(e.dir); }

// The scene test reads one bit; the scene-and-enemies test is a binary search and relies on
// `attach` keeping that list sorted.
bool Builder::repeats(const Room& q) const {
  if (params.no_duplicate_by_layout && used_scenes[q.sideview_ptr]) return true;
  return params.no_duplicate_by_enemies &&
         std::binary_search(used_scene_enemies.begin(), used_scene_enemies.end(), scene_enemies(q));
}

void Builder::candidates(Dir d, Pos t, std::vector<size_t>& out) const {
  out.clear();
  const std::vector<Room>& pool = parts().normals;
  for (size_t k = 0; k < pool.size(); ++k) {
    const Room& q = pool[k];
    if (!can_enter(q, d) || repeats(q)) continue;
    // `close` sets `closing`, which lifts this limit so that Loopy can use dead ends as plugs.
    // Loopy is not a grid style, so it loses no `fits` test here.
    if (params.style == GrowStyle::Loopy && !closing) {
      // No dead ends and no drops while Loopy grows.
      if (q.drop || size_t(q.left) + q.right + q.up + q.down + q.landing <= 1) continue;
    } else if (on_grid(params.style) && !fits(q, t.x, t.y)) {
      continue;
    }
    out.push_back(k);
  }
}

std::vector<size_t> Builder::candidates(Dir d, Pos t) const {
  std::vector<size_t> out;
  candidates(d, t, out);
  return out;
}

bool Builder::fits(const Room& q, int32_t x, int32_t y) const {
  if (cells.at({x, y})) return false;
  // Mirror builds only the half from x = 0 to the right. A room on the axis belongs to both
  // halves, so its left and right exits must agree.
  if (params.style == GrowStyle::Mirror && (x < 0 || (x == 0 && q.left != q.right))) return false;
  if (const auto l = cells.at({x - 1, y})) {
    const Placed& n = rooms[*l];
    // The facing sides must both be open or both be walls. When both are open, the neighbour's
    // exit must also still be unlinked, because `attach` will overwrite that link without asking.
    if (n.room.right != q.left || (q.left && n.link(Dir::Right))) return false;
  }
  if (const auto r = cells.at({x + 1, y})) {
    const Placed& n = rooms[*r];
    if (n.room.left != q.right || (q.right && n.link(Dir::Left))) return false;
  }
  // A drop lands in the cell below: the room above may drop onto q only when q is a landing, and
  // q may drop only onto a landing.
  if (const auto u = cells.at({x, y + 1})) {
    const Placed& n = rooms[*u];
    if (n.room.down != q.up || (q.up && n.link(Dir::Down))) return false;
    // The rule goes one way: a drop needs a landing below it, but a landing may sit under a room
    // that has no drop.
    if (n.room.drop && (!q.landing || n.link(Dir::Drop))) return false;
  }
  if (const auto d = cells.at({x, y - 1})) {
    const Placed& n = rooms[*d];
    if (n.room.up != q.down || (q.down && n.link(Dir::Up))) return false;
    if (q.drop && !n.room.landing) return false;
  }
  return true;
}

// Removes every copy of the exit, as the list may hold it twice, and does nothing when it is
// absent. Callers can therefore use it without looking first.
void Builder::remove_open(Exit e) { std::erase(open, e); }

// Room q must not be an element of `rooms`, since adding the new entry may move that storage
// before q is copied. On grid styles the caller must have checked the cell with `fits`; the
// linking below relies on it.
size_t Builder::attach(size_t a, Dir d, const Room& q) {
  used_scenes.set(q.sideview_ptr);
  const uint32_t pair = scene_enemies(q);
  const auto at = std::lower_bound(used_scene_enemies.begin(), used_scene_enemies.end(), pair);
  // Inserted in place and only once, which keeps the list ascending for the search in `repeats`.
  if (at == used_scene_enemies.end() || *at != pair) used_scene_enemies.insert(at, pair);

  const bool grid = on_grid(params.style);
  const size_t n = rooms.size();
  const Pos cell = target({a, d});
  Placed& placed = rooms.emplace_back();
  placed.room = q;
  if (grid) placed.pos = cell;

  const std::optional<Dir> back_exit = back(d);
  rooms[a].link(d) = n;
  // A direction without an opposite is linked one way only.
  if (back_exit) rooms[n].link(*back_exit) = a;
  remove_open({a, d});

  for (Dir e : exits_of(q)) {
    // Three kinds of exit are not opened: the one just entered by, the left exit of a Mirror room
    // on the axis, whose other side belongs to the image half, and a boss room's right exit when
    // the boss does not lead on.
    if (e == back_exit) continue;
    if (params.style == GrowStyle::Mirror && e == Dir::Left && cell.x == 0) continue;
    if (e == Dir::Right && q.role == Role::Boss && !params.boss_exits_into_palace) continue;
    open.push_back({n, e});
  }

  if (grid) {
    cells.set(cell, n);
    for (Dir e : exits_of(q)) {
      if (e == back_exit) continue;
      // A room may close gaps between several neighbours at once. Each neighbour found is linked,
      // and the exits on both sides leave the open list.
      const auto v = cells.at(cell + layout::step(e));
      if (!v) continue;
      rooms[n].link(e) = *v;
      if (const auto b = back(e)) {
        rooms[*v].link(*b) = n;
        remove_open({*v, *b});
      }
      remove_open({n, e});
    }
    if (q.landing) {
      // A drop from above is not one of q's own exits, so the loop before misses it. The link is
      // already set when q was attached through that very drop.
      if (const auto r = cells.at(cell + layout::step(Dir::Up)); r && rooms[*r].room.drop && !rooms[*r].link(Dir::Drop)) {
        rooms[*r].link(Dir::Drop) = n;
        remove_open({*r, Dir::Drop});
      }
    }
  }
  return n;
}

// Each room gets up to 61 draws of an exit, as a drawn exit may have no usable room. On failure
// the rooms added so far stay in place.
bool Builder::grow_normals(size_t count, size_t reserve) {
  const auto [horizontal, vertical] = exit_weights(params.style, params.palace);
  const std::vector<Room>& pool = parts().normals;
  for (size_t i = 0; i < count; ++i) {
    bool grown = false;
    for (int attempt = 0; attempt < 61 && !grown; ++attempt) {
      if (open.empty()) return false;
      Exit chosen;
      if (params.style == GrowStyle::Sequential) {
        // The exits whose target cell the most open exits share.
        cands_.clear();
        size_t best = 0;
        for (size_t j = 0; j < open.size(); ++j) {
          const Pos t = target(open[j]);
          // Two open exits facing the same cell score 2 each and a lone one scores 1, so the draw
          // is between the first two and the gap gets filled.
          const size_t score =
              size_t(std::count_if(open.begin(), open.end(), [&](const Exit& e) { return target(e) == t; }));
          if (score > best) {
            best = score;
            cands_.clear();
          }
          if (score == best) cands_.push_back(j);
        }
        chosen = open[cands_[rng().index(cands_.size())]];
      } else {
        weighted_.clear();
        for (size_t j = 0; j < open.size(); ++j) {
          const Dir d = open[j].dir;
          weighted_.push_back({j, d == Dir::Left || d == Dir::Right ? horizontal : vertical});
        }
        chosen = open[*rng().weighted_pick(weighted_)];
      }

      // `chosen` is a copy, so `cands_` can now be reused for pool indices after holding positions
      // in `open`.
      candidates(chosen.dir, target(chosen), cands_);
      if (cands_.empty()) continue;
      // Keep `reserve` exits open for what comes later, and stop branching once there are
      // more open exits than the rest of the rooms need.
      weighted_.clear();
      for (size_t k : cands_) {
        const size_t brings = exit_count(pool[k]);
        const size_t after = open.size() - 1 + brings;
        // A room that brings one exit replaces the one it uses up, so it is preferred. With 2
        // exits open and a reserve of 2, a dead end would leave 1 and gets weight 0, while a
        // corridor leaves 2 and gets 6. With 2 rooms still to add, leaving more than 2 + 2 + 2 = 6
        // open drops the weight to 1.
        uint32_t w = brings == 1 ? 6 : 4;
        if (after < std::max<size_t>(reserve, 1))
          w = 0;
        else if (after > reserve + (count - i) + 2)
          w = 1;
        weighted_.push_back({k, w});
      }
      const size_t* pick = rng().weighted_pick(weighted_);
      // No pick means every candidate had weight 0; the next attempt draws an exit anew.
      if (!pick) continue;
      attach(chosen.room, chosen.dir, pool[*pick]);
      grown = true;
    }
    if (!grown) return false;
  }
  return true;
}

std::vector<Exit> Builder::special_spots(const Room& r) const {
  std::vector<Exit> out;
  spots_into(r, out);
  return out;
}

void Builder::spots_into(const Room& r, std::vector<Exit>& out) const {
  out.clear();
  for (const Exit& e : open) {
    if (is_gate(r) && e.dir != Dir::Right) continue;
    if (!can_enter(r, e.dir)) continue;
    if (on_grid(params.style)) {
      const Pos t = target(e);
      // The pool's duplicate options are not applied to special rooms, only the grid rule.
      if (!fits(r, t.x, t.y)) continue;
    }
    out.push_back(e);
  }
}

// Whether pool room k, attached by an exit going d, would give r a way in by one of its other exits.
bool Builder::offers_way_in(const Room& k, Dir d, const Room& r) const {
  const std::optional<Dir> facing = back(d);
  // A gate is entered from its left, so the bridge must offer a right exit that is not the side it
  // was itself entered by. Only exit flags are compared here; the grid is tested when the spots
  // are searched again.
  if (is_gate(r)) return k.right && facing != Dir::Right && r.left;
  for (Dir e : exits_of(k))
    if (e != facing && can_enter(r, e)) return true;
  return false;
}

// Looks for a direct spot first and adds a bridge room only when there is none, then searches
// again. Bridges already attached stay in the layout when this fails.
std::optional<size_t> Builder::place_special(const Room& r) {
  constexpr int kMaxBridges = 8;
  for (int bridges = 1;; ++bridges) {
    spots_into(r, spots_);
    if (!spots_.empty()) {
      rng().shuffle(spots_);
      return attach(spots_[0].room, spots_[0].dir, r);
    }
    bridges_.clear();
    for (const Exit& e : open) {
      candidates(e.dir, target(e), cands_);
      for (size_t k : cands_)
        if (offers_way_in(parts().normals[k], e.dir, r)) bridges_.push_back({e, k});
    }
    if (bridges_.empty()) return std::nullopt;
    // The draw is over pairs of exit and room, so an exit that suits more bridge rooms is chosen
    // more often.
    const auto [at, k] = bridges_[rng().index(bridges_.size())];
    attach(at.room, at.dir, parts().normals[k]);
    if (bridges == kMaxBridges) return std::nullopt;
  }
}

void Builder::pairs(std::vector<std::pair<size_t, size_t>>& out) const {
  out.clear();
  for (size_t i = 0; i < open.size(); ++i) {
    // Starting only from Up and Right lists each pair once and makes sure `back` has a value to
    // read. Exits of the same room are left out, so no room is linked to itself.
    if (open[i].dir != Dir::Up && open[i].dir != Dir::Right) continue;
    const Dir want = *back(open[i].dir);
    for (size_t k = 0; k < open.size(); ++k)
      if (open[k].dir == want && open[k].room != open[i].room) out.push_back({i, k});
  }
}

bool Builder::pair_once() {
  pairs(pairs_);
  if (pairs_.empty()) return false;
  if (params.style == GrowStyle::Loopy) {
    // Loops between the rooms farthest apart.
    const auto dist = walker_.distances(rooms, layout::entrance_of(rooms));
    // Measured as the difference of the two rooms' distances from the entrance: 2 and 9 steps are
    // 7 apart. The larger comes first because the values are unsigned.
    const auto apart = [&](const std::pair<size_t, size_t>& p) {
      const size_t a = dist[open[p.first].room], b = dist[open[p.second].room];
      return a > b ? a - b : b - a;
    };
    size_t most = 0;
    for (const auto& p : pairs_) most = std::max(most, apart(p));
    std::erase_if(pairs_, [&](const auto& p) { return apart(p) != most; });
  }
  const auto [i, k] = pairs_[rng().index(pairs_.size())];
  // Both exits are copied before either is removed, since removing one shifts the positions that i
  // and k refer to.
  const Exit a = open[i], b = open[k];
  rooms[a.room].link(a.dir) = b.room;
  rooms[b.room].link(b.dir) = a.room;
  remove_open(a);
  remove_open(b);
  return true;
}

// The first open drop falls into any other landing room.
bool Builder::drop_once() {
  const auto drop = std::find_if(open.begin(), open.end(), [](const Exit& e) { return e.dir == Dir::Drop; });
  if (drop == open.end()) return false;
  const size_t from = drop->room;
  cands_.clear();
  for (size_t i = 0; i < rooms.size(); ++i)
    if (i != from && rooms[i].room.landing) cands_.push_back(i);
  if (cands_.empty()) return false;
  rooms[from].link(Dir::Drop) = cands_[rng().index(cands_.size())];
  remove_open({from, Dir::Drop});
  return true;
}

// Plugs one open exit with the pool room that brings the fewest new exits.
bool Builder::dead_end_once(size_t& dead_ends) {
  shuffled_ = open;
  rng().shuffle(shuffled_);
  std::optional<size_t> best;
  size_t best_count = 0;
  Exit best_at;
  for (const Exit& e : shuffled_) {
    candidates(e.dir, target(e), cands_);
    for (size_t k : cands_) {
      const size_t c = exit_count(parts().normals[k]);
      // The strict comparison keeps the first find among equals, so the shuffled exit order
      // decides which exit is plugged.
      if (!best || c < best_count) {
        best = k;
        best_count = c;
        best_at = e;
        // Zero new exits cannot be beaten, so both loops stop there.
        if (c == 0) break;
      }
    }
    if (best && best_count == 0) break;
  }
  // The count is shared by all steps of one `close` call, so the limit covers the whole closing
  // and not a single exit.
  if (!best || dead_ends >= 8) return false;
  attach(best_at.room, best_at.dir, parts().normals[*best]);
  ++dead_ends;
  return true;
}

bool Builder::close() {
  if (open.empty()) return true;
  // The destructor clears the flag on every way out, so later growth is again held to Loopy's
  // stricter rule.
  struct Closing {
    bool& flag;
    explicit Closing(bool& f) : flag(f) { flag = true; }
    ~Closing() { flag = false; }
  } closing_now(closing);
  const bool grid = on_grid(params.style);
  size_t dead_ends = 0;
  for (int step = 0; step < 400; ++step) {
    // Joining comes first because it adds no room: pairs, then drops, and a plug only when neither
    // works. On a grid a link must match neighbouring cells, so only plugs are used there.
    const bool joined = !grid && (pair_once() || drop_once());
    if (!joined && !dead_end_once(dead_ends)) return false;
    if (open.empty()) return true;
  }
  return false;
}

}  // namespace vl_rando::palaces::gen
