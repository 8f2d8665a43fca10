/*
 * Draws the quest timer and the developer displays over an RGBA picture, reading game RAM without
 * changing it. draw_overlays works in unscaled game pixels: it formats text, collects boxes
 * through dev_boxes, and sends everything down to Canvas::dot, which alone applies the horizontal
 * offset and the scale and drops what falls outside. Later drawing covers earlier drawing, so the
 * order of calls decides what stays visible.
 */
#include "vl_native/display_enh/overlays.hpp"

#include <fmt/format.h>

#include <array>

#include "vl_core/ram_map.hpp"

namespace ram_map = vl_core::ram_map;

namespace vl_native::display_enh {

namespace {

struct Glyph {
  char c;
  // Top to bottom, three bits a row with 4 as the left column: a row of 5 lights the left and
  // right columns.
  std::array<uint8_t, 5> rows;
};

constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0}}, {'-', {0, 0, 7, 0, 0}}, {'.', {0, 0, 0, 0, 2}}, {'0', {7, 5, 5, 5, 7}},
    {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}},
    {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {7, 4, 4, 4, 7}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {'H', {5, 5, 7, 5, 5}}, {'P', {7, 5, 7, 4, 4}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}},
};

// Frames x 1000000 per unit at 60.0988 frames a second.
constexpr uint64_t kPerHour = 216355680000;
constexpr uint64_t kPerMinute = 3605928000;
constexpr uint64_t kPerSecond = 60098800;
constexpr uint64_t kPerHundredth = 600988;

constexpr int kEnemySlots = 6;

// The formatted text in `buf`, cut at its size.
template <size_t N, class... A>
std::string_view format_into(char (&buf)[N], fmt::format_string<A...> f, A&&... args) {
  // At most N characters are written, with no terminator. The returned view points into buf, so it
  // must be used before buf is formatted into again.
  const auto r = fmt::format_to_n(buf, N, f, std::forward<A>(args)...);
  return std::string_view(buf, r.out);
}

void put(std::span<uint8_t> px, size_t at, Rgb c) {
  px[at] = c.r;
  px[at + 1] = c.g;
  px[at + 2] = c.b;
  px[at + 3] = 255;
}

}  // namespace

const uint8_t* glyph_rows(char32_t c) {
  for (const Glyph& g : kFont) {
    if (char32_t(static_cast<unsigned char>(g.c)) == c) return g.rows.data();
  }
  return nullptr;
}

void Canvas::dot(int32_t x, int32_t y, Rgb colour) {
  // The offset is added before scaling: x 10 with offset 5 at scale 3 fills output columns 45 to
  // 47.
  const int64_t gx = int64_t(x) + x_offset;
  if (gx < 0 || y < 0) return;
  const uint64_t s = scale < 1 ? 1 : scale;
  const uint64_t left = uint64_t(gx) * s;
  const uint64_t top = uint64_t(y) * s;
  // A block that crosses the right or bottom edge is dropped whole, not clipped.
  if (left + s > width || top + s > height) return;
  if (pixels.size() < uint64_t(width) * height * 4) return;
  for (uint64_t row = top; row < top + s; ++row) {
    for (uint64_t col = left; col < left + s; ++col) put(pixels, size_t((row * width + col) * 4), colour);
  }
}

void Canvas::glyphs(int32_t x, int32_t y, std::string_view utf8, Rgb colour) {
  int32_t start = x;
  for (size_t i = 0; i < utf8.size();) {
    // One decoded character per lead byte; continuation bytes belong to it.
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t c = lead;
    size_t len = 1;
    if (lead >= 0xC0) {
      len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      c = 0xFFFD;  // every multi-byte character lies outside the font
    }
    // Steps past the lead byte and at most len - 1 continuation bytes. A truncated sequence ends
    // at the first byte that is not a continuation, which is then decoded on its own.
    for (++i; --len > 0 && i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;) ++i;
    if (const uint8_t* rows = glyph_rows(c)) {
      for (int32_t r = 0; r < 5; ++r) {
        for (int32_t j = 0; j < 3; ++j) {
          if (rows[r] & (4 >> j)) dot(start + j, y + r, colour);
        }
      }
    }
    // Three columns and a gap. Characters without a glyph advance too, so they show as blanks.
    start += 4;
  }
}

void Canvas::text(int32_t x, int32_t y, std::string_view utf8, Rgb colour) {
  // The shadow goes first so that the coloured glyphs lie on top of it.
  glyphs(x + 1, y + 1, utf8, kBlack);
  glyphs(x, y, utf8, colour);
}

void dev_boxes(Ram ram, std::vector<DevBox>& out) {
  out.clear();
  if (ram[ram_map::kGameMode] != ram_map::mode::kSideView) return;
  // Sums wrap at 256 like the game's bytes, so adding 248 moves left by 8: 100 + 248 becomes 92.
  const auto add = [](uint8_t a, uint8_t b) { return int32_t(uint8_t(a + b)); };
  const uint8_t px = ram[ram_map::kHeroScreenX];
  out.push_back({.x = add(px, ram[ram_map::kFacing] == 2 ? 7 : 22),
                 .y = add(ram[ram_map::kHeroY], ram[ram_map::kCrouching] != 0 ? 2 : 17),
                 .w = 5,
                 .h = 12});
  const uint8_t sx = ram[ram_map::kSwordX];
  const uint8_t sy = ram[ram_map::kSwordY];
  if (sy < 0xF8) {
    out.push_back({.x = add(sx, sx < px ? 2 : 248),
                   .y = add(sy, (ram[ram_map::kHeroAction] & 0xFE) == 8 ? 0 : 7),
                   .w = 14,
                   .h = 3,
                   .weapon = true});
  }
  // Added to a world position, this gives a screen position. With the hero at world 288 and screen
  // 120 it is -168, so an enemy at world 336 lands at 168.
  const int32_t camera = int32_t(px) - (int32_t(ram[ram_map::kHeroXPage]) * 256 + ram[ram_map::kHeroXLow]);
  for (int k = 0; k < kEnemySlots; ++k) {
    if (ram[ram_map::kEnemyExists + k] == 0) continue;
    const int32_t ex = camera + int32_t(ram[ram_map::kEnemyXPage + k]) * 256 + ram[ram_map::kEnemyXLow + k];
    // Keeps a margin of 16 pixels on both sides of the 0 to 255 range.
    if (ex < -16 || ex > 271) continue;
    // Skipped enemies leave no entry, so the slot is stored for finding the hit points later.
    out.push_back({.x = ex, .y = ram[ram_map::kEnemyY + k], .w = 16, .h = 16, .enemy = true, .slot = uint8_t(k)});
  }
}

std::vector<DevBox> dev_boxes(Ram ram) {
  std::vector<DevBox> out;
  dev_boxes(ram, out);
  return out;
}

void timer_text(uint64_t frames, char (&out)[12]) {
  // Working in millionths of a frame keeps the arithmetic in integers. 3605 frames give
  // 00:00:59.98 and 3606 give 00:01:00.00; hours wrap at 100. The text is 11 characters, which
  // with the terminator fills the array.
  const uint64_t n = frames * 1000000;
  const auto r = fmt::format_to_n(out, sizeof out - 1, "{:02}:{:02}:{:02}.{:02}", (n / kPerHour) % 100,
                                  (n / kPerMinute) % 60, (n / kPerSecond) % 60, (n / kPerHundredth) % 100);
  *r.out = '\0';
}

void draw_overlays(Canvas& canvas, Ram ram, uint64_t frame, bool timer_running, uint64_t timer_frames,
                   const vl_core::enh::display::DisplayEnh& options, std::vector<DevBox>& boxes) {
  char buf[32];
  if (timer_running && options.quest_timer) {
    char t[12];
    timer_text(timer_frames, t);
    const std::string_view s(t);
    // Right-aligned: 11 characters of 4 pixels start at x 211, and the last shadow column is 254.
    canvas.text(255 - 4 * int32_t(s.size()), 1, s, kWhite);
  }
  if (options.dev_framecount) canvas.text(2, 1, format_into(buf, "F {}", frame), kWhite);
  if (options.dev_hitboxes || options.dev_xy || options.dev_hp) {
    // Outside side view the list comes back empty, so only the position text at the bottom can
    // still appear for these options.
    dev_boxes(ram, boxes);
    for (const DevBox& b : boxes) {
      if (options.dev_hitboxes && b.w > 0 && b.h > 0) {
        const Rgb c = b.enemy ? kRed : b.weapon ? kYellow : kGreen;
        for (int32_t i = 0; i < b.w; ++i) {
          canvas.dot(b.x + i, b.y, c);
          canvas.dot(b.x + i, b.y + b.h - 1, c);
        }
        for (int32_t j = 0; j < b.h; ++j) {
          canvas.dot(b.x, b.y + j, c);
          canvas.dot(b.x + b.w - 1, b.y + j, c);
        }
      }
      if (options.dev_xy && !b.weapon) {
        // A five-dot cross marks the box's top left corner, drawn after the outline so that it
        // stays visible.
        canvas.dot(b.x, b.y, kBlue);
        canvas.dot(b.x - 1, b.y, kBlue);
        canvas.dot(b.x + 1, b.y, kBlue);
        canvas.dot(b.x, b.y - 1, kBlue);
        canvas.dot(b.x, b.y + 1, kBlue);
      }
      if (options.dev_hp && b.enemy) {
        // Five glyph rows and the shadow leave one free row above the box: a box at y 20 gets its
        // text at 13. Near the top the text is held at 0.
        const int32_t y = b.y - 7 <= 0 ? 0 : b.y - 7;
        canvas.text(b.x, y, format_into(buf, "{}", ram[ram_map::kEnemyHp + b.slot]), kRed);
      }
    }
  }
  if (options.dev_xy) {
    const int x = int(ram[ram_map::kHeroXPage]) * 256 + ram[ram_map::kHeroXLow];
    // Hexadecimal is upper case because the font has no lower-case letters. Page 1 with low byte
    // 0x20 reads X 0120.
    canvas.text(2, 233, format_into(buf, "X {:04X} Y {:02X}", x, ram[ram_map::kHeroY]), kBlue);
  }
}

}  // namespace vl_native::display_enh
