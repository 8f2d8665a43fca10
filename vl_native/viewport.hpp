#pragma once
// Where the composed frame lands on the window surface (fit or integer scaling, widescreen crop),
// and the CPU copy of that placement the headless mode presents with.
#include <cstdint>
#include <span>
#include <vector>

namespace vl_native::viewport {

struct Viewport {
  double src_x = 0;  // first visible texture column, in texels
  double src_w = 0;  // visible texture columns; all rows are always visible
  double scale = 1;  // surface pixels per texel
  uint32_t x = 0, y = 0;  // top-left corner of the drawn rectangle, surface pixels
  uint32_t w = 0, h = 0;  // size of the drawn rectangle, surface pixels

  bool operator==(const Viewport&) const = default;
};

// Fit: the largest scale that shows the whole frame, except that a widescreen frame slightly too
// wide for the surface fills its height and loses up to `crop_allowance` texels on each side.
// Integer: the scale is floored when it is at least 1; a surface smaller than the frame keeps a
// fractional scale.
Viewport compute_viewport(uint32_t surface_w, uint32_t surface_h, uint32_t texture_w, uint32_t texture_h,
                          bool integer_scaling, uint32_t crop_allowance);

// Texels a widescreen frame may lose on each side: 8 NES pixels at the effective output scale
// (at least 1) when the frame has margins, else none.
uint32_t crop_allowance(uint32_t margin_columns, uint32_t effective_scale);

// The picture drawn into an opaque black surface of surface_w x surface_h RGBA pixels, nearest
// texel at each pixel centre, cropped as the viewport says (no edge blend, no scanlines).
std::vector<uint8_t> blit_viewport(std::span<const uint8_t> rgba, uint32_t picture_w, uint32_t picture_h,
                                   uint32_t surface_w, uint32_t surface_h, const Viewport& vp);

}  // namespace vl_native::viewport
