// The enhancements' run-time state inside the console (a plain record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vl_core::enh {

struct EnhState {
  static constexpr size_t kImageBytes = 49;

  uint64_t frame = 0;  // end-of-frame calls so far
  std::array<uint8_t, 4> spot{};
  uint8_t spot_set = 0;
  std::array<uint16_t, 8> counters{};
  std::array<uint8_t, 4> status{};
  std::array<uint8_t, 16> scratch{};

  // Appends the 49-byte image (little-endian, field order).
  void write(std::vector<uint8_t>& out) const;
  // FNV-1a 64 of the image.
  uint64_t hash() const;

  friend bool operator==(const EnhState&, const EnhState&) = default;
};

static_assert(std::is_trivially_copyable_v<EnhState>);

}  // namespace vl_core::enh
