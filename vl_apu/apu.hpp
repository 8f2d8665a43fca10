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

// A filter output as a sample: y x 32767 rounded to the nearest integer, halves
// away from zero, clamped to -32768..32767.
std::int16_t to_pcm(float y);

struct FrameSequencer {
  std::uint64_t cycle = 0;
  std::uint8_t step = 0;
  std::uint8_t mode = 0;  // 0 = four steps, 1 = five steps
  bool irq_inhibit = false;
  bool irq_flag = false;  // stored, never signalled to the CPU

  friend bool operator==(const FrameSequencer&, const FrameSequencer&) = default;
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

  // One CPU cycle: the same as a frame's cycles, one at a time.
  void clock_cpu_cycle() { run(1); }
  void clock_quarter();
  void clock_half();
  // Mixer output of the channels as they stand, about 0.0 to 1.0.
  float mix_voltage() const;

  std::uint32_t sample_rate() const { return rate_; }

  // Channel state is open for reading; changes go through write_reg and the
  // clock functions. Between calls it is exactly what clocking every cycle
  // would leave.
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
  // Clocks n CPU cycles, from one event to the next: a channel step that can
  // change the mixer's input, a sequencer step, a sample point.
  void run(std::uint32_t n);
  // Cycle of the next sequencer step, counting from `now`.
  std::uint32_t next_sequencer_step(std::uint32_t now) const;
  // The step due now: envelopes, counters, sweeps, the frame interrupt flag.
  void sequencer_step();

  std::uint32_t rate_ = DEFAULT_RATE;
  std::uint32_t cycles_per_sample_ = 0;  // floor(CPU_HZ / rate)
  float hp_a_ = 0.0f;
  float hp_prev_in_ = 0.0f;
  float hp_prev_out_ = 0.0f;
  double sum_ = 0.0;
  std::uint32_t count_ = 0;
  // cycles * rate - samples * CPU_HZ: a sample is due when it reaches CPU_HZ.
  std::uint32_t phase_ = 0;
  std::uint8_t parity_ = 0;
  std::vector<std::int16_t> pending_;
  std::unique_ptr<dmc::DmcSource> source_;
};

}  // namespace vl_apu::apu
