/*
 * Tests the pulse, triangle and noise channels on their own, without the sound unit around them.
 * Each test sets registers or fields directly, then calls the quarter, half or timer clocks by
 * hand, so the test decides how many clocks of which kind a channel sees. Expected values come
 * from small tables, or from counting clocks until the state changes. The fields poked between
 * clocks, such as dividers, counters and the shift register, are the same ones the channels run
 * on, so the order of writes and clocks matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "vl_apu/noise.hpp"
#include "vl_apu/pulse.hpp"
#include "vl_apu/triangle.hpp"

namespace {

using vl_apu::noise::Noise;
using vl_apu::pulse::Envelope;
using vl_apu::pulse::Pulse;
using vl_apu::triangle::Triangle;

// The first clock after start only loads 15; from then on each step down takes period + 1 clocks.
// With period 3, clock 5 gives 14 and clock 1 + 15 x 4 = 61 gives 0. Four clocks later, at 65, a
// looping envelope is back at 15, while one without loop stays at 0.
TEST(Envelope, DecayAndLoop) {
  struct Case {
    std::uint8_t period;
    bool loop;
    int clocks;  // quarter clocks after the start flag was set
    std::uint8_t decay;
  };
  const Case cases[] = {
      {0, false, 1, 15},  {0, false, 2, 14},  {0, false, 16, 0},  {0, false, 40, 0},
      {0, true, 16, 0},   {0, true, 17, 15},  {3, false, 1, 15},  {3, false, 4, 15},
      {3, false, 5, 14},  {3, false, 61, 0},  {3, true, 65, 15},  {15, false, 16, 15},
      {15, false, 17, 14},
  };
  for (const Case& c : cases) {
    Envelope env;
    env.period = c.period;
    env.start = true;
    for (int i = 0; i < c.clocks; ++i) env.clock(c.loop);
    EXPECT_EQ(env.decay, c.decay) << "period " << int(c.period) << " loop " << c.loop << " clocks " << c.clocks;
  }
  // With constant set, the period field itself is the volume, and no clock is needed first.
  Envelope constant;
  constant.constant = true;
  constant.period = 9;
  EXPECT_EQ(constant.volume(), 9);
}

// One half-frame clock with the sweep divider at 0.
TEST(Sweep, HalfFrameUpdatesThePeriod) {
  struct Case {
    const char* name;
    std::uint8_t negate_extra;
    std::uint8_t sweep;
    std::uint16_t period;
    std::uint16_t after;
  };
  // Shift 1 changes 0x100 by 0x80: up to 0x180, down to 0x080, or to 0x07F with the extra one. At
  // the upper limit 0x556 + 0x2AB = 0x801 is refused, while 0x554 + 0x2AA = 0x7FE is taken.
  const Case cases[] = {
      {"add", 0, 0x81, 0x100, 0x180},
      {"pulse 1 negates with one more", 1, 0x89, 0x100, 0x07F},
      {"pulse 2 negates", 0, 0x89, 0x100, 0x080},
      {"target at $800 left alone", 0, 0x81, 0x556, 0x556},
      {"target below $800 taken", 0, 0x81, 0x554, 0x7FE},
      {"disabled", 0, 0x01, 0x100, 0x100},
      {"shift 0", 0, 0x80, 0x100, 0x100},
      {"period below 8", 0, 0x81, 0x007, 0x007},
      {"period 8", 0, 0x81, 0x008, 0x00C},
  };
  for (const Case& c : cases) {
    Pulse p;
    p.negate_extra = c.negate_extra;
    p.write_sweep(c.sweep);
    p.timer_period = c.period;
    // Reload and divider are set by hand after write_sweep, so that the single clock below depends
    // only on the sweep value and the period.
    p.sweep.reload = false;
    p.sweep.divider = 0;
    p.clock_half();
    EXPECT_EQ(p.timer_period, c.after) << c.name;
  }
}

TEST(Sweep, DividerCountsThePeriod) {
  Pulse p;
  p.write_sweep(0xA1);  // enabled, period 2, shift 1
  p.timer_period = 0x100;
  int updates = 0;
  // Updates are seen as changes of the period, so none may be refused: 0x100, 0x180, 0x240 and
  // 0x360 all stay below 0x800.
  std::uint16_t before = p.timer_period;
  for (int i = 0; i < 9; ++i) {
    p.clock_half();
    if (p.timer_period != before) ++updates;
    before = p.timer_period;
  }
  // Divider 0 at clocks 1, 4 and 7: sweep period 2 updates every third clock.
  EXPECT_EQ(updates, 3);
}

TEST(Pulse, StepsOnceEveryPeriodPlusOneClocks) {
  for (std::uint16_t period : {0, 1, 8, 253, 0x7FF}) {
    Pulse p;
    p.timer_period = period;
    int steps = 0;
    // Time for exactly one round of the eight-step sequence, so the step has to be back at 0 as
    // well as having changed eight times.
    const int clocks = 8 * (period + 1);
    std::uint8_t step = p.step;
    for (int i = 0; i < clocks; ++i) {
      p.clock_timer();
      if (p.step != step) ++steps;
      step = p.step;
    }
    EXPECT_EQ(steps, 8) << period;
    EXPECT_EQ(p.step, 0) << period;
  }
}

TEST(Triangle, LinearCounterReloadAndControl) {
  struct Case {
    std::uint8_t linear_write;
    int quarters;
    std::uint8_t counter;
    bool reload_left;
  };
  // Bit 7 of the write keeps the reload flag set, so every quarter loads 5 again. Without it the
  // first quarter loads 5 and drops the flag, the third leaves 3, and the sixth reaches 0, where
  // the counter stays.
  const Case cases[] = {
      {0x05, 1, 5, false}, {0x05, 3, 3, false}, {0x05, 6, 0, false}, {0x05, 9, 0, false},
      {0x85, 1, 5, true},  {0x85, 9, 5, true},
  };
  for (const Case& c : cases) {
    Triangle t;
    t.write_linear(c.linear_write);
    // This write raises the reload flag; without it the first quarter clock would have nothing to
    // load.
    t.write_timer_hi(0x00);
    for (int i = 0; i < c.quarters; ++i) t.clock_quarter();
    EXPECT_EQ(t.linear_counter, c.counter) << int(c.linear_write) << " x" << c.quarters;
    EXPECT_EQ(t.linear_reload, c.reload_left) << int(c.linear_write) << " x" << c.quarters;
  }
}

TEST(Triangle, OutputWalksTheSequenceOnlyWhileBothCountersRun) {
  Triangle t;
  t.enabled = true;
  t.write_linear(0xFF);
  t.write_timer_hi(0x08);
  // Loads the linear counter before any timer clock.
  t.clock_quarter();
  std::array<int, 32> seen{};
  for (int i = 0; i < 32; ++i) {
    // Stored by step rather than by i, so the check below also fails if the walk skips or repeats
    // a step.
    seen[t.step] = t.output();
    t.clock_timer();  // period 0: a step every clock
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(seen[i], 15 - i) << i;
    EXPECT_EQ(seen[16 + i], i) << 16 + i;
  }
  t.length = 0;
  t.clock_timer();
  // Step 1 would give 14, so this 0 comes from the length counter and not from the sequence.
  EXPECT_EQ(t.output(), 0);
  EXPECT_EQ(t.step, 1) << "the step runs on with the length counter at 0";
}

// The published NTSC noise periods, measured as the clocks between shifts minus one.
TEST(Noise, PeriodTableIsTheNtscOne) {
  const std::array<int, 16> published = {4,   8,   16,  32,  64,  96,   128,  160,
                                         202, 254, 380, 508, 762, 1016, 2034, 4068};
  for (std::uint8_t index = 0; index < 16; ++index) {
    Noise n;
    n.write_period(index);
    n.clock_timer();  // counter 0 at creation: first shift at once
    std::uint16_t shift = n.shift;
    int clocks = 0;
    // Waiting for a change works because the register goes from 1 to 0x4000 and then to 0x2000, so
    // the second shift cannot look like the first.
    do {
      n.clock_timer();
      ++clocks;
    } while (n.shift == shift);
    EXPECT_EQ(clocks - 1, published[index]) << "index " << int(index);
  }
}

// From the power-on value 1 the long mode repeats after 32767 shifts, the short
// mode after 93 or 31.
TEST(Noise, ShiftRegisterSequenceLengths) {
  struct Case {
    std::uint8_t period_write;
    std::set<int> lengths;
  };
  for (const Case& c : {Case{0x00, {32767}}, Case{0x80, {31, 93}}}) {
    Noise n;
    n.write_period(c.period_write);
    int shifts = 0;
    do {
      n.clock_timer();
      ++shifts;
      // Emptying the timer after each clock makes the next clock shift too, so clocks and shifts
      // are the same number. The cap of 40000 ends the loop if 1 never returns, and that count is
      // in neither set.
      n.timer_counter = 0;
    } while (n.shift != 1 && shifts < 40000);
    EXPECT_TRUE(c.lengths.contains(shifts)) << int(c.period_write) << ": " << shifts;
  }
}

// n shifts at once, as the sound unit makes them for a silent channel, against n
// single shifts.
TEST(Noise, ShiftByEqualsSingleShifts) {
  // The counts lie around the register width, at the full long-mode cycle of 32767 and past 16
  // bits. Start 0 is included because its feedback is 0 too, so it must stay 0 for any count.
  const std::uint32_t counts[] = {0, 1, 15, 16, 17, 255, 4096, 5957, 32767, 65535, 65536, 70001};
  for (bool mode : {false, true}) {
    for (std::uint16_t start : {0x0001, 0x4000, 0x7FFF, 0x1234, 0x0000}) {
      for (std::uint32_t n : counts) {
        Noise jumped;
        jumped.mode = mode;
        jumped.shift = start;
        jumped.shift_by(n);
        std::uint16_t s = start;
        for (std::uint32_t i = 0; i < n; ++i) s = Noise::shifted(s, mode);
        EXPECT_EQ(jumped.shift, s) << "mode " << mode << " start " << start << " n " << n;
      }
    }
  }
}

TEST(Noise, OutputGatedByLengthAndBitZero) {
  Noise n;
  n.enabled = true;
  n.write_control(0x1A);  // constant volume 10
  n.write_length(0x08);
  // Bit 0 clear lets the volume through and bit 0 set mutes it, hence 2 against 3.
  n.shift = 0x0002;
  EXPECT_EQ(n.output(), 10);
  n.shift = 0x0003;
  EXPECT_EQ(n.output(), 0);
  n.shift = 0x0002;
  n.length = 0;
  EXPECT_EQ(n.output(), 0);
}

}  // namespace
