// Noise channel.
#pragma once

#include <array>
#include <cstdint>

#include "vl_apu/pulse.hpp"

namespace vl_apu::noise {

// NTSC noise timer periods in CPU cycles.
inline constexpr std::array<std::uint16_t, 16> PERIODS = {
    4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
};

struct Noise {
  bool halt = false;  // length-counter halt, also the envelope loop flag
  pulse::Envelope env;
  bool mode = false;  // short sequence: feedback from bit 6 instead of bit 1
  std::uint8_t period_index = 0;
  std::uint16_t timer_counter = 0;
  std::uint16_t shift = 1;  // 15 bits
  std::uint8_t length = 0;
  bool enabled = false;

  void write_control(std::uint8_t v);  // $400C
  void write_period(std::uint8_t v);   // $400E
  void write_length(std::uint8_t v);   // $400F

  // One shift: feedback = bit 0 XOR bit 6 (short mode) or bit 1 enters bit 14.
  static constexpr std::uint16_t shifted(std::uint16_t s, bool short_mode) {
    const unsigned tap = short_mode ? 6 : 1;
    const unsigned feedback = (s ^ (s >> tap)) & 1;
    return static_cast<std::uint16_t>((s >> 1) | (feedback << 14));
  }

  // Clocked every CPU cycle; true when the register shifted.
  bool clock_timer() {
    if (timer_counter != 0) {
      --timer_counter;
      return false;
    }
    timer_counter = PERIODS[period_index];
    shift = shifted(shift, mode);
    return true;
  }

  // n shifts at once, as n timer reloads would make them.
  void shift_by(std::uint32_t n);

  void clock_quarter() { env.clock(halt); }
  void clock_half() { pulse::clock_length(length, halt); }

  // The volume while bit 0 is 0; 0 when the channel is silent whatever the register.
  std::uint8_t gate_volume() const { return length != 0 ? env.volume() : 0; }

  std::uint8_t output() const { return (shift & 1) == 0 ? gate_volume() : 0; }

  friend bool operator==(const Noise&, const Noise&) = default;
};

}  // namespace vl_apu::noise
