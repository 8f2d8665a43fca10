/*
 * Checks how CPU cycles and dot counts become beam positions, and how far the picture unit has
 * drawn when a register or the mapper is touched. An access first brings the unit up to the beam,
 * emits the pixels that its register calls for, and then takes effect. Bank changes go through a
 * key of two bank numbers and a control byte, and an unchanged key does nothing in mapper_sync.
 * The remaining tests cover sprite memory, the sprite 0 check and the byte layout of the saved
 * state. Each case that changes a binding builds its own, so none depends on another.
 */
#include "vl_core/ppu_bind.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vl_core::ppu_bind;

namespace {

// CHR of `banks` 4 KiB banks, each filled with its own number.
std::vector<uint8_t> numbered_chr(int banks) {
  // Keep the count below 255: the bank number must fit in a byte, and ChrBanking uses 255 for a
  // slot that was never loaded.
  std::vector<uint8_t> chr(static_cast<size_t>(banks) * 4096);
  for (size_t i = 0; i < chr.size(); ++i) chr[i] = static_cast<uint8_t>(i / 4096);
  return chr;
}

// With the frame starting at dot 0 and a full pre-render line, a dot count splits by hand: take
// off 341, then divide by 341 for the line, with the remainder as the dot.
std::unique_ptr<PpuBind> make_bind() {
  auto b = std::make_unique<PpuBind>();
  b->frame_start_dot = 0;
  b->prerender_len = 341;
  return b;
}

}  // namespace

TEST(PpuBind, BeamOfDotCount) {
  struct Case {
    uint64_t dots, start;
    uint16_t len;
    Beam want;
  } cases[] = {
      {999, 1000, 341, {241, 0}},
      {1000, 1000, 341, {-1, 0}},
      {1340, 1000, 341, {-1, 340}},
      {1341, 1000, 341, {0, 0}},
      {1340, 1000, 340, {0, 0}},  // odd frame: the pre-render line is one dot short
      {1000 + 341 + 5 * 341 + 7, 1000, 341, {5, 7}},
      {1000 + 341 + 240 * 341, 1000, 341, {240, 0}},
      {1000 + 341 + 900 * 341 + 3, 1000, 341, {260, 3}},
  };
  for (const auto& c : cases) {
    Beam b = beam_at_dot(c.dots, c.start, c.len);
    EXPECT_EQ(b, c.want) << c.dots;
  }
}

// Bit 4 of the control byte selects 4 KiB banks and its low two bits are the mirroring. In 8 KiB
// mode the first bank number loses its low bit and the second is ignored, so 5 and 9 load banks 4
// and 5. With 16 banks, numbers from 16 up load nothing, but mirroring and key still change.
TEST(PpuBind, ChrBanking) {
  struct Case {
    const char* name;
    ChrKey key;
    uint8_t bank0, bank1;  // expected slot banks (255: never loaded)
    uint8_t mirroring;
  } cases[] = {
      {"8 KiB mode takes the even pair", {5, 9, 0x00}, 4, 5, 0},
      {"4 KiB mode", {5, 9, 0x10}, 5, 9, 0},
      {"mirroring from control", {0, 1, 0x13}, 0, 1, 3},
      {"bank beyond the CHR keeps its slot", {40, 3, 0x11}, 255, 3, 1},
      {"8 KiB pair beyond the CHR", {16, 0, 0x02}, 255, 255, 2},
  };
  auto chr = numbered_chr(16);
  for (const auto& c : cases) {
    auto b = make_bind();
    b->sync_from_mapper(chr, c.key);
    EXPECT_EQ(b->unit.chr_bank[0], c.bank0) << c.name;
    EXPECT_EQ(b->unit.chr_bank[1], c.bank1) << c.name;
    EXPECT_EQ(b->unit.mirroring, c.mirroring) << c.name;
    if (c.bank0 != 255) {
      EXPECT_EQ(b->unit.chr[0][123], c.bank0) << c.name;
    }
    if (c.bank1 != 255) {
      // The last byte of the slot shows that the copy reaches its end.
      EXPECT_EQ(b->unit.chr[1][4095], c.bank1) << c.name;
    }
    ASSERT_TRUE(b->chr_key.has_value());
    EXPECT_EQ(*b->chr_key, c.key);
  }
}

TEST(PpuBind, MapperSyncCatchesUpOnlyWhenTheKeyChanges) {
  auto chr = numbered_chr(4);
  auto b = make_bind();
  // Turns the background on, so that catching up has lines to render.
  b->unit.write_mask(0x08);
  b->sync_from_mapper(chr, {0, 1, 0x10});
  // Cycle 1000 + 3 is passed: dot count 3009 = line 7 (341 pre-render + 7 x 341 + 281).
  b->mapper_sync(chr, {0, 1, 0x10}, 1003);
  EXPECT_EQ(b->unit.beam_line, 241);
  EXPECT_EQ(b->unit.line, -1);
  // Just the first bank differs, which is enough to bring the unit to the beam and load bank 2.
  b->mapper_sync(chr, {2, 1, 0x10}, 1003);
  EXPECT_EQ(b->unit.beam_line, 7);
  EXPECT_EQ(b->unit.beam_dot, 281);
  EXPECT_EQ(b->unit.line, 8);  // line 7 passed dot 256
  EXPECT_EQ(b->unit.chr_bank[0], 2);
}

// The access lands three cycles after the one passed in: (712 + 3) x 3 = 2145. A px of 99 stops at
// the beam, 120 is 15 whole tiles and so runs ahead of it, and 256 finishes the line. Where
// started is false, the beam moves but no pixel is emitted.
TEST(PpuBind, AccessKindsByRegister) {
  // Cycle 712: dot count 2145 = line 5, dot 99 (fine X 0).
  struct Case {
    bool write;
    uint16_t reg;
    bool started;
    int px;
  } cases[] = {
      {true, 0x2000, true, 120},  {true, 0x2001, true, 99},   {true, 0x2002, false, 0},
      {true, 0x2003, true, 256},  {true, 0x2004, true, 256},  {true, 0x2005, true, 99},
      {true, 0x2006, true, 120},  {true, 0x2007, true, 120},  {false, 0x2000, false, 0},
      {false, 0x2002, false, 0},  {false, 0x2004, false, 0},  {false, 0x2005, false, 0},
      {false, 0x2006, true, 120}, {false, 0x2007, true, 120},
  };
  for (const auto& c : cases) {
    // A fresh binding per register keeps px_done from carrying over from the previous access.
    auto b = make_bind();
    b->unit.mask = 0x18;
    if (c.write) b->ppu_write_at(c.reg, 0x00, 712);
    else (void)b->ppu_read(c.reg, 712);
    EXPECT_EQ(b->unit.line, 5) << std::hex << c.reg;
    EXPECT_EQ(b->unit.beam_dot, 99);
    // $2001 and $2005 writes of 0 turn rendering off / leave it; the emission
    // happened before the register effect either way.
    EXPECT_EQ(b->unit.line_started, c.started) << std::hex << c.reg << " write " << c.write;
    EXPECT_EQ(b->unit.px_done, c.px) << std::hex << c.reg << " write " << c.write;
  }
}

// The falling page values make each byte differ from its index, so a wrong address shows up. The
// DMA fills sprite memory from index 0 although the port address is 0x10, and leaves that address
// alone. It isn't counted as a register write: the count of 2 comes from $2003 and $2004.
TEST(PpuBind, OamPortAndDma) {
  auto b = make_bind();
  b->ppu_write(0x2003, 0x10);
  std::array<uint8_t, 256> page;
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(255 - i);
  b->oam_dma(page, 0);
  EXPECT_EQ(b->unit.oam, page);
  EXPECT_EQ(b->ppu_read(0x2004, 0), page[0x10]);
  EXPECT_EQ(b->ppu_read(0x2004, 0), page[0x10]);  // reads do not advance
  b->ppu_write(0x2004, 0xAB);
  EXPECT_EQ(b->unit.oam[0x10], 0xAB);
  EXPECT_EQ(b->oam_addr, 0x11);
  // The unit has its own copy of the address, which must move together with the port's.
  EXPECT_EQ(b->unit.oam_addr, 0x11);
  EXPECT_EQ(b->ppu_read(0x2004, 0), page[0x11]);
  EXPECT_EQ(b->reads, 3u);
  EXPECT_EQ(b->writes, 2u);
  ASSERT_TRUE(b->last_write.has_value());
  EXPECT_EQ(*b->last_write, (LastWrite{0x2004, 0xAB}));
}

TEST(PpuBind, FreshBindingHasZeroOam) {
  PpuBind b;
  for (uint8_t v : b.unit.oam) EXPECT_EQ(v, 0);
  EXPECT_EQ(b.prerender_len, 341);
  EXPECT_FALSE(b.chr_key.has_value());
  EXPECT_FALSE(b.last_write.has_value());
}

TEST(PpuBind, Sprite0PassedAtFrameEnd) {
  struct Case {
    bool hit;
    uint8_t line, x;
    Beam beam;
    bool passed;
  } cases[] = {
      {false, 0, 0, {240, 0}, false}, {true, 50, 100, {240, 0}, true},
      {true, 50, 100, {50, 101}, false}, {true, 50, 100, {50, 102}, true},
      {true, 50, 100, {49, 300}, false}, {true, 50, 100, {-1, 300}, false},
  };
  for (const auto& c : cases) {
    vl_ppu::state::PpuCore p;
    p.hit = c.hit;
    p.hit_line = c.line;
    p.hit_x = c.x;
    EXPECT_EQ(sprite0_passed(p, c.beam), c.passed) << c.beam.line << "," << c.beam.dot;
  }
}

TEST(PpuBind, StateImage) {
  auto b = make_bind();
  auto chr = numbered_chr(4);
  b->sync_from_mapper(chr, {2, 3, 0x12});
  // Eight different bytes make the stored order visible: the lowest comes first.
  b->frame_start_dot = 0x0102030405060708ull;
  b->prerender_len = 340;
  b->ppu_write(0x2006, 0x3F);
  (void)b->ppu_read(0x2002, 0);
  std::vector<uint8_t> img;
  b->write_state(img);
  // Must hold before the head is cut out, as a shorter image would put begin() + 37 past its end.
  ASSERT_EQ(img.size(), 37u + 72892u);
  const std::vector<uint8_t> head(img.begin(), img.begin() + 37);
  // Numbers are stored low byte first, so 340 (0x0154) becomes 0x54, 0x01. The last write and the
  // CHR key each start with a 1 that marks them as present.
  const std::vector<uint8_t> want = {
      1, 0, 0, 0, 0, 0, 0, 0,              // reads
      1, 0, 0, 0, 0, 0, 0, 0,              // writes
      1, 0x06, 0x20, 0x3F,                 // last write
      0, 0,                                // port OAM address, pad
      1, 2, 3, 0x12,                       // CHR key
      0,                                   // sprite 0 at end
      8, 7, 6, 5, 4, 3, 2, 1,              // frame start dot
      0x54, 0x01,                          // pre-render length
  };
  EXPECT_EQ(head, want);
  // Control 0x12 AND 3 gives the 2 expected here, after 2048 bytes of name tables.
  EXPECT_EQ(img[37 + 2048], 2);  // the unit's image follows: mirroring after the name tables
}
