// The object routines of vl_core::sideview_traps: removal, the elevator and the locked door.
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_local.hpp"

namespace vl_core::sideview_traps {

namespace {

// Wraps the table call in a plain function so that elevator_body can take it as a callback.
void call_vertical_move(Game& g) { call_through_table(g, 0xD8F3, 0xDEC8); }

}  // namespace

// --- objects ----------------------------------------------------------------------

void sv_kill_slot(Game& g) { enemy_traps::ldd3d_body(g); }

// Removes the object in slot X once it is outside the keep window. Types 0 to 2 and $13 are exempt
// and return before any position is read.
void sv_despawn(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  c.a = g.ram[zp(ram_map::kEnemyType, x)];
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
  // Low byte first, so its borrow carries into the page. Because the object's page is raised by 1,
  // the real limit is the camera less 352: with the camera at $0200, an object at $009F goes and
  // one at $00A0 stays.
  g.ram[0x01] = routine_common::sbc(c, g.ram[ram_map::kCameraX], 0x60);
  g.ram[ram_map::kScratch0] = routine_common::sbc(c, g.ram[ram_map::kCameraPage], 0);
  set_flag(c, kFlagC, false);
  // These are the scratch bytes the map probes use for tile and row, so earlier probe results are
  // lost here.
  g.ram[ram_map::kProbedTile] = adc(c, g.ram[ram_map::kScroll2X], 0x60);
  g.ram[ram_map::kRowOffset] = adc(c, g.ram[ram_map::kScroll2Page], 2);
  c.y = static_cast<uint8_t>(g.ram[zp(ram_map::kEnemyXPage, x)] + 1);
  set_flag(c, kFlagC, true);
  // Only the borrow is wanted; the page subtraction that follows gives the sign.
  routine_common::sbc(c, g.ram[zp(ram_map::kEnemyXLow, x)], g.ram[0x01]);
  c.a = routine_common::sbc(c, c.y, g.ram[ram_map::kScratch0]);
  if (c.a & 0x80) {
    c.cycles += 90;
  } else {
    set_flag(c, kFlagC, true);
    routine_common::sbc(c, g.ram[zp(ram_map::kEnemyXLow, x)], g.ram[ram_map::kProbedTile]);
    c.a = routine_common::sbc(c, c.y, g.ram[ram_map::kRowOffset]);
    // Negative means left of the right edge, so the object is kept. With the second scroll at
    // $0200, $035F stays and $0360 is removed.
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

void sv_hero_collision(Game& g) { enemy_traps::hero_collision_body(g); }

void sv_elevator(Game& g) {
  if (enemy_traps::elevator_body(g, call_vertical_move) == enemy_traps::ElevatorEnd::Stay) return;
  // elevator_body leaves the new mode in A, so it must be stored before anything else changes A.
  bus_write(g, ram_map::kGameMode, g.cpu.a);  // STA $0736 at $E187
  g.cpu.cycles += 4;
  sv_exit_kill(g);
}

// The slot's kEnemyItem byte is the door's state: 0 is closed, anything else is the opening
// counter. A closed door opens on contact if kMagicKey is set or a key can be spent.
void sv_locked_door(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xD993, enemy_traps::kEnemyTail);
  uint8_t x = c.x;
  const uint8_t counter = g.ram[zp(ram_map::kEnemyItem, x)];
  c.y = counter;
  if (counter != 0) {
    // Opening: the door disappears when the counter passes $11.
    g.ram[zp(ram_map::kEnemyItem, x)] = static_cast<uint8_t>(counter + 1);
    // The old count is compared, not the stored one. Starting from 1, sixteen calls only count,
    // and the seventeenth, at $11, removes the door.
    compare(c, counter, 0x11);
    if (counter != 0x11) {
      c.cycles += 23;
      return;
    }
    g.ram[ram_map::kProjectileType] = 0xF0;
    g.ram[ram_map::kProjectileX] = g.ram[zp(ram_map::kEnemyXLow, x)];
    g.ram[ram_map::kProjectilePage] = g.ram[zp(ram_map::kEnemyXPage, x)];
    g.ram[ram_map::kProjectileY] = 0xAC;
    g.ram[ram_map::kProjectileTaken] = 1;
    g.ram[ram_map::kSoundRequest4] = 1;
    c.a = 0;
    g.ram[ram_map::kCrystalFlag] = 0;
    set_nzc(c, false, true, true);
    c.cycles += 56;
    routine_common::continue_at(g, enemy_traps::kRemoveObject);
    return;
  }
  c.a = g.ram[zp(ram_map::kEnemyFlags, x)] & 0x10;
  set_nz(c, c.a);
  if (c.a == 0) {
    g.ram[ram_map::kDoorContact] = 0;
    c.cycles += 26;
    return;
  }
  g.ram[ram_map::kDoorContact] = 0x10;
  if (g.ram[ram_map::kFairyFlight] != 0) {
    c.a = g.ram[ram_map::kFairyFlight];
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
  in_frame<facing_uncounted>(g, 0xD9D2);
  c.cycles += 57 + (c.y == 1 ? 1 : 0);
  x = c.x;
  c.y = g.ram[zp(ram_map::kEnemyFacing, x)];
  // XOR with 3 swaps facings 1 and 2, and the result replaces the $10 stored above.
  c.a = c.y ^ 3;
  g.ram[ram_map::kDoorContact] = c.a;
  c.a = g.ram[ram_map::kMagicKey];
  set_nz(c, c.a);
  // A nonzero kMagicKey opens the door without spending a key.
  if (c.a == 0) {
    c.a = g.ram[ram_map::kKeys];
    set_nz(c, c.a);
    if (c.a == 0) {
      c.cycles += 29;
      return;
    }
    // Reached only with at least one key, so the count cannot wrap below 0.
    g.ram[ram_map::kKeys] = static_cast<uint8_t>(c.a - 1);
    set_nz(c, g.ram[ram_map::kKeys]);
    c.cycles += 28;
  } else {
    c.cycles += 17;
  }
  c.a = g.ram[zp(ram_map::kEnemyXPage, x)];
  // X carries the door's page into the call, which loses the slot; it is reloaded from kSlotNumber
  // afterwards.
  c.x = c.a;
  set_nz(c, c.a);
  c.cycles += 12;
  call_through_table(g, 0xD9EC, 0xC295);
  c.x = g.ram[ram_map::kSlotNumber];
  g.ram[ram_map::kSoundRequest] = 0x80;
  // Stays at $80 while the door opens; the removal branch clears it.
  g.ram[ram_map::kCrystalFlag] = 0x80;
  c.a = 0;
  g.ram[ram_map::kHeroSpeed] = 0;
  g.ram[ram_map::kVelocityY] = 0;
  // Moves the counter off 0, so the next call takes the opening branch and no second key is spent.
  const uint8_t opening = static_cast<uint8_t>(g.ram[zp(ram_map::kEnemyItem, c.x)] + 1);
  g.ram[zp(ram_map::kEnemyItem, c.x)] = opening;
  set_nzc(c, (opening & 0x80) != 0, opening == 0, true);
  c.cycles += 32;
}

}  // namespace vl_core::sideview_traps
