// Whole-machine frames per second as the game program runs them: `Game::step`,
// the frame's sound-register log replayed into a sound unit, and that frame's
// samples at 48 kHz. On the public official-opcode test ROM and on the busy
// synthetic cartridge (arg 0: rendering off; arg 1: background and sprites on).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "vl_testkit/busy_game.hpp"
#include "vl_apu/apu.hpp"
#include "vl_base/file.hpp"
#include "vl_core/game.hpp"

namespace {

using vl_core::game::Game;

void run_machine(benchmark::State& state, Game& g) {
  vl_apu::apu::Apu apu(48000);
  apu.install_dmc_source(std::make_unique<vl_apu::dmc::PrgSource>(g.prg));
  std::vector<vl_core::game::SoundWrite> log;
  log.reserve(4096);
  std::vector<std::int16_t> samples;
  samples.reserve(4096);
  const auto frame = [&] {
    g.step(0);
    g.take_sound_log(log);
    for (const auto& w : log) apu.write_reg(w.address, w.value);
    samples.clear();
    apu.audio(samples);
  };
  for (int i = 0; i < 10; ++i) frame();
  std::uint64_t writes = 0;
  for (auto _ : state) {
    frame();
    writes += log.size();
    benchmark::DoNotOptimize(g.frame.data());
    benchmark::DoNotOptimize(samples.data());
  }
  if (g.fault_count != 0) state.SkipWithError("the program faulted");
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["sound_writes_per_frame"] =
      benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}

void BM_MachineOfficialOnly(benchmark::State& state) {
  const auto path = std::filesystem::path(VL_TESTROMS) / "cpu/instr_test-v5/official_only.nes";
  auto image = vl_base::file::read_file(path);
  if (!image) {
    state.SkipWithError(image.error().message().c_str());
    return;
  }
  auto loaded = Game::from_ines(*image);
  if (!loaded) {
    state.SkipWithError(loaded.error().message().c_str());
    return;
  }
  auto g = std::make_unique<Game>(std::move(*loaded));
  g->reset();
  run_machine(state, *g);
}
BENCHMARK(BM_MachineOfficialOnly)->Unit(benchmark::kMicrosecond);

void BM_MachineBusyCart(benchmark::State& state) {
  auto g = vl_testkit::busy::busy_game(state.range(0) != 0);
  if (!g) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  run_machine(state, *g);
}
BENCHMARK(BM_MachineBusyCart)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
