#pragma once
// The compositor as it was before its background stage learned to stop at the first source that
// decides a pixel: every live layer plan evaluated for every output pixel. Test-only, kept as the
// reference the differential test compares the product with; its sprite replay and helpers are
// the compositor's own (compositor_sprite_replay.inc, compositor_internal.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vl_render/compositor.hpp"

namespace vl_render::test::reference {

using compositor::ActorInstance;
using compositor::ComposeError;
using compositor::ComposeInput;
using compositor::SceneInfo;
using compositor::kMaxColumns;
using compositor::kMaxPlans;
using compositor::kMaxScale;
using compositor::kMaxSubPixels;
using compositor::LayerPlan;
using compositor::SpriteArt;
using vl_ppu::record::LineRecord;
using vl_ppu::record::SpriteRef;
using vl_ppu::record::TileRef;

class Compositor {
 public:
  // Every buffer is sized here for the widest frame; composing allocates nothing.
  static std::expected<Compositor, ComposeError> with_margins(uint32_t scale, uint8_t margin_tiles);

  // Changes the output scale and the margins in place.
  std::expected<void, ComposeError> reconfigure(uint32_t scale, uint8_t margin_tiles);

  // Composes one frame into `out`, which must hold output_width x output_height x 4 bytes.
  // Sizes and scales are checked before anything is written.
  std::expected<void, ComposeError> compose(const ComposeInput& input, std::span<uint8_t> out);

  // Filled before compose (sorted by anchor, stably); compose drops the instances whose
  // sprites are not in the frame and sets their behind flag.
  std::vector<ActorInstance>& actors() { return actors_; }
  const std::vector<ActorInstance>& actors() const { return actors_; }

  uint32_t scale() const { return scale_; }
  uint32_t width() const { return width_; }
  uint32_t output_width() const { return width_ * scale_; }
  uint32_t output_height() const { return 240 * scale_; }
  size_t output_bytes() const { return size_t{output_width()} * output_height() * 4; }

 private:
  struct Column {
    TileRef entry{0, 0, 0, 0, 0, 0, 0, 0};  // all zero when the column shows no tile
    uint8_t column = 0;                      // pixel column inside the tile
    uint8_t value = 0;                       // the CHR pixel value
    bool opaque = false;                     // value is not 0
    uint32_t nes = 0;                        // the CHR pixel's colour, 0 when transparent
    const pack::CellRef* cell = nullptr;     // column_cell
    const uint8_t* cell_src = nullptr;       // the cell's pixel for this column's top sub-row
    size_t cell_stride = 0;                  // bytes per image row
  };
  // A sprite as the replays walk it: window sprites first, then margin sprites.
  struct Replayed {
    const SpriteRef* ref = nullptr;
    int32_t x = 0;
    bool margin = false;
  };

  Compositor() = default;

  void build_plans();
  void prune_actors();
  void compose_line(int line);
  void flat_fill(int line);
  void fallback_layers(int line);
  void hd_tiles(int line);
  bool layers_over(int line);
  void layer_rows(int line);
  void resolve_columns();
  void resolve_background_layer();
  std::optional<uint32_t> back_layer_pixel(int64_t pack_x, uint32_t j) const;
  bool background_span(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool track);
  template <uint32_t S, bool Track>
  bool tiles_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes) const;
  bool tiles(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool track) const;
  bool sprite_gate(int line, bool drawn);
  void replay_sprites(int line, bool cell_drawn);
  void replay_sprites_shaped(int line);
  void draw_actor_row(const ActorInstance& actor, int line);
  void draw_bleed(int line);
  void collect_replayed(int line);
  bool may_paint(const Replayed& s, int32_t x) const;
  uint32_t nes_background(size_t c) const;
  uint8_t* out_pixel(int line, size_t c, uint32_t i, uint32_t j) const;

  // Geometry.
  uint32_t scale_ = 1;
  uint8_t margin_tiles_ = 0;
  uint32_t width_ = 256;

  std::vector<ActorInstance> actors_;

  // Per frame.
  const ComposeInput* in_ = nullptr;
  uint8_t* out_ = nullptr;
  uint32_t pack_scale_ = 1;
  uint32_t step_ = 1;
  int32_t margin_px_ = 0;
  std::array<uint32_t, 64> colours_{};  // the palette as RGBA words (memory order R, G, B, A)
  std::vector<LayerPlan> plans_;
  uint64_t actor_masks_ = 0;  // every instance's OAM mask, ORed

  // Per line.
  const LineRecord* line_ = nullptr;
  const vl_ppu::wide::MarginRow* row_ = nullptr;
  vl_ppu::wide::EdgeFill edge_{};
  bool margin_left_ = false;
  std::vector<int32_t> layer_rows_;  // sub-row + scale x plan: byte offset of the row, or -1
  bool back_active_ = false;
  bool front_active_ = false;
  std::vector<uint16_t> back_on_;   // the back and front plans that cover the line, in plan order
  std::vector<uint16_t> front_on_;
  std::vector<const uint8_t*> row_ptrs_;  // kMaxScale x plan + sub-row: the image row, or null
  std::vector<Column> columns_;
  bool any_cell_ = false;
  bool boxed_ = false;
  size_t boxed_first_ = 0;
  size_t boxed_last_ = 0;
  std::array<uint8_t, 256> bg_colour_{};
  std::array<bool, 256> bg_opaque_{};
  std::vector<uint8_t> claim_;     // per wide column
  std::vector<uint8_t> coverage_;  // per output pixel of one line: sub-row x output width
  std::vector<vl_ppu::wide::CoveringSprite> margin_rows_;
  std::vector<Replayed> replayed_;
  std::vector<SpriteArt> arts_;
};

}  // namespace vl_render::test::reference
