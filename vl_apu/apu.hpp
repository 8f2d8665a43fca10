// NES sound unit (NTSC timing), run one video frame at a time after the frame's
// register writes have been replayed into it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vl_apu/dmc.hpp"
#include "vl_apu/noise.hpp"
#include "vl_apu/pulse.hpp"
#include "vl_apu/triangle.hpp"

namespace vl_apu::apu {

inline constexpr std::uint32_t CPU_HZ = 1789773;
inline constexpr std::uint32_t DEFAULT_RATE = 44100;
inline constexpr std::uint32_t MIN_RATE = 8000;
inline constexpr std::uint32_t MAX_RATE = 192000;

// Step times in CPU cycles; the last four-step time is 29829.
inline constexpr std::array<std::uint32_t, 4> FOUR_STEP_TIMES = {7457, 14913, 22371, 29829};
inline constexpr std::array<std::uint32_t, 5> FIVE_STEP_TIMES = {7457, 14913, 22371, 29829, 37281};

struct FrameSequencer {
  std::uint64_t cycle = 0;
  std::uint8_t step = 0;
  std::uint8_t mode = 0;  // 0 = four steps, 1 = five steps
  bool irq_inhibit = false;
  bool irq_flag = false;  // stored, never signalled to the CPU
};

class Apu {
 public:
  // Rates outside 8000..192000 Hz give 44100 Hz.
  explicit Apu(std::uint32_t sample_rate);

  // Takes ownership of the source; a null source reads silence.
  void install_dmc_source(std::unique_ptr<dmc::DmcSource> source);

  // One sound-register write; other addresses are ignored.
  void write_reg(std::uint16_t addr, std::uint8_t value);

  // Runs one video frame (29780 or 29781 CPU cycles, alternating) and appends
  // its samples to `out`.
  void audio(std::vector<std::int16_t>& out);

  void clock_cpu_cycle();
  void clock_quarter();
  void clock_half();
  // Mixer output of the channels as they stand, about 0.0 to 1.0.
  float mix_voltage() const;

  std::uint32_t sample_rate() const { return rate_; }

  // Channel state is open for reading. Changes that affect the output go through
  // write_reg and the clock functions, which keep the cached mixer output current.
  pulse::Pulse pulse1;
  pulse::Pulse pulse2;
  triangle::Triangle triangle;
  noise::Noise noise;
  dmc::Dmc dmc;
  FrameSequencer frame;

  std::array<float, 31> pulse_table{};
  std::array<float, 203> tnd_table{};

  std::uint64_t cycles = 0;   // CPU cycles clocked since creation
  std::uint64_t samples = 0;  // samples produced since creation
  std::uint64_t frames = 0;   // frames rendered since creation

 private:
  // True when a step was due.
  bool clock_frame_sequencer();
  void emit_sample();

  std::uint32_t rate_ = DEFAULT_RATE;
  float hp_a_ = 0.0f;
  float hp_prev_in_ = 0.0f;
  float hp_prev_out_ = 0.0f;
  double sum_ = 0.0;
  std::uint32_t count_ = 0;
  // cycles * rate - samples * CPU_HZ: a sample is due when it reaches CPU_HZ.
  std::uint32_t phase_ = 0;
  std::uint8_t parity_ = 0;
  // The mixer output only changes when some channel state does; it is worked out
  // again after any step, sequencer clock or register write.
  float mix_ = 0.0f;
  bool mix_stale_ = true;
  std::vector<std::int16_t> pending_;
  std::unique_ptr<dmc::DmcSource> source_;
};

}  // namespace vl_apu::apu
