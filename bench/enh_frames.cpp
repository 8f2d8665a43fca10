// Frames per second of the busy console (the core_frames cartridge, rendering
// off) with the enhancements on: its subroutine, called 256 times a loop
// round, hooked by a handler that continues with what it replaced.
// Arg 0: no enhancements; 1: every group active, no hook on the hot call;
// 2: every group and the hook over a native routine; 3: every group and the
// hook over the ROM routine (interpreted by call_original).
#include <benchmark/benchmark.h>

#include <vector>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_testkit/busy_game.hpp"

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

vl_core::enh::Enhancements every_group() {
  vl_core::enh::Enhancements e;
  e.text = {3, true};
  e.qol = {vl_core::enh::qol::ContinueFrom::Both, 50, true, true, true, true, true};
  e.fixes = {true, true, true, true, true, true};
  e.enemies = {true, true, true, true, true, true, true, true, true, true};
  e.abilities = {true, true, 2, 50, true, true, true, true, true};
  e.rando.seed = 1;
  e.rando.enemy_hp_pct = 10;
  e.rando.item_shuffle = true;
  e.cheats = {true, true, true, true};
  return e;
}

void BM_EnhFrames(benchmark::State& state) {
  auto g = vl_testkit::busy::busy_game(false);
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  const int64_t mode = state.range(0);
  if (mode == 2) g->traps.register_with_cycles("bench_hot", 7, kHotRoutine, native_hot, 14);
  if (mode >= 1) g->set_enhancements(every_group());
  if (mode >= 2) vl_core::enh::hook(*g, "enh_bench_hot", 7, kHotRoutine, hot_hook);
  std::vector<vl_core::game::SoundWrite> sound;
  sound.reserve(4096);
  for (int i = 0; i < 10; ++i) g->step(0);
  for (auto _ : state) {
    g->step(0);
    g->take_sound_log(sound);
    benchmark::DoNotOptimize(g->frame.data());
  }
  if (g->fault_count != 0) state.SkipWithError("the program faulted");
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EnhFrames)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
