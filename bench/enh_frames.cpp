// Frames per second of the busy console (the core_frames cartridge, rendering
// off) with the enhancements on: its subroutine, called 256 times a loop
// round, hooked by a handler that continues with what it replaced.
// Arg 0: no enhancements, the ROM routine. With every group active (the
// hooks whose guards this cartridge has: quality of life, enemies, the fixes'
// box and crumble hooks, the five ability hooks, the item shuffle; the
// frame-end work of every group):
// 1: the ROM routine; 2: the ROM routine hooked (call_original interprets it);
// 3: a native routine in its place; 4: the native routine hooked.
#include <benchmark/benchmark.h>

#include <vector>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_testkit/busy_game.hpp"
#include "vl_testkit/enh_options.hpp"

namespace {

using vl_core::game::Game;
using vl_testkit::busy::kHotRoutine;

// LDA $10 / ASL / STA $12 / RTS: 3 + 2 + 3 + 6 cycles.
void native_hot(Game& g) {
  const uint8_t v = g.ram[0x10];
  const uint8_t r = static_cast<uint8_t>(v << 1);
  g.cpu.a = r;
  g.cpu.p = static_cast<uint8_t>((g.cpu.p & 0x7C) | (v >> 7) | (r == 0 ? 0x02 : 0) | (r & 0x80));
  g.ram[0x12] = r;
}

void hot_hook(Game& g) {
  if (g.enh_options.cheats.invincible) vl_core::enh::call_original(g, kHotRoutine);
}

void BM_EnhFrames(benchmark::State& state) {
  auto g = vl_testkit::busy::busy_game(false);
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  const int64_t mode = state.range(0);
  if (mode >= 3) g->traps.register_with_cycles("bench_hot", 7, kHotRoutine, native_hot, 14);
  if (mode >= 1) g->set_enhancements(vl_testkit::enh_options::every_group());
  if (mode == 2 || mode == 4) vl_core::enh::hook(*g, "enh_bench_hot", 7, kHotRoutine, hot_hook);
  std::vector<vl_core::game::SoundWrite> sound;
  sound.reserve(4096);
  for (int i = 0; i < 10; ++i) g->step(0);
  for (auto _ : state) {
    g->step(0);
    g->take_sound_log(sound);
    benchmark::DoNotOptimize(g->frame.data());
  }
  if (g->fault_count != 0) state.SkipWithError("the program faulted");
  state.counters["hooks"] = static_cast<double>(g->enh_hooks.traps.size());
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EnhFrames)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
