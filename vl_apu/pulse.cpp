/*
 * Decodes the pulse registers and clocks the envelope and sweep. Writes only flag an envelope or
 * sweep restart, and the next quarter or half clock carries it out.
 */
#include "vl_apu/pulse.hpp"

namespace vl_apu::pulse {

void Envelope::clock(bool loop) {
  if (start) {
    start = false;
    decay = 15;
    divider = period;
  } else if (divider != 0) {
    --divider;
  } else {
    divider = period;
    if (decay != 0) {
      --decay;
    } else if (loop) {
      decay = 15;
    }
  }
}

void Pulse::write_control(std::uint8_t v) {
  duty = v >> 6;
  halt = (v & 0x20) != 0;
  env.constant = (v & 0x10) != 0;
  env.period = v & 0x0F;
}

void Pulse::write_sweep(std::uint8_t v) {
  sweep.enabled = (v & 0x80) != 0;
  sweep.period = (v >> 4) & 0x07;
  sweep.negate = (v & 0x08) != 0;
  sweep.shift = v & 0x07;
  sweep.reload = true;
}

void Pulse::write_timer_lo(std::uint8_t v) {
  timer_period = static_cast<std::uint16_t>((timer_period & 0x700) | v);
}

void Pulse::write_timer_hi(std::uint8_t v) {
  timer_period = static_cast<std::uint16_t>((timer_period & 0x0FF) | ((v & 0x07) << 8));
  load_length(length, enabled, v);
  step = 0;
  env.start = true;
}

void Pulse::clock_half() {
  clock_length(length, halt);
  if (sweep.divider == 0 && sweep.enabled && sweep.shift != 0 && timer_period >= 8) {
    std::uint32_t target = 0;
    // A period of $400 with shift 1 becomes $600; the next target, $900, is not stored, so the
    // period stays at $600 and sweep_muted silences the channel.
    if (sweep_target(target) && target < 0x800) timer_period = static_cast<std::uint16_t>(target);
  }
  // Runs after the period update, so a pending reload does not hold back a sweep already due at
  // divider 0.
  if (sweep.divider == 0 || sweep.reload) {
    sweep.divider = sweep.period;
    sweep.reload = false;
  } else {
    --sweep.divider;
  }
}

}  // namespace vl_apu::pulse
