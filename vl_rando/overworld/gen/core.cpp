/*
 * Provides the tools for building a continent: a work grid, region labelling, disjoint sets,
 * lines, climates and terrain filling. Cells start UNSET and receive terrain from the setters and
 * place_seeds; grow then fills what is left from the nearest weighted terrain, and to_grid copies
 * the result into a map grid. The mask protects cells from set, set_pre, clear, place_seeds and
 * grow, but not from put. Random choices draw from the caller's Rng in a fixed scan order, so
 * changing that order changes the maps a seed produces.
 */
#include "vl_rando/overworld/gen/core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vl_rando::overworld::gen::core {

namespace {

// Random probes for one free cell before place_seeds gives up.
constexpr uint32_t kSeedTries = 300;
// Two weighted distances this close are a tie.
constexpr double kTie = 1e-9;
// Far wider than kTie and than a double's rounding at these distances (below 2^23).
constexpr double kSkip = 1e-3;

std::optional<Terrain> weighted(Rng& rng, std::vector<std::pair<Terrain, uint32_t>>& entries) {
  const Terrain* t = rng.weighted_pick(entries);
  return t ? std::optional(*t) : std::nullopt;
}

bool in(std::span<const Terrain> list, Terrain t) { return std::ranges::find(list, t) != list.end(); }

}  // namespace

// pre and mask take their size from cells, so cells must stay declared before them: members are
// initialised in declaration order.
Work::Work(uint32_t rows, uint32_t cols)
    : rows(rows), cols(cols), cells(size_t(rows) * cols, UNSET), pre(cells.size(), 0), mask(cells.size(), 0) {}

void Work::set(int32_t r, int32_t c, Terrain t) {
  // The bounds test must come first, as the mask lookup has no valid index for a cell outside.
  if (!inside(r, c) || mask[at(r, c)]) return;
  cells[at(r, c)] = terrain::code(t);
}

// Writes through the mask, unlike set, and leaves both mask and pre as they are.
void Work::put(int32_t r, int32_t c, Terrain t) {
  if (!inside(r, c)) return;
  cells[at(r, c)] = terrain::code(t);
}

void Work::set_pre(int32_t r, int32_t c, Terrain t) {
  if (!inside(r, c) || mask[at(r, c)]) return;
  cells[at(r, c)] = terrain::code(t);
  // In grow a pre cell spreads with factor 1, whatever growth the climate gives its terrain.
  pre[at(r, c)] = 1;
}

void Work::clear(int32_t r, int32_t c) {
  if (!inside(r, c) || mask[at(r, c)]) return;
  cells[at(r, c)] = UNSET;
  // Dropping the mark lets terrain set here later spread at its climate's growth again.
  pre[at(r, c)] = 0;
}

void Work::set_mask(int32_t r, int32_t c) {
  if (inside(r, c)) mask[at(r, c)] = 1;
}

// A larger work grid is cropped to its top left part, a smaller one leaves fill around it, and
// UNSET cells also become fill.
map::Grid Work::to_grid(Terrain fill) const {
  map::Grid g;
  g.fill(fill);
  const uint32_t nr = std::min<uint32_t>(rows, map::kRows), nc = std::min<uint32_t>(cols, map::kCols);
  for (uint32_t r = 0; r < nr; ++r)
    for (uint32_t c = 0; c < nc; ++c) {
      // The stride is the work grid's own width: in a grid 44 wide, row 1 starts at index 44.
      const uint8_t v = cells[size_t(r) * cols + c];
      if (v != UNSET) g[map::cell(r, c)] = Terrain(v);
    }
  return g;
}

std::string Work::dump() const {
  std::string out;
  out.reserve(size_t(rows) * (cols + 1));
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      const uint8_t v = cells[size_t(r) * cols + c];
      out += v == UNSET ? ' ' : v < terrain::kCodes ? terrain::kGlyphs[v] : '?';
    }
    out += '\n';
  }
  return out;
}

// Flood fill with an explicit stack. Ids start at 0 and follow the row-major order of each
// region's first cell; cells that are not walkable keep kNone.
Regions regions(const Work& w) {
  Regions out;
  out.label.assign(w.cells.size(), Regions::kNone);
  std::vector<Pos> stack;
  for (int32_t r = 0; r < int32_t(w.rows); ++r)
    for (int32_t c = 0; c < int32_t(w.cols); ++c) {
      if (!walkable(w.get(r, c)) || out.label[w.at(r, c)] != Regions::kNone) continue;
      const int32_t id = int32_t(out.count++);
      out.label[w.at(r, c)] = id;
      stack.push_back({r, c});
      while (!stack.empty()) {
        const Pos p = stack.back();
        stack.pop_back();
        for (size_t d = 0; d < kDirs.size(); ++d) {
          const Pos q = step(p, d);
          if (!w.inside(q) || !walkable(w.get(q)) || out.label[w.at(q.row, q.col)] != Regions::kNone) continue;
          // Labelled when pushed, not when popped, so a cell enters the stack only once.
          out.label[w.at(q.row, q.col)] = id;
          stack.push_back(q);
        }
      }
    }
  return out;
}

Dsu::Dsu(size_t n) : parent(n) {
  for (size_t i = 0; i < n; ++i) parent[i] = uint32_t(i);
}

uint32_t Dsu::find(uint32_t x) {
  while (parent[x] != x) {
    // Points x at its grandparent on the way up, which shortens the path for later lookups.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// True only when two sets really merged, so n minus the number of true results is the number of
// sets left.
bool Dsu::unite(uint32_t a, uint32_t b) {
  const uint32_t ra = find(a);
  const uint32_t rb = find(b);
  if (ra == rb) return false;
  parent[ra] = rb;
  return true;
}

// Bresenham's line with both ends included; equal ends give one point. From (0,0) to (1,2) the
// error starts at -1 and the points are (0,0), (1,1), (1,2).
Points line(int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
  const int32_t dr = std::abs(r0 - r1), dc = std::abs(c0 - c1);
  const int32_t sr = r0 < r1 ? 1 : -1, sc = c0 < c1 ? 1 : -1;
  int32_t err = dr - dc;
  Points out;
  out.reserve(size_t(std::max(dr, dc)) + 1);
  Pos p{r0, c0};
  for (;;) {
    out.push_back(p);
    if (p.row == r1 && p.col == c1) return out;
    // Fixed before either test, so that both axes decide from the same error even though the first
    // branch changes err.
    const int32_t e2 = 2 * err;
    if (e2 >= -dc) {
      err -= dc;
      p.row += sr;
    }
    if (e2 <= dr) {
      err += dr;
      p.col += sc;
    }
  }
}

// Adds a corner cell to each diagonal step, so consecutive points always share an edge. The line
// (0,0), (1,1), (1,2) becomes (0,0), (1,0), (1,1), (1,2).
Points thick_line(int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
  const Points thin = line(r0, c0, r1, c1);
  Points out;
  out.reserve(thin.size() * 2);
  for (size_t i = 0; i + 1 < thin.size(); ++i) {
    out.push_back(thin[i]);
    if (thin[i].row != thin[i + 1].row && thin[i].col != thin[i + 1].col)
      out.push_back({thin[i + 1].row, thin[i].col});
  }
  out.push_back(thin.back());
  return out;
}

// An empty allowed list means no restriction, not that nothing may be picked.
std::optional<Terrain> ClimateDef::pick(Rng& rng, std::span<const Terrain> allowed) const {
  std::vector<std::pair<Terrain, uint32_t>> entries;
  for (const auto& e : weights)
    if (allowed.empty() || in(allowed, e.first)) entries.push_back(e);
  return weighted(rng, entries);
}

std::optional<Terrain> ClimateDef::pick_ground(Rng& rng, std::span<const Terrain> excluded) const {
  std::vector<std::pair<Terrain, uint32_t>> entries;
  for (const auto& e : weights)
    if (terrain::is_ground(e.first) && !in(excluded, e.first)) entries.push_back(e);
  return weighted(rng, entries);
}

ClimateDef climate(flags::Climate c, const std::array<uint32_t, terrain::kCodes>& counts, Terrain water,
                   bool with_lava) {
  using T = Terrain;
  using flags::Climate;
  ClimateDef d;
  // water fills a single entry, so a climate rule for it works the same for plain and walkable
  // water.
  d.weights = {{T::Desert, 10}, {T::Grass, 10}, {T::Forest, 10}, {T::Swamp, 10},
               {T::Graveyard, 10}, {T::Road, 10}, {T::Mountain, 10}, {water, 10}};
  if (with_lava) d.weights.push_back({T::Lava, 4});
  d.growth.fill(1.0);
  d.seed_count = 30;
  const auto weight = [&](T t, uint32_t v) {
    // Changes an existing entry only; a terrain missing from the list is not added.
    for (auto& e : d.weights)
      if (e.first == t) e.second = v;
  };
  const auto growth = [&](T t, double g) { d.growth[terrain::code(t)] = g; };
  switch (c) {
    case Climate::Classic:
    case Climate::Random: break;
    case Climate::VanillaWeighted:
      for (auto& e : d.weights) {
        // Both water codes are counted together, since the map may hold either one whichever is
        // being painted.
        const uint32_t n = e.first == water ? counts[terrain::code(T::Water)] + counts[terrain::code(T::WalkableWater)]
                                            : counts[terrain::code(e.first)];
        // 900 cells give weight 45, while 15 would round down to 0 and are raised to 1, so a rare
        // terrain can still be picked.
        e.second = std::max<uint32_t>(1, n / 20);
      }
      // Has to follow the loop, which would otherwise overwrite it with the counted weight.
      weight(T::Mountain, 12);
      break;
    case Climate::Chaos:
      weight(water, 3);
      growth(T::Road, 0.2);
      d.seed_count = 200;
      break;
    case Climate::Wetlands:
      weight(T::Desert, 0);
      weight(water, 16);
      weight(T::Road, 14);
      weight(T::Swamp, 14);
      growth(T::Swamp, 2.5);
      break;
    case Climate::GreatLakes:
      weight(T::Desert, 0);
      growth(water, 2.5);
      growth(T::Grass, 1.5);
      growth(T::Forest, 1.5);
      break;
    case Climate::Scrubland:
      weight(T::Desert, 16);
      weight(T::Grass, 14);
      growth(T::Forest, 0.6);
      growth(T::Swamp, 0.5);
      growth(T::Graveyard, 0.5);
      growth(water, 0.4);
      break;
  }
  return d;
}

void place_seeds(Work& w, const ClimateDef& climate, Rng& rng, uint32_t count, std::span<const Terrain> allowed) {
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<Pos> spot;
    for (uint32_t t = 0; t < kSeedTries && !spot; ++t) {
      const int32_t r = int32_t(rng.index(w.rows));
      const int32_t c = int32_t(rng.index(w.cols));
      if (w.get(r, c) == UNSET && !w.mask[w.at(r, c)]) spot = Pos{r, c};
    }
    // A failed search ends the whole call, so a nearly full grid may receive fewer than count
    // seeds.
    if (!spot) return;
    w.set(spot->row, spot->col, climate.pick(rng, allowed).value_or(Terrain::Grass));
  }
}

// Gives each UNSET cell the terrain of the frontier cell with the smallest weighted squared
// distance. The frontier is collected once at the start, so newly filled cells do not spread in
// turn.
void grow(Work& w, const ClimateDef& climate, Rng& rng) {
  const int32_t rows = int32_t(w.rows), cols = int32_t(w.cols);
  // The frontier: every terrain cell next to an UNSET one, in row-major order. Positions and
  // squared distances are small integers, exact in a double.
  std::vector<double> fr, fc;
  std::vector<uint8_t> ft;
  std::vector<double> ff;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const uint8_t v = w.get(r, c);
      if (v == UNSET) continue;
      bool open = false;
      for (size_t d = 0; d < kDirs.size() && !open; ++d) {
        const Pos q = step({r, c}, d);
        open = w.inside(q) && w.get(q) == UNSET;
      }
      if (!open) continue;
      double factor = 1.0;
      if (!w.pre[w.at(r, c)]) {
        // The floor of 0.05 prevents division by zero and limits the factor to 400.
        const double g = std::max(v < terrain::kCodes ? climate.growth[v] : 1.0, 0.05);
        // Squared because it scales squared distances: growth 2 gives 0.25, so a cell 4 away
        // scores 16 * 0.25 = 4, as if it were 2 away.
        factor = (1.0 / g) * (1.0 / g);
      }
      fr.push_back(r);
      fc.push_back(c);
      ft.push_back(v);
      ff.push_back(factor);
    }

  // No terrain borders an UNSET cell, for instance on an empty grid, so there is no distance to
  // compare. Grass fills the unmasked gaps, and the code below can rely on at least one entry.
  if (ft.empty()) {
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c)
        if (w.get(r, c) == UNSET) w.set(r, c, Terrain::Grass);
    return;
  }

  const size_t n = ft.size();
  std::vector<uint8_t> decided(w.cells.size(), UNSET);
  std::vector<double> row_part(n);
  std::vector<uint8_t> ties;
  ties.reserve(n);
  for (int32_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < n; ++i) row_part[i] = (fr[i] - r) * (fr[i] - r);
    for (int32_t c = 0; c < cols; ++c) {
      if (w.get(r, c) != UNSET) continue;
      // An entry past best + kSkip can neither replace best nor tie with it.
      double best = std::numeric_limits<double>::max(), skip = best;
      ties.clear();
      for (size_t i = 0; i < n; ++i) {
        const double d = (row_part[i] + (fc[i] - c) * (fc[i] - c)) * ff[i];
        if (d > skip) continue;
        // Only a gain of more than kTie replaces best; smaller differences count as ties, so
        // rounding does not settle them.
        if (best - kTie > d) {
          best = d;
          skip = d + kSkip;
          ties.clear();
          ties.push_back(ft[i]);
        } else if (std::abs(d - best) <= kTie) {
          ties.push_back(ft[i]);
        }
      }
      // ties holds one entry per frontier cell, so a terrain with two equally near cells is twice
      // as likely as one with a single cell. The rng is drawn only for several entries, even when
      // they name the same terrain.
      decided[w.at(r, c)] = ties.size() > 1 ? ties[rng.index(ties.size())] : ties.front();
    }
  }
  // Masked UNSET cells were decided too, and their ties drew from rng; only the write is withheld.
  // Testing the mask earlier would shift the random sequence.
  for (size_t i = 0; i < decided.size(); ++i)
    if (decided[i] != UNSET && !w.mask[i]) w.cells[i] = decided[i];
}

}  // namespace vl_rando::overworld::gen::core
