/*
 * Builds one random maze layout per Attempt and hands back a changed copy of the input continent.
 * run() paints the base pattern, carves passages and cuts the palace plaza, then sorts the road
 * tiles into corridors and dead ends and places the slots on them. The steps share the work grid
 * and the occupied list, and each placed slot narrows the choice for the later ones. A step that
 * finds no place returns a retry error, and the half-built Attempt is dropped whole.
 */
#include "vl_rando/overworld/gen/maze.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "vl_rando/overworld/gen/core.hpp"

namespace vl_rando::overworld::gen::maze {

namespace {

using continent::Continent;
using core::Pos;
using core::Work;
using rng::Rng;
using terrain::Terrain;

constexpr uint8_t kPalace = 52;
constexpr uint8_t kTraps[] = {37, 38, 57, 58, 59, 60, 61};
constexpr uint8_t kDrops[] = {39, 55};
constexpr uint32_t kPalaceTries = 200;
constexpr uint32_t kConnectorTries = 200;

// n is the number of maze cells along one side, not tiles. The square is 2n + 9 tiles wide, so 10,
// 8 and 6 cells give 29, 25 and 21 tiles.
struct Size {
  int32_t n;
  size_t traps_dropped;
};

Size size_of(MazeSize s) {
  switch (s) {
    case MazeSize::Large: return {10, 0};
    case MazeSize::Medium: return {8, 1};
    case MazeSize::Small: return {6, 2};
  }
  return {10, 0};
}

// Members are initialised in the order they are declared: width reads size, and work reads width,
// so keep size, width and work in this order. rng is a reference, so every draw advances the
// caller's generator.
struct Attempt {
  Rng& rng;
  Size size;
  int32_t width;
  Work work;
  std::vector<Pos> occupied;
  Continent out;

  Attempt(const Continent& in, const Plan& plan, Rng& rng)
      : rng(rng), size(size_of(plan.maze_size)), width(2 * size.n + 9), work(uint32_t(width), uint32_t(width)),
        out(in) {
    // Slots start absent and only put_slot marks them present, so a trap left out by the size
    // setting stays absent although its used flag is still set.
    out.present.fill(false);
    out.reveal.fill(std::nullopt);
  }

  // At Manhattan distance 2 or more from every location placed so far.
  bool free(Pos p) const {
    return std::ranges::all_of(occupied, [&](Pos o) { return std::abs(o.row - p.row) + std::abs(o.col - p.col) >= 2; });
  }
  // The lists are shuffled beforehand, so the first free entry is a random pick. Entries that are
  // skipped stay in the list but cannot become free later, because occupied only grows.
  std::optional<Pos> take_free(std::vector<Pos>& list) {
    const auto it = std::ranges::find_if(list, [&](Pos p) { return free(p); });
    if (it == list.end()) return std::nullopt;
    const Pos p = *it;
    list.erase(it);
    return p;
  }
  bool is(int32_t r, int32_t c, Terrain t) const { return work.inside(r, c) && work.get(r, c) == terrain::code(t); }

  // Records the slot and blocks its surroundings for later free() calls, but leaves the terrain
  // alone; callers paint the tile themselves where it must change. Row 5 is stored as y = 35.
  void put_slot(uint8_t s, Pos p, Terrain icon) {
    out.locs[s].y = uint8_t(p.row + loc::kRowBias);
    out.locs[s].x = uint8_t(p.col);
    out.present[s] = true;
    out.icon[s] = icon;
    occupied.push_back(p);
  }

  // Maze cell i lies at tile 2i + 5, so cells have odd coordinates and the mountain between them
  // is one tile thick. For n = 6 the ring runs from 3 to 17, the cells from 5 to 15, and three
  // tiles of water remain outside on each side.
  void paint() {
    const int32_t ring_lo = 3, ring_hi = 2 * size.n + 5;
    for (int32_t r = 0; r < width; ++r)
      for (int32_t c = 0; c < width; ++c) {
        const bool on_ring_rows = r >= ring_lo && r <= ring_hi, on_ring_cols = c >= ring_lo && c <= ring_hi;
        Terrain t = Terrain::Water;
        if (on_ring_rows && on_ring_cols) {
          if (r == ring_lo || r == ring_hi || c == ring_lo || c == ring_hi)
            t = Terrain::WalkableWater;
          else
            t = r % 2 == 1 && c % 2 == 1 ? Terrain::Road : Terrain::Mountain;
        }
        work.set(r, c, t);
      }
  }

  // Depth first from a random cell of the first column: a spanning tree of the n x n cells.
  void carve() {
    const int32_t n = size.n;
    std::vector<uint8_t> visited(size_t(n * n), 0);
    std::vector<Pos> stack;
    const Pos start{int32_t(rng.index(uint64_t(n))), 0};
    visited[size_t(start.row * n + start.col)] = 1;
    stack.push_back(start);
    std::vector<Pos> next;
    while (!stack.empty()) {
      const Pos c = stack.back();
      next.clear();
      for (size_t d = 0; d < core::kDirs.size(); ++d) {
        const Pos q = core::step(c, d);
        if (q.row >= 0 && q.col >= 0 && q.row < n && q.col < n && !visited[size_t(q.row * n + q.col)]) next.push_back(q);
      }
      if (next.empty()) {
        stack.pop_back();
        continue;
      }
      rng.shuffle(next);
      const Pos q = next.front();
      // The wall between two neighbouring cells is the midpoint of their tiles: (2a + 5 + 2b + 5)
      // / 2 = a + b + 5. Cells in columns 1 and 2 are at tiles 7 and 9, and tile 8 is opened.
      work.set(c.row + q.row + 5, c.col + q.col + 5, Terrain::Road);
      visited[size_t(q.row * n + q.col)] = 1;
      // The current cell stays on the stack below the new one, so its other neighbours are tried
      // again once this branch is exhausted.
      stack.push_back(q);
    }
  }

  Result<void> plaza() {
    const int32_t n = size.n;
    for (uint32_t t = 0; t < kPalaceTries; ++t) {
      const int32_t a = 2 * int32_t(rng.index(uint64_t(n + 1)));
      const int32_t b = 2 * int32_t(rng.index(uint64_t(n + 1)));
      // Redraws values at the edge so that the 3 x 3 plaza stays within the cell area. With n = 10
      // the centre a + 4 runs from 6 to 22, always even, so the palace replaces a mountain tile
      // between four cells and its plaza joins them.
      if (a < 2 || a > 2 * n - 2 || b < 2 || b > 2 * n - 2) continue;
      for (int32_t r = a + 3; r <= a + 5; ++r)
        for (int32_t c = b + 3; c <= b + 5; ++c) work.set(r, c, Terrain::Road);
      work.set(a + 4, b + 4, Terrain::Palace);
      put_slot(kPalace, {a + 4, b + 4}, Terrain::Palace);
      return {};
    }
    return std::unexpected(RandoError::retry("no room for the maze palace"));
  }

  // Picks a side and a tile k in line with a maze cell, so the opened inner tile leads straight to
  // a road. The ring tile and the water tile outside it become bridge, and the slot sits on the
  // ring.
  Result<void> connector(uint8_t s) {
    const int32_t n = size.n, far = 2 * n + 5;
    for (uint32_t t = 0; t < kConnectorTries; ++t) {
      uint64_t side = 0;
      // A known raft dock fixes the side without a draw: value 0 selects the far column, any other
      // value the near one.
      if (s == loc::kRaft && out.raft_dock)
        side = *out.raft_dock == 0 ? 1 : 0;
      else
        side = rng.index(4);
      const int32_t k = 2 * int32_t(rng.index(uint64_t(n))) + 5;
      Pos at, inner, outer;
      switch (side) {
        case 0: at = {k, 3}, inner = {k, 4}, outer = {k, 2}; break;
        case 1: at = {k, far}, inner = {k, far - 1}, outer = {k, far + 1}; break;
        case 2: at = {3, k}, inner = {4, k}, outer = {2, k}; break;
        default: at = {far, k}, inner = {far - 1, k}, outer = {far + 1, k}; break;
      }
      // Testing inner as well rejects a spot whose first maze cell already holds a location: with
      // inner at column 4, one at column 5 is only 1 away.
      if (!free(at) || !free(inner)) continue;
      work.set(inner.row, inner.col, Terrain::Road);
      work.set(at.row, at.col, Terrain::Bridge);
      work.set(outer.row, outer.col, Terrain::Bridge);
      out.locs[s].flag6 = s == loc::kBridge;
      put_slot(s, at, Terrain::Bridge);
      return {};
    }
    return std::unexpected(RandoError::retry("no spot for a maze connector"));
  }

  Result<Continent> run() {
    paint();
    carve();
    if (auto r = plaza(); !r) return std::unexpected(r.error());

    std::vector<uint8_t> traps;
    for (uint8_t s : kTraps)
      if (out.used[s]) traps.push_back(s);
    rng.shuffle(traps);
    // Drops traps from the end of the shuffled list, so which ones go is random. The min keeps the
    // size from wrapping below zero when fewer traps are used than should be dropped.
    traps.resize(traps.size() - std::min(traps.size(), size.traps_dropped));

    std::vector<Pos> corridors, dead_ends;
    const int32_t lo = 4, hi = 2 * size.n + 4;
    for (int32_t r = lo; r <= hi; ++r)
      for (int32_t c = lo; c <= hi; ++c) {
        if (!is(r, c, Terrain::Road)) continue;
        int open = 0;
        for (size_t d = 0; d < core::kDirs.size(); ++d) {
          const Pos q = core::step({r, c}, d);
          open += work.inside(q) && core::walkable(work.get(q));
        }
        // Two open neighbours alone could also be a bend, so a corridor needs road on opposite
        // sides. The scan must come after plaza(), which widens some passages, and before any
        // connector opens the outer wall.
        const bool straight = (is(r, c - 1, Terrain::Road) && is(r, c + 1, Terrain::Road)) ||
                              (is(r - 1, c, Terrain::Road) && is(r + 1, c, Terrain::Road));
        if (open == 2 && straight)
          corridors.push_back({r, c});
        else if (open == 1)
          dead_ends.push_back({r, c});
      }
    rng.shuffle(corridors);
    rng.shuffle(dead_ends);

    for (uint8_t s : traps) {
      const auto at = take_free(corridors);
      if (!at) return std::unexpected(RandoError::retry("no corridor for a trap"));
      out.locs[s].flag6 = true;
      put_slot(s, *at, Terrain::Road);
    }
    for (uint8_t s : kDrops) {
      if (!out.used[s]) continue;
      const auto at = take_free(dead_ends);
      if (!at) return std::unexpected(RandoError::retry("no dead end for a drop"));
      put_slot(s, *at, Terrain::Road);
    }
    // The bridge and raft come after the drops, so their openings keep clear of dead ends already
    // taken. The caves then use what is left of the same dead-end list.
    for (uint8_t s : {loc::kBridge, loc::kRaft})
      if (out.used[s])
        if (auto r = connector(s); !r) return std::unexpected(r.error());
    for (uint8_t s : {loc::kCave1, loc::kCave2}) {
      if (!out.used[s]) continue;
      const auto at = take_free(dead_ends);
      if (!at) return std::unexpected(RandoError::retry("no dead end for a cave"));
      work.set(at->row, at->col, Terrain::Cave);
      put_slot(s, *at, Terrain::Cave);
    }

    out.grid = work.to_grid(Terrain::Water);
    out.rows = uint32_t(width);
    out.cols = uint32_t(width);
    out.region_byte.reset();
    out.map_changed = true;
    out.locs_changed = true;
    // out is a member, so a plain return would copy it; the move is fine because the Attempt is
    // not used again.
    return std::move(out);
  }
};

}  // namespace

Result<Continent> generate(const Continent& in, const Plan& plan, Rng& rng) {
  // Every try builds a new Attempt from the unchanged input, while the shared rng moves on and
  // gives the next try other draws.
  return core::attempt_loop(map::name(Cont::Maze), kAttempts, [&] { return Attempt(in, plan, rng).run(); });
}

}  // namespace vl_rando::overworld::gen::maze
