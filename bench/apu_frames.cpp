// Sound-unit frames per second: one `audio` call is one video frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vl_apu/apu.hpp"

namespace {

using vl_apu::apu::Apu;

// All five channels sounding; the DMC loops a sample from a synthetic PRG.
void start_all_channels(Apu& apu) {
  std::vector<std::uint8_t> prg(0x20000);
  // The i >> 7 term adds one more for each 128 bytes, so the data does not repeat every 256 bytes
  // as i * 37 alone would.
  for (std::size_t i = 0; i < prg.size(); ++i) prg[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
  apu.install_dmc_source(std::make_unique<vl_apu::dmc::PrgSource>(prg));
  // Order matters: the length counters load from 0x4003, 0x4007, 0x400B and 0x400F only while
  // 0x4015 enables their channel. For the DMC, 0x4E includes the loop bit 0x40, and 0x20 in 0x4013
  // gives a sample of 0x20 * 16 + 1 = 513 bytes.
  const std::pair<std::uint16_t, std::uint8_t> writes[] = {
      {0x4015, 0x1F}, {0x4000, 0xBF}, {0x4001, 0x00}, {0x4002, 0xFD}, {0x4003, 0x08},
      {0x4004, 0x7A}, {0x4005, 0x93}, {0x4006, 0x80}, {0x4007, 0x09}, {0x4008, 0xFF},
      {0x400A, 0x40}, {0x400B, 0x08}, {0x400C, 0x3C}, {0x400E, 0x05}, {0x400F, 0x08},
      {0x4010, 0x4E}, {0x4012, 0x00}, {0x4013, 0x20}, {0x4015, 0x1F},
  };
  for (const auto& [addr, value] : writes) apu.write_reg(addr, value);
}

void BM_ApuFrameAllChannels(benchmark::State& state) {
  Apu apu(static_cast<std::uint32_t>(state.range(0)));
  start_all_channels(apu);
  std::vector<std::int16_t> out;
  out.reserve(4096);
  for (auto _ : state) {
    // clear() keeps the capacity reserved above. A frame at 48000 Hz is about 800 samples, well
    // below 4096.
    out.clear();
    apu.audio(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(BM_ApuFrameAllChannels)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

void BM_ApuFrameSilent(benchmark::State& state) {
  // No register is written here, so the loop times the unit just as it was constructed.
  Apu apu(48000);
  std::vector<std::int16_t> out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    apu.audio(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApuFrameSilent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
