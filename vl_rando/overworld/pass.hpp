#pragma once
// The "overworld" pass: the plan, then up to 200 attempts of connections, generation or
// shuffle, palace swap, world sync and solvability checks on copies, the first that passes being
// written and committed with its encounter rates and scenes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <array>

#include "vl_rando/ctx.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/plan.hpp"

namespace vl_rando::overworld {

inline constexpr uint32_t kAttempts = 200;
// Failure texts are counted under their first 48 characters.
inline constexpr size_t kReasonKey = 48;

using Reasons = std::map<std::string, uint32_t>;

// What the attempts left behind, for callers that measure or test the pass.
struct Tally {
  uint32_t attempts = 0;  // started
  Reasons reasons;
  std::array<continent::Continent, 4> conts{};  // the committed continents, on success
};

// The plan changes nothing in the overworld.
bool skips(const Plan& plan);
// The text cut to its counting key.
std::string_view reason_key(std::string_view text);
// {"text": count, ...} in key order; "{}" when empty.
std::string map_form(const Reasons& reasons);

// The checks of an attempt's world: every required place and location reachable with every item
// (a world in use), at least 3 locations taken from the start, and with `items_fixed` a world
// that can be finished with the items where they are. The failure text, if any.
std::optional<std::string> check_world(const world::World& w, bool items_fixed);

// The pass; `tally`, when given, receives the attempts made (also on failure).
Result<void> apply(Ctx& ctx, Tally* tally);

}  // namespace vl_rando::overworld
