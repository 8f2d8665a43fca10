// Machine-core frames per second on the busy synthetic cartridge.
// Arg 0: rendering off; arg 1: background and sprites on.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/busy_cart.hpp"
#include "vl_core/game.hpp"

namespace {

using vl_core::game::Game;

void BM_CoreFrames(benchmark::State& state) {
  auto g = bench::busy_game(state.range(0) != 0);
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  std::vector<vl_core::game::SoundWrite> sound;
  sound.reserve(4096);
  // Ten untimed frames come first, which keeps the cartridge's start-up out of the measurement.
  for (int i = 0; i < 10; ++i) g->step(0);
  for (auto _ : state) {
    g->step(0);
    // Taken inside the timed loop, so its cost counts as part of the frame.
    g->take_sound_log(sound);
    benchmark::DoNotOptimize(g->frame.data());
  }
  if (g->fault_count != 0) state.SkipWithError("the program faulted");
  // kIsRate divides the iteration count by the elapsed time: 1000 frames in 0.5 s show as 2000.
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CoreFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
