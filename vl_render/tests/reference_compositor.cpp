// The reference compositor: see reference_compositor.hpp.
#include "vl_render/tests/reference_compositor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "vl_base/fatal.hpp"
#include "vl_ppu/state.hpp"
#include "vl_render/compositor_internal.hpp"

namespace vl_render::test::reference {

// The pixel, palette and look-up helpers are the compositor's own.
using compositor::actor_top;
using compositor::ceil_div;
using compositor::check_frame;
using compositor::column_cell;
using compositor::error;
using compositor::floor_div;
using compositor::opaque_word;
using compositor::palette_colour;
using compositor::pixel_word;
using compositor::put;
using compositor::recolour;
using compositor::round_sat;
using compositor::same_entry;
using compositor::sprite_art;
using compositor::sprite_tile;
using compositor::sub_triple;
using compositor::word_of;
using palette::MasterPalette;
using vl_ppu::record::FrameRecord;
using vl_ppu::wide::Margins;

namespace wide = vl_ppu::wide;
using pack::CellPixels;
using pack::CellRef;
using pack::HdPack;
using palette::Rgb;

namespace {

constexpr uint8_t kClear[4] = {0, 0, 0, 0};

}  // namespace

// --- set-up ----------------------------------------------------------------------------------

std::expected<Compositor, ComposeError> Compositor::with_margins(uint32_t scale, uint8_t margin_tiles) {
  Compositor c;
  if (auto r = c.reconfigure(scale, margin_tiles); !r) return std::unexpected(r.error());
  c.actors_.reserve(16);
  c.plans_.reserve(kMaxPlans);
  c.back_on_.reserve(kMaxPlans);
  c.front_on_.reserve(kMaxPlans);
  c.layer_rows_.assign(kMaxPlans * kMaxScale, -1);
  c.row_ptrs_.assign(kMaxPlans * kMaxScale, nullptr);
  c.columns_.resize(kMaxColumns);
  c.claim_.resize(kMaxColumns);
  c.coverage_.resize(kMaxColumns * kMaxSubPixels);
  c.margin_rows_.reserve(256);
  c.replayed_.reserve(512);
  c.arts_.reserve(512);
  return c;
}

std::expected<void, ComposeError> Compositor::reconfigure(uint32_t scale, uint8_t margin_tiles) {
  if (scale < 1 || scale > kMaxScale) return std::unexpected(error(ComposeError::Kind::Scale, scale, kMaxScale));
  scale_ = scale;
  margin_tiles_ = margin_tiles;
  width_ = uint32_t{std::min(margin_tiles, wide::kMaxTiles)} * 16 + 256;
  return {};
}

// --- the frame -------------------------------------------------------------------------------

std::expected<void, ComposeError> Compositor::compose(const ComposeInput& in, std::span<uint8_t> out) {
  if (auto r = check_frame(*this, in, out.size()); !r) return r;

  in_ = &in;
  out_ = out.data();
  pack_scale_ = in.pack ? in.pack->scale : 1;
  step_ = pack_scale_ / scale_;
  margin_px_ = static_cast<int32_t>(width_ - 256) / 2;
  for (size_t i = 0; i < colours_.size(); ++i) colours_[i] = word_of(in.palette.colours[i]);
  plans_.clear();
  back_on_.clear();
  front_on_.clear();
  back_active_ = front_active_ = false;
  actor_masks_ = 0;
  if (in.pack != nullptr) {
    build_plans();
    if (!actors_.empty()) prune_actors();
    for (const ActorInstance& a : actors_) actor_masks_ |= a.oam_mask;
  }
  for (int line = 0; line < 240; ++line) compose_line(line);
  in_ = nullptr;
  out_ = nullptr;
  line_ = nullptr;
  row_ = nullptr;
  return {};
}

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
  }
}

// --- one line --------------------------------------------------------------------------------

uint8_t* Compositor::out_pixel(int line, size_t c, uint32_t i, uint32_t j) const {
  const size_t y = size_t(line) * scale_ + j;
  return out_ + (y * output_width() + c * scale_ + i) * 4;
}

void Compositor::compose_line(int line) {
  flat_fill(line);
  if (in_->pack == nullptr) return;
  const LineRecord& l = in_->record.lines[line];
  if (!l.valid || (l.mask & 0x01)) return;
  const HdPack& pack = *in_->pack;
  const Margins* m = in_->margins;
  line_ = &l;
  row_ = m ? &m->rows[line] : nullptr;
  edge_ = m ? wide::edge_fill(in_->record, *m, line, in_->chr) : wide::EdgeFill{};
  margin_left_ = m && m->margin_sprites && ((l.mask & 0x04) || (m->fill_left && !(l.mask & 0x02)));

  // A palette or mask write after the first pixels, or a fine-scroll change in the line: the
  // record does not describe the whole line, so it keeps its NES pixels.
  if (l.recoloured || (l.changed && l.finex_end != l.finex_start)) {
    if (!plans_.empty()) fallback_layers(line);
    return;
  }

  resolve_columns();
  bool drawn = any_cell_;  // a cell drawn or a layer pixel changed: the sprites must be redrawn
  if (!plans_.empty()) {
    layer_rows(line);
    if (back_active_ || front_active_) {
      // Every pixel a cell would draw is drawn again here, with the layers.
      drawn = layers_over(line) || any_cell_;
    } else {
      hd_tiles(line);
    }
  } else {
    hd_tiles(line);
    if (pack.sprite_alpha == pack::SpriteAlpha::Nes && actors_.empty()) {
      replay_sprites(line, any_cell_);
      return;
    }
  }
  if (!(l.mask & 0x10)) return;
  collect_replayed(line);
  if (sprite_gate(line, drawn)) replay_sprites_shaped(line);
}

void Compositor::flat_fill(int line) {
  const uint8_t* src = in_->pixels.data() + size_t(line) * width_;
  uint8_t* row0 = out_pixel(line, 0, 0, 0);
  const size_t row_bytes = size_t{output_width()} * 4;
  uint8_t* dst = row0;
  for (uint32_t c = 0; c < width_; ++c) {
    const uint32_t w = colours_[src[c] & 0x3F];
    for (uint32_t i = 0; i < scale_; ++i, dst += 4) put(dst, w);
  }
  for (uint32_t j = 1; j < scale_; ++j) std::memcpy(row0 + j * row_bytes, row0, row_bytes);
}

void Compositor::layer_rows(int line) {
  back_active_ = front_active_ = false;
  back_on_.clear();
  front_on_.clear();
  for (size_t k = 0; k < plans_.size(); ++k) {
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
    (plan.front ? front_on_ : back_on_).push_back(static_cast<uint16_t>(k));
  }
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
  return background_span(line, 0, width_, !front_active_, !any_cell_);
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
// scale; with Track, whether any pixel changed.
template <uint32_t S, bool Track>
bool Compositor::tiles_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes) const {
  const size_t row_bytes = size_t{output_width()} * 4;
  const size_t step4 = size_t{step_} * 4;
  const uint32_t backdrop = colours_[line_->backdrop & 0x3F];
  bool changed = false;
  uint8_t* column = out_pixel(line, c0, 0, 0);
  for (size_t c = c0; c < c1; ++c, column += 4 * S) {
    const Column& col = columns_[c];
    if (keep_opaque_nes && col.cell == nullptr && col.opaque) continue;
    auto store = [&](uint8_t* dst, uint32_t w) {
      if constexpr (Track) {
        uint32_t old;
        std::memcpy(&old, dst, 4);
        changed = changed || old != w;
      }
      put(dst, w);
    };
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

bool Compositor::tiles(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool track) const {
  auto pass = [&]<uint32_t S>() {
    return track ? tiles_pass<S, true>(line, c0, c1, keep_opaque_nes) : tiles_pass<S, false>(line, c0, c1, keep_opaque_nes);
  };
  switch (scale_) {
    case 1: return pass.operator()<1>();
    case 2: return pass.operator()<2>();
    case 3: return pass.operator()<3>();
    case 4: return pass.operator()<4>();
    case 5: return pass.operator()<5>();
    case 6: return pass.operator()<6>();
    case 7: return pass.operator()<7>();
    default: return pass.operator()<8>();
  }
}

// background_pixel over the columns c0 to c1 - 1 of the line, for each output pixel in order:
// the front layers (outside the boxed span; a plan with over_tiles only over its tiles), the
// cell, the CHR pixel when there is no cell, the back layers, the backdrop. With
// `keep_opaque_nes`, columns without a cell whose CHR pixel is opaque are left alone. With
// `track`, returns whether any pixel changed (else false).
//
// First every column gets what shows without layers; then the columns where a layer pixel can
// show (a front plan over them, or a back plan under a cell or CHR pixel that is not opaque) are
// drawn again pixel by pixel.
bool Compositor::background_span(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool track) {
  const HdPack& pack = *in_->pack;
  const uint32_t s = scale_;
  const int64_t p = pack_scale_;
  const size_t step = step_;
  const uint32_t backdrop = colours_[line_->backdrop & 0x3F];
  bool changed = tiles(line, c0, c1, keep_opaque_nes, track);
  if (front_on_.empty() && back_on_.empty()) return changed;

  // The plans covering the line, topmost first (fronts, then backs), with the columns they reach.
  struct Plan {
    const uint8_t* const* rows;  // per sub-row: the image row, null where the plan does not cover it
    const LayerPlan* plan;
    const std::vector<std::pair<uint8_t, uint8_t>>* over;  // over_tiles, or null
    size_t first, last;                                     // columns the image can reach
  };
  std::array<Plan, kMaxPlans> plans;
  size_t n = 0;
  const int64_t shift = int64_t(margin_px_);
  auto add = [&](uint16_t k) {
    const LayerPlan& plan = plans_[k];
    size_t first = 0, last = width_ - 1;
    if (!plan.repeat) {
      // Column c shows pack x from p (c - M) to p (c - M) + p - step.
      const int64_t lo = ceil_div(plan.x - (p - int64_t(step)), p) + shift;
      const int64_t hi = floor_div(plan.x + int64_t{plan.width} - 1, p) + shift;
      if (hi < 0 || lo > int64_t(width_) - 1 || lo > hi) return;
      first = size_t(std::max<int64_t>(lo, 0));
      last = size_t(std::min<int64_t>(hi, int64_t(width_) - 1));
    }
    plans[n++] = Plan{&row_ptrs_[size_t{k} * kMaxScale], &plan,
                      plan.over_tiles ? &pack.layers[plan.layer].over_tiles : nullptr, first, last};
  };
  for (size_t m = front_on_.size(); m-- > 0;) add(front_on_[m]);
  const size_t n_fronts = n;
  for (size_t m = back_on_.size(); m-- > 0;) add(back_on_[m]);

  std::array<const Plan*, kMaxPlans> live;
  std::array<int32_t, kMaxPlans * kMaxScale> at;  // per live plan and sub-column: image column or -1
  for (size_t c = c0; c < c1; ++c) {
    const Column& col = columns_[c];
    if (keep_opaque_nes && col.cell == nullptr && col.opaque) continue;
    const bool fronts = !(boxed_ && c >= boxed_first_ && c <= boxed_last_);
    const bool see_through = col.cell != nullptr ? !col.cell->opaque : !col.opaque;
    size_t n_live = 0, n_front = 0;
    for (size_t m = 0; m < n; ++m) {
      const Plan& pl = plans[m];
      const bool front = m < n_fronts;
      if (c < pl.first || c > pl.last || (front ? !fronts : !see_through)) continue;
      if (pl.over != nullptr &&
          !(col.entry.valid && std::binary_search(pl.over->begin(), pl.over->end(), std::pair{col.entry.bank, col.entry.tile}))) {
        continue;
      }
      const int64_t w = pl.plan->width;
      int64_t t0 = p * (int64_t(c) - shift) - pl.plan->x;
      if (pl.plan->repeat) {
        t0 %= w;
        if (t0 < 0) t0 += w;
      }
      for (uint32_t i = 0; i < s; ++i) {
        int64_t t = t0 + int64_t(step * i);
        if (pl.plan->repeat && t >= w) t %= w;
        at[n_live * kMaxScale + i] = uint64_t(t) < uint64_t(w) ? static_cast<int32_t>(t) : -1;
      }
      live[n_live++] = &pl;
      if (front) n_front = n_live;
    }
    if (n_live == 0) continue;
    const uint32_t nes = col.nes;
    for (uint32_t j = 0; j < s; ++j) {
      uint8_t* dst = out_pixel(line, c, 0, j);
      const uint8_t* cell = col.cell ? col.cell_src + step * j * col.cell_stride : nullptr;
      for (uint32_t i = 0; i < s; ++i) {
        // Branch-free per source: a transparent pixel reads as 0 and the next source shows.
        auto layer = [&](size_t m) {
          const uint8_t* row = live[m]->rows[j];
          const int32_t t = at[m * kMaxScale + i];
          return pixel_word(row != nullptr && t >= 0 ? row + 4 * size_t(t) : kClear);
        };
        uint32_t w = 0;
        for (size_t m = 0; m < n_front; ++m) {
          const uint32_t v = layer(m);
          w = w != 0 ? w : v;
        }
        const uint32_t under = cell != nullptr ? pixel_word(cell + step * i * 4) : nes;
        w = w != 0 ? w : under;
        for (size_t m = n_front; m < n_live; ++m) {
          const uint32_t v = layer(m);
          w = w != 0 ? w : v;
        }
        w = w != 0 ? w : backdrop;
        if (track) {
          uint32_t old;
          std::memcpy(&old, dst + 4 * i, 4);
          changed = changed || old != w;
        }
        put(dst + 4 * i, w);
      }
    }
  }
  return changed;
}

// --- sprites: the compositor's own -----------------------------------------------------------

#include "vl_render/compositor_sprite_replay.inc"

}  // namespace vl_render::test::reference
