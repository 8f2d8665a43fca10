/*
 * Turns register writes and elapsed CPU cycles into 16-bit samples. Each cycle clocks the channel
 * timers, then the frame sequencer, and adds the mixed voltage to a running sum; when a sample
 * falls due, the average of that sum passes a high-pass filter and lands in pending_. audio() runs
 * one frame of cycles and hands pending_ over.
 */
#include "vl_apu/tests/reference_apu.hpp"

#include <cmath>

namespace vl_apu::reference {

using apu::CPU_HZ;

ReferenceApu::ReferenceApu(std::uint32_t sample_rate)
    : rate_(sample_rate >= apu::MIN_RATE && sample_rate <= apu::MAX_RATE ? sample_rate : apu::DEFAULT_RATE),
      source_(std::make_unique<dmc::SilentSource>()) {
  // On the NES pulse 1 negates its sweep in ones' complement, so it subtracts one more than pulse
  // 2.
  pulse1.negate_extra = 1;
  // Entry 0 keeps the zero from its initialiser, so n is never a zero divisor. Entry 30 is 95.52 /
  // (270.93 + 100), about 0.2575.
  for (std::size_t n = 1; n < pulse_table.size(); ++n) {
    pulse_table[n] = 95.52f / (8128.0f / static_cast<float>(n) + 100.0f);
  }
  for (std::size_t n = 1; n < tnd_table.size(); ++n) {
    tnd_table[n] = 163.4f / (24329.0f / static_cast<float>(n) + 100.0f);
  }
  const float rc = 0.0017683882f;
  // A rate of 48000 gives about 0.988; a higher rate moves it closer to 1.
  hp_a_ = rc / (rc + 1.0f / static_cast<float>(rate_));
}

void ReferenceApu::install_dmc_source(std::unique_ptr<dmc::DmcSource> source) {
  // A null source becomes silence, since clock_cpu_cycle() dereferences source_ unchecked.
  source_ = source ? std::move(source) : std::make_unique<dmc::SilentSource>();
}

void ReferenceApu::write_reg(std::uint16_t addr, std::uint8_t value) {
  switch (addr) {
    case 0x4000: pulse1.write_control(value); break;
    case 0x4001: pulse1.write_sweep(value); break;
    case 0x4002: pulse1.write_timer_lo(value); break;
    case 0x4003: pulse1.write_timer_hi(value); break;
    case 0x4004: pulse2.write_control(value); break;
    case 0x4005: pulse2.write_sweep(value); break;
    case 0x4006: pulse2.write_timer_lo(value); break;
    case 0x4007: pulse2.write_timer_hi(value); break;
    case 0x4008: triangle.write_linear(value); break;
    case 0x400A: triangle.write_timer_lo(value); break;
    case 0x400B: triangle.write_timer_hi(value); break;
    case 0x400C: noise.write_control(value); break;
    case 0x400E: noise.write_period(value); break;
    case 0x400F: noise.write_length(value); break;
    case 0x4010: dmc.write_control(value); break;
    case 0x4011: dmc.write_level(value); break;
    case 0x4012: dmc.write_start(value); break;
    case 0x4013: dmc.write_length(value); break;
    case 0x4015:
      pulse1.enabled = (value & 0x01) != 0;
      pulse2.enabled = (value & 0x02) != 0;
      triangle.enabled = (value & 0x04) != 0;
      noise.enabled = (value & 0x08) != 0;
      // A cleared bit empties the length at once, while a set bit leaves it alone: 0x05 silences
      // pulse 2 and noise.
      if (!pulse1.enabled) pulse1.length = 0;
      if (!pulse2.enabled) pulse2.length = 0;
      if (!triangle.enabled) triangle.length = 0;
      if (!noise.enabled) noise.length = 0;
      dmc.set_enabled((value & 0x10) != 0);
      break;
    case 0x4017:
      frame.mode = (value & 0x80) != 0 ? 1 : 0;
      frame.irq_inhibit = (value & 0x40) != 0;
      if (frame.irq_inhibit) frame.irq_flag = false;
      frame.cycle = 0;
      frame.step = 0;
      // Five-step mode clocks both units on the write itself; four-step mode waits for its first
      // due time.
      if (frame.mode == 1) {
        clock_quarter();
        clock_half();
      }
      break;
    default: break;
  }
}

void ReferenceApu::audio(std::vector<std::int16_t>& out) {
  // A frame is 29780.5 cycles; taking the difference of two rounded-down totals gives 29780, then
  // 29781, so the half cycle is not lost.
  const std::uint64_t run = (frames + 1) * 59561 / 2 - frames * 59561 / 2;
  for (std::uint64_t i = 0; i < run; ++i) clock_cpu_cycle();
  ++frames;
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

void ReferenceApu::clock_cpu_cycle() {
  // The pulse timers run on every second cycle, starting with the second.
  if (parity_ != 0) {
    pulse1.clock_timer();
    pulse2.clock_timer();
  }
  parity_ ^= 1;
  triangle.clock_timer();
  noise.clock_timer();
  dmc.clock(*source_);
  clock_frame_sequencer();
  sum_ += static_cast<double>(mix_voltage());
  ++count_;
  ++cycles;
  // The samples that exist after C cycles: floor(C * rate / CPU_HZ).
  while (samples < cycles * rate_ / CPU_HZ) emit_sample();
}

void ReferenceApu::clock_frame_sequencer() {
  ++frame.cycle;
  const bool five = frame.mode != 0;
  const std::size_t steps = five ? apu::FIVE_STEP_TIMES.size() : apu::FOUR_STEP_TIMES.size();
  if (frame.step >= steps) return;
  const std::uint32_t due = five ? apu::FIVE_STEP_TIMES[frame.step] : apu::FOUR_STEP_TIMES[frame.step];
  if (frame.cycle < due) return;
  const bool last = frame.step + 1u == steps;
  clock_quarter();
  // The second and last steps clock the half-frame units too; other steps clock the quarter only.
  if (frame.step == 1 || last) clock_half();
  if (last) {
    if (!five && !frame.irq_inhibit) frame.irq_flag = true;
    frame.cycle = 0;
    frame.step = 0;
  } else {
    ++frame.step;
  }
}

void ReferenceApu::clock_quarter() {
  pulse1.clock_quarter();
  pulse2.clock_quarter();
  noise.clock_quarter();
  triangle.clock_quarter();
}

void ReferenceApu::clock_half() {
  pulse1.clock_half();
  pulse2.clock_half();
  triangle.clock_half();
  noise.clock_half();
}

float ReferenceApu::mix_voltage() const {
  // With 4-bit channels and a 7-bit DMC level the indices peak at 30 and 45 + 30 + 127 = 202, the
  // last entries of the tables.
  const unsigned p = pulse1.output() + pulse2.output();
  const unsigned tnd = 3u * triangle.output() + 2u * noise.output() + dmc.output();
  return pulse_table[p] + tnd_table[tnd];
}

void ReferenceApu::emit_sample() {
  // If a second sample falls due in the same cycle, count_ is already 0 and the previous input is
  // repeated.
  const float x = count_ != 0 ? static_cast<float>(sum_ / count_) : hp_prev_in_;
  sum_ = 0.0;
  count_ = 0;
  // A constant input fades out: held at 0.5 with a factor of 0.988, the output is 0.494, then
  // 0.488.
  const float y = hp_a_ * (hp_prev_out_ + x - hp_prev_in_);
  hp_prev_in_ = x;
  hp_prev_out_ = y;
  const float scaled = std::round(y * 32767.0f);
  // Clamped before the cast, because converting an out-of-range float is undefined: 1.2 scales to
  // 39320 and becomes 32767.
  pending_.push_back(scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : static_cast<std::int16_t>(scaled));
  ++samples;
}

}  // namespace vl_apu::reference
