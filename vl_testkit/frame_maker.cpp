#include "vl_testkit/frame_maker.hpp"

#include <algorithm>
#include <memory>
#include <span>

#include "vl_ppu/state.hpp"

namespace vl_testkit::frame_maker {

using vl_ppu::state::AccessKind;
using vl_ppu::state::Ppu;

Setup::Setup() { oam.fill(0xFF); }

void Setup::sprite(int n, uint8_t y, uint8_t t, uint8_t attributes, uint8_t x) {
  oam[size_t(n) * 4 + 0] = y;
  oam[size_t(n) * 4 + 1] = t;
  oam[size_t(n) * 4 + 2] = attributes;
  oam[size_t(n) * 4 + 3] = x;
}

void Setup::tile(uint8_t bank, uint8_t t, const std::array<uint8_t, 16>& planes) {
  const size_t at = size_t{bank} * 4096 + size_t{t} * 16;
  if (chr.size() < at + 16) chr.resize(at + 16);
  std::copy(planes.begin(), planes.end(), chr.begin() + long(at));
}

namespace {

// A bank outside the CHR reads as zeros.
std::array<uint8_t, 4096> bank_bytes(const std::vector<uint8_t>& chr, uint8_t bank) {
  std::array<uint8_t, 4096> out{};
  const size_t at = size_t{bank} * 4096;
  if (at + 4096 <= chr.size()) std::copy_n(chr.begin() + long(at), 4096, out.begin());
  return out;
}

void data_run(Ppu& p, uint16_t addr, std::span<const uint8_t> bytes) {
  p.read_status();  // resets the address latch
  p.write_addr(uint8_t(addr >> 8));
  p.write_addr(uint8_t(addr));
  for (uint8_t b : bytes) p.write_data(b);
}

}  // namespace

Frame make(const Setup& s) {
  auto p = std::make_unique<Ppu>();
  p->set_record(true);
  (void)p->load_chr_4k(0, s.slot0, bank_bytes(s.chr, s.slot0));
  (void)p->load_chr_4k(1, s.slot1, bank_bytes(s.chr, s.slot1));
  p->set_mirroring(s.mirroring);

  // Uploads with rendering off, before the frame starts.
  p->write_mask(0);
  p->write_ctrl(0);
  const std::span<const uint8_t> nt(s.name_tables);
  data_run(*p, 0x2000, nt.first(1024));
  data_run(*p, s.mirroring == 3 ? 0x2800 : 0x2400, nt.subspan(1024));
  std::array<uint8_t, 32> pal = s.palette;
  for (int i = 0x10; i < 0x20; i += 4) pal[size_t(i)] = pal[size_t(i - 0x10)];
  data_run(*p, 0x3F00, pal);
  p->write_oam_addr(0);
  for (uint8_t b : s.oam) p->write_oam_data(b);

  p->write_ctrl(s.ctrl);
  p->read_status();
  p->write_scroll(s.scroll_x);
  p->write_scroll(s.scroll_y);
  p->write_mask(s.mask);

  using R = Write::Reg;
  for (const Write& w : s.writes) {
    switch (w.reg) {
      case R::Ctrl:
        p->set_beam_access(w.line, w.dot, AccessKind::FetchAhead);
        p->write_ctrl(w.value);
        break;
      case R::Mask:
        p->set_beam_access(w.line, w.dot, AccessKind::AtDot);
        p->write_mask(w.value);
        break;
      case R::Scroll:
        p->set_beam_access(w.line, w.dot, AccessKind::AtDot);
        p->write_scroll(w.value);
        break;
      case R::Addr:
        p->set_beam_access(w.line, w.dot, AccessKind::FetchAhead);
        p->write_addr(w.value);
        break;
      case R::Data:
        p->set_beam_access(w.line, w.dot, AccessKind::FetchAhead);
        p->write_data(w.value);
        break;
      case R::ChrSlot0:
      case R::ChrSlot1:
        p->set_beam_access(w.line, w.dot, AccessKind::FetchAhead);
        (void)p->load_chr_4k(w.reg == R::ChrSlot0 ? 0 : 1, w.value, bank_bytes(s.chr, w.value));
        break;
    }
  }
  p->complete_frame();
  return Frame{std::vector<uint8_t>(p->frame.begin(), p->frame.end()), *p->last_record, s.chr};
}

Setup busy_scene() {
  Setup s;
  s.chr.assign(8 * 4096, 0);
  s.slot0 = 2;
  s.slot1 = 5;
  uint32_t seed = 0x2545F491;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
  };
  // Background tiles 1-31 and sprite tiles 0-31: noise, so any shift, flip or wrong row shows.
  // Background tile 0 stays blank.
  for (uint8_t t = 1; t < 32; ++t) {
    std::array<uint8_t, 16> planes;
    for (auto& b : planes) b = next();
    s.tile(2, t, planes);
  }
  for (uint8_t t = 0; t < 32; ++t) {
    std::array<uint8_t, 16> planes;
    for (auto& b : planes) b = next();
    s.tile(5, t, planes);
  }
  for (size_t i = 0; i < 2048; ++i) {
    const size_t in_page = i % 1024;
    s.name_tables[i] = in_page < 960 ? uint8_t(next() % 24) : next();  // tiles, then attributes
  }
  // Tile 7 in the top-left corner in sub-palettes 0 and 1 (two colour triples of one tile).
  s.name_tables[0] = 7;
  s.name_tables[2] = 7;
  s.name_tables[960] = 0b00000100;
  s.palette = {0x0F, 0x01, 0x11, 0x21, 0x0F, 0x06, 0x16, 0x26, 0x0F, 0x09, 0x19, 0x29, 0x0F, 0x02, 0x12, 0x22,
               0x0F, 0x14, 0x24, 0x34, 0x0F, 0x17, 0x27, 0x37, 0x0F, 0x1A, 0x2A, 0x3A, 0x0F, 0x0C, 0x1C, 0x2C};
  s.palette[0] = 0x2C;
  s.ctrl = 0x08;  // 8 x 8 sprites from slot 1, background from slot 0
  s.mask = 0x1E;
  s.scroll_x = 3;
  // Sprites: y, tile, attributes (7 vflip, 6 hflip, 5 behind, 0-1 palette), x.
  s.sprite(0, 20, 1, 0x00, 40);
  s.sprite(1, 24, 2, 0x41, 44);   // overlaps sprite 0, flipped horizontally
  s.sprite(2, 30, 3, 0x82, 80);   // flipped vertically
  s.sprite(3, 30, 4, 0xC3, 120);  // both flips
  s.sprite(4, 40, 5, 0x20, 60);   // behind the background
  s.sprite(5, 42, 6, 0x01, 62);   // under the behind sprite
  s.sprite(6, 50, 7, 0x02, 2);    // at the left edge
  s.sprite(7, 104, 8, 0x03, 4);   // at the left edge while the sprites are clipped there
  s.sprite(8, 110, 9, 0x40, 250); // at the right edge
  s.sprite(9, 144, 10, 0x21, 3);  // behind, at the left edge while the background is clipped
  s.sprite(10, 150, 11, 0x80, 200);
  s.sprite(11, 185, 12, 0x00, 30);   // 8 x 16 from here: tiles 12 and 13 of slot 0
  s.sprite(12, 190, 15, 0x80, 90);   // tiles 14 and 15 of slot 1, flipped vertically
  s.sprite(13, 200, 17, 0xE2, 150);  // both flips, behind
  for (int n = 14; n < 24; ++n) s.sprite(n, uint8_t(60 + n), uint8_t(n), uint8_t(n & 3), uint8_t(8 * n));
  s.sprite(24, 110, 9, 0x01, 2);     // where sprite 8 lands when its x wraps past 255
  s.sprite(25, 120, 40, 0x00, 248);  // an opaque row at x 248: the right-edge mask
  s.sprite(26, 162, 18, 0x02, 2);    // at the left edge while both are clipped there
  s.tile(5, 40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x3C, 0xF0, 0x00, 0xFF, 0x81, 0x42, 0x24});
  using R = Write::Reg;
  s.writes = {
      {60, 300, R::Scroll, 0x2D},  // first write: coarse x 5, fine x 5
      {60, 301, R::Scroll, 0x00},
      {99, 300, R::Mask, 0x1A},    // sprites hidden in the left 8 columns
      {139, 300, R::Mask, 0x1C},   // background hidden there
      {159, 300, R::Mask, 0x18},   // both hidden there
      {179, 300, R::Ctrl, 0x28},   // 8 x 16 sprites
      {179, 301, R::Mask, 0x1E},
  };
  return s;
}

}  // namespace vl_testkit::frame_maker
