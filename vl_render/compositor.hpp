#pragma once
// The per-scanline compositor: one recorded NES frame (plain or widened by the widescreen
// margins) becomes an RGBA picture enlarged by an integer output scale, with an HD pack's tile
// art, picture layers, sprite art and actor frames where the pack has them. Each line is replayed
// from its own record, so scroll splits and CHR bank switches hold line by line.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl_ppu/record.hpp"
#include "vl_ppu/wide.hpp"
#include "vl_render/actors.hpp"
#include "vl_render/pack.hpp"
#include "vl_render/palette.hpp"

namespace vl_render::compositor {

using actors::ActorInstance;
using palette::MasterPalette;
using vl_ppu::record::FrameRecord;
using vl_ppu::record::LineRecord;
using vl_ppu::record::SpriteRef;
using vl_ppu::record::TileRef;
using vl_ppu::wide::Margins;

inline constexpr uint32_t kMaxScale = 8;
inline constexpr size_t kMaxColumns = 592;  // widest frame (576) with room to spare
inline constexpr size_t kMaxPlans = 64;
inline constexpr size_t kMaxSubPixels = kMaxScale * kMaxScale;
inline constexpr size_t kOpenWords = (kMaxColumns * kMaxScale + 63) / 64;  // one bit per output pixel of a row

// The side-view scene of a frame, for the layers' conditions. The camera is in NES pixels.
struct SceneInfo {
  int32_t camera_x = 0;
  uint8_t world = 0;
  uint8_t region = 0;
  uint8_t scene = 0;
  friend bool operator==(const SceneInfo&, const SceneInfo&) = default;
};

struct ComposeError {
  enum class Kind : uint8_t { OutputSize, InputWidth, InputLength, PackScale, Scale };
  Kind kind = Kind::Scale;
  uint64_t value = 0;  // the size, width or scale given
  uint64_t bound = 0;  // the size or width expected, the pack scale, or the largest scale
  std::string message() const;
  friend bool operator==(const ComposeError&, const ComposeError&) = default;
};

// What one frame is composed from.
struct ComposeInput {
  std::span<const uint8_t> pixels;  // width x 240 colour indices (low 6 bits), row-major
  uint32_t width = 256;
  const FrameRecord& record;
  std::span<const uint8_t> chr;  // the cartridge's CHR, addressed as 4 KiB banks
  const MasterPalette& palette;
  const pack::HdPack* pack = nullptr;
  const Margins* margins = nullptr;  // widescreen only
  std::optional<SceneInfo> scene;    // side view only
};

// One pack layer shown in this frame, in pack pixels from the top-left of the 256 x 240 window.
// 64-bit: pack scale x camera x scroll percentage overflows 32 bits.
struct LayerPlan {
  int64_t x = 0;
  int64_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t layer = 0;
  uint16_t image = 0;
  bool front = false;
  bool repeat = false;
  bool over_tiles = false;
  const uint8_t* pixels = nullptr;  // the image's RGBA bytes
};

// The art a sprite is drawn from on one line.
struct SpriteArt {
  enum class Mode : uint8_t { None, Exact, Recolour };
  const pack::CellRef* cell = nullptr;
  Mode mode = Mode::None;
  std::array<std::array<int16_t, 3>, 3> deltas{};  // per colour: own RGB minus the art's RGB
  std::array<palette::Rgb, 3> used{};              // the colours the art was made for
};

// Exact variant, default cell, then the variants of the other three sub-palettes as recolour.
SpriteArt sprite_art(const pack::HdPack& pack, const LineRecord& line, const MasterPalette& palette,
                     const SpriteRef& sprite);
// An art pixel moved by the delta of the nearest colour the art was made for.
palette::Rgb recolour(const SpriteArt& art, palette::Rgb pixel);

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
  // A plan as the layer pass walks it: output pixel x of a line shows image column step x x + off
  // (modulo the width when it repeats). What holds for the whole frame is kept per plan; a Source
  // adds the rows of one line.
  struct Walk {
    const std::vector<std::pair<uint8_t, uint8_t>>* over = nullptr;  // over_tiles, or null
    int64_t off = 0;
    uint32_t width = 0;
    bool repeat = false;
    uint32_t period = 0;   // repeating and at most 64 wide: output pixels repeat every period
    uint32_t advance = 0;  // repeating: step modulo the width, the image columns from one pixel to the next
    int64_t t0 = 0;        // repeating: the image column of output pixel 0
    size_t xa = 0, xb = 0;  // the output pixels the image can reach: xa <= x < xb
  };
  struct Source : Walk {
    std::array<const uint8_t*, kMaxScale> rows{};            // per sub-row: the image row, or null
    std::array<std::span<const pack::Run>, kMaxScale> runs{};  // its opaque runs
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
  void line_sources(int line);
  void resolve_columns();
  void resolve_background_layer();
  std::optional<uint32_t> back_layer_pixel(int64_t pack_x, uint32_t j) const;
  bool background_span(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool fresh);
  template <uint32_t S, bool Fresh>
  bool sources_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes);
  template <uint32_t S, bool Fresh>
  bool tiles_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes) const;
  bool tiles(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool fresh) const;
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
  std::vector<uint16_t> showing_;  // plans whose image reaches the frame at all, in plan order
  std::array<Walk, kMaxPlans> walks_{};      // per plan that shows
  std::array<Source, kMaxPlans> sources_{};  // the line's plans topmost first: fronts, then backs
  size_t n_sources_ = 0;
  size_t n_front_sources_ = 0;
  // Per sub-row (kOpenWords each): a bit per output pixel not yet decided; the summary has a bit
  // per word that still has one. Aside: the boxed span's bits while the front layers are walked.
  std::vector<uint64_t> open_;
  std::vector<uint64_t> aside_;
  std::array<uint64_t, 2 * kMaxScale> summary_{};
  std::vector<uint64_t> over_bits_;  // per source (kOpenWords each): the pixels its over_tiles allow
  std::array<uint64_t, (kMaxColumns + 63) / 64> touched_{};  // columns a front source took pixels of
  std::array<uint32_t, kMaxColumns> flat_{};                 // the flat fill's word per column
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

}  // namespace vl_render::compositor
