/*
 * Composes recorded frames with small packs and compares the result byte for byte with an expected
 * picture. The identity check gathers the keys a frame draws, paints one cell per key from the
 * CHR, loads the cells as a pack and expects the output to equal a nearest-neighbour enlargement
 * of the indexed pixels. The round trip takes its pack from a recorder, sends it through a folder
 * on disk and compares a presenter that has the pack with one that has none. Problems are reported
 * through gtest inside the helpers, so a failed ASSERT ends the helper, not the test that called
 * it.
 */
#include "vl_render/tests/compose_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "vl_render/fs.hpp"
#include "vl_render/png_io.hpp"
#include "vl_render/presenter.hpp"
#include "vl_render/recorder.hpp"

namespace vl_render::test {

using vl_ppu::record::FrameRecord;
using vl_ppu::record::LineRecord;
using vl_ppu::record::TileRef;

// The lambda holds its own copy of the map, so the reader stays usable after the caller's map is
// gone. A name not in the map gives an error, not an empty file.
pack::Reader map_reader(const Files& files) {
  return [files](const std::string& rel) -> std::expected<Bytes, std::string> {
    auto it = files.find(rel);
    if (it == files.end()) return std::unexpected(rel + ": not found");
    return it->second;
  };
}

// Rows run top to bottom at 4 bytes a pixel: in a picture 8 wide, (3, 2) starts at byte (2 * 8 +
// 3) * 4 = 76. The caller keeps x and y inside the picture.
void Picture::set(uint32_t x, uint32_t y, palette::Rgb c, uint8_t a) {
  uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
  p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = a;
}

void Picture::fill(palette::Rgb c, uint8_t a) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) set(x, y, c, a);
}

// A failed encode is recorded without stopping the test, and the caller gets an empty buffer.
Bytes Picture::png() const {
  auto bytes = png_io::encode_png_rgba(width, height, rgba);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

// On failure the error text goes into the test log and an empty pack is returned, so the caller
// runs on with a pack that has nothing loaded.
pack::HdPack load(const pack::PackManifest& m, const Files& files) {
  auto p = pack::HdPack::from_manifest(m, map_reader(files));
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? std::move(*p) : pack::HdPack{};
}

pack::PackManifest manifest(uint32_t scale) {
  pack::PackManifest m;
  m.version = 1;
  m.name = "test";
  m.scale = scale;
  return m;
}

namespace {

// Sub-palettes 0 to 3 are the background's and 4 to 7 the sprites': sub 5 reads entries 21, 22 and
// 23. Entry 4 * sub is left out because colour 0 of a tile is transparent. The mask keeps each
// value in 0 to 63.
pack::Triple triple(const LineRecord& l, unsigned sub) {
  auto at = [&](unsigned i) {
    unsigned idx = i & 0x1F;
    if ((idx & 0x13) == 0x10) idx -= 16;
    return uint8_t(l.palette[idx] & 0x3F);
  };
  return {at(4 * sub + 1), at(4 * sub + 2), at(4 * sub + 3)};
}

// Bank 0xFF means that the entry names no CHR bank, so there is nothing to paint a cell from.
void add_tile(const TileRef& t, const LineRecord& l, std::set<Key>& keys) {
  if (t.valid && t.bank != 0xFF) keys.insert({t.bank, t.tile, triple(l, t.palette & 3)});
}

// A tile is 16 bytes, with the high plane 8 bytes after the low one: bank 1, tile 2, row 3 reads
// bytes 4131 and 4139. Column 0 is bit 7. Past the end of the CHR the pixel counts as 0,
// transparent.
uint8_t chr_value(std::span<const uint8_t> chr, uint8_t bank, uint8_t tile, int row, int col) {
  const size_t lo = size_t{bank} * 4096 + size_t{tile} * 16 + size_t(row);
  if (lo + 8 >= chr.size()) return 0;
  return uint8_t((((chr[lo + 8] >> (7 - col)) & 1) << 1) | ((chr[lo] >> (7 - col)) & 1));
}

}  // namespace

// Adds to `keys` without clearing it. The colours come from each line's own palette, so a tile
// drawn under two palettes gives two keys. A line that isn't valid adds nothing, its margins
// included.
void collect_keys(const FrameRecord& rec, const vl_ppu::wide::Margins* margins, std::set<Key>& keys) {
  for (int y = 0; y < 240; ++y) {
    const LineRecord& l = rec.lines[y];
    if (!l.valid) continue;
    for (const TileRef& t : l.tiles) add_tile(t, l, keys);
    for (const auto& s : rec.sprites_on(y)) {
      if (s.bank != 0xFF) keys.insert({s.bank, s.tile, triple(l, 4 + (s.palette & 3))});
    }
    if (margins == nullptr) continue;
    if (margins->rows[y].valid) {
      for (const TileRef& t : margins->rows[y].entries) add_tile(t, l, keys);
    }
    for (const auto& m : vl_ppu::wide::margin_sprite_rows(*margins, y, l)) {
      keys.insert({m.sprite.bank, m.sprite.tile, triple(l, 4 + (m.sprite.palette & 3))});
    }
  }
}

pack::HdPack identity_pack(const std::set<Key>& keys, std::span<const uint8_t> chr,
                           const palette::MasterPalette& palette, const IdentityOptions& o) {
  // At scale 3 a cell is 24 pixels and a row holds 170 of them, making the sheet 4080 wide.
  const uint32_t cell = 8 * o.scale;
  const uint32_t per_row = 4096 / cell;
  // Rounds up: at scale 1, with 512 cells a row, 513 keys need 2 rows. With no keys the sheet
  // still gets one row, so the picture is never of zero height.
  const uint32_t rows = uint32_t(keys.size() + per_row - 1) / per_row;
  Picture sheet(per_row * cell, std::max(rows, 1u) * cell);
  pack::PackManifest m = manifest(o.scale);
  m.sheets.push_back({"cells.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  uint32_t n = 0;
  for (const Key& k : keys) {
    const uint32_t x0 = (n % per_row) * cell, y0 = (n / per_row) * cell;
    for (uint32_t y = 0; y < cell; ++y) {
      for (uint32_t x = 0; x < cell; ++x) {
        // Dividing by the scale repeats each CHR pixel over a scale x scale block. Value 0 is
        // skipped and stays transparent; values 1 to 3 pick colours 0 to 2 of the triple.
        const uint8_t v = chr_value(chr, k.bank, k.tile, int(y / o.scale), int(x / o.scale));
        if (v != 0) sheet.set(x0 + x, y0 + y, palette.colours[k.colours[v - 1]]);
      }
    }
    pack::TileEntry t;
    t.page = k.bank;
    t.tile = k.tile;
    t.sheet.ref = uint64_t{0};
    t.x = x0;
    t.y = y0;
    t.colors = std::vector<uint64_t>{k.colours[0], k.colours[1], k.colours[2]};
    m.tiles.push_back(t);
    ++n;
  }
  Files files{{"cells.png", sheet.png()}};
  if (o.art_alpha) m.sprite_alpha = "art";
  if (o.idle_layer) {
    Picture layer(4, 1);
    layer.fill({255, 0, 255});
    files["idle.png"] = layer.png();
    pack::LayerEntry e;
    e.file = "idle.png";
    // Far above the frame, so the layer exists in the pack but its magenta must never reach the
    // output.
    e.y = -65536;
    m.layers.push_back(e);
  }
  return load(m, files);
}

// Each output pixel takes the source pixel at its coordinates divided by the scale: at scale 3,
// output (7, 4) reads source (2, 1). Only the low 6 bits of a source byte choose the colour.
Bytes flat_reference(std::span<const uint8_t> pixels, uint32_t width, const palette::MasterPalette& palette,
                     uint32_t scale) {
  const uint32_t ow = width * scale;
  Bytes out(size_t(ow) * 240 * scale * 4);
  for (uint32_t y = 0; y < 240 * scale; ++y) {
    for (uint32_t x = 0; x < ow; ++x) {
      const palette::Rgb c = palette.colours[pixels[(y / scale) * width + x / scale] & 0x3F];
      uint8_t* p = &out[(size_t(y) * ow + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  }
  return out;
}

palette::Rgb Composed::at(uint32_t x, uint32_t y) const {
  const uint8_t* p = &rgba.at((size_t(y) * width + x) * 4);
  return {p[0], p[1], p[2]};
}

// `margin_tiles` counts 8-pixel columns on each side, so 3 gives a source width of 256 + 48 = 304.
compositor::Compositor make_compositor(uint32_t scale, uint8_t margin_tiles) {
  auto c = compositor::Compositor::with_margins(scale, margin_tiles);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

Composed compose(compositor::Compositor& c, std::span<const uint8_t> pixels, const FrameRecord& rec,
                 std::span<const uint8_t> chr, const pack::HdPack* pack, const vl_ppu::wide::Margins* margins,
                 std::optional<compositor::SceneInfo> scene, const palette::MasterPalette& palette) {
  // Expected pictures have alpha 255, so a pixel the compositor leaves unwritten keeps alpha 0xAB
  // and shows up as a difference.
  Composed out{Bytes(c.output_bytes(), 0xAB), c.output_width()};
  compositor::ComposeInput in{.pixels = pixels,
                              .width = c.width(),
                              .record = rec,
                              .chr = chr,
                              .palette = palette,
                              .pack = pack,
                              .margins = margins,
                              .scene = scene};
  auto r = c.compose(in, out.rgba);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return out;
}

// Compares whole pixels and stops at the first mismatch. `out_width` only turns the index into
// coordinates: with 512, byte 6184 is pixel 1546, reported as (10, 3).
std::string first_difference(const Bytes& got, const Bytes& want, uint32_t out_width) {
  if (got.size() != want.size()) return fmt::format("{} bytes, expected {}", got.size(), want.size());
  for (size_t i = 0; i < got.size(); i += 4) {
    if (std::equal(got.begin() + long(i), got.begin() + long(i + 4), want.begin() + long(i))) continue;
    const size_t px = i / 4;
    return fmt::format("first difference at output ({}, {}): {:02X}{:02X}{:02X}{:02X}, expected {:02X}{:02X}{:02X}{:02X}",
                       px % out_width, px / out_width, got[i], got[i + 1], got[i + 2], got[i + 3], want[i],
                       want[i + 1], want[i + 2], want[i + 3]);
  }
  return "";
}

std::array<uint8_t, 16> planes(std::array<uint8_t, 8> lo, std::array<uint8_t, 8> hi) {
  std::array<uint8_t, 16> out{};
  std::copy(lo.begin(), lo.end(), out.begin());
  std::copy(hi.begin(), hi.end(), out.begin() + 8);
  return out;
}

namespace {

struct Scales {
  uint32_t output;
  uint32_t pack;
};
// In the last pair the pack is finer than the output, so the compositor has to skip pack pixels.
constexpr Scales kScales[] = {{1, 1}, {2, 2}, {3, 3}, {2, 4}};

struct Mode {
  const char* name;
  bool art_alpha;
  bool idle_layer;
};
constexpr Mode kModes[] = {{"plain replay", false, false},
                           {"shaped replay, nes alpha", false, true},
                           {"shaped replay, art alpha", true, false}};

}  // namespace

// Composing with the identity pack gives the plain enlargement: fine-x shifts, flips, 8 x 16
// halves, left-8 clipping, priority and the backdrop all have to come out as the NES drew them.
void expect_identity(const Bytes& pixels, uint32_t width, const FrameRecord& rec, std::span<const uint8_t> chr,
                     const vl_ppu::wide::Margins* margins) {
  const palette::MasterPalette kPalette = palette::MasterPalette::builtin();
  std::set<Key> keys;
  collect_keys(rec, margins, keys);
  // Guards against a nearly empty frame, which would match without testing much.
  ASSERT_GE(keys.size(), 4u);
  for (const Scales& s : kScales) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(testing::Message() << "output " << s.output << ", pack " << s.pack << ", " << mode.name);
      const pack::HdPack pack = identity_pack(keys, chr, kPalette, {s.pack, mode.art_alpha, mode.idle_layer});
      compositor::Compositor c = make_compositor(s.output, margins ? margins->tiles : 0);
      ASSERT_EQ(c.width(), width);
      const Composed got = compose(c, pixels, rec, chr, &pack, margins);
      EXPECT_EQ(first_difference(got.rgba, flat_reference(pixels, width, kPalette, s.output), got.width), "");
    }
  }
}

void expect_template_round_trip(std::span<const RecordedFrame> frames, std::span<const uint8_t> chr) {
  namespace stdfs = std::filesystem;
  recorder::Recorder rec;
  // The recorder sees the whole set of frames before any pack is written, so one pack has to serve
  // them all.
  for (const RecordedFrame& f : frames) rec.observe(*f.record);
  ASSERT_FALSE(rec.empty());
  for (const Scales& s : kScales) {
    SCOPED_TRACE(testing::Message() << "output " << s.output << ", pack " << s.pack);
    auto files = rec.write_pack(chr, s.pack, "vorlen-session");
    ASSERT_TRUE(files.has_value()) << files.error().message();
    std::string tmpl = (stdfs::temp_directory_path() / "vl_render_template_XXXXXX").string();
    // mkdtemp writes the final name over the X characters, which is why `tmpl` is a mutable
    // string.
    const stdfs::path dir = ::mkdtemp(tmpl.data());
    auto written = fs::write_files(dir, *files);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    auto pack = fs::load_pack_dir(dir);
    std::error_code ec;
    // Removed before the load result is checked, so a failed load leaves no folder behind. What
    // follows works from the loaded pack alone.
    stdfs::remove_all(dir, ec);
    ASSERT_TRUE(pack.has_value()) << pack.error().message();
    EXPECT_GT(pack->variant_count, 0u);  // some tile was seen in a second colour triple
    // Both presenters are created with the same arguments and see the same frames in the same
    // order, so the pack is the only difference between them.
    auto with = presenter::Presenter::create(s.output, 0, false, false);
    auto without = presenter::Presenter::create(s.output, 0, false, false);
    ASSERT_TRUE(with && without);
    ASSERT_TRUE(with->set_pack(std::move(*pack)).has_value());
    ASSERT_EQ(with->scale(), s.output);
    for (size_t n = 0; n < frames.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "frame " << n);
      const std::span<const uint8_t, 61440> pixels(frames[n].pixels->data(), 61440);
      auto a = with->present(pixels, *frames[n].record, chr);
      ASSERT_TRUE(a.has_value());
      const Bytes got(a->begin(), a->end());
      auto b = without->present(pixels, *frames[n].record, chr);
      ASSERT_TRUE(b.has_value());
      EXPECT_EQ(first_difference(got, Bytes(b->begin(), b->end()), with->output_width()), "");
    }
  }
}

}  // namespace vl_render::test
