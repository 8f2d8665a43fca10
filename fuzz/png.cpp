// PNG decoding through our libpng wrapper: within its limits, and a decoded picture encodes and
// decodes to the same pixels.
#include <cstdint>
#include <span>

#include "vl_render/png_io.hpp"

namespace png_io = vl_render::png_io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = png_io::decode_png_rgba(std::span(data, size));
  if (!img) {
    if (img.error().message().empty()) __builtin_trap();
    return 0;
  }
  if (img->width == 0 || img->height == 0 || img->width > png_io::kMaxSide || img->height > png_io::kMaxSide ||
      img->rgba.size() != size_t(img->width) * img->height * 4)
    __builtin_trap();
  auto again = png_io::encode_png_rgba(img->width, img->height, img->rgba);
  if (!again) __builtin_trap();
  auto back = png_io::decode_png_rgba(*again);
  if (!back || back->rgba != img->rgba) __builtin_trap();
  return 0;
}
