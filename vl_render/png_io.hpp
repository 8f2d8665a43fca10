#pragma once
// 8-bit RGBA pictures to and from PNG files (libpng), at most 4096 x 4096 pixels.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_render::png_io {

inline constexpr uint32_t kMaxSide = 4096;
// Memory the decoder may claim for chunks.
inline constexpr size_t kDecodeMemoryLimit = 135266304;

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, R G B A per pixel

  // The pixel at (x, y); a position outside the image is a broken invariant.
  std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const;
};

struct PngError {
  enum class Kind : uint8_t { Decode, Encode, TooLarge, BufferSize, Layout };
  Kind kind = Kind::Decode;
  std::string text;     // Decode, Encode, Layout
  uint32_t width = 0;   // TooLarge
  uint32_t height = 0;  // TooLarge
  size_t expected = 0;  // BufferSize
  size_t given = 0;     // BufferSize

  std::string message() const;
};

// Width and height as the header declares them, read without decoding; none when the bytes do not
// start with a PNG signature and header chunk.
std::optional<std::pair<uint32_t, uint32_t>> declared_size(std::span<const uint8_t> bytes);

std::expected<RgbaImage, PngError> decode_png_rgba(std::span<const uint8_t> bytes);

// One uncompressed tEXt chunk per (keyword, text) pair, in order, before the image data.
std::expected<std::vector<uint8_t>, PngError> encode_png_rgba(
    uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
    std::span<const std::pair<std::string, std::string>> texts = {});

}  // namespace vl_render::png_io
