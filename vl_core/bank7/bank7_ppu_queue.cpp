/*
 * Moves data to the PPU: blank name tables, queued updates and one column of attributes. The
 * functions keep to the PPU's order: status is read to reset the address latch, then the high and
 * low address bytes are written, then data. The queue drain walks entries through the pointer in
 * $00 and $01, following jumps until an end marker. It gathers cycles and flags in locals and
 * stores them once the walk is over.
 */
#include "vl_core/bank7/bank7_ppu_queue.hpp"

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::bank7_ppu_queue {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagV;
using cpu::kFlagZ;

constexpr uint16_t kPpuCtrl = 0x2000;
constexpr uint16_t kPpuStatus = 0x2002;
constexpr uint16_t kPpuScroll = 0x2005;
constexpr uint16_t kPpuAddr = 0x2006;
constexpr uint16_t kPpuData = 0x2007;

void set_nz(cpu::Cpu& c, uint8_t v) {
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
}

// ADC with the carry clear: the sum, with N, V, Z and C into p.
uint8_t add_clc(uint8_t& p, uint8_t a, uint8_t m) {
  const unsigned r = unsigned{a} + m;
  const uint8_t sum = static_cast<uint8_t>(r);
  p = static_cast<uint8_t>(p & ~(kFlagN | kFlagV | kFlagZ | kFlagC));
  if (r >= 256) p |= kFlagC;
  if (sum == 0) p |= kFlagZ;
  p |= sum & kFlagN;
  // Overflow means that both operands share a sign the sum does not: 0x70 + 0x20 = 0x90.
  if (~(a ^ m) & (a ^ sum) & 0x80) p |= kFlagV;
  return sum;
}

void erase_1_in_frame(game::Game& g, uint16_t) { erase_name_table_1(g); }
void erase_0_in_frame(game::Game& g, uint16_t) { erase_name_table_0(g); }

}  // namespace

void fill_screen(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  bus_read(g, kPpuStatus);
  // Bit 2 clear makes the address step by 1 per data write; A holds the high byte of the name
  // table address.
  bus_write(g, kPpuCtrl, 0x30);
  bus_write(g, kPpuAddr, c.a);
  bus_write(g, kPpuAddr, 0);
  // 960 tiles and 64 attribute bytes fill the 1024 bytes of a name table.
  for (int i = 0; i < 960; ++i) bus_write(g, kPpuData, 0xF4);
  for (int i = 0; i < 64; ++i) bus_write(g, kPpuData, 0);
  c.a = 0;
  c.x = 0;
  c.y = 0;
  set_nz(c, 0);
  c.p |= kFlagC;
}

void erase_name_table_1(game::Game& g) {
  g.cpu.a = 0x24;
  set_nz(g.cpu, 0x24);
  fill_screen(g);
}

void erase_name_table_0(game::Game& g) {
  g.cpu.a = 0x20;
  set_nz(g.cpu, 0x20);
  fill_screen(g);
}

void erase_both_name_tables(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  bank7_common::inner_jsr_frame(g, 0xD266, erase_1_in_frame);
  bank7_common::inner_jsr_frame(g, 0xD26B, erase_0_in_frame);
  c.a = 0;
  bus_write(g, ram_map::kScrollY, 0);
  bus_write(g, ram_map::kScrollX, 0);
  bus_write(g, ram_map::kNameTablesErased, 0);
  // The PPU takes the horizontal scroll first, then the vertical.
  bus_write(g, kPpuScroll, 0);
  bus_write(g, kPpuScroll, 0);
  const uint8_t next = static_cast<uint8_t>(g.ram[ram_map::kModeRoutine] + 1);
  bus_write(g, ram_map::kModeRoutine, next);
  set_nz(c, next);
}

void drain_update_queue(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t extra = 0;
  auto pointer = [&g] { return static_cast<uint16_t>(g.ram[ram_map::kScratch0] | (g.ram[0x01] << 8)); };
  auto at = [&](uint8_t y) { return bus_read(g, static_cast<uint16_t>(pointer() + y)); };
  // The page-crossing cycle of LDA (zp),Y.
  auto crosses = [&g](unsigned y) -> uint64_t { return g.ram[ram_map::kScratch0] + y >= 256 ? 1 : 0; };
  uint8_t p = c.p;
  for (uint64_t entries = 0;; ++entries) {
    // A queue that loops through its own jumps has no end marker; the limit turns that into a
    // fatal message.
    if (entries == kDrainEntryLimit) {
      vl_base::fatal(fmt::format("ppu queue drain at ${:04X}: no end marker after {} entries",
                                 pointer(), kDrainEntryLimit));
    }
    c.y = 0;
    uint8_t a = at(0);
    if (a == 0xFF) {
      c.a = 0xFF;
      // Equal to the marker, so Z and C are set; V remains from the last pointer addition.
      p = static_cast<uint8_t>((p & ~(kFlagN | kFlagZ | kFlagC)) | kFlagZ | kFlagC);
      break;
    }
    if (a == 0x4C) {
      // Charged before the pointer changes, because `crosses` reads its current low byte.
      extra += 44 + crosses(1) + crosses(2);
      c.y = 1;
      const uint8_t lo = at(1);
      c.x = lo;
      c.y = 2;
      const uint8_t hi = at(2);
      // Both bytes are read before either half of the pointer is replaced.
      bus_write(g, 0x01, hi);
      bus_write(g, ram_map::kScratch0, lo);
      c.y = 0;
      a = at(0);  // the next entry's address high byte, whatever it is
    } else {
      extra += 16;
    }
    c.x = bus_read(g, kPpuStatus);
    bus_write(g, kPpuAddr, a);
    c.y = 1;
    bus_write(g, kPpuAddr, at(1));
    c.y = 2;
    const uint8_t control = at(2);
    extra += 52 + crosses(1) + crosses(2);

    // ASL / PHA, the PPU control choice, PLA.
    g.ram[0x100 | c.s] = static_cast<uint8_t>(control << 1);
    const bool step32 = (control & 0x80) != 0;
    const uint8_t shadow = g.ram[ram_map::kPpuCtrlShadow];
    // Bit 7 of the control byte selects steps of 32, one row down a name table; the other bits
    // come from the shadow.
    bus_write(g, kPpuCtrl, step32 ? static_cast<uint8_t>(shadow | 4) : static_cast<uint8_t>(shadow & ~4));
    extra += step32 ? 3 : 4;

    const bool repeat = (control & 0x40) != 0;
    const unsigned count = control & 0x3F;
    // A count of 0 stands for 256 rounds, as a byte counter decremented before its test would
    // give.
    const unsigned rounds = count == 0 ? 256 : count;
    if (repeat) {
      c.y = 3;
      extra += 6;
      for (unsigned i = 0; i < rounds; ++i) {
        bus_write(g, kPpuData, at(3));
        extra += 17 + crosses(3);
      }
    } else {
      c.y = 2;
      extra += 3;
      for (unsigned i = 0; i < rounds; ++i) {
        c.y = static_cast<uint8_t>(c.y + 1);
        bus_write(g, kPpuData, at(c.y));
        extra += 18 + crosses(c.y);
      }
    }
    c.x = 0;

    // Y is at the entry's last byte, so Y + 1 is its length: 6 for three copied bytes, 4 for a
    // repeat.
    c.y = static_cast<uint8_t>(c.y + 1);
    const bool carry = g.ram[ram_map::kScratch0] + c.y >= 256;
    const uint8_t low = add_clc(p, g.ram[ram_map::kScratch0], c.y);
    bus_write(g, ram_map::kScratch0, low);
    if (carry) {
      bus_write(g, 0x01, static_cast<uint8_t>(g.ram[0x01] + 1));
      extra += 21;
    } else {
      extra += 14;
    }
  }
  c.p = p;
  c.cycles += extra;
}

void load_sideview_palette(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  uint8_t p = static_cast<uint8_t>(c.p | kFlagC);
  const uint8_t column = static_cast<uint8_t>(g.ram[ram_map::kAttributeColumnX] >> 1);
  const uint8_t offset = bus_read(g, static_cast<uint16_t>(0xFD80 + column));
  // The carry set above means no borrow goes into this subtraction.
  const uint8_t diff = bank7_common::sbc_val(p, g.ram[ram_map::kAttributeLow] & 0x1F, offset);
  // Low byte of an attribute table address; the loop adds 8 before each write, so a difference of
  // 8 gives $C2, then $CA, $D2 and on to $FA.
  bus_write(g, 0x01, static_cast<uint8_t>((diff >> 2) | 0xC0));
  bus_write(g, ram_map::kScratch0, static_cast<uint8_t>(g.ram[ram_map::kAttributeHigh] | 3));
  bus_write(g, ram_map::kAttributeClear, 0);
  for (uint8_t x = 0; x < 7; ++x) {
    bus_read(g, kPpuStatus);
    bus_write(g, kPpuAddr, g.ram[ram_map::kScratch0]);
    const uint8_t low = add_clc(p, g.ram[0x01], 8);
    bus_write(g, kPpuAddr, low);
    bus_write(g, 0x01, low);
    const uint16_t src = static_cast<uint16_t>(ram_map::kAttributeColumn + x);
    bus_write(g, kPpuData, bus_read(g, src));
    // Cleared once sent, so the buffer starts empty for the next column.
    bus_write(g, src, 0);
  }
  c.a = 0xFF;
  c.x = 7;
  bus_write(g, ram_map::kAttributeDone, c.y);
  // CPX #7 leaves C set; LDA #$FF sets N.
  c.p = static_cast<uint8_t>((p & ~(kFlagN | kFlagZ)) | kFlagN | kFlagC);
}

void store_ppu_macro_selector(game::Game& g) { bus_write(g, ram_map::kPpuMacro, g.cpu.a); }

}  // namespace vl_core::bank7_ppu_queue
