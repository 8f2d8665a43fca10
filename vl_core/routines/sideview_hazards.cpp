// The hazards under Hero and the screen-edge and falling exits of vl_core::sideview_traps.
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_local.hpp"

namespace vl_core::sideview_traps {

namespace {

// Tile codes of the mapped area bank.
constexpr uint16_t kDoorTiles[3] = {0x851A, 0x851C, 0x851B};
// An address in the mapped bank, not a tile value: the code to match is fetched through bank_byte
// at each test, so it follows the bank mapped at that moment.
constexpr uint16_t kCrumbleTile = 0x851F;
constexpr uint16_t kLavaTile = 0x8520;
constexpr uint16_t kWaterTile1 = 0x8521;
constexpr uint16_t kWaterTile2 = 0x8522;
constexpr uint16_t kSpringTile = 0x851D;
// A tile value, unlike the addresses above it; start_crumbling writes it straight into the map.
constexpr uint8_t kCrumbledTile = 0x8F;
// The x offset of the crumbling block's sprite from Hero's x ($4D + $0F,
// rounded down to the cell).
constexpr uint8_t kCrumbleXOffset = 0x0F;

// Stores the probe run's first index ($13 + offset) and count 1, then probes.
void probe_run(Game& g, uint8_t offset, uint64_t cycles, uint16_t pushed) {
  cpu::Cpu& c = g.cpu;
  c.y = static_cast<uint8_t>(g.ram[ram_map::kFairyFlight] + offset);
  g.ram[ram_map::kScratch0] = c.y;
  c.a = 1;
  // sv_probe lowers this count after each miss and stops once it goes negative, so 1 allows two
  // tries. With $13 at 0, offset 7 tries index 7, then 6; a solid tile ends the run early.
  g.ram[0x01] = 1;
  c.cycles += cycles;
  in_frame<sv_probe>(g, pushed);
}

// The crumbling-block slot: the first free of 4, 3, 2, 1, else slot 0; the
// broken cell's row offset and map address go into it. A = $0F.
void take_block_slot(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t cycles = 26;
  // When slots 4 to 1 are taken, slot 0 is used even if it is busy, and its old block is
  // overwritten.
  const uint8_t x = free_slot(g, ram_map::kBlockState, 4, cycles);
  c.x = x;
  // The row offset and column pointer still describe the cell of the last sv_collision_test, so no
  // probe may run between that test and this copy.
  c.y = g.ram[ram_map::kRowOffset];
  g.ram[ram_map::kBlockRow + x] = c.y;
  g.ram[ram_map::kBlockPointerLow + x] = g.ram[ram_map::kColumnPointer];
  c.a = g.ram[ram_map::kColumnPointer + 1];
  g.ram[ram_map::kBlockPointerHigh + x] = c.a;
  set_nz(c, c.a);
  c.cycles += cycles + 32;
}

// $8F into the probed cell and a crumbling block under Hero.
void start_crumbling(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = kCrumbledTile;
  c.y = g.ram[ram_map::kRowOffset];
  const uint16_t cell = routine_common::pointer(g, ram_map::kColumnPointer);
  bus_write(g, static_cast<uint16_t>(cell + c.y), kCrumbledTile);
  c.cycles += 7;
  in_frame<take_block_slot>(g, 0xE104);
  const uint8_t x = c.x;
  g.ram[ram_map::kBlockState + x] = 0x81;
  g.ram[ram_map::kSoundRequest2] = 2;
  // The row is rounded down to 16 and moved two cells down: Hero's y of $95 gives $90 + $20 = $B0.
  g.ram[ram_map::kBlockY + x] = static_cast<uint8_t>((g.ram[ram_map::kHeroY] & 0xF0) + 0x20);
  // The sum is kept wider than a byte so that its carry reaches the page: an x of $F5 gives $104,
  // so the low byte becomes $00 and the page is one above Hero's.
  const unsigned bx = g.ram[ram_map::kHeroXLow] + kCrumbleXOffset;
  g.ram[ram_map::kBlockXLow + x] = static_cast<uint8_t>(bx & 0xF0);
  set_flag(c, kFlagC, bx >= 0x100);
  c.a = adc(c, g.ram[ram_map::kHeroXPage], 0);
  g.ram[ram_map::kBlockXPage + x] = c.a;
  c.x = 0;
  set_nz(c, 0);
  c.cycles += 52;
}

// The screen-edge exit after its bit-2 test: the caller has added the cycles
// up to it.
void screen_edge_exit(Game& g, bool next_page) {
  cpu::Cpu& c = g.cpu;
  if (next_page) g.ram[ram_map::kHeroXPage] = static_cast<uint8_t>(g.ram[ram_map::kHeroXPage] + 1);
  g.ram[ram_map::kFairyFlight] = 0;
  g.ram[ram_map::kSpawnHold] = 0;
  g.ram[ram_map::kEncounter] = 0;
  g.ram[ram_map::kHeroSpeed] = 0;
  c.a = ram_map::mode::kEdgeExit;
  set_nz(c, c.a);
  bus_write(g, ram_map::kGameMode, c.a);
  c.cycles += 22;
  sv_exit_kill(g);
}

}  // namespace

// --- hazards and screen exits ---------------------------------------------------

void sv_lava_check(Game& g) {
  cpu::Cpu& c = g.cpu;
  // X = 0 selects Hero's position and collision byte, as the probes index those tables by X.
  c.x = 0;
  // The probes only OR bits into this byte, so it has to start at 0 or bits of an earlier pass
  // would remain.
  g.ram[ram_map::kCollision] = 0;
  probe_run(g, 7, 28, 0xE085);
  // Kept here because the next run overwrites the probed tile.
  g.ram[0x0D] = g.ram[ram_map::kProbedTile];
  probe_run(g, 5, 29, 0xE092);
  // This test bypasses the classifier, since the tile itself matters here and not whether it is
  // solid. It also leaves the cell address that start_crumbling needs.
  c.y = 0x1D;
  c.cycles += 8;
  in_frame<sv_collision_test>(g, 0xE097);

  g.ram[ram_map::kLavaFlag] = 0;
  const uint8_t tile = g.ram[ram_map::kProbedTile];
  c.a = tile;
  set_nz(c, tile);
  if (tile == bank_byte(g, kLavaTile)) {
    g.ram[ram_map::kSoundRequest5] = 1;
    c.a = 0x10;
    g.ram[ram_map::kHitTimer] = 0x10;
    g.ram[ram_map::kHeroState] = static_cast<uint8_t>(g.ram[ram_map::kHeroState] + 1);
    set_nzc(c, (g.ram[ram_map::kHeroState] & 0x80) != 0, g.ram[ram_map::kHeroState] == 0, true);
    c.cycles += 37;
    return;
  }
  uint64_t cycles = 29;
  const bool water1 = tile == bank_byte(g, kWaterTile1);
  if (water1 || tile == bank_byte(g, kWaterTile2)) {
    const uint64_t k = water1 ? 23 : 28;
    c.a = g.ram[ram_map::kHeroY];
    compare(c, c.a, 0xA5);
    // At y $A4 the flag stays 0; at $A5 it becomes $20. Water does not return, so the tile still
    // goes through the tests below.
    if (c.a < 0xA5) {
      cycles = k + 8;
    } else {
      c.y = 0x20;
      g.ram[ram_map::kLavaFlag] = 0x20;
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
    c.a = g.ram[ram_map::kHeldButtons] & 0x08;
    set_nz(c, c.a);
    // Without Up the door acts as background and the pass goes on to the side probes.
    if (c.a == 0) {
      c.cycles += e + 18;
      sv_side_probes(g);
      return;
    }
    c.a = g.ram[ram_map::kInAir];
    set_nz(c, c.a);
    if (c.a != 0) {
      c.cycles += e + 27;
      return;
    }
    routine_common::inc_bus(g, ram_map::kDoorCounter);
    c.a = ram_map::mode::kDoorEntered;
    set_nz(c, c.a);
    bus_write(g, ram_map::kGameMode, c.a);
    c.cycles += e + 35;
    sv_exit_kill(g);
    return;
  }
  compare(c, tile, bank_byte(g, kSpringTile));
  if (tile == bank_byte(g, kSpringTile)) {
    // Zero counts the tile and ends the pass without side probes; any other value treats the tile
    // as an ordinary one.
    c.a = g.ram[ram_map::kCrouching];
    set_nz(c, c.a);
    if (c.a == 0) {
      routine_common::inc_bus(g, ram_map::kTileCounter);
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
  // Facing 1 or 2 becomes index 0 or 1, shifted by $13. The count of 0 below allows a single try.
  c.a = adc(c, static_cast<uint8_t>(g.ram[ram_map::kObjectFacing] >> 1), g.ram[ram_map::kFairyFlight]);
  g.ram[ram_map::kScratch0] = c.a;
  // Saved on the stack because sv_probe lowers the scratch index after a miss, and the second
  // index is built from this one.
  routine_common::push(g, c.a);
  c.a = 0;
  g.ram[0x01] = 0;
  c.cycles += 27;
  in_frame<sv_probe>(g, 0xE13A);

  const uint8_t first = routine_common::pull(g);
  set_flag(c, kFlagC, false);
  c.a = adc(c, first, 2);
  // $13 is added a second time here: facing 2 with $13 at 1 probes index 2 first, then 2 + 2 + 1 =
  // 5.
  c.a = adc(c, c.a, g.ram[ram_map::kFairyFlight]);
  g.ram[ram_map::kScratch0] = c.a;
  c.a = 0;
  g.ram[0x01] = 0;
  c.cycles += 25;
  in_frame<sv_probe>(g, 0xE149);

  c.a = g.ram[ram_map::kHeroState];
  compare(c, c.a, 1);
  if (c.a != 1) {
    c.cycles += 14;
    return;
  }
  c.a = g.ram[ram_map::kTimer3];
  set_nz(c, c.a);
  // While this timer runs the edge bits are ignored, but falling out is still tested.
  if (c.a != 0) {
    c.cycles += 14;
    sv_fall_check(g);
    return;
  }
  c.y = g.ram[ram_map::kInputFlag];
  if (c.y == 0) {
    c.a = g.ram[ram_map::kHeroFlags] & 0x06;
    set_nz(c, c.a);
    if (c.a == 0) {
      c.cycles += 30;
      sv_fall_check(g);
      return;
    }
    // Bit 2 wins when bits 1 and 2 are both set; bit 1 alone leaves without changing Hero's page.
    const bool next_page = (c.a & 0x04) != 0;
    c.cycles += next_page ? 36 : 32;
    screen_edge_exit(g, next_page);
    return;
  }
  c.a = g.ram[ram_map::kHeroFlags] & 0x09;
  set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += 33;
    return;
  }
  // Bit 3 maps to facing 2, and bit 0 alone to facing 1. If Hero faces that way, the value joins
  // the collision byte, just as a solid tile's bit would.
  c.a = (g.ram[ram_map::kHeroFlags] >> 3) & 1;
  c.y = static_cast<uint8_t>(c.a + 1);
  compare(c, c.y, g.ram[ram_map::kObjectFacing]);
  if (c.y == g.ram[ram_map::kObjectFacing]) {
    c.a = g.ram[ram_map::kObjectFacing] | g.ram[ram_map::kCollision];
    g.ram[ram_map::kCollision] = c.a;
    set_nz(c, c.a);
    c.cycles += 55;
  } else {
    c.cycles += 48;
  }
}

// Same edge test as in sv_side_probes, but the caller supplies the flag bits in A, and the hero
// state, timer and input flag are not consulted.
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
  const bool falling = g.ram[ram_map::kFairyFlight] != 0;
  c.a = g.ram[ram_map::kFairyFlight];
  set_nz(c, c.a);
  bool below = false;
  if (falling) {
    c.a = g.ram[ram_map::kHeroY];
    // With $13 nonzero, a y of $E4 or more is enough to exit. Otherwise the high byte of y must
    // have reached 2.
    compare(c, c.a, 0xE4);
    below = c.a >= 0xE4;
  }
  if (below) {
    c.cycles += 13;
  } else {
    c.cycles += falling ? 12 : 6;
    c.a = g.ram[ram_map::kHeroYHigh];
    compare(c, c.a, 2);
    if (c.a < 2) {
      c.cycles += 14;
      return;
    }
    c.cycles += 7;
  }
  c.a = 0;
  g.ram[ram_map::kFairyFlight] = 0;
  // The mode is raised by one instead of set, so the result depends on the mode in force on entry.
  routine_common::inc_bus(g, ram_map::kGameMode);
  c.cycles += 14;
  sv_exit_kill(g);
}

// Shared tail of the edge, fall, door and elevator exits. Each of them changes the game mode
// first.
void sv_exit_kill(Game& g) {
  routine_common::inc_bus(g, ram_map::kSceneCount);
  g.cpu.x = 5;
  g.cpu.cycles += 8;  // INC abs, LDX #5
  enemy_traps::en_kill_all(g);
}

}  // namespace vl_core::sideview_traps
