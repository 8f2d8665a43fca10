// The enemy and item spawning of vl_core::sideview_traps.
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_local.hpp"

namespace vl_core::sideview_traps {

// --- spawns ---------------------------------------------------------------------

void sv_spawn_gate(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[ram_map::kSpawnHold];
  set_nz(c, c.a);
  // A nonzero hold byte blocks spawning altogether and leaves X as it was.
  if (c.a != 0) {
    c.cycles += 13;
    return;
  }
  // The scroll direction picks the side: 1 gives s = 0 and side 1, 2 gives s = 1 and side 0.
  // sv_enemy_spawn takes the side from X.
  const uint8_t s = g.ram[ram_map::kScrollDirection] >> 1;
  c.x = s ^ 1;
  c.a = g.ram[ram_map::kSpawnPageLeft];
  compare(c, c.a, g.ram[ram_map::kSpawnPageRight]);
  // With the left page below the right one, either side may spawn. Otherwise only one passes: side
  // 0 when the left page is 2, else side 1. The compare is unsigned, so a left page of $FF counts
  // as above a right page of 0.
  if (c.a < g.ram[ram_map::kSpawnPageRight]) {
    c.cycles += 27;
    sv_enemy_spawn(g);
    return;
  }
  if (c.a == 2) {
    // CPX #0
    set_nzc(c, false, s == 1, true);
    c.cycles += s == 1 ? 36 : 41;
  } else {
    // CPX #1
    set_nzc(c, s == 1, s == 0, s != 1);
    c.cycles += s == 0 ? 35 : 40;
  }
  if (c.p & kFlagZ) sv_enemy_spawn(g);
}

SpawnPoint widescreen_spawn_shift(SpawnPoint p, uint8_t side, unsigned margin_px) {
  const int beyond = std::max(static_cast<int>(margin_px) - (side == 0 ? 72 : 73), 0);
  // Rounded up, so one pixel beyond the limit already moves the point by a column: a margin of 100
  // on side 0 is 28 beyond, and (28 + 15) / 16 = 2 columns.
  const int columns = (beyond + 15) / 16;
  int v = static_cast<int8_t>(p.page) * 16 + (p.column & 0x0F);
  v += side == 0 ? -columns : columns;
  // The shift may pass the area's edge: page 0, column 1 moved by -2 gives v = -1, which becomes
  // page $FF, column $0F. No list entry can match that page.
  return {static_cast<uint8_t>(v >> 4), static_cast<uint8_t>(v & 0x0F)};
}

void sv_enemy_spawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t side = c.x;
  SpawnPoint at{bus_read(g, static_cast<uint16_t>(ram_map::kSpawnPageLeft + side)),
                bus_read(g, static_cast<uint16_t>(ram_map::kSpawnColumnLeft + side))};
  if (g.wide_state.enabled && side <= 1 &&
      routine_common::stacked_return(g) != kUnshiftedSpawnReturn) {
    at = widescreen_spawn_shift(at, side, g.wide_state.margin_px);
  }
  g.ram[ram_map::kScratch0] = at.page;
  g.ram[0x01] = at.column;
  c.x = g.ram[ram_map::kSlotNumber];
  uint64_t cycles = 19;

  // The area's enemy list: length byte, then two bytes per enemy.
  const uint16_t list = routine_common::pointer(g, ram_map::kEnemyList);
  auto read = [&g, list](uint8_t i) { return bus_read(g, static_cast<uint16_t>(list + i)); };
  const uint8_t length = read(0);
  uint8_t i = 1;
  for (;; i = static_cast<uint8_t>(i + 2)) {
    // The length byte counts itself: a length of 5 covers the entries at 1 and 3, and 0 or 1 means
    // an empty list. As i stays odd it reaches 255 at the latest, where the test holds for any
    // length.
    if (i >= length) {
      c.a = i;
      c.y = 0;
      compare(c, i, length);
      c.cycles += cycles + 18;
      return;
    }
    const uint64_t cross2 = page_cross(list, static_cast<uint8_t>(i + 1));
    // Second byte: page in bits 7-6, type in the low six bits. First byte: bit 7 is the spawned
    // mark, bits 6-4 the row, bits 3-0 the column.
    if ((read(static_cast<uint8_t>(i + 1)) >> 6) != g.ram[ram_map::kScratch0]) {
      cycles += 38 + cross2;
      continue;
    }
    const uint64_t cross1 = page_cross(list, i);
    if ((read(i) & 0x0F) != g.ram[0x01]) {
      cycles += 58 + cross2 + cross1;
      continue;
    }
    cycles += 58 + cross2 + 2 * cross1;
    break;
  }
  const uint8_t entry = read(i);
  c.y = i;
  c.a = static_cast<uint8_t>(entry << 1);
  set_nzc(c, (c.a & 0x80) != 0, c.a == 0, (entry & 0x80) != 0);
  // The search stops at the first entry for this page and column, so a marked entry ends the call
  // even if a later one has the same position.
  if (entry & 0x80) {
    // Already spawned.
    c.cycles += cycles + 7;
    return;
  }

  const uint8_t x = c.x;
  g.ram[zp(ram_map::kEnemyExists, x)] = static_cast<uint8_t>(g.ram[zp(ram_map::kEnemyExists, x)] + 1);
  routine_common::stack_leftover(g, c.a);
  const uint16_t entry_at = static_cast<uint16_t>(list + i);
  bus_write(g, entry_at, static_cast<uint8_t>(bus_read(g, entry_at) | 0x80));
  g.ram[ram_map::kRowOffset] = i;
  // An entry of $53 is row 5, column 3: its y comes from $D600 and its x is $30.
  const uint8_t row = (entry >> 4) & 7;
  g.ram[zp(ram_map::kEnemyY, x)] = bus_read(g, static_cast<uint16_t>(0xD5FB + row));
  g.ram[zp(ram_map::kEnemyListIndex, x)] = i;
  g.ram[zp(ram_map::kEnemyXPage, x)] = g.ram[ram_map::kScratch0];
  // x = column x 16 by four shifts: the carry is bit 4 of the column byte.
  g.ram[zp(ram_map::kEnemyXLow, x)] = static_cast<uint8_t>(g.ram[0x01] << 4);
  set_flag(c, kFlagC, (g.ram[0x01] & 0x10) != 0);
  const uint8_t type = read(static_cast<uint8_t>(i + 1)) & 0x3F;
  g.ram[zp(ram_map::kEnemyType, x)] = type;
  in_frame<facing_uncounted>(g, 0xD68D);
  const bool left = c.y == 1;

  g.ram[zp(ram_map::kEnemySpeed, x)] = bus_read(g, static_cast<uint16_t>(0xD5F9 + c.y));
  g.ram[zp(ram_map::kObjectActive, x)] = 1;
  c.a = 0;
  g.ram[ram_map::kEnemyStun + x] = 0;
  g.ram[zp(ram_map::kEnemyItem, x)] = 0;
  g.ram[zp(ram_map::kEnemyAction, x)] = 0;
  g.ram[ram_map::kKnockback + x] = 0;
  g.ram[ram_map::kEnemyVelocityY + x] = 0;
  g.ram[ram_map::kEnemyCounter + x] = 0;
  g.ram[ram_map::kEnemyByte4A0 + x] = 0;
  // Type 5 reads its HP at $6D26 and its routine address at $6D4F and $6D50, low byte first. The
  // type has six bits, so doubling it can't overflow.
  g.ram[zp(ram_map::kEnemyHp, x)] = bus_read(g, static_cast<uint16_t>(0x6D21 + type));
  c.y = static_cast<uint8_t>(type << 1);
  g.ram[ram_map::kColumnPointer] = bus_read(g, static_cast<uint16_t>(0x6D45 + c.y));
  c.a = bus_read(g, static_cast<uint16_t>(0x6D46 + c.y));
  g.ram[ram_map::kColumnPointer + 1] = c.a;
  set_nz(c, c.a);
  set_flag(c, kFlagC, false);
  c.cycles += cycles + 236 + page_cross(list, static_cast<uint8_t>(i + 1)) + (left ? 1 : 0);
  routine_common::continue_at(g, routine_common::pointer(g, ram_map::kColumnPointer));
}

void sv_item_spawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t cycles = 9;
  const uint8_t x = free_slot(g, ram_map::kEnemyExists, 5, cycles);
  g.ram[ram_map::kSlotNumber] = x;
  c.a = g.ram[ram_map::kItemPage];
  g.ram[zp(ram_map::kEnemyXPage, x)] = c.a;
  c.x = c.a;
  set_nz(c, c.a);
  c.cycles += cycles + 19;
  // $C2A6 gets the page in A and X and answers in A. The slot is marked as existing only after a
  // nonzero answer, so on zero it stays free although its page byte has changed.
  call_through_table(g, 0xC9B9, 0xC2A6);
  c.x = g.ram[ram_map::kSlotNumber];
  if (c.a == 0) {
    set_nzc(c, false, true, true);
    c.cycles += 14;
    return;
  }
  const uint8_t slot = c.x;
  g.ram[zp(ram_map::kEnemyListIndex, slot)] =
      static_cast<uint8_t>((g.ram[zp(ram_map::kEnemyListIndex, slot)] >> 1) | 0x80);
  const uint8_t cell = g.ram[ram_map::kItemCell];
  routine_common::stack_leftover(g, cell);
  g.ram[zp(ram_map::kEnemyXLow, slot)] = static_cast<uint8_t>((cell << 4) + 3);
  // The carry must be clear or y would come out one too large. Cell $57 is row 5, column 7: x =
  // $73 and y = $50 + $20 = $70.
  set_flag(c, kFlagC, false);
  g.ram[zp(ram_map::kEnemyY, slot)] = adc(c, cell & 0xF0, 0x20);
  g.ram[zp(ram_map::kObjectActive, slot)] = 1;
  g.ram[zp(ram_map::kEnemyExists, slot)] = 1;
  g.ram[zp(ram_map::kEnemyType, slot)] = 1;
  g.ram[ram_map::kEnemyVelocityY + slot] = 1;
  c.y = g.ram[ram_map::kItemIndex];
  const uint16_t items = routine_common::pointer(g, ram_map::kItemList);
  c.a = bus_read(g, static_cast<uint16_t>(items + c.y));
  g.ram[zp(ram_map::kEnemyItem, slot)] = c.a;
  set_nz(c, c.a);
  c.cycles += 7 + 81 + page_cross(items, c.y);
}

}  // namespace vl_core::sideview_traps
