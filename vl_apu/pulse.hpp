// Pulse channel, plus the envelope, sweep and length-counter parts shared with
// the other channels.
#pragma once

#include <array>
#include <cstdint>

namespace vl_apu::pulse {

// Length counter load values, indexed by bits 7-3 of the written value.
inline constexpr std::array<std::uint8_t, 32> LENGTH_TABLE = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

// Duty sequences, read at steps 0 to 7.
inline constexpr std::array<std::array<std::uint8_t, 8>, 4> DUTY_TABLE = {{
    {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 1, 1, 1},
}};

// Loads a length counter from a length-register write; a disabled channel keeps 0.
inline void load_length(std::uint8_t& length, bool enabled, std::uint8_t value) {
  if (enabled) length = LENGTH_TABLE[value >> 3];
}

// Half-frame length clock: counts down to 0 unless halted.
inline void clock_length(std::uint8_t& length, bool halt) {
  if (length != 0 && !halt) --length;
}

// Volume envelope of the pulse and noise channels, clocked every quarter frame.
struct Envelope {
  bool start = false;
  bool constant = false;    // constant volume instead of the decay level
  std::uint8_t period = 0;  // volume / envelope period, 4 bits
  std::uint8_t divider = 0;
  std::uint8_t decay = 0;   // 0-15

  // Quarter-frame clock; `loop` restarts the decay at 15 once it reaches 0.
  void clock(bool loop);

  std::uint8_t volume() const { return constant ? period : decay; }

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

struct Sweep {
  bool enabled = false;
  std::uint8_t period = 0;  // 3 bits
  bool negate = false;
  std::uint8_t shift = 0;   // 3 bits
  bool reload = false;
  std::uint8_t divider = 0;

  friend bool operator==(const Sweep&, const Sweep&) = default;
};

struct Pulse {
  std::uint8_t duty = 0;  // 0-3
  bool halt = false;      // length-counter halt, also the envelope loop flag
  Envelope env;
  Sweep sweep;
  std::uint16_t timer_period = 0;  // 11 bits
  std::uint16_t timer_counter = 0;
  std::uint8_t step = 0;  // 0-7
  std::uint8_t length = 0;
  bool enabled = false;          // from $4015
  std::uint8_t negate_extra = 0;  // pulse 1 negates in ones' complement: 1; pulse 2: 0

  void write_control(std::uint8_t v);   // $4000 / $4004
  void write_sweep(std::uint8_t v);     // $4001 / $4005
  void write_timer_lo(std::uint8_t v);  // $4002 / $4006
  void write_timer_hi(std::uint8_t v);  // $4003 / $4007

  // Clocked every second CPU cycle; the step advances once every period + 1 clocks.
  // True when it did.
  bool clock_timer() {
    if (timer_counter != 0) {
      --timer_counter;
      return false;
    }
    timer_counter = timer_period;
    step = (step + 1) & 7;
    return true;
  }

  // Sweep target period; false when negating would go below 0 or adding leaves 16 bits.
  bool sweep_target(std::uint32_t& target) const {
    const std::uint32_t change = timer_period >> sweep.shift;
    if (sweep.negate) {
      const std::uint32_t sub = change + negate_extra;
      if (sub > timer_period) return false;
      target = timer_period - sub;
      return true;
    }
    target = timer_period + change;
    return target <= 0xFFFF;
  }

  // With a shift of 0 the target is never looked at.
  bool sweep_muted() const {
    if (sweep.shift == 0) return false;
    std::uint32_t target = 0;
    return !sweep_target(target) || target >= 0x800;
  }

  void clock_quarter() { env.clock(halt); }
  // Length counter, then the sweep unit.
  void clock_half();

  // The volume at a high step of the duty sequence; 0 when the channel is silent
  // whatever its step.
  std::uint8_t gate_volume() const {
    if (length == 0 || timer_period < 8 || sweep_muted()) return 0;
    return env.volume();
  }

  // Current volume 0-15 for the mixer.
  std::uint8_t output() const { return DUTY_TABLE[duty][step] != 0 ? gate_volume() : 0; }

  friend bool operator==(const Pulse&, const Pulse&) = default;
};

}  // namespace vl_apu::pulse
