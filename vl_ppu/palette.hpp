/*
 * Builds an RGB table at compile time and looks colours up in it. Going through colour accepts any
 * byte, while indexing kMaster directly needs an index below 64.
 */
#pragma once
// The NES master palette: 64 RGB entries, indexed by colour index AND $3F.
#include <array>
#include <cstdint>

namespace vl_ppu::palette {

struct Rgb {
  uint8_t r, g, b;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr size_t kColours = 64;

inline constexpr std::array<Rgb, kColours> kMaster = [] {
  constexpr uint32_t hex[kColours] = {
      0x7C7C7C, 0x0000FC, 0x0000BC, 0x4428BC, 0x940084, 0xA80020, 0xA81000, 0x881400,  // $00
      0x503000, 0x007800, 0x006800, 0x005800, 0x004058, 0x000000, 0x000000, 0x000000,  // $08
      0xBCBCBC, 0x0078F8, 0x0058F8, 0x6844FC, 0xD800CC, 0xE40058, 0xF83800, 0xE45C10,  // $10
      0xAC7C00, 0x00B800, 0x00A800, 0x00A844, 0x008888, 0x000000, 0x000000, 0x000000,  // $18
      0xF8F8F8, 0x3CBCFC, 0x6888FC, 0x9878F8, 0xF878F8, 0xF85898, 0xF87858, 0xFCA044,  // $20
      0xF8B800, 0xB8F818, 0x58D854, 0x4CD858, 0x00E8D8, 0x787878, 0x000000, 0x000000,  // $28
      0xFCFCFC, 0xA4E4FC, 0xB8B8F8, 0xD8B8F8, 0xF8B8F8, 0xF8A4C0, 0xF0D0B0, 0xFCE0A8,  // $30
      0xF8D878, 0xD8F878, 0xB8F8B8, 0xB8F8D8, 0x00FCFC, 0xF8D8F8, 0x000000, 0x000000,  // $38
  };
  std::array<Rgb, kColours> out{};
  // Each narrowing cast keeps the low 8 bits, so 0x0078F8 splits into r 0x00, g 0x78 and b 0xF8.
  for (size_t i = 0; i < kColours; ++i)
    out[i] = Rgb{uint8_t(hex[i] >> 16), uint8_t(hex[i] >> 8), uint8_t(hex[i])};
  return out;
}();

// The mask keeps the index at 63 or below, inside kMaster; $51 reads entry $11.
constexpr Rgb colour(uint8_t index) { return kMaster[index & 0x3F]; }

}  // namespace vl_ppu::palette
