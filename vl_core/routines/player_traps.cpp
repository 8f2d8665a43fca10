/*
 * Performs 6502 routines that move objects, build hit boxes, test hits and apply their effects,
 * leaving results in the RAM bytes, registers and flags that ROM code reads. Two zero-page boxes
 * link the hit routines: $00-$03 hold box A and $04-$07 box B, builders fill them, and pl_overlap
 * answers in the carry. pl_sword_hit and pl_code39 chain builders, overlap test and effects, while
 * pl_code37 and pl_recoil turn a hit into speeds. The same low bytes also pass other parameters,
 * so a box must be tested before another routine writes them. pl_hero_hit raises the death counter
 * that pl_death_check acts on later.
 */
#include "vl_core/routines/player_traps.hpp"

#include <array>

#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"

namespace vl_core::player_traps {

namespace {

using cpu::bus_read;
using cpu::bus_write;
using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagV;
using cpu::kFlagZ;
using routine_common::adc;
using routine_common::add;
using routine_common::asl;
using routine_common::carry;
using routine_common::compare;
using routine_common::in_frame;
using routine_common::lsr;
using routine_common::page_cross;
using routine_common::read_indexed;
using routine_common::sbc;
using routine_common::set_flag;
using routine_common::set_nz;
using routine_common::sub;
using routine_common::zp;

constexpr uint8_t kNoSword = 0xF8;  // $0480 while no sword is out

// Path costs (the charges of the callees run inside a path are part of them).
constexpr uint64_t kDrainNoneCycles = 37;
constexpr uint64_t kDrainCycles = 42;
constexpr uint64_t kDrainSpecialCycles = 43;
constexpr uint64_t kHeroHitTailCycles = 118;
constexpr uint64_t kLifeOutCycles = 11;
constexpr uint64_t kRecoilWeakCycles = 12;
constexpr uint64_t kRecoilStrongCycles = 15;
constexpr uint64_t kCode37RecoilCycles = 54;  // $0B zero: Hero's recoil first
constexpr uint64_t kOverlapVerticalCycles = 40;
constexpr uint64_t kOverlapHorizontalCycles = 3;
constexpr uint64_t kGravityUpCycles = 1;
constexpr uint64_t kGravityLimitCycles = 11;
constexpr uint64_t kMoveLeftCycles = 2;
constexpr uint64_t kDeathCheckTimerCycles = 6;
constexpr uint64_t kDeathStartCycles = 29;
constexpr uint64_t kShieldClipCycles = 7;
constexpr uint64_t kFairyDrawCycles = 60;
constexpr uint64_t kFairyBlinkCycles = 5;
constexpr uint64_t kSwordEnemyBoxCycles = 68;
constexpr uint64_t kSwordEnemyBoxClippedCycles = 75;

// Sixteen-bit absolute RAM read of the player family (work RAM, read
// directly), with its page crossing counted.
uint8_t ram_indexed(const Game& g, uint16_t base, uint8_t index, uint64_t& crossings) {
  // The mask folds the sum into the 2 KB of work RAM, so a large index wraps instead of leaving
  // the array; the crossing is still counted from the unmasked addresses.
  crossings += page_cross(base, index);
  return g.ram[static_cast<uint16_t>(base + index) & 0x7FF];
}

// LDA $60,X; PHA; JSR $DC91; PLA; STA $60,X: the facing routine with the
// carry of the moment, the enemy's facing byte kept.
void facing_keeping_byte(Game& g, uint16_t pushed) {
  cpu::Cpu& c = g.cpu;
  const uint8_t facing = g.ram[zp(ram_map::kEnemyFacing, c.x)];
  set_nz(c, facing);
  routine_common::push(g, facing);
  // The callers want the Y that this call leaves behind, which they use as a table index; the
  // saved byte is put back afterwards so that asking for the direction does not turn the enemy.
  in_frame<enemy_traps::en_facing>(g, pushed);
  c.a = routine_common::pull(g);
  set_nz(c, c.a);
  g.ram[zp(ram_map::kEnemyFacing, c.x)] = c.a;
}

// The enemy's box for the sword test (JSR'd from $E69E): box B from the
// type's box index, the x offset moved by $CD; clipped at x = 255.
void sword_enemy_box(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  c.y = g.ram[zp(ram_map::kEnemyType, c.x)];
  uint8_t b = read_indexed(g, 0x6E1D, c.y, crossings);
  // Box records are four bytes long: x offset, width, y offset, height. Box index 5 becomes 20, so
  // its record starts at $E8FA + 20 = $E90E.
  b = asl(c, asl(c, b));
  c.y = b;
  g.ram[ram_map::kBoxB] = add(c, read_indexed(g, 0xE8FA, b, crossings), g.ram[ram_map::kEnemyScreenX]);
  g.ram[ram_map::kBoxB + 2] = read_indexed(g, 0xE8FB, b, crossings);
  g.ram[ram_map::kBoxB + 1] = add(c, read_indexed(g, 0xE8FC, b, crossings), g.ram[zp(ram_map::kEnemyY, c.x)]);
  g.ram[ram_map::kBoxB + 3] = read_indexed(g, 0xE8FD, b, crossings);
  c.a = add(c, g.ram[ram_map::kBoxB], g.ram[ram_map::kBoxB + 2]);
  uint64_t cycles = kSwordEnemyBoxCycles;
  // A carry means the right edge passed 255. With x = 250 and width 16 the sum is 266, so the
  // width becomes 250 XOR 255 = 5 and the edge lands on 255; without this the wrapped edge would
  // upset the overlap test.
  if (carry(c)) {
    c.a = g.ram[ram_map::kBoxB] ^ 0xFF;
    set_nz(c, c.a);
    g.ram[ram_map::kBoxB + 2] = c.a;
    cycles = kSwordEnemyBoxClippedCycles;
  }
  c.cycles += cycles + crossings;
}

// A row ties a ROM address to its handler and the charge registered for it. Helpers without a row,
// such as sword_enemy_box and check_shield_e5f3, have no registered charge and add their own base
// cost.
constexpr std::array<FamilyTrap, 13> kTraps{{
    {"bank7_applyGravityMotion", 0xD19B, pl_gravity, kGravityCharge},
    {"bank7_XY_Movements_Routine", 0xD1CE, pl_xy_move, kXyMoveCharge},
    {"bank7_check_if_hero_died_0494__herodeath", 0xD3CC, pl_death_check, kDeathCheckCharge},
    {"bank7_Hero_Hit_Routine", 0xE2EF, pl_hero_hit, kHeroHitCharge},
    {"bank7_Set_Heros_Recoil", 0xE399, pl_recoil, kRecoilCharge},
    {"bank7_code37", 0xE371, pl_code37, kCode37Charge},
    {"bank7_code39", 0xE558, pl_code39, kCode39Charge},
    {"bank7_Sword_Hit_Detection_maybe__probably_part_of_it_at_least", 0xE677, pl_sword_hit,
     kSwordHitCharge},
    {"bank7_code43", 0xE975, pl_shield_box, kShieldBoxCharge},
    {"bank7_code44", 0xE9A2, pl_sword_box, kSwordBoxCharge},
    {"bank7_code45", kBodyBox, pl_body_box, kBodyBoxCharge},
    {"bank7_idem__maybe", 0xE9F9, pl_overlap, kOverlapCharge},
    {"bank7_code47", 0xEBB8, pl_fairy_step, kFairyStepCharge},
}};

}  // namespace

std::span<const FamilyTrap> player_trap_list() { return kTraps; }

void register_player_traps(Game& g) { routine_common::register_family(g, kTraps); }

// --- movement ------------------------------------------------------------------------

void pl_gravity(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  uint64_t crossings = 0;
  uint64_t cycles = 0;
  // LDY #0; LDA $057D,X; BPL; DEY: the whole-pixel move, sign-extended.
  c.y = 0;
  const uint8_t v = ram_indexed(g, ram_map::kVelocityY, x, crossings);
  set_nz(c, v);
  if (v & 0x80) {
    c.y = 0xFF;
    set_nz(c, c.y);
    cycles += kGravityUpCycles;
  }
  // The position moves by the velocity from before this call's gravity. With velocity $FE and y
  // $0050, the low byte gives $4E with a carry, and the high byte gives 0 + $FF + 1 = 0, so y is
  // $004E.
  g.ram[zp(ram_map::kHeroY, x)] = add(c, v, g.ram[zp(ram_map::kHeroY, x)]);
  g.ram[zp(ram_map::kHeroYHigh, x)] = adc(c, c.y, g.ram[zp(ram_map::kHeroYHigh, x)]);
  // The fraction of the velocity grows by $00; its carry raises the velocity.
  const uint16_t fraction = static_cast<uint16_t>(ram_map::kYFraction + x);
  g.ram[fraction] = add(c, ram_indexed(g, ram_map::kYFraction, x, crossings), g.ram[ram_map::kScratch0]);
  const uint16_t velocity = static_cast<uint16_t>(ram_map::kVelocityY + x);
  // The carry of the fraction is the only thing added here: a fraction of $F0 plus a pull of $20
  // leaves $10 and raises the velocity by one. The caller must have put the pull in $00 and the
  // limit in $02.
  c.a = adc(c, ram_indexed(g, ram_map::kVelocityY, x, crossings), 0);
  g.ram[velocity] = c.a;
  compare(c, c.a, g.ram[ram_map::kRowOffset]);
  // The velocity rises by at most one a call, so a test for equality catches it as it climbs to
  // the limit. From a zero fraction, adding $00 cannot carry, which is what holds it there on
  // later calls.
  if (c.a == g.ram[ram_map::kRowOffset]) {
    // At the limit the fraction is dropped, so the velocity stays there.
    c.a = 0;
    set_nz(c, 0);
    g.ram[fraction] = 0;
    cycles += kGravityLimitCycles;
  }
  c.cycles += cycles + crossings;
}

void axis_move(Game& g, const MoveAxis& axis) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  uint64_t crossings = 0;
  // A zero-page velocity wraps within the page and can cost no crossing, while an absolute one
  // goes through the indexed read that may add a cycle.
  const uint8_t v = axis.velocity < 0x100
                        ? g.ram[zp(static_cast<uint8_t>(axis.velocity), x)]
                        : read_indexed(g, axis.velocity, x, crossings);
  g.ram[0x01] = static_cast<uint8_t>(v << 4);
  uint8_t whole = static_cast<uint8_t>(v >> 4);
  uint8_t sign = 0;
  uint64_t cycles = 0;
  // The arithmetic shift is done by hand. For v = $18 the move is 1 pixel and $80 of fraction, or
  // 1.5; for v = $E8 it is $FE, meaning -2, plus the same $80, or -1.5. The sign byte extends this
  // into the high byte.
  if (v & 0x80) {
    whole |= 0xF0;
    sign = 0xFF;
    cycles = kMoveLeftCycles;
  }
  g.ram[ram_map::kScratch0] = whole;
  g.ram[ram_map::kRowOffset] = sign;
  c.y = sign;
  const uint16_t fraction = static_cast<uint16_t>(axis.fraction + x);
  bus_write(g, fraction, add(c, read_indexed(g, axis.fraction, x, crossings), g.ram[0x01]));
  // PHP ... PLP around the position: the fraction's carry is handed on twice.
  routine_common::stack_leftover(g, static_cast<uint8_t>(c.p | 0x30));
  // PHP stores P with bits 4 and 5 set, hence the $30 in the byte left on the stack, while the
  // copy restored below is the plain P.
  const uint8_t pushed = c.p;
  const uint8_t lo = zp(axis.position, x);
  const uint8_t hi = zp(axis.high, x);
  g.ram[lo] = adc(c, whole, g.ram[lo]);
  g.ram[hi] = adc(c, sign, g.ram[hi]);
  // The position additions have overwritten the carry, so the fraction's carry is brought back
  // before A is formed. A then holds the signed number of whole pixels moved: 1 whole pixel and a
  // carrying fraction give 2.
  c.p = pushed;
  c.a = adc(c, whole, 0);
  c.cycles += cycles + crossings;
}

void pl_xy_move(Game& g) { axis_move(g, kHorizontal); }

// --- hits on Hero ----------------------------------------------------------------------

void pl_death_check(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[ram_map::kDeathCounter];
  set_nz(c, c.a);
  if (c.a == 0) {
    routine_common::continue_at(g, kHeroAlive);
    return;
  }
  // X is lost on this path, as it takes the timer's value. Death waits until the timer reaches
  // zero, so a fatal hit still runs through its recoil first.
  c.x = g.ram[ram_map::kHitTimer];
  set_nz(c, c.x);
  if (c.x != 0) {
    c.cycles += kDeathCheckTimerCycles;
    routine_common::continue_at(g, kHeroAlive);
    return;
  }
  // STX $0494; INX; STX $EC; LDA #2; STA $076C; LDA #0; STA $2001.
  g.ram[ram_map::kDeathCounter] = 0;
  // X was zero from the timer test, and that zero also cleared the counter, so the sequence is not
  // started again by the next check. INX then makes the 1 used as the sound request.
  c.x = 1;
  g.ram[ram_map::kSoundRequest] = 1;
  g.ram[ram_map::kBootStage] = 2;
  c.a = 0;
  set_nz(c, 0);
  bus_write(g, 0x2001, 0);  // rendering off
  c.cycles += kDeathStartCycles;
  routine_common::continue_at(g, kHeroDies);
}

void pl_hero_hit(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  const uint8_t type = g.ram[zp(ram_map::kEnemyType, c.x)];
  c.y = type;
  c.a = read_indexed(g, 0x6DF9, type, crossings) & 0x0F;
  // The class is stored before the lock test, so this byte changes even when the hit is refused.
  // It holds the class only until the table lookup below replaces it with the damage in points.
  g.ram[ram_map::kDamage] = c.a;
  c.a = g.ram[ram_map::kHitLock];
  set_nz(c, c.a);
  if (c.a != 0) {  // hit lock: nothing else happens
    c.cycles += crossings;
    return;
  }
  // Experience drain: LDA #amount ($E2FD); CPY #type ($E2FF); BNE;
  // LDA #special, then the drain bit. The routine's description never says
  // which carry the recoil's facing routine adds in; taken from the CPY at
  // $E2FF, the last carry-setting instruction before the JSR on every path
  // (the immediates' addresses put it ahead of the drain test).
  const uint8_t special = g.prg_byte(kDrainSpecialType);
  compare(c, c.y, special);
  uint64_t cycles = kDrainNoneCycles;
  c.a = read_indexed(g, 0x6DD5, type, crossings) & 0x10;
  set_nz(c, c.a);
  // Bit 4 of the type's table byte switches the drain on. When it is clear, A is zero from the
  // mask, and that zero is what gets stored as the drain.
  if (c.a != 0) {
    c.a = g.prg_byte(kDrainAmount);
    cycles = kDrainCycles;
    if (c.y == special) {
      c.a = g.prg_byte(kDrainSpecialAmount);
      cycles = kDrainSpecialCycles;
    }
  }
  g.ram[ram_map::kDrainLeft] = c.a;
  c.a = 1;
  set_nz(c, 1);
  g.ram[ram_map::kSoundRequest5] = 1;
  // pl_recoil reads $00 to choose its table pair, so the 1 has to be there before the call;
  // pl_code37 passes zero for the weaker pair.
  g.ram[ram_map::kScratch0] = 1;
  in_frame<pl_recoil>(g, 0xE31C);
  // Damage: $E2AE + class x 8 + life level (ASL x3 hands its carry to ADC).
  const uint8_t scaled = asl(c, asl(c, asl(c, g.ram[ram_map::kDamage])));
  // Class 3 at life level 4 gives 3 x 8 + 4 = 28, read at $E2CA. The class is at most 15, so the
  // shifts reach 120 at most and hand over a clear carry.
  const uint8_t index = adc(c, scaled, g.ram[ram_map::kLifeLevel]);
  c.y = index;
  uint8_t damage = read_indexed(g, 0xE2AE, index, crossings);
  set_nz(c, damage);
  c.y = g.ram[ram_map::kHalfDamage];
  set_nz(c, c.y);
  // The shift rounds down, so 5 points become 2.
  if (c.y != 0) {
    damage = lsr(c, damage);
    ++cycles;
  }
  g.ram[ram_map::kDamage] = damage;
  g.ram[ram_map::kDamageFlags] |= 0x40;
  c.a = sub(c, g.ram[ram_map::kLife], damage);
  g.ram[ram_map::kLife] = c.a;
  // Only a borrow counts as death. Life 10 less 16 borrows, so life is set to 0 and the counter
  // goes up; life 16 less 16 leaves 0 with the carry set and the counter untouched.
  if (!carry(c)) {
    g.ram[ram_map::kLife] = 0;
    ++g.ram[ram_map::kDeathCounter];
    cycles += kLifeOutCycles;
  }
  // The stores that follow do not touch V, so the overflow of the life subtraction is carried into
  // the final flags.
  const uint8_t overflow = c.p & kFlagV;
  // The hit timer holds pl_death_check back while it is non-zero, and the hit lock makes a further
  // pl_hero_hit return early. The $FE below is an upward velocity of two pixels.
  g.ram[ram_map::kHitTimer] = 0x20;
  g.ram[ram_map::kHitLock] = 4;
  g.ram[ram_map::kSwordAction] = 0;
  g.ram[ram_map::kCollision] &= 0xFB;
  g.ram[ram_map::kVelocityY] = 0xFE;
  c.a = 0xFE;
  c.y = g.ram[ram_map::kHalfDamage];
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagV | kFlagZ | kFlagC)) | kFlagN | kFlagC |
                             overflow);
  c.cycles += cycles + kHeroHitTailCycles + crossings;
}

void pl_recoil(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[ram_map::kCollision] & 3;
  set_nz(c, c.a);
  g.ram[0x0D] = c.a;
  facing_keeping_byte(g, 0xE3A4);
  // INY; CPY $0D: no recoil towards the side Hero moves to.
  c.y = static_cast<uint8_t>(c.y + 1);
  compare(c, c.y, g.ram[0x0D]);
  // On a match $70 keeps its old value, so a caller cannot take for granted that a recoil speed
  // was written.
  if (c.y == g.ram[0x0D]) return;
  uint64_t cycles = kRecoilWeakCycles;
  // Two further entries on lies the stronger pair. A facing result of 0 is 1 by now and reads
  // $E36D, or becomes 3 and reads $E36F.
  if (g.ram[ram_map::kScratch0] != 0) {
    c.y = static_cast<uint8_t>(c.y + 2);
    cycles = kRecoilStrongCycles;
  }
  uint64_t crossings = 0;
  c.a = read_indexed(g, 0xE36C, c.y, crossings);
  set_nz(c, c.a);
  g.ram[ram_map::kHeroSpeed] = c.a;
  c.cycles += cycles + crossings;
}

void pl_code37(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t cycles = 0;
  // A zero here selects the weaker pair if pl_recoil runs below.
  g.ram[ram_map::kScratch0] = 0;
  c.a = g.ram[ram_map::kHitPending];
  set_nz(c, c.a);
  if (c.a == 0) {
    c.a = 0x18;
    set_nz(c, c.a);
    g.ram[ram_map::kRecoilTimer] = 0x18;
    in_frame<pl_recoil>(g, 0xE380);
    cycles = kCode37RecoilCycles;
  }
  // The facing is worked out again because pl_recoil advances Y, and the lookup below needs the
  // value as the facing routine left it.
  facing_keeping_byte(g, 0xE386);
  uint64_t crossings = 0;
  c.a = read_indexed(g, 0xE36B, c.y, crossings);
  c.y = ram_indexed(g, ram_map::kEnemyStun, c.x, crossings);
  set_nz(c, c.y);
  // The shift keeps the direction of a small signed speed: $F0, or -16, becomes $E0, or -32.
  if (c.y != 0) {  // stunned: twice the knock-back
    c.a = asl(c, c.a);
    ++cycles;
  }
  g.ram[static_cast<uint16_t>(ram_map::kKnockback + c.x)] = c.a;
  c.cycles += cycles + crossings;
}

void pl_code39(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  // s gathers the path's cost, and the returns below subtract constants so that only the part
  // above the charge is added. A projectile of type $17 that misses adds 131 - 131 = 0; a lower
  // type that misses both boxes adds 130 + 119 - 131 - 52 = 66.
  uint64_t s = 130;
  // The body-box trap's charge stands for the 52 cycles of $E9D8 in s.
  uint64_t called_box = 0;
  bool front = true;
  c.a = g.ram[ram_map::kReflectOn];
  set_nz(c, c.a);
  if (c.a != 0) {
    s = 123;
  } else {
    c.a = g.ram[zp(ram_map::kEnemyType, c.x)];
    compare(c, c.a, 0x17);
    if (c.a >= 0x17) {
      s = 131;
      front = false;
    }
  }
  // The first test can end the routine without damage to Hero; if it misses or is skipped, the
  // second test below decides whether he is hit. Types of $17 and up get the first test only while
  // $kReflectOn is non-zero.
  if (front) {
    in_frame<check_shield_e5f3>(g, 0xE565);
    routine_common::call_through_table(g, 0xE568, kBodyBox);
    called_box = kBodyBoxCharge;
    in_frame<pl_overlap>(g, 0xE56B);
    if (carry(c)) {
      g.ram[ram_map::kSoundRequest] = 2;
      c.a = 0;
      set_nz(c, 0);
      // The zero makes pl_code37 start Hero's own recoil as well as the knock-back. The call is
      // direct, so its charge is already part of the cost added here.
      g.ram[ram_map::kHitPending] = 0;
      c.cycles += s - 67 - called_box;
      pl_code37(g);
      return;
    }
    s += 119;
  }
  in_frame<check_shield_e5f3>(g, 0xE57B);
  in_frame<pl_shield_box>(g, 0xE57E);
  in_frame<pl_overlap>(g, 0xE581);
  if (!carry(c)) {
    c.cycles += s - 131 - called_box;
    return;
  }
  in_frame<pl_hero_hit>(g, 0xE586);
  if (!carry(c)) {
    c.cycles += s - 87 - called_box;
    return;
  }
  c.a = ram_indexed(g, ram_map::kEnemyCounter, c.x, crossings);
  compare(c, c.a, 2);
  if (c.a < 2) {
    c.cycles += s - 79 - called_box + crossings;
    return;
  }
  // ASL $057D, then the facing routine with that carry; knock-back of $E556.
  g.ram[ram_map::kVelocityY] = asl(c, g.ram[ram_map::kVelocityY]);
  // After a full hit pl_hero_hit has left $FE in the velocity, so the shift makes it $FC, twice
  // the upward speed, and sets the carry used here. The speed stored below replaces the one
  // pl_recoil chose.
  in_frame<enemy_traps::en_facing>(g, 0xE595);
  c.a = read_indexed(g, 0xE556, c.y, crossings);
  set_nz(c, c.a);
  g.ram[ram_map::kHeroSpeed] = c.a;
  c.cycles += s - 61 - called_box + crossings;
}

// --- Hero's sword ---------------------------------------------------------------------

void pl_sword_hit(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  // "Clear": the swing's hit mark (bit 5 of $A8+X) is dropped, carry kept.
  const auto clear = [&](uint64_t cycles) {
    const uint8_t flags = g.ram[zp(ram_map::kEnemyFlags, c.x)] & 0xDF;
    g.ram[zp(ram_map::kEnemyFlags, c.x)] = flags;
    c.a = flags;
    set_nz(c, flags);
    c.cycles += cycles + crossings;
  };
  c.a = g.ram[ram_map::kSwordY];  // sword y
  compare(c, c.a, kNoSword);
  // With no sword out the mark is dropped, which lets the next swing hit this enemy again. The
  // mark otherwise stays while the boxes keep overlapping.
  if (c.a == kNoSword) return clear(0);
  c.y = g.ram[zp(ram_map::kEnemyType, c.x)];
  c.a = read_indexed(g, 0x6E41, c.y, crossings) & 0x10;
  set_nz(c, c.a);
  if (c.a != 0) return clear(12);  // immune to the sword
  c.a = g.ram[zp(ram_map::kEnemyExists, c.x)];
  compare(c, c.a, 1);
  if (c.a != 1) return clear(20);  // not in a state to be hit
  in_frame<pl_sword_box>(g, 0xE68F);
  c.a = 0;
  g.ram[ram_map::kHitPending] = 0;
  c.y = g.ram[zp(ram_map::kEnemyType, c.x)];
  compare(c, c.y, 0x13);
  // This type and type 2 stop once box A is built and $0B is zero. The carry tells them apart: the
  // equal comparison leaves it set here, and type 2 clears it.
  if (c.y == 0x13) {
    c.cycles += 100 + crossings;
    return;
  }
  compare(c, c.y, 2);
  if (c.y == 2) {
    set_flag(c, kFlagC, false);
    c.cycles += 104 + crossings;
    return;
  }
  in_frame<sword_enemy_box>(g, 0xE6A0);
  in_frame<pl_overlap>(g, 0xE6A3);  // X = $10 from here on
  // Leaving the sword's box also drops the mark, so one action can hit again if the enemy comes
  // back into it.
  if (!carry(c)) return clear(173);
  const uint8_t type = g.ram[zp(ram_map::kEnemyType, c.x)];
  c.y = type;
  c.a = read_indexed(g, 0x6DD5, type, crossings) & 0x20;
  set_nz(c, c.a);
  if (c.a != 0) {  // the sword is deflected
    c.cycles += crossings;
    sword_deflect_le654(g);
    return;
  }
  c.a = 0;
  set_nz(c, 0);
  // m, p and v collect the cost of the type, action and bounce tests, and k that of the outcome.
  // An ordinary enemy knocked back adds 222 + 4 + 26 + 113 - 19 = 346.
  uint64_t m = 222;
  if (type == 1) {
    c.a = ram_indexed(g, ram_map::kEnemyStun, c.x, crossings);
    set_nz(c, c.a);
    // A type-1 object that is still stunned ignores the sword and returns with the carry clear.
    if (c.a != 0) {
      set_flag(c, kFlagC, false);
      c.cycles += 198 + crossings;
      return;
    }
    m = 227;
  }
  uint64_t p = 4;
  c.a = g.ram[ram_map::kHeroAction];
  compare(c, c.a, 8);
  if (c.a == 8) {
    c.a = g.ram[ram_map::kHeroY];
    compare(c, c.a, g.ram[zp(ram_map::kEnemyY, c.x)]);
    // Action 8 needs Hero level with the enemy or lower on the screen, where y is larger. Hero at
    // $60 against an enemy at $50 passes; against $70 the mark is cleared and nothing is hit.
    if (!carry(c)) return clear(m + 9);
    c.a = 0;
    set_nz(c, 0);
    g.ram[ram_map::kVelocityY] = 0;
    p = 22;
  }
  c.a = g.ram[zp(ram_map::kEnemyFlags, c.x)] & 0x20;
  set_nz(c, c.a);
  if (c.a != 0) {  // this swing already hit
    c.cycles += m + p - 11 + crossings;
    return;
  }
  // The mark is set before the damage, so later calls in this swing stop at the test above.
  c.a = g.ram[zp(ram_map::kEnemyFlags, c.x)] | 0x20;
  g.ram[zp(ram_map::kEnemyFlags, c.x)] = c.a;
  uint64_t v = 26;
  c.a = g.ram[ram_map::kHeroAction];
  compare(c, c.a, 9);
  const bool bounce = c.a == 9;
  if (bounce) {
    c.a = 0xFE;
    g.ram[ram_map::kVelocityY] = 0xFE;
    v = 36;
  }
  c.y = g.ram[ram_map::kAttackLevel];
  // This comes before pl_code37 on purpose of order: that routine then finds the stun non-zero and
  // doubles the knock-back.
  g.ram[static_cast<uint16_t>(ram_map::kEnemyStun + c.x)] = 0x30;
  g.ram[ram_map::kSoundRequest2] = 0x10;
  c.a = sub(c, g.ram[zp(ram_map::kEnemyHp, c.x)], read_indexed(g, 0xE66C, c.y, crossings));
  g.ram[zp(ram_map::kEnemyHp, c.x)] = c.a;
  const bool borrow = !carry(c);
  // Both tests are needed. With 6 points of damage, 6 hit points leave 0 without a borrow, and 4
  // leave $FE with one; either is fatal.
  const bool survives = c.a != 0 && !borrow;
  c.cycles += crossings;
  // LDA $A1,X; CMP #1 (items), then LDY $80; CPY #9 (the bounce) on the
  // enemy's way: A, Y and the flags come from these tests.
  c.a = type;
  compare(c, c.a, 1);
  if (survives) {
    if (type == 1) return sword_item_le755(g, m + p + v + 43);
    c.y = g.ram[ram_map::kHeroAction];
    compare(c, c.y, 9);
    uint64_t k = 50;
    // A bounce skips the knock-back. Otherwise pl_code37 also gives Hero his recoil, because $0B
    // was zeroed earlier on this path.
    if (!bounce) {
      in_frame<pl_code37>(g, 0xE749);
      k = 113;
    }
    set_flag(c, kFlagC, true);
    c.cycles += m + p + v + k - 19;
    return;
  }
  const uint64_t k = borrow ? 5 : 3;
  // Type 1 goes to the item routine whether or not its hit points ran out, so it does not reach
  // the enemy death code.
  if (type == 1) return sword_item_le755(g, m + p + v + k + 39);
  c.cycles += m + p + v + k + 14;
  routine_common::continue_at(g, kEnemyDeath);
}

void sword_deflect_le654(Game& g) {
  cpu::Cpu& c = g.cpu;
  // PLA; PLA: the routine returns to its caller's caller.
  routine_common::pull(g);
  // Two bytes make up one return address. They must go before pl_code37 is run, and its return
  // then skips the rest of the immediate caller.
  routine_common::pull(g);
  g.ram[ram_map::kSoundRequest] = 2;
  g.ram[ram_map::kHitPending] = 0;
  c.a = g.ram[ram_map::kHeroAction];
  compare(c, c.a, 9);
  if (c.a == 9) {  // Hero bounces up
    c.a = 0xFE;
    set_nz(c, c.a);
    g.ram[ram_map::kVelocityY] = 0xFE;
    c.cycles += 213;
    return;
  }
  c.cycles += 263;
  pl_code37(g);
}

void sword_item_le755(Game& g, uint64_t c_in) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[zp(ram_map::kEnemyItem, c.x)] & 0x7F;
  // CMP #8; BCC; CMP #14; BCC; CMP #16; BEQ; CMP #17; BEQ.
  uint64_t collect = 0;
  uint64_t keep = c_in;
  compare(c, c.a, 8);
  // Items 8 to 13, 16 and 17 are collected, while 0 to 7, 14, 15 and those above 17 stay. A zero
  // in collect can stand for "not collected" because the other assignments add at least 15 to the
  // cost.
  if (c.a >= 8) {
    compare(c, c.a, 14);
    if (c.a < 14) {
      collect = c_in + 15;
    } else {
      compare(c, c.a, 16);
      if (c.a == 16) {
        collect = c_in + 19;
      } else {
        compare(c, c.a, 17);
        if (c.a == 17) collect = c_in + 23;
      }
    }
    keep = c_in + 11;
  }
  if (collect != 0) {  // the sword collects the item
    c.cycles += collect - 27;
    routine_common::continue_at(g, kItemGet);
    return;
  }
  // This undoes the stun and sound that the blow has just set. A stun left on would make
  // pl_sword_hit ignore the object until it ran out.
  g.ram[static_cast<uint16_t>(ram_map::kEnemyStun + c.x)] = 0;
  g.ram[ram_map::kSoundRequest2] = 0;
  c.a = 0;
  set_nz(c, 0);
  c.cycles += keep;
}

// --- boxes -------------------------------------------------------------------------------

void pl_shield_box(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  g.ram[ram_map::kScratch0] = add(c, g.ram[ram_map::kHeroScreenX], 9);
  g.ram[ram_map::kRowOffset] = 13;
  c.y = g.ram[ram_map::kCrouching];
  // The crouching value picks from two adjacent two-byte tables, y offset and height, so it has to
  // be 0 or 1.
  g.ram[0x01] = add(c, g.ram[ram_map::kHeroY], read_indexed(g, 0xE971, c.y, crossings));
  g.ram[ram_map::kProbedTile] = read_indexed(g, 0xE973, c.y, crossings);
  // The right edge, with the carry of the y addition.
  c.a = adc(c, g.ram[ram_map::kScratch0], 13);
  uint64_t cycles = 0;
  if (carry(c)) {
    // $F6 is 255 - 9, matching the left offset. Hero at x = 240 puts the left edge at 249; 249 +
    // 13 overflows, so the width becomes 246 - 240 = 6 and the right edge 255.
    c.a = sub(c, 0xF6, g.ram[ram_map::kHeroScreenX]);  // the width to the screen edge
    g.ram[ram_map::kRowOffset] = c.a;
    cycles = kShieldClipCycles;
  }
  c.cycles += cycles + crossings;
}

void pl_sword_box(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  const uint8_t sword_x = g.ram[ram_map::kSwordX];
  routine_common::stack_leftover(g, sword_x);  // PHA ... PLA
  compare(c, sword_x, g.ram[ram_map::kHeroScreenX]);
  uint8_t side = 0;
  uint64_t cycles = 0;
  // A sword left of Hero takes the second x offset; an equal x counts as right of him.
  if (sword_x < g.ram[ram_map::kHeroScreenX]) {
    side = 1;
    cycles = 1;
  }
  g.ram[ram_map::kScratch0] = add(c, sword_x, read_indexed(g, 0xE99C, side, crossings));
  g.ram[ram_map::kRowOffset] = g.prg_byte(kSwordBoxWidth);
  const uint8_t action = g.ram[ram_map::kHeroAction];
  // Actions 8 and 9 share the second y offset and height, and the other actions use the first.
  // Only the cost tells 8 and 9 apart.
  c.y = (action == 8 || action == 9) ? 1 : 0;
  if (action == 9) {
    cycles += 3;
  } else if (action != 8) {
    cycles += 2;
  }
  g.ram[0x01] = add(c, g.ram[ram_map::kSwordY], read_indexed(g, 0xE99E, c.y, crossings));
  c.a = read_indexed(g, 0xE9A0, c.y, crossings);
  set_nz(c, c.a);
  g.ram[ram_map::kProbedTile] = c.a;
  c.cycles += cycles + crossings;
}

void pl_body_box(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  // The facing counts from 1, so 1 reads $E9D4 and 2 reads $E9D5. A zero would wrap the index to
  // 255.
  c.y = static_cast<uint8_t>(g.ram[ram_map::kFacing] - 1);
  const uint8_t offset = read_indexed(g, 0xE9D4, c.y, crossings);
  g.ram[ram_map::kScratch0] = add(c, add(c, offset, g.ram[ram_map::kHeroScreenX]), 8);
  g.ram[ram_map::kRowOffset] = 5;
  c.y = g.ram[ram_map::kCrouching];
  g.ram[0x01] = add(c, g.ram[ram_map::kHeroY], read_indexed(g, 0xE9D6, c.y, crossings));
  c.a = 12;
  set_nz(c, c.a);
  g.ram[ram_map::kProbedTile] = 12;
  c.cycles += crossings;
}

void check_shield_e5f3(Game& g) {
  cpu::Cpu& c = g.cpu;
  uint64_t crossings = 0;
  c.y = g.ram[zp(ram_map::kProjectileSpriteOffset, c.x)];
  g.ram[ram_map::kBoxB + 1] = add(c, ram_indexed(g, ram_map::kProjectileSpriteY, c.y, crossings), 9);
  // The projectile is tested as a strip one pixel high and up to 14 wide, nine pixels below its
  // sprite's y.
  g.ram[ram_map::kBoxB + 3] = 1;
  g.ram[ram_map::kBoxB] = ram_indexed(g, ram_map::kProjectileSpriteX, c.y, crossings);
  g.ram[ram_map::kBoxB + 2] = 14;
  // The right edge, with the carry of the y addition.
  c.a = adc(c, g.ram[ram_map::kBoxB], 14);
  uint64_t cycles = kShieldCheckCycles;
  if (carry(c)) {
    c.a = g.ram[ram_map::kBoxB] ^ 0xFF;
    set_nz(c, c.a);
    g.ram[ram_map::kBoxB + 2] = c.a;
    cycles = kShieldCheckClippedCycles;
  }
  c.cycles += cycles + crossings;
}

void pl_overlap(Game& g) {
  cpu::Cpu& c = g.cpu;
  auto& r = g.ram;
  // One axis: $0F = B - A + B's size; A = B's size + A's size; CMP $0F.
  const auto axis = [&](uint8_t a_at, uint8_t a_size, uint8_t b_at, uint8_t b_size) {
    // One unsigned comparison covers both sides. With A at 100, size 13, and B at 110, size 14,
    // $0F is 24 against 27, an overlap; B at 120 gives 34 and misses, and B at 80 wraps to 250 and
    // misses too. Touching edges count as overlap.
    r[0x0F] = add(c, sub(c, r[b_at], r[a_at]), r[b_size]);
    c.a = add(c, r[b_size], r[a_size]);
    compare(c, c.a, r[0x0F]);
    return carry(c);
  };
  uint64_t cycles = 0;
  // A failed vertical test leaves the carry clear, and that is already the answer, so the
  // horizontal test is skipped.
  if (axis(0x01, 0x03, 0x05, 0x07)) {
    cycles = kOverlapVerticalCycles;
    if (axis(0x00, 0x02, 0x04, 0x06)) cycles += kOverlapHorizontalCycles;
  }
  // Callers index the object's tables right after this, so X must be the slot again. The load
  // changes N and Z but not the carry.
  c.x = r[ram_map::kSlotNumber];
  set_nz(c, c.x);
  c.cycles += cycles;
}

// --- drawing -------------------------------------------------------------------------------

void pl_fairy_step(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[ram_map::kHeroFlags] & 6;
  set_nz(c, c.a);
  if (c.a != 0) return;  // the fairy is not drawn
  uint64_t crossings = 0;
  uint64_t cycles = kFairyDrawCycles;
  // An entry lasts eight frames and the bob repeats after 64: frame 42 gives 42 / 8 = 5.
  c.y = lsr(c, lsr(c, lsr(c, g.ram[ram_map::kFrameCounter]))) & 7;
  // Sprite y: $29 + 8, its carry kept into the bobbing offset.
  const uint8_t y8 = add(c, g.ram[ram_map::kHeroY], 8);
  g.ram[ram_map::kHeroSprites] = adc(c, y8, read_indexed(g, 0xEBB0, c.y, crossings));
  // The carry of the y addition is added too, so the sprite sits 12 or 13 pixels right of Hero's
  // screen x.
  g.ram[ram_map::kHeroSprites + 3] = adc(c, g.ram[ram_map::kHeroScreenX], 12);
  // Bit 2 of the frame counter moves to bit 1, so the tile swaps between $68 and $6A every four
  // frames.
  g.ram[ram_map::kHeroSprites + 1] = (lsr(c, g.ram[ram_map::kFrameCounter]) & 2) | 0x68;
  c.y = 1;
  c.a = g.ram[ram_map::kHitTimer];
  set_nz(c, c.a);
  if (c.a != 0) {  // blinking while Hero is invincible
    // The attribute steps every two timer counts: $20 gives 16 AND 3 = 0, and $1E gives 15 AND 3 =
    // 3. With the timer at zero it stays 1.
    c.a = lsr(c, c.a) & 3;
    c.y = c.a;
    set_nz(c, c.a);
    cycles += kFairyBlinkCycles;
  }
  g.ram[ram_map::kHeroSprites + 2] = c.y;
  c.cycles += cycles + crossings;
}

}  // namespace vl_core::player_traps
