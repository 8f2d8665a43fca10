// The compositor's frame and line: set-up, checks, the flat fill and the order of the stages.
#include "vl_render/compositor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "vl_ppu/state.hpp"
#include "vl_render/compositor_internal.hpp"

namespace vl_render::compositor {

std::string ComposeError::message() const {
  switch (kind) {
    case Kind::OutputSize: return fmt::format("output buffer is {} bytes, expected {}", value, bound);
    case Kind::InputWidth:
      return fmt::format("indexed source is {} px wide, expected {} for the configured margins", value, bound);
    case Kind::InputLength: return fmt::format("indexed source is {} pixels, expected {}", value, bound);
    case Kind::PackScale:
      return fmt::format(
          "output scale {} does not divide pack scale {}: pick a scale that divides it (or the pack's own scale)",
          value, bound);
    case Kind::Scale: return fmt::format("scale {} out of range (1..={})", value, bound);
  }
  return {};
}

// Binary search, so slot.variants must be sorted by its triple. The result points into the slot
// and lasts only as long as its variants stay unchanged.
const CellRef* find_variant(const pack::TileSlot& slot, const Triple& t) {
  auto it = std::lower_bound(slot.variants.begin(), slot.variants.end(), t,
                             [](const auto& v, const Triple& key) { return v.first < key; });
  // lower_bound stops at the first key not below t, which may be a larger one, hence the equality
  // test.
  return (it != slot.variants.end() && it->first == t) ? &it->second : nullptr;
}

// --- set-up ----------------------------------------------------------------------------------

std::expected<Compositor, ComposeError> Compositor::with_margins(uint32_t scale, uint8_t margin_tiles) {
  Compositor c;
  // Run first, so that a bad scale fails before any buffer is allocated.
  if (auto r = c.reconfigure(scale, margin_tiles); !r) return std::unexpected(r.error());
  c.actors_.reserve(16);
  c.plans_.reserve(kMaxPlans);
  c.back_on_.reserve(kMaxPlans);
  c.front_on_.reserve(kMaxPlans);
  c.showing_.reserve(kMaxPlans);
  // Sized for the largest scale rather than the current one, so a later reconfigure need not
  // resize anything; -1 marks no row.
  c.layer_rows_.assign(kMaxPlans * kMaxScale, -1);
  c.open_.assign(kMaxScale * kOpenWords, 0);
  c.aside_.assign(kMaxScale * kOpenWords, 0);
  c.over_bits_.assign(kMaxPlans * kOpenWords, 0);
  c.columns_.resize(kMaxColumns);
  c.claim_.resize(kMaxColumns);
  c.coverage_.resize(kMaxColumns * kMaxSubPixels);
  c.margin_rows_.reserve(256);
  c.replayed_.reserve(512);
  c.arts_.reserve(512);
  return c;
}

std::expected<void, ComposeError> Compositor::reconfigure(uint32_t scale, uint8_t margin_tiles) {
  // Checked before any member changes, so a refused scale leaves the old geometry in place.
  if (scale < 1 || scale > kMaxScale) return std::unexpected(error(ComposeError::Kind::Scale, scale, kMaxScale));
  scale_ = scale;
  margin_tiles_ = margin_tiles;
  // Each margin tile adds 8 pixels on both sides: 4 tiles give 4 x 16 + 256 = 320. The count is
  // capped here, while margin_tiles_ keeps the value as given.
  width_ = uint32_t{std::min(margin_tiles, wide::kMaxTiles)} * 16 + 256;
  return {};
}

// --- the frame -------------------------------------------------------------------------------

std::expected<void, ComposeError> Compositor::compose(const ComposeInput& in, std::span<uint8_t> out) {
  if (auto r = check_frame(*this, in, out.size()); !r) return r;

  in_ = &in;
  out_ = out.data();
  pack_scale_ = in.pack ? in.pack->scale : 1;
  // Pack pixels to advance per output pixel: pack scale 4 at output scale 2 gives 2. Without a
  // pack this is 0 at scales above 1, but then each line takes only the flat fill, which does not
  // use it.
  step_ = pack_scale_ / scale_;
  margin_px_ = static_cast<int32_t>(width_ - 256) / 2;
  for (size_t i = 0; i < colours_.size(); ++i) colours_[i] = word_of(in.palette.colours[i]);
  plans_.clear();
  showing_.clear();
  back_on_.clear();
  front_on_.clear();
  back_active_ = front_active_ = false;
  actor_masks_ = 0;
  if (in.pack != nullptr) {
    build_plans();
    if (!actors_.empty()) prune_actors();
    // Gathered after pruning, so that dropped instances claim no sprites.
    for (const ActorInstance& a : actors_) actor_masks_ |= a.oam_mask;
  }
  for (int line = 0; line < 240; ++line) compose_line(line);
  // These point into the caller's input and output, so none is kept past the call.
  in_ = nullptr;
  out_ = nullptr;
  line_ = nullptr;
  row_ = nullptr;
  return {};
}

// --- one line --------------------------------------------------------------------------------

void Compositor::compose_line(int line) {
  // Reset before the early returns below, so no line starts with the sources of the one before.
  n_sources_ = n_front_sources_ = 0;
  const LineRecord& l = in_->record.lines[line];
  // Bit 0 of the mask is the NES greyscale switch; such lines keep their plain NES pixels.
  if (in_->pack == nullptr || !l.valid || (l.mask & 0x01)) {
    flat_fill(line);
    return;
  }
  const HdPack& pack = *in_->pack;
  const Margins* m = in_->margins;
  line_ = &l;
  row_ = m ? &m->rows[line] : nullptr;
  edge_ = m ? wide::edge_fill(in_->record, *m, line, in_->chr) : wide::EdgeFill{};
  margin_left_ = m && m->margin_sprites && ((l.mask & 0x04) || (m->fill_left && !(l.mask & 0x02)));

  // A palette or mask write after the first pixels, or a fine-scroll change in the line: the
  // record does not describe the whole line, so it keeps its NES pixels.
  if (l.recoloured || (l.changed && l.finex_end != l.finex_start)) {
    flat_fill(line);
    if (!plans_.empty()) fallback_layers(line);
    return;
  }

  // Must come before any_cell_ is read and before hd_tiles, which both depend on the columns
  // resolved here.
  resolve_columns();
  bool drawn = any_cell_;  // a cell drawn or a layer pixel changed: the sprites must be redrawn
  if (!plans_.empty()) {
    layer_rows(line);
    // layers_over stands first in the || below because it does the drawing: with any_cell_ first,
    // a line with a cell would never be painted.
    if (back_active_ || front_active_) {
      // Every pixel of the line is drawn here, the flat fill where nothing else shows.
      drawn = layers_over(line) || any_cell_;
    } else {
      flat_fill(line);
      hd_tiles(line);
    }
  } else {
    // The flat fill goes first because hd_tiles skips columns without a cell.
    flat_fill(line);
    hd_tiles(line);
    // With NES sprite alpha, no layers and no actors, the simpler replay is enough and the shaped
    // path is skipped.
    if (pack.sprite_alpha == pack::SpriteAlpha::Nes && actors_.empty()) {
      replay_sprites(line, any_cell_);
      return;
    }
  }
  // Bit 4 of the mask shows sprites; when it is clear there is nothing to replay.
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
    // The 6-bit mask keeps the index inside the 64 colours.
    const uint32_t w = colours_[src[c] & 0x3F];
    for (uint32_t i = 0; i < scale_; ++i, dst += 4) put(dst, w);
  }
  // Only the first sub-row is built pixel by pixel; the others are copies of it. At scale 1 the
  // loop does not run.
  for (uint32_t j = 1; j < scale_; ++j) std::memcpy(row0 + j * row_bytes, row0, row_bytes);
}

}  // namespace vl_render::compositor
