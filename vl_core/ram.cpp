/*
 * Builds work RAM from a byte span, checking the size first because the copy into the fixed array
 * has no bound of its own.
 */
#include "vl_core/ram.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vl_core::ram {

std::string RamError::message() const {
  return fmt::format("RAM image must be {} bytes, got {}", expected, actual);
}

std::expected<Ram, RamError> Ram::from_slice(std::span<const uint8_t> data) {
  if (data.size() != kRamBytes) return std::unexpected(RamError{kRamBytes, data.size()});
  Ram r;
  std::copy(data.begin(), data.end(), r.bytes.begin());
  return r;
}

}  // namespace vl_core::ram
