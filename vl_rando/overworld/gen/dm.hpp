#pragma once
// A new Death Mountain: pockets of open ground in solid mountain (or sea, for Islands), joined
// only by cave passages, with the special locations in the walls of reachable pockets.
#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/gen/core.hpp"
#include "vl_rando/overworld/plan.hpp"

namespace vl_rando::overworld::gen::dm {

inline constexpr uint32_t kAttempts = 300;

// Up to 300 attempts; the input is not changed.
Result<continent::Continent> generate(const continent::Continent& in, const Plan& plan, const core::ClimateDef& climate,
                                      rng::Rng& rng);

}  // namespace vl_rando::overworld::gen::dm
