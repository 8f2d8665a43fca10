// The hazards under Hero and the screen-edge and falling exits of vl_core::sideview_traps.
#include "vl_core/routines/sideview_local.hpp"

namespace vl_core::sideview_traps {

namespace {

// Tile codes of the mapped area bank.
constexpr uint16_t kDoorTiles[3] = {0x851A, 0x851C, 0x851B};
constexpr uint16_t kCrumbleTile = 0x851F;
constexpr uint16_t kLavaTile = 0x8520;
constexpr uint16_t kWaterTile1 = 0x8521;
constexpr uint16_t kWaterTile2 = 0x8522;
constexpr uint16_t kSpringTile = 0x851D;
constexpr uint8_t kCrumbledTile = 0x8F;
// The x offset of the crumbling block's sprite from Hero's x ($4D + $0F,
// rounded down to the cell).
constexpr uint8_t kCrumbleXOffset = 0x0F;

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

}  // namespace

// --- hazards and screen exits ---------------------------------------------------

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

}  // namespace vl_core::sideview_traps
