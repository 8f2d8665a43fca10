/*
 * Walks bytes one UTF-8 sequence at a time through a single stepping function that either sets a
 * length or returns a fault. The checker stops at the first fault, while the lossy decoder writes
 * a replacement character and carries on behind it.
 */
#include "vl_verify/utf8.hpp"

#include <fmt/format.h>

namespace vl_verify::utf8 {

namespace {

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at `i`, or the fault there. Follows the "maximal subpart" rule:
// a bad sequence ends before the first byte that cannot continue it.
std::optional<Fault> step(std::span<const uint8_t> s, size_t i, size_t& len) {
  const size_t n = s.size();
  const uint8_t b0 = s[i];
  if (b0 < 0x80) {
    len = 1;
    return std::nullopt;
  }
  auto incomplete = [&] { return Fault{i, std::nullopt}; };
  auto bad = [&](size_t k) { return Fault{i, k}; };
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so they get
  // width 0 like stray continuation bytes.
  size_t width = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (width == 0) return bad(1);
  if (i + 1 >= n) return incomplete();
  const uint8_t b1 = s[i + 1];
  bool second_ok;
  // The narrower ranges shut out overlong forms after E0 and F0, surrogates after ED, and values
  // above U+10FFFF after F4.
  switch (b0) {
    case 0xE0: second_ok = b1 >= 0xA0 && b1 <= 0xBF; break;
    case 0xED: second_ok = b1 >= 0x80 && b1 <= 0x9F; break;
    case 0xF0: second_ok = b1 >= 0x90 && b1 <= 0xBF; break;
    case 0xF4: second_ok = b1 >= 0x80 && b1 <= 0x8F; break;
    default: second_ok = is_cont(b1);
  }
  if (!second_ok) return bad(1);
  for (size_t k = 2; k < width; ++k) {
    if (i + k >= n) return incomplete();
    // In E2 82 41 the fault has length 2, so 41 is read again as a character of its own.
    if (!is_cont(s[i + k])) return bad(k);
  }
  len = width;
  return std::nullopt;
}

}  // namespace

std::string Fault::describe() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Fault> check(std::span<const uint8_t> bytes) {
  for (size_t i = 0, len = 0; i < bytes.size(); i += len) {
    if (auto fault = step(bytes, i, len)) return fault;
  }
  return std::nullopt;
}

std::string lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0, len = 0; i < bytes.size(); i += len) {
    if (auto fault = step(bytes, i, len)) {
      out += "\xEF\xBF\xBD";
      // A sequence cut off by the end of input has no length, so the whole remainder becomes one
      // replacement character.
      len = fault->error_len.value_or(bytes.size() - i);
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    }
  }
  return out;
}

}  // namespace vl_verify::utf8
