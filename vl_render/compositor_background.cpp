// The compositor's background stage: the tile entries' cells and CHR pixels per column, and the
// passes that draw them where no layer shows.
#include <algorithm>
#include <cstring>
#include <optional>

#include "vl_render/compositor_internal.hpp"

namespace vl_render::compositor {

void Compositor::resolve_columns() {
  // Locals: the byte stores into the columns could alias any member.
  const LineRecord& line = *line_;
  const vl_ppu::wide::MarginRow* row = row_;
  const vl_ppu::wide::EdgeFill edge = edge_;
  const std::span<const uint8_t> chr = in_->chr;
  const HdPack& pack = *in_->pack;
  const std::array<uint32_t, 64> colours = colours_;
  const ptrdiff_t p = pack_scale_;
  const int32_t margin = margin_px_;
  Column* columns = columns_.data();
  bool any_cell = false;
  bool boxed_seen = false;
  size_t boxed_first = 0, boxed_last = 0;
  Column prev;  // the previous column's, when it shows a tile
  bool have_prev = false;
  bool pattern_ok = false;  // chr_sub finds the entry's pattern row inside the CHR
  uint8_t pattern_lo = 0, pattern_hi = 0;
  for (size_t c = 0; c < width_; ++c) {
    const wide::BgTile bt = wide::wide_bg_tile(line, row, edge, int32_t(c) - margin);
    if (!bt.tile.valid || bt.tile.bank == 0xFF) {
      columns[c] = Column{};
      have_prev = false;
      continue;
    }
    Column col;
    col.entry = bt.tile;
    col.column = bt.column;
    const bool same = have_prev && same_entry(prev.entry, bt.tile);
    // The pattern row once per tile entry, its pixel per column.
    if (!same) {
      pattern_ok = wide::chr_sub(chr, bt.tile, 0).has_value();
      if (pattern_ok) {
        const size_t at = size_t{bt.tile.bank} * 4096 + size_t{bt.tile.tile} * 16 + bt.tile.fine_y;
        pattern_lo = chr[at];
        pattern_hi = chr[at + 8];
      }
    }
    const int bit = 7 - bt.column;
    col.value = pattern_ok ? uint8_t((((pattern_hi >> bit) & 1) << 1) | ((pattern_lo >> bit) & 1)) : 0;
    col.opaque = col.value != 0;
    col.nes = col.opaque ? colours[palette_colour(line, 4u * (bt.tile.palette & 3) + col.value)] : 0;
    // The cell of the previous column while the tile entry stays the same.
    if (same) {
      col.cell = prev.cell;
      col.cell_stride = prev.cell_stride;
      col.cell_src = prev.cell_src + (ptrdiff_t(bt.column) - prev.column) * p * 4;
    } else if ((col.cell = column_cell(pack, line, bt.tile)) != nullptr) {
      // The cell lies inside its image (checked at loading): rows are indexed directly.
      const CellPixels cp = pack.cell_pixels(*col.cell);
      col.cell_stride = size_t{cp.image->width} * 4;
      col.cell_src = cp.image->rgba.data() + (cp.y + size_t(p) * bt.tile.fine_y) * col.cell_stride +
                     (cp.x + size_t(p) * bt.column) * 4;
    }
    any_cell = any_cell || col.cell != nullptr;
    if (bt.tile.tile >= 0xCA && bt.tile.tile <= 0xCC) {
      if (!boxed_seen) boxed_first = c;
      boxed_last = c;
      boxed_seen = true;
    }
    columns[c] = col;
    prev = col;
    have_prev = true;
  }
  any_cell_ = any_cell;
  boxed_first_ = boxed_first;
  boxed_last_ = boxed_last;
  boxed_ = boxed_seen && boxed_last >= boxed_first + 8;
}

void Compositor::hd_tiles(int line) {
  if (!any_cell_) return;
  const uint32_t backdrop = colours_[line_->backdrop & 0x3F];
  const size_t dx = size_t{step_} * 4;
  for (size_t c = 0; c < width_; ++c) {
    const Column& col = columns_[c];
    if (col.cell == nullptr) continue;
    for (uint32_t j = 0; j < scale_; ++j) {
      const uint8_t* src = col.cell_src + size_t{step_} * j * col.cell_stride;
      uint8_t* dst = out_pixel(line, c, 0, j);
      for (uint32_t i = 0; i < scale_; ++i, src += dx) put(dst + 4 * i, src[3] ? opaque_word(src) : backdrop);
    }
  }
}

bool Compositor::layers_over(int line) {
  // Only back layers: nothing shows through an opaque NES background pixel.
  return background_span(line, 0, width_, !front_active_, true);
}

// What shows of columns c0 to c1 - 1 without layers: the cell's pixels (the backdrop where they
// are transparent), or without a cell the CHR pixel's colour or the backdrop. Unrolled for each
// scale. Fresh: the line has had no flat fill; the columns left alone get it here, and the result
// is whether any pixel differs from it.
template <uint32_t S, bool Fresh>
bool Compositor::tiles_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes) const {
  const size_t row_bytes = size_t{output_width()} * 4;
  const size_t step4 = size_t{step_} * 4;
  const uint32_t backdrop = colours_[line_->backdrop & 0x3F];
  const uint8_t* indexed = in_->pixels.data() + size_t(line) * width_;
  bool changed = false;
  uint8_t* column = out_pixel(line, c0, 0, 0);
  for (size_t c = c0; c < c1; ++c, column += 4 * S) {
    const Column& col = columns_[c];
    const uint32_t flat = Fresh ? colours_[indexed[c] & 0x3F] : 0;
    auto store = [&](uint8_t* dst, uint32_t w) {
      if constexpr (Fresh) changed = changed || w != flat;
      put(dst, w);
    };
    if (keep_opaque_nes && col.cell == nullptr && col.opaque) {
      if constexpr (Fresh) {
        for (uint32_t j = 0; j < S; ++j) {
#pragma GCC unroll 8
          for (uint32_t i = 0; i < S; ++i) put(column + j * row_bytes + 4 * i, flat);
        }
      }
      continue;
    }
    if (col.cell == nullptr) {
      const uint32_t nes = col.nes != 0 ? col.nes : backdrop;
      for (uint32_t j = 0; j < S; ++j) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) store(column + j * row_bytes + 4 * i, nes);
      }
      continue;
    }
    const bool opaque = col.cell->opaque;
    for (uint32_t j = 0; j < S; ++j) {
      uint8_t* dst = column + j * row_bytes;
      const uint8_t* cell = col.cell_src + size_t{step_} * j * col.cell_stride;
      if (opaque) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) store(dst + 4 * i, opaque_word(cell + step4 * i));
        continue;
      }
#pragma GCC unroll 8
      for (uint32_t i = 0; i < S; ++i) {
        const uint32_t w = pixel_word(cell + step4 * i);
        store(dst + 4 * i, w != 0 ? w : backdrop);
      }
    }
  }
  return changed;
}

bool Compositor::tiles(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool fresh) const {
  auto pass = [&]<uint32_t S>() {
    return fresh ? tiles_pass<S, true>(line, c0, c1, keep_opaque_nes) : tiles_pass<S, false>(line, c0, c1, keep_opaque_nes);
  };
  return with_scale(scale_, pass);
}

}  // namespace vl_render::compositor
