/*
 * Turns a seed into reproducible 64-bit draws and shapes those into bounded indexes, ranges and
 * odds. The order and number of draws are part of the result, so an added or dropped draw shifts
 * what follows on that generator.
 */
#include "vl_rando/rng.hpp"

#include <bit>

#include "vl_base/hash.hpp"

namespace vl_rando::rng {

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

constexpr uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Rng Rng::from_seed(uint64_t seed) {
  Rng r;
  for (uint64_t k = 0; k < 4; ++k) r.s[k] = mix(seed + (k + 1) * kGolden);
  // The step function maps an all-zero state to itself and would return 0 forever.
  if ((r.s[0] | r.s[1] | r.s[2] | r.s[3]) == 0) r.s[0] = 1;
  return r;
}

uint64_t Rng::next_u64() {
  uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

Rng Rng::derive(std::string_view label) const {
  uint64_t x = vl_base::hash::fnv1a64(label);
  // Folds in the state words one after another, so the child depends on the label and on how far
  // the parent has advanced.
  for (uint64_t word : s) x = mix((std::rotl(x, 17) ^ word) + kGolden);
  return from_seed(x);
}

uint64_t Rng::index(uint64_t n) {
  if (n < 2) return 0;
  // For n = 3 this is 1, so only a product whose low word is 0 is drawn again.
  uint64_t threshold = (0 - n) % n;  // (2^64 - n) mod n
  for (;;) {
    unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
    if (static_cast<uint64_t>(m) >= threshold) return static_cast<uint64_t>(m >> 64);
  }
}

int64_t Rng::range(int64_t a, int64_t b) {
  int64_t lo = a < b ? a : b;
  int64_t hi = a < b ? b : a;
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;  // wraps to 0 for the full range
  if (span == 0) return static_cast<int64_t>(next_u64());
  if (span == 1) return lo;
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + index(span));
}

bool Rng::chance(uint64_t num, uint64_t den) {
  if (den == 0) return false;
  if (den == 1) return num > 0;
  return index(den) < num;
}

}  // namespace vl_rando::rng
