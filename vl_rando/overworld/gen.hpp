#pragma once
// Replaces one continent by a newly generated one: the generator of its continent with the
// climate it paints with, run again while the encoded map would not fit the ROM.
#include <array>
#include <cstdint>
#include <functional>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/plan.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::overworld::gen {

// Tries per call: Death Mountain and Maze Island (each of which retries inside), land continents.
inline constexpr uint32_t kSmallTries = 20, kLandTries = 400;

struct LandSize {
  uint32_t rows, cols;
};
// The land generator's work grid: Large 75 x 64, Medium 52 x 52, Small 44 x 44.
LandSize land_size(ContinentSize s);

// Cells of each terrain code in the first min(rows, 75) rows of the continent's map.
std::array<uint32_t, terrain::kCodes> terrain_counts(const continent::Continent& k);

// On success the continent has been replaced; on any error it is unchanged. `tries`, when given,
// receives the number of generator runs made (for measurements).
Result<void> generate(continent::Continent& k, const Plan& plan, rng::Rng& rng, uint32_t* tries = nullptr);

// One run of the continent's generator.
using Runner = std::function<Result<continent::Continent>()>;
// The tries of `generate` around the given runs: the size check and the retry rules of the
// continent (Death Mountain and Maze Island, or a land continent).
Result<void> generate_by(continent::Continent& k, const Runner& run, uint32_t* tries = nullptr);

}  // namespace vl_rando::overworld::gen
