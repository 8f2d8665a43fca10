/*
 * Checks the sound unit from outside, by writing registers and looking at either the rendered
 * samples or the open channel state. Tests of sound render whole frames with audio; tests of exact
 * timing call clock_cpu_cycle or clock_half and read the counters between calls. Table-driven
 * tests build a fresh Apu for each row, so no state leaks from one case to the next. Cases that
 * need a loaded length counter write $4015 before the length register, because load_length ignores
 * a disabled channel.
 */
#include "vl_apu/apu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using vl_apu::apu::Apu;

using Writes = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

// Keeps the list order, which matters: a length write placed before the $4015 enable would load
// nothing.
void replay(Apu& apu, const Writes& writes) {
  for (const auto& [addr, value] : writes) apu.write_reg(addr, value);
}

// Renders the frames back to back with no register writes between them, all appended to one list,
// so the filter and phase carry over from frame to frame.
std::vector<std::int16_t> run_frames(Apu& apu, int frames) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < frames; ++i) apu.audio(out);
  return out;
}

TEST(ApuRate, OutOfRangeFallsBackTo44100) {
  // Both limits are inclusive, so each is paired with its neighbour just outside. The last value
  // does not fit a signed 32-bit integer, so it also covers rates that would turn negative in one.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 44100},       {7999, 44100},    {8000, 8000},    {44100, 44100},
      {48000, 48000},   {192000, 192000}, {192001, 44100}, {4000000000u, 44100},
  };
  for (const auto& [asked, used] : cases) {
    EXPECT_EQ(Apu(asked).sample_rate(), used) << "asked " << asked;
  }
}

TEST(ApuFrames, FirstFramesAtCommonRates) {
  // At 44100 Hz the first 29780 cycles make 733.78 samples, so 733 come out; after 59561 cycles
  // the total is 1467.58, so the second frame gives 1467 - 733 = 734. The fraction carries over
  // and is not dropped at the frame's end.
  const std::pair<std::uint32_t, std::vector<std::size_t>> cases[] = {
      {44100, {733, 734, 734, 734, 733, 734}},
      {48000, {798, 799, 799, 798, 799, 799}},
  };
  for (const auto& [rate, counts] : cases) {
    Apu apu(rate);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      std::vector<std::int16_t> out;
      apu.audio(out);
      EXPECT_EQ(out.size(), counts[i]) << rate << " Hz, frame " << i;
    }
  }
}

// Frames of 29780 and 29781 cycles alternate; the samples that exist after C cycles
// are floor(C * rate / 1789773).
TEST(ApuFrames, SampleCountsFollowTheCycleCountFor600Frames) {
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 31250u, 44100u, 48000u, 96000u, 192000u}) {
    Apu apu(rate);
    std::uint64_t cycles = 0;
    std::uint64_t total = 0;
    std::vector<std::int16_t> out;
    for (int k = 0; k < 600; ++k) {
      cycles += (k % 2 == 0) ? 29780 : 29781;
      // The product needs 64 bits: after 600 frames, 17868300 cycles at 192000 Hz give about
      // 3.4e12. Computing from the running total, not per frame, means any drift in the unit's
      // phase shows up as a wrong count.
      const std::uint64_t due = cycles * rate / 1789773;
      out.clear();
      apu.audio(out);
      ASSERT_EQ(out.size(), due - total) << rate << " Hz, frame " << k;
      total = due;
    }
    EXPECT_EQ(apu.cycles, cycles);
    EXPECT_EQ(apu.samples, total);
    EXPECT_EQ(apu.frames, 600u);
  }
}

TEST(ApuFrames, AudioAppendsAfterWhatTheListHolds) {
  Apu apu(44100);
  // The two values stand for samples left from earlier calls; audio must neither clear nor
  // overwrite them.
  std::vector<std::int16_t> out = {7, -7};
  apu.audio(out);
  ASSERT_EQ(out.size(), 2u + 733u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], -7);
}

// Each case leaves every channel silent, so the output must be exactly 0.
TEST(ApuSilence, SilentSetupsGiveExactZeros) {
  // Each row blocks sound at a different point: the length load, the period limit, the volume, the
  // linear counter or the address decoding. In the dmc row the fetched bytes are all 0 bits, which
  // apply_bit ignores at level 0, so the level never leaves 0.
  const std::pair<const char*, Writes> cases[] = {
      {"no writes", {}},
      {"pulse written but not enabled", {{0x4000, 0xBF}, {0x4002, 0xFD}, {0x4003, 0x08}}},
      {"pulse period below 8", {{0x4015, 0x01}, {0x4000, 0xBF}, {0x4002, 0x07}, {0x4003, 0x08}}},
      {"pulse volume 0", {{0x4015, 0x01}, {0x4000, 0xB0}, {0x4002, 0xFD}, {0x4003, 0x08}}},
      {"triangle with linear counter 0", {{0x4015, 0x04}, {0x4008, 0x80}, {0x400A, 0x40}, {0x400B, 0x08}}},
      {"noise written but not enabled", {{0x400C, 0x3F}, {0x400E, 0x04}, {0x400F, 0x08}}},
      {"dmc enabled over the silent source", {{0x4010, 0x0F}, {0x4013, 0xFF}, {0x4015, 0x10}}},
      {"unmapped addresses", {{0x4009, 0xFF}, {0x400D, 0xFF}, {0x4014, 0xFF}, {0x4016, 0xFF}, {0x3FFF, 0xFF}}},
  };
  for (std::uint32_t rate : {44100u, 48000u}) {
    for (const auto& [name, writes] : cases) {
      Apu apu(rate);
      replay(apu, writes);
      // 60 frames are about one second, long enough for many sequencer steps to act on the
      // counters.
      const auto out = run_frames(apu, 60);
      std::size_t nonzero = 0;
      // Counting the nonzero samples gives one message per case instead of one per sample.
      for (std::int16_t s : out) nonzero += s != 0;
      EXPECT_EQ(nonzero, 0u) << name << " at " << rate << " Hz";
    }
  }
}

// Frequency from the rising zero crossings, ignoring exact zeros.
double measure_hz(const std::vector<std::int16_t>& s, std::size_t from, std::uint32_t rate) {
  int prev = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t rises = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const int sign = (s[i] > 0) - (s[i] < 0);
    // A zero leaves prev alone, so a run such as -3, 0, 4 still counts as one rise.
    if (sign == 0) continue;
    if (prev < 0 && sign > 0) {
      if (rises == 0) first = i;
      last = i;
      ++rises;
    }
    prev = sign;
  }
  // With no rise or a single one, last equals first and the division below would be by 0.
  if (rises < 2) return 0.0;
  // N rises enclose N - 1 whole periods: 11 rises spread over 441 samples at 44100 Hz give 10 *
  // 44100 / 441 = 1000 Hz.
  return static_cast<double>(rises - 1) * rate / static_cast<double>(last - first);
}

// One row of the tone table. The steps and cpu_per_clock fields hold what differs between
// channels: a pulse runs through 8 duty steps on a timer clocked every second CPU cycle, while the
// triangle rows expect 32 steps clocked on every cycle.
struct ToneCase {
  const char* name;
  std::uint16_t base;    // first register of the channel
  std::uint8_t enable;   // $4015 bit
  std::uint8_t control;  // first register's value
  unsigned steps;        // sequence steps per period
  unsigned cpu_per_clock;
  std::uint16_t period;
};

TEST(ApuTone, ChannelFrequencyMatchesItsPeriod) {
  const ToneCase cases[] = {
      {"pulse 1", 0x4000, 0x01, 0xBF, 8, 2, 1000}, {"pulse 1", 0x4000, 0x01, 0xBF, 8, 2, 253},
      {"pulse 1", 0x4000, 0x01, 0x3F, 8, 2, 60},   {"pulse 2", 0x4004, 0x02, 0xBF, 8, 2, 500},
      {"pulse 2", 0x4004, 0x02, 0xBF, 8, 2, 30},   {"pulse 2", 0x4004, 0x02, 0x7F, 8, 2, 2047},
      {"triangle", 0x4008, 0x04, 0xFF, 32, 1, 253}, {"triangle", 0x4008, 0x04, 0xFF, 32, 1, 80},
  };
  for (std::uint32_t rate : {44100u, 48000u}) {
    for (const ToneCase& c : cases) {
      Apu apu(rate);
      // Has to come before the write to base + 3, which loads the length counter only on an
      // enabled channel.
      apu.write_reg(0x4015, c.enable);
      apu.write_reg(c.base, c.control);  // halted length, constant volume 15 / linear counter held
      apu.write_reg(static_cast<std::uint16_t>(c.base + 2), c.period & 0xFF);
      // The 0x08 selects length index 1 (254) and leaves bits 2-0 free for the top three period
      // bits.
      apu.write_reg(static_cast<std::uint16_t>(c.base + 3), static_cast<std::uint8_t>(0x08 | (c.period >> 8)));
      const auto out = run_frames(apu, 121);
      const std::size_t skip = rate / 60;  // first frame: the filter settles
      // The timer reloads after period + 1 clocks, hence the added 1. Pulse 1 with period 253
      // gives 1789773 / (2 * 8 * 254), about 440.4 Hz.
      const double expected = 1789773.0 / (c.cpu_per_clock * c.steps * (c.period + 1.0));
      // One cycle over the measured stretch: about 2 seconds of samples allow an error of about
      // 0.5 Hz.
      const double bin = static_cast<double>(rate) / static_cast<double>(out.size() - skip);
      EXPECT_NEAR(measure_hz(out, skip, rate), expected, bin)
          << c.name << " period " << c.period << " at " << rate << " Hz";
    }
  }
}

// Pulse 1 at a duty-1 step with the given sweep: sounding or muted.
TEST(ApuSweep, MutingDependsOnTheShift) {
  struct Case {
    std::uint8_t sweep;
    std::uint16_t period;
    bool sounds;
  };
  // The rows with bit 7 clear matter too: sweep_muted never looks at the enable bit, so a disabled
  // sweep with a nonzero shift can still mute the channel.
  const Case cases[] = {
      {0x80, 0x600, true},   // shift 0 never mutes, though period + period >= $800
      {0x00, 0x7FF, true},
      {0x01, 0x600, false},  // $600 + $300 >= $800
      {0x81, 0x500, true},   // $500 + $280 < $800
      {0x09, 0x600, true},   // negated target is $2FF
      {0x07, 0x7FF, false},  // $7FF + $F
  };
  for (const Case& c : cases) {
    Apu apu(44100);
    apu.write_reg(0x4015, 0x01);
    apu.write_reg(0x4000, 0xFF);  // duty 3: step 0 is high
    apu.write_reg(0x4001, c.sweep);
    apu.write_reg(0x4002, c.period & 0xFF);
    apu.write_reg(0x4003, static_cast<std::uint8_t>(0x08 | (c.period >> 8)));
    // Read without clocking anything: the $4003 write has just put the step at 0, which is high in
    // duty 3, and the volume is a constant 15. Only the sweep can therefore make the output 0.
    EXPECT_EQ(apu.pulse1.output() != 0, c.sounds) << "sweep " << int(c.sweep) << " period " << c.period;
  }
}

// Registers for running the same length test on each channel that has a length counter. The halt
// flag sits in bit 5 for pulse and noise but in bit 7 for the triangle, hence 0x1F against 0x7F.
struct LengthCase {
  const char* name;
  std::uint8_t enable;
  std::uint16_t control_reg;
  std::uint8_t control;  // halt clear
  std::uint16_t length_reg;
};

const LengthCase LENGTH_CASES[] = {
    {"pulse 1", 0x01, 0x4000, 0x1F, 0x4003},
    {"pulse 2", 0x02, 0x4004, 0x1F, 0x4007},
    {"triangle", 0x04, 0x4008, 0x7F, 0x400B},
    {"noise", 0x08, 0x400C, 0x1F, 0x400F},
};

// Picks the counter by the channel's $4015 bit; 0x08, the noise channel, falls to the default.
std::uint8_t length_of(const Apu& apu, std::uint8_t enable) {
  switch (enable) {
    case 0x01: return apu.pulse1.length;
    case 0x02: return apu.pulse2.length;
    case 0x04: return apu.triangle.length;
    default: return apu.noise.length;
  }
}

// Index 1 loads 254; the 254th half-frame clock silences the channel.
TEST(ApuLength, IndexOneLastsFor254HalfFrames) {
  for (const LengthCase& c : LENGTH_CASES) {
    Apu apu(44100);
    apu.write_reg(0x4015, c.enable);
    apu.write_reg(c.control_reg, c.control);
    apu.write_reg(c.length_reg, 0x08);
    ASSERT_EQ(length_of(apu, c.enable), 254) << c.name;
    // Calls the half-frame clock directly, so the count does not depend on sequencer timing.
    // Stopping one clock early shows that the channel lasts exactly 254 clocks, not merely at most
    // 254.
    for (int i = 0; i < 253; ++i) apu.clock_half();
    EXPECT_EQ(length_of(apu, c.enable), 1) << c.name;
    apu.clock_half();
    EXPECT_EQ(length_of(apu, c.enable), 0) << c.name;
  }
}

TEST(ApuLength, LoadNeedsTheChannelEnabledFirst) {
  for (const LengthCase& c : LENGTH_CASES) {
    Apu apu(44100);
    apu.write_reg(c.length_reg, 0x08);
    EXPECT_EQ(length_of(apu, c.enable), 0) << c.name;
    apu.write_reg(0x4015, c.enable);
    EXPECT_EQ(length_of(apu, c.enable), 0) << c.name << ": enabling does not load";
    apu.write_reg(c.length_reg, 0x08);
    EXPECT_EQ(length_of(apu, c.enable), 254) << c.name;
    // Clearing the enable bit has to drop the count without waiting for a clock, and the lost
    // count must not return when the bit is set again.
    apu.write_reg(0x4015, 0x00);
    EXPECT_EQ(length_of(apu, c.enable), 0) << c.name << ": disabling zeroes at once";
    apu.write_reg(0x4015, c.enable);
    EXPECT_EQ(length_of(apu, c.enable), 0) << c.name << ": re-enabling does not reload";
  }
}

// In four-step mode the 254th half-frame clock falls on the 127th sequence's last step.
TEST(ApuLength, PulseFallsSilentThroughTheFrameSequencer) {
  Apu apu(44100);
  apu.write_reg(0x4015, 0x01);
  apu.write_reg(0x4000, 0xDF);  // duty 3, halt clear, constant volume 15
  apu.write_reg(0x4002, 0xFD);
  apu.write_reg(0x4003, 0x08);
  // Each four-step sequence has two half-frame clocks, so 254 of them take 127 sequences, or
  // 3788283 cycles.
  const std::uint64_t end = 127ull * 29829;
  // Starts at 1 and stops short of end, leaving exactly one cycle for the call that makes the last
  // count.
  for (std::uint64_t i = 1; i < end; ++i) apu.clock_cpu_cycle();
  EXPECT_EQ(apu.pulse1.length, 1);
  apu.clock_cpu_cycle();
  EXPECT_EQ(apu.pulse1.length, 0);
  EXPECT_EQ(apu.pulse1.output(), 0);
}

// Quarter clocks seen on the triangle's linear counter, half clocks on its length counter.
struct SequencerTrace {
  std::vector<std::uint64_t> quarters;
  std::vector<std::uint64_t> halves;
};

// Records the cycle, counted from the mode write, at which each triangle counter changes. The
// first quarter clock loads the linear counter with 127 and later ones lower it, so every clock is
// visible as a change. The longest trace has 10 quarter and 4 half clocks, so neither counter runs
// out and hides one.
SequencerTrace trace_sequencer(std::uint8_t mode_write, std::uint64_t cycles, bool& clocked_at_once) {
  Apu apu(44100);
  apu.write_reg(0x4015, 0x04);
  apu.write_reg(0x4008, 0x7F);  // control clear, reload value 127
  apu.write_reg(0x400B, 0x08);  // length 254, reload flag set
  // Written last, so that a quarter and half clock made by the write itself finds the counters
  // already set up.
  apu.write_reg(0x4017, mode_write);
  // A mode write that clocks at once has loaded 127 and already taken the length from 254 to 253.
  clocked_at_once = apu.triangle.linear_counter == 127 && apu.triangle.length == 253;
  SequencerTrace t;
  std::uint8_t linear = apu.triangle.linear_counter;
  std::uint8_t length = apu.triangle.length;
  for (std::uint64_t c = 1; c <= cycles; ++c) {
    apu.clock_cpu_cycle();
    if (apu.triangle.linear_counter != linear) t.quarters.push_back(c);
    if (apu.triangle.length != length) t.halves.push_back(c);
    linear = apu.triangle.linear_counter;
    length = apu.triangle.length;
  }
  return t;
}

TEST(ApuFrameSequencer, StepTimesInBothModes) {
  struct Case {
    const char* name;
    std::uint8_t write;
    bool at_once;
    std::vector<std::uint64_t> quarters;
    std::vector<std::uint64_t> halves;
  };
  const Case cases[] = {
      {"four-step", 0x00, false,
       {7457, 14913, 22371, 29829, 29829 + 7457, 29829 + 14913, 29829 + 22371, 59658},
       {14913, 29829, 29829 + 14913, 59658}},
      {"four-step, inhibit", 0x40, false,
       {7457, 14913, 22371, 29829, 29829 + 7457, 29829 + 14913, 29829 + 22371, 59658},
       {14913, 29829, 29829 + 14913, 59658}},
      {"five-step", 0x80, true,
       {7457, 14913, 22371, 29829, 37281, 37281 + 7457, 37281 + 14913, 37281 + 22371, 37281 + 29829,
        74562},
       {14913, 37281, 37281 + 14913, 74562}},
  };
  for (const Case& c : cases) {
    bool at_once = false;
    // The last half-frame time is also the last quarter time, so the trace ends with the second
    // sequence, at 2 * 29829 or 2 * 37281 cycles. An extra clock in between would make the lists
    // differ.
    const SequencerTrace t = trace_sequencer(c.write, c.halves.back(), at_once);
    EXPECT_EQ(at_once, c.at_once) << c.name;
    EXPECT_EQ(t.quarters, c.quarters) << c.name;
    EXPECT_EQ(t.halves, c.halves) << c.name;
  }
}

TEST(ApuFrameSequencer, FrameInterruptFlag) {
  struct Case {
    std::uint8_t write;
    bool set_at_29829;
  };
  for (const Case& c : {Case{0x00, true}, Case{0x40, false}, Case{0x80, false}, Case{0xC0, false}}) {
    Apu apu(44100);
    apu.write_reg(0x4017, c.write);
    // Runs 29828 cycles, so the flag is checked on both sides of the step that may set it.
    for (int i = 1; i < 29829; ++i) apu.clock_cpu_cycle();
    EXPECT_FALSE(apu.frame.irq_flag) << int(c.write);
    apu.clock_cpu_cycle();
    EXPECT_EQ(apu.frame.irq_flag, c.set_at_29829) << int(c.write);
  }
  Apu apu(44100);
  // Sets the flag through a normal sequence first, because a write that should clear it proves
  // nothing while it is still false.
  for (int i = 0; i < 29829; ++i) apu.clock_cpu_cycle();
  ASSERT_TRUE(apu.frame.irq_flag);
  apu.write_reg(0x4017, 0x00);
  EXPECT_TRUE(apu.frame.irq_flag) << "only the inhibit bit clears it";
  apu.write_reg(0x4017, 0x40);
  EXPECT_FALSE(apu.frame.irq_flag);
}

// A $4011 step shows as a jump the 90 Hz high-pass lets fall back to 0, with a time
// constant of 1.768 ms.
TEST(ApuHighPass, DmcLevelStepDecays) {
  for (std::uint32_t rate : {8000u, 44100u, 48000u, 192000u}) {
    for (std::uint8_t level : {127, 64, 1}) {
      Apu apu(rate);
      apu.write_reg(0x4011, level);
      const auto out = run_frames(apu, 6);
      ASSERT_GT(out[0], 0) << rate << " Hz, level " << int(level);
      // The level holds still, as no sample is playing, so the output may only fall or stay equal;
      // a rise would mean ripple or an unstable filter.
      for (std::size_t i = 1; i < out.size(); ++i) {
        ASSERT_LE(out[i], out[i - 1]) << rate << " Hz, level " << int(level) << ", sample " << i;
      }
      // Six frames last about 0.1 s, some 56 time constants, so even the largest step has decayed
      // far below half a sample unit.
      EXPECT_EQ(out.back(), 0) << rate << " Hz, level " << int(level);
      if (level == 127) {
        EXPECT_GT(out[0], 14000) << rate << " Hz";
        // One time constant in samples, rounded to nearest: 78 at 44100 Hz, 14 at 8000 Hz. By then
        // the output should have dropped to 1/e, about 0.368, of its start.
        const std::size_t tau = static_cast<std::size_t>(rate * 0.0017683882 + 0.5);
        const double ratio = static_cast<double>(out[tau]) / out[0];
        EXPECT_NEAR(ratio, 0.368, 0.03) << rate << " Hz";
      }
    }
  }
  Apu apu(44100);
  apu.write_reg(0x4011, 127);
  // Lets the filter settle at the high level, so the drop to 0 below starts from an output of 0
  // and swings negative.
  run_frames(apu, 6);
  apu.write_reg(0x4011, 0);
  const auto down = run_frames(apu, 6);
  // The first sample still averages a few cycles at the old level.
  EXPECT_LT(std::min(down[0], down[1]), -14000);
  EXPECT_EQ(down.back(), 0);
}

// Only one unit gets a write, so any state shared between instances would show in the other one's
// samples or level.
TEST(ApuUnits, TwoUnitsKeepSeparateState) {
  Apu a(44100);
  Apu b(44100);
  a.write_reg(0x4011, 127);
  std::vector<std::int16_t> out_a;
  std::vector<std::int16_t> out_b;
  a.audio(out_a);
  b.audio(out_b);
  EXPECT_GT(out_a[0], 0);
  EXPECT_EQ(out_b[0], 0);
  EXPECT_EQ(a.dmc.output_level, 127);
  EXPECT_EQ(b.dmc.output_level, 0);
}

}  // namespace
