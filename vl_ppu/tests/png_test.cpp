/*
 * Checks the PNG encoder from two sides: byte by byte, by splitting its output into chunks and
 * walking the stored deflate blocks in IDAT, and end to end, by decoding it with libpng and
 * comparing the pixels with the palette table. Palette lookup and the fatal argument checks have
 * tests of their own.
 */
#include "vl_ppu/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "vl_ppu/palette.hpp"

using namespace vl_ppu;

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Splits a file into its chunks (no checks beyond the layout).
std::vector<Chunk> chunks(const std::vector<uint8_t>& file) {
  std::vector<Chunk> out;
  size_t at = 8;
  // A chunk without data still takes 12 bytes: length, type and CRC of 4 each. The stored length
  // counts the data alone, so the step is 12 + len.
  while (at + 12 <= file.size()) {
    uint32_t len = be32(file, at);
    Chunk c{std::string(file.begin() + at + 4, file.begin() + at + 8),
            std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + len)};
    out.push_back(std::move(c));
    at += 12 + len;
  }
  EXPECT_EQ(at, file.size());
  return out;
}

struct Stored {
  bool final;
  uint16_t len, nlen;
};

// Walks the stored deflate blocks of a zlib stream.
std::vector<Stored> stored_blocks(const std::vector<uint8_t>& z) {
  std::vector<Stored> out;
  // Skips the two-byte zlib header. Each stored block has a 5-byte head: a flag byte, then the
  // length and its complement, both low byte first.
  size_t at = 2;
  while (at + 5 <= z.size()) {
    Stored s{(z[at] & 1) != 0, uint16_t(z[at + 1] | z[at + 2] << 8), uint16_t(z[at + 3] | z[at + 4] << 8)};
    EXPECT_EQ(z[at] & ~1, 0) << "block type must be stored";
    out.push_back(s);
    at += 5 + s.len;
    if (s.final) break;
  }
  EXPECT_EQ(at + 4, z.size()) << "Adler-32 follows the last block";
  return out;
}

std::vector<uint8_t> picture(size_t w, size_t h, uint8_t seed) {
  std::vector<uint8_t> v(w * h);
  // At width 256 the term i * 5 repeats on every row, as 256 * 5 is 0 modulo 256, so the row term
  // i / w * 3 is what makes the rows differ. Values also go past 0x3F, which exercises the index
  // masking.
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 5 + i / w * 3 + seed);
  return v;
}

// Decodes with libpng into RGB; empty on any decoder error.
std::vector<uint8_t> decode_rgb(const std::vector<uint8_t>& file, uint32_t& w, uint32_t& h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
    ADD_FAILURE() << img.message;
    return {};
  }
  // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << img.message;
    return {};
  }
  w = img.width;
  h = img.height;
  return rgb;
}

}  // namespace

// The size is 8 signature + 25 IHDR + 12 IDAT framing + 2 zlib header + 5 per block + pixel data +
// 4 Adler-32 + 12 IEND. Pixel data is h * (1 + 3 * w), with one filter byte per row: 256x240 gives
// 184560, hence two full blocks and one of 53490. 28x771 gives exactly 65535 and must not add an
// empty block; 21x1024 gives one byte more and needs a second block.
TEST(Png, SizesAndBlockSplit) {
  struct Case {
    size_t w, h;
    size_t file_size;
    std::vector<uint16_t> blocks;
  } cases[] = {
      {1, 1, 72, {4}},
      {256, 240, 184638, {65535, 65535, 53490}},
      {28, 771, 8 + 25 + 12 + 2 + 5 + 65535 + 4 + 12, {65535}},
      {21, 1024, 8 + 25 + 12 + 2 + 10 + 65536 + 4 + 12, {65535, 1}},
  };
  for (const auto& c : cases) {
    auto file = png::encode_indexed_png_wh(c.w, c.h, picture(c.w, c.h, 0));
    EXPECT_EQ(file.size(), c.file_size) << c.w << "x" << c.h;
    auto cs = chunks(file);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].type, "IHDR");
    EXPECT_EQ(cs[1].type, "IDAT");
    EXPECT_EQ(cs[2].type, "IEND");
    EXPECT_TRUE(cs[2].data.empty());
    const auto& z = cs[1].data;
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    auto blocks = stored_blocks(z);
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.w << "x" << c.h;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].len, c.blocks[i]) << i;
      EXPECT_EQ(blocks[i].nlen, uint16_t(~c.blocks[i])) << i;
      EXPECT_EQ(blocks[i].final, i + 1 == blocks.size()) << i;
    }
  }
}

TEST(Png, OnePixelFile) {
  std::vector<uint8_t> one{0};
  auto file = png::encode_indexed_png_wh(1, 1, one);
  // Over the bytes 00 7C 7C 7C the first Adler sum runs 1, 125, 249, 373 and the second 1, 126,
  // 375, 748, stored as 0x02EC and then 0x0175.
  const std::vector<uint8_t> want_idat{
      0x78, 0x01,                    // zlib header
      0x01, 0x04, 0x00, 0xFB, 0xFF,  // final stored block of 4 bytes
      0x00, 0x7C, 0x7C, 0x7C,        // filter 0, palette entry $00
      0x02, 0xEC, 0x01, 0x75,        // Adler-32
  };
  auto cs = chunks(file);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[1].data, want_idat);
  const std::vector<uint8_t> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8), signature);
  // IEND is always the same 12 bytes.
  const std::vector<uint8_t> iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end()), iend);
}

TEST(Png, FrameHeader) {
  std::vector<uint8_t> frame(png::kFrameWidth * png::kFrameHeight, 0x0F);
  auto file = png::encode_indexed_png(std::span<const uint8_t, 61440>(frame));
  // Width 256 and height 240 are big-endian, followed by bit depth 8 and colour type 2, which is
  // RGB without a palette.
  const std::vector<uint8_t> want{0, 0, 0, 13, 'I', 'H', 'D', 'R', 0x00, 0x00, 0x01, 0x00, 0x00,
                                  0x00, 0x00, 0xF0, 0x08, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 8 + want.size()), want);
  EXPECT_EQ(file, png::encode_indexed_png_wh(256, 240, frame));
}

TEST(Png, DecodesToPaletteColours) {
  struct Case {
    size_t w, h;
    std::vector<uint8_t> indices;
  } cases[] = {
      {1, 1, {0x00}},
      {1, 1, {0x41}},
      {2, 2, {0x3F, 0x40, 0x80, 0xFF}},
      {256, 240, picture(256, 240, 7)},
      {256 + 16 * 3, 240, picture(304, 240, 1)},
      {28, 771, picture(28, 771, 2)},
      {21, 1024, picture(21, 1024, 3)},
  };
  for (const auto& c : cases) {
    auto file = png::encode_indexed_png_wh(c.w, c.h, c.indices);
    uint32_t w = 0, h = 0;
    auto rgb = decode_rgb(file, w, h);
    // A failed decode leaves w at 0, so the test stops here and never reaches the pixel loop.
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    ASSERT_EQ(rgb.size(), c.indices.size() * 3);
    for (size_t i = 0; i < c.indices.size(); ++i) {
      // Only the low six bits of an index count: 0x40 and 0x80 give entry 0, and 0xFF gives entry
      // 0x3F.
      palette::Rgb want = palette::kMaster[c.indices[i] & 0x3F];
      ASSERT_EQ((palette::Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), want)
          << c.w << "x" << c.h << " pixel " << i << " index " << int(c.indices[i]);
    }
  }
}

TEST(Palette, Entries) {
  struct Case {
    uint8_t index;
    uint32_t rgb;
  } cases[] = {
      {0x00, 0x7C7C7C}, {0x07, 0x881400}, {0x0C, 0x004058}, {0x0D, 0x000000}, {0x10, 0xBCBCBC},
      {0x17, 0xE45C10}, {0x1C, 0x008888}, {0x20, 0xF8F8F8}, {0x27, 0xFCA044}, {0x2D, 0x787878},
      {0x30, 0xFCFCFC}, {0x36, 0xF0D0B0}, {0x3C, 0x00FCFC}, {0x3D, 0xF8D8F8}, {0x3F, 0x000000},
      {0x41, 0x0000FC}, {0xFD, 0xF8D8F8},
  };
  for (const auto& c : cases) {
    palette::Rgb want{uint8_t(c.rgb >> 16), uint8_t(c.rgb >> 8), uint8_t(c.rgb)};
    EXPECT_EQ(palette::colour(c.index), want) << int(c.index);
  }
}

TEST(PngDeathTest, ContractBreaksEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    size_t w, h, len;
    const char* message;
  } cases[] = {
      {0, 240, 0, "PNG dimensions must be non-zero"},
      {256, 0, 0, "PNG dimensions must be non-zero"},
      {4, 4, 15, "indexed length != width\\*height"},
      {size_t(1) << 33, size_t(1) << 33, 0, "indexed length != width\\*height"},
  };
  // The zero cases pass length 0, which equals the product, so only the dimension check can catch
  // them. 2^33 * 2^33 wraps to 0 in 64 bits and would match the empty vector if the product were
  // not checked for overflow.
  for (const auto& c : cases) {
    std::vector<uint8_t> indices(c.len);
    EXPECT_EXIT(png::encode_indexed_png_wh(c.w, c.h, indices), testing::ExitedWithCode(101), c.message);
  }
}
