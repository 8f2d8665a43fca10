// Frames drawn by a real picture unit, driven through its registers: CHR banks in the two
// pattern slots, name tables, attributes and palette uploaded with rendering off, OAM, scroll,
// and register writes at chosen beam positions during the frame. Hands back the indexed frame
// with its frame record, for the readers that replay a frame from its record.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vl_ppu/record.hpp"

namespace vl_testkit::frame_maker {

// One register write at a beam position of the frame (line 0-239, dot 0-340).
struct Write {
  enum class Reg : uint8_t { Ctrl, Mask, Scroll, Addr, Data, ChrSlot0, ChrSlot1 };
  int line = 0;
  int dot = 0;
  Reg reg = Reg::Mask;
  uint8_t value = 0;  // the register value, or the 4 KiB CHR bank for a slot
};

struct Setup {
  std::vector<uint8_t> chr;    // the cartridge's CHR, 4 KiB banks
  uint8_t slot0 = 0;           // banks in pattern slots $0000 and $1000
  uint8_t slot1 = 1;
  uint8_t mirroring = 2;       // 2 vertical, 3 horizontal
  std::array<uint8_t, 2048> name_tables{};  // two 1 KiB pages (tiles, then attributes)
  std::array<uint8_t, 32> palette{};        // $3F10/$3F14/$3F18/$3F1C mirror the entries below
  std::array<uint8_t, 256> oam{};           // filled with $FF (all sprites off screen)
  uint8_t ctrl = 0x08;
  uint8_t mask = 0x1E;
  uint8_t scroll_x = 0;
  uint8_t scroll_y = 0;
  std::vector<Write> writes;  // in beam order

  Setup();
  // OAM entry n: Y (the sprite covers lines y + 1 onward), tile, attributes, X.
  void sprite(int n, uint8_t y, uint8_t tile, uint8_t attributes, uint8_t x);
  // Pattern rows of tile t in bank b: 8 low-plane bytes, then 8 high-plane bytes.
  void tile(uint8_t bank, uint8_t t, const std::array<uint8_t, 16>& planes);
};

struct Frame {
  std::vector<uint8_t> pixels;  // 256 x 240 colour indices
  vl_ppu::record::FrameRecord record;
  std::vector<uint8_t> chr;
};

// Draws one frame with recording on.
Frame make(const Setup& setup);

// A busy frame: bank 2 in slot 0 and bank 5 in slot 1 of 32 KiB of CHR; noisy tiles in all
// four background sub-palettes, a blank tile, one tile drawn in two colour triples; 8 x 8
// sprites with both flips, a behind sprite, overlapping sprites, sprites at the left edge;
// a sprite at x 250 with its wrapped partner at x 2 and an opaque sprite row at x 248 (the
// right-edge mask of the widescreen edge fill); a scroll split (fine x 5) at line 60; the left 8
// columns clipped for sprites from line 100, for the background from line 140, for both from
// line 160; 8 x 16 sprites from line 180.
Setup busy_scene();

}  // namespace vl_testkit::frame_maker
