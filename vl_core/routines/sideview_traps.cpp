#include "vl_core/routines/sideview_traps.hpp"

#include <algorithm>
#include <array>

#include "vl_core/cpu.hpp"
#include "vl_core/routines/enemy_traps.hpp"

namespace vl_core::sideview_traps {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagV;
using cpu::kFlagZ;
using routine_common::adc;
using routine_common::call_through_table;
using routine_common::compare;
using routine_common::in_frame;
using routine_common::page_cross;
using routine_common::set_flag;
using routine_common::set_nz;
using routine_common::set_nzc;
using routine_common::zp;

// Fixed-bank routines the family calls through the trap table.
constexpr uint16_t kSwapToSavedPrg = 0xFFC9;
constexpr uint16_t kSwapToPrg0 = 0xFFC5;
constexpr uint16_t kRemoveAllSprites = 0xD24C;

// The classifier of the mapped area bank: solid-tile thresholds per tile
// quarter, compared with CMP abs,Y ($D9) at $8516.
constexpr uint16_t kClassifier = 0x850C;
constexpr uint16_t kClassifierCompare = 0x8516;
constexpr uint8_t kCmpAbsY = 0xD9;

// Tile codes of the mapped area bank.
constexpr uint16_t kDoorTiles[3] = {0x851A, 0x851C, 0x851B};
constexpr uint16_t kCrumbleTile = 0x851F;
constexpr uint16_t kLavaTile = 0x8520;
constexpr uint16_t kWaterTile1 = 0x8521;
constexpr uint16_t kWaterTile2 = 0x8522;
constexpr uint16_t kSpringTile = 0x851D;

constexpr uint8_t kOffMapTile = 0x40;
constexpr uint8_t kCrumbledTile = 0x8F;
// The x offset of the crumbling block's sprite from Hero's x ($4D + $0F,
// rounded down to the cell).
constexpr uint8_t kCrumbleXOffset = 0x0F;

uint8_t bank_byte(const Game& g, uint16_t address) { return g.prg_byte(address); }

// Out of the map: A = $03 = $40, C set, N, V and Z as BIT $06B1 leaves them.
void off_map(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = kOffMapTile;
  g.ram[0x03] = kOffMapTile;
  const uint8_t m = g.ram[0x06B1];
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

// Stores the probe run's first index ($13 + offset) and count 1, then probes.
void probe_run(Game& g, uint8_t offset, uint64_t cycles, uint16_t pushed) {
  cpu::Cpu& c = g.cpu;
  c.y = static_cast<uint8_t>(g.ram[0x13] + offset);
  g.ram[0x00] = c.y;
  c.a = 1;
  g.ram[0x01] = 1;
  c.cycles += cycles;
  in_frame<sv_probe>(g, pushed);
}

// The crumbling-block slot: the first free of 4, 3, 2, 1, else slot 0; the
// broken cell's row offset and map address go into it. A = $0F.
void take_block_slot(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint8_t x = 4;
  uint64_t cycles = 26;
  while (x > 0 && g.ram[0x041A + x] != 0) {
    --x;
    cycles += 11;
  }
  if (x == 0 && g.ram[0x041A] != 0) cycles += 5;
  c.x = x;
  c.y = g.ram[0x02];
  g.ram[0x042E + x] = c.y;
  g.ram[0x0433 + x] = g.ram[0x0E];
  c.a = g.ram[0x0F];
  g.ram[0x0438 + x] = c.a;
  set_nz(c, c.a);
  c.cycles += cycles + 32;
}

// $8F into the probed cell and a crumbling block under Hero.
void start_crumbling(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = kCrumbledTile;
  c.y = g.ram[0x02];
  const uint16_t cell = routine_common::pointer(g, 0x0E);
  bus_write(g, static_cast<uint16_t>(cell + c.y), kCrumbledTile);
  c.cycles += 7;
  in_frame<take_block_slot>(g, 0xE104);
  const uint8_t x = c.x;
  g.ram[0x041A + x] = 0x81;
  g.ram[0xED] = 2;
  g.ram[0x0429 + x] = static_cast<uint8_t>((g.ram[0x29] & 0xF0) + 0x20);
  const unsigned bx = g.ram[0x4D] + kCrumbleXOffset;
  g.ram[0x0424 + x] = static_cast<uint8_t>(bx & 0xF0);
  set_flag(c, kFlagC, bx >= 0x100);
  c.a = adc(c, g.ram[0x3B], 0);
  g.ram[0x041F + x] = c.a;
  c.x = 0;
  set_nz(c, 0);
  c.cycles += 52;
}

// The screen-edge exit after its bit-2 test: the caller has added the cycles
// up to it.
void screen_edge_exit(Game& g, bool next_page) {
  cpu::Cpu& c = g.cpu;
  if (next_page) g.ram[0x3B] = static_cast<uint8_t>(g.ram[0x3B] + 1);
  g.ram[0x13] = 0;
  g.ram[0x0759] = 0;
  g.ram[0x075A] = 0;
  g.ram[0x70] = 0;
  c.a = 0x10;
  set_nz(c, c.a);
  bus_write(g, 0x0736, c.a);
  c.cycles += 22;
  sv_exit_kill(g);
}

void call_vertical_move(Game& g) { call_through_table(g, 0xD8F3, 0xDEC8); }

// A = $80 and $EB = $80 (a sound request), as the small JSR'd block does.
void request_sound(Game& g) {
  g.cpu.a = 0x80;
  set_nz(g.cpu, 0x80);
  g.ram[0xEB] = 0x80;
}

// X = $0704; $075F = 0 when it is 0; A = 7; game mode 7. Returns its part of
// the cost (12 with the store of $075F, 7 without).
uint64_t enter_next_area(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.x = g.ram[0x0704];
  uint64_t t = 7;
  if (c.x == 0) {
    g.ram[0x075F] = 0;
    t = 12;
  }
  c.a = 7;
  set_nz(c, c.a);
  g.ram[0x0736] = 7;
  return t;
}

void facing_in_frame(Game& g) { enemy_traps::facing_body(g); }

void enter_next_area_in_frame(Game& g) { g.cpu.cycles += enter_next_area(g) + 18; }

// Connection-table index of the area: $3B + $0561 x 4 + bit 6 of $0561.
uint8_t connection_index(Game& g, uint8_t area) {
  cpu::Cpu& c = g.cpu;
  set_flag(c, kFlagC, (area & 0x40) != 0);
  return adc(c, static_cast<uint8_t>(area << 2), g.ram[0x3B]);
}

// Place-at-start for page p (X = p + 1 on entry and exit).
void place_at_start(Game& g, uint8_t p) {
  g.ram[0x4D] = 0x70;
  g.ram[0x0734] = 0x0B;
  g.ram[0x0735] = 0x06;
  g.ram[0xFD] = 0;
  g.ram[0x072C] = 0;
  g.ram[0x3B] = p;
  g.ram[0x072A] = p;
  g.ram[0x0732] = static_cast<uint8_t>(p - 1);
  g.ram[0x0733] = static_cast<uint8_t>(p + 1);
}

// The area start of location Y from the entry code $075C: $0701 = its bit 0,
// X = code + 1, Hero placed on page `code`, game mode 18 (12 when bit 7 of
// $6ABD+Y is set), C = that bit.
void start_at_entry_page(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t code = g.ram[0x075C];
  g.ram[0x0701] = code & 1;
  c.x = static_cast<uint8_t>(code + 1);
  place_at_start(g, code);
  const uint16_t flags = static_cast<uint16_t>(0x6ABD + c.y);
  const uint8_t f = bus_read(g, flags);
  const bool special = (f & 0x80) != 0;
  c.a = special ? 12 : 18;
  set_nz(c, c.a);
  set_flag(c, kFlagC, special);
  bus_write(g, 0x0736, c.a);
  c.cycles += 78 + (special ? 1 : 0) + page_cross(0x6ABD, c.y);
}

constexpr std::array<FamilyTrap, 16> kTraps{{
    {"LC9A5", 0xC9A5, sv_item_spawn, 0},
    {"bank7_code17", 0xCB35, sv_key_entry, 0},
    {"bank7_Get_Area_Code__Enter_Code_and_Direction", 0xCC97, sv_get_entry, 0},
    {"bank7_go_outside", 0xCCB3, sv_go_outside, 0},
    {"bank7_take_elevator_exit", 0xC644, sv_elev_exit, 0},
    {"bank7_take_side_exit", 0xCF4C, sv_side_exit, 0},
    {"bank7_take_door_exit", 0xCFFC, sv_door_exit, 0},
    {"bank7_code22", 0xD603, sv_spawn_gate, 0},
    {"LD625", 0xD625, sv_enemy_spawn, 0},
    {"bank7_Hero_Collision_Detection", 0xD6C1, sv_hero_collision, 0},
    {"bank7_Enemy_Routines1_Elevator", 0xD8C2, sv_elevator, 0},
    {"bank7_Enemy_Routines1_Locked_Door", 0xD991, sv_locked_door, 0},
    {"LDE6C", 0xDE6C, sv_despawn, 0},
    {"LE16F", 0xE16F, sv_scroll_gate, 0},
    {"LE1BE", 0xE1BE, sv_probe, 0},
    {"bank7_Related_to_Hero_falling_in_Lava_Water", 0xE079, sv_lava_check, 0},
}};

}  // namespace

std::span<const FamilyTrap> sideview_trap_list() { return kTraps; }

void register_sideview_traps(Game& g) { routine_common::register_family(g, kTraps); }

// --- probes and hazards ---------------------------------------------------------

void sv_collision_test(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  const uint8_t probe = c.y;
  g.ram[0x0C] = probe;
  uint64_t crossings = page_cross(0xEAA0, probe);
  const unsigned t = g.ram[zp(0x4D, x)] + bus_read(g, static_cast<uint16_t>(0xEAA0 + probe));
  g.ram[0x0E] = static_cast<uint8_t>(t);
  const uint8_t page = static_cast<uint8_t>(g.ram[zp(0x3B, x)] + (t >> 8));
  if (page >= 4) {
    off_map(g);
    c.cycles += kCollisionBeyondPageCycles + crossings;
    return;
  }
  const unsigned lo = bus_read(g, static_cast<uint16_t>(0xEAE0 + page)) + ((t & 0xFF) >> 4);
  g.ram[0x0E] = static_cast<uint8_t>(lo);
  g.ram[0x0F] = bus_read(g, static_cast<uint16_t>(0xEAE4 + page));
  crossings += page_cross(0xEAC0, probe);
  set_flag(c, kFlagC, lo >= 0x100);
  const uint8_t s = adc(c, g.ram[zp(0x29, x)], bus_read(g, static_cast<uint16_t>(0xEAC0 + probe)));
  const uint8_t row = s & 0xF0;
  g.ram[0x02] = row;
  c.y = row;
  if (row >= 0xD0) {
    off_map(g);
    c.cycles += kCollisionBelowMapCycles + crossings;
    return;
  }
  const uint16_t map = routine_common::pointer(g, 0x0E);
  c.a = bus_read(g, static_cast<uint16_t>(map + row));
  g.ram[0x03] = c.a;
  set_nz(c, c.a);
  set_flag(c, kFlagC, false);
  c.cycles += kCollisionMapCycles + crossings + page_cross(map, row);
}

void sv_probe(Game& g) {
  cpu::Cpu& c = g.cpu;
  for (;;) {
    c.y = g.ram[0x00];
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
      c.y = g.ram[0x00];
      c.a = static_cast<uint8_t>(bus_read(g, static_cast<uint16_t>(0xE04E + c.y)) |
                                 g.ram[zp(0xA7, c.x)]);
      g.ram[zp(0xA7, c.x)] = c.a;
      set_nz(c, c.a);
      c.cycles += 23 + page_cross(0xE04E, c.y);
      return;
    }
    g.ram[0x00] = static_cast<uint8_t>(g.ram[0x00] - 1);
    g.ram[0x01] = static_cast<uint8_t>(g.ram[0x01] - 1);
    set_nz(c, g.ram[0x01]);
    if (g.ram[0x01] & 0x80) {
      c.cycles += 21;
      return;
    }
    c.cycles += 16;
  }
}

void sv_lava_check(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.x = 0;
  g.ram[0xA7] = 0;
  probe_run(g, 7, 28, 0xE085);
  g.ram[0x0D] = g.ram[0x03];
  probe_run(g, 5, 29, 0xE092);
  c.y = 0x1D;
  c.cycles += 8;
  in_frame<sv_collision_test>(g, 0xE097);

  g.ram[0x0752] = 0;
  const uint8_t tile = g.ram[0x03];
  c.a = tile;
  set_nz(c, tile);
  if (tile == bank_byte(g, kLavaTile)) {
    g.ram[0xE9] = 1;
    c.a = 0x10;
    g.ram[0x050C] = 0x10;
    g.ram[0xB5] = static_cast<uint8_t>(g.ram[0xB5] + 1);
    set_nzc(c, (g.ram[0xB5] & 0x80) != 0, g.ram[0xB5] == 0, true);
    c.cycles += 37;
    return;
  }
  uint64_t cycles = 29;
  const bool water1 = tile == bank_byte(g, kWaterTile1);
  if (water1 || tile == bank_byte(g, kWaterTile2)) {
    const uint64_t k = water1 ? 23 : 28;
    c.a = g.ram[0x29];
    compare(c, c.a, 0xA5);
    if (c.a < 0xA5) {
      cycles = k + 8;
    } else {
      c.y = 0x20;
      g.ram[0x0752] = 0x20;
      cycles = k + 13;
    }
    c.a = tile;
  }
  if (tile == bank_byte(g, kCrumbleTile)) {
    compare(c, tile, tile);
    c.cycles += cycles;
    start_crumbling(g);
    return;
  }
  static constexpr uint64_t kDoorCycles[3] = {6, 12, 18};
  for (int i = 0; i < 3; ++i) {
    if (tile != bank_byte(g, kDoorTiles[i])) continue;
    // A door tile: entered with Up unless an elevator ride is on.
    compare(c, tile, tile);
    const uint64_t e = cycles + kDoorCycles[i];
    c.a = g.ram[0xF7] & 0x08;
    set_nz(c, c.a);
    if (c.a == 0) {
      c.cycles += e + 18;
      sv_side_probes(g);
      return;
    }
    c.a = g.ram[0x0479];
    set_nz(c, c.a);
    if (c.a != 0) {
      c.cycles += e + 27;
      return;
    }
    routine_common::inc_bus(g, 0x075B);
    c.a = 0x16;
    set_nz(c, c.a);
    bus_write(g, 0x0736, c.a);
    c.cycles += e + 35;
    sv_exit_kill(g);
    return;
  }
  compare(c, tile, bank_byte(g, kSpringTile));
  if (tile == bank_byte(g, kSpringTile)) {
    c.a = g.ram[0x17];
    set_nz(c, c.a);
    if (c.a == 0) {
      routine_common::inc_bus(g, 0x070E);
      c.cycles += cycles + 47;
      return;
    }
    c.cycles += cycles + 39;
    sv_side_probes(g);
    return;
  }
  c.cycles += cycles + 34;
  sv_side_probes(g);
}

void sv_side_probes(Game& g) {
  cpu::Cpu& c = g.cpu;
  set_flag(c, kFlagC, false);
  c.a = adc(c, static_cast<uint8_t>(g.ram[0x5F] >> 1), g.ram[0x13]);
  g.ram[0x00] = c.a;
  routine_common::push(g, c.a);
  c.a = 0;
  g.ram[0x01] = 0;
  c.cycles += 27;
  in_frame<sv_probe>(g, 0xE13A);

  const uint8_t first = routine_common::pull(g);
  set_flag(c, kFlagC, false);
  c.a = adc(c, first, 2);
  c.a = adc(c, c.a, g.ram[0x13]);
  g.ram[0x00] = c.a;
  c.a = 0;
  g.ram[0x01] = 0;
  c.cycles += 25;
  in_frame<sv_probe>(g, 0xE149);

  c.a = g.ram[0xB5];
  compare(c, c.a, 1);
  if (c.a != 1) {
    c.cycles += 14;
    return;
  }
  c.a = g.ram[0x0503];
  set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += 14;
    sv_fall_check(g);
    return;
  }
  c.y = g.ram[0x0728];
  if (c.y == 0) {
    c.a = g.ram[0xC8] & 0x06;
    set_nz(c, c.a);
    if (c.a == 0) {
      c.cycles += 30;
      sv_fall_check(g);
      return;
    }
    const bool next_page = (c.a & 0x04) != 0;
    c.cycles += next_page ? 36 : 32;
    screen_edge_exit(g, next_page);
    return;
  }
  c.a = g.ram[0xC8] & 0x09;
  set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += 33;
    return;
  }
  c.a = (g.ram[0xC8] >> 3) & 1;
  c.y = static_cast<uint8_t>(c.a + 1);
  compare(c, c.y, g.ram[0x5F]);
  if (c.y == g.ram[0x5F]) {
    c.a = g.ram[0x5F] | g.ram[0xA7];
    g.ram[0xA7] = c.a;
    set_nz(c, c.a);
    c.cycles += 55;
  } else {
    c.cycles += 48;
  }
}

void sv_scroll_gate(Game& g) {
  cpu::Cpu& c = g.cpu;
  const bool next_page = (c.a & 0x04) != 0;
  c.a &= 0x06;
  set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += 7;
    sv_fall_check(g);
    return;
  }
  c.cycles += next_page ? 13 : 9;
  screen_edge_exit(g, next_page);
}

void sv_fall_check(Game& g) {
  cpu::Cpu& c = g.cpu;
  const bool falling = g.ram[0x13] != 0;
  c.a = g.ram[0x13];
  set_nz(c, c.a);
  bool below = false;
  if (falling) {
    c.a = g.ram[0x29];
    compare(c, c.a, 0xE4);
    below = c.a >= 0xE4;
  }
  if (below) {
    c.cycles += 13;
  } else {
    c.cycles += falling ? 12 : 6;
    c.a = g.ram[0x19];
    compare(c, c.a, 2);
    if (c.a < 2) {
      c.cycles += 14;
      return;
    }
    c.cycles += 7;
  }
  c.a = 0;
  g.ram[0x13] = 0;
  routine_common::inc_bus(g, 0x0736);
  c.cycles += 14;
  sv_exit_kill(g);
}

void sv_exit_kill(Game& g) {
  routine_common::inc_bus(g, 0x0726);
  g.cpu.x = 5;
  g.cpu.cycles += 8;  // INC abs, LDX #5
  enemy_traps::en_kill_all(g);
}

// --- objects ----------------------------------------------------------------------

void sv_kill_slot(Game& g) { enemy_traps::ldd3d_body(g); }

void sv_despawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  c.a = g.ram[zp(0xA1, x)];
  if (c.a == 0x13) {
    set_nzc(c, false, true, true);
    c.cycles += 15;
    return;
  }
  if (c.a < 3) {
    set_nzc(c, true, false, false);
    c.cycles += 19;
    return;
  }
  // The keep window: from the camera x less 96 to the second scroll
  // position plus 608, positions compared with the object's page + 1.
  g.ram[0x0F] = 1;
  set_flag(c, kFlagC, true);
  g.ram[0x01] = routine_common::sbc(c, g.ram[0x072C], 0x60);
  g.ram[0x00] = routine_common::sbc(c, g.ram[0x072A], 0);
  set_flag(c, kFlagC, false);
  g.ram[0x03] = adc(c, g.ram[0x072D], 0x60);
  g.ram[0x02] = adc(c, g.ram[0x072B], 2);
  c.y = static_cast<uint8_t>(g.ram[zp(0x3C, x)] + 1);
  set_flag(c, kFlagC, true);
  routine_common::sbc(c, g.ram[zp(0x4E, x)], g.ram[0x01]);
  c.a = routine_common::sbc(c, c.y, g.ram[0x00]);
  if (c.a & 0x80) {
    c.cycles += 90;
  } else {
    set_flag(c, kFlagC, true);
    routine_common::sbc(c, g.ram[zp(0x4E, x)], g.ram[0x03]);
    c.a = routine_common::sbc(c, c.y, g.ram[0x02]);
    if (c.a & 0x80) {
      c.cycles += 116;
      return;
    }
    c.cycles += 109;
  }
  c.cycles += 6;
  in_frame<sv_kill_slot>(g, 0xDEB6);
  c.cycles += 6;
}

void sv_spawn_gate(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[0x0759];
  set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += 13;
    return;
  }
  const uint8_t s = g.ram[0x071F] >> 1;
  c.x = s ^ 1;
  c.a = g.ram[0x0732];
  compare(c, c.a, g.ram[0x0733]);
  if (c.a < g.ram[0x0733]) {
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
  const int columns = (beyond + 15) / 16;
  int v = static_cast<int8_t>(p.page) * 16 + (p.column & 0x0F);
  v += side == 0 ? -columns : columns;
  return {static_cast<uint8_t>(v >> 4), static_cast<uint8_t>(v & 0x0F)};
}

void sv_enemy_spawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t side = c.x;
  SpawnPoint at{bus_read(g, static_cast<uint16_t>(0x0732 + side)),
                bus_read(g, static_cast<uint16_t>(0x0734 + side))};
  if (g.wide_state.enabled && side <= 1 &&
      routine_common::stacked_return(g) != kUnshiftedSpawnReturn) {
    at = widescreen_spawn_shift(at, side, g.wide_state.margin_px);
  }
  g.ram[0x00] = at.page;
  g.ram[0x01] = at.column;
  c.x = g.ram[0x10];
  uint64_t cycles = 19;

  // The area's enemy list: length byte, then two bytes per enemy.
  const uint16_t list = routine_common::pointer(g, 0xD6);
  auto read = [&g, list](uint8_t i) { return bus_read(g, static_cast<uint16_t>(list + i)); };
  const uint8_t length = read(0);
  uint8_t i = 1;
  for (;; i = static_cast<uint8_t>(i + 2)) {
    if (i >= length) {
      c.a = i;
      c.y = 0;
      compare(c, i, length);
      c.cycles += cycles + 18;
      return;
    }
    const uint64_t cross2 = page_cross(list, static_cast<uint8_t>(i + 1));
    if ((read(static_cast<uint8_t>(i + 1)) >> 6) != g.ram[0x00]) {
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
  if (entry & 0x80) {
    // Already spawned.
    c.cycles += cycles + 7;
    return;
  }

  const uint8_t x = c.x;
  g.ram[zp(0xB6, x)] = static_cast<uint8_t>(g.ram[zp(0xB6, x)] + 1);
  routine_common::stack_leftover(g, c.a);
  const uint16_t entry_at = static_cast<uint16_t>(list + i);
  bus_write(g, entry_at, static_cast<uint8_t>(bus_read(g, entry_at) | 0x80));
  g.ram[0x02] = i;
  const uint8_t row = (entry >> 4) & 7;
  g.ram[zp(0x2A, x)] = bus_read(g, static_cast<uint16_t>(0xD5FB + row));
  g.ram[zp(0xBC, x)] = i;
  g.ram[zp(0x3C, x)] = g.ram[0x00];
  // x = column x 16 by four shifts: the carry is bit 4 of the column byte.
  g.ram[zp(0x4E, x)] = static_cast<uint8_t>(g.ram[0x01] << 4);
  set_flag(c, kFlagC, (g.ram[0x01] & 0x10) != 0);
  const uint8_t type = read(static_cast<uint8_t>(i + 1)) & 0x3F;
  g.ram[zp(0xA1, x)] = type;
  in_frame<facing_in_frame>(g, 0xD68D);
  const bool left = c.y == 1;

  g.ram[zp(0x71, x)] = bus_read(g, static_cast<uint16_t>(0xD5F9 + c.y));
  g.ram[zp(0x1A, x)] = 1;
  c.a = 0;
  g.ram[0x040E + x] = 0;
  g.ram[zp(0xAF, x)] = 0;
  g.ram[zp(0x81, x)] = 0;
  g.ram[0x043E + x] = 0;
  g.ram[0x057E + x] = 0;
  g.ram[0x0444 + x] = 0;
  g.ram[0x04A0 + x] = 0;
  g.ram[zp(0xC2, x)] = bus_read(g, static_cast<uint16_t>(0x6D21 + type));
  c.y = static_cast<uint8_t>(type << 1);
  g.ram[0x0E] = bus_read(g, static_cast<uint16_t>(0x6D45 + c.y));
  c.a = bus_read(g, static_cast<uint16_t>(0x6D46 + c.y));
  g.ram[0x0F] = c.a;
  set_nz(c, c.a);
  set_flag(c, kFlagC, false);
  c.cycles += cycles + 236 + page_cross(list, static_cast<uint8_t>(i + 1)) + (left ? 1 : 0);
  routine_common::continue_at(g, routine_common::pointer(g, 0x0E));
}

void sv_item_spawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint8_t x = 5;
  uint64_t cycles = 9;
  while (x > 0 && g.ram[0xB6 + x] != 0) {
    --x;
    cycles += 11;
  }
  if (x == 0 && g.ram[0xB6] != 0) cycles += 5;
  g.ram[0x10] = x;
  c.a = g.ram[0x0717];
  g.ram[zp(0x3C, x)] = c.a;
  c.x = c.a;
  set_nz(c, c.a);
  c.cycles += cycles + 19;
  call_through_table(g, 0xC9B9, 0xC2A6);
  c.x = g.ram[0x10];
  if (c.a == 0) {
    set_nzc(c, false, true, true);
    c.cycles += 14;
    return;
  }
  const uint8_t slot = c.x;
  g.ram[zp(0xBC, slot)] = static_cast<uint8_t>((g.ram[zp(0xBC, slot)] >> 1) | 0x80);
  const uint8_t cell = g.ram[0x0730];
  routine_common::stack_leftover(g, cell);
  g.ram[zp(0x4E, slot)] = static_cast<uint8_t>((cell << 4) + 3);
  set_flag(c, kFlagC, false);
  g.ram[zp(0x2A, slot)] = adc(c, cell & 0xF0, 0x20);
  g.ram[zp(0x1A, slot)] = 1;
  g.ram[zp(0xB6, slot)] = 1;
  g.ram[zp(0xA1, slot)] = 1;
  g.ram[0x057E + slot] = 1;
  c.y = g.ram[0x072F];
  const uint16_t items = routine_common::pointer(g, 0xD4);
  c.a = bus_read(g, static_cast<uint16_t>(items + c.y));
  g.ram[zp(0xAF, slot)] = c.a;
  set_nz(c, c.a);
  c.cycles += 7 + 81 + page_cross(items, c.y);
}

void sv_hero_collision(Game& g) { enemy_traps::hero_collision_body(g); }

void sv_elevator(Game& g) {
  if (enemy_traps::elevator_body(g, call_vertical_move) == enemy_traps::ElevatorEnd::Stay) return;
  bus_write(g, 0x0736, g.cpu.a);  // STA $0736 at $E187
  g.cpu.cycles += 4;
  sv_exit_kill(g);
}

void sv_locked_door(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xD993, enemy_traps::kEnemyTail);
  uint8_t x = c.x;
  const uint8_t counter = g.ram[zp(0xAF, x)];
  c.y = counter;
  if (counter != 0) {
    // Opening: the door disappears when the counter passes $11.
    g.ram[zp(0xAF, x)] = static_cast<uint8_t>(counter + 1);
    compare(c, counter, 0x11);
    if (counter != 0x11) {
      c.cycles += 23;
      return;
    }
    g.ram[0x87] = 0xF0;
    g.ram[0x54] = g.ram[zp(0x4E, x)];
    g.ram[0x42] = g.ram[zp(0x3C, x)];
    g.ram[0x30] = 0xAC;
    g.ram[0x20] = 1;
    g.ram[0xEF] = 1;
    c.a = 0;
    g.ram[0xDE] = 0;
    set_nzc(c, false, true, true);
    c.cycles += 56;
    routine_common::continue_at(g, enemy_traps::kRemoveObject);
    return;
  }
  c.a = g.ram[zp(0xA8, x)] & 0x10;
  set_nz(c, c.a);
  if (c.a == 0) {
    g.ram[0x05E7] = 0;
    c.cycles += 26;
    return;
  }
  g.ram[0x05E7] = 0x10;
  if (g.ram[0x13] != 0) {
    c.a = g.ram[0x13];
    set_nz(c, c.a);
    c.cycles += 25;
  } else {
    // Hero is knocked back from the door.
    c.a = 0;
    set_nz(c, 0);
    g.ram[0x05] = 0;
    g.ram[0x0B] = 0;
    c.cycles += 38;
    call_through_table(g, 0xD9CF, 0xE371);
  }
  in_frame<facing_in_frame>(g, 0xD9D2);
  c.cycles += 57 + (c.y == 1 ? 1 : 0);
  x = c.x;
  c.y = g.ram[zp(0x60, x)];
  c.a = c.y ^ 3;
  g.ram[0x05E7] = c.a;
  c.a = g.ram[0x078C];
  set_nz(c, c.a);
  if (c.a == 0) {
    c.a = g.ram[0x0793];
    set_nz(c, c.a);
    if (c.a == 0) {
      c.cycles += 29;
      return;
    }
    g.ram[0x0793] = static_cast<uint8_t>(c.a - 1);
    set_nz(c, g.ram[0x0793]);
    c.cycles += 28;
  } else {
    c.cycles += 17;
  }
  c.a = g.ram[zp(0x3C, x)];
  c.x = c.a;
  set_nz(c, c.a);
  c.cycles += 12;
  call_through_table(g, 0xD9EC, 0xC295);
  c.x = g.ram[0x10];
  g.ram[0xEC] = 0x80;
  g.ram[0xDE] = 0x80;
  c.a = 0;
  g.ram[0x70] = 0;
  g.ram[0x057D] = 0;
  const uint8_t opening = static_cast<uint8_t>(g.ram[zp(0xAF, c.x)] + 1);
  g.ram[zp(0xAF, c.x)] = opening;
  set_nzc(c, (opening & 0x80) != 0, opening == 0, true);
  c.cycles += 32;
}

// --- area entry and exits ----------------------------------------------------------

void sv_get_entry(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t b = bus_read(g, static_cast<uint16_t>(0x6A7E + c.y));
  routine_common::stack_leftover(g, b);
  g.ram[0x0561] = b & 0x3F;
  g.ram[0x075C] = b >> 6;
  c.a = (b >> 6) & 1;
  g.ram[0x0701] = c.a;
  set_nzc(c, false, c.a == 0, (b & 0x20) != 0);
  c.cycles += 41 + page_cross(0x6A7E, c.y);
}

void sv_key_entry(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xCB37, kSwapToSavedPrg);
  c.y = g.ram[0x0748];
  set_nz(c, c.y);
  if (c.y == 0xFF) {
    // The special entry: location 62 is built from the overworld position.
    compare(c, c.y, 0xFF);
    c.cycles += 11;
    c.y = g.ram[0x0706];
    const uint64_t threshold_cross = page_cross(0xCB32, c.y);
    c.a = g.ram[0x73];
    compare(c, c.a, bus_read(g, static_cast<uint16_t>(0xCB32 + c.y)));
    g.ram[0x00] = routine_common::carry(c) ? 1 : 0;
    set_flag(c, kFlagC, true);
    const uint8_t m = routine_common::sbc(c, g.ram[0x0563], 4);
    set_flag(c, kFlagC, (m & 0x80) != 0);
    c.y = adc(c, static_cast<uint8_t>(m << 1), g.ram[0x00]);
    const uint64_t area_cross = page_cross(0x8409, c.y);
    c.a = bus_read(g, static_cast<uint16_t>(0x8409 + c.y));
    c.y = 0x3E;
    bus_write(g, 0x6ABC, c.a);
    c.a = g.ram[0x73];
    bus_write(g, 0x6A3E, c.a);
    c.a = g.ram[0x74];
    bus_write(g, 0x6A7D, c.a);
    set_nz(c, c.a);
    c.cycles += 66 + threshold_cross + area_cross;
    in_frame<sv_entry_body>(g, 0xCC3A);
    c.a = 0;
    set_nz(c, 0);
    g.ram[0x075F] = 0;
    c.cycles += 6;
    sv_entry_finish(g);
    return;
  }
  const uint8_t kind = g.ram[0x0706];
  if (c.y == 0 && kind == 0) {
    set_nzc(c, false, true, true);
    c.cycles += 20;
    sv_entry_body(g);
    return;
  }
  if (kind != 0) {
    set_flag(c, kFlagC, false);
    c.cycles += 16;
  } else {
    set_flag(c, kFlagC, true);
    c.cycles += 19;
  }
  c.a = g.ram[0x07AA] | g.ram[0x07AC] | g.ram[0x07AD];
  set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += 15;
  } else {
    c.cycles += 31;
    in_frame<request_sound>(g, 0xCB58);
  }
  sv_entry_body(g);
}

void sv_entry_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t n = c.y;
  const uint64_t position_cross = page_cross(0x6A3F, n);
  g.ram[0x00] = bus_read(g, static_cast<uint16_t>(0x6A3F + n)) >> 6;
  set_flag(c, kFlagC, true);
  c.a = routine_common::sbc(c, n, g.ram[0x00]);
  g.ram[0x0748] = c.a;
  const uint8_t link = bus_read(g, static_cast<uint16_t>(0x6A00 + n));
  c.a = link;
  set_nz(c, link);
  c.cycles += 34 + position_cross;
  const uint64_t flags_cross = page_cross(0x6ABD, n);

  if (link & 0x80) {
    // A connection to another overworld: the world changes, game mode 0.
    c.a = 0;
    set_nzc(c, false, true, true);
    g.ram[0x07DB] = 0;
    c.cycles += 12;
    in_frame<sv_get_entry>(g, 0xCB77);
    set_flag(c, kFlagC, true);
    const uint8_t d = routine_common::sbc(c, g.ram[0x0748], 0x2C);
    g.ram[0x056B] = d >> 1;
    set_flag(c, kFlagC, true);
    g.ram[0x056C] = routine_common::sbc(c, g.ram[0x0748], 0x34);
    g.ram[0x070A] = g.ram[0x0706];
    const uint8_t b = bus_read(g, static_cast<uint16_t>(0x6ABD + n));
    routine_common::stack_leftover(g, b);
    c.cycles += 49 + flags_cross;
    g.ram[0x0706] = b & 3;
    if (b & 3) {
      set_flag(c, kFlagC, false);
      g.ram[0x056B] = adc(c, g.ram[0x056B], 4);
      c.cycles += 12;
    } else {
      c.cycles += 1;
    }
    const uint8_t world = (b >> 2) & 7;
    set_flag(c, kFlagC, (b & 0x02) != 0);
    if (world != 0) {
      g.ram[0x0707] = world;
      c.cycles += 17;
    } else {
      g.ram[0x0707] = 0;
      routine_common::inc_bus(g, 0x0709);
      c.cycles += 16 + 6;
    }
    c.a = 0;
    set_nz(c, 0);
    g.ram[0x0736] = 0;
    c.cycles += 12;
    return;
  }

  c.a = g.ram[0x0707] | g.ram[0x0706] | g.ram[0x0748];
  set_nz(c, c.a);
  uint64_t d = 16;
  if (c.a != 0) {
    c.a = g.ram[0x07AC];
    set_nz(c, c.a);
    d = 22;
    if (c.a == 0) {
      c.a = 4;
      set_nz(c, c.a);
      g.ram[0x075F] = 4;
      d = 27;
    }
  }
  c.cycles += d + 6;
  in_frame<sv_get_entry>(g, 0xCBCF);

  const uint8_t h = bus_read(g, static_cast<uint16_t>(0x6ABD + n));
  c.cycles += 8 + flags_cross;
  c.a = h & 0x60;
  set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += 1;
  } else if (h & 0x20) {
    g.ram[0x0701] = 1;
    c.a = g.ram[0x075F];
    compare(c, c.a, 1);
    if (c.a == 1) {
      g.ram[0x075C] = 1;
      c.cycles += 29;
      in_frame<start_at_entry_page>(g, 0xCC09);
      c.a = 17;
      set_nz(c, c.a);
      g.ram[0x0736] = 17;
      c.cycles += 15;
      return;
    }
    c.cycles += 21;
  } else {
    // Beside the location: the overworld direction picks the entry end.
    const uint8_t e = g.ram[0x0562];
    const bool s = e < 4 ? (e & 1) != 0 : (e & 4) != 0;
    set_flag(c, kFlagC, s);
    if (s) {
      g.ram[0x0701] = 0;
      g.ram[0x075C] = 0;
      c.a = 0;
      c.cycles += 11;
    } else {
      g.ram[0x0701] = 1;
      g.ram[0x075C] = 3;
      c.a = 3;
      c.cycles += 12;
    }
    set_nz(c, c.a);
    c.cycles += 13 + (e >= 4 ? 3 : 0) + 4;
  }
  routine_common::inc_bus(g, 0x0736);
  c.cycles += 9;
  sv_entry_finish(g);
}

void sv_entry_finish(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint16_t flags_at = static_cast<uint16_t>(0x6ABD + c.y);
  const uint64_t cross = page_cross(0x6ABD, c.y);
  const uint8_t f = bus_read(g, flags_at);
  c.cycles += 8 + cross;
  c.a = f & 0x20;
  set_nz(c, c.a);
  const uint8_t code = g.ram[0x075C];
  if (f & 0x20) {
    c.cycles += 1;
  } else if (code == 0) {
    c.a = 0;
    set_nz(c, 0);
    c.cycles += 7;
  } else {
    c.a = code;
    compare(c, code, 3);
    if (code != 3) {
      // Placed on the page of the entry code.
      c.cycles += 10;
      start_at_entry_page(g);
      return;
    }
    c.cycles += 11;
  }
  const uint8_t again = bus_read(g, flags_at);
  c.cycles += 8 + cross;
  if (again == 0) {
    // The same shift as below: a zero F shifts a zero carry out.
    c.a = 0;
    set_nzc(c, false, true, false);
    c.cycles += 7;
    return;
  }
  c.a = static_cast<uint8_t>(again << 1);
  set_nzc(c, (c.a & 0x80) != 0, c.a == 0, (again & 0x80) != 0);
  if ((again & 0x80) == 0) {
    c.cycles += 7;
    return;
  }
  g.ram[0x075C] = 1;
  c.cycles += 9;
  start_at_entry_page(g);
}

void sv_go_outside(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = 0;
  g.ram[0x0709] = 0;
  g.ram[0x075B] = 0;
  c.y = g.ram[0x0748];
  const uint8_t link = bus_read(g, static_cast<uint16_t>(0x6A00 + c.y));
  c.cycles += 20;
  const uint16_t entry_at = static_cast<uint16_t>(0x6A3F + c.y);
  const uint64_t entry_cross = page_cross(0x6A3F, c.y);
  const uint8_t e = bus_read(g, entry_at);
  uint8_t position = link;
  if (link != 0) {
    c.cycles += 1;
  } else {
    const uint8_t match = g.prg_byte(kOutsideMatchEntry);
    compare(c, e, match);
    c.cycles += 8 + entry_cross;
    if (e == match) {
      position = g.prg_byte(kOutsideMatchPosition);
      c.cycles += 2;
    } else {
      position = g.prg_byte(kOutsideDefaultPosition);
      c.cycles += 6;
    }
  }
  g.ram[0x73] = position & 0x7F;
  c.a = bus_read(g, entry_at) & 0x3F;
  g.ram[0x74] = c.a;
  const uint8_t h = bus_read(g, static_cast<uint16_t>(0x6ABD + c.y));
  c.a = h & 0x40;
  set_nz(c, c.a);
  c.cycles += 22 + entry_cross + page_cross(0x6ABD, c.y);
  if (c.a == 0) {
    c.cycles += 1;
  } else {
    // Beside the location: one step along the direction, or back.
    const uint8_t o = g.ram[0x0562];
    c.x = o;
    const bool horizontal = o >= 4;
    const uint8_t cell = horizontal ? 0x73 : 0x74;
    routine_common::inc_bus(g, cell);
    c.a = static_cast<uint8_t>(link << 1);
    set_flag(c, kFlagC, (link & 0x80) != 0);
    uint8_t w = g.ram[0x5F];
    if (link & 0x80) {
      w = horizontal ? static_cast<uint8_t>(o >> 2) : o;
      if (horizontal) set_flag(c, kFlagC, (o & 0x02) != 0);
    }
    c.x = static_cast<uint8_t>(w - 1);
    set_nz(c, c.x);
    if (w != 1) {
      g.ram[cell] = static_cast<uint8_t>(g.ram[cell] - 2);
      set_nz(c, g.ram[cell]);
    }
    if (horizontal) {
      c.cycles += 9 + ((link & 0x80) ? 26 : 17) + (w == 1 ? 6 : 17);
    } else {
      c.cycles += 8 + (w == 1 ? 22 : 31) + ((link & 0x80) ? 3 : 0);
    }
  }
  c.cycles += 6;
  call_through_table(g, 0xCCFB, kSwapToPrg0);
  routine_common::inc_bus(g, 0x0736);
  c.cycles += 15;
}

void sv_side_exit(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xCF4E, kRemoveAllSprites);
  c.cycles += 6;
  call_through_table(g, 0xCF51, kSwapToSavedPrg);
  uint8_t area = g.ram[0x0561];
  if (g.ram[0x0707] != 0) {
    c.cycles += 11;
  } else if (area >= 0x1D) {
    // The first world's areas from $1D on use row 0 of the table.
    area = 0;
    c.cycles += 16;
  } else {
    c.cycles += 15;
  }
  c.a = connection_index(g, area);
  c.y = c.a;
  const uint8_t o = bus_read(g, static_cast<uint16_t>(0x6AFC + c.y));
  routine_common::stack_leftover(g, o);
  c.cycles += 22 + page_cross(0x6AFC, c.y);
  compare(c, o, 0xFC);

  if (o >= 0xFC) {
    // To the overworld.
    set_flag(c, kFlagC, false);
    g.ram[0x0748] = adc(c, o & 3, g.ram[0x0748]);
    g.ram[0x07FF] = 0;
    g.ram[0x05E9] = 0;
    c.y = 0x90;
    bus_write(g, 0x4000, 0x90);
    c.a = 1;
    c.y = g.ram[0x0707];
    set_nz(c, c.y);
    if (c.y == 0) {
      g.ram[0x05E9] = 4;
      c.y = g.ram[0x0706];
      set_nz(c, c.y);
      uint64_t cycles = 67;
      if (c.y == 0) {
        c.y = g.ram[0x0561];
        set_nz(c, c.y);
        cycles = 73;
        if (c.y == 0) {
          g.ram[0x05E9] = 0;
          cycles = 76;
        }
      }
      g.ram[0x0736] = 1;
      c.cycles += cycles;
      return;
    }
    c.cycles += 57;
    in_frame<request_sound>(g, 0xCF8F);
    c.y = 0;
    g.ram[0x0707] = 0;
    routine_common::inc_bus(g, 0x0709);
    c.a = 0;
    set_nz(c, 0);
    g.ram[0x0736] = 0;
    c.cycles += 27;
    return;
  }

  // To the next area.
  g.ram[0x0561] = o >> 2;
  c.x = g.ram[0x0704];
  uint64_t u = 20;
  if (c.x == 0) {
    g.ram[0x075C] = o & 3;
    u = 25;
  }
  c.a = o & 1;
  g.ram[0x0701] = c.a;
  compare(c, o, 0x90);
  uint64_t v = 15;
  if (o <= 0x8F) {
    const uint8_t doors = g.ram[0x075B];
    v = 21;
    if (doors != 0) {
      g.ram[0x075C] = adc(c, doors, 4);
      g.ram[0x075B] = static_cast<uint8_t>(doors - 1);
      if (doors == 1) {
        c.a = g.ram[0x056B];
        compare(c, c.a, 7);
        if (c.a != 7) {
          c.cycles += u + 61;
          in_frame<request_sound>(g, 0xCFE7);
          g.ram[0x075F] = 2;
          c.a = 7;
          set_nz(c, c.a);
          g.ram[0x0736] = 7;
          c.cycles += 21;
          return;
        }
        v = 45;
      } else {
        v = 37;
      }
    }
  }
  const uint64_t t = enter_next_area(g);
  c.cycles += u + v + t + 12;
}

void sv_door_exit(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xCFFE, kSwapToSavedPrg);
  c.a = connection_index(g, g.ram[0x0561]);
  c.y = c.a;
  const uint16_t door_at = static_cast<uint16_t>(0x8817 + c.y);
  g.ram[0x0561] = bus_read(g, door_at) >> 2;
  const uint8_t f = bus_read(g, door_at);
  g.ram[0x075C] = f & 3;
  g.ram[0x0701] = f & 1;
  set_flag(c, kFlagC, false);
  c.a = adc(c, g.ram[0x075B], 4);
  c.x = c.a;
  c.cycles += 59 + 2 * page_cross(0x8817, c.y);
  in_frame<sv_exit_bookkeeping>(g, 0xD027);
  in_frame<enter_next_area_in_frame>(g, 0xD02A);
  c.x = static_cast<uint8_t>(g.ram[0x075B] - 1);
  set_nz(c, c.x);
  if (g.ram[0x075B] != 1) {
    c.cycles += 15;
    return;
  }
  c.a = g.ram[0x056B];
  compare(c, c.a, 7);
  if (c.a == 7) {
    c.cycles += 23;
    return;
  }
  g.ram[0x075F] = 8;
  request_sound(g);
  c.cycles += 33;
}

void sv_elev_exit(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xC646, kSwapToSavedPrg);
  const uint8_t area = g.ram[0x0561];
  set_flag(c, kFlagC, (area & 0x40) != 0);
  c.a = adc(c, static_cast<uint8_t>(area << 2), 1);
  const bool following = g.ram[0x0743] == 8;
  if (following) c.a = static_cast<uint8_t>(c.a + 1);
  c.y = c.a;
  c.cycles += following ? 20 : 19;
  const uint16_t exit_at = static_cast<uint16_t>(0x6AFC + c.y);
  g.ram[0x0561] = bus_read(g, exit_at) >> 2;
  const uint8_t u = bus_read(g, exit_at) & 3;
  g.ram[0x3B] = u;
  g.ram[0x072A] = u;
  g.ram[0x0733] = static_cast<uint8_t>(u + 1);
  g.ram[0x0732] = static_cast<uint8_t>((u - 1) & 3);
  c.x = 4;
  g.ram[0x075C] = 4;
  set_nz(c, 4);
  c.cycles += (u != 0 ? 60 : 61) + 2 * page_cross(0x6AFC, c.y);
  in_frame<sv_exit_bookkeeping>(g, 0xC683);
  routine_common::inc_bus(g, 0x0705);
  c.a = 0;
  g.ram[0x073D] = 0;
  c.cycles += 9;
  routine_common::inc_bus(g, 0x0726);
  routine_common::inc_bus(g, 0x0736);
  c.cycles += 27;
}

void sv_exit_bookkeeping(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  auto record = [&g, x](uint16_t table, uint8_t v) {
    bus_write(g, static_cast<uint16_t>(table + x), v);
  };
  record(0x69B3, g.ram[0xFD] & 0xF0);
  record(0x69BA, g.ram[0x071F]);
  const uint8_t cam = g.ram[0x072C] & 0xF0;
  record(0x69AC, cam);
  routine_common::push(g, cam);
  // Camera x less $60: its page is the previous one unless the subtraction
  // did not borrow (c1).
  set_flag(c, kFlagC, true);
  const uint8_t left = routine_common::sbc(c, cam, 0x60);
  routine_common::push(g, c.p | 0x30);
  record(0x6997, static_cast<uint8_t>((left >> 4) | 1));
  record(0x6982, static_cast<uint8_t>((left >> 4) & 0x0E));
  record(0x69A5, g.ram[0x072A]);
  c.p = static_cast<uint8_t>((routine_common::pull(g) & ~cpu::kFlagB) | cpu::kFlagU);
  const uint8_t prev = adc(c, g.ram[0x072A], 0xFF) & 3;
  record(0x6989, prev);
  record(0x697B, prev);
  const uint8_t a = routine_common::pull(g);
  set_flag(c, kFlagC, false);
  const uint8_t right = adc(c, a, 0x60);
  routine_common::push(g, c.p | 0x30);
  record(0x699E, static_cast<uint8_t>((right & 0xE0) >> 4));
  c.p = static_cast<uint8_t>((routine_common::pull(g) & ~cpu::kFlagB) | cpu::kFlagU);
  record(0x6990, adc(c, g.ram[0x072A], 1) & 3);
  g.ram[0x05CC + x] = g.ram[0x3B];
  c.a = g.ram[0x4D] & 0xF0;
  g.ram[0x05D3 + x] = c.a;
  set_nz(c, c.a);
  c.cycles += kExitBookkeepingCycles;
}

}  // namespace vl_core::sideview_traps
