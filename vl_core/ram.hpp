// The console's two RAM sizes, and a 2048-byte work-RAM image checked before it is copied into a
// game.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vl_core::ram {

inline constexpr size_t kRamBytes = 2048;
inline constexpr size_t kBatteryRamBytes = 8192;  // the cartridge's battery RAM, CPU $6000-$7FFF

struct RamError {
  size_t expected = kRamBytes;
  size_t actual = 0;
  std::string message() const;
  friend bool operator==(const RamError&, const RamError&) = default;
};

struct Ram {
  std::array<uint8_t, kRamBytes> bytes{};

  // Exactly 2048 bytes, else RamError.
  static std::expected<Ram, RamError> from_slice(std::span<const uint8_t> data);
};

}  // namespace vl_core::ram
