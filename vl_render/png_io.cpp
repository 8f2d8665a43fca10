/*
 * Converts between PNG bytes in memory and tightly packed 8-bit RGBA through libpng. Both
 * directions set up a Codec, whose address libpng hands back to the callbacks, so input position,
 * output buffer and error text live there. Decoding checks chunk lengths first, then reads the
 * header, checks the size, reads the rows and widens them to four channels. Encoding checks
 * buffer, size and texts before libpng writes anything. Failures from libpng jump back into the
 * small setjmp functions, which return false, and the caller turns the stored message into a
 * PngError.
 */
#include "vl_render/png_io.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "vl_base/fatal.hpp"
#include "vl_base/text.hpp"

namespace vl_render::png_io {

// Rows are packed without padding: in an image 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3) *
// 4 = 92. Coordinates outside the image are a caller's mistake and go to fatal.
std::array<uint8_t, 4> RgbaImage::pixel(uint32_t x, uint32_t y) const {
  if (x >= width || y >= height) {
    vl_base::fatal(fmt::format("pixel ({}, {}) outside a {}x{} image", x, y, width, height));
  }
  const uint8_t* p = rgba.data() + (size_t{y} * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Each kind reads its own fields: width and height for TooLarge, given and expected for
// BufferSize, text for the others. Whoever builds an error has to fill the matching ones.
std::string PngError::message() const {
  switch (kind) {
    case Kind::Decode: return fmt::format("not a readable PNG: {}", text);
    case Kind::Encode: return fmt::format("PNG encode failed: {}", text);
    case Kind::TooLarge:
      return fmt::format("image is {}x{}; sheets may be at most {}x{}", width, height, kMaxSide, kMaxSide);
    case Kind::BufferSize: return fmt::format("RGBA buffer is {} bytes, expected {}", given, expected);
    case Kind::Layout: return fmt::format("unsupported PNG layout: {}", text);
  }
  return text;
}

namespace {

PngError text_error(PngError::Kind kind, std::string text) {
  PngError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// libpng reports errors through a longjmp back into the function that called setjmp. The functions
// that call setjmp below hold no objects with destructors, so the jump skips no clean-up; everything
// owned lives in the context, which the caller destroys.
struct Codec {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Picks the destroy call in the destructor, so it has to be set before the write struct is
  // created.
  bool writing = false;
  // A fixed array, so that on_error can keep the text without owning memory across the jump;
  // longer messages are cut to 255 characters.
  char message[256] = {};
  // reading
  const uint8_t* in = nullptr;
  size_t in_size = 0;
  // Stays at or below in_size, which keeps the subtraction in on_read from wrapping.
  size_t in_pos = 0;
  // writing
  std::vector<uint8_t>* out = nullptr;

  ~Codec() {
    // Creation can fail and leave png null; then there is nothing to release. A null info is
    // accepted by both destroy calls.
    if (!png) return;
    if (writing)
      png_destroy_write_struct(&png, &info);
    else
      png_destroy_read_struct(&png, &info, nullptr);
  }
};

// libpng requires that an error handler does not return. The message is copied first because the
// jump abandons the frames that raised it.
void on_error(png_structp png, png_const_charp msg) {
  auto* c = static_cast<Codec*>(png_get_error_ptr(png));
  std::snprintf(c->message, sizeof c->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

// Without a handler libpng would print warnings to stderr; this one drops them.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, size_t length) {
  auto* c = static_cast<Codec*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when all the requested bytes are there.
  if (c->in_size - c->in_pos < length) png_error(png, "unexpected end of file");
  std::memcpy(data, c->in + c->in_pos, length);
  c->in_pos += length;
}

void on_write(png_structp png, png_bytep data, size_t length) {
  auto* c = static_cast<Codec*>(png_get_io_ptr(png));
  c->out->insert(c->out->end(), data, data + length);
}

// Output goes straight into a vector, so there is nothing to flush.
void on_flush(png_structp) {}

// Reads the header and sets the transformations: palette and small depths to 8 bits, tRNS to alpha,
// 16-bit samples to their high byte.
bool read_header(Codec& c) {
  // Each function that can fail sets its own jump target, since jumping into a function that has
  // already returned is undefined.
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_set_user_limits(c.png, 0x7fffffff, 0x7fffffff);  // the side limit is checked by the caller
  png_set_chunk_malloc_max(c.png, kDecodeMemoryLimit);
  png_set_read_fn(c.png, &c, on_read);
  // Only the pixels are wanted: text, colour profiles and other chunks are skipped unread, so a
  // file of compressed text costs no inflating (transparency is still applied).
  png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(c.png, c.info);
  // Transformations have to be requested after png_read_info and before png_read_update_info. From
  // then on the info struct describes the converted rows, and the caller's row size, depth and
  // colour type rely on that.
  png_set_expand(c.png);
  png_set_strip_16(c.png);
  png_set_interlace_handling(c.png);
  png_read_update_info(c.png, c.info);
  return true;
}

bool read_rows(Codec& c, png_bytepp rows) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_read_image(c.png, rows);
  return true;
}

bool write_all(Codec& c, uint32_t width, uint32_t height, png_bytepp rows, png_textp texts, int count) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_set_write_fn(c.png, &c, on_write, on_flush);
  png_set_IHDR(c.png, c.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Texts are attached before png_write_info, so they land ahead of the image data.
  if (count > 0) png_set_text(c.png, c.info, texts, count);
  png_write_info(c.png, c.info);
  png_write_image(c.png, rows);
  png_write_end(c.png, nullptr);
  return true;
}

// libpng would silently rewrite a bad keyword and cut a text at a NUL; refuse both instead.
bool text_chunk_ok(const std::string& keyword, const std::string& text) {
  // PNG keywords are 1 to 79 bytes long, with no space at either end.
  if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ') return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    const auto c = uint8_t(keyword[i]);
    // Printable Latin-1 only: control bytes and the no-break space (160) are refused.
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    if (c == ' ' && i > 0 && keyword[i - 1] == ' ') return false;
  }
  return text.find('\0') == std::string::npos;
}

// libpng claims and clears a buffer of a chunk's declared length before reading it, so a file
// of a hundred bytes declaring a 2 GiB text chunk costs 2 GiB and seconds. A chunk other than
// image data that runs past the end of the file cannot be read whole: refuse it first. Image
// data is streamed, and nothing after a cut one can be reached.
std::optional<std::string> overlong_chunk(std::span<const uint8_t> b) {
  constexpr size_t kSignature = 8, kFrame = 12;  // length, type, CRC
  // The walk steps from chunk to chunk and stops when fewer than 8 bytes, a length and a type,
  // remain. Input shorter than the signature skips the loop and is left for libpng to refuse.
  for (size_t at = kSignature; b.size() >= kSignature && b.size() - at >= 8;) {
    const uint32_t len = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    const std::string type(b.begin() + long(at + 4), b.begin() + long(at + 8));
    // The sum is taken in 64 bits, as a length near 4 GiB plus 12 would wrap in 32. With 67 bytes
    // left, a chunk declaring 60 needs 72 and is refused.
    if (uint64_t(len) + kFrame > b.size() - at) {
      if (type == "IDAT") return std::nullopt;
      return fmt::format("chunk {} at byte {} declares {} bytes, more than the file holds",
                         vl_base::text::debug_quote(type), at, len);
    }
    if (type == "IEND") return std::nullopt;
    // Cannot pass the end, because the check above showed the whole chunk fits. IHDR at 8 with 13
    // data bytes leads to 8 + 12 + 13 = 33.
    at += kFrame + len;
  }
  return std::nullopt;
}

const char* depth_name(int depth) {
  switch (depth) {
    case 1: return "One";
    case 2: return "Two";
    case 4: return "Four";
    case 8: return "Eight";
    case 16: return "Sixteen";
  }
  return "unknown";
}

}  // namespace

// Reads the size from the first 24 bytes without decoding, so a caller can weigh the memory cost
// beforehand. Signature, IHDR length and type must match; the checksum and the size itself are not
// checked, so zero or huge sides are returned as declared.
std::optional<std::pair<uint32_t, uint32_t>> declared_size(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kHead[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (bytes.size() < 24 || !std::equal(std::begin(kHead), std::end(kHead), bytes.begin())) return std::nullopt;
  auto be32 = [&](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  return std::pair{be32(16), be32(20)};
}

std::expected<RgbaImage, PngError> decode_png_rgba(std::span<const uint8_t> bytes) {
  if (auto why = overlong_chunk(bytes)) return std::unexpected(text_error(PngError::Kind::Decode, *why));
  Codec c;
  c.in = bytes.data();
  c.in_size = bytes.size();
  c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, on_error, on_warning);
  if (!c.png) return std::unexpected(text_error(PngError::Kind::Decode, "out of memory"));
  c.info = png_create_info_struct(c.png);
  if (!c.info) return std::unexpected(text_error(PngError::Kind::Decode, "out of memory"));

  if (!read_header(c)) return std::unexpected(text_error(PngError::Kind::Decode, c.message));
  const uint32_t width = png_get_image_width(c.png, c.info);
  const uint32_t height = png_get_image_height(c.png, c.info);
  // Checked before the pixel buffer is allocated, so a header alone cannot demand memory beyond
  // the side limit.
  if (width > kMaxSide || height > kMaxSide) {
    PngError e;
    e.kind = PngError::Kind::TooLarge;
    e.width = width;
    e.height = height;
    return std::unexpected(e);
  }

  const size_t row_bytes = png_get_rowbytes(c.png, c.info);
  std::vector<uint8_t> buffer(row_bytes * height, 0);
  std::vector<png_bytep> rows(height);
  // libpng writes through these pointers into buffer, so buffer must not be resized until the rows
  // are read.
  for (uint32_t y = 0; y < height; ++y) rows[y] = buffer.data() + size_t(y) * row_bytes;
  if (!read_rows(c, rows.data())) return std::unexpected(text_error(PngError::Kind::Decode, c.message));

  const int depth = png_get_bit_depth(c.png, c.info);
  const int colour = png_get_color_type(c.png, c.info);
  if (depth != 8)
    return std::unexpected(
        text_error(PngError::Kind::Layout, fmt::format("bit depth {} after STRIP_16", depth_name(depth))));

  const size_t pixels = size_t(width) * height;
  RgbaImage img{width, height, {}};
  switch (colour) {
    case PNG_COLOR_TYPE_RGBA: img.rgba = std::move(buffer); break;
    case PNG_COLOR_TYPE_RGB:
      // Three bytes in become four out: a 2x2 image has 12 bytes, 4 pixels and 16 RGBA bytes. The
      // minimum keeps the copy inside both buffers.
      img.rgba.resize(std::min(buffer.size() / 3, pixels) * 4);
      for (size_t i = 0; i * 4 < img.rgba.size(); ++i) {
        std::memcpy(&img.rgba[i * 4], &buffer[i * 3], 3);
        img.rgba[i * 4 + 3] = 255;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      img.rgba.resize(std::min(buffer.size() / 2, pixels) * 4);
      for (size_t i = 0; i * 4 < img.rgba.size(); ++i) {
        // Grey goes to all three colour channels, while the second byte carries the alpha.
        const uint8_t g = buffer[i * 2];
        img.rgba[i * 4] = img.rgba[i * 4 + 1] = img.rgba[i * 4 + 2] = g;
        img.rgba[i * 4 + 3] = buffer[i * 2 + 1];
      }
      break;
    case PNG_COLOR_TYPE_GRAY:
      img.rgba.resize(std::min(buffer.size(), pixels) * 4);
      for (size_t i = 0; i * 4 < img.rgba.size(); ++i) {
        img.rgba[i * 4] = img.rgba[i * 4 + 1] = img.rgba[i * 4 + 2] = buffer[i];
        img.rgba[i * 4 + 3] = 255;
      }
      break;
    case PNG_COLOR_TYPE_PALETTE:
      return std::unexpected(text_error(PngError::Kind::Layout, "indexed output after EXPAND"));
    default:
      return std::unexpected(text_error(PngError::Kind::Layout, fmt::format("colour type {}", colour)));
  }
  // Holds every layout to exactly four bytes per pixel, which pixel() depends on for its indexing.
  if (img.rgba.size() != pixels * 4)
    return std::unexpected(text_error(
        PngError::Kind::Decode, fmt::format("decoded {} bytes for a {}x{} image", img.rgba.size(), width, height)));
  return img;
}

std::expected<std::vector<uint8_t>, PngError> encode_png_rgba(
    uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
    std::span<const std::pair<std::string, std::string>> texts) {
  const uint64_t pixels = uint64_t(width) * height;
  // Clamped because the product can wrap: 2^31 x 2^31 pixels times 4 is 2^64, which becomes 0 in
  // 64 bits and would match an empty buffer.
  const size_t expected = pixels > SIZE_MAX / 4 ? SIZE_MAX : size_t(pixels) * 4;
  if (rgba.size() != expected) {
    PngError e;
    e.kind = PngError::Kind::BufferSize;
    e.expected = expected;
    e.given = rgba.size();
    return std::unexpected(e);
  }
  if (width > kMaxSide || height > kMaxSide) {
    PngError e;
    e.kind = PngError::Kind::TooLarge;
    e.width = width;
    e.height = height;
    return std::unexpected(e);
  }

  // Declared before the Codec that points to it, so it is destroyed after it.
  std::vector<uint8_t> out;
  Codec c;
  c.writing = true;
  c.out = &out;
  c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, on_error, on_warning);
  if (!c.png) return std::unexpected(text_error(PngError::Kind::Encode, "out of memory"));
  c.info = png_create_info_struct(c.png);
  if (!c.info) return std::unexpected(text_error(PngError::Kind::Encode, "out of memory"));

  for (const auto& [keyword, text] : texts)
    if (!text_chunk_ok(keyword, text))
      return std::unexpected(text_error(PngError::Kind::Encode, "tEXt: invalid keyword or text for " + vl_base::text::debug_quote(keyword)));
  // The entries borrow the strings in texts rather than copying them, so texts has to stay alive
  // and unchanged until write_all returns.
  std::vector<png_text> chunks(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    chunks[i] = png_text{};
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = const_cast<char*>(texts[i].first.c_str());
    chunks[i].text = const_cast<char*>(texts[i].second.c_str());
    chunks[i].text_length = texts[i].second.size();
  }
  // libpng takes row pointers as writable but only reads them when writing.
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(rgba.data()) + size_t(y) * width * 4;
  if (!write_all(c, width, height, rows.data(), chunks.data(), int(chunks.size())))
    return std::unexpected(text_error(PngError::Kind::Encode, c.message));
  return out;
}

}  // namespace vl_render::png_io
