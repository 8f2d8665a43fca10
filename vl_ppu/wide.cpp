/*
 * Builds a wider picture around a finished 256-column frame, using what was recorded for a line
 * plus extra margin tiles and sprites. render_wide_indexed drives the work: it copies the window,
 * asks edge_fill which edge columns need repainting, then paints margin background, repainted
 * edges and margin sprites in that order. wide_bg_tile maps a screen column to a tile and chr_sub
 * turns that into a pixel value, where 0 is transparent. The EdgeFill of a line has to be computed
 * first, because background lookup, sprite dropping and clipping all depend on it.
 */
#include "vl_ppu/wide.hpp"

#include <algorithm>

#include "vl_base/text.hpp"

namespace vl_ppu::wide {

namespace {

constexpr TileRef kBlank{};

// Low and high plane bytes of a pattern row, when both lie inside the CHR bytes.
std::optional<std::pair<uint8_t, uint8_t>> planes(std::span<const uint8_t> chr, uint8_t bank,
                                                  uint8_t tile, uint8_t fine) {
  if (bank == 255) return std::nullopt;
  // A 4096-byte bank holds 16 bytes per tile, low plane first and high plane 8 bytes later.
  // Checking the high byte's index covers the low one as well.
  const size_t lo = size_t{bank} * 4096 + size_t{tile} * 16 + fine;
  if (lo + 8 >= chr.size()) return std::nullopt;
  return std::pair{chr[lo], chr[lo + 8]};
}

uint8_t pixel_of(std::pair<uint8_t, uint8_t> p, int s) {
  const int bit = 7 - s;
  return static_cast<uint8_t>((((p.second >> bit) & 1) << 1) | ((p.first >> bit) & 1));
}

// An opaque sprite row at X 248 in front of the background: the game's right-edge mask.
bool masking_sprite(const SpriteRef& s, std::span<const uint8_t> chr) {
  if (s.x != 248 || s.behind) return false;
  auto p = planes(chr, s.bank, s.tile, s.fine_row);
  // A pixel is opaque when either plane has its bit set, so the two bytes joined must give $FF for
  // a row without holes.
  return p && (p->first | p->second) == 0xFF;
}

const TileRef& fetched(const LineRecord& line, int c) {
  // Columns outside the fetch list give the shared blank tile, which has static storage and so can
  // be returned by reference.
  return (c >= 0 && c < record::kFetchesPerLine) ? line.tiles[c] : kBlank;
}

// Entry e of the row when it is valid, else the line's fetch column c.
const TileRef& entry_or_fetch(const LineRecord& line, const MarginRow& row, int e, int c) {
  // The fetch column is not range-checked here; callers pass 0, 1, 31 or 32.
  return row.entries[e].valid ? row.entries[e] : line.tiles[c];
}

uint8_t grey(uint8_t colour, uint8_t mask) { return (mask & 1) ? (colour & 0x30) : colour; }

// The sprite reference a margin sprite shows on a line, when it covers the line.
std::optional<SpriteRef> covering(const MarginSprite& ms, int line, const LineRecord& rec) {
  const bool tall = (rec.ctrl & 0x20) != 0;
  const int y = ms.y;
  const int height = tall ? 16 : 8;
  if (!(y < line && line < y + height + 1)) return std::nullopt;
  const int slot = tall ? (ms.tile & 1) : ((rec.ctrl >> 3) & 1);
  const uint8_t bank = rec.chr_bank[slot];
  if (bank == 255) return std::nullopt;
  const int row = line - y - 1;
  const bool vflip = (ms.attributes & 0x80) != 0;
  SpriteRef s;
  s.hflip = (ms.attributes >> 6) & 1;
  s.vflip = vflip ? 1 : 0;
  s.behind = (ms.attributes >> 5) & 1;
  s.tall = tall ? 1 : 0;
  s.bank = bank;
  s.row = static_cast<uint8_t>(row);
  s.palette = ms.attributes & 3;
  if (tall) {
    // The flip turns the full 16 rows before the tile is chosen, so it swaps the two halves too:
    // row 0 becomes 15, which is the odd tile, row 7.
    const int r = vflip ? 15 - row : row;
    s.tile = static_cast<uint8_t>((ms.tile & 0xFE) + (r >= 8 ? 1 : 0));
    s.fine_row = static_cast<uint8_t>(r & 7);
  } else {
    s.tile = ms.tile;
    s.fine_row = static_cast<uint8_t>(vflip ? 7 - row : row);
  }
  return s;
}

// Background pixel value (0 when blank or outside the CHR bytes) and its colour.
struct BgPixel {
  uint8_t value;
  uint8_t colour;
};

BgPixel bg_pixel(const LineRecord& line, const MarginRow& row, const EdgeFill& edge,
                 std::span<const uint8_t> chr, int32_t x) {
  const BgTile t = wide_bg_tile(line, &row, edge, x);
  const auto v = chr_sub(chr, t.tile, t.column);
  if (!v || *v == 0) return {0, line.backdrop};
  return {*v, grey(line.palette[4 * (t.tile.palette & 3) + *v], line.mask)};
}

}  // namespace

Margins::Margins(uint8_t t) : tiles(std::min(t, kMaxTiles)) {}

WideFrame::WideFrame(uint8_t n) { resize(n); }

void WideFrame::resize(uint8_t n) {
  const uint32_t w = 256 + 16 * uint32_t{std::min(n, kMaxTiles)};
  // Skips the work when the size already fits. Otherwise bytes keep their buffer position, not
  // their screen position, so the caller must redraw.
  if (width == w && pixels.size() == size_t{w} * 240) return;
  width = w;
  height = 240;
  pixels.resize(size_t{w} * 240, 0);
}

std::optional<uint8_t> preset_tiles(std::string_view text) {
  const std::string_view s = vl_base::text::trim(text);
  auto is = [&](std::string_view word) {
    return std::equal(s.begin(), s.end(), word.begin(), word.end(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
  };
  if (is("off") || is("none")) return 0;
  if (s == "16:10") return 8;
  if (s == "16:9") return 11;
  if (s == "21:9") return 19;
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    // Checked after each digit, so value is at most 255 before the next step and cannot overflow
    // however long the text is.
    if (value > 255) return std::nullopt;
  }
  if (value > kMaxTiles) return std::nullopt;
  return static_cast<uint8_t>(value);
}

BgTile wide_bg_tile(const LineRecord& line, const MarginRow* row, const EdgeFill& edge, int32_t x) {
  const int32_t p = x + (line.finex_start & 7);
  // Rounding down matters left of the window: x -4 with fine X 3 gives p -1, which must be tile
  // -1, column 7. A division would give tile 0.
  const int32_t c = p >> 3;  // toward minus infinity
  const auto column = static_cast<uint8_t>(p & 7);
  if (!(line.mask & 0x08)) return {kBlank, column};
  const MarginRow* r = (row != nullptr && row->valid) ? row : nullptr;
  if (x < 0) {
    if (r == nullptr || c < -21) return {kBlank, column};
    // With fine scroll, tile 0 begins left of the window: at fine X 3, columns -3 to -1 still
    // belong to it.
    if (c == 0) return {entry_or_fetch(line, *r, kLeftEdge, 0), column};
    return {r->entries[kLeftFirst - c - 1], column};
  }
  if (x > 255) {
    // A 20-tile margin ends at column 415, and 415 + 7 = 422 lies in tile 52, so fine scroll needs
    // one entry more than the margin has tiles.
    if (r == nullptr || c > 52) return {kBlank, column};
    return {r->entries[kRightFirst + (c - 32)], column};
  }
  // Tested before the left clip, because a repaint has to show the columns that the clip hides.
  if (edge.left && x < edge.left_end) {
    if (r != nullptr && (c == 0 || c == 1)) return {entry_or_fetch(line, *r, kLeftEdge + c, c), column};
    return {fetched(line, c), column};
  }
  if (x < 8 && !(line.mask & 0x02)) return {kBlank, column};
  if (edge.right && x >= edge.right_start) {
    if (r != nullptr && (c == 31 || c == 32)) {
      return {entry_or_fetch(line, *r, kRightEdge + (c - 31), c), column};
    }
    return {fetched(line, c), column};
  }
  return {fetched(line, c), column};
}

std::optional<uint8_t> chr_sub(std::span<const uint8_t> chr, const TileRef& tile, int s) {
  if (!tile.valid) return std::nullopt;
  auto p = planes(chr, tile.bank, tile.tile, tile.fine_y);
  if (!p) return std::nullopt;
  return pixel_of(*p, s & 7);
}

EdgeFill edge_fill(const FrameRecord& rec, const Margins& margins, int line,
                   std::span<const uint8_t> chr) {
  const LineRecord& l = rec.lines[line];
  const MarginRow& row = margins.rows[line];
  EdgeFill e;
  if (!l.valid || !(l.mask & 0x08) || !row.valid) return e;
  const int f = l.finex_start & 7;
  e.left = margins.fill_left && !(l.mask & 0x06);
  if (e.left) {
    e.left_end = 8;
    // Tile 1 ends at p 15, so the repaint stops before column 16 - f, on a tile boundary. With f 3
    // that is 13.
    if (row.entries[kLeftEdge].valid && row.entries[kLeftEdge + 1].valid) e.left_end = 16 - f;
  }
  if (margins.fill_right && (l.mask & 0x10)) {
    const auto sprites = rec.sprites_on(line);
    e.right = std::any_of(sprites.begin(), sprites.end(),
                          [&](const SpriteRef& s) { return masking_sprite(s, chr); });
  }
  if (e.right) {
    e.right_start = 248;
    // Tile 31 begins at p 248, which is column 248 - f, or 245 with f 3.
    if (row.entries[kRightEdge].valid && row.entries[kRightEdge + 1].valid) e.right_start = 248 - f;
  }
  return e;
}

bool edge_drops_window_sprite(const EdgeFill& edge, const SpriteRef& sprite,
                              std::span<const SpriteRef> line_sprites,
                              std::span<const uint8_t> chr) {
  if (!edge.right || sprite.x < 248) return false;
  if (masking_sprite(sprite, chr)) return true;
  // Where this sprite's right-hand neighbour lands when X wraps past 255.
  return std::any_of(line_sprites.begin(), line_sprites.end(), [&](const SpriteRef& o) {
    // The neighbour would start at X + 8, and X + 8 - 256 is X - 248: for X 250 that is 2.
    return o.oam_index != sprite.oam_index && o.x == sprite.x - 248 && o.row == sprite.row;
  });
}

std::optional<WindowSprite> window_sprite_pixel(const FrameRecord& rec, int line,
                                                std::span<const uint8_t> chr,
                                                const EdgeFill& edge, int32_t x) {
  const LineRecord& l = rec.lines[line];
  if (x < 0 || x > 255 || !l.valid || !(l.mask & 0x10)) return std::nullopt;
  if (x < 8 && !(l.mask & 0x04) && !edge.left) return std::nullopt;
  const auto sprites = rec.sprites_on(line);
  for (const SpriteRef& s : sprites) {
    if (x < s.x || x > s.x + 7) continue;
    if (edge_drops_window_sprite(edge, s, sprites, chr)) continue;
    auto p = planes(chr, s.bank, s.tile, s.fine_row);
    if (!p) continue;
    const int col = x - s.x;
    const uint8_t v = pixel_of(*p, s.hflip ? 7 - col : col);
    if (v == 0) continue;
    // The first opaque pixel in list order wins, even if that sprite is behind the background. The
    // caller settles that question, so a hidden sprite still blocks later ones.
    return WindowSprite{s, v};
  }
  return std::nullopt;
}

bool margin_sprite_paints(int32_t x, int32_t sprite_x, int32_t m, bool left_permission,
                          bool right) {
  if ((x >= -m && x < 0) || (x >= 256 && x < 256 + m)) return true;
  if (x >= 0 && x < 8) return sprite_x < 0 && left_permission;
  if (x >= 248 && x < 256) return sprite_x >= 248 && right;
  return false;
}

std::vector<CoveringSprite> margin_sprite_rows(const Margins& margins, int line,
                                               const LineRecord& rec) {
  std::vector<CoveringSprite> out;
  margin_sprite_rows(margins, line, rec, out);
  return out;
}

void margin_sprite_rows(const Margins& margins, int line, const LineRecord& rec,
                        std::vector<CoveringSprite>& out) {
  out.clear();
  for (size_t i = 0; i < margins.sprites.size(); ++i) {
    if (auto s = covering(margins.sprites[i], line, rec)) {
      out.push_back({i, margins.sprites[i].x, *s});
    }
  }
}

void render_wide_indexed(std::span<const uint8_t, state::kFrameBytes> frame,
                         const FrameRecord& rec, const Margins& margins,
                         std::span<const uint8_t> chr, WideFrame& out) {
  // Clamped again because the margin width indexes the fixed-size taken array below.
  const uint8_t n = std::min(margins.tiles, kMaxTiles);
  const int m = 8 * n;
  out.resize(n);
  const size_t width = out.width;

  for (int y = 0; y < record::kLines; ++y) {
    uint8_t* px = out.pixels.data() + size_t(y) * width + m;  // screen column 0
    std::copy_n(frame.begin() + y * state::kWidth, state::kWidth, px);
    const LineRecord& l = rec.lines[y];
    const MarginRow& row = margins.rows[y];
    // Without a record, a margin row or background the margins get plain backdrop, and edge
    // repaint and margin sprites are skipped.
    if (!l.valid || !row.valid || !(l.mask & 0x08)) {
      std::fill(px - m, px, l.backdrop);
      std::fill(px + 256, px + 256 + m, l.backdrop);
      continue;
    }
    const EdgeFill e = edge_fill(rec, margins, y, chr);

    for (int x = -m; x < 0; ++x) px[x] = bg_pixel(l, row, e, chr, x).colour;
    for (int x = 256; x < 256 + m; ++x) px[x] = bg_pixel(l, row, e, chr, x).colour;

    // The copied frame holds finished colours, so an edge pixel is rebuilt from the record:
    // background first, then the window sprite unless it is behind an opaque background pixel.
    auto recompose = [&](int x) {
      const BgPixel bg = bg_pixel(l, row, e, chr, x);
      const auto s = window_sprite_pixel(rec, y, chr, e, x);
      if (s && !(s->sprite.behind && bg.value != 0)) {
        px[x] = grey(l.palette[16 + 4 * (s->sprite.palette & 3) + s->value], l.mask);
      } else {
        px[x] = bg.colour;
      }
    };
    if (e.left) {
      for (int x = 0; x < e.left_end; ++x) recompose(x);
    }
    if (e.right) {
      for (int x = std::max(e.right_start, 0); x < 256; ++x) recompose(x);
    }

    if (margins.sprites.empty()) continue;
    // With sprites hidden at the left edge, the second condition matches the one for the left
    // repaint, so margin sprites enter columns 0-7 only when these are redrawn.
    const bool permission =
        margins.margin_sprites && ((l.mask & 0x04) || (margins.fill_left && !(l.mask & 0x02)));
    std::array<bool, 256 + 2 * kMaxMarginPx> taken{};
    auto mark = [&](int x) -> bool& { return taken[size_t(x + m)]; };
    // Window sprites claim their columns first, so a margin sprite cannot cover them.
    if (permission) {
      for (int x = 0; x < 8; ++x) {
        if (window_sprite_pixel(rec, y, chr, e, x)) mark(x) = true;
      }
    }
    if ((l.mask & 0x18) != 0x18) continue;
    for (const MarginSprite& ms : margins.sprites) {
      const auto s = covering(ms, y, l);
      if (!s) continue;
      const auto p = planes(chr, s->bank, s->tile, s->fine_row);
      for (int i = 0; i < 8; ++i) {
        const int x = ms.x + i;
        // This test must come before mark(x), since it also keeps x within -m to 255 + m, the
        // range the array is indexed by.
        if (!margin_sprite_paints(x, ms.x, m, permission, e.right) || !p) continue;
        const uint8_t v = pixel_of(*p, s->hflip ? 7 - i : i);
        if (v == 0 || mark(x)) continue;
        // The column is claimed before the background test, so a sprite hidden behind the
        // background still blocks later margin sprites there.
        mark(x) = true;
        if (s->behind && bg_pixel(l, row, e, chr, x).value != 0) continue;
        px[x] = grey(l.palette[16 + 4 * s->palette + v], l.mask);
      }
    }
  }
}

}  // namespace vl_ppu::wide
