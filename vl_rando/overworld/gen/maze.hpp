#pragma once
// A new Maze Island: a square maze of road corridors in mountain, ringed by shallow water, with
// Palace 4 on a plaza inside, traps on straight corridors, the drops and connection caves at dead
// ends, and the bridge and raft on the ring.
#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/plan.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::overworld::gen::maze {

inline constexpr uint32_t kAttempts = 200;

// Up to 200 attempts; the input is not changed.
Result<continent::Continent> generate(const continent::Continent& in, const Plan& plan, rng::Rng& rng);

}  // namespace vl_rando::overworld::gen::maze
