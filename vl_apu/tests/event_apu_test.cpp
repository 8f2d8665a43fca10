// The event-driven sound unit against the one clocked cycle by cycle: identical
// samples, sample counts and channel state over long random register-write runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vl_apu/apu.hpp"
#include "vl_apu/tests/reference_apu.hpp"

namespace {

using vl_apu::apu::Apu;
using vl_apu::reference::ReferenceApu;

// splitmix64
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
};

// A register value with the edges that matter over-represented: tiny and top
// periods, short samples, the $FFC0 sample start, both sequencer modes.
std::uint8_t value_for(std::uint16_t addr, Rng& r) {
  switch (addr) {
    case 0x4002: case 0x4006: case 0x400A:
      return r.chance(15) ? static_cast<std::uint8_t>(r.below(10)) : r.byte();
    case 0x4003: case 0x4007: case 0x400B: {
      const std::uint8_t hi = r.chance(25) ? 0 : r.chance(10) ? 7 : static_cast<std::uint8_t>(r.below(8));
      return static_cast<std::uint8_t>((r.byte() & 0xF8) | hi);
    }
    case 0x4012: return r.chance(15) ? 0xFF : r.byte();
    case 0x4013: return r.chance(50) ? static_cast<std::uint8_t>(r.below(4)) : r.byte();
    case 0x4017: return static_cast<std::uint8_t>(r.below(4) << 6 | (r.byte() & 0x3F));
    default: return r.byte();
  }
}

struct Scenario {
  const char* name;
  std::vector<std::uint16_t> regs;  // drawn from, a register listed twice twice as often
  std::uint8_t first_enable;        // the first $4015 write
  std::uint8_t enable_mask;         // ORed into most later $4015 writes
  unsigned writes_per_frame;        // at most
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"all_channels",
       {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4008, 0x400A, 0x400B, 0x400C,
        0x400E, 0x400F, 0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4017},
       0x1F, 0x1F, 6},
      {"pulse_sweeps",
       {0x4000, 0x4001, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4005, 0x4006, 0x4007, 0x4015}, 0x03, 0x03, 4},
      {"envelopes_and_length_halts",
       {0x4000, 0x4000, 0x4003, 0x4004, 0x4004, 0x4007, 0x400C, 0x400C, 0x400F, 0x4008, 0x400B, 0x4002,
        0x4006, 0x400E},
       0x0F, 0x0F, 3},
      {"triangle_linear_counter", {0x4008, 0x4008, 0x400A, 0x400B, 0x400B, 0x4017}, 0x04, 0x04, 3},
      {"noise_both_modes", {0x400C, 0x400E, 0x400E, 0x400F, 0x4017}, 0x08, 0x08, 3},
      {"dmc_samples", {0x4010, 0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4015}, 0x10, 0x00, 3},
      {"enables_mid_note",
       {0x4000, 0x4003, 0x4004, 0x4007, 0x4008, 0x400B, 0x400C, 0x400F, 0x4010, 0x4013, 0x4015, 0x4015,
        0x4015},
       0x1F, 0x00, 4},
      {"sequencer_modes",
       {0x4017, 0x4017, 0x4000, 0x4003, 0x4008, 0x400B, 0x400C, 0x400F, 0x4001}, 0x0F, 0x0F, 3},
  };
  return all;
}

std::vector<std::uint8_t> random_prg(Rng& r) {
  std::vector<std::uint8_t> prg(0x8000);
  for (auto& b : prg) b = r.byte();
  return prg;
}

// Everything the outside can read.
void expect_same_state(const Apu& fast, const ReferenceApu& ref, const std::string& where) {
  ASSERT_EQ(fast.pulse1, ref.pulse1) << where;
  ASSERT_EQ(fast.pulse2, ref.pulse2) << where;
  ASSERT_EQ(fast.triangle, ref.triangle) << where;
  ASSERT_EQ(fast.noise, ref.noise) << where;
  ASSERT_EQ(fast.dmc, ref.dmc) << where;
  ASSERT_EQ(fast.frame, ref.frame) << where;
  ASSERT_EQ(fast.cycles, ref.cycles) << where;
  ASSERT_EQ(fast.samples, ref.samples) << where;
  ASSERT_EQ(fast.frames, ref.frames) << where;
  ASSERT_EQ(fast.sample_rate(), ref.sample_rate()) << where;
  ASSERT_EQ(fast.mix_voltage(), ref.mix_voltage()) << where;
}

struct Pair {
  Apu fast;
  ReferenceApu ref;
  explicit Pair(std::uint32_t rate) : fast(rate), ref(rate) {}
  void write(std::uint16_t addr, std::uint8_t v) {
    fast.write_reg(addr, v);
    ref.write_reg(addr, v);
  }
};

void write_random(Pair& p, const Scenario& sc, Rng& r) {
  const std::uint16_t addr = sc.regs[r.below(static_cast<unsigned>(sc.regs.size()))];
  std::uint8_t v = value_for(addr, r);
  if (addr == 0x4015 && !r.chance(30)) v |= sc.enable_mask;
  p.write(addr, v);
}

constexpr int kFrames = 2000;

class EventApu : public testing::TestWithParam<std::tuple<std::uint32_t, std::size_t>> {};

TEST_P(EventApu, MatchesTheCycleByCycleUnit) {
  const auto [rate, which] = GetParam();
  const Scenario& sc = scenarios()[which];
  Rng r{rate * 1000003ull + which};
  Pair p(rate);
  const auto prg = random_prg(r);
  p.fast.install_dmc_source(std::make_unique<vl_apu::dmc::PrgSource>(prg));
  p.ref.install_dmc_source(std::make_unique<vl_apu::dmc::PrgSource>(prg));
  p.write(0x4015, sc.first_enable);

  std::vector<std::int16_t> got;
  std::vector<std::int16_t> want;
  for (int f = 0; f < kFrames; ++f) {
    const std::string where = std::string(sc.name) + " at " + std::to_string(rate) + " Hz, frame " +
                              std::to_string(f);
    const unsigned writes = r.below(sc.writes_per_frame + 1);
    for (unsigned i = 0; i < writes; ++i) write_random(p, sc, r);
    // Now and then a run of single cycles with writes between them, so that writes
    // land anywhere against the channel timers and the sequencer.
    if (r.chance(20)) {
      const unsigned singles = r.below(400);
      for (unsigned i = 0; i < singles; ++i) {
        p.fast.clock_cpu_cycle();
        p.ref.clock_cpu_cycle();
        if (r.chance(3)) write_random(p, sc, r);
      }
      ASSERT_NO_FATAL_FAILURE(expect_same_state(p.fast, p.ref, where + " after single cycles"));
    }
    // The direct sequencer clocks are part of the interface too.
    if (r.chance(2)) {
      p.fast.clock_quarter();
      p.ref.clock_quarter();
    }
    if (r.chance(2)) {
      p.fast.clock_half();
      p.ref.clock_half();
    }
    got.clear();
    want.clear();
    p.fast.audio(got);
    p.ref.audio(want);
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << where << ", sample " << i;
    ASSERT_NO_FATAL_FAILURE(expect_same_state(p.fast, p.ref, where));
  }
}

// The table's rates and some that divide nothing evenly.
const std::uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 8001, 31250, 44099, 191999};

INSTANTIATE_TEST_SUITE_P(
    Rates, EventApu,
    testing::Combine(testing::ValuesIn(kRates), testing::Range<std::size_t>(0, 8)),
    [](const testing::TestParamInfo<EventApu::ParamType>& info) {
      return std::string(scenarios()[std::get<1>(info.param)].name) + "_" + std::to_string(std::get<0>(info.param));
    });

// The claim the event-driven unit rests on: adding a run of k equal mixer values
// as k x value gives the same double as adding them one by one, at every rate.
// At 8000 Hz a sample averages at most 224 cycles; 230 leaves a margin.
constexpr unsigned kMaxRun = 230;

std::vector<float> all_mixer_values() {
  const Apu apu(48000);
  std::vector<float> values;
  for (float p : apu.pulse_table) {
    for (float t : apu.tnd_table) values.push_back(p + t);
  }
  return values;
}

TEST(RunSums, EveryMixerValueIsAMultipleOfTwoToTheMinus31BelowOne) {
  for (float v : all_mixer_values()) {
    ASSERT_TRUE(v == 0.0f || v >= 0x1p-8f) << v;
    ASSERT_LT(v, 1.0f);
    const double scaled = static_cast<double>(v) * 0x1p31;
    ASSERT_EQ(scaled, std::floor(scaled)) << v;
  }
  // So a sum of up to kMaxRun values is a multiple of 2^-31 below 2^8: 39 bits, exact
  // in a double whatever the order of the additions.
  static_assert(kMaxRun < 256);
}

TEST(RunSums, CountTimesValueEqualsTheCycleByCycleSum) {
  for (float v : all_mixer_values()) {
    double sum = 0.0;
    for (unsigned k = 1; k <= kMaxRun; ++k) {
      sum += static_cast<double>(v);
      ASSERT_EQ(sum, static_cast<double>(k) * static_cast<double>(v)) << v << " x " << k;
    }
  }
  // Runs of different values, as between channel events.
  const auto values = all_mixer_values();
  Rng r{7};
  for (int trial = 0; trial < 200000; ++trial) {
    double by_cycle = 0.0;
    double by_run = 0.0;
    unsigned left = 1 + r.below(kMaxRun);
    while (left != 0) {
      const float v = values[r.below(static_cast<unsigned>(values.size()))];
      const unsigned k = 1 + r.below(left);
      for (unsigned i = 0; i < k; ++i) by_cycle += static_cast<double>(v);
      by_run += static_cast<double>(k) * static_cast<double>(v);
      left -= k;
    }
    ASSERT_EQ(by_run, by_cycle) << "trial " << trial;
    ASSERT_EQ(static_cast<float>(by_run / 224), static_cast<float>(by_cycle / 224));
  }
}

// The sample conversion against the library's rounding (halves away from zero).
TEST(ToPcm, MatchesRoundingThenClamping) {
  const auto expected = [](float y) -> std::int16_t {
    const float s = std::round(y * 32767.0f);
    return s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : static_cast<std::int16_t>(s);
  };
  std::vector<float> ys = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1e-9f, -1e-9f, 0.99999f, -1.00001f};
  // Around every half step, and around the clamp limits.
  for (int k = -32770; k <= 32770; ++k) {
    const float y = (static_cast<float>(k) + 0.5f) / 32767.0f;
    ys.push_back(y);
    ys.push_back(std::nextafter(y, 2.0f));
    ys.push_back(std::nextafter(y, -2.0f));
  }
  Rng r{11};
  for (int i = 0; i < 200000; ++i) ys.push_back(static_cast<float>(r.next() >> 40) / static_cast<float>(1 << 23) * 2.5f - 1.25f);
  for (float y : ys) ASSERT_EQ(vl_apu::apu::to_pcm(y), expected(y)) << y;
}

}  // namespace
