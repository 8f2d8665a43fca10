// Triangle channel.
#pragma once

#include <array>
#include <cstdint>

namespace vl_apu::triangle {

// Output at steps 0 to 31: 15 down to 0, then 0 up to 15.
inline constexpr std::array<std::uint8_t, 32> SEQUENCE = {
    15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
};

struct Triangle {
  bool control = false;  // length-counter halt and linear-counter control
  std::uint8_t linear_reload_value = 0;  // 7 bits
  std::uint8_t linear_counter = 0;
  bool linear_reload = false;
  std::uint16_t timer_period = 0;  // 11 bits
  std::uint16_t timer_counter = 0;
  std::uint8_t step = 0;  // 0-31
  std::uint8_t length = 0;
  bool enabled = false;

  void write_linear(std::uint8_t v);    // $4008
  void write_timer_lo(std::uint8_t v);  // $400A
  void write_timer_hi(std::uint8_t v);  // $400B

  // Clocked every CPU cycle. The step advances on every reload, whatever the
  // length and linear counters hold; they only gate the output.
  // True when the step advanced.
  bool clock_timer() {
    if (timer_counter != 0) {
      --timer_counter;
      return false;
    }
    timer_counter = timer_period;
    step = (step + 1) & 31;
    return true;
  }

  void clock_quarter();  // linear counter
  void clock_half();     // length counter

  // Whether the output follows the sequence; closed, it is 0 whatever the step.
  bool gate_open() const { return length != 0 && linear_counter != 0; }

  std::uint8_t output() const { return gate_open() ? SEQUENCE[step] : 0; }

  friend bool operator==(const Triangle&, const Triangle&) = default;
};

}  // namespace vl_apu::triangle
