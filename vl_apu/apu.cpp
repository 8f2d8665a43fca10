#include "vl_apu/apu.hpp"

#include <algorithm>

namespace vl_apu::apu {

namespace {

// High-pass time constant in seconds: a cut-off of 90 Hz.
constexpr float HIGH_PASS_RC = 0.0017683882f;

// Average CPU cycles per frame, times two.
constexpr std::uint64_t CYCLES_PER_TWO_FRAMES = 59561;

constexpr std::uint32_t NEVER = 0xFFFFFFFF;

// The steps of a timer due at `next` and then every `every` cycles, up to and
// including cycle `upto`; `next` moves past them.
std::uint32_t steps_through(std::uint32_t& next, std::uint32_t every, std::uint32_t upto) {
  if (next > upto) return 0;
  const std::uint32_t k = (upto - next) / every + 1;
  next += k * every;
  return k;
}

}  // namespace

std::int16_t to_pcm(float y) {
  const float v = y * 32767.0f;
  // Clamping first gives what rounding first would: 32766.5 and up round to 32767,
  // -32767.5 and down to -32768.
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  // Below 2^15 the fraction v - trunc(v) is exact; halves go away from zero.
  const int i = static_cast<int>(v);
  const float frac = v - static_cast<float>(i);
  return static_cast<std::int16_t>(i + (frac >= 0.5f) - (frac <= -0.5f));
}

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
  cycles_per_sample_ = CPU_HZ / rate_;
  // One frame's worth, so the frame loop does not allocate.
  pending_.reserve(rate_ / 60 + 8);
}

void Apu::install_dmc_source(std::unique_ptr<dmc::DmcSource> source) {
  source_ = source ? std::move(source) : std::make_unique<dmc::SilentSource>();
}

void Apu::write_reg(std::uint16_t addr, std::uint8_t value) {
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
  const std::uint64_t run_cycles =
      (frames + 1) * CYCLES_PER_TWO_FRAMES / 2 - frames * CYCLES_PER_TWO_FRAMES / 2;
  run(static_cast<std::uint32_t>(run_cycles));
  ++frames;
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

// Between two events every cycle mixes the same value, so a run of k cycles adds
// k x value to the sum. That is exact: every mixer value is 0 or at least 2^-8, a
// float with 24 significant bits, so a multiple of 2^-31; fewer than 2^8 of them,
// each below 1.0, are summed per sample, and every partial sum fits the 53 bits of
// a double. The order of the additions therefore changes nothing.
//
// Channels whose output cannot change (a gate closed: length counter 0, volume 0,
// a muted sweep, an idle DMC) make no events; their timers are brought up to date
// in one step before each sequencer step and at the end.
void Apu::run(const std::uint32_t n) {
  // Cycles of this run count from 1; the state as it stands is that of cycle 0.
  const std::uint32_t end = n + 1;
  // The pulse timers clock on every second cycle, the first of them cycle 1 or 2;
  // each timer steps at its clock with the counter at 0.
  const std::uint32_t pulse_first = parity_ != 0 ? 1 : 2;
  std::uint32_t p1_next = pulse_first + 2u * pulse1.timer_counter;
  std::uint32_t p2_next = pulse_first + 2u * pulse2.timer_counter;
  std::uint32_t tri_next = triangle.timer_counter + 1u;
  std::uint32_t noise_next = noise.timer_counter + 1u;
  std::uint32_t dmc_next = dmc.timer_counter + 1u;
  // Only a sweep changes a period during a run, at a sequencer step.
  std::uint32_t p1_every = 0;
  std::uint32_t p2_every = 0;
  const std::uint32_t tri_every = triangle.timer_period + 1u;
  const std::uint32_t noise_every = noise::PERIODS[noise.period_index] + 1u;
  const std::uint32_t dmc_every = dmc::RATES[dmc.rate_index] + 1u;
  const auto& p1_duty = pulse::DUTY_TABLE[pulse1.duty];
  const auto& p2_duty = pulse::DUTY_TABLE[pulse2.duty];
  const bool noise_short = noise.mode;

  // The sequence positions live here until the run ends; nothing else reads them.
  std::uint32_t p1_step = pulse1.step;
  std::uint32_t p2_step = pulse2.step;
  std::uint32_t tri_step = triangle.step;
  std::uint32_t noise_shift = noise.shift;
  std::uint32_t dmc_level = dmc.output_level;

  // Gates. A closed one also sets the channel's mask, which moves its events out
  // of reach (next | mask is then NEVER).
  std::uint32_t p1_vol = 0, p1_mask = 0;
  std::uint32_t p2_vol = 0, p2_mask = 0;
  std::uint32_t tri_gate = 0, tri_mask = 0;  // gate: 0 or 0xFF
  std::uint32_t noise_vol = 0, noise_mask = 0;
  std::uint32_t dmc_mask = 0;
  const auto open_gates = [&] {
    p1_vol = pulse1.gate_volume();
    p2_vol = pulse2.gate_volume();
    tri_gate = triangle.gate_open() ? 0xFF : 0;
    noise_vol = noise.gate_volume();
    p1_mask = p1_vol != 0 ? 0 : NEVER;
    p2_mask = p2_vol != 0 ? 0 : NEVER;
    tri_mask = tri_gate != 0 ? 0 : NEVER;
    noise_mask = noise_vol != 0 ? 0 : NEVER;
    dmc_mask = dmc.idle() ? NEVER : 0;
    p1_every = 2u * (pulse1.timer_period + 1u);
    p2_every = 2u * (pulse2.timer_period + 1u);
  };
  // Steps at cycles up to `upto` of the channels that make no events.
  const auto catch_up = [&](std::uint32_t upto) {
    if (p1_mask != 0) p1_step = (p1_step + steps_through(p1_next, p1_every, upto)) & 7;
    if (p2_mask != 0) p2_step = (p2_step + steps_through(p2_next, p2_every, upto)) & 7;
    if (tri_mask != 0) tri_step = (tri_step + steps_through(tri_next, tri_every, upto)) & 31;
    if (noise_mask != 0) {
      noise.shift = static_cast<std::uint16_t>(noise_shift);
      noise.shift_by(steps_through(noise_next, noise_every, upto));
      noise_shift = noise.shift;
    }
    if (dmc_mask != 0) dmc.idle_steps(steps_through(dmc_next, dmc_every, upto));
  };
  const auto mix_now = [&] {
    const std::uint32_t p = p1_duty[p1_step] * p1_vol + p2_duty[p2_step] * p2_vol;
    const std::uint32_t tri = triangle::SEQUENCE[tri_step] & tri_gate;
    const std::uint32_t nz = (~noise_shift & 1) * noise_vol;
    const std::uint32_t tnd = 3u * tri + 2u * nz + dmc_level;
    return pulse_table[p] + tnd_table[tnd];
  };

  open_gates();
  float mix = mix_now();
  double sum = sum_;
  std::uint32_t count = count_;
  std::uint32_t pos = 0;  // cycles added to the sum so far
  const auto add = [&](std::uint32_t upto) {
    sum += static_cast<double>(upto - pos) * static_cast<double>(mix);
    count += upto - pos;
    pos = upto;
  };

  // frame.cycle is as of cycle seq_pos.
  std::uint32_t seq_pos = 0;
  std::uint32_t seq_next = next_sequencer_step(0);

  // phase is as of cycle phase_pos; a sample is due at the first cycle that
  // carries it to CPU_HZ.
  std::uint64_t phase = phase_;
  std::uint32_t phase_pos = 0;
  std::uint32_t sample_next = static_cast<std::uint32_t>((CPU_HZ - phase + rate_ - 1) / rate_);
  float hp_in = hp_prev_in_;
  float hp_out = hp_prev_out_;

  for (;;) {
    const std::uint32_t e =
        std::min(std::min(std::min(p1_next | p1_mask, p2_next | p2_mask),
                          std::min(tri_next | tri_mask, noise_next | noise_mask)),
                 std::min(std::min(dmc_next | dmc_mask, seq_next), end));
    // Samples due before the event; one due at the event's cycle comes after it.
    while (sample_next < e) {
      add(sample_next);
      // The mean rounded to single precision; the sample's own cycle is always in it.
      const float x = static_cast<float>(sum / count);
      sum = 0.0;
      count = 0;
      const float y = hp_a_ * (hp_out + x - hp_in);
      hp_in = x;
      hp_out = y;
      pending_.push_back(to_pcm(y));
      ++samples;
      // After a sample the phase is below the rate, so the next one is
      // floor(CPU_HZ / rate) or one more cycles away.
      phase += static_cast<std::uint64_t>(sample_next - phase_pos) * rate_ - CPU_HZ;
      phase_pos = sample_next;
      sample_next += phase + static_cast<std::uint64_t>(cycles_per_sample_) * rate_ >= CPU_HZ
                         ? cycles_per_sample_
                         : cycles_per_sample_ + 1;
    }
    if (e == end) break;
    add(e - 1);
    // Within a cycle: pulse timers, triangle, noise, DMC, then the sequencer.
    if ((p1_next | p1_mask) == e) {
      p1_step = (p1_step + 1) & 7;
      p1_next += p1_every;
    }
    if ((p2_next | p2_mask) == e) {
      p2_step = (p2_step + 1) & 7;
      p2_next += p2_every;
    }
    if ((tri_next | tri_mask) == e) {
      tri_step = (tri_step + 1) & 31;
      tri_next += tri_every;
    }
    if ((noise_next | noise_mask) == e) {
      noise_shift = noise::Noise::shifted(static_cast<std::uint16_t>(noise_shift), noise_short);
      noise_next += noise_every;
    }
    if ((dmc_next | dmc_mask) == e) {
      dmc.step(*source_);
      dmc_next += dmc_every;
      dmc_level = dmc.output_level;
      if (dmc.idle()) dmc_mask = NEVER;
    }
    if (seq_next == e) [[unlikely]] {
      catch_up(e);
      frame.cycle += e - seq_pos;
      seq_pos = e;
      sequencer_step();
      seq_next = next_sequencer_step(e);
      open_gates();
    }
    mix = mix_now();
  }
  add(n);
  catch_up(n);

  pulse1.step = static_cast<std::uint8_t>(p1_step);
  pulse2.step = static_cast<std::uint8_t>(p2_step);
  triangle.step = static_cast<std::uint8_t>(tri_step);
  noise.shift = static_cast<std::uint16_t>(noise_shift);
  parity_ = static_cast<std::uint8_t>(parity_ ^ (n & 1));
  const std::uint32_t pulse_after = n + (parity_ != 0 ? 1 : 2);
  pulse1.timer_counter = static_cast<std::uint16_t>((p1_next - pulse_after) / 2);
  pulse2.timer_counter = static_cast<std::uint16_t>((p2_next - pulse_after) / 2);
  triangle.timer_counter = static_cast<std::uint16_t>(tri_next - end);
  noise.timer_counter = static_cast<std::uint16_t>(noise_next - end);
  dmc.timer_counter = static_cast<std::uint16_t>(dmc_next - end);
  frame.cycle += n - seq_pos;
  phase_ = static_cast<std::uint32_t>(phase + static_cast<std::uint64_t>(n - phase_pos) * rate_);
  hp_prev_in_ = hp_in;
  hp_prev_out_ = hp_out;
  sum_ = sum;
  count_ = count;
  cycles += n;
}

std::uint32_t Apu::next_sequencer_step(std::uint32_t now) const {
  const bool five = frame.mode != 0;
  const std::size_t steps = five ? FIVE_STEP_TIMES.size() : FOUR_STEP_TIMES.size();
  if (frame.step >= steps) return NEVER;
  const std::uint32_t due = five ? FIVE_STEP_TIMES[frame.step] : FOUR_STEP_TIMES[frame.step];
  // The counter counts a cycle before it is compared with the step's time.
  return now + (frame.cycle < due ? static_cast<std::uint32_t>(due - frame.cycle) : 1u);
}

void Apu::sequencer_step() {
  const bool five = frame.mode != 0;
  const std::size_t steps = five ? FIVE_STEP_TIMES.size() : FOUR_STEP_TIMES.size();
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
}

void Apu::clock_quarter() {
  pulse1.clock_quarter();
  pulse2.clock_quarter();
  noise.clock_quarter();
  triangle.clock_quarter();
}

void Apu::clock_half() {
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

}  // namespace vl_apu::apu
