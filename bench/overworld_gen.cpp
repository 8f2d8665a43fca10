// Continent generation for a whole overworld: the four continents of the invented game body
// readied by the connections, then generated in the pass's order, for a spread of biomes and
// sizes. Reports the median and p90 time per overworld and the mean land tries per West and East
// Realm (a failed continent counts its 400 tries). Also the whole "overworld" pass on that body
// (plan, attempts with generation, checks and writer, encounters, spoiler), with the attempts it
// took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/gen.hpp"
#include "vl_rando/overworld/pass.hpp"
#include "vl_rando/passes.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace {

namespace ow = vl_rando::overworld;
using vl_rando::flags::Biome;
using vl_rando::flags::ContinentSize;

std::array<ow::continent::Continent, 4> fixture_conts() {
  auto rom = vl_rando::rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build()));
  if (!rom) {
    std::fprintf(stderr, "overworld_gen: %s\n", rom.error().message().c_str());
    std::abort();
  }
  std::array<ow::continent::Continent, 4> out;
  for (auto c : ow::map::kConts) {
    auto k = ow::continent::Continent::vanilla(*rom, c);
    if (!k) std::abort();
    out[ow::map::index(c)] = *k;
  }
  return out;
}

// West Realm's biome; East Realm takes Volcano where West has Caldera.
constexpr std::array<Biome, 6> kBiomes = {Biome::Vanillalike, Biome::Islands,     Biome::Canyon,
                                          Biome::DryCanyon,   Biome::Mountainous, Biome::Caldera};
constexpr std::array<ContinentSize, 3> kSizes = {ContinentSize::Large, ContinentSize::Medium, ContinentSize::Small};

void BM_Overworld(benchmark::State& state) {
  const auto vanilla = fixture_conts();
  ow::Plan plan;
  const Biome west = kBiomes[size_t(state.range(0))];
  plan.biomes = {west, Biome::Vanillalike, west == Biome::Caldera ? Biome::Volcano : west, Biome::Vanillalike};
  plan.west_size = plan.east_size = kSizes[size_t(state.range(1))];
  plan.hide_palace = plan.hide_kasuto = true;
  auto rng = vl_rando::rng::Rng::from_seed(uint64_t(state.range(0) * 10 + state.range(1)));
  std::vector<double> ms;
  uint64_t land_tries = 0, lands = 0, failed = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto conts = vanilla;
    ow::connect::apply(conts, ow::connect::VANILLA_ASSIGNMENT, plan);
    for (auto& k : conts) {
      uint32_t tries = 0;
      const auto r = ow::gen::generate(k, plan, rng, &tries);
      failed += !r;
      if (k.cont == ow::map::Cont::West || k.cont == ow::map::Cont::East) {
        land_tries += tries;
        ++lands;
      }
      benchmark::DoNotOptimize(k.grid.data());
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::ranges::sort(ms);
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  state.counters["land_tries"] = lands ? double(land_tries) / double(lands) : 0.0;
  state.counters["failed"] = double(failed);
  state.SetLabel(std::string(ow::biome_name(west)) + " size " + std::to_string(state.range(1)));
}
BENCHMARK(BM_Overworld)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The pass on the invented body after "start", every continent generated, encounters shuffled.
void BM_WholePass(benchmark::State& state) {
  auto rom = vl_rando::rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build()));
  if (!rom) std::abort();
  vl_rando::Ctx base;
  base.rom = base.vanilla = *rom;
  auto& o = base.flags.overworld;
  const Biome west = kBiomes[size_t(state.range(0))];
  o.west_biome = west;
  o.east_biome = west == Biome::Caldera ? Biome::Volcano : west;
  o.dm_biome = o.maze_biome = Biome::Vanillalike;
  o.continent_connections = vl_rando::flags::ContinentConnections::AnythingGoes;
  o.shuffle_encounters = vl_rando::flags::Tri::On;
  base.rom.set_writer("start");
  if (!vl_rando::start::apply(base)) std::abort();
  base.rom.set_writer("overworld");
  std::vector<double> ms;
  uint64_t attempts = 0, failed = 0, seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vl_rando::Ctx ctx = base;
    ctx.rng = vl_rando::rng::Rng::from_seed(seed++);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    ow::Tally tally;
    failed += !ow::apply(ctx, &tally);
    attempts += tally.attempts;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(ctx.rom.prg.data());
  }
  std::ranges::sort(ms);
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  state.counters["attempts"] = double(attempts) / double(ms.size());
  state.counters["failed"] = double(failed);
  state.SetLabel(std::string(ow::biome_name(west)));
}
BENCHMARK(BM_WholePass)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
