#include "vl_core/routines/enemy_traps.hpp"

#include "vl_core/cpu.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace vl_core::enemy_traps {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagZ;
using routine_common::zp;

// Cycles of the elevator's steps (the ROM layout puts step 1's branch to the
// shared JMP $DE40 across a page, step 5's not).
constexpr uint64_t kElevatorOnCycles = 8;
constexpr uint64_t kElevatorIdleCycles = 40;     // no input
constexpr uint64_t kElevatorMatchedCycles = 51;  // input equals $A7 AND $0C
constexpr uint64_t kElevatorMoveCycles = 61;     // up to the JSR $DEC8
constexpr uint64_t kElevatorRideCycles = 11;     // $29 = $2A+X + 8
constexpr uint64_t kElevatorBottomStay = 12;
constexpr uint64_t kElevatorBottomLeave = 39;
constexpr uint8_t kShaftBottom = 0xD8;

}  // namespace

bool facing_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  const unsigned t = g.ram[0x4D] + (c.p & kFlagC) + 8;
  routine_common::stack_leftover(g, static_cast<uint8_t>(t));
  g.ram[0x0E] = static_cast<uint8_t>(g.ram[0x3B] + (t >> 8));
  c.p |= kFlagC;
  g.ram[0x0F] = routine_common::sbc(c, static_cast<uint8_t>(t), g.ram[zp(0x4E, x)]);
  const uint8_t a = routine_common::sbc(c, g.ram[0x0E], g.ram[zp(0x3C, x)]);
  const bool left = (a & 0x80) != 0;
  c.a = a;
  c.y = left ? 1 : 0;
  g.ram[zp(0x60, x)] = static_cast<uint8_t>(c.y + 1);
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (a & kFlagN) | (left ? 0 : kFlagZ));
  return left;
}

void en_facing(Game& g) { g.cpu.cycles += kFacingCycles + (facing_body(g) ? 1 : 0); }

void ldd3d_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  c.y = g.ram[zp(0xBC, x)];
  uint64_t cycles = kKillSlotUnlistedCycles;
  if ((c.y & 0x80) == 0) {
    const uint16_t list = routine_common::pointer(g, 0xD6);
    const uint16_t at = static_cast<uint16_t>(list + c.y);
    bus_write(g, at, static_cast<uint8_t>(bus_read(g, at) & 0x7F));
    cycles = kKillSlotListedCycles + routine_common::page_cross(list, c.y);
  }
  c.a = 0;
  g.ram[zp(0xB6, x)] = 0;
  routine_common::set_nz(c, 0);
  c.cycles += cycles;
}

void en_kill_all(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t cycles = kKillAllEndCycles;
  for (;;) {
    const uint8_t x = c.x;
    c.a = g.ram[zp(0xB6, x)];
    routine_common::set_nz(c, c.a);
    if (c.a != 0) {
      routine_common::in_frame<ldd3d_body>(g, 0xE195);
      const uint8_t state = static_cast<uint8_t>(g.ram[zp(0xB6, c.x)] + 1);
      g.ram[zp(0xB6, c.x)] = state;
      routine_common::set_nz(c, state);
      cycles += kKillAllOccupiedSlotCycles;
    } else {
      cycles += kKillAllFreeSlotCycles;
    }
    c.x = static_cast<uint8_t>(c.x - 1);
    if (c.x & 0x80) break;
  }
  c.x = g.ram[0x10];
  routine_common::set_nz(c, c.x);
  c.cycles += cycles;
}

void hero_collision_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[zp(0xA8, c.x)] & 0x10;
  routine_common::set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += kHeroTouchCycles;
    routine_common::continue_at(g, kHeroHit);
  } else {
    c.cycles += kHeroClearCycles;
  }
}

ElevatorEnd elevator_body(Game& g, VerticalMove vertical_move) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[zp(0xA8, c.x)] & 0x10;
  routine_common::set_nz(c, c.a);
  if (c.a == 0) {
    c.cycles += kElevatorOffCycles;
    routine_common::continue_at(g, kEnemyTail);
    return ElevatorEnd::Stay;
  }
  c.cycles += kElevatorOnCycles;
  g.ram[0x0754] = 0x10;
  g.ram[0x0479] = 0;
  g.ram[0x057D] = 0;
  const uint8_t input = g.ram[0x0743];
  c.y = static_cast<uint8_t>(input >> 2);
  routine_common::set_flag(c, kFlagC, (input & 0x02) != 0);
  c.a = bus_read(g, static_cast<uint16_t>(0xD8BF + c.y));
  g.ram[static_cast<uint16_t>(0x057E + c.x)] = c.a;
  bool ride = true;
  if (input == 0) {
    c.a = 0;
    routine_common::set_nz(c, 0);
    c.cycles += kElevatorIdleCycles;
  } else {
    c.a = g.ram[0xA7] & 0x0C;
    routine_common::compare(c, c.a, input);
    if (c.a == input) {
      c.cycles += kElevatorMatchedCycles;
      ride = false;
    } else {
      c.a = 0x20;
      routine_common::set_nz(c, c.a);
      g.ram[0xEF] = 0x20;
      c.cycles += kElevatorMoveCycles;
      vertical_move(g);
    }
  }
  if (ride) {
    // Hero rides along: $29 = $2A+X + 8.
    routine_common::set_flag(c, kFlagC, false);
    g.ram[0x29] = routine_common::adc(c, g.ram[zp(0x2A, c.x)], 8);
    c.a = g.ram[0x29];
    c.cycles += kElevatorRideCycles;
  }
  c.a = g.ram[zp(0x2A, c.x)];
  routine_common::compare(c, c.a, kShaftBottom);
  if (c.a < kShaftBottom) {
    c.cycles += kElevatorBottomStay;
    routine_common::continue_at(g, kEnemyTail);
    return ElevatorEnd::Stay;
  }
  // The shaft's bottom: Hero enters the next area at its start position.
  g.ram[0x4D] = 0x70;
  g.ram[0x0734] = 0x0B;
  g.ram[0x0735] = 0x06;
  g.ram[0xFD] = 0;
  g.ram[0x072C] = 0;
  c.a = 0x13;
  routine_common::set_nz(c, c.a);
  c.cycles += kElevatorBottomLeave;
  return ElevatorEnd::Leave;
}

}  // namespace vl_core::enemy_traps
