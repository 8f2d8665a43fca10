// The trap policy's walk over the bytes of a fixed bank: any bytes, any bank length.
// Input: a trap count n (one byte, at most 64), n trap addresses (two bytes each, low first),
// then the bank. untrap_list must agree with the coverage of each trap.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "vl_rando/trap_policy.hpp"

using namespace vl_rando::trap_policy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t n = std::min<size_t>(data[0] % 65, (size - 1) / 2);
  std::vector<uint16_t> traps;
  for (size_t i = 0; i < n; ++i) traps.push_back(uint16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8));
  const std::span<const uint8_t> raw(data + 1 + 2 * n, size - 1 - 2 * n);

  // A bank of any length: the walk must stay inside it.
  for (uint16_t t : traps) {
    for (const Range& r : trap_coverage(t, raw))
      if (r.end <= r.start || r.end > 0x10000) __builtin_trap();
  }

  std::vector<uint8_t> bank(kFixedBankSize, 0xFF);
  std::copy_n(raw.begin(), std::min(raw.size(), bank.size()), bank.begin());
  auto changed = bank;
  for (uint16_t t : traps)
    if (t >= 0xC000) changed[(t - 0xC000 + 3) % kFixedBankSize] ^= 0x5A;
  std::vector<uint8_t> input(0x40000, 0), output(0x40000, 0);
  std::ranges::copy(bank, input.begin() + 0x1C000);
  std::ranges::copy(changed, output.begin() + 0x1C000);

  std::vector<uint16_t> candidates;
  for (uint16_t t : traps)
    if (t >= 0xC000) candidates.push_back(t);
  std::ranges::sort(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const auto rows = derive_routines(bank, candidates);
  const auto ignored = ignored_addrs();
  std::vector<uint16_t> want;
  for (uint16_t c : candidates) {
    bool hit = false;
    for (const Range& r : trap_coverage(c, bank, rows))
      for (uint32_t a = r.start; a < r.end && !hit; ++a)
        hit = bank[a - 0xC000] != changed[a - 0xC000] && !std::ranges::binary_search(ignored, uint16_t(a));
    if (hit) want.push_back(c);
  }
  if (untrap_list(traps, input, output) != want) __builtin_trap();
  return 0;
}
