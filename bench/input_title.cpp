// The shell's per-frame input and per-redraw title work: `current_inputs` with held keys and an
// idle gamepad context (the common case: no gamepad events), and `compose_title` for a co-op,
// randomized game; then both together, as one frame and one redraw do.
#include <benchmark/benchmark.h>

#include "vl_native/input.hpp"
#include "vl_native/tests/fake_pads.hpp"
#include "vl_native/title.hpp"

namespace {

namespace input = vl_native::input;
namespace title = vl_native::title;

struct Setup {
  vl_native::config::NativeConfig cfg;
  input::InputState s;
  title::TitleState t;

  Setup() {
    auto pads = std::make_unique<vl_native::fake_pads::FakePads>();
    pads->pads[1] = {"pad", {input::Button::South}, 0.7f, 0.0f};
    s.gamepads = std::move(pads);
    s.p1_pad = 1;
    s.pad_order = {1};
    s.pads_seen = {1};
    s.keyboard.set("ArrowLeft", true);
    s.keyboard.set("KeyZ", true);
    s.keyboard.set("KeyG", true);
    t.has_rom = true;
    t.fps = 60.0988;
    t.underruns = 3;
    t.slot = 2;
    t.audio_rate = 48000;
    t.hash_code = "AB12CD";
    t.coop_shown = true;
    t.coop = title::CoopView{true, 0, 4, 8};
  }
};

void BM_CurrentInputs(benchmark::State& state) {
  Setup x;
  for (auto _ : state) benchmark::DoNotOptimize(input::current_inputs(x.s, x.cfg, true));
}
BENCHMARK(BM_CurrentInputs);

void BM_ComposeTitle(benchmark::State& state) {
  Setup x;
  for (auto _ : state) benchmark::DoNotOptimize(title::compose_title(x.t));
}
BENCHMARK(BM_ComposeTitle);

void BM_InputsPlusTitle(benchmark::State& state) {
  Setup x;
  for (auto _ : state) {
    benchmark::DoNotOptimize(input::current_inputs(x.s, x.cfg, true));
    benchmark::DoNotOptimize(title::compose_title(x.t));
  }
}
BENCHMARK(BM_InputsPlusTitle);

}  // namespace

BENCHMARK_MAIN();
