// The widescreen picture: n tile columns of margin on each side of the 256
// columns the game draws, painted from tile references and sprites that the
// game side supplies for each line of the completed frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vl_ppu/margin_sprite.hpp"
#include "vl_ppu/record.hpp"
#include "vl_ppu/state.hpp"

namespace vl_ppu::wide {

using margin_sprite::MarginSprite;
using record::FrameRecord;
using record::LineRecord;
using record::SpriteRef;
using record::TileRef;

inline constexpr uint8_t kMaxTiles = 20;
inline constexpr int kMaxMarginPx = 8 * kMaxTiles;

// Margin row entries.
inline constexpr int kLeftFirst = 0;    // entry k: fetch column -(k + 1)
inline constexpr int kRightFirst = 21;  // entry 21 + k: fetch column 32 + k
inline constexpr int kLeftEdge = 42;    // stand-ins for fetch columns 0 and 1
inline constexpr int kRightEdge = 44;   // stand-ins for fetch columns 31 and 32
inline constexpr int kRowEntries = 46;

struct MarginRow {
  uint8_t valid = 0;  // 1 when the row carries margin data for its line
  std::array<TileRef, kRowEntries> entries{};
};

struct Margins {
  uint8_t tiles = 0;  // margin tile columns per side, at most 20
  bool fill_left = false;   // repaint the left edge the game hides
  bool fill_right = false;  // repaint the right edge the game masks with sprites
  bool margin_sprites = false;  // margin sprites may paint into the left edge
  std::array<MarginRow, record::kLines> rows{};
  std::vector<MarginSprite> sprites;  // priority order, first drawn wins

  explicit Margins(uint8_t tiles = 0);
};

// Row-major colour indices; screen column x of line y (x from -8n to
// 255 + 8n) is byte y * width + x + 8n.
struct WideFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 256;
  uint32_t height = 240;

  // A zeroed frame for min(n, 20) columns a side.
  explicit WideFrame(uint8_t n = 0);
  // Keeps the bytes already there; truncates or zero-extends to the new size.
  void resize(uint8_t n);
  uint8_t at(int line, int x) const { return pixels[size_t(line) * width + size_t(x + margin())]; }
  int margin() const { return (static_cast<int>(width) - 256) / 2; }
};

// The edge decision for one line.
struct EdgeFill {
  int32_t left_end = 0;
  int32_t right_start = 256;
  bool left = false;
  bool right = false;
  friend bool operator==(const EdgeFill&, const EdgeFill&) = default;
};

struct BgTile {
  TileRef tile;
  uint8_t column = 0;  // pixel column within the tile, 0-7
};

struct WindowSprite {
  SpriteRef sprite;
  uint8_t value = 0;  // 1-3
};

struct CoveringSprite {
  size_t index = 0;  // in Margins::sprites
  int32_t x = 0;
  SpriteRef sprite;
};

// "off"/"none" 0, "16:10" 8, "16:9" 11, "21:9" 19, or a count 0-20
// (optional leading '+'); no value for anything else.
std::optional<uint8_t> preset_tiles(std::string_view text);

// Background tile and pixel column at screen column x of a line.
BgTile wide_bg_tile(const LineRecord& line, const MarginRow* row, const EdgeFill& edge, int32_t x);

// Pixel value 0-3 of a tile's pattern row at column s; none for a blank
// reference or a pattern outside the CHR bytes.
std::optional<uint8_t> chr_sub(std::span<const uint8_t> chr, const TileRef& tile, int s);

EdgeFill edge_fill(const FrameRecord& rec, const Margins& margins, int line,
                   std::span<const uint8_t> chr);

// The first window sprite with an opaque pixel at column x of a line.
std::optional<WindowSprite> window_sprite_pixel(const FrameRecord& rec, int line,
                                                std::span<const uint8_t> chr,
                                                const EdgeFill& edge, int32_t x);

// Whether the right edge repaint leaves this window sprite out.
bool edge_drops_window_sprite(const EdgeFill& edge, const SpriteRef& sprite,
                              std::span<const SpriteRef> line_sprites,
                              std::span<const uint8_t> chr);

// Whether a margin sprite at sprite_x may paint column x (margin m pixels).
bool margin_sprite_paints(int32_t x, int32_t sprite_x, int32_t m, bool left_permission,
                          bool right);

// The margin sprites that cover a line, in list order.
std::vector<CoveringSprite> margin_sprite_rows(const Margins& margins, int line,
                                               const LineRecord& rec);
// The same into a caller-owned list (emptied first), which allocates only when it must grow.
void margin_sprite_rows(const Margins& margins, int line, const LineRecord& rec,
                        std::vector<CoveringSprite>& out);

// Composes the widened frame from the 256-column frame, its record and the margins.
void render_wide_indexed(std::span<const uint8_t, state::kFrameBytes> frame,
                         const FrameRecord& rec, const Margins& margins,
                         std::span<const uint8_t> chr, WideFrame& out);

}  // namespace vl_ppu::wide
