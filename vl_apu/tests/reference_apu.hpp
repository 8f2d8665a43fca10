// The sound unit clocked one CPU cycle at a time, mixing every cycle: the
// plain reading of the hardware rules, kept as the reference the event-driven
// `Apu` is compared with. Shares the channel parts and tables with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vl_apu/apu.hpp"

namespace vl_apu::reference {

class ReferenceApu {
 public:
  explicit ReferenceApu(std::uint32_t sample_rate);

  void install_dmc_source(std::unique_ptr<dmc::DmcSource> source);
  void write_reg(std::uint16_t addr, std::uint8_t value);
  void audio(std::vector<std::int16_t>& out);
  void clock_cpu_cycle();
  void clock_quarter();
  void clock_half();
  float mix_voltage() const;

  std::uint32_t sample_rate() const { return rate_; }

  pulse::Pulse pulse1;
  pulse::Pulse pulse2;
  triangle::Triangle triangle;
  noise::Noise noise;
  dmc::Dmc dmc;
  apu::FrameSequencer frame;

  std::array<float, 31> pulse_table{};
  std::array<float, 203> tnd_table{};

  std::uint64_t cycles = 0;
  std::uint64_t samples = 0;
  std::uint64_t frames = 0;

 private:
  void clock_frame_sequencer();
  void emit_sample();

  std::uint32_t rate_ = apu::DEFAULT_RATE;
  float hp_a_ = 0.0f;
  float hp_prev_in_ = 0.0f;
  float hp_prev_out_ = 0.0f;
  double sum_ = 0.0;
  std::uint32_t count_ = 0;
  std::uint8_t parity_ = 0;
  std::vector<std::int16_t> pending_;
  std::unique_ptr<dmc::DmcSource> source_;
};

}  // namespace vl_apu::reference
