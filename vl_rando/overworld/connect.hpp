#pragma once
// The four crossings between continents (bridge, raft, two connection caves) and which
// continents each joins; the palace swap among the palace slots; the raft dock check.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vl_rando/ctx.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/plan.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::overworld::connect {

using continent::Continent;

using Pair = std::pair<Cont, Cont>;
// One pair per crossing kind: 0 bridge, 1 raft, 2 cave 1, 3 cave 2. Kind k is slot 40 + k.
using Assignment = std::array<Pair, 4>;

inline constexpr Assignment VANILLA_ASSIGNMENT = {{
    {Cont::Maze, Cont::East},
    {Cont::West, Cont::East},
    {Cont::West, Cont::DeathMountain},
    {Cont::West, Cont::DeathMountain},
}};
// What AnythingGoes chooses from.
inline constexpr std::array<Pair, 3> ANY_PAIRS = {{
    {Cont::West, Cont::DeathMountain},
    {Cont::West, Cont::East},
    {Cont::Maze, Cont::East},
}};
// In swap order; the last is the Great Palace.
inline constexpr std::array<std::pair<Cont, uint8_t>, 7> PALACE_SLOTS = {{
    {Cont::West, 52},
    {Cont::West, 53},
    {Cont::West, 54},
    {Cont::Maze, 52},
    {Cont::East, 52},
    {Cont::East, 53},
    {Cont::East, 54},
}};

inline constexpr std::array<std::string_view, 4> kKindNames = {"Bridge", "Raft", "Cave 1", "Cave 2"};

// The world byte of a slot that leads to continent c: 0, 1, 2, and 1 for Maze Island.
constexpr uint8_t code(Cont c) { return c == Cont::Maze ? 1 : uint8_t(c); }

// Normal: vanilla. TransportationShuffle: the vanilla pairs of the kinds joining two generated
// continents dealt out again among those kinds. AnythingGoes: up to 200 tries of picks from
// ANY_PAIRS until joins_all, else vanilla.
Assignment assign(ContinentConnections mode, rng::Rng& rng, const Plan& plan);
// A West-Death Mountain, a West-East and an East-Maze pair, each in either order.
bool joins_all(const Assignment& a);
// Readies slots 40-43 of every generated continent for its generator.
void apply(std::span<Continent> conts, const Assignment& a, const Plan& plan);
// Rebuilds the world's connector spots and their links (only for a world in use).
void sync(world::World& w, std::span<const Continent> conts, const Assignment& a);
// "Connection {kind}: {A} - {B}" lines, only for an assignment other than vanilla.
void spoil(Ctx& ctx, const Assignment& a);

// With the plan's palace_swap: deals the palaces (their target area, world bits and number)
// out again among the palace slots; the Great Palace takes part only with great_palace_swap.
void swap_palaces(std::array<Continent, 4>& conts, const Plan& plan, rng::Rng& rng);
// The first placed location on the row and column of a raft dock other than that dock itself
// (across continents too), as a failure text.
std::optional<std::string> dock_clash(std::span<const Continent> conts);

}  // namespace vl_rando::overworld::connect
