// The picture unit's account of one frame, line by line: which background
// tiles were fetched, which registers and palette were in force, and which
// sprites were drawn, so that readers can replay the frame with other art.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vl_ppu::record {

inline constexpr int kLines = 240;
inline constexpr int kFetchesPerLine = 34;

// One background tile reference. The pattern row of a valid reference lies at
// CHR byte bank * 4096 + tile * 16 + fine_y (low plane) and 8 bytes later.
struct TileRef {
  uint8_t valid = 0;
  uint8_t bank = 255;  // 4 KiB CHR bank of the slot used; 255 = none
  uint8_t tile = 0;
  uint8_t palette = 0;  // background sub-palette 0-3
  uint8_t fine_y = 0;
  uint8_t name_table = 0;  // bits 10-11 of v
  uint8_t coarse_x = 0;
  uint8_t coarse_y = 0;

  friend bool operator==(const TileRef&, const TileRef&) = default;
};

// One sprite drawn on one line.
struct SpriteRef {
  uint8_t hflip = 0;
  uint8_t vflip = 0;
  uint8_t behind = 0;
  uint8_t tall = 0;  // 8x16 mode at the time
  uint8_t oam_index = 0;
  uint8_t x = 0;
  uint8_t bank = 255;
  uint8_t tile = 0;      // tile actually used (top or bottom of an 8x16 pair)
  uint8_t fine_row = 0;  // row within that tile after vertical flip
  uint8_t row = 0;       // row within the sprite before flip
  uint8_t palette = 0;   // sprite sub-palette 0-3

  friend bool operator==(const SpriteRef&, const SpriteRef&) = default;
};

struct LineRecord {
  std::array<TileRef, kFetchesPerLine> tiles{};
  uint16_t v_start = 0;
  std::array<uint8_t, 2> chr_bank{255, 255};
  std::array<uint8_t, 32> palette{};
  uint16_t sprite_first = 0;
  bool valid = false;       // drawn in this frame; the rest means nothing otherwise
  bool changed = false;     // a fetch-affecting write after the line started
  bool recoloured = false;  // mask or palette changed after the first pixel
  bool overflow = false;
  uint8_t finex_start = 0;
  uint8_t finex_end = 0;
  uint8_t ctrl = 0;
  uint8_t mask = 0;
  uint8_t backdrop = 0x0F;
  uint8_t sprite_count = 0;
};

struct FrameRecord {
  std::array<LineRecord, kLines> lines{};
  std::vector<SpriteRef> sprites;  // all drawn lines, line by line, OAM order within
  uint16_t lines_drawn = 0;        // stops at 65535

  // 240 blank lines and an empty sprite list with room for 512 entries.
  FrameRecord();

  // The sprites of a drawn line; empty for a line not drawn this frame.
  std::span<const SpriteRef> sprites_on(int line) const;

  // Every line marked not drawn, sprite list emptied, line counter 0.
  void blank();

  // Anything recorded since the last blanking.
  bool holds_anything() const { return lines_drawn != 0 || !sprites.empty(); }
};

}  // namespace vl_ppu::record
