#pragma once
// What every terrain generator paints with: the work grid, a union-find, straight lines, seed
// scattering and the weighted nearest-seed growth, the terrain mix of a climate, and the loop
// that retries a failed generation attempt.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/flags_types.hpp"
#include "vl_rando/overworld/map.hpp"
#include "vl_rando/overworld/terrain.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::overworld::gen::core {

using rng::Rng;
using terrain::Terrain;

// A cell with no terrain yet; never reaches a map.
inline constexpr uint8_t UNSET = 255;

// (row, column); either part may lie off the grid.
struct Pos {
  int32_t row = 0, col = 0;
  bool operator==(const Pos&) const = default;
};
using Points = std::vector<Pos>;

// Right, left, down, up: the order every generator walks neighbours and draws directions in.
inline constexpr std::array<Pos, 4> kDirs = {{{0, 1}, {0, -1}, {1, 0}, {-1, 0}}};
constexpr Pos step(Pos p, size_t dir) { return {p.row + kDirs[dir].row, p.col + kDirs[dir].col}; }

// One output's top two bits, an index into kDirs.
inline size_t direction(Rng& rng) { return size_t(rng.index(4)); }
// One output's top bit.
inline bool coin(Rng& rng) { return rng.index(2) == 1; }

// Town to Lava: what a region flood walks over.
constexpr bool walkable(uint8_t cell) { return cell < terrain::code(Terrain::Mountain); }

// A generator's scratch grid, row-major. The masked writers leave masked cells alone; `pre`
// cells are full-strength seeds for `grow`.
struct Work {
  uint32_t rows = 0, cols = 0;
  std::vector<uint8_t> cells;  // a terrain code or UNSET
  std::vector<uint8_t> pre;
  std::vector<uint8_t> mask;

  Work(uint32_t rows, uint32_t cols);

  bool inside(int32_t r, int32_t c) const { return r >= 0 && c >= 0 && uint32_t(r) < rows && uint32_t(c) < cols; }
  bool inside(Pos p) const { return inside(p.row, p.col); }
  size_t at(int32_t r, int32_t c) const { return size_t(r) * cols + size_t(c); }
  // Callers check the position first.
  uint8_t get(int32_t r, int32_t c) const { return cells[at(r, c)]; }
  uint8_t get(Pos p) const { return get(p.row, p.col); }

  void set(int32_t r, int32_t c, Terrain t);
  void put(int32_t r, int32_t c, Terrain t);
  void set_pre(int32_t r, int32_t c, Terrain t);
  void clear(int32_t r, int32_t c);
  void set_mask(int32_t r, int32_t c);

  // The 75 x 64 map: cells past the work grid, and UNSET cells, take `fill`.
  map::Grid to_grid(Terrain fill) const;
  // One line per row, a glyph per cell, a space for UNSET.
  std::string dump() const;
};

// Walkable 4-connected regions, numbered in row-major order of their first cell.
struct Regions {
  static constexpr int32_t kNone = -1;
  std::vector<int32_t> label;  // per cell
  uint32_t count = 0;
};
Regions regions(const Work& w);

// Union-find with path halving; no rank.
struct Dsu {
  std::vector<uint32_t> parent;

  explicit Dsu(size_t n);
  uint32_t find(uint32_t x);
  // The root of a goes under the root of b; false when they already share one.
  bool unite(uint32_t a, uint32_t b);
};

// Bresenham, both ends included.
Points line(int32_t r0, int32_t c0, int32_t r1, int32_t c1);
// The same line with the corner of every diagonal step: 4-connected.
Points thick_line(int32_t r0, int32_t c0, int32_t r1, int32_t c1);

struct ClimateDef {
  std::vector<std::pair<Terrain, uint32_t>> weights;
  std::array<double, terrain::kCodes> growth{};  // by terrain code
  uint32_t seed_count = 30;

  // A weighted draw among the entries in `allowed` (all when empty).
  std::optional<Terrain> pick(Rng& rng, std::span<const Terrain> allowed) const;
  // A weighted draw among the ground entries not in `excluded`.
  std::optional<Terrain> pick_ground(Rng& rng, std::span<const Terrain> excluded) const;
};

// `counts`: cells of each terrain code on the continent's current map (VanillaWeighted reads
// them); `water` the continent's open water.
ClimateDef climate(flags::Climate c, const std::array<uint32_t, terrain::kCodes>& counts, Terrain water,
                   bool with_lava);

// Up to `count` seeds on free cells, 300 tries each; the first seed without a free cell ends it.
void place_seeds(Work& w, const ClimateDef& climate, Rng& rng, uint32_t count, std::span<const Terrain> allowed);
// Every UNSET cell takes the terrain of its weighted-nearest frontier cell (ties drawn), all
// decided before any is written.
void grow(Work& w, const ClimateDef& climate, Rng& rng);

// Runs `attempt` up to `tries` times. A retry-kind failure starts the next try; any other error
// is handed back at once; after the last try the retry error "{name}: {last reason}".
template <class F>
auto attempt_loop(std::string_view name, uint32_t tries, F&& attempt) -> decltype(attempt()) {
  std::string last;
  for (uint32_t i = 0; i < tries; ++i) {
    auto r = attempt();
    if (r || r.error().kind != RandoError::Kind::Retry) return r;
    last = std::move(r.error().text);
  }
  return std::unexpected(RandoError::retry(fmt::format("{}: {}", name, last)));
}

}  // namespace vl_rando::overworld::gen::core
