// Frames per second of the windowed game's direct stepping (`Handler::step_emulator`): the pads,
// `Game::step` on the busy synthetic cartridge (rendering on), the frame's sound into the shared
// queue, the queue trim and the fault and autosave checks. Arg: frames per call (1, or 5 as in a
// catch-up tick). A queue consumer keeps the depth bounded as the output thread would.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "vl_native/app/handler.hpp"
#include "vl_testkit/busy_game.hpp"

namespace {

namespace app = vl_native::app;

void BM_StepEmulator(benchmark::State& state) {
  auto game = vl_testkit::busy::busy_game(true);
  auto display = app::Display::create(app::DisplaySettings{});
  if (!game || !display) {
    state.SkipWithError("no busy cartridge or no display");
    return;
  }
  app::Platform platform;
  platform.now = [] { return std::chrono::steady_clock::now(); };
  app::Handler h(std::move(platform), vl_native::config::NativeConfig{}, std::move(*display),
                 std::make_unique<app::Emu>(std::move(*game), 44100), app::EmuFeatures{});
  h.has_rom = false;  // no battery file written every 600 frames
  const uint32_t n = uint32_t(state.range(0));
  std::vector<int16_t> drained;
  drained.reserve(8192);
  for (auto _ : state) {
    h.step_emulator(n);
    drained.clear();
    h.audio.consume(h.audio.frame_samples() * n, drained);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_StepEmulator)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
