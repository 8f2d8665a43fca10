// The overworld generators' hot spots: `grow` over a full 75 x 64 land grid after the seeds of
// a climate (every UNSET cell against every frontier cell, once per land attempt), and one whole
// Death Mountain and Maze Island generation on the invented game body.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/gen/core.hpp"
#include "vl_rando/overworld/gen/dm.hpp"
#include "vl_rando/overworld/gen/maze.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace {

namespace ow = vl_rando::overworld;
using ow::gen::core::Work;
using ow::terrain::Terrain;

// A land grid as the land builder leaves it before growth: a water border of pre cells, a
// mountain ridge, and `seeds` seeds.
Work land(vl_rando::rng::Rng& rng, const ow::gen::core::ClimateDef& climate, uint32_t seeds) {
  Work w(75, 64);
  for (int32_t r = 0; r < 75; ++r)
    for (int32_t c = 0; c < 64; ++c)
      if (r < 2 || c < 2 || r >= 73 || c >= 62) w.set_pre(r, c, Terrain::Water);
  for (auto p : ow::gen::core::thick_line(20, 5, 30, 58)) w.set_pre(p.row, p.col, Terrain::Mountain);
  ow::gen::core::place_seeds(w, climate, rng, seeds, {});
  return w;
}

void BM_Grow(benchmark::State& state) {
  const auto climate = ow::gen::core::climate(state.range(0) == 200 ? vl_rando::flags::Climate::Chaos
                                                                    : vl_rando::flags::Climate::Classic,
                                              {}, Terrain::Water, true);
  auto rng = vl_rando::rng::Rng::from_seed(1);
  const Work start = land(rng, climate, uint32_t(state.range(0)));
  for (auto _ : state) {
    Work w = start;
    ow::gen::core::grow(w, climate, rng);
    benchmark::DoNotOptimize(w.cells.data());
  }
}
BENCHMARK(BM_Grow)->Arg(30)->Arg(200)->Unit(benchmark::kMillisecond);

std::array<ow::continent::Continent, 4> fixture_conts() {
  auto rom = vl_rando::rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build()));
  if (!rom) {
    std::fprintf(stderr, "ow_gen_bench: %s\n", rom.error().message().c_str());
    std::abort();
  }
  std::array<ow::continent::Continent, 4> out;
  for (auto c : ow::map::kConts) {
    auto k = ow::continent::Continent::vanilla(*rom, c);
    if (!k) std::abort();
    out[ow::map::index(c)] = *k;
  }
  return out;
}

void BM_DeathMountain(benchmark::State& state) {
  const auto conts = fixture_conts();
  ow::Plan plan;
  plan.biomes[1] = vl_rando::flags::Biome::Islands;
  const auto climate = ow::gen::core::climate(vl_rando::flags::Climate::Classic, {}, Terrain::Water, false);
  auto rng = vl_rando::rng::Rng::from_seed(2);
  for (auto _ : state) benchmark::DoNotOptimize(ow::gen::dm::generate(conts[1], plan, climate, rng));
}
BENCHMARK(BM_DeathMountain)->Unit(benchmark::kMicrosecond);

void BM_MazeIsland(benchmark::State& state) {
  const auto conts = fixture_conts();
  ow::Plan plan;
  plan.biomes[3] = vl_rando::flags::Biome::Vanillalike;
  auto rng = vl_rando::rng::Rng::from_seed(3);
  for (auto _ : state) benchmark::DoNotOptimize(ow::gen::maze::generate(conts[3], plan, rng));
}
BENCHMARK(BM_MazeIsland)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
