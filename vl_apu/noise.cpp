#include "vl_apu/noise.hpp"

namespace vl_apu::noise {

namespace {

// The 15-bit register is linear over GF(2): n shifts multiply it by the n-th
// power of the one-shift matrix. A jump holds a power as its 15 columns, the
// register after that many shifts from each single bit.
using Jump = std::array<std::uint16_t, 15>;

constexpr std::uint16_t apply(const Jump& m, std::uint16_t s) {
  std::uint16_t r = 0;
  for (unsigned j = 0; j < m.size(); ++j) {
    if ((s >> j) & 1) r = static_cast<std::uint16_t>(r ^ m[j]);
  }
  return r;
}

constexpr unsigned kJumpPowers = 16;

// JUMPS[mode][k]: 2^k shifts.
constexpr std::array<std::array<Jump, kJumpPowers>, 2> make_jumps() {
  std::array<std::array<Jump, kJumpPowers>, 2> t{};
  for (unsigned mode = 0; mode < 2; ++mode) {
    for (unsigned j = 0; j < 15; ++j) t[mode][0][j] = Noise::shifted(static_cast<std::uint16_t>(1u << j), mode != 0);
    for (unsigned k = 1; k < kJumpPowers; ++k) {
      for (unsigned j = 0; j < 15; ++j) t[mode][k][j] = apply(t[mode][k - 1], t[mode][k - 1][j]);
    }
  }
  return t;
}

constexpr auto JUMPS = make_jumps();

}  // namespace

void Noise::write_control(std::uint8_t v) {
  halt = (v & 0x20) != 0;
  env.constant = (v & 0x10) != 0;
  env.period = v & 0x0F;
}

void Noise::write_period(std::uint8_t v) {
  mode = (v & 0x80) != 0;
  period_index = v & 0x0F;
}

void Noise::write_length(std::uint8_t v) {
  pulse::load_length(length, enabled, v);
  env.start = true;
}

void Noise::shift_by(std::uint32_t n) {
  // A few shifts, or a register with bit 15 set (not linear), go one by one.
  if (n < 16 || shift > 0x7FFF) {
    for (; n != 0; --n) shift = shifted(shift, mode);
    return;
  }
  const auto& jumps = JUMPS[mode ? 1 : 0];
  for (; n >= (1u << kJumpPowers); n -= 1u << kJumpPowers) shift = apply(jumps[kJumpPowers - 1], apply(jumps[kJumpPowers - 1], shift));
  for (unsigned k = 0; n != 0; ++k, n >>= 1) {
    if (n & 1) shift = apply(jumps[k], shift);
  }
}

}  // namespace vl_apu::noise
