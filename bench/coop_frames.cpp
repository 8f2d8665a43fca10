// Frames per second of the synthetic side-view cartridge of the co-op tests:
// arg 0 co-op off, arg 1 on with player 2 absent (waiting to spawn), arg 2
// on with player 2 present (standing beside player 1).
#include <benchmark/benchmark.h>

#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_testkit/coop_cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

void BM_CoopFrames(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  auto ines = vl_testkit::coop_cart::build();
  if (!ines) {
    state.SkipWithError(ines.error().c_str());
    return;
  }
  auto g = vl_testkit::coop_cart::console(*ines, mode != 0);
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  std::vector<vl_core::game::SoundWrite> sound;
  sound.reserve(4096);
  g->step(0);
  if (mode == 1) g->ram[ram_map::kHeroState] = 0;  // player 1 never ready: player 2 waits
  for (int i = 0; i < 10; ++i) g->step2(0, 0);
  if ((g->coop_state.p2_active != 0) != (mode == 2)) {
    state.SkipWithError("player 2 not as asked");
    return;
  }
  for (auto _ : state) {
    g->step2(0, 0);
    g->take_sound_log(sound);
    benchmark::DoNotOptimize(g->frame.data());
  }
  if (g->fault_count != 0) state.SkipWithError("the program faulted");
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CoopFrames)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
