/*
 * Places a frame on a surface and copies it there pixel by pixel. compute_viewport yields a drawn
 * rectangle and the span of texture columns it shows; blit_viewport maps each drawn pixel back
 * through these to a texel. Sides stay within the surface, so the unsigned centring subtractions
 * cannot wrap.
 */
#include "vl_native/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vl_native::viewport {
namespace {

// Nearest whole number, halves away from zero, saturated to u32 (NaN gives 0).
uint32_t round_u32(double v) {
  double r = std::round(v);
  // Written as a negation so that NaN, which fails every comparison, lands here too.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return uint32_t(r);
}

// A drawn side is at least 1 pixel and at most the surface's side.
uint32_t side(double v, uint32_t bound) { return std::min(std::max(round_u32(v), 1u), bound); }

// Rounds towards zero; negative and NaN give 0.
uint64_t floor_index(double v) {
  if (!(v > 0)) return 0;
  return v >= 1.8e19 ? UINT64_MAX : uint64_t(v);
}

}  // namespace

Viewport compute_viewport(uint32_t surface_w, uint32_t surface_h, uint32_t texture_w, uint32_t texture_h,
                          bool integer_scaling, uint32_t crop_allowance) {
  if (surface_w == 0 || surface_h == 0 || texture_w == 0 || texture_h == 0)
    return Viewport{0, double(texture_w), 1, 0, 0, 0, 0};
  double sw = surface_w, sh = surface_h, tw = texture_w, th = texture_h;
  double sx = sw / tw, sy = sh / th;
  double s = std::isnan(sy) ? sx : std::min(sx, sy);
  if (integer_scaling && s >= 1) s = std::floor(s);
  if (!integer_scaling) {
    // Width by which the frame would overflow if it filled the surface height.
    double excess = sy * tw - sw;
    // Surface 1920x1080, texture 432x240, allowance 8: sy is 4.5 and the excess 24, so 12 pixels a
    // side against 36 allowed; 426.67 columns show, from 2.67. The small term absorbs rounding
    // when both sides are equal.
    if (excess > 0.5 && double(crop_allowance) * sy + 0.000001 >= excess * 0.5) {
      uint32_t h = side(th * sy, surface_h);
      return Viewport{(tw - sw / sy) * 0.5, sw / sy, sy, 0, (surface_h - h) / 2, surface_w, h};
    }
  }
  uint32_t w = side(tw * s, surface_w);
  uint32_t h = side(th * s, surface_h);
  return Viewport{0, tw, s, (surface_w - w) / 2, (surface_h - h) / 2, w, h};
}

uint32_t crop_allowance(uint32_t margin_columns, uint32_t effective_scale) {
  // With 0 the crop test in compute_viewport cannot pass, so such a frame is fitted whole.
  return margin_columns > 0 ? 8 * std::max(effective_scale, 1u) : 0;
}

std::vector<uint8_t> blit_viewport(std::span<const uint8_t> rgba, uint32_t picture_w, uint32_t picture_h,
                                   uint32_t surface_w, uint32_t surface_h, const Viewport& vp) {
  std::vector<uint8_t> out(size_t(surface_w) * surface_h * 4, 0);
  for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  // An empty viewport would divide by zero below, and an origin outside the surface would wrap the
  // subtractions.
  if (picture_w == 0 || picture_h == 0 || rgba.size() < uint64_t(picture_w) * picture_h * 4 || vp.w == 0 ||
      vp.h == 0 || vp.y >= surface_h || vp.x >= surface_w)
    return out;
  uint32_t cols = std::min(surface_w - vp.x, vp.w);
  uint32_t rows = std::min(surface_h - vp.y, vp.h);
  for (uint32_t i = 0; i < rows; ++i) {
    // Half a pixel is added to sample at the centre: 240 rows drawn 480 high give row 1 for i = 3
    // (1.75).
    uint64_t sy = std::min<uint64_t>(floor_index((i + 0.5) * picture_h / vp.h), picture_h - 1);
    const uint8_t* src_row = rgba.data() + sy * picture_w * 4;
    uint8_t* dst = out.data() + ((size_t(vp.y) + i) * surface_w + vp.x) * 4;
    for (uint32_t j = 0; j < cols; ++j, dst += 4) {
      uint64_t sx = std::min<uint64_t>(floor_index((j + 0.5) * vp.src_w / vp.w + vp.src_x), picture_w - 1);
      std::memcpy(dst, src_row + sx * 4, 4);
    }
  }
  return out;
}

}  // namespace vl_native::viewport
