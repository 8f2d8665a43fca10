// Master palettes: .pal files and "#RRGGBB" colour texts.
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_render/palette.hpp"

using vl_render::palette::MasterPalette;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = MasterPalette::from_pal_bytes(std::span(data, size));
  if (p && size != 192 && size != 1536) __builtin_trap();
  // The size check above keeps these reads in bounds: colour 63 ends at byte 191. Of a 1536-byte
  // file, only the first 64 triples are compared.
  if (p)
    for (size_t i = 0; i < 64; ++i)
      if (p->colours[i].r != data[i * 3] || p->colours[i].g != data[i * 3 + 1] || p->colours[i].b != data[i * 3 + 2])
        __builtin_trap();
  auto c = MasterPalette::parse_hex_color(std::string_view(reinterpret_cast<const char*>(data), size));
  // Seven characters is "#RRGGBB"; six leaves room for the digits alone.
  if (c && size != 6 && size != 7) __builtin_trap();
  return 0;
}
