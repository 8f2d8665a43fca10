/*
 * Fills the 64-entry colour table from the picture unit's own colours or from .pal bytes, and
 * reads single colours from hex text. Input that cannot be used comes back as error text for the
 * caller.
 */
#include "vl_render/palette.hpp"

#include <fmt/format.h>

#include "vl_base/text.hpp"

namespace vl_render::palette {

MasterPalette MasterPalette::builtin() {
  MasterPalette p;
  for (size_t i = 0; i < p.colours.size(); ++i) p.colours[i] = vl_ppu::palette::kMaster[i];
  return p;
}

std::expected<MasterPalette, std::string> MasterPalette::from_pal_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 192 && bytes.size() != 1536)
    return std::unexpected(
        fmt::format(".pal file is {} bytes; expected 192 (64 RGB triples) or 1536 (512 triples)", bytes.size()));
  MasterPalette p;
  // The loop counts colours, not bytes: a 1536-byte file is read up to byte 191 and the rest is
  // ignored.
  for (size_t i = 0; i < p.colours.size(); ++i)
    p.colours[i] = Rgb{bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
  return p;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<Rgb, std::string> MasterPalette::parse_hex_color(std::string_view text) {
  std::string_view digits = text;
  // One '#' at most is dropped, so "##12345" still fails, on its second '#'.
  if (!digits.empty() && digits[0] == '#') digits.remove_prefix(1);
  auto refuse = [&] {
    return std::unexpected(fmt::format("{} is not a #RRGGBB colour", vl_base::text::quote_bounded(text, "\"")));
  };
  if (digits.size() != 6) return refuse();
  uint8_t channel[3];
  for (size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(digits[i * 2]), lo = hex_digit(digits[i * 2 + 1]);
    if (hi < 0 || lo < 0) return refuse();
    // The first digit weighs 16: "1A" gives 1 * 16 + 10 = 26.
    channel[i] = uint8_t(hi * 16 + lo);
  }
  return Rgb{channel[0], channel[1], channel[2]};
}

}  // namespace vl_render::palette
