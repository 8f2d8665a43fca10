/*
 * Drives a picture unit through register writes and beam positions, then compares the drawn frame,
 * the internal registers, the optional per-line records and the serialised state with worked
 * values. The shared fixture has tiles of known pixel value and a palette where entry i holds $20
 * + i, so a colour in the frame tells which entry it came from. Drawing is lazy: moving the beam
 * makes the unit catch up to that point, and complete_frame draws the rest. Order therefore
 * matters, because a register write made after a beam move affects only pixels not yet drawn.
 */
#include "vl_ppu/ppu.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vl_ppu;
using state::AccessKind;
using state::Ppu;

namespace {

// Tile n of slot 0 is solid with pixel value n & 3; tile 4 has only its left
// pixel column set (value 1). Slot 1 tile n is solid with value (n + 1) & 3.
// Tile 5 of slot 0 has a different value per row so row choice shows:
// row r is solid with value (r & 3). Palette entry i holds $20 + i.
std::unique_ptr<Ppu> make_unit() {
  auto p = std::make_unique<Ppu>();
  std::vector<uint8_t> slot0(4096), slot1(4096);
  for (int n = 0; n < 256; ++n) {
    for (int r = 0; r < 8; ++r) {
      // Bytes 0 to 7 of a tile hold the low bit of each row's pixels and bytes 8 to 15 the high
      // bit, so 0xFF in both gives value 3.
      slot0[n * 16 + r] = (n & 1) ? 0xFF : 0x00;
      slot0[n * 16 + r + 8] = (n & 2) ? 0xFF : 0x00;
      int m = (n + 1) & 3;
      slot1[n * 16 + r] = (m & 1) ? 0xFF : 0x00;
      slot1[n * 16 + r + 8] = (m & 2) ? 0xFF : 0x00;
    }
  }
  for (int r = 0; r < 8; ++r) {
    slot0[4 * 16 + r] = 0x80;
    slot0[4 * 16 + r + 8] = 0x00;
    slot0[5 * 16 + r] = (r & 1) ? 0xFF : 0x00;
    slot0[5 * 16 + r + 8] = (r & 2) ? 0xFF : 0x00;
  }
  EXPECT_TRUE(p->load_chr_4k(0, 7, slot0).has_value());
  EXPECT_TRUE(p->load_chr_4k(1, 8, slot1).has_value());
  // Written straight into the array, since the data port mirrors entries such as 0 and 16; here
  // they differ, holding $20 and $30.
  for (int i = 0; i < 32; ++i) p->palette[i] = static_cast<uint8_t>(0x20 + i);
  p->oam.fill(0xFF);
  return p;
}

// Register port without the bus: $2000-$2007 by number.
void reg(Ppu& p, unsigned r, uint8_t v) {
  switch (r & 7) {
    case 0: p.write_ctrl(v); break;
    case 1: p.write_mask(v); break;
    case 3: p.write_oam_addr(v); break;
    case 4: p.write_oam_data(v); break;
    case 5: p.write_scroll(v); break;
    case 6: p.write_addr(v); break;
    case 7: p.write_data(v); break;
    default: break;
  }
}

// Fills the 960 tile bytes of each page and leaves the 64 attribute bytes after them alone, so the
// palette choice of the background does not change.
void fill_nt(Ppu& p, uint8_t tile) {
  for (int page = 0; page < 2; ++page)
    for (int i = 0; i < 960; ++i) p.nt_ram[page * 1024 + i] = tile;
}

// The first line drawn is y + 1. The bytes go straight into OAM, whereas oam_dma also drops a
// cached sprite 0 prediction, so call this before the beam gets to the sprite.
void set_sprite(Ppu& p, int i, uint8_t y, uint8_t tile, uint8_t attr, uint8_t x) {
  p.oam[i * 4] = y;
  p.oam[i * 4 + 1] = tile;
  p.oam[i * 4 + 2] = attr;
  p.oam[i * 4 + 3] = x;
}

// The frame holds colour bytes after palette lookup, one per pixel and 256 to a line.
uint8_t px(const Ppu& p, int line, int col) { return p.frame[line * 256 + col]; }

}  // namespace

// --- data port -------------------------------------------------------------

TEST(PpuDataPort, Sequences) {
  // 'w' writes a register, 'r' reads $2007 and expects the value.
  struct Step {
    char op;
    unsigned reg;
    uint8_t value;
  };
  struct Case {
    const char* name;
    std::function<void(Ppu&)> setup;
    std::vector<Step> steps;
    std::function<void(const Ppu&)> check;
  };
  // A buffered read returns the old buffer and then refills it, so data arrives one read late: at
  // $2108 the first read gives the preset 0x11 and the second 0x5A. Palette reads skip this and
  // leave the buffer alone. In the $3C05 case the 0x77 comes from the buffer filled by the read
  // before it, which shows that $3C05 maps to page 1, offset 5.
  const Case cases[] = {
      {"buffered name-table read",
       [](Ppu& p) { p.nt_ram[0x108] = 0x5A; p.read_buffer = 0x11; },
       {{'w', 6, 0x21}, {'w', 6, 0x08}, {'r', 7, 0x11}, {'r', 7, 0x5A}},
       [](const Ppu& p) { EXPECT_EQ(p.v, 0x210A); }},
      {"palette read is immediate and keeps the buffer",
       [](Ppu& p) { p.read_buffer = 0x33; },
       {{'w', 6, 0x3F}, {'w', 6, 0x01}, {'r', 7, 0x21}},
       [](const Ppu& p) { EXPECT_EQ(p.read_buffer, 0x33); }},
      {"$3F10 write lands in entries 0 and 16, read gives entry 0",
       [](Ppu&) {},
       {{'w', 6, 0x3F}, {'w', 6, 0x10}, {'w', 7, 0x15}, {'w', 6, 0x3F}, {'w', 6, 0x10},
        {'r', 7, 0x15}},
       [](const Ppu& p) {
         EXPECT_EQ(p.palette[0], 0x15);
         EXPECT_EQ(p.palette[16], 0x15);
       }},
      {"pattern-table write changes only v",
       [](Ppu&) {},
       {{'w', 6, 0x12}, {'w', 6, 0x34}, {'w', 7, 0xAB}},
       [](const Ppu& p) {
         EXPECT_EQ(p.v, 0x1235);
         // $1234 is slot 1, tile 0x23, row 4 of the low plane. That tile has value (0x23 + 1) & 3
         // = 0, so the byte must still be 0x00 and not 0xAB.
         EXPECT_EQ(p.chr[1][0x234], (0x23 + 1) & 1 ? 0xFF : 0x00);
         EXPECT_EQ(p.chr_bank[1], 8);
       }},
      {"CHR read is buffered",
       [](Ppu& p) { p.read_buffer = 0x44; },
       {{'w', 6, 0x00}, {'w', 6, 0x10}, {'r', 7, 0x44}, {'r', 7, 0xFF}},
       [](const Ppu&) {}},
      {"name-table mirrors at $3000 and vertical arrangement",
       [](Ppu& p) { p.nt_ram[0x400 + 5] = 0x77; },
       {{'w', 6, 0x3C}, {'w', 6, 0x05}, {'r', 7, 0}, {'w', 6, 0x2C}, {'w', 6, 0x05},
        {'r', 7, 0x77}},
       [](const Ppu&) {}},
      {"$2006 first write clears bit 14",
       [](Ppu&) {},
       {{'w', 6, 0xFF}, {'w', 6, 0x00}},
       [](const Ppu& p) { EXPECT_EQ(p.v, 0x3F00); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make_unit();
    c.setup(*p);
    for (const Step& s : c.steps) {
      if (s.op == 'w') reg(*p, s.reg, s.value);
      else EXPECT_EQ(p->read_data(), s.value);
    }
    c.check(*p);
  }
}

TEST(PpuDataPort, PaletteWrites) {
  struct Case {
    uint16_t addr;
    uint8_t value;
    std::vector<std::pair<int, uint8_t>> expect;  // entry, value
  } cases[] = {
      {0x3F00, 0xFF, {{0, 0x3F}, {16, 0x3F}}},
      {0x3F10, 0x12, {{0, 0x12}, {16, 0x12}}},
      {0x3F04, 0x05, {{4, 0x05}, {20, 0x05}}},
      {0x3F1C, 0x09, {{12, 0x09}, {28, 0x09}}},
      {0x3F05, 0x06, {{5, 0x06}, {21, 0x35}}},
      {0x3F15, 0x07, {{21, 0x07}, {5, 0x25}}},
      {0x3FFF, 0x41, {{31, 0x01}, {15, 0x2F}}},  // $3F20-$3FFF mirror the 32 entries
  };
  // An entry whose number is a multiple of 4 is shared by the background and sprite halves, so a
  // write shows up in both; others, such as 5 and 21, stay separate. Stored values keep six bits:
  // 0xFF becomes 0x3F and 0x41 becomes 0x01.
  for (const auto& c : cases) {
    auto p = make_unit();
    p->v = c.addr;
    p->write_data(c.value);
    for (auto [entry, value] : c.expect) EXPECT_EQ(p->palette[entry], value) << std::hex << c.addr;
  }
}

// With background or sprites enabled and the beam on lines -1 to 239, a data access moves coarse X
// and fine Y together and ignores the increment chosen in ctrl: $0000 becomes $1001. From $001F
// coarse X wraps to 0 and toggles 0x0400 while fine Y adds 0x1000, giving $1400. With fine Y 7 and
// coarse Y 29 both wrap and 0x0800 toggles, giving $0801; coarse Y 31 wraps without the toggle,
// giving $0001.
TEST(PpuDataPort, AddressIncrement) {
  struct Case {
    const char* name;
    uint8_t mask, ctrl;
    int16_t beam_line;
    uint16_t before, after;
  } cases[] = {
      {"off +1", 0x00, 0x00, 10, 0x2000, 0x2001},
      {"off +32", 0x00, 0x04, 10, 0x2000, 0x2020},
      {"off wraps at 15 bits", 0x00, 0x00, 10, 0x7FFF, 0x0000},
      {"on, vblank adds 1", 0x18, 0x00, 241, 0x2000, 0x2001},
      {"on, line 240 adds 1", 0x08, 0x00, 240, 0x2000, 0x2001},
      {"on, coarse X then fine Y", 0x08, 0x04, 10, 0x0000, 0x1001},
      {"on, pre-render line steps too", 0x10, 0x00, -1, 0x0000, 0x1001},
      {"on, coarse X 31 toggles bit 10", 0x18, 0x00, 100, 0x001F, 0x1400},
      {"on, coarse Y 29 toggles bit 11", 0x18, 0x00, 100, 0x7000 | (29 << 5), 0x0801},
      {"on, coarse Y 31 wraps without toggle", 0x18, 0x00, 100, 0x7000 | (31 << 5), 0x0001},
  };
  for (const auto& c : cases) {
    for (bool write : {false, true}) {
      auto p = make_unit();
      p->mask = c.mask;
      p->ctrl = c.ctrl;
      p->beam_line = c.beam_line;
      p->v = c.before;
      if (write) p->write_data(0);
      else (void)p->read_data();
      EXPECT_EQ(p->v, c.after) << c.name << (write ? " (write)" : " (read)");
    }
  }
}

TEST(PpuRegisters, ScrollAndAddressLatches) {
  auto p = make_unit();
  p->t = 0x7FFF;
  p->write_ctrl(0x00);  // name table bits cleared
  EXPECT_EQ(p->t, 0x73FF);
  p->write_scroll(0x7D);  // coarse X 15, fine X 5
  EXPECT_EQ(p->t & 0x1F, 15);
  EXPECT_EQ(p->fine_x, 5);
  EXPECT_TRUE(p->w);
  p->write_scroll(0x5E);  // coarse Y 11, fine Y 6
  EXPECT_EQ(p->t, (6 << 12) | (11 << 5) | 15);
  EXPECT_FALSE(p->w);
  p->write_ctrl(0x03);
  EXPECT_EQ(p->t, 0x0C00 | (6 << 12) | (11 << 5) | 15);
}

TEST(PpuRegisters, StatusRead) {
  auto p = make_unit();
  p->status = 0xFF;  // stray low bits never read back
  p->w = true;
  p->set_beam(241, 10);
  // 0xFF reads back as 0xA0: bits 0 to 4 are dropped, and bit 6 is clear because there has been no
  // sprite 0 hit. The read clears bit 7, so the next one gives 0x20.
  EXPECT_EQ(p->read_status(), 0xA0);
  EXPECT_FALSE(p->w);
  EXPECT_EQ(p->read_status(), 0x20);
}

TEST(PpuRegisters, ChrLoadRefusals) {
  auto p = make_unit();
  std::vector<uint8_t> bytes(4096, 0xAA), short_bytes(4095, 0xAA);
  struct Case {
    int slot;
    std::span<const uint8_t> src;
    state::ChrLoadError::Kind kind;
    size_t value;
  } cases[] = {
      {2, bytes, state::ChrLoadError::Kind::BadSlot, 2},
      {0, short_bytes, state::ChrLoadError::Kind::BadLength, 4095},
  };
  // Each case breaks just one rule. A refused load must leave the pattern bytes and the bank
  // number as they were, and the error carries the offending slot or length.
  for (const auto& c : cases) {
    auto before = p->chr;
    auto r = p->load_chr_4k(c.slot, 3, c.src);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().value, c.value);
    EXPECT_FALSE(r.error().message().empty());
    EXPECT_EQ(p->chr, before);
    EXPECT_EQ(p->chr_bank[0], 7);
  }
}

TEST(PpuRegisters, FreshUnit) {
  Ppu p;
  for (uint8_t b : p.oam) EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(p.mirroring, 2);
  EXPECT_EQ(p.chr_bank[0], 255);
  EXPECT_EQ(p.chr_bank[1], 255);
  EXPECT_EQ(p.beam_line, 241);
  // -1 means that no frame has started; a new unit waits in vertical blank.
  EXPECT_EQ(p.line, -1);
  EXPECT_FALSE(p.record.has_value());
}

TEST(PpuRegisters, OamDmaFromZero) {
  auto p = make_unit();
  p->write_oam_addr(0x40);
  std::array<uint8_t, 256> page;
  // XOR with a constant gives 256 different bytes, so a copy that began at oam_addr 0x40 instead
  // of 0 could not compare equal.
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(i ^ 0x5A);
  p->oam_dma(page);
  EXPECT_EQ(p->oam, page);
  EXPECT_EQ(p->oam_addr, 0x40);
  p->write_oam_data(0x99);
  EXPECT_EQ(p->oam[0x40], 0x99);
  EXPECT_EQ(p->oam_addr, 0x41);
}

// --- beam and catch-up -----------------------------------------------------

TEST(PpuCatchUp, FrameStart) {
  struct Case {
    int line, dot;
    bool starts;
  } cases[] = {
      {241, 0, false}, {260, 340, false}, {-1, 0, false}, {-1, 303, false},
      {-1, 304, true}, {-5, 320, true},   {0, 0, true},   {239, 340, true},
      {240, 0, false}, {500, 0, false},
  };
  for (const auto& c : cases) {
    auto p = make_unit();
    p->mask = 0x18;
    p->t = 0x0123;
    p->set_beam(c.line, c.dot);
    EXPECT_EQ(p->line != -1, c.starts) << c.line << "," << c.dot;
    // At the start v takes the value of t, 0x0123. Once lines have been finished it may have moved
    // on, so line > 0 is accepted instead.
    EXPECT_EQ(p->v == 0x0123 || p->line > 0, c.starts) << c.line << "," << c.dot;
  }
}

TEST(PpuCatchUp, BeamClamped) {
  struct Case {
    int line, dot;
    int16_t want_line;
    uint16_t want_dot;
  } cases[] = {{-7, 400, -1, 340}, {900, 12, 260, 12}, {241, -3, 241, 0}};
  for (const auto& c : cases) {
    auto p = make_unit();
    p->set_beam(c.line, c.dot);
    EXPECT_EQ(p->beam_line, c.want_line);
    EXPECT_EQ(p->beam_dot, c.want_dot);
  }
}

// The access kind decides how far the current line is drawn: not at all, up to the dot, to the end
// of the tiles already fetched, or to column 256. The line is closed at dot 256 but not yet at
// 255. With fetch ahead, px_done plus fine X falls on a tile edge, as in 117 + 3 = 15 * 8 and 16 +
// 0 = 2 * 8, and the count is capped at 256.
TEST(PpuCatchUp, LinesAndColumnsByAccessKind) {
  struct Case {
    const char* name;
    int line, dot;
    AccessKind kind;
    uint8_t fine_x;
    int want_line;  // next line to finish
    bool started;
    int want_px;
  } cases[] = {
      {"pre-render after start finishes nothing", -1, 320, AccessKind::WholeLine, 0, 0, false, 0},
      {"lines only", 5, 100, AccessKind::LinesOnly, 0, 5, false, 0},
      {"dot 255 keeps the line open", 3, 255, AccessKind::LinesOnly, 0, 3, false, 0},
      {"dot 256 finishes the line", 3, 256, AccessKind::WholeLine, 0, 4, false, 0},
      {"fetch ahead, fine x 3", 5, 100, AccessKind::FetchAhead, 3, 5, true, 117},
      {"fetch ahead, fine x 0", 5, 0, AccessKind::FetchAhead, 0, 5, true, 16},
      {"fetch ahead capped", 5, 250, AccessKind::FetchAhead, 0, 5, true, 256},
      {"at dot", 5, 100, AccessKind::AtDot, 6, 5, true, 100},
      {"at dot 0 starts the line", 5, 0, AccessKind::AtDot, 0, 5, true, 0},
      {"whole line", 5, 7, AccessKind::WholeLine, 0, 5, true, 256},
      {"after the picture", 250, 0, AccessKind::WholeLine, 0, 240, false, 0},
  };
  for (const auto& c : cases) {
    auto p = make_unit();
    p->mask = 0x18;
    p->fine_x = c.fine_x;
    p->set_beam(-1, 310);  // frame started
    p->set_beam_access(c.line, c.dot, c.kind);
    EXPECT_EQ(p->line, c.want_line) << c.name;
    EXPECT_EQ(p->line_started, c.started) << c.name;
    EXPECT_EQ(p->px_done, c.want_px) << c.name;
  }
}

TEST(PpuCatchUp, CtrlWriteMidLineRendersUpToColumn117) {
  // Switching the background pattern slot at dot 100 (fine X 3): columns
  // up to 116 were already fetched from slot 0, the rest comes from slot 1.
  auto p = make_unit();
  fill_nt(*p, 1);  // slot 0 tile 1 has value 1, slot 1 tile 1 value 2
  p->write_mask(0x0A);
  p->write_scroll(3);
  p->write_scroll(0);
  p->set_beam(-1, 320);
  p->set_beam_access(0, 100, AccessKind::FetchAhead);
  EXPECT_EQ(p->px_done, 117);
  p->write_ctrl(0x10);
  p->complete_frame();
  EXPECT_EQ(px(*p, 0, 116), 0x21);
  EXPECT_EQ(px(*p, 0, 117), 0x22);
  EXPECT_EQ(px(*p, 1, 0), 0x22);
}

TEST(PpuCatchUp, CompleteUnstartedFrameUsesT) {
  auto p = make_unit();
  p->mirroring = 3;  // horizontal: bit 11 picks the page
  for (int i = 0; i < 960; ++i) {
    p->nt_ram[i] = 1;
    p->nt_ram[1024 + i] = 3;
  }
  p->write_mask(0x0A);
  p->write_ctrl(0x02);  // t name table 2 = page 1 under horizontal mirroring
  // v and t now disagree: 0 would show page 0 in colour 0x21, whereas the expected 0x23 comes from
  // page 1, which the name table bits in t select.
  p->v = 0;
  p->set_beam(241, 5);
  EXPECT_EQ(p->line, -1);
  p->complete_frame();
  // Completing the frame puts line back to -1 and leaves the beam where it was.
  EXPECT_EQ(p->line, -1);
  EXPECT_EQ(p->beam_line, 241);
  for (int l : {0, 120, 239}) EXPECT_EQ(px(*p, l, 128), 0x23) << l;
}

// --- line renderer ---------------------------------------------------------

TEST(PpuLines, FineScrollSeven) {
  auto p = make_unit();
  p->set_record(true);
  p->mirroring = 2;
  fill_nt(*p, 1);
  p->nt_ram[1024 + 0] = 2;  // fetch 32: name table 1, coarse X 0
  p->nt_ram[1024 + 1] = 3;  // fetch 33
  p->write_mask(0x0A);
  p->write_scroll(7);
  p->write_scroll(0);
  p->set_beam(-1, 330);
  // With fine X 7, column 255 shows pixel 262, which lies in tile 32, so drawing 256 columns takes
  // 33 fetches. finish_line then does the last one, so the record has tile 33 as well, although no
  // pixel shows it.
  p->emit_bg_until(256);
  EXPECT_EQ(p->fetched, 33);
  EXPECT_EQ(p->line_colours[255], 0x22);
  p->finish_line();
  const auto& lr = p->record->lines[0];
  EXPECT_TRUE(lr.valid);
  EXPECT_EQ(lr.finex_start, 7);
  EXPECT_EQ(lr.tiles[32].tile, 2);
  EXPECT_EQ(lr.tiles[32].name_table, 1);
  EXPECT_EQ(lr.tiles[33].valid, 1);
  EXPECT_EQ(lr.tiles[33].tile, 3);
  EXPECT_EQ(lr.tiles[33].coarse_x, 1);
  EXPECT_EQ(lr.tiles[0].bank, 7);
}

TEST(PpuLines, MidLineScrollWrites) {
  // Tile 4 lights only pixel column 0 of each tile.
  auto reference = make_unit();
  auto p = make_unit();
  // Both units are treated alike up to column 100. The reference gets no scroll write, which shows
  // that drawing a line in two parts does not by itself mark it as changed.
  for (Ppu* u : {reference.get(), p.get()}) {
    u->set_record(true);
    fill_nt(*u, 4);
    u->write_mask(0x0A);
    u->set_beam(-1, 330);
    u->emit_bg_until(100);
  }
  EXPECT_EQ(p->line_colours[96], 0x21);
  p->write_scroll(3);  // first write: fine X 3 for the rest of the line
  p->emit_bg_until(256);
  EXPECT_EQ(p->line_colours[96], 0x21);   // before the write: unchanged
  EXPECT_EQ(p->line_colours[104], 0x20);  // was lit, now shifted away
  EXPECT_EQ(p->line_colours[101], 0x21);  // (3 + 101) is a tile start
  p->write_scroll(0x48);  // second write: only t
  reference->emit_bg_until(256);
  auto line0 = p->line_colours;
  p->finish_line();
  EXPECT_TRUE(p->record->lines[0].changed);
  EXPECT_EQ(p->record->lines[0].finex_end, 3);
  EXPECT_EQ(p->record->lines[0].finex_start, 0);
  for (int c = 0; c < 256; ++c) ASSERT_EQ(px(*p, 0, c), line0[c]) << c;
  reference->finish_line();
  EXPECT_FALSE(reference->record->lines[0].changed);
}

TEST(PpuLines, BackdropAndMasks) {
  struct Case {
    const char* name;
    uint8_t mask;
    uint16_t v;  // set after the frame started
    uint8_t col0, col100;
    bool opaque100;
  } cases[] = {
      {"rendering off, v at $3F05", 0x00, 0x3F05, 0x25, 0x25, false},
      {"rendering off, v elsewhere", 0x00, 0x2005, 0x20, 0x20, false},
      {"background, left 8 hidden", 0x08, 0, 0x20, 0x21, true},
      {"background, left 8 shown", 0x0A, 0, 0x21, 0x21, true},
      {"greyscale", 0x0B, 0, 0x20, 0x20, true},
      {"sprites only: backdrop, nothing opaque", 0x14, 0, 0x20, 0x20, false},
  };
  // In the table 0x21 stands for entry 1, which is set to 0x2D here; greyscale keeps bits 4 and 5
  // only, and 0x2D & 0x30 = 0x20. With rendering off and v in palette space the backdrop is the
  // entry at that address, so $3F05 shows entry 5. Opacity follows the tile's pixel value and not
  // its colour, so greyscale pixels stay opaque.
  for (const auto& c : cases) {
    auto p = make_unit();
    fill_nt(*p, 1);
    p->palette[1] = 0x2D;
    p->palette[5] = 0x25;
    p->write_mask(c.mask);
    p->set_beam(-1, 330);
    if (c.v) p->v = c.v;
    p->emit_bg_until(256);
    EXPECT_EQ(p->line_colours[0], c.col0 == 0x21 ? 0x2D : c.col0) << c.name;
    EXPECT_EQ(p->line_colours[100], c.col100 == 0x21 ? 0x2D : c.col100) << c.name;
    EXPECT_EQ(p->line_opaque[100], c.opaque100) << c.name;
  }
}

TEST(PpuLines, BackgroundOffStillFetches) {
  auto p = make_unit();
  p->set_record(true);
  fill_nt(*p, 1);
  set_sprite(*p, 0, 9, 1, 0, 40);  // over opaque tiles
  p->write_mask(0x16);
  p->complete_frame();
  const auto& lr = *p->last_record;
  EXPECT_TRUE(lr.lines[10].tiles[5].valid);
  EXPECT_EQ(lr.lines[10].v_start & 0x7000, (10 & 7) << 12);  // fine Y advanced
  EXPECT_FALSE(p->hit);
  EXPECT_EQ(px(*p, 10, 30), 0x20);
  EXPECT_EQ(px(*p, 10, 40), 0x31);  // sprite palette 0, value 1
}

// An attribute byte has two bits per quadrant, lowest first, so 0b11100100 gives palettes 0, 1, 2
// and 3. The tiles have value 1, which makes the colour $20 + 4 * palette + 1.
TEST(PpuLines, AttributePalettes) {
  auto p = make_unit();
  fill_nt(*p, 1);
  // Attribute byte for coarse (4..7, 0..3): quadrants 0,1,2,3.
  p->nt_ram[0x3C0 + 1] = 0b11100100;
  p->write_mask(0x0A);
  p->complete_frame();
  EXPECT_EQ(px(*p, 0, 32), 0x21);        // top-left quadrant, palette 0
  EXPECT_EQ(px(*p, 0, 48), 0x25);        // top-right, palette 1
  EXPECT_EQ(px(*p, 16, 32), 0x29);       // bottom-left, palette 2
  EXPECT_EQ(px(*p, 16, 48), 0x2D);       // bottom-right, palette 3
}

// --- sprites ---------------------------------------------------------------

TEST(PpuSprites, Drawing) {
  struct Case {
    const char* name;
    std::function<void(Ppu&)> setup;
    std::function<void(const Ppu&)> check;
  };
  // Sprite colours are $20 + 16 + 4 * palette + value, so palette 1 with value 3 gives 0x37.
  // Background tile 0 is transparent and shows the backdrop, 0x20, except where a case changes the
  // tiles.
  const Case cases[] = {
      {"OAM Y 0 covers lines 1 to 8",
       [](Ppu& p) { set_sprite(p, 0, 0, 1, 0, 16); },
       [](const Ppu& p) {
         EXPECT_EQ(px(p, 0, 16), 0x20);
         EXPECT_EQ(px(p, 1, 16), 0x31);
         EXPECT_EQ(px(p, 8, 16), 0x31);
         EXPECT_EQ(px(p, 9, 16), 0x20);
       }},
      {"OAM Y 239 and up is never drawn",
       [](Ppu& p) {
         set_sprite(p, 0, 239, 1, 0, 16);
         set_sprite(p, 1, 250, 1, 0, 16);
         set_sprite(p, 2, 255, 1, 0, 16);
       },
       [](const Ppu& p) {
         EXPECT_TRUE(p.last_record->sprites.empty());
         EXPECT_EQ(px(p, 239, 16), 0x20);
         EXPECT_EQ(px(p, 0, 16), 0x20);
       }},
      {"X 250 draws columns 250 to 255 only",
       [](Ppu& p) { set_sprite(p, 0, 20, 3, 1, 250); },
       [](const Ppu& p) {
         EXPECT_EQ(px(p, 21, 249), 0x20);
         for (int c = 250; c < 256; ++c) EXPECT_EQ(px(p, 21, c), 0x37);
         // The part past column 255 is cut off; it does not wrap to the left edge of this line.
         EXPECT_EQ(px(p, 21, 0), 0x20);
         EXPECT_EQ(px(p, 21, 1), 0x20);
       }},
      {"left 8 columns hidden without mask bit 2",
       [](Ppu& p) {
         p.write_mask(0x10);
         set_sprite(p, 0, 20, 1, 0, 4);
       },
       [](const Ppu& p) {
         EXPECT_EQ(px(p, 21, 7), 0x20);
         EXPECT_EQ(px(p, 21, 8), 0x31);
       }},
      {"nine sprites: the first eight, overflow set",
       [](Ppu& p) {
         for (int i = 0; i < 9; ++i) set_sprite(p, i, 30, 1, 0, static_cast<uint8_t>(20 * i));
       },
       [](const Ppu& p) {
         // Sprite 7 starts at column 140 and is the eighth and last one drawn; sprite 8, at column
         // 160, is dropped.
         EXPECT_EQ(px(p, 31, 140), 0x31);
         EXPECT_EQ(px(p, 31, 160), 0x20);
         EXPECT_EQ(p.status & 0x20, 0x20);
         EXPECT_TRUE(p.last_record->lines[31].overflow);
         EXPECT_EQ(p.last_record->sprites_on(31).size(), 8u);
       }},
      {"nine sprites without the limit: all drawn, no overflow",
       [](Ppu& p) {
         p.no_sprite_limit = true;
         for (int i = 0; i < 9; ++i) set_sprite(p, i, 30, 1, 0, static_cast<uint8_t>(20 * i));
       },
       [](const Ppu& p) {
         EXPECT_EQ(px(p, 31, 160), 0x31);
         EXPECT_EQ(p.status & 0x20, 0);
         EXPECT_FALSE(p.last_record->lines[31].overflow);
       }},
      {"twenty sprites without the limit are all recorded",
       [](Ppu& p) {
         p.no_sprite_limit = true;
         for (int i = 0; i < 20; ++i) set_sprite(p, i, 30, 1, 0, static_cast<uint8_t>(8 * i));
       },
       [](const Ppu& p) {
         auto s = p.last_record->sprites_on(31);
         ASSERT_EQ(s.size(), 20u);
         for (int i = 0; i < 20; ++i) EXPECT_EQ(s[i].oam_index, i);
         EXPECT_FALSE(p.last_record->lines[31].overflow);
       }},
      {"behind sprite first hides a front sprite where the background is opaque",
       [](Ppu& p) {
         for (int i = 0; i < 960; ++i) p.nt_ram[i] = (i % 32 < 8) ? 1 : 0;  // columns 0-63
         p.write_mask(0x1E);
         set_sprite(p, 0, 50, 1, 0x20, 56);  // behind, columns 56-63 over opaque bg
         set_sprite(p, 1, 50, 3, 0x01, 56);  // front, same columns
         set_sprite(p, 2, 50, 1, 0x20, 80);  // behind, over transparent bg
       },
       [](const Ppu& p) {
         // Sprite 0 wins its columns before its priority bit is looked at, so it shuts out sprite
         // 1 there and then yields to the opaque background.
         EXPECT_EQ(px(p, 51, 60), 0x21);  // background
         EXPECT_EQ(px(p, 51, 84), 0x31);  // behind sprite over backdrop
       }},
      {"8x16 odd tile takes slot 1 whatever ctrl bit 3 says",
       [](Ppu& p) {
         p.write_ctrl(0x20);
         set_sprite(p, 0, 40, 0x01, 0, 16);  // slot 1 tiles 0/1: values 1, 2
         set_sprite(p, 1, 40, 0x02, 0, 32);  // slot 0 tiles 2/3: values 2, 3
       },
       [](const Ppu& p) {
         EXPECT_EQ(px(p, 41, 16), 0x31);
         EXPECT_EQ(px(p, 49, 16), 0x32);
         EXPECT_EQ(px(p, 41, 32), 0x32);
         EXPECT_EQ(px(p, 49, 32), 0x33);
         EXPECT_EQ(px(p, 57, 32), 0x20);
       }},
      {"8x16 rows and vertical flip in the record",
       [](Ppu& p) {
         p.write_ctrl(0x20);
         set_sprite(p, 0, 40, 0x06, 0x00, 16);
         set_sprite(p, 1, 40, 0x06, 0x80, 32);
       },
       [](const Ppu& p) {
         auto s = p.last_record->sprites_on(49);  // ninth row
         ASSERT_EQ(s.size(), 2u);
         // row counts from the top of the sprite and ignores the flip, while tile and fine_row
         // follow it. Row 8 flipped is 15 - 8 = 7, the last row of the upper tile, 6.
         EXPECT_EQ(s[0].row, 8);
         EXPECT_EQ(s[0].tile, 7);
         EXPECT_EQ(s[0].fine_row, 0);
         EXPECT_EQ(s[0].tall, 1);
         EXPECT_EQ(s[1].row, 8);
         EXPECT_EQ(s[1].tile, 6);
         EXPECT_EQ(s[1].fine_row, 7);
         EXPECT_EQ(s[1].vflip, 1);
         EXPECT_EQ(s[0].bank, 7);
       }},
      {"8x8 vertical flip picks the mirrored row; horizontal flip mirrors columns",
       [](Ppu& p) {
         set_sprite(p, 0, 60, 5, 0x80, 16);  // tile 5: row r has value r & 3
         set_sprite(p, 1, 60, 4, 0x40, 40);  // tile 4: only the left column
       },
       [](const Ppu& p) {
         EXPECT_EQ(px(p, 61, 16), 0x33);  // row 0 flipped = row 7, value 3
         EXPECT_EQ(px(p, 62, 16), 0x32);  // row 6, value 2
         EXPECT_EQ(px(p, 61, 40), 0x20);
         EXPECT_EQ(px(p, 61, 47), 0x31);
         EXPECT_EQ(p.last_record->sprites_on(61)[0].fine_row, 7);
       }},
      {"the earlier sprite owns a column",
       [](Ppu& p) {
         set_sprite(p, 0, 70, 1, 0x00, 16);
         set_sprite(p, 1, 70, 3, 0x03, 20);
       },
       [](const Ppu& p) {
         // The sprites overlap in columns 20 to 23, where the lower index wins. Column 24 belongs
         // to sprite 1 alone: $20 + 16 + 4 * 3 + 3 = 0x3F.
         EXPECT_EQ(px(p, 71, 20), 0x31);
         EXPECT_EQ(px(p, 71, 24), 0x3F);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make_unit();
    p->set_record(true);
    fill_nt(*p, 0);
    p->write_mask(0x1E);
    // Runs after the default tile fill and mask, so that a case can replace either one.
    c.setup(*p);
    p->complete_frame();
    c.check(*p);
  }
}

// --- sprite 0 --------------------------------------------------------------

TEST(PpuSpriteZero, HitsByLayoutAndMask) {
  struct Case {
    const char* name;
    uint8_t mask;
    uint8_t x;
    int opaque_from, opaque_to;  // background opaque columns (whole tiles)
    bool hit;
    uint8_t hit_x;
  } cases[] = {
      {"plain hit", 0x1E, 100, 0, 255, true, 100},
      {"background only", 0x0A, 100, 0, 255, false, 0},
      {"sprites only", 0x14, 100, 0, 255, false, 0},
      {"left 8 shown: hit at 0", 0x1E, 0, 0, 255, true, 0},
      {"left sprites hidden: first at 8", 0x1A, 4, 0, 255, true, 8},
      {"left background hidden", 0x1C, 0, 0, 255, false, 0},
      {"left background hidden, reaches 8", 0x1C, 2, 0, 255, true, 8},
      {"only column 255 overlaps", 0x1E, 255, 0, 255, false, 0},
      {"background ends before the sprite", 0x1E, 120, 0, 111, false, 0},
      {"background starts inside the sprite", 0x1E, 124, 128, 255, true, 128},
  };
  // Each layout runs twice because a hit can be found in two ways, by prediction on a status read
  // and by drawing the line, and both must give the same column. The hit is the first column where
  // sprite and background are both opaque and not masked, and column 255 does not count. With the
  // left background hidden and X 2, the sprite covers columns 2 to 9 and hits at 8; with X 124 and
  // background from 128 on, it hits at 128.
  for (const auto& c : cases) {
    for (bool poll : {false, true}) {
      auto p = make_unit();
      fill_nt(*p, 0);
      for (int r = 0; r < 30; ++r)
        for (int cx = c.opaque_from / 8; cx <= c.opaque_to / 8; ++cx) p->nt_ram[r * 32 + cx] = 1;
      set_sprite(*p, 0, 49, 1, 0, c.x);
      p->write_mask(c.mask);
      uint8_t seen = 0;
      if (poll) {
        // Status reads across line 50 find the hit by prediction.
        for (int dot = 0; dot < 341; dot += 3) {
          p->set_beam(50, dot);
          seen |= p->read_status();
        }
      }
      p->complete_frame();
      EXPECT_EQ(p->hit, c.hit) << c.name << (poll ? " (polled)" : "");
      if (c.hit) {
        EXPECT_EQ(p->hit_x, c.hit_x) << c.name;
        EXPECT_EQ(p->hit_line, 50) << c.name;
      }
      if (poll) {
        EXPECT_EQ((seen & 0x40) != 0, c.hit) << c.name;
      }
    }
  }
}

TEST(PpuSpriteZero, VisibleFromTwoDotsAfterTheHit) {
  // Reads in order through one frame; the hit is at line 50, column 100.
  struct Read {
    int line, dot;
    bool bit;
  } reads[] = {
      {10, 0, false},   {49, 340, false}, {50, 50, false},  {50, 101, false},
      {50, 102, true},  {50, 103, true},  {51, 0, true},    {239, 10, true},
      {241, 1, true},   {260, 300, true},
  };
  for (bool latch_by_line : {false, true}) {
    auto p = make_unit();
    fill_nt(*p, 1);
    set_sprite(*p, 0, 49, 1, 0, 100);
    p->write_mask(0x1E);
    for (const Read& r : reads) {
      // Skip the early reads in the second run so the line finish latches it.
      if (latch_by_line && r.line == 50) continue;
      if (r.line == 241) p->complete_frame();
      p->set_beam(r.line, r.dot);
      EXPECT_EQ((p->read_status() & 0x40) != 0, r.bit) << r.line << "," << r.dot;
    }
    p->end_vblank();
    EXPECT_EQ(p->read_status() & 0x40, 0);
    EXPECT_FALSE(p->hit);
  }
}

TEST(PpuSpriteZero, PredictionFollowsMidLineChanges) {
  auto p = make_unit();
  fill_nt(*p, 1);
  set_sprite(*p, 0, 49, 1, 0, 100);
  p->write_mask(0x1E);
  p->set_beam(50, 40);
  EXPECT_EQ(p->read_status() & 0x40, 0);
  // The prediction is cached with its column before the beam gets there, while the status bit
  // stays clear until dot 102.
  EXPECT_EQ(p->probe.kind, state::Probe::Kind::Hit);
  EXPECT_EQ(p->probe.x, 100);
  // Moving the sprite away invalidates the cached prediction.
  std::array<uint8_t, 256> page = p->oam;
  page[3] = 200;
  p->oam_dma(page);
  EXPECT_EQ(p->probe.kind, state::Probe::Kind::Invalid);
  p->set_beam(50, 150);
  // Dot 150 is past the old column 100, so a stale prediction would show up here as a hit. The new
  // one becomes visible at 200 + 2.
  EXPECT_EQ(p->read_status() & 0x40, 0);
  p->set_beam(50, 202);
  EXPECT_EQ(p->read_status() & 0x40, 0x40);
  EXPECT_EQ(p->hit_x, 200);
}

// --- records ---------------------------------------------------------------

TEST(PpuRecord, RenderingOffFrame) {
  struct Case {
    uint16_t v;
    uint8_t backdrop;
  } cases[] = {{0x2000, 0x20}, {0x3F07, 0x27}};
  // Rendering is off for the whole frame, so v is neither reloaded nor stepped, and $3F07 gives
  // entry 7 as the backdrop on all 240 lines. The lines still count as valid, but hold default
  // tiles and no sprites, even though sprite 0 has an on-screen position.
  for (const auto& c : cases) {
    auto p = make_unit();
    p->set_record(true);
    set_sprite(*p, 0, 20, 1, 0, 20);
    p->write_mask(0x00);
    p->v = c.v;
    p->complete_frame();
    const auto& rec = *p->last_record;
    EXPECT_EQ(rec.lines_drawn, 240);
    EXPECT_TRUE(rec.sprites.empty());
    for (const auto& lr : rec.lines) {
      EXPECT_TRUE(lr.valid);
      EXPECT_EQ(lr.backdrop, c.backdrop);
      for (const auto& t : lr.tiles) EXPECT_EQ(t, record::TileRef{});
    }
    EXPECT_EQ(px(*p, 100, 100), c.backdrop);
  }
}

TEST(PpuRecord, LineFields) {
  auto p = make_unit();
  p->set_record(true);
  fill_nt(*p, 1);
  p->write_mask(0x1F);
  p->write_ctrl(0x08);
  p->write_scroll(0x0D);  // coarse X 1, fine X 5
  p->write_scroll(0x00);
  set_sprite(*p, 0, 99, 2, 0x03, 30);
  p->set_beam(100, 20);
  p->set_beam_access(100, 30, AccessKind::AtDot);
  // Saved because the data port takes its address from v and also steps it. Putting it back lets
  // the rest of the line fetch the tiles it would have fetched anyway.
  const uint16_t v = p->v;
  p->v = 0x23C0;
  p->write_data(0x11);  // name-table write mid-line
  p->v = v;
  p->complete_frame();
  const auto& rec = *p->last_record;
  const auto& lr = rec.lines[100];
  EXPECT_TRUE(lr.valid);
  EXPECT_TRUE(lr.changed);
  // A name-table write marks the line as changed only; recoloured is set by palette and mask
  // writes.
  EXPECT_FALSE(lr.recoloured);
  EXPECT_EQ(lr.ctrl, 0x08);
  EXPECT_EQ(lr.mask, 0x1F);
  EXPECT_EQ(lr.finex_start, 5);
  EXPECT_EQ(lr.chr_bank[0], 7);
  EXPECT_EQ(lr.chr_bank[1], 8);
  EXPECT_EQ(lr.palette[1], 0x21);
  EXPECT_EQ(lr.backdrop, 0x20);
  EXPECT_EQ(lr.tiles[0].coarse_x, 1);
  EXPECT_EQ(lr.tiles[0].fine_y, 100 & 7);
  EXPECT_EQ(lr.tiles[0].coarse_y, 100 / 8);
  auto s = rec.sprites_on(100);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bank, 8);  // 8x8 sprites from slot 1 (ctrl bit 3)
  EXPECT_EQ(s[0].palette, 3);
  EXPECT_EQ(s[0].x, 30);
  EXPECT_EQ(lr.sprite_count, 1);
  EXPECT_FALSE(rec.lines[99].changed);
  EXPECT_EQ(rec.sprites_on(99).size(), 0u);
}

// A mask write sets changed once the line has started, whether or not it has pixels yet. A palette
// or mask write sets recoloured only after the first pixel is out. A palette write before that
// sets neither, since the line is then drawn with one set of colours.
TEST(PpuRecord, RecolouredOnlyAfterFirstPixel) {
  struct Case {
    const char* name;
    int emit_before;
    bool palette_write;
    bool recoloured, changed;
  } cases[] = {
      {"mask before any pixel", 0, false, false, true},
      {"mask after pixels", 10, false, true, true},
      {"palette after pixels", 10, true, true, false},
      {"palette before any pixel", 0, true, false, false},
  };
  for (const auto& c : cases) {
    auto p = make_unit();
    p->set_record(true);
    p->write_mask(0x0A);
    p->set_beam(-1, 330);
    p->emit_bg_until(c.emit_before);  // starts line 0
    if (c.palette_write) {
      p->beam_line = 241;  // plain +1 increment, as in vertical blank
      p->v = 0x3F01;
      p->write_data(0x05);
    } else {
      p->write_mask(0x0B);
    }
    p->finish_line();
    EXPECT_EQ(p->record->lines[0].recoloured, c.recoloured) << c.name;
    EXPECT_EQ(p->record->lines[0].changed, c.changed) << c.name;
  }
}

TEST(PpuRecord, RotationBlankingAndStaleEntries) {
  auto p = make_unit();
  p->set_record(true);
  fill_nt(*p, 0);
  p->write_mask(0x1E);
  set_sprite(*p, 0, 30, 1, 0, 30);
  p->complete_frame();
  ASSERT_EQ(p->last_record->sprites_on(31).size(), 1u);
  // complete_frame hands the finished record over to last_record and leaves a blank one in record.
  EXPECT_EQ(p->record->lines_drawn, 0);
  EXPECT_TRUE(p->record->sprites.empty());

  // Stale entries stay in the list but a line not valid shows none of them.
  record::FrameRecord r = *p->last_record;
  r.lines[31].valid = false;
  EXPECT_FALSE(r.sprites.empty());
  EXPECT_TRUE(r.sprites_on(31).empty());
  // A count reaching past the list is cut at its end.
  r.lines[31].valid = true;
  r.lines[31].sprite_count = 200;
  EXPECT_EQ(r.sprites_on(31).size(), r.sprites.size() - r.lines[31].sprite_first);
  r.blank();
  EXPECT_EQ(r.lines_drawn, 0);
  for (int l = 0; l < 240; ++l) EXPECT_TRUE(r.sprites_on(l).empty());
  // Line numbers outside 0 to 239 give an empty result and are not used as an index.
  EXPECT_TRUE(r.sprites_on(-1).empty());
  EXPECT_TRUE(r.sprites_on(240).empty());

  p->set_record(false);
  EXPECT_FALSE(p->record.has_value());
  EXPECT_FALSE(p->last_record.has_value());
}

TEST(PpuRecord, BlankLineDefaults) {
  record::FrameRecord r;
  EXPECT_EQ(r.lines_drawn, 0);
  EXPECT_GE(r.sprites.capacity(), 512u);
  for (const auto& lr : r.lines) {
    EXPECT_FALSE(lr.valid);
    EXPECT_EQ(lr.backdrop, 0x0F);
    EXPECT_EQ(lr.chr_bank[0], 255);
    EXPECT_EQ(lr.tiles[0].bank, 255);
    EXPECT_EQ(lr.tiles[0].valid, 0);
  }
}

// --- state ----------------------------------------------------------------

TEST(PpuState, ImageLayout) {
  auto p = make_unit();
  fill_nt(*p, 1);
  set_sprite(*p, 0, 49, 1, 0, 100);
  p->write_mask(0x1E);
  p->set_beam(50, 120);
  (void)p->read_status();  // latches the hit at (50, 100)
  p->set_beam_access(51, 40, AccessKind::AtDot);
  std::vector<uint8_t> img;
  p->write_state(img);
  ASSERT_EQ(img.size(), 72892u);
  EXPECT_EQ(img[2048], 2);                       // mirroring
  EXPECT_EQ(img[2049 + 8192], 7);                // chr_bank[0]
  EXPECT_EQ(img[2049 + 8192 + 1], 8);            // chr_bank[1]
  // Each offset is the sum of what comes before it, starting with 2048 name-table bytes, the
  // mirroring byte and 8192 pattern bytes. Adding or moving a field shifts the ones after it and
  // has to be matched here.
  size_t regs = 2049 + 8192 + 2 + 256 + 1 + 32;  // ctrl, mask, status
  EXPECT_EQ(img[regs + 1], 0x1E);
  size_t after_frame = regs + 3 + 4 + 4 + 61440;
  EXPECT_EQ(img[after_frame], 51);      // line, low byte
  EXPECT_EQ(img[after_frame + 2], 51);  // beam line
  EXPECT_EQ(img[after_frame + 4], 40);  // beam dot
  EXPECT_EQ(img[after_frame + 6], 1);   // hit
  EXPECT_EQ(img[after_frame + 7], 50);
  EXPECT_EQ(img[after_frame + 8], 100);
  // The 374 bytes are 34 fetches of 11 bytes each, with valid as the last byte, at offset 10. This
  // puts tail at 72882, and the 10 bytes from there on make up the total of 72892.
  size_t tail = after_frame + 9 + 4 + 512 + 374;
  EXPECT_EQ(img[tail], 40);      // pixels emitted
  EXPECT_EQ(img[tail + 4], 1);   // line started
  size_t fetch0 = after_frame + 9 + 4 + 512;
  EXPECT_EQ(img[fetch0 + 3], 7);   // bank
  EXPECT_EQ(img[fetch0 + 4], 1);   // tile
  EXPECT_EQ(img[fetch0 + 10], 1);  // valid
}

TEST(PpuState, CopyKeepsAndBlanksOwnRecords) {
  // Stops the build if the core gains a member that cannot be copied as plain bytes.
  static_assert(std::is_trivially_copyable_v<state::PpuCore>);
  auto a = make_unit();
  auto b = make_unit();
  a->write_mask(0x1E);
  fill_nt(*a, 2);
  a->complete_frame();
  b->set_record(true);
  b->complete_frame();
  b->complete_frame();
  ASSERT_GT(b->last_record->lines_drawn, 0);
  b->copy_state_from(*a);
  EXPECT_EQ(b->frame, a->frame);
  EXPECT_EQ(b->mask, 0x1E);
  ASSERT_TRUE(b->record && b->last_record);
  // The copy brings no records along, so b keeps its own switched on but blanks them, as their old
  // lines would not match the new state.
  EXPECT_EQ(b->last_record->lines_drawn, 0);
  EXPECT_FALSE(b->last_record->lines[0].valid);
  // A plain core copy (as a machine-state ring keeps it) restores the same.
  state::PpuCore saved = *a;
  auto c = make_unit();
  c->copy_state_from(saved);
  std::vector<uint8_t> ia, ic;
  a->write_state(ia);
  c->write_state(ic);
  EXPECT_EQ(ia, ic);
}
