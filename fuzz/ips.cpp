// IPS patches: the reader never fails without a reason; every record lies within 24-bit offsets.
#include <cstdint>
#include <span>

#include "vl_rando/ips.hpp"

// Run-length records expand up to 8191 times; the reader stops at its budget of record bytes, and
// inputs are capped so that one run stays quick.
constexpr size_t kMaxInput = 4096;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  auto r = vl_rando::ips::parse(std::span(data, size));
  if (!r) {
    if (r.error().message().empty()) __builtin_trap();
    return 0;
  }
  size_t total = 0;
  for (const auto& rec : *r) {
    if (rec.offset > 0xFFFFFF || rec.bytes.size() > 0xFFFF) __builtin_trap();
    total += rec.bytes.size();
  }
  if (total > vl_rando::ips::kExpansionBudget) __builtin_trap();
  return 0;
}
