// The solver on the invented game body's vanilla world: one whole solve from the start
// inventory (the item pass calls it for every fill it checks), and one terrain flood.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "vl_rando/world.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace {

using vl_rando::world::World;

const World& fixture_world() {
  static const World w = [] {
    auto rom = vl_rando::rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build()));
    auto world = rom ? World::vanilla(*rom) : std::unexpected(vl_rando::RandoError::rom(rom.error().message()));
    if (!world) {
      std::fprintf(stderr, "world_solve: %s\n", world.error().message().c_str());
      std::abort();
    }
    return *world;
  }();
  return w;
}

void BM_SolveFrom(benchmark::State& state) {
  const World& w = fixture_world();
  for (auto _ : state) benchmark::DoNotOptimize(w.solve_from(w.start_inventory));
  state.counters["spheres"] = double(w.solve_from(w.start_inventory).spheres.size());
}
BENCHMARK(BM_SolveFrom)->Unit(benchmark::kMicrosecond);

// With nothing (the start's surroundings) and with every item (all four continents).
void BM_ReachSpots(benchmark::State& state) {
  const World& w = fixture_world();
  const vl_rando::world::ItemSet items = state.range(0) ? ~vl_rando::world::ItemSet{0} : 0;
  const uint8_t magic = state.range(0) ? 255 : 4;
  for (auto _ : state) benchmark::DoNotOptimize(w.reach_spots(items, magic));
}
BENCHMARK(BM_ReachSpots)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
