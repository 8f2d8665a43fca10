// The "overworld" pass on the real game, when VL_ROM names it: a sweep of seeds over a few
// presets (all generated, all shuffled, every crossing free, palaces swapped) succeeds, reads back
// as committed, and leaves a world that can be finished with the items where they are.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "vl_rando/driver.hpp"
#include "vl_rando/overworld/pass.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld {
namespace {

using namespace testing;
using flags::Biome;
using flags::Tri;

Tally g_tally;
world::World g_world;

Result<void> probed(Ctx& ctx) {
  auto r = apply(ctx, &g_tally);
  g_world = ctx.state.world;
  return r;
}
Result<void> ok(Ctx&) { return {}; }

struct Preset {
  const char* name;
  flags::Flags flags;
};

std::vector<Preset> presets() {
  std::vector<Preset> out;
  flags::Flags generated;
  auto& g = generated.overworld;
  g.west_biome = g.east_biome = g.dm_biome = g.maze_biome = Biome::Vanillalike;
  out.push_back({"all generated", generated});
  flags::Flags shuffled;
  auto& s = shuffled.overworld;
  s.west_biome = s.east_biome = s.dm_biome = s.maze_biome = Biome::VanillaShuffle;
  s.shuffle_hidden_locations = Tri::On;
  out.push_back({"all shuffled", shuffled});
  flags::Flags anything = generated;
  anything.overworld.continent_connections = flags::ContinentConnections::AnythingGoes;
  anything.overworld.west_biome = Biome::Islands;
  anything.overworld.east_biome = Biome::Canyon;
  out.push_back({"anything goes", anything});
  flags::Flags swap = generated;
  swap.overworld.palaces_swap_continents = swap.overworld.shuffle_great_palace = Tri::On;
  out.push_back({"palace swap", swap});
  return out;
}

TEST(OverworldPassRealGame, SeedSweep) {
  auto body = fx::vl_rom_body();
  if (!body) GTEST_SKIP() << "VL_ROM not set";
  ASSERT_TRUE(*body) << body->error();
  constexpr int kSeeds = 5;
  const Pass passes[] = {{"start", &start::apply}, {"palaces", &palaces::apply}, {"overworld", &probed}};
  for (const Preset& p : presets()) {
    uint32_t attempts = 0;
    for (int seed = 0; seed < kSeeds; ++seed) {
      g_tally = {};
      auto out = run_with_table(**body, fmt::format("sweep {}", seed), p.flags, std::nullopt, passes, &ok);
      ASSERT_TRUE(out) << p.name << ": " << out.error().message();
      attempts += g_tally.attempts;
      expect_read_back(out->rom, g_tally.conts);
      EXPECT_FALSE(g_world.unbeatable_reason()) << p.name << ": " << *g_world.unbeatable_reason();
    }
    std::printf("%s: %.1f attempts per success\n", p.name, double(attempts) / kSeeds);
  }
}

}  // namespace
}  // namespace vl_rando::overworld
