// The template-pack recorder's observe of one full frame whose keys are all known: 240 lines of
// 33 background fetches and 64 sprites. Target: 50 us (0.3 % of a frame).
#include <benchmark/benchmark.h>

#include "vl_render/recorder.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

namespace fm = vl_testkit::frame_maker;

void BM_ObserveKnownFrame(benchmark::State& state) {
  fm::Setup s = fm::busy_scene();
  s.scroll_x = 5;  // a fine scroll on every line: 33 fetches
  for (int n = 0; n < 64; ++n) s.sprite(n, uint8_t(n * 29 % 232), uint8_t(n % 32), uint8_t(n & 0xE3), uint8_t(n * 53));
  const fm::Frame f = fm::make(s);
  vl_render::recorder::Recorder r;
  r.observe(f.record);
  for (auto _ : state) {
    r.observe(f.record);
    benchmark::ClobberMemory();
  }
  state.counters["keys"] = double(r.seen().size());
  state.counters["sprite_refs"] = double(f.record.sprites.size());
}
BENCHMARK(BM_ObserveKnownFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
