// Fixtures shared by the compositor, presenter and recorder tests: packs built in memory, the
// identity pack that repaints a frame's own tiles from the CHR, and the plain enlargement.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vl_ppu/record.hpp"
#include "vl_ppu/wide.hpp"
#include "vl_render/compositor.hpp"
#include "vl_render/pack.hpp"
#include "vl_render/palette.hpp"

namespace vl_ppu::palette {
inline void PrintTo(const Rgb& c, std::ostream* os) { *os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")"; }
}  // namespace vl_ppu::palette

namespace vl_render::test {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

// A reader over files held in memory.
pack::Reader map_reader(const Files& files);

// RGBA pixels of a w x h picture, all bytes zero (transparent).
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgba;
  Picture(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
  void set(uint32_t x, uint32_t y, palette::Rgb c, uint8_t a = 255);
  void fill(palette::Rgb c, uint8_t a = 255);
  Bytes png() const;
};

// Loads a manifest from memory; a failure fails the test.
pack::HdPack load(const pack::PackManifest& m, const Files& files);
pack::PackManifest manifest(uint32_t scale);

// A (CHR bank, tile, colour triple) that a frame draws.
struct Key {
  uint8_t bank = 0;
  uint8_t tile = 0;
  pack::Triple colours{};
  friend auto operator<=>(const Key&, const Key&) = default;
};

// Every key a record draws with: background fetches and margin row entries in their background
// sub-palette, window and margin sprites in their sprite sub-palette.
void collect_keys(const vl_ppu::record::FrameRecord& rec, const vl_ppu::wide::Margins* margins,
                  std::set<Key>& keys);

struct IdentityOptions {
  uint32_t scale = 1;
  bool art_alpha = false;   // "sprite_alpha": "art"
  bool idle_layer = false;  // a layer that never covers a line: the shaped sprite replay runs
};

// A pack whose cell for every key is the tile painted from the CHR in the key's colours through
// `palette`, colour 0 transparent: composing with it must give the plain enlargement.
pack::HdPack identity_pack(const std::set<Key>& keys, std::span<const uint8_t> chr,
                           const palette::MasterPalette& palette, const IdentityOptions& options);

// The frame enlarged through the palette, alpha 255.
Bytes flat_reference(std::span<const uint8_t> pixels, uint32_t width, const palette::MasterPalette& palette,
                     uint32_t scale);

// A composed picture.
struct Composed {
  Bytes rgba;
  uint32_t width = 0;  // output width in pixels
  palette::Rgb at(uint32_t x, uint32_t y) const;
};

compositor::Compositor make_compositor(uint32_t scale, uint8_t margin_tiles = 0);

// Composes into a buffer prefilled with 0xAB; a compose error fails the test.
Composed compose(compositor::Compositor& c, std::span<const uint8_t> pixels, const vl_ppu::record::FrameRecord& rec,
                 std::span<const uint8_t> chr, const pack::HdPack* pack,
                 const vl_ppu::wide::Margins* margins = nullptr,
                 std::optional<compositor::SceneInfo> scene = std::nullopt,
                 const palette::MasterPalette& palette = palette::MasterPalette::builtin());

// Composing with the identity pack gives the plain enlargement, at output scales 1-3 and at 2
// over pack scale 4, through the plain and both shaped sprite replays.
void expect_identity(const Bytes& pixels, uint32_t width, const vl_ppu::record::FrameRecord& rec,
                     std::span<const uint8_t> chr, const vl_ppu::wide::Margins* margins);

// One frame recorded by the picture unit: its 256 x 240 picture and record.
struct RecordedFrame {
  const Bytes* pixels;
  const vl_ppu::record::FrameRecord* record;
};

// Every frame observed by a recorder, its template pack written into a folder and loaded back,
// then presented with that pack at output scale s equals the frame presented without a pack, for
// packs of scale s = 1, 2, 3 and a pack of scale 4 at output 2.
void expect_template_round_trip(std::span<const RecordedFrame> frames, std::span<const uint8_t> chr);

// "" when equal, else the first differing pixel.
std::string first_difference(const Bytes& got, const Bytes& want, uint32_t out_width);

// The 16 pattern bytes of a tile: the low plane's 8 rows, then the high plane's.
std::array<uint8_t, 16> planes(std::array<uint8_t, 8> lo, std::array<uint8_t, 8> hi);

}  // namespace vl_render::test
