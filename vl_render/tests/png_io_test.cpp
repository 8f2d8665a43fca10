/*
 * Checks PNG encoding and decoding against each other and against files built by other means.
 * Layouts other than plain RGBA are written with libpng directly from an Input; unusual chunk
 * sequences come from splitting a finished file into chunks, changing the list and assembling it
 * again with new checksums. Decoded pictures are compared as 8-bit RGBA whatever the source layout
 * was. Failures are compared by kind and by the start of the message, which leaves the wording of
 * libpng's own errors open.
 */
#include "vl_render/png_io.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <string>
#include <vector>

#include "vl_base/hash.hpp"

using namespace vl_render::png_io;

namespace {

// One picture for libpng_write, filled by position in the tests' brace lists, so the order of the
// fields matters. The rows must have equal length and the height must not be 0, because the row
// length is worked out as rows.size() / height.
struct Input {
  uint32_t width = 0, height = 0;
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::vector<uint8_t> rows;           // packed rows as libpng expects them
  std::vector<png_color> palette;      // palette pictures
  std::vector<uint8_t> trns;           // palette alphas
};

// libpng calls this for each piece of output; the io pointer is the vector passed to
// png_set_write_fn, and the pieces are appended in order.
void to_vector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// The setjmp frame holds nothing with a destructor.
bool write_with_libpng(png_structp png, png_infop info, const Input& in, png_bytepp rows, std::vector<uint8_t>* out) {
  // A libpng error jumps back here with a nonzero value and skips the code in between. The vectors
  // therefore live in the caller, which is left by an ordinary return and can still free the
  // libpng structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, to_vector, nullptr);
  // Raises the limits to 2^31 - 1, the largest side the PNG format allows, so this writer adds no
  // tighter bound of its own.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, in.width, in.height, in.depth, in.colour,
               in.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and alphas have to be set before png_write_info, which writes the chunks that precede
  // the image data. There may be fewer alphas than palette entries; the remaining entries count as
  // opaque.
  if (!in.palette.empty()) png_set_PLTE(png, info, in.palette.data(), int(in.palette.size()));
  if (!in.trns.empty()) png_set_tRNS(png, info, in.trns.data(), int(in.trns.size()), nullptr);
  png_write_info(png, info);
  // Takes the whole picture at once and runs the Adam7 passes itself, so interlaced input needs no
  // special row order.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Writes a PNG of any layout with libpng itself.
std::vector<uint8_t> libpng_write(const Input& in) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // For the 4097-pixel wide 1-bit picture this is 513 * 16 / 16 = 513 bytes, that is 4097 bits
  // rounded up to whole bytes.
  const size_t stride = in.rows.size() / in.height;
  std::vector<png_bytep> rows(in.height);
  for (uint32_t y = 0; y < in.height; ++y) rows[y] = const_cast<uint8_t*>(in.rows.data()) + y * stride;
  const bool ok = write_with_libpng(png, info, in, rows.data(), &out);
  // Runs after success and failure alike, since write_with_libpng reports an error by its return
  // value.
  png_destroy_write_struct(&png, &info);
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // here and the caller receives an empty file.
  if (!ok) ADD_FAILURE() << "libpng could not write the test picture";
  return ok ? out : std::vector<uint8_t>{};
}

// The i / 13 term keeps the bytes from repeating every 256: byte 0 is the seed, while byte 256 is
// 1792 + 19 + seed, which wraps to seed + 19. Shifted or swapped rows therefore show up in a
// comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 13 + seed);
  return v;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Starts after the 8 signature bytes and steps by 12 + len: length, type and checksum take 4 bytes
// each. An IHDR with 13 data bytes at offset 8 puts the next chunk at 33. The checksum is dropped,
// and the file has to be complete because the declared length is used as it stands.
std::vector<Chunk> chunks(const std::vector<uint8_t>& file) {
  std::vector<Chunk> out;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t len = be32(file, at);
    out.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                   std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + len)});
    at += 12 + len;
  }
  return out;
}

// The reverse of chunks(): lengths and checksums are computed afresh, so a changed chunk list
// still gives a file with matching CRCs. The CRC covers type and data but not the length.
std::vector<uint8_t> assemble(const std::vector<Chunk>& cs) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : cs) {
    const uint32_t len = uint32_t(c.data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(len >> s));
    std::vector<uint8_t> body(c.type.begin(), c.type.end());
    body.insert(body.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = vl_base::hash::crc32(body);
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
  }
  return out;
}

TEST(PngRoundTrip, EncodeThenDecodeGivesTheSameBytes) {
  // Includes a single pixel, odd sizes, and the 4096 limit reached in one direction at a time.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {17, 5}, {256, 240}, {4096, 1}, {1, 4096}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // Alpha varies along with the colours, so the colour of a nearly transparent pixel has to
    // survive unchanged too.
    const auto rgba = pattern(size_t(w) * h * 4, uint8_t(w + h));
    auto file = encode_png_rgba(w, h, rgba);
    ASSERT_TRUE(file) << file.error().message();
    auto img = decode_png_rgba(*file);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    EXPECT_EQ(img->rgba, rgba);
  }
}

TEST(PngRoundTrip, LargestPicture) {
  const auto rgba = pattern(size_t(4096) * 4096 * 4, 1);
  auto file = encode_png_rgba(4096, 4096, rgba);
  ASSERT_TRUE(file) << file.error().message();
  auto img = decode_png_rgba(*file);
  ASSERT_TRUE(img) << img.error().message();
  // Compared as a plain bool, so a mismatch in these 64 MiB prints no pixel bytes.
  EXPECT_TRUE(img->rgba == rgba);
}

struct LayoutCase {
  const char* name;
  Input input;
  std::vector<uint8_t> rgba;
};

TEST(PngDecode, LayoutsBecomeRgba) {
  const std::vector<png_color> pal = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  // Packed samples start at the high bits: 0b00011000 at 2 bits holds the indices 0, 1, 2 and two
  // bits of padding, and each 1-bit row starts on a new byte. 16-bit samples are cut, not rounded:
  // 0x12FF becomes 0x12, and 0x7FFF becomes 0x7F. Two alphas for three palette entries leave the
  // third at 255.
  const LayoutCase cases[] = {
      {"palette with tRNS", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2}, pal, {0, 128}},
       {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}},
      {"palette without tRNS", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {2, 1, 0}, pal, {}},
       {70, 80, 90, 255, 40, 50, 60, 255, 10, 20, 30, 255}},
      {"2-bit palette", {3, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {0b00'01'10'00}, pal, {}},
       {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}},
      {"16-bit RGB keeps the high bytes", {2, 1, PNG_COLOR_TYPE_RGB, 16, false,
       {0x12, 0xFF, 0x34, 0x00, 0x56, 0x80, 0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03}, {}, {}},
       {0x12, 0x34, 0x56, 255, 0xAB, 0xCD, 0xEF, 255}},
      {"16-bit grey with alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {0x7F, 0xFF, 0x40, 0xFF}, {}, {}},
       {0x7F, 0x7F, 0x7F, 0x40}},
      {"1-bit grey", {3, 2, PNG_COLOR_TYPE_GRAY, 1, false, {0b10100000, 0b01000000}, {}, {}},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
      {"8-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {9, 200}, {}, {}}, {9, 9, 9, 255, 200, 200, 200, 255}},
      {"grey with alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {50, 60}, {}, {}}, {50, 50, 50, 60}},
      {"RGB", {1, 1, PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3}, {}, {}}, {1, 2, 3, 255}},
      {"interlaced RGB", {2, 2, PNG_COLOR_TYPE_RGB, 8, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {}},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = libpng_write(c.input);
    ASSERT_FALSE(file.empty());
    auto img = decode_png_rgba(file);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, c.input.width);
    EXPECT_EQ(img->height, c.input.height);
    EXPECT_EQ(img->rgba, c.rgba);
  }
}

TEST(PngDecode, AnimatedPictureGivesTheFirstImage) {
  const std::vector<uint8_t> first = {1, 2, 3, 4}, second = {9, 9, 9, 9};
  auto a = encode_png_rgba(1, 1, first);
  auto b = encode_png_rgba(1, 1, second);
  ASSERT_TRUE(a && b);
  auto cs = chunks(*a);
  // The indices below rely on the encoder giving exactly IHDR, IDAT and IEND here.
  ASSERT_EQ(cs[1].type, "IDAT");
  // Two frames, then a play count of 0, which means looping without end.
  std::vector<uint8_t> actl = {0, 0, 0, 2, 0, 0, 0, 0};
  std::vector<uint8_t> fctl(26, 0);
  fctl[7] = 1, fctl[11] = 1;  // 1 x 1
  // An fdAT chunk is a sequence number followed by the same compressed data an IDAT would hold.
  // The numbers run across fcTL and fdAT together: 0 and 1 for the two fcTL chunks, 2 here.
  std::vector<uint8_t> fdat = {0, 0, 0, 2};
  const auto later = chunks(*b)[1].data;
  fdat.insert(fdat.end(), later.begin(), later.end());
  auto fctl2 = fctl;
  fctl2[3] = 1;
  const std::vector<Chunk> apng = {cs[0], {"acTL", actl}, {"fcTL", fctl}, cs[1], {"fcTL", fctl2}, {"fdAT", fdat}, cs[2]};
  auto img = decode_png_rgba(assemble(apng));
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->rgba, first);
}

// Chunks other than the pixels and their transparency are skipped unread, broken ones too: a
// compressed text that is no zlib stream, a colour profile, a private chunk.
TEST(PngDecode, MetadataChunksAreSkipped) {
  const std::vector<png_color> pal = {{10, 20, 30}, {40, 50, 60}};
  auto file = libpng_write({2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, pal, {77}});
  auto cs = chunks(file);
  ASSERT_EQ(cs[0].type, "IHDR");
  // Keyword "k", its terminating zero, compression method 0, then bytes that do not form a zlib
  // stream.
  const std::vector<uint8_t> not_zlib = {'k', 0, 0, 1, 2, 3, 4, 5};
  const std::vector<Chunk> extra = {{"zTXt", not_zlib}, {"iCCP", not_zlib}, {"tEXt", {'k', 0, 'v'}}, {"prVt", {1}}};
  // Placed straight after IHDR, since a colour profile has to come before the palette.
  cs.insert(cs.begin() + 1, extra.begin(), extra.end());
  auto img = decode_png_rgba(assemble(cs));
  ASSERT_TRUE(img) << img.error().message();
  // The alpha of 77 shows that tRNS is still read while the chunks around it are skipped.
  EXPECT_EQ(img->rgba, (std::vector<uint8_t>{10, 20, 30, 77, 40, 50, 60, 255}));
}

TEST(PngDecode, Failures) {
  auto good = encode_png_rgba(2, 2, pattern(16, 0));
  ASSERT_TRUE(good);
  std::vector<uint8_t> truncated(good->begin(), good->begin() + long(good->size() / 2));
  std::vector<uint8_t> bad_crc = *good;
  // The IHDR data fills bytes 16 to 28 and its checksum 29 to 32, so the header fields stay intact
  // and just the CRC no longer matches.
  bad_crc[30] ^= 0xFF;  // inside the IHDR chunk
  auto wide = libpng_write({4097, 16, PNG_COLOR_TYPE_GRAY, 1, false, std::vector<uint8_t>(513 * 16), {}, {}});
  auto tall = libpng_write({1, 5000, PNG_COLOR_TYPE_GRAY, 1, false, std::vector<uint8_t>(5000), {}, {}});
  // A text chunk declaring 2 GiB in a file of a hundred bytes: refused before libpng claims it.
  std::vector<uint8_t> overlong = assemble({chunks(*good)[0]});
  // The length 0x7A000000 is 2046820352, and the chunk starts at 8 + 25 = 33, the two numbers
  // expected in the message below.
  for (int x : {0x7A, 0x00, 0x00, 0x00, int('z'), int('T'), int('X'), int('t'), int('k'), 0, 0}) overlong.push_back(uint8_t(x));
  // Image data cut short is streamed: libpng's own error.
  std::vector<uint8_t> short_idat = assemble({chunks(*good)[0]});
  for (int x : {0x7A, 0x00, 0x00, 0x00, int('I'), int('D'), int('A'), int('T'), 0x78, 0x9C}) short_idat.push_back(uint8_t(x));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    PngError::Kind kind;
    std::string message;  // a prefix of the message
  };
  const Case cases[] = {
      {"empty", {}, PngError::Kind::Decode, "not a readable PNG: "},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, PngError::Kind::Decode, "not a readable PNG: "},
      {"cut short", truncated, PngError::Kind::Decode, "not a readable PNG: "},
      {"damaged header", bad_crc, PngError::Kind::Decode, "not a readable PNG: "},
      {"too wide", wide, PngError::Kind::TooLarge, "image is 4097x16; sheets may be at most 4096x4096"},
      {"too tall", tall, PngError::Kind::TooLarge, "image is 1x5000; sheets may be at most 4096x4096"},
      {"chunk past the end", overlong, PngError::Kind::Decode,
       "not a readable PNG: chunk \"zTXt\" at byte 33 declares 2046820352 bytes"},
      {"image data past the end", short_idat, PngError::Kind::Decode, "not a readable PNG: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_png_rgba(c.bytes);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind, c.kind);
    EXPECT_EQ(img.error().message().substr(0, c.message.size()), c.message) << img.error().message();
    // For decode errors the general prefix is not enough; some cause has to follow it.
    if (c.kind == PngError::Kind::Decode) {
      EXPECT_GT(img.error().message().size(), c.message.size());
    }
  }
}

TEST(PngEncode, Failures) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    PngError::Kind kind;
    std::string message;
  };
  // The buffer size is checked before the picture size, so the huge picture with no bytes reports
  // the buffer. Its byte count would overflow 64 bits and is held at the maximum, 2^64 - 1. The
  // 4097 case passes a buffer of the right size to reach the size limit, and 0 x 0 passes both
  // checks and fails in the encoding itself.
  const Case cases[] = {
      {2, 2, 15, PngError::Kind::BufferSize, "RGBA buffer is 15 bytes, expected 16"},
      {2, 2, 17, PngError::Kind::BufferSize, "RGBA buffer is 17 bytes, expected 16"},
      {UINT32_MAX, UINT32_MAX, 0, PngError::Kind::BufferSize, "RGBA buffer is 0 bytes, expected 18446744073709551615"},
      {4097, 1, 4097 * 4, PngError::Kind::TooLarge, "image is 4097x1; sheets may be at most 4096x4096"},
      {0, 0, 0, PngError::Kind::Encode, "PNG encode failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto file = encode_png_rgba(c.w, c.h, std::vector<uint8_t>(c.bytes));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, c.kind);
    EXPECT_EQ(file.error().message().substr(0, c.message.size()), c.message);
  }
}

TEST(PngEncode, TextChunksComeInOrderBeforeTheImageData) {
  const std::vector<std::pair<std::string, std::string>> texts = {{"Comment", "first"}, {"Source", "second one"}};
  auto file = encode_png_rgba(1, 1, std::vector<uint8_t>{1, 2, 3, 4}, texts);
  ASSERT_TRUE(file) << file.error().message();
  std::vector<std::string> types;
  std::vector<std::string> text_bodies;
  for (const Chunk& c : chunks(*file)) {
    types.push_back(c.type);
    if (c.type == "tEXt") text_bodies.emplace_back(c.data.begin(), c.data.end());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "IDAT", "IEND"}));
  // The explicit lengths keep the zero between keyword and text: 7 + 1 + 5 = 13 and 6 + 1 + 10 =
  // 17.
  EXPECT_EQ(text_bodies, (std::vector<std::string>{std::string("Comment\0first", 13), std::string("Source\0second one", 17)}));
  const auto ihdr = chunks(*file)[0].data;
  EXPECT_EQ(ihdr[8], 8);   // bit depth
  EXPECT_EQ(ihdr[9], 6);   // RGBA
  EXPECT_EQ(ihdr[12], 0);  // not interlaced
}

TEST(PngEncode, TextChunksLibpngWouldRewriteAreRefused) {
  const std::pair<std::string, std::string> bad[] = {
      {"", "no keyword"},         {std::string(80, 'k'), "long keyword"}, {" lead", "space"},
      {"trail ", "space"},        {"two  spaces", "x"},                   {"ctl\x01", "x"},
      {"Comment", std::string("nul\0inside", 10)},
  };
  for (const auto& pair : bad) {
    SCOPED_TRACE(pair.first);
    auto file = encode_png_rgba(1, 1, std::vector<uint8_t>{1, 2, 3, 4}, std::span(&pair, 1));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, PngError::Kind::Encode);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(file.error().message().rfind("PNG encode failed: tEXt: invalid keyword or text for ", 0), 0u);
  }
  // 79 bytes is the longest keyword PNG permits; the table above has 80 refused.
  const std::pair<std::string, std::string> longest{std::string(79, 'k'), "fine"};
  EXPECT_TRUE(encode_png_rgba(1, 1, std::vector<uint8_t>{1, 2, 3, 4}, std::span(&longest, 1)));
}

}  // namespace
