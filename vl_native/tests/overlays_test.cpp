// The timer and debug overlays: the canvas and its font, the boxes read from side-view RAM, and
// what draw_overlays paints where.
#include "vl_native/display_enh/overlays.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vl_core/ram_map.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using namespace vl_native::display_enh;
using vl_core::enh::display::DisplayEnh;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

Rgba opaque(Rgb c) { return {c.r, c.g, c.b, 255}; }

// A zeroed RGBA picture with a canvas over it.
struct Pic {
  uint32_t width, height;
  std::vector<uint8_t> px;
  Canvas canvas;
  Pic(uint32_t w, uint32_t h, uint32_t scale = 1, int32_t x_offset = 0)
      : width(w), height(h), px(size_t(w) * h * 4, 0), canvas{px, w, h, scale, x_offset} {}
  Rgba at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &px[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // Output pixels that are not zero, as "x,y" in row order.
  std::vector<std::string> painted() const {
    std::vector<std::string> out;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (at(x, y) != Rgba{}) out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
  }
};

using RamBytes = std::array<uint8_t, vl_core::ram::kRamBytes>;

RamBytes side_view() {
  RamBytes ram{};
  ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  ram[ram_map::kSwordY] = 0xF8;  // sword away
  return ram;
}

TEST(OverlayCanvas, DotIsOneWholeBlockAtTheScaleAndOffset) {
  // Scale 3 with a 16-tile margin: game x 0 is output column 384.
  Pic p(256 * 3 + 2 * 128 * 3, 720, 3, 128);
  p.canvas.dot(0, 0, kRed);
  std::vector<std::string> want;
  for (int y = 0; y < 3; ++y)
    for (int x = 384; x < 387; ++x) want.push_back(std::to_string(x) + "," + std::to_string(y));
  EXPECT_EQ(p.painted(), want);
  EXPECT_EQ(p.at(385, 1), opaque(kRed));

  struct Case {
    const char* name;
    int32_t x, y;
    bool painted;
  };
  const Case cases[] = {
      {"left of the margin", -129, 5, false}, {"first margin pixel", -128, 5, true}, {"above", 5, -1, false},
      {"last column", 255 + 128, 5, true},    {"past the right", 256 + 128, 5, false}, {"last line", 5, 239, true},
      {"below", 5, 240, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pic q(256 * 3 + 2 * 128 * 3, 720, 3, 128);
    q.canvas.dot(c.x, c.y, kBlue);
    EXPECT_EQ(q.painted().size(), c.painted ? 9u : 0u);
  }
  // A block cut by the picture's edge is left out whole.
  Pic odd(10, 10, 3, 0);
  odd.canvas.dot(3, 0, kBlue);  // columns 9-11 of a 10-wide picture
  EXPECT_TRUE(odd.painted().empty());
}

TEST(OverlayCanvas, TextHasAShadowAndClipsGlyphPixelByPixel) {
  Pic p(16, 8);
  p.canvas.text(0, 0, "1", kWhite);
  // "1" is rows 2 6 2 2 7; its shadow one pixel down and right shows where the glyph is blank.
  EXPECT_EQ(p.at(1, 0), opaque(kWhite));
  EXPECT_EQ(p.at(0, 0), Rgba{});
  EXPECT_EQ(p.at(2, 1), opaque(kBlack));  // shadow of (1, 0)
  EXPECT_EQ(p.at(1, 1), opaque(kWhite));  // the glyph wins over its own shadow
  EXPECT_EQ(p.at(3, 5), opaque(kBlack));  // shadow of the bottom row's right end
  EXPECT_EQ(p.at(2, 4), opaque(kWhite));

  // Characters outside the font (a lower-case letter, a two-byte character) keep their place.
  Pic gap(24, 8);
  gap.canvas.text(0, 0, "1aé1", kWhite);
  EXPECT_EQ(gap.at(1, 0), opaque(kWhite));
  EXPECT_EQ(gap.at(13, 0), opaque(kWhite));  // the second "1" is character 3
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 4; x < 12; ++x) EXPECT_EQ(gap.at(x, y), Rgba{}) << x << "," << y;

  // "8" at x 5 of an 8-wide picture: columns 5-7 fit, the shadow's column 8 does not; the
  // characters after it are dropped pixel by pixel without wrapping onto the next row.
  Pic edge(8, 8);
  edge.canvas.text(5, 0, "88", kYellow);
  EXPECT_EQ(edge.at(5, 0), opaque(kYellow));
  EXPECT_EQ(edge.at(7, 0), opaque(kYellow));
  EXPECT_EQ(edge.at(6, 1), opaque(kBlack));  // shadow of (5, 0)
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(edge.at(x, y), Rgba{}) << x << "," << y;
}

TEST(OverlayTimer, TextAndPlace) {
  struct Case {
    uint64_t frames;
    const char* text;
  };
  const Case cases[] = {{216000, "00:59:54.08"}, {3606, "00:01:00.00"}, {60, "00:00:00.99"}, {0, "00:00:00.00"},
                        {21635568, "00:00:00.00"}};  // 100 hours wrap the two hour digits
  for (const Case& c : cases) {
    char t[12];
    timer_text(c.frames, t);
    EXPECT_EQ(std::string(t), c.text) << c.frames;
  }
  // 11 characters end at the game area's right edge: x = 255 - 44 = 211.
  DisplayEnh o;
  o.quest_timer = true;
  const RamBytes ram{};
  std::vector<DevBox> boxes;
  Pic got(256, 240), want(256, 240);
  draw_overlays(got.canvas, ram, 7, true, 60, o, boxes);
  want.canvas.text(211, 1, "00:00:00.99", kWhite);
  EXPECT_EQ(got.px, want.px);
  // Stopped, or switched off: nothing.
  Pic stopped(256, 240), off(256, 240);
  draw_overlays(stopped.canvas, ram, 7, false, 60, o, boxes);
  draw_overlays(off.canvas, ram, 7, true, 60, DisplayEnh{}, boxes);
  EXPECT_TRUE(stopped.painted().empty());
  EXPECT_TRUE(off.painted().empty());
}

TEST(OverlayBoxes, ReadFromSideViewRam) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> bytes;
    std::vector<DevBox> want;
  };
  const DevBox player{.x = 122, .y = 67, .w = 5, .h = 12};
  const std::vector<std::pair<uint16_t, uint8_t>> base = {{ram_map::kHeroScreenX, 100}, {ram_map::kHeroY, 50}};
  auto with = [&](std::vector<std::pair<uint16_t, uint8_t>> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  const Case cases[] = {
      {"player facing right, standing", base, {player}},
      {"facing 2, crouching", with({{ram_map::kFacing, 2}, {ram_map::kCrouching, 1}}),
       {{.x = 107, .y = 52, .w = 5, .h = 12}}},
      {"sums wrap at 256", {{ram_map::kHeroScreenX, 250}, {ram_map::kHeroY, 245}},
       {{.x = 16, .y = 6, .w = 5, .h = 12}}},
      {"sword right of the player", with({{ram_map::kSwordX, 120}, {ram_map::kSwordY, 60}}),
       {player, {.x = 112, .y = 67, .w = 14, .h = 3, .weapon = true}}},
      {"sword left, state 9 (down thrust)",
       with({{ram_map::kSwordX, 90}, {ram_map::kSwordY, 0xF7}, {ram_map::kHeroAction, 9}}),
       {player, {.x = 92, .y = 0xF7, .w = 14, .h = 3, .weapon = true}}},
      {"enemy at x -16 is listed (camera -256)",
       with({{ram_map::kHeroXPage, 1}, {ram_map::kHeroXLow, 100}, {ram_map::kEnemyExists + 2, 1},
             {ram_map::kEnemyXLow + 2, 240}, {ram_map::kEnemyY + 2, 33}}),
       {player, {.x = -16, .y = 33, .w = 16, .h = 16, .enemy = true, .slot = 2}}},
      {"enemy at x -17 is not",
       with({{ram_map::kHeroXPage, 1}, {ram_map::kHeroXLow, 100}, {ram_map::kEnemyExists, 1},
             {ram_map::kEnemyXLow, 239}}),
       {player}},
      {"camera from the player's world x; x 271 listed, dead slot skipped",
       with({{ram_map::kHeroXPage, 1}, {ram_map::kHeroXLow, 0}, {ram_map::kEnemyExists + 5, 1},
             {ram_map::kEnemyXPage + 5, 1}, {ram_map::kEnemyXLow + 5, 171}, {ram_map::kEnemyExists + 4, 0},
             {ram_map::kEnemyXLow + 4, 150}}),
       {player, {.x = 271, .y = 0, .w = 16, .h = 16, .enemy = true, .slot = 5}}},
      {"enemy at x 272 is not", with({{ram_map::kEnemyExists, 1}, {ram_map::kEnemyXLow, 172}}), {player}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RamBytes ram = side_view();
    for (const auto& [a, v] : c.bytes) ram[a] = v;
    EXPECT_EQ(dev_boxes(ram), c.want);
  }
  RamBytes overworld = side_view();
  overworld[ram_map::kGameMode] = ram_map::mode::kOverworld;
  EXPECT_TRUE(dev_boxes(overworld).empty());
}

TEST(OverlayDraw, BoxesMarkersHitPointsAndPosition) {
  RamBytes ram = side_view();
  ram[ram_map::kHeroScreenX] = 100, ram[ram_map::kHeroY] = 50;                            // player box at (122, 67)
  ram[ram_map::kHeroXPage] = 0x12, ram[ram_map::kHeroXLow] = 0x34;                         // position X 1234: camera -4560
  ram[ram_map::kEnemyExists] = 1, ram[ram_map::kEnemyXPage] = 0x12, ram[ram_map::kEnemyXLow] = 0x0C, ram[ram_map::kEnemyY] = 3;  // enemy slot 0 at (60, 3)
  ram[ram_map::kEnemyHp] = 7;                                                // its hit points
  ram[ram_map::kSwordX] = 120, ram[ram_map::kSwordY] = 60;                            // sword at (112, 67)
  ASSERT_EQ(dev_boxes(ram).size(), 3u);
  std::vector<DevBox> boxes;

  DisplayEnh hit;
  hit.dev_hitboxes = true;
  Pic h(256, 240);
  draw_overlays(h.canvas, ram, 0, false, 0, hit, boxes);
  EXPECT_EQ(h.at(60, 3), opaque(kRed));    // enemy outline corners
  EXPECT_EQ(h.at(75, 18), opaque(kRed));
  EXPECT_EQ(h.at(67, 10), Rgba{});         // not filled
  EXPECT_EQ(h.at(126, 67), opaque(kGreen));  // player
  EXPECT_EQ(h.at(122, 78), opaque(kGreen));
  EXPECT_EQ(h.at(122, 67), opaque(kYellow));  // the sword's top row, drawn after the player
  EXPECT_EQ(h.at(125, 69), opaque(kYellow));  // sword's bottom row (112-125, 67-69), drawn after the player
  EXPECT_EQ(h.at(112, 68), opaque(kYellow));

  DisplayEnh xy;
  xy.dev_xy = true;
  Pic m(256, 240), text(256, 240);
  draw_overlays(m.canvas, ram, 0, false, 0, xy, boxes);
  for (auto [x, y] : {std::pair{60, 3}, {59, 3}, {61, 3}, {60, 2}, {60, 4}, {122, 67}}) {
    EXPECT_EQ(m.at(x, y), opaque(kBlue)) << x << "," << y;
  }
  EXPECT_EQ(m.at(61, 4), Rgba{});
  EXPECT_EQ(m.at(112, 67), Rgba{});  // no marker on the sword
  text.canvas.text(2, 233, "X 1234 Y 32", kBlue);
  for (uint32_t y = 228; y < 240; ++y)
    for (uint32_t x = 0; x < 256; ++x) EXPECT_EQ(m.at(x, y), text.at(x, y)) << x << "," << y;

  // Hit points at y - 7, or at 0 when that is not above 0.
  DisplayEnh hp;
  hp.dev_hp = true;
  Pic got(256, 240), want(256, 240);
  draw_overlays(got.canvas, ram, 0, false, 0, hp, boxes);
  want.canvas.text(60, 0, "7", kRed);
  EXPECT_EQ(got.px, want.px);
  ram[ram_map::kEnemyY] = 40;
  Pic lower(256, 240), lower_want(256, 240);
  draw_overlays(lower.canvas, ram, 0, false, 0, hp, boxes);
  lower_want.canvas.text(60, 33, "7", kRed);
  EXPECT_EQ(lower.px, lower_want.px);

  // Frame number at (2, 1).
  DisplayEnh fc;
  fc.dev_framecount = true;
  Pic f(256, 240), f_want(256, 240);
  draw_overlays(f.canvas, ram, 4321, false, 0, fc, boxes);
  f_want.canvas.text(2, 1, "F 4321", kWhite);
  EXPECT_EQ(f.px, f_want.px);
}

TEST(OverlayDraw, OutsideSideViewOnlyThePositionText) {
  RamBytes ram = side_view();
  ram[ram_map::kGameMode] = ram_map::mode::kWorldChange;
  ram[ram_map::kEnemyExists] = 1, ram[ram_map::kEnemyY] = 100, ram[ram_map::kEnemyXLow] = 100;
  ram[ram_map::kHeroY] = 0xAB;
  DisplayEnh o;
  o.dev_hitboxes = o.dev_xy = o.dev_hp = true;
  std::vector<DevBox> boxes;
  Pic got(256, 240), want(256, 240);
  draw_overlays(got.canvas, ram, 0, false, 0, o, boxes);
  want.canvas.text(2, 233, "X 0000 Y AB", kBlue);
  EXPECT_EQ(got.px, want.px);
  EXPECT_FALSE(want.painted().empty());
}

}  // namespace
