#pragma once
// The game's three save slots inside the 8 KiB battery RAM (CPU $6000-$7FFF).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vl_core::save_format {

inline constexpr size_t kHeaderSize = 50;   // the first three bytes are Hero's levels
inline constexpr size_t kBlockSize = 224;
inline constexpr uint8_t kSlotCount = 3;

// Image offsets (CPU address - $6000).
inline constexpr std::array<size_t, kSlotCount> kValidOffsets{0x1400, 0x1498, 0x173A};  // byte $A5 when in use
inline constexpr uint8_t kValidMark = 0xA5;
inline constexpr std::array<size_t, kSlotCount> kHeaderOffsets{0x1402, 0x1434, 0x1466};
inline constexpr std::array<size_t, kSlotCount> kBlockOffsets{0x149A, 0x157A, 0x165A};

// Copies slot `index`'s header and block out of a battery image; true when both were copied.
// An image that ends inside the block leaves the header copied and returns false.
bool load_slot(std::span<const uint8_t> image, uint8_t index, std::span<uint8_t, kHeaderSize> header,
               std::span<uint8_t, kBlockSize> block);

}  // namespace vl_core::save_format
