/*
 * Checks the arithmetic that places a game picture on a window surface, and the software blit that
 * draws it there. compute_viewport turns surface and texture sizes into a source window and a
 * destination rectangle, and blit_viewport takes that result to fill an RGBA surface. Geometry is
 * tested with tables of hand-worked numbers. The blit tests use tiny pictures whose pixels carry
 * their own coordinates, so a wrong sample shows which texel was taken.
 */
#include "vl_native/viewport.hpp"

#include <gtest/gtest.h>

#include <cstring>

using vl_native::viewport::blit_viewport;
using vl_native::viewport::compute_viewport;
using vl_native::viewport::crop_allowance;
using vl_native::viewport::Viewport;

TEST(Viewport, Geometry) {
  struct Case {
    const char* what;
    uint32_t sw, sh, tw, th;
    bool integer;
    // Texels that may be lost on each side, so the limit in surface pixels grows with the scale.
    // At 3x, 352 texels need 1056 pixels: a 1040 surface is 8 short a side, within 8 x 3 = 24, and
    // crops; a 1000 surface is 28 short and shrinks the picture instead.
    uint32_t crop;
    // Initialiser order is src_x, src_w, scale, x, y, w, h: the first two in texels, the last four
    // in surface pixels.
    Viewport want;  // scale and src_w checked to 1e-9
  } cases[] = {
      {"fit, exact 3x", 1280, 720, 256, 240, false, 0, {0, 256, 3, 256, 0, 768, 720}},
      {"integer floors 2.917 to 2", 1000, 700, 256, 240, true, 0, {0, 256, 2, 244, 110, 512, 480}},
      {"fit keeps 2.917", 1000, 700, 256, 240, false, 0, {0, 256, 700.0 / 240, 126, 0, 747, 700}},
      {"integer below 1 stays fractional", 200, 200, 256, 240, true, 0, {0, 256, 0.78125, 0, 6, 200, 188}},
      {"widescreen fits at 3x", 1280, 720, 352, 240, false, 8, {0, 352, 3, 112, 0, 1056, 720}},
      {"overflow 28 a side beyond 24: no crop", 1000, 720, 352, 240, false, 8,
       {0, 352, 1000.0 / 352, 0, 19, 1000, 682}},
      {"overflow 8 a side within 24: crop", 1040, 720, 352, 240, false, 8,
       {(352 - 1040.0 / 3) * 0.5, 1040.0 / 3, 3, 0, 0, 1040, 720}},
      {"no allowance, no crop", 1040, 720, 352, 240, false, 0, {0, 352, 1040.0 / 352, 0, 5, 1040, 709}},
      {"integer mode never crops", 1040, 720, 352, 240, true, 8, {0, 352, 2, 168, 120, 704, 480}},
      {"pack at 3x, 16:9, into 720p: crop 8 texels a side", 1280, 720, 1296, 720, false, 24,
       {8, 1280, 1, 0, 0, 1280, 720}},
      {"overflow of half a pixel is no overflow", 1, 3, 1, 2, false, 8, {0, 1, 1, 0, 0, 1, 2}},
      {"tiny surface: sides at least 1", 1, 1, 256, 240, false, 0, {0, 256, 1.0 / 256, 0, 0, 1, 1}},
      {"zero surface width", 0, 720, 256, 240, false, 8, {0, 256, 1, 0, 0, 0, 0}},
      {"zero surface height", 1280, 0, 256, 240, true, 0, {0, 256, 1, 0, 0, 0, 0}},
      {"zero texture width", 1280, 720, 0, 240, false, 0, {0, 0, 1, 0, 0, 0, 0}},
      {"zero texture height", 1280, 720, 256, 0, false, 0, {0, 256, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Viewport v = compute_viewport(c.sw, c.sh, c.tw, c.th, c.integer, c.crop);
    // Source window and scale are fractions such as 1040 / 3, so they get a tolerance; the
    // rectangle is whole pixels and must match exactly.
    EXPECT_NEAR(v.src_x, c.want.src_x, 1e-9);
    EXPECT_NEAR(v.src_w, c.want.src_w, 1e-9);
    EXPECT_NEAR(v.scale, c.want.scale, 1e-9);
    EXPECT_EQ(v.x, c.want.x);
    EXPECT_EQ(v.y, c.want.y);
    EXPECT_EQ(v.w, c.want.w);
    EXPECT_EQ(v.h, c.want.h);
  }
}

TEST(Viewport, RoundsHalvesAwayFromZero) {
  // 2 x 1.5 = 3 exactly, 3 x 1.5 = 4.5 -> 5 (not the even 4).
  Viewport v = compute_viewport(3, 1000, 2, 3, false, 0);
  EXPECT_EQ(v.w, 3u);
  EXPECT_EQ(v.h, 5u);
  // The odd pixel left over goes below the picture: 995 / 2 gives 497 above and 498 under it.
  EXPECT_EQ(v.y, (1000u - 5u) / 2);
}

// The first argument acts as a switch in these rows: 6 and 20 both give 8 texels per unit of
// scale, and 0 gives none.
TEST(Viewport, CropAllowance) {
  EXPECT_EQ(crop_allowance(0, 3), 0u);
  EXPECT_EQ(crop_allowance(6, 1), 8u);
  EXPECT_EQ(crop_allowance(6, 3), 24u);
  EXPECT_EQ(crop_allowance(20, 0), 8u);  // the scale counts as at least 1
}

namespace {

// A 4 x 2 picture whose pixel (x, y) is (x, y, 7, 200).
std::vector<uint8_t> small_picture() {
  std::vector<uint8_t> p;
  // Rows are the outer loop, so the bytes lie row by row as at() indexes them.
  for (uint8_t y = 0; y < 2; ++y)
    for (uint8_t x = 0; x < 4; ++x) p.insert(p.end(), {x, y, 7, 200});
  return p;
}

// Nothing checks the bounds, so callers assert the surface's size first. Pixel (9, 5) of a 10-wide
// surface starts at byte (5 x 10 + 9) x 4 = 236.
std::array<uint8_t, 4> at(const std::vector<uint8_t>& s, uint32_t sw, uint32_t x, uint32_t y) {
  std::array<uint8_t, 4> px;
  std::memcpy(px.data(), &s[(size_t(y) * sw + x) * 4], 4);
  return px;
}

// Alpha 255 and blue 0 differ from the small picture's 200 and 7, so even its texel (0, 0) can't
// pass for border.
constexpr std::array<uint8_t, 4> kBlack = {0, 0, 0, 255};

}  // namespace

TEST(Viewport, BlitNearestIntoBlack) {
  auto pic = small_picture();
  // 4 x 2 at scale 2 into 10 x 6: rectangle 8 x 4 at (1, 1).
  Viewport v = compute_viewport(10, 6, 4, 2, true, 0);
  // min(10 / 4, 6 / 2) = 2.5 floors to 2. The loop below has this rectangle written into it, so a
  // mismatch ends the test here.
  ASSERT_EQ(v, (Viewport{0, 4, 2, 1, 1, 8, 4}));
  auto s = blit_viewport(pic, 4, 2, 10, 6, v);
  ASSERT_EQ(s.size(), 10u * 6 * 4);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      bool inside = x >= 1 && x < 9 && y >= 1 && y < 5;
      std::array<uint8_t, 4> want = inside ? std::array<uint8_t, 4>{uint8_t((x - 1) / 2), uint8_t((y - 1) / 2), 7, 200}
                                           : kBlack;
      EXPECT_EQ(at(s, 10, x, y), want) << x << "," << y;
    }
}

TEST(Viewport, BlitCropsLikeTheViewport) {
  // 8 x 1 picture, visible window 4 texels from column 2, drawn 8 pixels wide: columns 2..5 twice each.
  std::vector<uint8_t> pic;
  for (uint8_t x = 0; x < 8; ++x) pic.insert(pic.end(), {x, 0, 0, 255});
  Viewport v{2, 4, 2, 0, 0, 8, 1};
  auto s = blit_viewport(pic, 8, 1, 8, 1, v);
  // Sampling is at pixel centres: pixel 5 reads 5.5 x 4 / 8 + 2 = 4.75, column 4.
  for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(s[j * 4], 2 + j / 2) << j;
  // A negative first column counts as 0; columns past the picture take its last one.
  s = blit_viewport(pic, 8, 1, 4, 1, Viewport{-3, 16, 0.25, 0, 0, 4, 1});
  EXPECT_EQ(s[0], 0);   // (0.5 x 4) - 3 = -1
  EXPECT_EQ(s[12], 7);  // 3.5 x 4 - 3 = 11
}

TEST(Viewport, BlitDrawsNothingForBadInput) {
  auto pic = small_picture();
  // Valid for this picture and surface, so the rows that use it fail only for their picture's
  // size.
  Viewport good = compute_viewport(10, 6, 4, 2, true, 0);
  struct Case {
    const char* what;
    size_t bytes;
    uint32_t pw, ph;
    Viewport v;
  } cases[] = {
      {"empty viewport", pic.size(), 4, 2, compute_viewport(0, 6, 4, 2, false, 0)},
      {"short picture", pic.size() - 1, 4, 2, good},
      {"zero picture width", pic.size(), 0, 2, good},
      {"rectangle right of the surface", pic.size(), 4, 2, Viewport{0, 4, 2, 10, 0, 8, 4}},
      {"rectangle below the surface", pic.size(), 4, 2, Viewport{0, 4, 2, 0, 6, 8, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = blit_viewport(std::span(pic).first(c.bytes), c.pw, c.ph, 10, 6, c.v);
    // Bad input still has to yield a full-sized surface, all black.
    ASSERT_EQ(s.size(), 10u * 6 * 4);
    for (uint32_t i = 0; i < 60; ++i) ASSERT_EQ(at(s, 10, i % 10, i / 10), kBlack);
  }
  // A rectangle reaching past the surface is cut at its edge.
  auto s = blit_viewport(pic, 4, 2, 10, 6, Viewport{0, 4, 2, 6, 4, 8, 4});
  // Pixel 9 is the fourth column of the rectangle: 3.5 x 4 / 8 = 1.75, texel 1; row 5 gives 1.5 x
  // 2 / 4 = 0.75, texel 0.
  EXPECT_EQ(at(s, 10, 9, 5), (std::array<uint8_t, 4>{1, 0, 7, 200}));
  EXPECT_EQ(at(s, 10, 5, 5), kBlack);
}
