/*
 * Picks the generator and climate for a continent and runs it until the result encodes to at most
 * map::kMaxBytes. generate wraps the chosen generator in a closure, and generate_by applies the
 * retry rules to it. k is replaced only by an accepted result, so each run starts from the same
 * continent, while the shared rng moves on between runs.
 */
#include "vl_rando/overworld/gen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_rando/overworld/gen/core.hpp"
#include "vl_rando/overworld/gen/dm.hpp"
#include "vl_rando/overworld/gen/land.hpp"
#include "vl_rando/overworld/gen/maze.hpp"
#include "vl_rando/overworld/map.hpp"

namespace vl_rando::overworld::gen {

namespace {

using continent::Continent;
using terrain::Terrain;

// The single tiles are passed along because they must stay one-byte runs, which affects the
// length.
size_t encoded_size(const Continent& k) {
  const auto singles = continent::tiles_of(k.single_tiles());
  return map::encode(k.grid, singles).bytes.size();
}

}  // namespace

LandSize land_size(ContinentSize s) {
  switch (s) {
    case ContinentSize::Large: return {75, 64};
    case ContinentSize::Medium: return {52, 52};
    case ContinentSize::Small: return {44, 44};
  }
  return {75, 64};
}

std::array<uint32_t, terrain::kCodes> terrain_counts(const Continent& k) {
  std::array<uint32_t, terrain::kCodes> counts{};
  const size_t rows = std::min<size_t>(k.rows, map::kRows);
  // Counts across the full map width and ignores k.cols.
  for (size_t i = 0; i < rows * map::kCols; ++i) ++counts[terrain::code(k.grid[i])];
  return counts;
}

Result<void> generate(Continent& k, const Plan& plan, rng::Rng& rng, uint32_t* tries) {
  // Taken before the first run, so all tries share one climate based on the continent being
  // replaced.
  const auto counts = terrain_counts(k);
  if (k.cont == Cont::DeathMountain || k.cont == Cont::Maze) {
    const core::ClimateDef climate = core::climate(plan.climates[1], counts, Terrain::Water, false);
    return generate_by(
        k,
        [&] { return k.cont == Cont::DeathMountain ? dm::generate(k, plan, climate, rng) : maze::generate(k, plan, rng); },
        tries);
  }
  const bool west = k.cont == Cont::West;
  const LandSize size = land_size(west ? plan.west_size : plan.east_size);
  const Terrain water = plan.good_boots ? Terrain::WalkableWater : Terrain::Water;
  // Climate 0 is West's and 2 East's, with 1 used for the two small continents above; of the four,
  // only East gets lava.
  const core::ClimateDef climate = core::climate(plan.climates[west ? 0 : 2], counts, water, !west);
  return generate_by(k, [&] { return land::generate(k, plan, rng, climate, size.rows, size.cols); }, tries);
}

Result<void> generate_by(Continent& k, const Runner& run, uint32_t* tries) {
  const std::string_view name = map::name(k.cont);
  uint32_t runs = 0;
  const auto count = [&] {
    if (tries) *tries = runs;
  };

  if (k.cont == Cont::DeathMountain || k.cont == Cont::Maze) {
    for (uint32_t t = 0; t < kSmallTries; ++t) {
      ++runs;
      auto made = run();
      // Any error ends the small continents' loop, even a Retry; only an oversized map earns
      // another run.
      if (!made) {
        count();
        return std::unexpected(made.error());
      }
      if (encoded_size(*made) <= map::kMaxBytes) {
        k = std::move(*made);
        count();
        return {};
      }
    }
    count();
    return std::unexpected(RandoError::retry(fmt::format("{}: map too big", name)));
  }

  std::string last;
  for (uint32_t t = 0; t < kLandTries; ++t) {
    ++runs;
    auto made = run();
    if (!made) {
      // For land, a Retry error merely uses up one try, while other kinds would not be cured by a
      // new run and go straight back.
      if (made.error().kind != RandoError::Kind::Retry) {
        count();
        return std::unexpected(made.error());
      }
      last = std::move(made.error().text);
      continue;
    }
    if (const size_t n = encoded_size(*made); n > map::kMaxBytes) {
      last = fmt::format("map too big ({} bytes)", n);
      continue;
    }
    k = std::move(*made);
    count();
    return {};
  }
  count();
  // Only the reason of the final failed try is reported.
  return std::unexpected(RandoError::retry(fmt::format("{}: {}", name, last)));
}

}  // namespace vl_rando::overworld::gen
