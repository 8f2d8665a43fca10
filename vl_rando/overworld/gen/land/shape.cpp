// The land builder's state, its painting tools, each biome's skeleton, the coastal strips, the
// run smoothing that keeps the map small and the final grid.
#include <algorithm>
#include <cstdlib>

#include "vl_base/fatal.hpp"
#include "vl_rando/overworld/gen/land.hpp"

namespace vl_rando::overworld::gen::land {

namespace {

using T = Terrain;

constexpr uint8_t kUnset = core::UNSET;
// Run bytes cover at most 16 cells.
constexpr uint32_t kRunMax = 16;

}  // namespace

// Tests the same 3 x 3 footprint that pad_open and pad_cave fill, so a spot that passes can take
// either.
bool Builder::free_block(Pos centre) const {
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dc = -1; dc <= 1; ++dc)
      if (!free({centre.row + dr, centre.col + dc})) return false;
  return true;
}

// Only records the position and sets both flags; the terrain is the caller's job. Rows are stored
// with a bias, which cell_of has to see undone before comparing with map rows.
void Builder::place(uint8_t slot, Pos p) {
  cont.locs[slot].y = uint8_t(p.row + loc::kRowBias);
  cont.locs[slot].x = uint8_t(p.col);
  cont.present[slot] = true;
  placed[slot] = true;
}

std::optional<Pos> Builder::cell_of(uint8_t slot) const {
  const loc::Loc& l = cont.locs[slot];
  if (!l.on_map()) return std::nullopt;
  return Pos{l.row(), l.x};
}

// Row and column distances are added, so the cell itself (0) and its four direct neighbours (1)
// count as near, while a diagonal one (2) does not.
bool Builder::near_placed(Pos p) const {
  for (uint8_t s = 0; s < loc::kSlots; ++s) {
    if (!placed[s]) continue;
    const auto at = cell_of(s);
    if (at && std::abs(p.row - at->row) + std::abs(p.col - at->col) < 2) return true;
  }
  return false;
}

// A random number from 0 to n - 1. For n below 2, negative values included, it returns 0 without
// drawing, so small maps use up fewer random numbers.
int32_t Builder::below(int64_t n) { return n < 2 ? 0 : int32_t(rng.index(uint64_t(n))); }

void Builder::paint_path(const Points& points, Terrain t, int width) {
  for (const Pos& p : points) {
    paint(p, t);
    // Any width other than 1 also paints the cell below and the one to the right, which thickens
    // the line to two cells.
    if (width != 1) {
      paint({p.row + 1, p.col}, t);
      paint({p.row, p.col + 1}, t);
    }
  }
}

void Builder::border(Terrain t) {
  for (int32_t c = 0; c < cols(); ++c) {
    paint({0, c}, t);
    paint({rows() - 1, c}, t);
  }
  for (int32_t r = 0; r < rows(); ++r) {
    paint({r, 0}, t);
    paint({r, cols() - 1}, t);
  }
}

// Paints a strip three cells deep: -1 is the left edge, 1 the right edge, and any other value the
// top.
void Builder::ocean(int side) {
  if (side == -1 || side == 1) {
    const int32_t first = side == -1 ? 0 : cols() - 3;
    for (int32_t r = 0; r < rows(); ++r)
      for (int32_t c = first; c < first + 3; ++c) paint({r, c}, water);
  } else {
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < cols(); ++c) paint({r, c}, water);
  }
}

// Walks from one edge of the map to the other, drifting sideways by at most one cell per step.
// With along_rows the walk goes through the columns and the drifting value is the row. The start
// is clamped as well, so callers may pass a value outside the range.
Points Builder::wander(bool along_rows, int32_t start) {
  const int32_t main = along_rows ? cols() : rows();
  const int32_t limit = (along_rows ? rows() : cols()) - 4;
  // std::clamp needs its lower bound not to exceed the upper one. The line keeps to 3 through
  // limit, so the map must measure at least 7 cells across: 7 - 4 = 3.
  if (limit < 3) vl_base::fatal("land grid too small for a wandering line");
  const auto step = [&](int32_t w) {
    if (rng.chance(1, 3)) w += int32_t(rng.range(-1, 1));
    return std::clamp(w, 3, limit);
  };
  const auto point = [&](int32_t w, int32_t i) { return along_rows ? Pos{w, i} : Pos{i, w}; };
  int32_t w = step(start);
  Pos prev = point(w, 0);
  Points out{prev};
  for (int32_t i = 1; i < main; ++i) {
    w = step(w);
    const Pos next = point(w, i);
    // Joins each point to the previous one, so a sideways step leaves no break. One position along
    // the walk can therefore have several points.
    const Points seg = core::thick_line(prev.row, prev.col, next.row, next.col);
    out.insert(out.end(), seg.begin(), seg.end());
    prev = next;
  }
  return out;
}

// Lays down the large shapes of the biome before details exist. Within a case later strokes cover
// earlier ones, so the order of the painting matters.
void Builder::skeleton() {
  const int32_t R = rows(), C = cols();
  // Two or three lines in each direction, evenly spaced and shifted by -3 to 3. With 60 rows and
  // k1 = 2 they start near rows 20 and 40.
  const auto ridges = [&](Terrain t) {
    const int32_t k1 = 2 + below(2);
    const int32_t k2 = 2 + below(2);
    for (int32_t i = 0; i < k1; ++i) {
      const int32_t j = below(7);
      paint_path(wander(true, (i + 1) * R / (k1 + 1) + j - 3), t, 1);
    }
    for (int32_t i = 0; i < k2; ++i) {
      const int32_t j = below(7);
      paint_path(wander(false, (i + 1) * C / (k2 + 1) + j - 3), t, 1);
    }
  };
  switch (biome) {
    case Biome::Mountainous:
      border(T::Mountain);
      ridges(T::Mountain);
      break;
    case Biome::Islands:
      border(water);
      ridges(water);
      break;
    case Biome::Canyon:
    case Biome::DryCanyon: {
      border(water);
      const Terrain floor = biome == Biome::Canyon ? water : T::Desert;
      const int32_t j = below(7);
      const int32_t cross = turned ? R : C, main = turned ? C : R;
      const Points line = wander(turned, cross / 2 + j - 3);
      // Half the width of the open canyon. A cross size of 20 gives 8, 30 gives min(11, 15) = 11
      // and 64 gives min(28, 15) = 15.
      const int32_t h = cross < 24 ? 8 : std::min(cross / 2 - 4, 15);
      std::vector<int64_t> sum(size_t(main), 0), count(size_t(main), 0);
      for (const Pos& p : line) {
        const int32_t m = turned ? p.col : p.row;
        if (m < 0 || m >= main) continue;
        sum[size_t(m)] += turned ? p.row : p.col;
        ++count[size_t(m)];
      }
      for (int32_t m = 0; m < main; ++m) {
        // The middle of the canyon at this position is the average of the line's points there. The
        // max avoids a division by zero where no point was counted.
        const int64_t centre = sum[size_t(m)] / std::max<int64_t>(count[size_t(m)], 1);
        for (int32_t x = 0; x < cross; ++x)
          if (std::abs(centre - x) > h) paint(turned ? Pos{x, m} : Pos{m, x}, T::Mountain);
      }
      // Painted after the walls so that the floor line stays unbroken.
      paint_path(line, floor, 2);
      break;
    }
    case Biome::Volcano:
    case Biome::Caldera: {
      border(water);
      // Radii of a filled mountain ellipse in the middle of the map, never below 9. crater()
      // computes the same values to fit its hollow inside, so the two have to change together.
      int32_t ry = turned ? R / 6 : R / 4, rx = turned ? C / 4 : C / 6;
      if (ry < 10) ry = 9;
      if (rx < 10) rx = 9;
      for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c) {
          const double dy = double(r - R / 2) / ry, dx = double(c - C / 2) / rx;
          if (dx * dx + dy * dy <= 1.0) paint({r, c}, T::Mountain);
        }
      break;
    }
    default: {  // Vanillalike
      border(water);
      if (east()) {
        // Two ridges from top to bottom near one and two thirds of the width. With 64 columns they
        // start around columns 21 and 42, each shifted by -3 to 3.
        for (int32_t k = 1; k <= 2; ++k) {
          const int32_t j = below(7);
          paint_path(wander(false, j + C * k / 3 - 3), T::Mountain, 2);
        }
      } else {
        const int32_t q = R / 4, a = R * 3 / 10;
        int32_t r0 = a, r1 = a;
        if (q >= 2) {
          r0 = a + below(q);
          r1 = a + below(q);
        }
        // The ridge starts at the left edge and ends 4 to 9 columns short of C, so it does not
        // reach the right edge.
        const int32_t f = below(6);
        paint_path(core::thick_line(r0, 0, r1, C - 4 - f), T::Mountain, 2);
      }
      // A river from the middle third of one edge, through a point in the central half of the map,
      // to any point on an edge. It is painted last and so cuts through the ridges.
      Pos start;
      switch (below(4)) {
        case 0: start = {0, C / 3 + below(C / 3)}; break;
        case 1: start = {R - 1, C / 3 + below(C / 3)}; break;
        case 2: start = {R / 3 + below(R / 3), 0}; break;
        default: start = {R / 3 + below(R / 3), C - 1}; break;
      }
      Pos middle;
      middle.row = R / 4 + below(R / 2);
      middle.col = C / 4 + below(C / 2);
      Pos end;
      switch (below(4)) {
        case 0: end = {0, below(C)}; break;
        case 1: end = {R - 1, below(C)}; break;
        case 2: end = {below(R), 0}; break;
        default: end = {below(R), C - 1}; break;
      }
      Points path = core::thick_line(start.row, start.col, middle.row, middle.col);
      const Points rest = core::thick_line(middle.row, middle.col, end.row, end.col);
      path.insert(path.end(), rest.begin(), rest.end());
      paint_path(path, water, 1);
      break;
    }
  }
}

// Dock value 1 means the left side; any other value, or none, means the right.
int Builder::raft_side() const { return cont.raft_dock == uint8_t{1} ? -1 : 1; }

// Takes the side opposite the raft, so the two strips never overlap. Without a raft it is the
// right side.
int Builder::bridge_side() const { return cont.used[loc::kRaft] && raft_side() == 1 ? -1 : 1; }

void Builder::coastal_strips() {
  if (cont.used[loc::kRaft]) ocean(raft_side());
  if (cont.used[loc::kBridge]) ocean(bridge_side());
}

// Counts the runs the map would need. A run ends when the terrain changes, after 16 cells, or at a
// masked cell, which always starts a new one. A stretch of 20 equal unmasked cells therefore costs
// 2 runs.
uint32_t Builder::estimate() const {
  uint32_t runs = 0;
  for (int32_t r = 0; r < rows(); ++r) {
    uint8_t run = kUnset;
    uint32_t len = 0;  // the row starts in an uncounted run of UNSET
    for (int32_t c = 0; c < cols(); ++c) {
      const size_t i = work.at(r, c);
      const uint8_t v = work.cells[i];
      if (v == run && len < kRunMax && !work.mask[i]) {
        ++len;
      } else {
        ++runs;
        run = v;
        len = 1;
      }
    }
  }
  // Adds the filling up to the full map size: the columns to the right, rounded up to whole runs,
  // for each land row, and 4 runs for each missing row. A gap of 20 columns costs 2 runs per row.
  const uint32_t right = (map::kCols - std::min<uint32_t>(work.cols, map::kCols) + kRunMax - 1) / kRunMax;
  return runs + work.rows * right + 4 * (map::kRows - std::min<uint32_t>(work.rows, map::kRows));
}

// Removes single cells that interrupt a run, for up to six passes, and measures again before each
// one to change no more than needed. It reports nothing if the map is still above the target at
// the end.
void Builder::simplify() {
  for (int pass = 0; pass < 6; ++pass) {
    if (estimate() <= kSimplifyTarget) return;
    for (int32_t r = 0; r < rows(); ++r)
      for (int32_t c = 1; c < cols() - 1; ++c) {
        const size_t i = work.at(r, c);
        // Masked and preset cells keep their terrain, since locations and deliberate shapes depend
        // on them.
        if (work.mask[i] || work.pre[i]) continue;
        const uint8_t v = work.cells[i];
        const bool ground = v < terrain::kCodes && terrain::is_ground(Terrain(v));
        // Lava, mountain and water can act as barriers, so they are only touched from the third
        // pass on.
        const bool late = pass >= 2 && (v == terrain::code(T::Lava) || v == terrain::code(T::Mountain) ||
                                        v == terrain::code(T::Water));
        if (!ground && !late) continue;
        const uint8_t left = work.cells[i - 1], right = work.cells[i + 1];
        // Edits in place from left to right, so each cell sees its left neighbour already updated.
        // For two ground terrains, a b a b a becomes a a a a a: the middle a now has a on its left
        // and stays.
        if (left == right && left != v && left < terrain::kCodes && terrain::is_ground(Terrain(left)))
          work.cells[i] = left;
      }
  }
}

// Passes the same terrain that skeleton uses for the map's border.
map::Grid Builder::grid() const { return work.to_grid(biome == Biome::Mountainous ? T::Mountain : T::Water); }

}  // namespace vl_rando::overworld::gen::land
