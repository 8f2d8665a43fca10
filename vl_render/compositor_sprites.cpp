// The compositor's sprite stage: sprite art and recolouring, the replay of the line's sprites
// over the composed background, actors and art that bleeds past its tile.
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "vl_base/fatal.hpp"
#include "vl_render/compositor_internal.hpp"

namespace vl_render::compositor {

namespace {

// An actor's frame; a clip or frame outside the pack is fatal.
const actors::ActorFrame& actor_frame(const HdPack& pack, const ActorInstance& a) {
  if (a.clip >= pack.clips.size() || a.frame >= pack.clips[a.clip].frames.size()) {
    vl_base::fatal(fmt::format("actor instance names clip {} frame {} outside the pack", a.clip, a.frame));
  }
  return pack.clips[a.clip].frames[a.frame];
}

}  // namespace

// --- sprite art ------------------------------------------------------------------------------

SpriteArt sprite_art(const HdPack& pack, const LineRecord& line, const MasterPalette& palette,
                     const SpriteRef& sprite) {
  SpriteArt art;
  if (sprite.bank == 0xFF) return art;
  const size_t slot_index = size_t{sprite.bank} * 256 + sprite.tile;
  if (slot_index >= pack.slots.size()) return art;
  const pack::TileSlot& slot = pack.slots[slot_index];
  if (slot.variants.empty() && !slot.default_cell) return art;
  const unsigned p = sprite.palette & 3;
  const Triple own = sub_triple(line, 4 + p);
  if (const CellRef* c = find_variant(slot, own)) {
    art.cell = c;
    art.mode = SpriteArt::Mode::Exact;
    return art;
  }
  if (slot.default_cell) {
    art.cell = &*slot.default_cell;
    art.mode = SpriteArt::Mode::Exact;
    return art;
  }
  for (unsigned q = 1; q < 4; ++q) {
    const Triple other = sub_triple(line, 4 + ((p + q) & 3));
    const CellRef* c = find_variant(slot, other);
    if (c == nullptr) continue;
    art.cell = c;
    if (other == own) {
      art.mode = SpriteArt::Mode::Exact;
      return art;
    }
    art.mode = SpriteArt::Mode::Recolour;
    for (size_t k = 0; k < 3; ++k) {
      const Rgb mine = palette.colours[own[k]];
      const Rgb made = palette.colours[other[k]];
      art.used[k] = made;
      art.deltas[k] = {static_cast<int16_t>(mine.r - made.r), static_cast<int16_t>(mine.g - made.g),
                       static_cast<int16_t>(mine.b - made.b)};
    }
    return art;
  }
  return art;
}

Rgb recolour(const SpriteArt& art, Rgb px) {
  auto dist = [&](Rgb c) {
    const int dr = px.r - c.r, dg = px.g - c.g, db = px.b - c.b;
    return dr * dr + dg * dg + db * db;
  };
  const int d0 = dist(art.used[0]), d1 = dist(art.used[1]), d2 = dist(art.used[2]);
  size_t best = d1 < d0 ? 1 : 0;  // colour 0 wins a tie with colour 1
  if (d2 < std::min(d0, d1)) best = 2;
  auto shift = [](uint8_t v, int16_t d) { return static_cast<uint8_t>(std::clamp(v + d, 0, 255)); };
  const auto& d = art.deltas[best];
  return Rgb{shift(px.r, d[0]), shift(px.g, d[1]), shift(px.b, d[2])};
}

namespace {

// The art pixel at (ax, ay) of a cell's image as an RGBA word, recoloured in recolour mode;
// 0 where the art is transparent.
uint32_t art_pixel(const SpriteArt& art, const CellPixels& cell, int64_t ax, int64_t ay) {
  const png_io::RgbaImage& img = *cell.image;
  const uint8_t* p = img.rgba.data() + (size_t(ay) * img.width + size_t(ax)) * 4;
  if (p[3] == 0) return 0;
  if (art.mode == SpriteArt::Mode::Recolour) return word_of(recolour(art, Rgb{p[0], p[1], p[2]}));
  return opaque_word(p);
}

}  // namespace

// --- sprites ---------------------------------------------------------------------------------

void Compositor::prune_actors() {
  const FrameRecord& rec = in_->record;
  uint64_t seen = 0;
  for (int l = 0; l < 240; ++l) {
    for (const SpriteRef& s : rec.sprites_on(l)) seen |= uint64_t{1} << (s.oam_index & 63);
  }
  std::erase_if(actors_, [&](const ActorInstance& a) { return (a.oam_mask & seen) == 0; });
  for (ActorInstance& a : actors_) {
    a.behind = 0;
    const auto lowest = static_cast<uint8_t>(std::countr_zero(a.oam_mask & seen));
    bool found = false;
    for (int l = 0; l < 240 && !found; ++l) {
      for (const SpriteRef& s : rec.sprites_on(l)) {
        if (s.oam_index == lowest) {
          a.behind = s.behind;
          found = true;
          break;
        }
      }
    }
  }
}

void Compositor::resolve_background_layer() {
  for (int x = 0; x < 256; ++x) {
    const Column& col = columns_[size_t(x + margin_px_)];
    bg_opaque_[x] = col.opaque;
    bg_colour_[x] = col.opaque ? palette_colour(*line_, 4u * (col.entry.palette & 3) + col.value)
                               : static_cast<uint8_t>(line_->backdrop & 0x3F);  // only on replayed lines
  }
}

void Compositor::collect_replayed(int line) {
  replayed_.clear();
  const auto sprites = in_->record.sprites_on(line);
  for (const SpriteRef& s : sprites) {
    if (wide::edge_drops_window_sprite(edge_, s, sprites, in_->chr)) continue;
    replayed_.push_back({&s, s.x, false});
  }
  // Margin sprites show on lines with margin data and both background and sprites on.
  if (in_->margins && row_ && row_->valid && (line_->mask & 0x18) == 0x18) {
    wide::margin_sprite_rows(*in_->margins, line, *line_, margin_rows_);
    for (const auto& m : margin_rows_) replayed_.push_back({&m.sprite, m.x, true});
  }
}

bool Compositor::may_paint(const Replayed& s, int32_t x) const {
  if (s.margin) return wide::margin_sprite_paints(x, s.x, margin_px_, margin_left_, edge_.right);
  if (x < 0 || x > 255) return false;
  return x >= 8 || (line_->mask & 0x04) || edge_.left;
}

uint32_t Compositor::nes_background(size_t c) const {
  const Column& col = columns_[c];
  if (!col.opaque) return colours_[line_->backdrop & 0x3F];
  return colours_[palette_colour(*line_, 4u * (col.entry.palette & 3) + col.value)];
}

bool Compositor::sprite_gate(int line, bool drawn) {
  if (drawn) return true;
  const HdPack& pack = *in_->pack;
  for (const Replayed& s : replayed_) {
    if (!s.margin && ((actor_masks_ >> (s.ref->oam_index & 63)) & 1)) return true;
    if (sprite_art(pack, *line_, in_->palette, *s.ref).mode != SpriteArt::Mode::None) return true;
  }
  const int64_t p = pack_scale_;
  for (const ActorInstance& a : actors_) {
    const actors::ActorFrame& f = actor_frame(pack, a);
    const int64_t top = actor_top(pack, a, f);
    if (top < p * (line + 1) && top + int64_t{f.image.height} > p * line) return true;
  }
  if (pack.sprite_alpha != pack::SpriteAlpha::Art || pack.max_bleed_y == 0) return false;
  // Sprite art that bleeds onto this line from the tile row just below or above it.
  for (int d = 1; d <= pack.max_bleed_y; ++d) {
    for (const int other : {line + d, line - d}) {
      if (other < 0 || other > 239) continue;
      const bool below = other > line;
      const LineRecord& ol = in_->record.lines[other];
      for (const SpriteRef& s : in_->record.sprites_on(other)) {
        if ((s.row & 7) != (below ? 0 : 7)) continue;
        const SpriteArt art = sprite_art(pack, ol, in_->palette, s);
        if (art.mode == SpriteArt::Mode::None) continue;
        const auto& b = art.cell->bleed;  // left, top, right, bottom
        const int reach = below ? (s.vflip ? b[3] : b[1]) : (s.vflip ? b[1] : b[3]);
        if (reach >= d) return true;
      }
    }
  }
  return false;
}

void Compositor::replay_sprites(int line, bool cell_drawn) {
  if (!(line_->mask & 0x10)) return;
  collect_replayed(line);
  const HdPack& pack = *in_->pack;
  arts_.resize(replayed_.size());
  bool any_art = false;
  for (size_t k = 0; k < replayed_.size(); ++k) {
    arts_[k] = sprite_art(pack, *line_, in_->palette, *replayed_[k].ref);
    any_art = any_art || arts_[k].mode != SpriteArt::Mode::None;
  }
  if (!any_art && !cell_drawn) return;
  resolve_background_layer();
  std::fill_n(claim_.begin(), width_, uint8_t{0});
  const uint32_t p = pack_scale_;
  for (size_t k = 0; k < replayed_.size(); ++k) {
    const Replayed& s = replayed_[k];
    const SpriteRef& ref = *s.ref;
    const SpriteArt& art = arts_[k];
    const TileRef pattern = sprite_tile(ref);
    const CellPixels cp = art.cell ? pack.cell_pixels(*art.cell) : CellPixels{};
    for (int k8 = 0; k8 < 8; ++k8) {
      const int32_t x = s.x + k8;
      if (!may_paint(s, x)) continue;
      const int pc = ref.hflip ? 7 - k8 : k8;
      const uint8_t v = wide::chr_sub(in_->chr, pattern, pc).value_or(0);
      if (v == 0) continue;
      const size_t c = size_t(x + margin_px_);
      if (claim_[c]) continue;  // the first sprite to reach a column owns it
      claim_[c] = 1;
      const bool opaque = s.margin ? columns_[c].opaque : bg_opaque_[size_t(x)];
      if (ref.behind && opaque) continue;
      if (art.mode == SpriteArt::Mode::None) {
        const uint32_t w = colours_[palette_colour(*line_, 0x10u + 4u * (ref.palette & 3) + v)];
        for (uint32_t j = 0; j < scale_; ++j) {
          uint8_t* dst = out_pixel(line, c, 0, j);
          for (uint32_t i = 0; i < scale_; ++i) put(dst + 4 * i, w);
        }
        continue;
      }
      const uint32_t bg = s.margin ? nes_background(c) : colours_[bg_colour_[size_t(x)]];
      for (uint32_t j = 0; j < scale_; ++j) {
        const int64_t ay = cp.y + int64_t{p} * ref.fine_row + (ref.vflip ? p - 1 - step_ * j : step_ * j);
        uint8_t* dst = out_pixel(line, c, 0, j);
        for (uint32_t i = 0; i < scale_; ++i) {
          const int64_t ax = cp.x + int64_t{p} * pc + (ref.hflip ? p - 1 - step_ * i : step_ * i);
          const uint32_t w = art_pixel(art, cp, ax, ay);
          put(dst + 4 * i, w != 0 ? w : bg);
        }
      }
    }
  }
}

void Compositor::replay_sprites_shaped(int line) {
  const HdPack& pack = *in_->pack;
  resolve_background_layer();

  // Erase the NES sprite pixels of the flat fill: the HD background and layers come back.
  std::fill_n(claim_.begin(), width_, uint8_t{0});
  for (const Replayed& s : replayed_) {
    const TileRef pattern = sprite_tile(*s.ref);
    for (int k8 = 0; k8 < 8; ++k8) {
      const int32_t x = s.x + k8;
      if (!may_paint(s, x)) continue;
      const int pc = s.ref->hflip ? 7 - k8 : k8;
      if (wide::chr_sub(in_->chr, pattern, pc).value_or(0) == 0) continue;
      const size_t c = size_t(x + margin_px_);
      if (claim_[c]) continue;
      claim_[c] = 1;
      background_span(line, c, c + 1, false, false);
    }
  }

  std::fill_n(coverage_.begin(), size_t{output_width()} * scale_, uint8_t{0});
  const bool art_mode = pack.sprite_alpha == pack::SpriteAlpha::Art;
  const uint32_t p = pack_scale_;
  const size_t ow = output_width();
  auto paint = [&](const Replayed& s) {
    const SpriteRef& ref = *s.ref;
    const SpriteArt art = sprite_art(pack, *line_, in_->palette, ref);
    const bool with_art = art.mode != SpriteArt::Mode::None;
    const bool shaped_by_art = art_mode && with_art;  // all 8 columns, shaped by the art's alpha
    const CellPixels cp = with_art ? pack.cell_pixels(*art.cell) : CellPixels{};
    const TileRef pattern = sprite_tile(ref);
    for (int k8 = 0; k8 < 8; ++k8) {
      const int32_t x = s.x + k8;
      if (!may_paint(s, x)) continue;
      const int pc = ref.hflip ? 7 - k8 : k8;
      const uint8_t v = wide::chr_sub(in_->chr, pattern, pc).value_or(0);
      if (!shaped_by_art && v == 0) continue;
      const size_t c = size_t(x + margin_px_);
      const bool opaque = s.margin ? columns_[c].opaque : bg_opaque_[size_t(x)];
      const bool hidden = ref.behind && opaque;
      const uint32_t nes = colours_[palette_colour(*line_, 0x10u + 4u * (ref.palette & 3) + v)];
      for (uint32_t j = 0; j < scale_; ++j) {
        uint8_t* cov = coverage_.data() + j * ow + c * scale_;
        uint8_t* dst = out_pixel(line, c, 0, j);
        const int64_t ay = cp.y + int64_t{p} * ref.fine_row + (ref.vflip ? p - 1 - step_ * j : step_ * j);
        for (uint32_t i = 0; i < scale_; ++i) {
          if (cov[i]) continue;
          if (!with_art) {
            cov[i] = 1;
            if (!hidden) put(dst + 4 * i, nes);
            continue;
          }
          const int64_t ax = cp.x + int64_t{p} * pc + (ref.hflip ? p - 1 - step_ * i : step_ * i);
          const uint32_t w = art_pixel(art, cp, ax, ay);
          if (w != 0) {
            cov[i] = 1;
            if (!hidden) put(dst + 4 * i, w);
          } else if (!art_mode) {
            cov[i] = 1;  // the background shows through the art's shape
          }
        }
      }
    }
  };

  size_t next_actor = 0;
  for (const Replayed& s : replayed_) {
    if (s.margin) continue;
    while (next_actor < actors_.size() && actors_[next_actor].anchor <= s.ref->oam_index) {
      draw_actor_row(actors_[next_actor++], line);
    }
    if ((actor_masks_ >> (s.ref->oam_index & 63)) & 1) continue;
    paint(s);
  }
  while (next_actor < actors_.size()) draw_actor_row(actors_[next_actor++], line);
  for (const Replayed& s : replayed_) {
    if (s.margin) paint(s);
  }
  if (art_mode) draw_bleed(line);
}

void Compositor::draw_actor_row(const ActorInstance& actor, int line) {
  const HdPack& pack = *in_->pack;
  const actors::ActorFrame& f = actor_frame(pack, actor);
  const png_io::RgbaImage& img = f.image;
  const int64_t w = img.width, h = img.height;
  const float pivot_x = actor.flip ? static_cast<float>(w) - f.pivot[0] : f.pivot[0];
  const int64_t left = round_sat(static_cast<float>(pack.scale) * actor.x - pivot_x);
  const int64_t top = actor_top(pack, actor, f);
  const int64_t shift = int64_t{scale_} * margin_px_;
  const int64_t ow = output_width();
  const int64_t k0 = std::clamp(floor_div(left, step_) + shift, int64_t{0}, ow);
  const int64_t k1 = std::clamp(ceil_div(left + w, step_) + shift, int64_t{0}, ow);
  for (uint32_t j = 0; j < scale_; ++j) {
    const int64_t r = int64_t{step_} * (int64_t{scale_} * line + j) - top;
    if (r < 0 || r >= h) continue;
    const uint8_t* src_row = img.rgba.data() + size_t(r) * size_t(w) * 4;
    uint8_t* cov = coverage_.data() + size_t{j} * size_t(ow);
    uint8_t* dst = out_pixel(line, 0, 0, j);
    for (int64_t k = k0; k < k1; ++k) {
      int64_t ic = int64_t{step_} * (k - shift) - left;
      if (actor.flip) ic = w - 1 - ic;
      if (ic < 0 || ic >= w) continue;
      const int64_t x = k / scale_ - margin_px_;
      if (x >= 0 && x < 8 && !(line_->mask & 0x04)) continue;
      if (x >= 248 && x < 256 && edge_.right) continue;
      if (cov[k]) continue;
      const uint8_t* p = src_row + ic * 4;
      if (p[3] == 0) continue;
      cov[k] = 1;
      if (actor.behind && columns_[size_t(k / scale_)].opaque) continue;
      put(dst + 4 * k, opaque_word(p));
    }
  }
}

void Compositor::draw_bleed(int line) {
  const HdPack& pack = *in_->pack;
  const int b = pack.max_bleed_y;
  const uint32_t p = pack_scale_;
  const size_t ow = output_width();
  for (int d = 0; d <= b; ++d) {
    for (int side = 0; side < (d == 0 ? 1 : 2); ++side) {
      const int other = side == 0 ? line + d : line - d;
      if (other < 0 || other > 239) continue;
      const LineRecord& ol = in_->record.lines[other];
      const auto sprites = in_->record.sprites_on(other);
      const wide::EdgeFill edge =
          other == line ? edge_ : (in_->margins ? wide::edge_fill(in_->record, *in_->margins, other, in_->chr)
                                                : wide::EdgeFill{});
      for (const SpriteRef& s : sprites) {
        if (d > 0 && (s.row & 7) != (other > line ? 0 : 7)) continue;
        if (wide::edge_drops_window_sprite(edge, s, sprites, in_->chr)) continue;
        if ((actor_masks_ >> (s.oam_index & 63)) & 1) continue;
        const SpriteArt art = sprite_art(pack, ol, in_->palette, s);
        if (art.mode == SpriteArt::Mode::None) continue;
        const auto& bl = art.cell->bleed;  // left, top, right, bottom
        if (bl[0] == 0 && bl[1] == 0 && bl[2] == 0 && bl[3] == 0) continue;
        // The bleed as it lies on screen, mirrored with the sprite's flips.
        const int left = s.hflip ? bl[2] : bl[0], right = s.hflip ? bl[0] : bl[2];
        const int above = s.vflip ? bl[3] : bl[1], below = s.vflip ? bl[1] : bl[3];
        const int dy = line - (other - (s.row & 7));  // this line's row from the tile's top
        if (dy < -above || dy >= 8 + below) continue;
        const CellPixels cp = pack.cell_pixels(*art.cell);
        const bool inside_rows = dy >= 0 && dy < 8;
        for (int dx = -left; dx < 8 + right; ++dx) {
          if (inside_rows && dx >= 0 && dx < 8) continue;
          const int x = s.x + dx;
          if (x < 0 || x > 255) continue;
          if (x < 8 && !(line_->mask & 0x04) && !edge_.left) continue;
          if (s.behind && bg_opaque_[size_t(x)]) continue;
          const size_t c = size_t(x + margin_px_);
          const int64_t col = s.hflip ? 7 - dx : dx;
          const int64_t row = s.vflip ? 7 - dy : dy;
          for (uint32_t j = 0; j < scale_; ++j) {
            uint8_t* cov = coverage_.data() + j * ow + c * scale_;
            uint8_t* dst = out_pixel(line, c, 0, j);
            const int64_t ay = cp.y + int64_t{p} * row + (s.vflip ? p - 1 - step_ * j : step_ * j);
            for (uint32_t i = 0; i < scale_; ++i) {
              if (cov[i]) continue;
              const int64_t ax = cp.x + int64_t{p} * col + (s.hflip ? p - 1 - step_ * i : step_ * i);
              const uint32_t w = art_pixel(art, cp, ax, ay);
              if (w == 0) continue;
              cov[i] = 1;
              put(dst + 4 * i, w);
            }
          }
        }
      }
    }
  }
}

}  // namespace vl_render::compositor
