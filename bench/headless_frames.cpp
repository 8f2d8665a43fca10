// Headless frames per second: step_blank (one frame with released pads and its sound rendered at
// 44100 Hz and discarded) on the busy cartridge of core_frames. Arg 0: rendering off; arg 1: on.
#include <benchmark/benchmark.h>

#include "vl_native/app/emu.hpp"
#include "vl_native/headless.hpp"
#include "vl_testkit/busy_game.hpp"

namespace {

namespace headless = vl_native::headless;

void BM_HeadlessFrames(benchmark::State& state) {
  auto g = vl_testkit::busy::busy_game(state.range(0) != 0);
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  vl_native::app::Emu emu(std::move(*g), headless::kSampleRate);
  const headless::HeadlessArgs args;
  headless::FrameDumps dumps;
  headless::StepState steps;
  uint64_t frame = 1;
  if (!headless::step_blank(emu, 10, args, dumps, frame, steps)) state.SkipWithError("stepping failed");
  frame += 10;
  for (auto _ : state) {
    auto stepped = headless::step_blank(emu, 1, args, dumps, frame++, steps);
    benchmark::DoNotOptimize(stepped);
  }
  if (emu.game.fault_count != 0) state.SkipWithError("the program faulted");
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HeadlessFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
