// The compositor: the plain enlargement, the identity pack over frames drawn by the picture
// unit, its errors, the layer plans and the background steps.
#include "vl_render/compositor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render;
using namespace vl_render::test;
using compositor::ComposeError;
using compositor::ComposeInput;
using compositor::Compositor;
using compositor::SceneInfo;
using palette::MasterPalette;
using palette::Rgb;
using vl_ppu::record::FrameRecord;
using vl_ppu::record::LineRecord;
using vl_ppu::record::SpriteRef;
using vl_ppu::record::TileRef;
using vl_ppu::wide::Margins;
using vl_ppu::wide::WideFrame;
namespace fm = vl_testkit::frame_maker;

// The same built-in palette that compose() uses by default, so colours looked up here can be
// compared directly with composed output.
const MasterPalette kPalette = MasterPalette::builtin();

// --- margins for a frame-maker frame -------------------------------------------------------

// Three margin columns a side on every line from 8 on: tiles of the background bank in
// sub-palette (line / 8) & 3, the left edge stand-ins, margin sprites in both margins and one that
// reaches into the window's left edge.
Margins busy_margins(const fm::Frame& f, bool fills) {
  Margins m(3);
  m.fill_left = fills;
  m.fill_right = fills;
  m.margin_sprites = true;
  for (int y = 8; y < 240; ++y) {
    auto& row = m.rows[y];
    row.valid = 1;
    for (int e = 0; e < vl_ppu::wide::kRowEntries; ++e) {
      TileRef& t = row.entries[e];
      t.valid = (e == 43 && y < 120) ? 0 : 1;  // one stand-in missing on the upper lines
      t.bank = f.record.lines[y].tiles[0].bank;
      t.tile = uint8_t(1 + (e * 7 + y) % 20);
      t.palette = uint8_t((y / 8) & 3);
      t.fine_y = uint8_t(y & 7);
    }
  }
  // With 3 columns a side the margins are columns -24 to -1 and 256 to 279. The sprite at -4
  // covers -4 to 3 and so crosses into the window.
  m.sprites = {{-20, 30, 3, 0x00}, {-4, 60, 4, 0x41}, {262, 90, 5, 0x82}, {-14, 95, 6, 0x20}, {270, 200, 8, 0x03}};
  return m;
}

// --- identity ----------------------------------------------------------------------------------

TEST(ComposeIdentity, FrameMakerFrame) {
  const fm::Frame f = fm::make(fm::busy_scene());
  expect_identity(f.pixels, 256, f.record, f.chr, nullptr);
}

TEST(ComposeIdentity, FrameMakerFrameWithMargins) {
  const fm::Frame f = fm::make(fm::busy_scene());
  for (bool fills : {false, true}) {
    SCOPED_TRACE(fills ? "edge fills" : "no edge fills");
    const Margins m = busy_margins(f, fills);
    WideFrame wide(m.tiles);
    vl_ppu::wide::render_wide_indexed(std::span<const uint8_t, 61440>(f.pixels.data(), 61440), f.record, m, f.chr,
                                      wide);
    expect_identity(wide.pixels, wide.width, f.record, f.chr, &m);
  }
}

TEST(ComposeIdentity, NoPackIsThePlainEnlargement) {
  const fm::Frame f = fm::make(fm::busy_scene());
  Bytes wide_pixels(304 * 240);
  // A pattern unrelated to the record: without a pack the output must come from the pixels alone.
  // One step right adds 7 and one step down adds 81, so a shifted row or column shows. Values pass
  // 0x3F as well: pixel (0, 1) is 0x51, which is drawn as colour 0x11.
  for (size_t i = 0; i < wide_pixels.size(); ++i) wide_pixels[i] = uint8_t(i * 7 + i / 304);
  // Covers each scale that the compositor accepts, with and without margins.
  for (uint32_t scale = 1; scale <= 8; ++scale) {
    SCOPED_TRACE(scale);
    Compositor plain = make_compositor(scale);
    Composed got = compose(plain, f.pixels, f.record, f.chr, nullptr);
    EXPECT_EQ(first_difference(got.rgba, flat_reference(f.pixels, 256, kPalette, scale), got.width), "");
    const Margins m = busy_margins(f, true);
    Compositor wide = make_compositor(scale, 3);
    got = compose(wide, wide_pixels, f.record, f.chr, nullptr, &m);
    EXPECT_EQ(first_difference(got.rgba, flat_reference(wide_pixels, 304, kPalette, scale), got.width), "");
  }
}

// --- hand-made scenes ---------------------------------------------------------------------------

constexpr Rgb kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// Takes the index as it is, where flat_reference masks it, so pass 0 to 63.
Rgb nes(uint8_t index) { return kPalette.colours[index]; }

// Bank 0: tile 0 blank, tile 1 solid (value 3), tile 2 its left half (value 1), tiles $CA-$CC
// blank. Background palette 0: backdrop $21, colours $16, $27, $30. Sprites off screen.
fm::Setup plain_setup() {
  fm::Setup s;
  // Two banks of 4096 bytes, one for each slot; only bank 0 gets tiles here.
  s.chr.assign(8192, 0);
  s.slot0 = 0;
  s.slot1 = 1;
  s.tile(0, 1, planes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  s.tile(0, 2, planes({0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}, {}));
  s.palette.fill(0x0F);
  s.palette[0] = 0x21;
  s.palette[1] = 0x16;
  s.palette[2] = 0x27;
  s.palette[3] = 0x30;
  // On the NES, 0x08 shows the background and 0x02 shows it in the left 8 columns too. The sprite
  // bit, 0x10, is off, so the scenes hold only background.
  s.mask = 0x0A;
  return s;
}

// 960 entries are the 32 x 30 tiles of the first name table. The attribute bytes after them keep
// their values, so the sub-palettes don't change.
void fill_tiles(fm::Setup& s, uint8_t tile) {
  for (size_t i = 0; i < 960; ++i) s.name_tables[i] = tile;
}

// A layer entry over a whole image.
pack::LayerEntry layer(std::string file, bool front = false) {
  pack::LayerEntry e;
  e.file = std::move(file);
  if (front) e.depth = "front";
  return e;
}

// An argument left empty puts no condition on that value, and `when({}, {}, {})` sets no condition
// at all.
pack::LayerWhen when(std::optional<uint64_t> world, std::optional<uint64_t> region, std::optional<uint64_t> scene,
                     std::optional<pack::BackgroundTileSignature> tile = std::nullopt) {
  pack::LayerWhen w;
  w.world = world;
  w.region = region;
  w.scene = scene;
  w.background_tile = tile;
  return w;
}

// Fully opaque, so wherever the image is drawn its colour comes out exactly.
Bytes solid_png(uint32_t w, uint32_t h, Rgb c) {
  Picture p(w, h);
  p.fill(c);
  return p.png();
}

// --- errors --------------------------------------------------------------------------------------

TEST(ComposeErrors, ScaleOutOfRange) {
  // 0 and 9 lie just outside the accepted range, and 1 and 8 are its ends.
  for (uint32_t scale : {0u, 9u, 100u}) {
    auto c = Compositor::with_margins(scale, 0);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), fmt::format("scale {} out of range (1..=8)", scale));
  }
  for (uint32_t scale : {1u, 8u}) EXPECT_TRUE(Compositor::with_margins(scale, 0).has_value());
  EXPECT_EQ(make_compositor(1, 25).width(), 576u);
  EXPECT_EQ(make_compositor(3, 3).output_width(), 912u);
}

// Each case puts right the first fault of the one before, so the message shows which check runs
// first: buffer size, source width, pixel count, then pack scale. The expected size is 512 x 480 x
// 4 = 983040 bytes for output scale 2.
TEST(ComposeErrors, CheckedInOrderBeforeAnythingIsWritten) {
  const FrameRecord rec;
  Files files{{"l.png", solid_png(4, 4, kWhite)}};
  pack::PackManifest m3 = manifest(3);
  const pack::HdPack pack3 = load(m3, files);
  const pack::HdPack pack4 = load(manifest(4), files);
  struct Case {
    const char* name;
    size_t out_bytes, width, pixels;
    const pack::HdPack* pack;
    std::string message;
  } cases[] = {
      {"all wrong", 983039, 257, 61439, &pack3, "output buffer is 983039 bytes, expected 983040"},
      {"width and length wrong", 983040, 257, 61439, &pack3,
       "indexed source is 257 px wide, expected 256 for the configured margins"},
      {"length wrong", 983040, 256, 61439, &pack3, "indexed source is 61439 pixels, expected 61440"},
      {"length too long", 983040, 256, 61441, nullptr, "indexed source is 61441 pixels, expected 61440"},
      {"pack scale", 983040, 256, 61440, &pack3,
       "output scale 2 does not divide pack scale 3: pick a scale that divides it (or the pack's own scale)"},
      {"pack scale 4 is fine", 983040, 256, 61440, &pack4, ""},
  };
  // One compositor serves all the cases, so the last one also shows that it still composes after a
  // run of errors.
  Compositor c = make_compositor(2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes out(k.out_bytes, 0xAB);
    const Bytes pixels(k.pixels, 0x21);
    ComposeInput in{.pixels = pixels, .width = uint32_t(k.width), .record = rec, .chr = {}, .palette = kPalette,
                    .pack = k.pack, .margins = nullptr, .scene = std::nullopt};
    auto r = c.compose(in, out);
    if (k.message.empty()) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), k.message);
    // A refused call must leave the whole output buffer as it was.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAB; }));
  }
}

// --- layer plans ----------------------------------------------------------------------------------

TEST(ComposeLayers, AtMost64PlansInManifestOrder) {
  const fm::Frame f = fm::make(plain_setup());
  pack::PackManifest m = manifest(1);
  pack::LayerEntry skipped = layer("dot.png");
  // Stands at column 100, away from the others, so drawing it by mistake would show. Were it
  // counted, only 63 of the later layers would fit and column 63 would fall back to the backdrop.
  skipped.x = 100;
  skipped.when = when(1, {}, {});  // no scene: never eligible, not counted
  m.layers.push_back(skipped);
  // Each layer is a single pixel at column k. The first 64 light columns 0 to 63; the last 6 must
  // be dropped, leaving 64 to 69 at the backdrop.
  for (int k = 0; k < 70; ++k) {
    pack::LayerEntry e = layer("dot.png");
    e.x = k;
    m.layers.push_back(e);
  }
  const pack::HdPack pack = load(m, {{"dot.png", solid_png(1, 1, kWhite)}});
  Compositor c = make_compositor(1);
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  for (uint32_t x = 0; x < 110; ++x) {
    EXPECT_EQ(got.at(x, 0), x < 64 ? kWhite : nes(0x21)) << x;
  }
  EXPECT_EQ(got.at(5, 1), nes(0x21));  // the layers are one line high
}

// Layers wholly above, below or beside the frame take their places among the 64 plans too.
TEST(ComposeLayers, OffFrameLayersCountTowardsThePlanCap) {
  const fm::Frame f = fm::make(plain_setup());
  // After 63 layers off the frame the visible one is the 64th plan and shows. After 64 it would be
  // the 65th and is dropped.
  for (const int off_frame : {63, 64}) {
    SCOPED_TRACE(off_frame);
    pack::PackManifest m = manifest(1);
    // Goes round the four sides, in both depths: k = 0 is above, 1 to the left, 2 to the right and
    // 3 below.
    for (int k = 0; k < off_frame; ++k) {
      pack::LayerEntry e = layer("dot.png", k % 2 == 0);
      (k % 3 == 0 ? e.y : e.x) = k % 4 < 2 ? -65536 : 65536;
      m.layers.push_back(e);
    }
    m.layers.push_back(layer("dot.png", true));
    const pack::HdPack pack = load(m, {{"dot.png", solid_png(1, 1, kWhite)}});
    Compositor c = make_compositor(1);
    EXPECT_EQ(compose(c, f.pixels, f.record, f.chr, &pack).at(0, 0), off_frame < 64 ? kWhite : nes(0x21));
  }
}

TEST(ComposeLayers, ScrollFollowsTheCameraWithFloorDivision) {
  const fm::Frame f = fm::make(plain_setup());
  struct Case {
    uint8_t scroll;
    int32_t camera;
    uint32_t column;  // where the layer's one pixel shows
  } cases[] = {{50, 0, 10}, {50, 3, 9}, {50, -3, 12}, {100, 3, 7}, {0, 3, 10}, {50, 1, 10}, {50, -1, 11}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "scroll " << int(k.scroll) << ", camera " << k.camera);
    pack::PackManifest m = manifest(1);
    pack::LayerEntry e = layer("dot.png");
    e.x = 10;
    e.scroll = k.scroll;
    m.layers.push_back(e);
    const pack::HdPack pack = load(m, {{"dot.png", solid_png(1, 1, kWhite)}});
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack, nullptr, SceneInfo{k.camera, 0, 0, 0});
    for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(got.at(x, 0), x == k.column ? kWhite : nes(0x21)) << x;
  }
}

TEST(ComposeLayers, SceneAndBackgroundTileConditions) {
  fm::Setup s = plain_setup();
  s.name_tables[0] = 1;                    // tile 1 at (0, 0) in sub-palette 0
  s.name_tables[5] = 2;                    // tile 2 at (40, 0)
  // Writes the value the mask already has, so the picture stays the same. The line is still marked
  // as changed part way, and that alone must stop a tile on it from meeting a condition.
  s.writes = {{100, 100, fm::Write::Reg::Mask, 0x0A}};  // line 100: a mask write after its first pixels
  s.name_tables[100 / 8 * 32 + 5] = 2;     // tile 2 at (40, 100)
  const fm::Frame f = fm::make(s);
  using BT = pack::BackgroundTileSignature;
  struct Case {
    const char* name;
    pack::LayerWhen when;
    std::optional<SceneInfo> scene;
    bool shows;
  } cases[] = {
      {"no condition", {}, std::nullopt, true},
      {"world matches", when(1, {}, {}), SceneInfo{0, 1, 2, 3}, true},
      {"world, region and scene match", when(1, 2, 3), SceneInfo{0, 1, 2, 3}, true},
      {"scene differs", when(1, {}, 4), SceneInfo{0, 1, 2, 3}, false},
      {"region without a scene", when({}, 0, {}), std::nullopt, false},
      {"tile on screen", when({}, {}, {}, BT{40, 3, 0, 2, std::nullopt}), std::nullopt, true},
      {"tile with its colours", when({}, {}, {}, BT{41, 0, 0, 2, std::vector<uint64_t>{0x16, 0x27, 0x30}}),
       std::nullopt, true},
      {"other colours", when({}, {}, {}, BT{41, 0, 0, 2, std::vector<uint64_t>{0x16, 0x27, 0x31}}), std::nullopt,
       false},
      {"other tile", when({}, {}, {}, BT{40, 3, 0, 1, std::nullopt}), std::nullopt, false},
      {"other page", when({}, {}, {}, BT{40, 3, 1, 2, std::nullopt}), std::nullopt, false},
      {"left 8 hidden", when({}, {}, {}, BT{2, 0, 0, 1, std::nullopt}), std::nullopt, false},
      {"line with a late write", when({}, {}, {}, BT{40, 100, 0, 2, std::nullopt}), std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fm::Setup shown = s;
    // Only this case needs the left columns masked, so it gets a frame of its own and the others
    // share `f`.
    if (std::string_view(k.name) == "left 8 hidden") shown.mask = 0x08;
    const fm::Frame frame = std::string_view(k.name) == "left 8 hidden" ? fm::make(shown) : f;
    pack::PackManifest m = manifest(1);
    pack::LayerEntry e = layer("back.png");
    e.when = k.when;
    m.layers.push_back(e);
    const pack::HdPack pack = load(m, {{"back.png", solid_png(256, 240, kGreen)}});
    Compositor c = make_compositor(1);
    const Composed got = compose(c, frame.pixels, frame.record, frame.chr, &pack, nullptr, k.scene);
    // Pixel (200, 50) lies over blank tiles, so it shows the back layer if the condition held and
    // the backdrop if not.
    EXPECT_EQ(got.at(200, 50), k.shows ? kGreen : nes(0x21));
  }
}

// A background tile in the window's left 8 columns counts only while they show the background;
// column 8 is outside them.
TEST(ComposeLayers, BackgroundTileAtTheLeftColumnEdge) {
  struct Case {
    uint64_t x;
    uint8_t mask;
    bool shows;
  } cases[] = {
      {7, 0x0A, true}, {7, 0x08, false},  // inside the left column: shown, then masked
      {8, 0x0A, true}, {8, 0x08, true},   // just past it: the mask does not matter
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("x {} mask {:#04x}", k.x, k.mask));
    fm::Setup s = plain_setup();
    // With the same tile on both sides of the edge, x 7 and x 8 differ only in whether the
    // left-column mask applies to them.
    s.name_tables[0] = s.name_tables[1] = 1;  // tile 1 at x 0 to 15
    s.mask = k.mask;
    const fm::Frame f = fm::make(s);
    pack::PackManifest m = manifest(1);
    pack::LayerEntry e = layer("back.png");
    e.when = when({}, {}, {}, pack::BackgroundTileSignature{k.x, 3, 0, 1, std::nullopt});
    m.layers.push_back(e);
    const pack::HdPack pack = load(m, {{"back.png", solid_png(256, 240, kGreen)}});
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    EXPECT_EQ(got.at(200, 50), k.shows ? kGreen : nes(0x21));
  }
}

// A front layer is left out between the first and last $CA-$CC tile of a line when they are at
// least 8 columns apart.
TEST(ComposeLayers, BoxedSpan) {
  // The distance runs from the first visible column of the first boxed tile to the last column of
  // the last one. A single tile spans 0 to 7, a distance of 7, and cuts nothing. At fine x 7,
  // name-table column 0 keeps just screen column 0 and column 1 covers 1 to 8, so together they
  // reach 8 and are cut.
  struct Case {
    const char* name;
    uint8_t scroll_x;
    std::vector<int> boxed;  // name-table columns of row 0 holding $CA, $CB, $CC in turn
    int first, last;         // screen columns without the front layer; first > last: none
  } cases[] = {
      {"one tile: 7 columns", 0, {4}, 1, 0},
      {"two tiles", 0, {4, 5}, 32, 47},
      {"apart", 0, {2, 9}, 16, 79},
      {"8 columns with fine x 7", 7, {0, 1}, 0, 8},
      {"7 columns with fine x 7", 7, {1}, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fm::Setup s = plain_setup();
    s.scroll_x = k.scroll_x;
    for (size_t n = 0; n < k.boxed.size(); ++n) s.name_tables[size_t(k.boxed[n])] = uint8_t(0xCA + n % 3);
    const fm::Frame f = fm::make(s);
    pack::PackManifest m = manifest(1);
    m.layers.push_back(layer("front.png", true));
    const pack::HdPack pack = load(m, {{"front.png", solid_png(256, 240, kWhite)}});
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    // Boxed tiles are blank in the CHR, so where the front layer is left out the backdrop shows.
    // In the "apart" case the ordinary tiles between the two boxed ones lose the layer as well.
    for (int x = 0; x < 100; ++x) {
      EXPECT_EQ(got.at(uint32_t(x), 3), (x >= k.first && x <= k.last) ? nes(0x21) : kWhite) << x;
    }
    EXPECT_EQ(got.at(40, 8), kWhite);  // the next tile row has no boxed tiles
  }
}

// A tile entry that is valid but names no CHR bank counts as no tile at all: it is not a boxed
// tile and no over_tiles layer applies over it.
TEST(ComposeLayers, EntryWithoutBankIsNoTile) {
  FrameRecord rec;
  for (auto& l : rec.lines) {
    l.valid = true;
    l.mask = 0x0A;
    l.backdrop = 0x21;
    // Each entry is valid and holds tile $CA, but has bank 0xFF. Taken as boxed tiles they would
    // cut the white layer across the whole line.
    for (auto& t : l.tiles) t = TileRef{1, 0xFF, 0xCA, 0, 0, 0, 0, 0};
  }
  const Bytes pixels(61440, 0x21);
  pack::PackManifest m = manifest(1);
  m.layers.push_back(layer("white.png", true));
  pack::LayerEntry over = layer("blue.png", true);
  // Lists tile 0 and tile $CA of page 0, so reading the missing bank as page 0 would bring in the
  // blue layer.
  over.over_tiles = {{0, 0}, {0, 0xCA}};
  m.layers.push_back(over);
  const pack::HdPack pack = load(m, {{"white.png", solid_png(256, 240, kWhite)}, {"blue.png", solid_png(256, 240, kBlue)}});
  Compositor c = make_compositor(1);
  const Composed got = compose(c, pixels, rec, {}, &pack);
  for (uint32_t x = 0; x < 256; x += 5) EXPECT_EQ(got.at(x, 7), kWhite) << x;
}

TEST(ComposeLayers, FrontLayerOverListedTilesOnly) {
  fm::Setup s = plain_setup();
  fill_tiles(s, 1);
  // The one listed tile sits at columns 24 to 31 among solid tiles. Columns 23 and 32 check that
  // the layer stops exactly at its edges.
  s.name_tables[3] = 2;
  const fm::Frame f = fm::make(s);
  pack::PackManifest m = manifest(1);
  pack::LayerEntry e = layer("front.png", true);
  e.over_tiles = {{0, 2}};
  m.layers.push_back(e);
  const pack::HdPack pack = load(m, {{"front.png", solid_png(256, 240, kWhite)}});
  Compositor c = make_compositor(1);
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  EXPECT_EQ(got.at(24, 0), kWhite);
  EXPECT_EQ(got.at(31, 0), kWhite);  // over the whole tile, its transparent half included
  EXPECT_EQ(got.at(23, 0), nes(0x30));
  EXPECT_EQ(got.at(32, 0), nes(0x30));
}

TEST(ComposeLayers, RepeatWrapsNegativeOffsets) {
  const fm::Frame f = fm::make(plain_setup());
  Picture strip(100, 1);
  // Red is 50 plus the column, 50 to 149, so the colour found in the output tells which strip
  // column was drawn.
  for (uint32_t x = 0; x < 100; ++x) strip.set(x, 0, {uint8_t(50 + x), 0, 0});
  for (bool repeat : {true, false}) {
    SCOPED_TRACE(repeat ? "repeat" : "no repeat");
    pack::PackManifest m = manifest(1);
    pack::LayerEntry e = layer("strip.png");
    e.x = 1;
    e.repeat_x = repeat;
    m.layers.push_back(e);
    const pack::HdPack pack = load(m, {{"strip.png", strip.png()}});
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    // The layer starts at column 1, so screen column 0 is offset -1. Wrapping must give column 99,
    // red 149, not a negative index. Screen column 101 is offset 100 and wraps to column 0, red
    // 50.
    EXPECT_EQ(got.at(0, 0), repeat ? Rgb(149, 0, 0) : nes(0x21));  // t = -1: column 99
    EXPECT_EQ(got.at(1, 0), (Rgb{50, 0, 0}));
    EXPECT_EQ(got.at(101, 0), repeat ? Rgb(50, 0, 0) : nes(0x21));
  }
}

// --- background cells ------------------------------------------------------------------------------

// Where a cell is transparent the back layer shows, or the backdrop: never the NES pixel.
TEST(ComposeCells, TransparentCellPixelShowsLayerOrBackdrop) {
  fm::Setup s = plain_setup();
  fill_tiles(s, 1);
  const fm::Frame f = fm::make(s);
  // Only the right half of the cell is painted. The NES tile beneath is solid $30, so a backdrop
  // colour in the left half shows that the NES pixel was replaced.
  Picture sheet(8, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 4; x < 8; ++x) sheet.set(x, y, kRed);
  for (bool with_layer : {false, true}) {
    SCOPED_TRACE(with_layer ? "back layer on the upper half" : "no layer");
    pack::PackManifest m = manifest(1);
    m.sheets.push_back({"cell.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    m.tiles.push_back({0, 1, {uint64_t{0}}, 0, 0, std::nullopt, std::nullopt, std::nullopt});
    Files files{{"cell.png", sheet.png()}, {"back.png", solid_png(256, 120, kGreen)}};
    if (with_layer) m.layers.push_back(layer("back.png"));
    const pack::HdPack pack = load(m, files);
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    EXPECT_EQ(got.at(16, 10), with_layer ? kGreen : nes(0x21));
    EXPECT_EQ(got.at(20, 10), kRed);
    EXPECT_EQ(got.at(16, 200), nes(0x21));
    EXPECT_EQ(got.at(20, 200), kRed);
  }
}

// Output scale 2 over pack scale 4 samples every second pack pixel.
TEST(ComposeCells, StepIsPackScaleOverOutputScale) {
  fm::Setup s = plain_setup();
  fill_tiles(s, 1);
  const fm::Frame f = fm::make(s);
  Picture sheet(32, 32);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) sheet.set(x, y, {uint8_t(x * 7), uint8_t(y * 7), 9});
  pack::PackManifest m = manifest(4);
  m.sheets.push_back({"cell.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  m.tiles.push_back({0, 1, {uint64_t{0}}, 0, 0, std::nullopt, std::nullopt, std::nullopt});
  const pack::HdPack pack = load(m, {{"cell.png", sheet.png()}});
  Compositor c = make_compositor(2);
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  // NES pixel (3, 5) of the first tile: pack pixels (12 + 2i, 20 + 2j).
  for (uint32_t j = 0; j < 2; ++j)
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(got.at(6 + i, 10 + j), (Rgb{uint8_t((12 + 2 * i) * 7), uint8_t((20 + 2 * j) * 7), 9}));
}

// A line whose record does not hold for the whole line keeps its NES pixels; only its
// backdrop-coloured pixels may show a back layer.
TEST(ComposeCells, LinesWithLateWritesFallBack) {
  fm::Setup s = plain_setup();
  for (size_t i = 0; i < 960; i += 2) s.name_tables[i] = 2;  // tile 2 and blank tiles in turn
  using R = fm::Write::Reg;
  s.writes = {{50, 100, R::Mask, 0x0A},                            // mask write after pixels: recoloured
              {70, 100, R::Scroll, 0x03}, {70, 101, R::Scroll, 0}};  // fine x changes inside the line
  const fm::Frame f = fm::make(s);
  // The test means something only if the two lines really carry these flags, so it stops here when
  // the frame doesn't have them.
  ASSERT_TRUE(f.record.lines[50].recoloured);
  ASSERT_TRUE(f.record.lines[70].changed);
  Picture sheet(8, 8);
  // The cell is red in all 8 columns, while the NES tile is opaque in the left 4 only. Column 6
  // therefore tells the two apart: red where the cell is used, green where the line keeps its NES
  // pixels and the backdrop-coloured ones let the layer through.
  sheet.fill(kRed);
  pack::PackManifest m = manifest(1);
  m.sheets.push_back({"cell.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  m.tiles.push_back({0, 2, {uint64_t{0}}, 0, 0, std::nullopt, std::nullopt, std::nullopt});
  m.layers.push_back(layer("back.png"));
  const pack::HdPack pack = load(m, {{"cell.png", sheet.png()}, {"back.png", solid_png(256, 240, kGreen)}});
  Compositor c = make_compositor(1);
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  struct Case {
    uint32_t line;
    Rgb at1, at6, at12;  // tile 2 covers columns 0-7 (its left half opaque), 8-15 are blank
  } cases[] = {
      {49, kRed, kRed, kGreen},
      {50, nes(0x16), kGreen, kGreen},
      {70, nes(0x16), kGreen, kGreen},
      {71, kRed, kGreen, kGreen},  // fine x 3 from here: tile 2 covers columns -3 to 4
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(got.at(1, k.line), k.at1);
    EXPECT_EQ(got.at(6, k.line), k.at6);
    EXPECT_EQ(got.at(12, k.line), k.at12);
  }
}

// --- images --------------------------------------------------------------------------------------

TEST(RgbaImagePixel, InsideAndOutside) {
  Picture p(3, 2);
  // Sets the last pixel, with a low alpha, to check that the PNG round trip keeps the colour bytes
  // unchanged beside it.
  p.set(2, 1, {1, 2, 3}, 4);
  auto img = png_io::decode_png_rgba(p.png());
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->pixel(2, 1), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  // (3, 0) has the same buffer offset as (0, 1), so only a check of x against the width can catch
  // it. The call ends the process with status 101, hence the death test; the pattern is a regular
  // expression, so its brackets are escaped.
  EXPECT_EXIT(img->pixel(3, 0), testing::ExitedWithCode(101), "pixel \\(3, 0\\) outside a 3x2 image");
  EXPECT_EXIT(img->pixel(0, 2), testing::ExitedWithCode(101), "outside");
}

}  // namespace
