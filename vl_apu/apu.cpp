#include "vl_apu/apu.hpp"

#include <cmath>

namespace vl_apu::apu {

namespace {

// High-pass time constant in seconds: a cut-off of 90 Hz.
constexpr float HIGH_PASS_RC = 0.0017683882f;

// Average CPU cycles per frame, times two.
constexpr std::uint64_t CYCLES_PER_TWO_FRAMES = 59561;

std::int16_t to_pcm(float y) {
  const float scaled = std::round(y * 32767.0f);  // halves away from zero
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

Apu::Apu(std::uint32_t sample_rate)
    : rate_(sample_rate >= MIN_RATE && sample_rate <= MAX_RATE ? sample_rate : DEFAULT_RATE),
      source_(std::make_unique<dmc::SilentSource>()) {
  pulse1.negate_extra = 1;
  for (std::size_t n = 1; n < pulse_table.size(); ++n) {
    pulse_table[n] = 95.52f / (8128.0f / static_cast<float>(n) + 100.0f);
  }
  for (std::size_t n = 1; n < tnd_table.size(); ++n) {
    tnd_table[n] = 163.4f / (24329.0f / static_cast<float>(n) + 100.0f);
  }
  const float dt = 1.0f / static_cast<float>(rate_);
  hp_a_ = HIGH_PASS_RC / (HIGH_PASS_RC + dt);
  // One frame's worth, so the frame loop does not allocate.
  pending_.reserve(rate_ / 60 + 8);
}

void Apu::install_dmc_source(std::unique_ptr<dmc::DmcSource> source) {
  source_ = source ? std::move(source) : std::make_unique<dmc::SilentSource>();
}

void Apu::write_reg(std::uint16_t addr, std::uint8_t value) {
  mix_stale_ = true;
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
    case 0x4015: {
      // A cleared bit also zeroes that channel's length counter.
      pulse1.enabled = (value & 0x01) != 0;
      pulse2.enabled = (value & 0x02) != 0;
      triangle.enabled = (value & 0x04) != 0;
      noise.enabled = (value & 0x08) != 0;
      if (!pulse1.enabled) pulse1.length = 0;
      if (!pulse2.enabled) pulse2.length = 0;
      if (!triangle.enabled) triangle.length = 0;
      if (!noise.enabled) noise.length = 0;
      dmc.set_enabled((value & 0x10) != 0);
      break;
    }
    case 0x4017: {
      frame.mode = (value & 0x80) != 0 ? 1 : 0;
      frame.irq_inhibit = (value & 0x40) != 0;
      if (frame.irq_inhibit) frame.irq_flag = false;
      frame.cycle = 0;
      frame.step = 0;
      if (frame.mode == 1) {
        clock_quarter();
        clock_half();
      }
      break;
    }
    default: break;
  }
}

void Apu::audio(std::vector<std::int16_t>& out) {
  const std::uint64_t run =
      (frames + 1) * CYCLES_PER_TWO_FRAMES / 2 - frames * CYCLES_PER_TWO_FRAMES / 2;
  for (std::uint64_t i = 0; i < run; ++i) clock_cpu_cycle();
  ++frames;
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

void Apu::clock_cpu_cycle() {
  // Pulse timers run at half the CPU clock, starting on the second cycle.
  bool changed = false;
  if (parity_ != 0) {
    changed |= pulse1.clock_timer();
    changed |= pulse2.clock_timer();
  }
  parity_ ^= 1;
  changed |= triangle.clock_timer();
  changed |= noise.clock_timer();
  changed |= dmc.clock(*source_);
  changed |= clock_frame_sequencer();

  if (changed || mix_stale_) {
    mix_ = mix_voltage();
    mix_stale_ = false;
  }
  sum_ += static_cast<double>(mix_);
  ++count_;
  ++cycles;

  // Samples due: floor(cycles * rate / CPU_HZ); at most one per cycle since rate < CPU_HZ.
  phase_ += rate_;
  while (phase_ >= CPU_HZ) {
    phase_ -= CPU_HZ;
    emit_sample();
  }
}

bool Apu::clock_frame_sequencer() {
  ++frame.cycle;
  const bool five = frame.mode != 0;
  const std::size_t steps = five ? FIVE_STEP_TIMES.size() : FOUR_STEP_TIMES.size();
  if (frame.step >= steps) return false;
  const std::uint32_t due = five ? FIVE_STEP_TIMES[frame.step] : FOUR_STEP_TIMES[frame.step];
  if (frame.cycle < due) return false;

  const bool last = frame.step + 1u == steps;
  clock_quarter();
  if (frame.step == 1 || last) clock_half();
  if (last) {
    if (!five && !frame.irq_inhibit) frame.irq_flag = true;
    frame.cycle = 0;
    frame.step = 0;
  } else {
    ++frame.step;
  }
  return true;
}

void Apu::clock_quarter() {
  mix_stale_ = true;
  pulse1.clock_quarter();
  pulse2.clock_quarter();
  noise.clock_quarter();
  triangle.clock_quarter();
}

void Apu::clock_half() {
  mix_stale_ = true;
  pulse1.clock_half();
  pulse2.clock_half();
  triangle.clock_half();
  noise.clock_half();
}

float Apu::mix_voltage() const {
  const unsigned p = pulse1.output() + pulse2.output();
  const unsigned tnd = 3u * triangle.output() + 2u * noise.output() + dmc.output();
  return pulse_table[p] + tnd_table[tnd];
}

void Apu::emit_sample() {
  // With nothing mixed since the last sample, the filter input stays as it was.
  const float x = count_ != 0 ? static_cast<float>(sum_ / count_) : hp_prev_in_;
  sum_ = 0.0;
  count_ = 0;
  const float y = hp_a_ * (hp_prev_out_ + x - hp_prev_in_);
  hp_prev_in_ = x;
  hp_prev_out_ = y;
  pending_.push_back(to_pcm(y));
  ++samples;
}

}  // namespace vl_apu::apu
