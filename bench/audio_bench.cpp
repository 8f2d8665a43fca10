// Audio output costs. The data callback for one 10 ms device period: 480 stereo float frames at
// 48000 Hz from a 44100 Hz game queue (target: at most 20 us). One frame of the music and effects
// mixer with both sound units running, beside one frame of a plain unit (target: at most two
// plain frames).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "vl_apu/apu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_native/audio.hpp"
#include "vl_native/display_enh.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::SoundWrite;

void BM_DataCallback(benchmark::State& state) {
  vl_native::audio::SharedAudio queue(44100);
  std::vector<std::int16_t> frame(735);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::int16_t(i * 37);
  auto refill = [&] {
    while (queue.depth() < 200 * 735) queue.push_frame(frame);
  };
  refill();
  vl_native::audio::OutputCallback callback(queue, 48000, 2);
  std::vector<float> buffer(480 * 2);
  for (auto _ : state) {
    callback(std::span(buffer));
    benchmark::DoNotOptimize(buffer.data());
    if (queue.depth() < 1000) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
  }
  if (queue.underruns() != 0) state.SkipWithError("the queue ran dry");
}
BENCHMARK(BM_DataCallback)->Unit(benchmark::kMicrosecond);

// Every channel sounding, new notes every 4 frames, DMC level steps.
void busy_log(std::uint64_t f, std::vector<SoundWrite>& log) {
  log.clear();
  auto w = [&](std::uint16_t a, std::uint64_t v) { log.push_back({a, std::uint8_t(v)}); };
  if (f == 0) {
    w(0x4015, 0x0F);
    w(0x4000, 0xBF);
    w(0x4004, 0x7A);
    w(0x4008, 0xFF);
    w(0x400C, 0x3C);
  }
  if (f % 4 == 0) {
    w(0x4002, 0x80 + f);
    w(0x4003, 0x09);
    w(0x4006, 0x40 + 3 * f);
    w(0x4007, 0x0A);
    w(0x400A, 0x30 + f);
    w(0x400B, 0x08);
    w(0x400E, f % 16);
    w(0x400F, 0x10);
  }
  if (f % 6 == 0) w(0x4011, 0x60);
  if (f % 6 == 3) w(0x4011, 0x00);
}

void BM_PlainApuFrame(benchmark::State& state) {
  vl_apu::apu::Apu apu(48000);
  std::vector<SoundWrite> log;
  log.reserve(64);
  std::vector<std::int16_t> out;
  out.reserve(1024);
  std::uint64_t f = 0;
  for (auto _ : state) {
    busy_log(f++, log);
    for (const auto& w : log) apu.write_reg(w.address, w.value);
    out.clear();
    apu.audio(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainApuFrame)->Unit(benchmark::kMicrosecond);

// Music 5, effects 10, pulse 2 and noise claimed by effects: both units every frame.
void BM_RenderFrameBothUnits(benchmark::State& state) {
  vl_apu::apu::Apu apu(48000);
  vl_native::display_enh::AudioFx fx;
  fx.music_scale = 0.25f;
  std::array<std::uint8_t, 2048> ram{};
  ram[ram_map::kSfxPulse2] = 1;
  ram[ram_map::kSfxNoise] = 1;
  std::vector<SoundWrite> log;
  log.reserve(64);
  std::vector<std::int16_t> out;
  out.reserve(1024);
  std::uint64_t f = 0;
  for (auto _ : state) {
    busy_log(f++, log);
    out.clear();
    fx.render_frame(log, ram, apu, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (!fx.second_apu) state.SkipWithError("the second unit never ran");
}
BENCHMARK(BM_RenderFrameBothUnits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
