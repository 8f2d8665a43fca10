// The compositor's background stage: the layer plans and their sources per line, the tile
// entries' cells and CHR pixels per column, and the passes that draw them.
#include <algorithm>
#include <cstring>
#include <optional>

#include "vl_render/compositor_internal.hpp"

namespace vl_render::compositor {

namespace {

// The unrolled passes: `pass` called with the output scale as a constant.
template <class Pass>
bool with_scale(uint32_t scale, Pass& pass) {
  switch (scale) {
    case 1: return pass.template operator()<1>();
    case 2: return pass.template operator()<2>();
    case 3: return pass.template operator()<3>();
    case 4: return pass.template operator()<4>();
    case 5: return pass.template operator()<5>();
    case 6: return pass.template operator()<6>();
    case 7: return pass.template operator()<7>();
    default: return pass.template operator()<8>();
  }
}

}  // namespace

void Compositor::build_plans() {
  const HdPack& pack = *in_->pack;
  const int64_t p = pack_scale_;
  for (size_t k = 0; k < pack.layers.size() && plans_.size() < kMaxPlans; ++k) {
    const pack::Layer& layer = pack.layers[k];
    if (in_->scene) {
      const SceneInfo& s = *in_->scene;
      if ((layer.world && *layer.world != s.world) || (layer.region && *layer.region != s.region) ||
          (layer.scene && *layer.scene != s.scene)) {
        continue;
      }
    } else if (layer.world || layer.region || layer.scene) {
      continue;
    }
    if (layer.background_tile) {
      const pack::BackgroundTile& bt = *layer.background_tile;
      if (bt.y >= 240) continue;  // x is a byte: always inside the window
      const LineRecord& l = in_->record.lines[bt.y];
      if (!l.valid || (l.mask & 0x01) || l.recoloured || !(l.mask & 0x08)) continue;
      if (l.changed && l.finex_start != l.finex_end) continue;
      if (bt.x < 8 && !(l.mask & 0x02)) continue;
      const TileRef& e = l.tiles[(bt.x + (l.finex_start & 7)) / 8];
      if (!e.valid || e.bank != bt.page || e.tile != bt.tile) continue;
      if (bt.colors && sub_triple(l, e.palette & 3) != *bt.colors) continue;
    }
    const png_io::RgbaImage& image = pack.images[layer.image];
    const int64_t camera = in_->scene ? in_->scene->camera_x : 0;
    LayerPlan plan;
    plan.x = p * layer.x - floor_div(p * camera * layer.scroll, 100);
    plan.y = p * layer.y;
    plan.width = image.width;
    plan.height = image.height;
    plan.layer = static_cast<uint16_t>(k);
    plan.image = layer.image;
    plan.front = layer.front;
    plan.repeat = layer.repeat_x;
    plan.over_tiles = !layer.over_tiles.empty();
    plan.pixels = image.rgba.data();
    plans_.push_back(plan);
    // A plan whose image lies wholly above, below or beside the frame counts towards the cap
    // but is never looked at again.
    const int64_t left = p * -int64_t{margin_px_}, right = p * (int64_t{width_} - margin_px_);
    const bool rows = plan.y < p * 240 && plan.y + int64_t{plan.height} > 0;
    const bool columns = plan.repeat || (plan.x < right && plan.x + int64_t{plan.width} > left);
    if (rows && columns && plan.width > 0) showing_.push_back(static_cast<uint16_t>(plans_.size() - 1));
  }
}

void Compositor::layer_rows(int line) {
  back_active_ = front_active_ = false;
  back_on_.clear();
  front_on_.clear();
  n_sources_ = n_front_sources_ = 0;
  for (const uint16_t k : showing_) {
    const LayerPlan& plan = plans_[k];
    bool covers = false;
    for (uint32_t j = 0; j < scale_; ++j) {
      const int64_t r = int64_t{pack_scale_} * line + int64_t{step_} * j - plan.y;
      const bool on = r >= 0 && r < int64_t{plan.height};
      layer_rows_[j + scale_ * k] = on ? static_cast<int32_t>(4 * int64_t{plan.width} * r) : -1;
      row_ptrs_[k * kMaxScale + j] = on ? plan.pixels + layer_rows_[j + scale_ * k] : nullptr;
      covers = covers || on;
    }
    if (!covers) continue;
    (plan.front ? front_active_ : back_active_) = true;
    (plan.front ? front_on_ : back_on_).push_back(k);
  }
  if (back_active_ || front_active_) line_sources();
}

void Compositor::line_sources() {
  const HdPack& pack = *in_->pack;
  const int64_t p = pack_scale_;
  const int64_t step = step_;
  const int64_t shift = margin_px_;
  bool folding = false;  // the last source is a constant run that the next plan may join
  auto add = [&](uint16_t k) {
    const LayerPlan& plan = plans_[k];
    const uint8_t* const* rows = &row_ptrs_[size_t{k} * kMaxScale];
    Source src;
    if (plan.repeat && plan.width == 1 && !plan.over_tiles) {
      for (uint32_t j = 0; j < scale_; ++j) src.words[j] = rows[j] != nullptr ? pixel_word(rows[j]) : 0;
      if (folding) {
        Source& run = sources_[n_sources_ - 1];
        for (uint32_t j = 0; j < scale_; ++j) run.words[j] = run.words[j] != 0 ? run.words[j] : src.words[j];
        return;
      }
      src.constant = true;
      src.last = width_ - 1;
      sources_[n_sources_++] = src;
      folding = true;
      return;
    }
    src.last = width_ - 1;
    if (!plan.repeat) {
      // Column c shows pack x from p (c - M) to p (c - M) + p - step.
      const int64_t lo = ceil_div(plan.x - (p - step), p) + shift;
      const int64_t hi = floor_div(plan.x + int64_t{plan.width} - 1, p) + shift;
      if (hi < 0 || lo > int64_t(width_) - 1 || lo > hi) return;  // shows nowhere: the run goes on
      src.first = size_t(std::max<int64_t>(lo, 0));
      src.last = size_t(std::min<int64_t>(hi, int64_t(width_) - 1));
    }
    src.rows = rows;
    src.over = plan.over_tiles ? &pack.layers[plan.layer].over_tiles : nullptr;
    src.x = plan.x;
    src.width = plan.width;
    src.repeat = plan.repeat;
    sources_[n_sources_++] = src;
    folding = false;
  };
  // A constant run that is transparent on every sub-row shows nowhere.
  auto drop_clear_runs = [&](size_t from) {
    size_t kept = from;
    for (size_t m = from; m < n_sources_; ++m) {
      const Source& src = sources_[m];
      const bool clear = src.constant && std::all_of(src.words.begin(), src.words.begin() + scale_,
                                                     [](uint32_t w) { return w == 0; });
      if (!clear) sources_[kept++] = src;
    }
    n_sources_ = kept;
  };
  auto reach = [&](size_t from, size_t& first, size_t& last) {
    first = width_;
    last = 0;
    for (size_t m = from; m < n_sources_; ++m) {
      first = std::min(first, sources_[m].first);
      last = std::max(last, sources_[m].last);
    }
  };
  for (size_t m = front_on_.size(); m-- > 0;) add(front_on_[m]);
  drop_clear_runs(0);
  n_front_sources_ = n_sources_;
  reach(0, front_first_, front_last_);
  folding = false;
  for (size_t m = back_on_.size(); m-- > 0;) add(back_on_[m]);
  drop_clear_runs(n_front_sources_);
  reach(n_front_sources_, back_first_, back_last_);
}

void Compositor::fallback_layers(int line) {
  layer_rows(line);
  if (!back_active_) return;
  const uint8_t* src = in_->pixels.data() + size_t(line) * width_;
  for (size_t c = 0; c < width_; ++c) {
    if ((src[c] & 0x3F) != line_->backdrop) continue;
    for (uint32_t j = 0; j < scale_; ++j) {
      uint8_t* dst = out_pixel(line, c, 0, j);
      for (uint32_t i = 0; i < scale_; ++i) {
        const int64_t x = int64_t{pack_scale_} * (int64_t(c) - margin_px_) + int64_t{step_} * i;
        if (auto p = back_layer_pixel(x, j)) put(dst + 4 * i, *p);
      }
    }
  }
}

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

// The topmost opaque back-layer pixel at a pack x on sub-row j, for a line without HD tiles:
// no tile entry, so layers limited to over_tiles never apply.
std::optional<uint32_t> Compositor::back_layer_pixel(int64_t pack_x, uint32_t j) const {
  for (size_t n = back_on_.size(); n-- > 0;) {
    const size_t k = back_on_[n];
    const LayerPlan& plan = plans_[k];
    const int32_t offset = layer_rows_[j + scale_ * k];
    if (offset < 0 || plan.over_tiles) continue;
    int64_t t = pack_x - plan.x;
    if (plan.repeat) {
      t %= int64_t{plan.width};
      if (t < 0) t += plan.width;
    } else if (t < 0 || t >= int64_t{plan.width}) {
      continue;
    }
    const uint8_t* p = plan.pixels + offset + 4 * t;
    if (p[3] != 0) return opaque_word(p);
  }
  return std::nullopt;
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

// background_pixel over the columns c0 to c1 - 1 of the line, for each output pixel in order:
// the front layers (outside the boxed span; a plan with over_tiles only over its tiles), the
// cell, the CHR pixel when there is no cell, the back layers, the backdrop. With
// `keep_opaque_nes`, columns without a cell whose CHR pixel is opaque keep the flat fill. With
// `fresh`, the line has had no flat fill yet: the columns kept get it here, and the result is
// whether any pixel differs from it (else false).
//
// The columns that no source can reach (no front one over them, no back one under a cell or CHR
// pixel that is not opaque) get what shows without layers, in runs. The others are drawn a sub-row
// at a time, source by source, topmost first, until every pixel of the sub-row is decided; a
// source is placed on a column only when a pixel first gets down to it (or, for the first ones of
// each group, when deciding whether the group reaches the column at all).
bool Compositor::background_span(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool fresh) {
  if (n_sources_ == 0) return tiles(line, c0, c1, keep_opaque_nes, fresh);
  auto pass = [&]<uint32_t S>() {
    return fresh ? sources_pass<S, true>(line, c0, c1, keep_opaque_nes) : sources_pass<S, false>(line, c0, c1, keep_opaque_nes);
  };
  return with_scale(scale_, pass);
}

template <uint32_t S, bool Fresh>
bool Compositor::sources_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes) {
  const size_t n = n_sources_, n_front = n_front_sources_;
  const int64_t p = pack_scale_;
  const uint32_t step = step_;
  const size_t step4 = size_t{step} * 4;
  const int64_t shift = margin_px_;
  const uint32_t backdrop = colours_[line_->backdrop & 0x3F];
  const uint8_t* indexed = in_->pixels.data() + size_t(line) * width_;
  bool changed = false;
  size_t plain_from = c0;  // the first column of the run that shows no source
  // Per source: not yet placed, not on this column, or placed with all its sub-columns inside
  // the image unwrapped, or placed at an edge or a wrap; then the image column of sub-column 0.
  enum class Place : uint8_t { Unknown, Off, Inside, Edge };
  std::array<Place, kMaxPlans> place;
  std::array<int64_t, kMaxPlans> t0;
  std::array<uint32_t, S> px;
  for (size_t c = c0; c < c1; ++c) {
    const Column& col = columns_[c];
    if (keep_opaque_nes && col.cell == nullptr && col.opaque) continue;
    std::fill_n(place.begin(), n, Place::Unknown);
    auto placed = [&](size_t m) {
      const Source& src = sources_[m];
      place[m] = Place::Off;
      if (c < src.first || c > src.last) return;
      if (src.over != nullptr &&
          !(col.entry.valid && std::binary_search(src.over->begin(), src.over->end(), std::pair{col.entry.bank, col.entry.tile}))) {
        return;
      }
      const int64_t w = src.width;
      int64_t t = p * (int64_t(c) - shift) - src.x;
      if (src.repeat) {
        t %= w;
        if (t < 0) t += w;
      }
      t0[m] = t;
      place[m] = t >= 0 && t + p - step < w ? Place::Inside : Place::Edge;
    };
    // A group counts for the column when one of its sources lies on it: placed up to the first
    // that does, which the first pixel would place anyway.
    auto any_on = [&](size_t from, size_t to) {
      for (size_t m = from; m < to; ++m) {
        if (sources_[m].constant) return true;
        placed(m);
        if (place[m] != Place::Off) return true;
      }
      return false;
    };
    const bool fronts = n_front > 0 && c >= front_first_ && c <= front_last_ &&
                        !(boxed_ && c >= boxed_first_ && c <= boxed_last_) && any_on(0, n_front);
    const bool see_through = col.cell != nullptr ? !col.cell->opaque : !col.opaque;
    const bool backs = n > n_front && see_through && c >= back_first_ && c <= back_last_ && any_on(n_front, n);
    if (!fronts && !backs) continue;
    if (plain_from < c) changed = tiles(line, plain_from, c, keep_opaque_nes, Fresh) || changed;
    plain_from = c + 1;

    // Fills the undecided pixels from an image row, sub-column i at 4 x step x i bytes; whether some
    // are still undecided. At step 1 the pixels are adjacent.
    auto fill = [step4](std::array<uint32_t, S>& to, const uint8_t* from) __attribute__((always_inline)) {
      uint32_t any_open = 0;
      if (step4 == 4) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) {
          to[i] = to[i] != 0 ? to[i] : pixel_word(from + 4 * i);
          any_open |= to[i] == 0;
        }
      } else {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) {
          to[i] = to[i] != 0 ? to[i] : pixel_word(from + step4 * i);
          any_open |= to[i] == 0;
        }
      }
      return any_open != 0;
    };
    // Fills the undecided pixels of sub-row j from source m; whether some are still undecided.
    auto layer = [&](size_t m, uint32_t j) __attribute__((always_inline)) {
      const Source& src = sources_[m];
      bool open = false;
      if (src.constant) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) open = (px[i] = px[i] != 0 ? px[i] : src.words[j]) == 0 || open;
        return open;
      }
      const uint8_t* row = src.rows[j];
      if (row == nullptr) return true;
      if (place[m] == Place::Unknown) placed(m);
      if (place[m] == Place::Off) return true;
      if (place[m] == Place::Inside) return fill(px, row + 4 * t0[m]);
      for (uint32_t i = 0; i < S; ++i) {
        if (px[i] == 0) {
          int64_t t = t0[m] + int64_t{step} * i;
          if (src.repeat) t %= src.width;
          px[i] = src.repeat || uint64_t(t) < src.width ? pixel_word(row + 4 * t) : 0;
        }
        open = open || px[i] == 0;
      }
      return open;
    };
    const uint32_t nes = col.nes;
    const uint32_t flat = Fresh ? colours_[indexed[c] & 0x3F] : 0;
    uint8_t* dst = out_pixel(line, c, 0, 0);
    const size_t row_bytes = size_t{output_width()} * 4;
    for (uint32_t j = 0; j < S; ++j, dst += row_bytes) {
      px.fill(0);
      bool open = true;
      for (size_t m = 0; fronts && open && m < n_front; ++m) open = layer(m, j);
      if (open && col.cell != nullptr) {
        open = fill(px, col.cell_src + size_t{step} * j * col.cell_stride);
      } else if (open) {
        open = nes == 0;
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) open = (px[i] = px[i] != 0 ? px[i] : nes) == 0 || open;
      }
      for (size_t m = n_front; backs && open && m < n; ++m) open = layer(m, j);
#pragma GCC unroll 8
      for (uint32_t i = 0; i < S; ++i) {
        const uint32_t w = px[i] != 0 ? px[i] : backdrop;
        if constexpr (Fresh) changed = changed || w != flat;
        put(dst + 4 * i, w);
      }
    }
  }
  if (plain_from < c1) changed = tiles(line, plain_from, c1, keep_opaque_nes, Fresh) || changed;
  return changed;
}

}  // namespace vl_render::compositor
