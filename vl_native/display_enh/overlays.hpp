#pragma once
// The timer and debug overlays drawn on the finished picture: the play-time clock, the frame
// number, side-view hit boxes, position markers and enemy hit points, in a 3 x 5 font.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vl_core/enh/display.hpp"
#include "vl_core/game.hpp"

namespace vl_native::display_enh {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{252, 252, 252};
inline constexpr Rgb kBlue{64, 216, 248};
inline constexpr Rgb kRed{248, 56, 56};
inline constexpr Rgb kYellow{248, 216, 64};
inline constexpr Rgb kGreen{64, 240, 64};

// The rows of a glyph, top to bottom; bit 2 is the left column. None for a character outside
// the font.
const uint8_t* glyph_rows(char32_t c);

// A drawing view over an RGBA picture. Coordinates are NES pixels of the 256 x 240 game area:
// x = 0 is its left edge, a widescreen margin lies at negative x and at x of 256 and more.
struct Canvas {
  std::span<uint8_t> pixels;  // RGBA, R first
  uint32_t width = 0;         // output pixels
  uint32_t height = 0;
  uint32_t scale = 1;     // output pixels per NES pixel, at least 1
  int32_t x_offset = 0;   // NES pixels of left margin before the game area

  // Paints the scale x scale block of one NES pixel, opaque; a block that does not fit whole
  // is left out.
  void dot(int32_t x, int32_t y, Rgb colour);
  // A black shadow one pixel down and right, then the text; character i starts at x + 4i.
  void text(int32_t x, int32_t y, std::string_view utf8, Rgb colour);

 private:
  void glyphs(int32_t x, int32_t y, std::string_view utf8, Rgb colour);
};

struct DevBox {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool enemy = false;
  uint8_t slot = 0;  // enemy slot 0-5
  bool weapon = false;
  friend bool operator==(const DevBox&, const DevBox&) = default;
};

using Ram = std::span<const uint8_t, vl_core::ram::kRamBytes>;

// Side view only (RAM $0736 = 11): the player's box, the sword's while it is out, then one per
// live enemy slot whose screen x lies in -16..=271. Appends to `out` (emptied first).
void dev_boxes(Ram ram, std::vector<DevBox>& out);
std::vector<DevBox> dev_boxes(Ram ram);

// "{:02}:{:02}:{:02}.{:02}" hours, minutes, seconds and hundredths of the frames at 60.0988 per
// second, in integer arithmetic.
void timer_text(uint64_t frames, char (&out)[12]);

// Draws the overlays the options switch on. `boxes` is scratch, reused from call to call.
void draw_overlays(Canvas& canvas, Ram ram, uint64_t frame, bool timer_running, uint64_t timer_frames,
                   const vl_core::enh::display::DisplayEnh& options, std::vector<DevBox>& boxes);

}  // namespace vl_native::display_enh
