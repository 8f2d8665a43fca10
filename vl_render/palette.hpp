#pragma once
// Master palettes: 64 RGB colours, one per NES colour index, from .pal files or "#RRGGBB" texts.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vl_ppu/palette.hpp"

namespace vl_render::palette {

using Rgb = vl_ppu::palette::Rgb;

struct MasterPalette {
  std::array<Rgb, 64> colours{};

  // The built-in table the picture unit uses.
  static MasterPalette builtin();
  // A 192-byte file (64 triples) or a 1536-byte one (512 triples, the first 64 used).
  static std::expected<MasterPalette, std::string> from_pal_bytes(std::span<const uint8_t> bytes);
  // "#RRGGBB" or "RRGGBB", either case.
  static std::expected<Rgb, std::string> parse_hex_color(std::string_view text);

  friend bool operator==(const MasterPalette&, const MasterPalette&) = default;
};

}  // namespace vl_render::palette
