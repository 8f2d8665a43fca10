#pragma once
// PNG files of NES colour-index pictures: RGB through the master palette, stored deflate blocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vl_ppu::png {

inline constexpr size_t kFrameWidth = 256;
inline constexpr size_t kFrameHeight = 240;

using ChunkType = std::array<uint8_t, 4>;

// A 256 x 240 picture, row-major.
std::vector<uint8_t> encode_indexed_png(std::span<const uint8_t, kFrameWidth * kFrameHeight> indices);

// Any size; `indices` holds width x height bytes, row-major. A zero dimension, a wrong length or a
// dimension over 32 bits is a caller's bug and ends the program.
std::vector<uint8_t> encode_indexed_png_wh(size_t width, size_t height, std::span<const uint8_t> indices);

// Appends one chunk: length, type, data, CRC-32 of type and data (all big-endian).
void png_chunk(const ChunkType& type, std::span<const uint8_t> data, std::vector<uint8_t>& out);

}  // namespace vl_ppu::png
