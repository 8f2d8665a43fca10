// The map probes of vl_core::sideview_traps.
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_local.hpp"

namespace vl_core::sideview_traps {

namespace {

// The classifier of the mapped area bank: solid-tile thresholds per tile
// quarter, compared with CMP abs,Y ($D9) at $8516.
constexpr uint16_t kClassifier = 0x850C;
constexpr uint16_t kClassifierCompare = 0x8516;
constexpr uint8_t kCmpAbsY = 0xD9;

constexpr uint8_t kOffMapTile = 0x40;

// Out of the map: A = $03 = $40, C set, N, V and Z as BIT $06B1 leaves them.
void off_map(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = kOffMapTile;
  g.ram[ram_map::kProbedTile] = kOffMapTile;
  const uint8_t m = g.ram[ram_map::kMapBits];
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagV | kFlagZ)) | (m & (kFlagN | kFlagV)) |
                             ((m & kOffMapTile) == 0 ? kFlagZ : 0) | kFlagC);
}

// The area bank's tile classifier run natively (the ROM code at $850C while
// $8516 holds its CMP abs,Y): C set for a solid tile.
void classify_native(Game& g) {
  cpu::Cpu& c = g.cpu;
  routine_common::stack_leftover(g, c.a);
  c.y = static_cast<uint8_t>((c.a >> 6) - 1);
  const uint16_t table =
      static_cast<uint16_t>(bank_byte(g, 0x8517) | (bank_byte(g, 0x8518) << 8));
  compare(c, c.a, bus_read(g, static_cast<uint16_t>(table + c.y)));
  c.cycles += 31 + page_cross(table, c.y);
}

}  // namespace

// --- probes ---------------------------------------------------------------------

void sv_collision_test(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  const uint8_t probe = c.y;
  g.ram[0x0C] = probe;
  uint64_t crossings = page_cross(0xEAA0, probe);
  const unsigned t = g.ram[zp(ram_map::kHeroXLow, x)] + bus_read(g, static_cast<uint16_t>(0xEAA0 + probe));
  g.ram[ram_map::kColumnPointer] = static_cast<uint8_t>(t);
  const uint8_t page = static_cast<uint8_t>(g.ram[zp(ram_map::kHeroXPage, x)] + (t >> 8));
  if (page >= 4) {
    off_map(g);
    c.cycles += kCollisionBeyondPageCycles + crossings;
    return;
  }
  const unsigned lo = bus_read(g, static_cast<uint16_t>(0xEAE0 + page)) + ((t & 0xFF) >> 4);
  g.ram[ram_map::kColumnPointer] = static_cast<uint8_t>(lo);
  g.ram[ram_map::kColumnPointer + 1] = bus_read(g, static_cast<uint16_t>(0xEAE4 + page));
  crossings += page_cross(0xEAC0, probe);
  set_flag(c, kFlagC, lo >= 0x100);
  const uint8_t s = adc(c, g.ram[zp(ram_map::kHeroY, x)], bus_read(g, static_cast<uint16_t>(0xEAC0 + probe)));
  const uint8_t row = s & 0xF0;
  g.ram[ram_map::kRowOffset] = row;
  c.y = row;
  if (row >= 0xD0) {
    off_map(g);
    c.cycles += kCollisionBelowMapCycles + crossings;
    return;
  }
  const uint16_t map = routine_common::pointer(g, ram_map::kColumnPointer);
  c.a = bus_read(g, static_cast<uint16_t>(map + row));
  g.ram[ram_map::kProbedTile] = c.a;
  set_nz(c, c.a);
  set_flag(c, kFlagC, false);
  c.cycles += kCollisionMapCycles + crossings + page_cross(map, row);
}

void sv_probe(Game& g) {
  cpu::Cpu& c = g.cpu;
  for (;;) {
    c.y = g.ram[ram_map::kScratch0];
    c.cycles += 9;
    in_frame<sv_collision_test>(g, 0xE1C2);
    c.cycles += 6;
    if (bank_byte(g, kClassifierCompare) == kCmpAbsY) {
      in_frame<classify_native>(g, 0xE1C5);
    } else {
      call_through_table(g, 0xE1C5, kClassifier);
    }
    if (routine_common::carry(c)) {
      // A solid tile: the probe's bit into the object's collision byte.
      c.y = g.ram[ram_map::kScratch0];
      c.a = static_cast<uint8_t>(bus_read(g, static_cast<uint16_t>(0xE04E + c.y)) |
                                 g.ram[zp(ram_map::kCollision, c.x)]);
      g.ram[zp(ram_map::kCollision, c.x)] = c.a;
      set_nz(c, c.a);
      c.cycles += 23 + page_cross(0xE04E, c.y);
      return;
    }
    g.ram[ram_map::kScratch0] = static_cast<uint8_t>(g.ram[ram_map::kScratch0] - 1);
    g.ram[0x01] = static_cast<uint8_t>(g.ram[0x01] - 1);
    set_nz(c, g.ram[0x01]);
    if (g.ram[0x01] & 0x80) {
      c.cycles += 21;
      return;
    }
    c.cycles += 16;
  }
}

}  // namespace vl_core::sideview_traps
