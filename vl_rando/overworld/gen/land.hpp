#pragma once
// A new West or East Realm: a terrain skeleton of the biome, the special areas, every location on
// its own pad, growth from seeds, sea connectors on the coasts, land masses joined by bridges,
// fords and mountain passes, then the blockers. One `Builder` per attempt.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/gen/core.hpp"
#include "vl_rando/overworld/plan.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::overworld::gen::land {

using continent::Continent;
using core::Points;
using core::Pos;
using terrain::Terrain;

// Slots with a place of their own in the builder.
inline constexpr uint8_t kGreatPalace = 54, kBaguHouse = 50, kFlute = 53, kHammer = 49, kHiddenBridge = 22;
inline constexpr std::array<uint8_t, 3> kLavaTraps = {30, 31, 32};
inline constexpr std::array<uint8_t, 5> kBaguWoods = {6, 26, 27, 28, 29};
// The encoded size below which `simplify` stops smoothing (the codec's limit leaves 32 spare).
inline constexpr uint32_t kSimplifyTarget = 1376;

struct Builder;
// Which cave entrances a blocker may close.
using CaveFilter = bool (*)(const Builder&, uint8_t slot);
// Connection caves and ordinary caves only with `allow_caves_blocked`; everything else.
bool rock_filter_a(const Builder& b, uint8_t slot);
// Filter A without the valley caves 17-20.
bool rock_filter_b(const Builder& b, uint8_t slot);
// Every slot but the valley caves 17-20.
bool not_valley(const Builder& b, uint8_t slot);

// One attempt's scratch record: the work grid, the continent being filled and the lists the steps
// share. Owns its grid, continent copy and climate copy; borrows the generator and the plan.
struct Builder {
  core::Work work;
  Continent cont;
  core::ClimateDef climate;
  std::vector<uint8_t> road_tiles;                // road, bridge and trap tiles without a place yet
  std::vector<std::pair<uint8_t, Pos>> entrances;  // per cave: its slot and the cell outside its mouth
  std::vector<std::pair<uint8_t, uint8_t>> pairs;  // locations joined underground
  std::array<bool, loc::kSlots> placed{};
  rng::Rng& rng;
  const Plan& plan;
  bool turned = false;  // canyons west to east, volcano ovals wide
  Biome biome = Biome::Vanillalike;
  Terrain water = Terrain::Water;

  // The continent with every slot absent and unrevealed, `road_tiles` filled, the rest empty.
  Builder(const Continent& in, const Plan& plan, rng::Rng& rng, core::ClimateDef climate, uint32_t rows,
          uint32_t cols);

  int32_t rows() const { return int32_t(work.rows); }
  int32_t cols() const { return int32_t(work.cols); }
  bool east() const { return cont.cont == Cont::East; }

  // The cell words: paint = set_pre, set, put (ignores the mask), mask, clear.
  void paint(Pos p, Terrain t) { work.set_pre(p.row, p.col, t); }
  void set(Pos p, Terrain t) { work.set(p.row, p.col, t); }
  void put(Pos p, Terrain t) { work.put(p.row, p.col, t); }
  void mask(Pos p) { work.set_mask(p.row, p.col); }
  void clear(Pos p) { work.clear(p.row, p.col); }
  bool masked(Pos p) const { return work.inside(p) && work.mask[work.at(p.row, p.col)]; }
  bool is(Pos p, Terrain t) const { return work.inside(p) && work.get(p) == terrain::code(t); }
  // In the grid, UNSET and unmasked.
  bool free(Pos p) const { return work.inside(p) && work.get(p) == core::UNSET && !masked(p); }
  bool free_block(Pos centre) const;
  // Loc y := row + 30, x := col; present and placed.
  void place(uint8_t slot, Pos p);
  // The cell or one of its four neighbours holds a placed location.
  bool near_placed(Pos p) const;
  // A placed slot's cell, when it lies on the map.
  std::optional<Pos> cell_of(uint8_t slot) const;
  // `Rng::index` over a count that may be below 2 (then 0 without a draw).
  int32_t below(int64_t n);

  // Terrain shaping.
  void paint_path(const Points& points, Terrain t, int width);
  void border(Terrain t);
  void ocean(int side);
  Points wander(bool turned, int32_t start);
  void skeleton();
  int raft_side() const;
  int bridge_side() const;
  void coastal_strips();
  uint32_t estimate() const;
  void simplify();
  map::Grid grid() const;

  // Location placement.
  std::optional<Pos> free_spot(int32_t margin, uint32_t tries);
  void pad_open(uint8_t slot, Pos at, Terrain icon);
  void pad_cave(uint8_t slot, Pos at, Pos dir);
  Result<void> place_cave(uint8_t slot);
  Result<void> linked_pairs();
  Result<void> remaining_locations();
  Result<void> place_locations();
  void blend_minor();

  // Special areas.
  Result<void> great_palace();
  // The crater of a Caldera: the cut, then `caldera_contents`.
  Result<void> crater();
  Result<void> caldera_contents(int32_t radius);
  Result<void> bagu_woods();
  Result<void> hidden_places();

  // Coasts, joining and blockers.
  Result<void> coast_connector(uint8_t slot, int side, bool bridge);
  Result<void> connect();
  Result<void> blockers();
  Result<void> devil_on_path(Terrain t);
  bool block_cave(Terrain t, CaveFilter filter);
  Result<void> siege();

  // Every step after the builder is made, in order; the finished continent.
  Result<Continent> run();
};

// One attempt: a new continent, or a retry error naming what found no room. The input is only
// read; `climate` is this attempt's own copy.
Result<Continent> generate(const Continent& in, const Plan& plan, rng::Rng& rng, core::ClimateDef climate,
                           uint32_t rows, uint32_t cols);

}  // namespace vl_rando::overworld::gen::land
