// Sprite and actor replay: which art a sprite is drawn from, recolouring, the NES priority rules
// over HD art, actors at their anchor's rank, actor placement and pruning, and sprite bleed.
#include <gtest/gtest.h>

#include "vl_render/compositor.hpp"
#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render;
using namespace vl_render::test;
using compositor::Compositor;
using compositor::SpriteArt;
using palette::MasterPalette;
using palette::Rgb;
using vl_ppu::record::LineRecord;
using vl_ppu::record::SpriteRef;
namespace fm = vl_testkit::frame_maker;
using Mode = SpriteArt::Mode;

const MasterPalette kPalette = MasterPalette::builtin();
constexpr Rgb kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

Rgb nes(uint8_t index) { return kPalette.colours[index]; }

// --- which art -------------------------------------------------------------------------------------

// A line whose sprite sub-palettes 0-3 hold (1, 2, 3), (5, 6, 7), (9, 10, 11), (0x19, 0x1A, 0x1B).
LineRecord sprite_line() {
  LineRecord l;
  l.valid = true;
  l.mask = 0x1E;
  const uint8_t colours[4][3] = {{1, 2, 3}, {5, 6, 7}, {9, 10, 11}, {0x19, 0x1A, 0x1B}};
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < 3; ++k) l.palette[size_t(0x11 + 4 * p + k)] = colours[p][k];
  return l;
}

pack::Triple sub(const LineRecord& l, int p) {
  return {l.palette[size_t(0x11 + 4 * p)], l.palette[size_t(0x12 + 4 * p)], l.palette[size_t(0x13 + 4 * p)]};
}

TEST(SpriteArt, ExactThenDefaultThenTheOtherSubPalettes) {
  const LineRecord line = sprite_line();
  SpriteRef s;
  s.bank = 1;
  s.tile = 0;
  s.palette = 1;
  // Cells are told apart by their x: 10 + the sub-palette they were made for, 99 the default.
  struct Case {
    const char* name;
    std::vector<int> variants;  // sub-palettes with a variant
    bool default_cell;
    uint8_t bank;
    Mode mode;
    uint32_t cell_x;
  } cases[] = {
      {"exact variant first", {0, 1, 2}, true, 1, Mode::Exact, 11},
      {"then the default cell", {0, 2, 3}, true, 1, Mode::Exact, 99},
      {"then sub-palette p+1", {3, 2, 0}, false, 1, Mode::Recolour, 12},
      {"then p+2", {0, 3}, false, 1, Mode::Recolour, 13},
      {"then p+3", {0}, false, 1, Mode::Recolour, 10},
      {"nothing", {}, false, 1, Mode::None, 0},
      {"no CHR bank", {1}, true, 0xFF, Mode::None, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pack::HdPack p;
    p.slots.resize(pack::kSlotCount);
    auto& slot = p.slots[256];
    for (int v : k.variants) slot.variants.push_back({sub(line, v), pack::CellRef{0, uint32_t(10 + v), 0}});
    std::sort(slot.variants.begin(), slot.variants.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (k.default_cell) slot.default_cell = pack::CellRef{0, 99, 0};
    SpriteRef ref = s;
    ref.bank = k.bank;
    const SpriteArt art = compositor::sprite_art(p, line, kPalette, ref);
    EXPECT_EQ(art.mode, k.mode);
    if (k.mode != Mode::None) {
      ASSERT_NE(art.cell, nullptr);
      EXPECT_EQ(art.cell->x, k.cell_x);
    }
  }
}

// Art made for colours (0, 0, 0), (100, 100, 100), (200, 200, 200), drawn for a sprite whose
// own colours are (10, 0, 0), (100, 100, 100), (255, 255, 255).
TEST(SpriteArt, RecolourByTheNearestColour) {
  MasterPalette pal = kPalette;
  pal.colours[1] = {0, 0, 0};
  pal.colours[2] = {100, 100, 100};
  pal.colours[3] = {200, 200, 200};
  pal.colours[4] = {10, 0, 0};
  pal.colours[5] = {255, 255, 255};
  LineRecord line = sprite_line();
  line.palette[0x11] = 4, line.palette[0x12] = 2, line.palette[0x13] = 5;  // sub-palette 0: the sprite
  line.palette[0x15] = 1, line.palette[0x16] = 2, line.palette[0x17] = 3;  // sub-palette 1: the art
  pack::HdPack p;
  p.slots.resize(pack::kSlotCount);
  p.slots[256].variants.push_back({{1, 2, 3}, pack::CellRef{}});
  SpriteRef s;
  s.bank = 1;
  const SpriteArt art = compositor::sprite_art(p, line, pal, s);
  ASSERT_EQ(art.mode, Mode::Recolour);
  struct Case {
    Rgb in, out;
  } cases[] = {
      {{195, 195, 195}, {250, 250, 250}},
      {{5, 5, 5}, {15, 5, 5}},
      {{50, 50, 50}, {60, 50, 50}},       // as near colour 0 as colour 1: colour 0
      {{150, 150, 150}, {150, 150, 150}},  // as near colour 1 as colour 2: colour 1
      {{151, 150, 150}, {206, 205, 205}},  // strictly nearer colour 2
      {{250, 240, 230}, {255, 255, 255}},  // clamped
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.in.r) << "," << int(k.in.g) << "," << int(k.in.b));
    EXPECT_EQ(compositor::recolour(art, k.in), k.out);
  }
}

// --- replay over a frame ---------------------------------------------------------------------------

// Bank 0 tile 1 solid (value 3) over x 80-159, y 80-159. Bank 1: tile 0 solid (value 1), tile 1
// its left half (value 2), tile 2 solid (value 3) but for an empty row 0.
// Backdrop $21; background colours $16, $27, $30; sprite sub-palettes $01-$03, $05-$07,
// $09-$0B, $19-$1B.
fm::Setup sprite_setup() {
  fm::Setup s;
  s.chr.assign(8192, 0);
  s.slot0 = 0;
  s.slot1 = 1;
  const std::array<uint8_t, 8> ones{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  s.tile(0, 1, planes(ones, ones));
  s.tile(1, 0, planes(ones, {}));
  s.tile(1, 1, planes({}, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}));
  s.tile(1, 2, planes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  for (int r = 10; r < 20; ++r)
    for (int c = 10; c < 20; ++c) s.name_tables[size_t(r * 32 + c)] = 1;
  s.palette = {0x21, 0x16, 0x27, 0x30, 0x21, 0x16, 0x27, 0x30, 0x21, 0x16, 0x27, 0x30, 0x21, 0x16, 0x27, 0x30,
               0x21, 0x01, 0x02, 0x03, 0x21, 0x05, 0x06, 0x07, 0x21, 0x09, 0x0A, 0x0B, 0x21, 0x19, 0x1A, 0x1B};
  s.mask = 0x1E;
  s.ctrl = 0x08;
  return s;
}

// Cells on one free sheet, each 8 x scale square, placed by the caller.
struct Sheet {
  uint32_t scale;
  Picture picture;
  pack::PackManifest manifest;
  Files files;
  explicit Sheet(uint32_t s, uint32_t w = 64, uint32_t h = 64) : scale(s), picture(w * s, h * s), manifest(test::manifest(s)) {
    manifest.sheets.push_back({"sheet.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  }
  // A cell at cell-grid position (gx, gy) for (bank, tile), with colours when given.
  void cell(uint8_t bank, uint8_t tile, uint32_t gx, uint32_t gy, Rgb c, std::optional<pack::Triple> colours = {}) {
    const uint32_t n = 8 * scale;
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) picture.set(gx * n + x, gy * n + y, c);
    add(bank, tile, gx * n, gy * n, colours);
  }
  void add(uint8_t bank, uint8_t tile, uint32_t x, uint32_t y, std::optional<pack::Triple> colours = {},
           std::optional<std::vector<uint64_t>> bleed = {}) {
    pack::TileEntry t{bank, tile, {uint64_t{0}}, x, y, std::nullopt, std::nullopt, bleed};
    if (colours) t.colors = std::vector<uint64_t>{(*colours)[0], (*colours)[1], (*colours)[2]};
    manifest.tiles.push_back(t);
  }
  pack::HdPack load(bool art_alpha = false, bool idle_layer = false) {
    files["sheet.png"] = picture.png();
    if (art_alpha) manifest.sprite_alpha = "art";
    if (idle_layer) {
      Picture dot(1, 1);
      dot.fill(kRed);
      files["idle.png"] = dot.png();
      pack::LayerEntry e;
      e.file = "idle.png";
      e.y = -65536;
      manifest.layers.push_back(e);
    }
    return test::load(manifest, files);
  }
};

struct ReplayMode {
  const char* name;
  bool art_alpha;
  bool idle_layer;
};
constexpr ReplayMode kReplayModes[] = {{"plain", false, false}, {"shaped, nes alpha", false, true}, {"shaped, art alpha", true, false}};

// Two overlapping sprites: the lower OAM index owns the pixel even where it is behind an opaque
// background and therefore hidden.
TEST(SpriteReplay, EarlierSpriteOwnsItsPixelsEvenWhenHidden) {
  fm::Setup s = sprite_setup();
  s.sprite(0, 99, 0, 0x20, 156);  // behind, sub-palette 0, over columns 156-163
  s.sprite(1, 99, 0, 0x01, 156);  // in front, sub-palette 1
  const fm::Frame f = fm::make(s);
  for (const ReplayMode& m : kReplayModes) {
    SCOPED_TRACE(m.name);
    Sheet sheet(1);
    sheet.cell(0, 1, 0, 0, kWhite);
    sheet.cell(1, 0, 1, 0, kRed, pack::Triple{1, 2, 3});
    sheet.cell(1, 0, 2, 0, kBlue, pack::Triple{5, 6, 7});
    const pack::HdPack pack = sheet.load(m.art_alpha, m.idle_layer);
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    EXPECT_EQ(got.at(157, 103), kWhite);  // sprite 0 hidden by the background; sprite 1 stays out
    EXPECT_EQ(got.at(161, 103), kRed);    // no background there: sprite 0 shows
  }
}

// A transparent art pixel inside the NES sprite's shape: the plain replay shows the NES
// background there, the shaped replay the HD background; in nes alpha the sprite still owns the
// pixel, in art alpha the sprite under it shows.
TEST(SpriteReplay, TransparentArtInsideTheSpriteShape) {
  fm::Setup s = sprite_setup();
  s.sprite(0, 119, 0, 0x00, 100);  // over the background tiles
  s.sprite(1, 119, 0, 0x01, 100);  // under sprite 0
  s.sprite(2, 119, 0, 0x00, 40);   // over the backdrop
  const fm::Frame f = fm::make(s);
  struct Case {
    ReplayMode mode;
    Rgb hole;
  } cases[] = {{kReplayModes[0], nes(0x30)}, {kReplayModes[1], kWhite}, {kReplayModes[2], kBlue}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode.name);
    Sheet sheet(1);
    sheet.cell(0, 1, 0, 0, kWhite);
    sheet.cell(1, 0, 1, 0, kRed, pack::Triple{1, 2, 3});
    sheet.picture.set(8, 0, kRed, 0);  // the art's top-left pixel is transparent
    sheet.cell(1, 0, 2, 0, kBlue, pack::Triple{5, 6, 7});
    const pack::HdPack pack = sheet.load(k.mode.art_alpha, k.mode.idle_layer);
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    EXPECT_EQ(got.at(100, 120), k.hole);
    EXPECT_EQ(got.at(101, 120), kRed);
    EXPECT_EQ(got.at(100, 121), kRed);
    EXPECT_EQ(got.at(40, 120), nes(0x21));  // the NES sprite pixel under the hole is gone
    EXPECT_EQ(got.at(41, 120), kRed);
  }
}

// In art mode the art's alpha shapes the sprite, also where its NES row is empty.
TEST(SpriteReplay, ArtAlphaShapesTheSprite) {
  fm::Setup s = sprite_setup();
  s.sprite(0, 29, 2, 0x00, 40);  // tile 2: row 0 empty
  const fm::Frame f = fm::make(s);
  for (bool art : {true, false}) {
    SCOPED_TRACE(art ? "art alpha" : "nes alpha");
    Sheet sheet(1);
    sheet.cell(1, 2, 0, 0, kBlue);
    const pack::HdPack pack = sheet.load(art, !art);
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    for (uint32_t x = 40; x < 48; ++x) {
      EXPECT_EQ(got.at(x, 30), art ? kBlue : nes(0x21)) << x;
      EXPECT_EQ(got.at(x, 31), kBlue) << x;
    }
  }
}

// A flipped sprite mirrors its art within each NES pixel too: with pack scale 4 at output 2 the
// sub-pixels sample pack offsets 3 and 1 instead of 0 and 2.
TEST(SpriteReplay, FlippedArtOffsets) {
  struct Case {
    uint8_t attributes;
    uint32_t x0, x1, y0, y1;  // art pixels behind output pixels (0, 0), (1, 0), (0, 1) of the sprite
  } cases[] = {{0x00, 0, 2, 0, 2}, {0x40, 31, 29, 0, 2}, {0x80, 0, 2, 31, 29}, {0xC0, 31, 29, 31, 29}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.attributes));
    fm::Setup s = sprite_setup();
    s.sprite(0, 29, 0, k.attributes, 40);
    const fm::Frame f = fm::make(s);
    Sheet sheet(4);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) sheet.picture.set(x, y, {uint8_t(x * 7), uint8_t(y * 7), 1});
    sheet.add(1, 0, 0, 0);
    const pack::HdPack pack = sheet.load();
    Compositor c = make_compositor(2);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    EXPECT_EQ(got.at(80, 60), (Rgb{uint8_t(k.x0 * 7), uint8_t(k.y0 * 7), 1}));
    EXPECT_EQ(got.at(81, 60), (Rgb{uint8_t(k.x1 * 7), uint8_t(k.y0 * 7), 1}));
    EXPECT_EQ(got.at(80, 61), (Rgb{uint8_t(k.x0 * 7), uint8_t(k.y1 * 7), 1}));
  }
}

// --- actors --------------------------------------------------------------------------------------

// A pack whose clip 0 has one frame: `frame` with its pivot.
pack::HdPack actor_pack(const Picture& frame, std::array<float, 2> pivot, Sheet sheet = Sheet(1)) {
  sheet.files["actor.png"] = frame.png();
  sheet.manifest.actor_clips.push_back({"hero", "idle", 12.0, true, {{"actor.png", pivot}}});
  return sheet.load();
}

compositor::ActorInstance actor(float x, float y, uint64_t mask, uint8_t anchor, uint8_t flip = 0) {
  compositor::ActorInstance a;
  a.x = x;
  a.y = y;
  a.oam_mask = mask;
  a.anchor = anchor;
  a.flip = flip;
  return a;
}

// An actor whose anchor is 5 is drawn after sprite 3 and before sprite 7; its own sprite 5 is
// not drawn.
TEST(ActorReplay, DrawnAtItsAnchorsRank) {
  fm::Setup s = sprite_setup();
  s.sprite(3, 99, 1, 0x00, 100);  // left half, colour $02
  s.sprite(5, 99, 0, 0x01, 100);  // the actor's own sprite, colour $05
  s.sprite(7, 99, 0, 0x02, 100);  // colour $09
  const fm::Frame f = fm::make(s);
  Picture frame(4, 8);
  frame.fill(kGreen);
  const pack::HdPack pack = actor_pack(frame, {0, 0});
  Compositor c = make_compositor(1);
  c.actors() = {actor(102, 100, 1u << 5, 5)};
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  const Rgb want[] = {nes(0x02), nes(0x02), nes(0x02), nes(0x02), kGreen, kGreen, nes(0x09), nes(0x09)};
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(got.at(100 + x, 103), want[x]) << x;
}

// A frame flipped horizontally with pivot x 10 in a 40-pixel-wide frame is placed as if its
// pivot were at x 30.
TEST(ActorReplay, FlippedPivot) {
  fm::Setup s = sprite_setup();
  s.sprite(0, 9, 0, 0x00, 10);
  const fm::Frame f = fm::make(s);
  Picture frame(40, 1);
  frame.fill(kGreen);
  frame.set(0, 0, kRed);
  const pack::HdPack pack = actor_pack(frame, {10, 0});
  struct Case {
    uint8_t flip;
    uint32_t first, last, red;
  } cases[] = {{0, 90, 129, 90}, {1, 70, 109, 109}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.flip));
    Compositor c = make_compositor(1);
    c.actors() = {actor(100, 50, 1, 0, k.flip)};
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    for (uint32_t x = k.first - 1; x <= k.last + 1; ++x) {
      const Rgb want = x == k.red ? kRed : (x >= k.first && x <= k.last) ? kGreen : nes(0x21);
      EXPECT_EQ(got.at(x, 50), want) << x;
    }
  }
}

// The left 8 columns hide actors where the mask hides sprites there.
TEST(ActorReplay, LeftEdgeClip) {
  for (uint8_t mask : {0x1E, 0x1A}) {
    SCOPED_TRACE(int(mask));
    fm::Setup s = sprite_setup();
    s.mask = mask;
    s.sprite(0, 9, 0, 0x00, 10);
    const fm::Frame f = fm::make(s);
    Picture frame(20, 1);
    frame.fill(kGreen);
    const pack::HdPack pack = actor_pack(frame, {0, 0});
    Compositor c = make_compositor(1);
    c.actors() = {actor(0, 50, 1, 0)};
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    for (uint32_t x = 0; x < 21; ++x) {
      EXPECT_EQ(got.at(x, 50), x >= 20 || (x < 8 && mask == 0x1A) ? nes(0x21) : kGreen) << x;
    }
  }
}

// With sprites switched off on a line, neither sprites nor actors are drawn on it.
TEST(ActorReplay, NotOnLinesWithSpritesOff) {
  fm::Setup s = sprite_setup();
  s.sprite(0, 9, 0, 0x00, 10);
  using R = fm::Write::Reg;
  s.writes = {{54, 300, R::Mask, 0x0A}, {57, 300, R::Mask, 0x1E}};
  const fm::Frame f = fm::make(s);
  Picture frame(8, 30);
  frame.fill(kGreen);
  const pack::HdPack pack = actor_pack(frame, {0, 0});
  Compositor c = make_compositor(1);
  c.actors() = {actor(30, 40, 1, 0)};
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  for (uint32_t line : {40u, 54u, 58u, 69u}) EXPECT_EQ(got.at(31, line), kGreen) << line;
  for (uint32_t line : {39u, 55u, 57u, 70u}) EXPECT_EQ(got.at(31, line), nes(0x21)) << line;
}

// Instances whose sprites are all absent are dropped before any line is drawn; the others take
// the behind flag of their lowest OAM sprite in the frame, which need not be the lowest bit of
// their mask (sprite 2 is not in the frame).
TEST(ActorReplay, PrunedAndGivenTheirBehindFlag) {
  fm::Setup s = sprite_setup();
  s.sprite(4, 20, 0, 0x20, 10);
  s.sprite(6, 30, 0, 0x00, 10);
  const fm::Frame f = fm::make(s);
  Picture frame(1, 1);
  frame.fill(kGreen);
  const pack::HdPack pack = actor_pack(frame, {0, 0});
  Compositor c = make_compositor(1);
  c.actors() = {actor(0, 0, 1u << 9, 0), actor(0, 0, (1u << 2) | (1u << 4) | (1u << 6), 2),
                actor(0, 0, (1ull << 40) | (1u << 6), 6)};
  compose(c, f.pixels, f.record, f.chr, &pack);
  ASSERT_EQ(c.actors().size(), 2u);
  EXPECT_EQ(c.actors()[0].oam_mask, (1u << 2) | (1u << 4) | (1u << 6));
  EXPECT_EQ(c.actors()[0].behind, 1);
  EXPECT_EQ(c.actors()[1].anchor, 6);
  EXPECT_EQ(c.actors()[1].behind, 0);
}

// A behind actor keeps out of opaque background pixels.
TEST(ActorReplay, BehindActorUnderOpaqueBackground) {
  fm::Setup s = sprite_setup();
  s.sprite(0, 9, 0, 0x20, 10);  // behind
  const fm::Frame f = fm::make(s);
  Picture frame(20, 1);
  frame.fill(kGreen);
  const pack::HdPack pack = actor_pack(frame, {0, 0});
  Compositor c = make_compositor(1);
  c.actors() = {actor(70, 90, 1, 0)};
  const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
  EXPECT_EQ(got.at(75, 90), kGreen);
  EXPECT_EQ(got.at(85, 90), nes(0x30));
}

// --- bleed ---------------------------------------------------------------------------------------

// Art mode: a cell's bleed reaches onto the lines around its sprite, mirrored with the sprite.
TEST(SpriteBleed, ReachesTheLinesAroundTheSprite) {
  struct Case {
    uint8_t attributes;
    std::vector<uint32_t> green, none;  // lines with the bleed art at x 101, lines without
  } cases[] = {{0x00, {48, 49}, {47, 58, 59}}, {0x80, {58, 59}, {47, 48, 49, 60}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.attributes));
    fm::Setup s = sprite_setup();
    s.sprite(0, 49, 0, k.attributes, 100);  // lines 50-57
    const fm::Frame f = fm::make(s);
    Sheet sheet(1, 64, 64);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 8; ++x) sheet.picture.set(x, y, kGreen);
    for (uint32_t y = 2; y < 10; ++y)
      for (uint32_t x = 0; x < 8; ++x) sheet.picture.set(x, y, kRed);
    sheet.add(1, 0, 0, 2, std::nullopt, std::vector<uint64_t>{0, 2, 0, 0});
    const pack::HdPack pack = sheet.load(true);
    ASSERT_EQ(pack.max_bleed_y, 2);
    Compositor c = make_compositor(1);
    const Composed got = compose(c, f.pixels, f.record, f.chr, &pack);
    for (uint32_t line : k.green) EXPECT_EQ(got.at(101, line), kGreen) << line;
    for (uint32_t line : k.none) EXPECT_EQ(got.at(101, line), nes(0x21)) << line;
    EXPECT_EQ(got.at(101, 53), kRed);
  }
}

}  // namespace
