/*
 * Writes colour-index pictures as PNG files without compressing them. encode_indexed_png_wh checks
 * the dimensions, expands the indices to RGB rows through the palette, wraps the rows in a zlib
 * stream with zlib_stored, and frames the results with png_chunk. PNG's own integers are
 * big-endian and go through put_be32, while the deflate block lengths are little-endian and use
 * put_le16. The size constants let the zlib and file buffers be reserved at their exact final
 * size.
 */
#include "vl_ppu/png.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vl_base/bytes.hpp"
#include "vl_base/fatal.hpp"
#include "vl_base/hash.hpp"
#include "vl_ppu/palette.hpp"

namespace vl_ppu::png {
namespace {

using vl_base::bytes::put_le16;

constexpr std::array<uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr ChunkType kIhdr{'I', 'H', 'D', 'R'};
constexpr ChunkType kIdat{'I', 'D', 'A', 'T'};
constexpr ChunkType kIend{'I', 'E', 'N', 'D'};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
constexpr size_t kStoredMax = 65535;   // bytes in one stored deflate block
constexpr size_t kStoredHeader = 5;    // BFINAL/BTYPE byte, LEN, NLEN

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Rounds up, so 65536 bytes need 2 blocks. Empty data still gets one, because a deflate stream
// must contain a final block.
size_t stored_blocks(size_t raw_len) { return raw_len == 0 ? 1 : (raw_len + kStoredMax - 1) / kStoredMax; }

// zlib header $78 $01 (deflate, 32 KiB window), stored blocks, Adler-32 of the data.
std::vector<uint8_t> zlib_stored(std::span<const uint8_t> raw) {
  size_t blocks = stored_blocks(raw.size());
  std::vector<uint8_t> z;
  z.reserve(2 + blocks * kStoredHeader + raw.size() + 4);
  z.push_back(0x78);
  z.push_back(0x01);
  size_t pos = 0;
  for (size_t i = 0; i < blocks; ++i) {
    size_t n = std::min(kStoredMax, raw.size() - pos);
    // The low bit marks the last block; type bits of 0 mean stored.
    z.push_back(i + 1 == blocks ? 1 : 0);
    put_le16(z, uint16_t(n));
    // NLEN is the one's complement of LEN: a 5-byte block has 05 00 FA FF.
    put_le16(z, uint16_t(~n));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  }
  put_be32(z, vl_base::hash::adler32(raw));
  return z;
}

}  // namespace

// The data must not point into out, whose storage may move while the chunk is appended.
void png_chunk(const ChunkType& type, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  put_be32(out, uint32_t(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, vl_base::hash::crc32_update(vl_base::hash::crc32(type), data));
}

std::vector<uint8_t> encode_indexed_png_wh(size_t width, size_t height, std::span<const uint8_t> indices) {
  if (width == 0 || height == 0) vl_base::fatal("PNG dimensions must be non-zero");
  // The division tests for overflow first, so the product is computed only when it fits; it relies
  // on the zero check above.
  if (width > std::numeric_limits<size_t>::max() / height || indices.size() != width * height)
    vl_base::fatal(fmt::format("assertion failed: indexed length != width*height ({} != {} x {})", indices.size(),
                               width, height));
  if (width > std::numeric_limits<uint32_t>::max()) vl_base::fatal("width fits u32");
  if (height > std::numeric_limits<uint32_t>::max()) vl_base::fatal("height fits u32");

  // One filter byte 0 per row, then RGB per pixel.
  std::vector<uint8_t> raw;
  // A 256 x 240 picture takes 240 * 769 = 184560 bytes, which zlib_stored splits into 3 blocks.
  raw.reserve(height * (3 * width + 1));
  for (size_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint8_t index : indices.subspan(y * width, width)) {
      palette::Rgb c = palette::colour(index);
      raw.push_back(c.r);
      raw.push_back(c.g);
      raw.push_back(c.b);
    }
  }
  std::vector<uint8_t> zlib = zlib_stored(raw);

  std::vector<uint8_t> ihdr;
  ihdr.reserve(13);
  put_be32(ihdr, uint32_t(width));
  put_be32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter method, no interlace

  std::vector<uint8_t> out;
  out.reserve(kSignature.size() + 3 * kChunkOverhead + ihdr.size() + zlib.size());
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  png_chunk(kIhdr, ihdr, out);
  png_chunk(kIdat, zlib, out);
  png_chunk(kIend, {}, out);
  return out;
}

std::vector<uint8_t> encode_indexed_png(std::span<const uint8_t, kFrameWidth * kFrameHeight> indices) {
  return encode_indexed_png_wh(kFrameWidth, kFrameHeight, indices);
}

}  // namespace vl_ppu::png
