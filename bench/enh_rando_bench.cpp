// The run-time randomizer's costs: the item placement at its worst (no
// reachable shuffle: all 4096 attempts, as a get-item hook never pays it) and
// at a typical seed, the patch list alone, and applying every option to a
// 128 KiB PRG (clear of the previous apply included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/rando.hpp"
#include "vl_core/game.hpp"
#include "vl_testkit/cart.hpp"

namespace {

namespace rd = vl_core::enh::rando;

// All eight items moving; seed 49 finds no reachable placement, seed 12 does.
rd::RandoOpts shuffle(uint64_t seed) {
  rd::RandoOpts o;
  o.seed = seed;
  o.item_shuffle = true;
  return o;
}

rd::RandoOpts every_option() {
  rd::RandoOpts o = shuffle(12);
  o.start_attack = 3;
  o.start_magic = 2;
  o.start_life = 4;
  o.start_spells = 0x03;
  o.start_items = 0x300;
  o.start_containers_heart = 6;
  o.start_containers_magic = 7;
  o.enemy_hp_pct = 25;
  o.enemy_dmg_pct = -25;
  o.xp_pct = 20;
  o.level_cost_pct = -15;
  o.spell_cost_pct = 10;
  o.palette_rando = 2;
  return o;
}

std::vector<uint8_t> noise_prg() {
  std::vector<uint8_t> prg(128 * 1024);
  uint32_t x = 1;
  for (uint8_t& b : prg) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return prg;
}

void BM_PlacementWorst(benchmark::State& state) {
  const rd::RandoOpts o = shuffle(49);
  for (auto _ : state) benchmark::DoNotOptimize(rd::item_placement(o));
}
BENCHMARK(BM_PlacementWorst)->Unit(benchmark::kMicrosecond);

void BM_PlacementTypical(benchmark::State& state) {
  const rd::RandoOpts o = shuffle(12);
  for (auto _ : state) benchmark::DoNotOptimize(rd::item_placement(o));
}
BENCHMARK(BM_PlacementTypical)->Unit(benchmark::kMicrosecond);

void BM_PrgPatches(benchmark::State& state) {
  const auto prg = noise_prg();
  const rd::RandoOpts o = every_option();
  for (auto _ : state) benchmark::DoNotOptimize(rd::prg_patches(prg, o));
}
BENCHMARK(BM_PrgPatches)->Unit(benchmark::kMicrosecond);

void BM_InstallEveryOption(benchmark::State& state) {
  vl_testkit::cart::Cart cart;
  cart.prg() = noise_prg();
  auto g = vl_core::game::Game::from_ines(cart.ines());
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  vl_core::enh::Enhancements e;
  e.rando = every_option();
  for (auto _ : state) {
    g->set_enhancements(e);
    benchmark::DoNotOptimize(g->prg.data());
  }
  state.counters["patches"] = static_cast<double>(g->enh_hooks.patches.size());
}
BENCHMARK(BM_InstallEveryOption)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
