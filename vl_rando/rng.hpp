#pragma once
// The randomizer's generator: xoshiro256** seeded through SplitMix64, with children derived
// from text labels. Every draw is exactly specified so a seed gives the same game everywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <string_view>
#include <utility>

namespace vl_rando::rng {

struct Rng {
  std::array<uint64_t, 4> s{};  // never all zero

  static Rng from_seed(uint64_t seed);
  uint64_t next_u64();
  // A child generator; this generator is read, not advanced.
  Rng derive(std::string_view label) const;

  // 0 .. n-1 (multiply-high with rejection); 0 without drawing when n < 2.
  uint64_t index(uint64_t n);
  // Inclusive, in either order.
  int64_t range(int64_t a, int64_t b);
  // True with probability num/den.
  bool chance(uint64_t num, uint64_t den);

  // One element, or nullptr for an empty range; one element is returned without drawing.
  template <std::ranges::random_access_range R>
  auto pick(R&& items) -> std::remove_reference_t<std::ranges::range_reference_t<R>>* {
    auto n = static_cast<uint64_t>(std::ranges::size(items));
    if (n == 0) return nullptr;
    return &std::ranges::begin(items)[static_cast<std::ptrdiff_t>(index(n))];
  }

  // Over (item, weight) pairs; items of weight 0 are never picked; nullptr when all weigh 0.
  template <std::ranges::random_access_range R>
  auto weighted_pick(R&& items) -> std::remove_reference_t<decltype((std::ranges::begin(items)->first))>* {
    uint64_t total = 0;
    for (const auto& entry : items) total += static_cast<uint32_t>(entry.second);
    if (total == 0) return nullptr;
    uint64_t r = total == 1 ? 0 : index(total);
    for (auto& entry : items) {
      uint64_t w = static_cast<uint32_t>(entry.second);
      if (r < w) return &entry.first;
      r -= w;
    }
    return nullptr;  // not reached: r < total
  }

  // Fisher-Yates from the front: exactly size-1 draws for two elements or more.
  template <std::ranges::random_access_range R>
  void shuffle(R&& items) {
    auto n = static_cast<uint64_t>(std::ranges::size(items));
    if (n < 2) return;
    auto first = std::ranges::begin(items);
    for (uint64_t i = 0; i + 1 < n; ++i) {
      uint64_t j = i + index(n - i);
      std::ranges::iter_swap(first + static_cast<std::ptrdiff_t>(i), first + static_cast<std::ptrdiff_t>(j));
    }
  }

  bool operator==(const Rng&) const = default;
};

}  // namespace vl_rando::rng
