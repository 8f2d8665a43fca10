/*
 * Decides on a grid of cells whether a room's openings connect by plain movement. `ends` turns the
 * openings into sets of standing positions, and `needs_nothing` floods the room from each set with
 * `walk`, then looks for the other sets among the marked positions. Steps and jumps all finish in
 * `fall`, which finds the landing cell or notes a pit. Nothing is kept between calls.
 */
#include "vl_rando/palaces/reach.hpp"

#include <array>
#include <deque>
#include <optional>

namespace vl_rando::palaces::reach {

namespace {

using sideview::Cell;
using sideview::Grid;

constexpr int kBottom = int(Grid::kRows) - 1;

bool inside(const Grid& g, int x) { return x >= 0 && x < int(g.width); }

// Rows above the top or below the bottom hold nothing.
Cell cell(const Grid& g, int x, int y) {
  // Only the row is guarded; callers must check the column with `inside` first.
  if (y < 0 || y > kBottom) return Cell::Empty;
  return g.at(size_t(x), size_t(y));
}
bool blocks(const Grid& g, int x, int y) { return sideview::blocks(cell(g, x, y)); }
bool supports(const Grid& g, int x, int y) { return sideview::supports(cell(g, x, y)); }
bool clear(const Grid& g, int x, int y) { return !blocks(g, x, y) && !blocks(g, x, y - 1); }

struct Fall {
  std::optional<Pos> landing;
  bool pit = false;  // ended without landing over an Empty bottom cell
};

// Down from (x, r): the first supporting cell is landed on; a Hazard first, or the bottom without
// support, ends the fall without landing.
Fall fall(const Grid& g, int x, int r) {
  // Row r itself is tested, so a start just below the feet also covers level ground: from r = 5
  // with the first support in row 8 the feet end in row 7. Support in row 0 gives no landing, as
  // there is no row above it to stand in.
  for (int y = r; y <= kBottom; ++y) {
    const Cell c = cell(g, x, y);
    if (sideview::supports(c)) {
      if (y == 0) break;
      return {Pos{x, y - 1}, false};
    }
    if (c == Cell::Hazard) break;
  }
  return {std::nullopt, g.at(size_t(x), size_t(kBottom)) == Cell::Empty};
}

std::vector<Pos> standable_in(const Grid& g, int x) {
  std::vector<Pos> out;
  for (int y = 1; y <= kBottom; ++y)
    if (standable(g, x, y)) out.push_back({x, y});
  return out;
}

int elevator_column(const Grid& g, uint8_t elevator_page) {
  // The grid's own elevator column wins over the page: without it, page 1 gives column 23.
  return g.elevator ? int(*g.elevator) : elevator_page * 16 + 7;
}

struct Walk {
  std::array<bool, Grid::kRows * Grid::kCols> marked{};
  bool pit = false;

  bool has(const Pos& p) const { return marked[size_t(p.y) * Grid::kCols + size_t(p.x)]; }
};

// A breadth-first search that marks positions as they are queued, so each is handled once and the
// loop ends. The start positions count as reached.
Walk walk(const Grid& g, const std::vector<Pos>& from, bool elevator, int elevator_col) {
  Walk w;
  std::deque<Pos> queue;
  auto push = [&](const Pos& p) {
    if (!inside(g, p.x) || p.y < 0 || p.y > kBottom || w.has(p)) return;
    w.marked[size_t(p.y) * Grid::kCols + size_t(p.x)] = true;
    queue.push_back(p);
  };
  auto fall_to = [&](int x, int r) {
    const Fall f = fall(g, x, r);
    if (f.landing) push(*f.landing);
    if (f.pit) w.pit = true;
  };
  for (const Pos& p : from) push(p);

  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    // Step one column aside and fall to whatever is below.
    for (int nx : {x - 1, x + 1})
      if (inside(g, nx) && clear(g, nx, y)) fall_to(nx, y + 1);
    // Jump: up to two rows when the head room allows, and up to two columns aside at the apex.
    int apex;
    // Rising one row needs the cell at y - 2 free, rising two also y - 3. With feet in row 10, a
    // block in row 8 keeps them there, a block only in row 7 allows row 9, and neither allows row
    // 8. From row 2 the jump stops at row 1.
    if (y <= 1 || blocks(g, x, y - 2))
      apex = y;
    else if (y == 2)
      apex = y - 1;
    else
      apex = blocks(g, x, y - 3) ? y - 1 : y - 2;
    if (clear(g, x, apex)) {
      for (int dir : {-1, 1}) {
        // Falling back in the own column matters too: a cell that supports without blocking can be
        // landed on from above after jumping through it.
        fall_to(x, apex + 1);
        const int x1 = x + dir;
        if (!inside(g, x1) || !clear(g, x1, apex)) continue;
        fall_to(x1, apex + 1);
        // The second column is tried only if the first is clear at the apex, so a wall stops the
        // jump while a one-column gap can be crossed.
        const int x2 = x + 2 * dir;
        if (!inside(g, x2) || !clear(g, x2, apex)) continue;
        fall_to(x2, apex + 1);
      }
    }
    // The elevator stops at every floor of its shaft.
    if (elevator && (x == elevator_col || x == elevator_col + 1))
      for (int j = 1; j < kBottom; ++j)
        if (clear(g, x, j) && supports(g, x, j + 1)) push({x, j});
  }
  return w;
}

}  // namespace

bool standable(const Grid& g, int x, int y) {
  if (y <= 0 || y >= kBottom || !inside(g, x)) return false;
  return clear(g, x, y) && supports(g, x, y + 1);
}

// An opening without any standing position still adds an empty set, which makes needs_nothing
// fail. The landing is different: it is left out when its column, 24 for page 1, lies outside the
// room or the fall does not land.
std::vector<std::vector<Pos>> ends(const Grid& g, const Openings& o, bool elevator, uint8_t elevator_page) {
  std::vector<std::vector<Pos>> out;
  if (o.left) out.push_back(standable_in(g, 0));
  if (o.right) out.push_back(standable_in(g, int(g.width) - 1));
  if (elevator && (o.up || o.down)) out.push_back(standable_in(g, elevator_column(g, elevator_page)));
  if (o.landing) {
    const int c = o.landing_page * 16 + 8;
    if (c < int(g.width))
      if (const Fall f = fall(g, c, 2); f.landing) out.push_back({*f.landing});
  }
  return out;
}

bool needs_nothing(const Grid& g, const Openings& o, bool elevator, uint8_t elevator_page) {
  const std::vector<std::vector<Pos>> spots = ends(g, o, elevator, elevator_page);
  // With no sets there is nothing to connect, and a drop is not examined either.
  if (spots.empty()) return true;
  for (const auto& s : spots)
    if (s.empty()) return false;
  const int col = elevator_column(g, elevator_page);
  // Movement is not reversible, since a fall may be too deep to climb back, so every opening gets
  // its own walk. It starts from all positions of that opening together, and reaching one position
  // of another opening is enough.
  for (const auto& s : spots) {
    const Walk w = walk(g, s, elevator, col);
    if (o.drop && !w.pit) return false;
    for (const auto& other : spots) {
      bool any = false;
      for (const Pos& p : other) any = any || w.has(p);
      if (!any) return false;
    }
  }
  return true;
}

}  // namespace vl_rando::palaces::reach
