// Picture frames per second: the picture unit alone drawing a full frame,
// and the whole machine stepping a cartridge that renders with sprites, a
// sprite-0 poll loop and a mid-frame scroll split.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_ppu/state.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace {

using vl_ppu::state::Ppu;

// Busy background, eight sprites per line band, recording as chosen.
std::unique_ptr<Ppu> busy_unit(bool record) {
  auto p = std::make_unique<Ppu>();
  std::vector<uint8_t> chr(4096);
  for (size_t i = 0; i < chr.size(); ++i) chr[i] = static_cast<uint8_t>(i * 73 + (i >> 4));
  (void)p->load_chr_4k(0, 0, chr);
  (void)p->load_chr_4k(1, 1, chr);
  for (size_t i = 0; i < p->nt_ram.size(); ++i) p->nt_ram[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 32; ++i) p->palette[i] = static_cast<uint8_t>(i * 5 & 0x3F);
  for (int i = 0; i < 64; ++i) {
    p->oam[i * 4] = static_cast<uint8_t>(i * 3);
    p->oam[i * 4 + 1] = static_cast<uint8_t>(i);
    p->oam[i * 4 + 2] = static_cast<uint8_t>(i & 0xE3);
    p->oam[i * 4 + 3] = static_cast<uint8_t>(i * 29);
  }
  p->write_mask(0x1E);
  p->set_record(record);
  return p;
}

void BM_PpuFrame(benchmark::State& state) {
  auto p = busy_unit(state.range(0) != 0);
  for (auto _ : state) {
    p->complete_frame();
    benchmark::DoNotOptimize(p->frame.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PpuFrame)->Arg(0)->Arg(1)->ArgNames({"record"});

// The picture unit caught up by status polls every 15 CPU cycles, as a
// sprite-0 wait loop does.
void BM_PpuFramePolled(benchmark::State& state) {
  auto p = busy_unit(false);
  for (auto _ : state) {
    for (int dot = 0; dot < 341 * 240; dot += 45) {
      p->set_beam(dot / 341, dot % 341);
      benchmark::DoNotOptimize(p->read_status());
    }
    p->complete_frame();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PpuFramePolled);

void BM_GameFrameWithRendering(benchmark::State& state) {
  auto rom = vl_testkit::picture_cart::split_scroll_rom();
  auto loaded = vl_core::game::Game::from_ines(rom);
  if (!loaded) {
    state.SkipWithError("cartridge did not load");
    return;
  }
  auto g = std::make_unique<vl_core::game::Game>(std::move(*loaded));
  g->set_record(state.range(0) != 0);
  g->reset();
  for (int i = 0; i < 8; ++i) g->step(0);
  for (auto _ : state) {
    g->step(0);
    benchmark::DoNotOptimize(g->frame.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameFrameWithRendering)->Arg(0)->Arg(1)->ArgNames({"record"});

}  // namespace

BENCHMARK_MAIN();
