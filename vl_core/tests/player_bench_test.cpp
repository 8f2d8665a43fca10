// The player family against 6502 reference code written from the routines'
// description: same entry state, called through a JSR once with the native
// routine and once as ROM code (table off, and the one routine untrapped);
// registers, RAM, the stack page, bus writes and cycles compared, and the
// native cycles against the described figures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/routine_common.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/player_enemy_reference.hpp"
#include "vl_core/tests/routine_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using namespace vl_core::tests::routine_bench;
namespace pl = vl_core::player_traps;
namespace ref = vl_core::tests::player_enemy_ref;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagV;
using vl_core::cpu::kFlagZ;

constexpr uint8_t kP = 0x24;     // I and bit 5
// Every bit but bit 4 is set, so a routine that counts on a clear carry or zero flag at entry, or
// leaks a flag it should have set itself, ends with registers or flags that differ from the
// reference.
constexpr uint8_t kPAll = 0xEF;  // N V bit5 D I Z C
// Used by the locked hero-hit cases, where carry must come out exactly as it went in; entering
// with it set makes a stray CLC or ADC show.
constexpr uint8_t kPC = 0x25;    // I, bit 5, C

// The static local is built on the first call and shared by all cases, so nothing a case needs may
// be kept in it; each case describes its whole entry state through its own setup.
const Rig& rig() {
  // Some paths leave the player family: the death check ends in the exit kill at $E18A and a sword
  // kill in the death routine at $E880. That is why the sideview and enemy tables are registered
  // beside the player's.
  static const Rig r{ref::fixed_image(),
                     {},
                     {vl_core::sideview_traps::register_sideview_traps, pl::register_player_traps,
                      vl_core::enemy_traps::register_enemy_traps}};
  return r;
}

using ref::sides;
using ref::state;
using ref::stub_calls;

// --- the description's figures ---------------------------------------------------------

constexpr uint64_t kStub = 39;
constexpr uint64_t kExitKillFree = 88;  // $E18A with every slot free
// The facing routine: 51, +1 when Y = 1. The reference spends 2 more.
constexpr uint64_t facing(bool right) { return 51 + (right ? 1 : 0); }
const std::string kFacingWhy =
    "$DC91: no code with its effects costs the stated 51; the reference's LDY #1, ADC, PHA, ADC, "
    "STA, PLA, SEC, SBC, STA, LDA, SBC, BPL, STY, DEY, RTS costs 53";
// This is 53 - 51 from kFacingWhy. If the reference or the stated figure changes, the string and
// this number have to change together.
constexpr int64_t kFacingExtra = 2;
// n runs of the facing routine, each reached by JSR in the reference.
Case& facings(Case& k, int n) { return n ? gap(k, kFacingExtra * n, true, kFacingWhy) : k; }
// pl_recoil's additions: the facing routine, then 0 when Hero moves away
// from the enemy, else 15 ($00 set) or 12.
constexpr uint64_t recoil_adds(bool right, bool away, bool strong) {
  // The facing cost is paid in every case, because the side of the enemy must be known before the
  // direction can be judged. Enemy right, not moving away, $00 set: 52 + 15 = 67; moving away
  // leaves 52 alone.
  return facing(right) + (away ? 0 : strong ? 15 : 12);
}
// pl_hero_hit's additions after its charge (recoil's included, $00 = 1).
struct Hit {
  // The numbers are path selectors and not cycles; hit_adds turns them into 37, 42 or 43. A
  // nonzero value also makes the hit lambda declare the drain gap.
  int drain = 0;  // 0 none (37), 1 drain (42), 2 the special type (43)
  // The defaults describe the plain hit: full damage, life left over, damage index below $52,
  // enemy to the right and Hero not moving away. A case names just the fields in which it departs
  // from that.
  bool halved = false, ran_out = false, high_index = false, right = true, away = false;
  // One cycle for each indexed read of $6DF9 or $6DD5 that leaves its page. With $6DF9 that starts
  // at type 7 ($6E00), with $6DD5 at type $2B ($6E00).
  int crossings = 0;
};
constexpr uint64_t hit_adds(const Hit& h) {
  // With the defaults this is 37 + 118 + 67 = 222. The recoil term passes strong = true because
  // the hit sets $00 to 1 before it runs the recoil.
  return (h.drain == 0 ? 37 : h.drain == 1 ? 42 : 43) + 118 + (h.halved ? 1 : 0) + (h.ran_out ? 11 : 0) +
         (h.high_index ? 1 : 0) + h.crossings + recoil_adds(h.right, h.away, true);
}
const std::string kDrainWhy =
    "$E2EF: the drain path's stated 5 cycles over the zero path do not fit the 21 bytes from "
    "$E305 to the JSR at $E31A (bit-4 test, the zero store and A = 1, $E9, $00); the reference's "
    "drain path costs 4 more";
// pl_code37's additions: $0B clear adds 54 and Hero's recoil ($00 = 0).
constexpr uint64_t code37_adds(bool b_clear, bool right, bool away, bool stunned) {
  // With $0B clear the facing routine is paid twice, once inside Hero's recoil and once for the
  // enemy. Enemy right, not away, not stunned: 54 + 64 + 52 = 170; with $0B set the same case
  // costs 52.
  return (b_clear ? 54 + recoil_adds(right, away, false) : 0) + facing(right) + (stunned ? 1 : 0);
}
// pl_sword_box's additions: +1 left of Hero ($047E below $CC), +3 for
// action 9, +2 for actions other than 8 and 9.
constexpr uint64_t sword_box_adds(bool left, uint8_t action) {
  // Action 0 left of Hero gives 1 + 2 = 3, action 9 left of Hero 1 + 3 = 4, action 8 right of Hero
  // 0.
  return (left ? 1 : 0) + (action == 9 ? 3 : action == 8 ? 0 : 2);
}

// --- cases ---------------------------------------------------------------------------------

std::vector<Case> move_cases() {
  Cases c;
  // Gravity of object 2 ($057F velocity, $03E8 fraction, $1B/$2B y).
  struct Grav {
    std::string name;
    // increment goes to $00 and limit to $02, the two inputs that the routine takes from its
    // caller; the other fields are the object's own state.
    uint8_t x, v, y_high, y, fraction, increment, limit;
    uint64_t adds;  // path and page crossings
    std::vector<uint8_t> want;  // y high, y, fraction, velocity
  };
  // The position moves by the velocity held at entry and the velocity changes afterwards: in the
  // second row y goes $FD + 5 = $102, and only then does $F0 + $20 carry and turn 5 into 6. A
  // velocity that lands on the limit zeroes the fraction and costs 11 more; a negative one costs 1
  // more.
  for (const Grav& t : std::vector<Grav>{
           {"down, below the limit", 2, 0x03, 0x01, 0x40, 0x10, 0x20, 0x05, 0, {0x01, 0x43, 0x30, 0x03}},
           {"down into the high byte, the fraction carries", 2, 0x05, 0x01, 0xFD, 0xF0, 0x20, 0x07, 0,
            {0x02, 0x02, 0x10, 0x06}},
           {"reaching the limit drops the fraction", 2, 0x03, 0x00, 0x20, 0xF0, 0x20, 0x04, 11, {0x00, 0x23, 0x00, 0x04}},
           {"upward", 2, 0xFC, 0x01, 0x10, 0x00, 0x30, 0x05, 1, {0x01, 0x0C, 0x30, 0xFC}},
           {"upward out of the high byte, rising to the limit", 2, 0xFE, 0x01, 0x01, 0xE0, 0x40, 0xFF, 12,
            {0x00, 0xFF, 0x00, 0xFF}},
           // $03E6 + $F0 and $057D + $F0 (read twice) cross pages.
           {"zero-page indices wrap (X = $F0)", 0xF0, 0x02, 0x03, 0x50, 0x00, 0x10, 0x09, 3, {0x03, 0x52, 0x10, 0x02}},
       }) {
    Case& k = c.add("gravity: " + t.name, 0xD19B, kJsr + 70 + t.adds,
                    state({regs(0x5A, t.x, 0x33, kP), at(static_cast<uint16_t>(ram_map::kHeroYHigh + t.x) & 0xFF, t.y_high),
                           at(static_cast<uint16_t>(ram_map::kHeroY + t.x) & 0xFF, t.y), at(ram_map::kYFraction + t.x, t.fraction),
                           at(ram_map::kVelocityY + t.x, t.v), at(ram_map::kScratch0, t.increment), at(ram_map::kRowOffset, t.limit)}));
    // The masks with $FF follow the 6502: a zero-page address indexed by X wraps inside page 0,
    // while the fraction and velocity are absolute addresses and run on into the next page. The
    // same split is used in the setup above.
    k.check = [t](const Game& g) {
      EXPECT_EQ(g.ram[(ram_map::kHeroYHigh + t.x) & 0xFF], t.want[0]);
      EXPECT_EQ(g.ram[(ram_map::kHeroY + t.x) & 0xFF], t.want[1]);
      EXPECT_EQ(g.ram[ram_map::kYFraction + t.x], t.want[2]);
      EXPECT_EQ(g.ram[ram_map::kVelocityY + t.x], t.want[3]);
    };
  }
  // The horizontal move of object X ($70+X in sixteenths).
  struct Move {
    // v is a signed speed in sixteenths of a pixel. Its low nibble moves the fraction and its high
    // nibble, sign extended, moves x and the page.
    std::string name;
    uint8_t x, v, page, pos, fraction;
    std::vector<uint8_t> want;  // page, x, fraction, A
  };
  // First row: $25 is 2 pixels and 5 sixteenths, so $C0 + $50 = $110 leaves $10 and a carry, and x
  // becomes $F0 + 2 + 1 = $F3. Leftward $D3 is -3 pixels plus 3 sixteenths: the fraction goes $10
  // + $30 = $40 and x $40 - 3 = $3D.
  for (const Move& t : std::vector<Move>{
           {"rightward, the fraction carries", 1, 0x25, 0x03, 0xF0, 0xC0, {0x03, 0xF3, 0x10, 0x03}},
           {"rightward across the page", 1, 0x31, 0x03, 0xFE, 0x00, {0x04, 0x01, 0x10, 0x03}},
           {"leftward", 1, 0xD3, 0x03, 0x40, 0x10, {0x03, 0x3D, 0x40, 0xFD}},
           {"leftward across the page", 1, 0xF0, 0x03, 0x00, 0x80, {0x02, 0xFF, 0x80, 0xFF}},
           {"zero-page indices wrap (X = $95)", 0x95, 0x20, 0x07, 0x10, 0x00, {0x07, 0x12, 0x00, 0x02}},
       }) {
    // The sign bit picks the leftward path, which costs 2 more for extending the sign into the
    // high byte.
    const bool left = t.v >= 0x80;
    // $03D6 + X crosses a page for X = $95.
    Case& k = c.add("xy move: " + t.name, 0xD1CE, kJsr + 108 + (left ? 2 : 0) + (t.x == 0x95 ? 1 : 0),
                    state({regs(0x11, t.x, 0x22, kPAll), at((ram_map::kHeroSpeed + t.x) & 0xFF, t.v),
                           at((ram_map::kHeroXPage + t.x) & 0xFF, t.page), at((ram_map::kHeroXLow + t.x) & 0xFF, t.pos),
                           at(ram_map::kXFraction + t.x, t.fraction)}));
    k.check = [t](const Game& g) {
      EXPECT_EQ(g.ram[(ram_map::kHeroXPage + t.x) & 0xFF], t.want[0]);
      EXPECT_EQ(g.ram[(ram_map::kHeroXLow + t.x) & 0xFF], t.want[1]);
      EXPECT_EQ(g.ram[ram_map::kXFraction + t.x], t.want[2]);
      // A returns the whole pixels moved, with the carry of the fraction counted in: 3 for the
      // first row, where the high nibble alone gives 2, and $FD for a move of 3 to the left.
      EXPECT_EQ(g.cpu.a, t.want[3]);
    };
  }
  // The death check always hands over: $D3E9 (alive) or $E18A (dies).
  auto death = [&](std::string name, uint64_t cost, Setup s) -> Case& {
    // No base state is supplied here, so each case has to set kDeathCounter and kHitTimer itself.
    return c.add("death check: " + name, 0xD3CC, kJsr + cost, std::move(s));
  };
  death("alive", 7 + kStub, state({regs(1, 2, 3, kP), at(ram_map::kDeathCounter, 0), at(ram_map::kHitTimer, 0)})).check = [](const Game& g) {
    EXPECT_EQ(stub_calls(g, ref::kD3E9), 1);
  };
  // kDeathCounter alone is not enough to die: while kHitTimer is nonzero the check still hands
  // over to $D3E9, 6 cycles later than in the living case.
  death("life out, still blinking", 13 + kStub, state({regs(1, 2, 3, kP), at(ram_map::kDeathCounter, 1), at(ram_map::kHitTimer, 5)})).check =
      [](const Game& g) { EXPECT_EQ(stub_calls(g, ref::kD3E9), 1); };
  // All six enemy slots are emptied so that the exit kill costs exactly kExitKillFree; an occupied
  // slot would make that figure wrong. The flags enter fully set to show that they have no part in
  // the decision.
  death("dies", 36 + kExitKillFree,
        state({regs(1, 2, 3, kPAll), at(ram_map::kDeathCounter, 2), at(ram_map::kHitTimer, 0), ram(ram_map::kEnemyExists, {0, 0, 0, 0, 0, 0}), at(ram_map::kSlotNumber, 3),
               at(ram_map::kSceneCount, 4)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kDeathCounter], 0);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest], 1);
    EXPECT_EQ(g.ram[ram_map::kBootStage], 2);
    EXPECT_EQ(g.ram[ram_map::kSceneCount], 5);  // the exit kill ran
    EXPECT_EQ(g.ppu.unit.mask, 0);
  };
  return c.v;
}

std::vector<Case> hit_cases() {
  Cases c;
  // The enemy in slot 1 ($A2 type) hits Hero; class from $6DF9, drain bit
  // 4 of $6DD5; $A7 = 0 (Hero moves neither way).
  auto base = [](uint8_t type, uint8_t klass, bool drain, std::vector<Setup> more) {
    // Noise surrounds the bits that matter. The class byte carries a high nibble of 3, which must
    // be masked off, and the drain byte is either $1F or $EF, so that the state of bit 4 and not
    // the value being nonzero picks the path.
    std::vector<Setup> s{regs(0x77, 1, 0x66, kP), at(ram_map::kEnemyType + 1, type), at(0x6DF9 + type, 0x30 | klass),
                         at(0x6DD5 + type, drain ? 0x1F : 0xEF), at(ram_map::kHitLock, 0), at(ram_map::kHalfDamage, 0), at(ram_map::kLifeLevel, 3),
                         at(ram_map::kLife, 0x60), at(ram_map::kDeathCounter, 0x02), at(ram_map::kCollision, 0xF0), at(ram_map::kDamageFlags, 0x81), sides(1, true)};
    // The extra setups go last so that they win over the defaults; a case that passes kLife $5E
    // replaces the $60 written above.
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  auto hit = [&](std::string name, const Hit& h, Setup s) -> Case& {
    // The 36 is the charge that even a locked hit pays. A plain hit comes to 36 + 222 = 258, plus
    // the JSR.
    Case& k = c.add("hero hit: " + name, 0xE2EF, kJsr + 36 + hit_adds(h), std::move(s));
    // The stated drain path is 5 or 6 over the zero path and the reference manages it in one less,
    // hence -1: a positive gap means that the reference is dearer, a negative one that it is
    // cheaper.
    if (h.drain) gap(k, -1, false, kDrainWhy);
    // One facing run, inside the recoil. It is paid even when Hero moves away, so every unlocked
    // hit needs this gap.
    return facings(k, 1);
  };
  // Class 2, level 3: index 19, damage $15.
  hit("no drain, life above the damage", {}, base(3, 2, false, {})).check = [](const Game& g) {
    // The damage index is class * 8 + level, here 2 * 8 + 3 = 19, and $60 - $15 leaves $4B.
    EXPECT_EQ(g.ram[ram_map::kLife], 0x60 - 0x15);
    EXPECT_EQ(g.ram[ram_map::kDamage], 0x15);
    EXPECT_EQ(g.ram[ram_map::kDrainLeft], 0);
    // Bit 6 is added to the $81 already there; the other bits must survive.
    EXPECT_EQ(g.ram[ram_map::kDamageFlags], 0xC1);
    EXPECT_EQ(g.ram[ram_map::kHitTimer], 0x20);
    EXPECT_EQ(g.ram[ram_map::kHitLock], 4);
    EXPECT_EQ(g.ram[ram_map::kVelocityY], 0xFE);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest5], 1);
    EXPECT_EQ(g.ram[ram_map::kCollision], 0xF0 & 0xFB);
    EXPECT_EQ(g.cpu.a, 0xFE);
    EXPECT_EQ(g.cpu.y, 0);
    EXPECT_EQ(g.cpu.p & (kFlagN | kFlagC | kFlagZ), kFlagN | kFlagC);
  };
  // Class 1, level 0: index 8, damage $5E; a life of $5E ends at 0.
  hit("drain, life equal to the damage", {.drain = 1},
      base(4, 1, true, {at(ram_map::kLifeLevel, 0), at(ram_map::kLife, 0x5E)}))
      .check = [](const Game& g) {
    // An exact zero is not a loss: there is no borrow, so kDeathCounter keeps its 2 and the 11
    // cycles of the ran-out path are not paid.
    EXPECT_EQ(g.ram[ram_map::kLife], 0);
    EXPECT_EQ(g.ram[ram_map::kDeathCounter], 2);
    EXPECT_EQ(g.ram[ram_map::kDrainLeft], 0x04);  // the immediate at $E2FE
  };
  // Class 3, level 7: index 31, damage $38 against a life of $10.
  hit("drain of the type at $E300, life below the damage", {.drain = 2, .ran_out = true},
      base(5, 3, true, {at(ram_map::kLifeLevel, 7), at(ram_map::kLife, 0x10)}))
      .check = [](const Game& g) {
    // $10 - $38 borrows, so life is held at 0 instead of wrapping to $D8, and kDeathCounter goes
    // from 2 to 3.
    EXPECT_EQ(g.ram[ram_map::kLife], 0);
    EXPECT_EQ(g.ram[ram_map::kDeathCounter], 3);
    EXPECT_EQ(g.ram[ram_map::kDrainLeft], 0x09);  // the immediate at $E304
    EXPECT_EQ(g.cpu.p & (kFlagN | kFlagC), kFlagN | kFlagC);
  };
  // The type compare comes before the drain test (the immediates fix the
  // order), so the reference's zero path costs one more for that type.
  Case& special = hit("the type at $E300 without the drain bit", {.drain = 0}, base(5, 3, false, {}));
  // The extra cycle belongs to the reference alone: the native routine still charges 37 for this
  // type, so hit_adds gets drain = 0 and the difference is declared here.
  gap(special, 1, false,
      "$E2EF: the type compare at $E2FF precedes the drain test, so the zero path of the type at $E300 costs 1 more "
      "than the stated 37");
  // $15 halves to $0A with the odd bit dropped, which leaves $56. Y comes back holding
  // kHalfDamage, 1 here and 0 in the plain case.
  hit("$070F halves the damage", {.halved = true}, base(3, 2, false, {at(ram_map::kHalfDamage, 1)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kLife], 0x60 - 0x15 / 2);
    EXPECT_EQ(g.cpu.y, 1);
  };
  // Class 10, level 2: index $52 reads $E300 (the CPY operand, 5), across the page.
  hit("damage index $52 crosses the table's page", {.high_index = true}, base(6, 10, false, {at(ram_map::kLifeLevel, 2)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kDamage], 0x05); };
  // 10 * 8 + 1 = $51 is the last index before the page ends and reads the byte at $E2FF. That is
  // the opcode of the immediate CPY, $C0, so life starts at $F0 to stay above the damage.
  hit("damage index $51 stays in the page", {}, base(6, 10, false, {at(ram_map::kLifeLevel, 1), at(ram_map::kLife, 0xF0)}));
  // The largest index that the masked class and a level up to 7 can form, 15 * 8 + 7 = 127. It
  // reads well past the table into code bytes, and the native routine has to fetch the same byte
  // from ROM.
  hit("class 15, level 7: index $7F", {.ran_out = true, .high_index = true}, base(6, 15, false, {at(ram_map::kLifeLevel, 7)}));
  hit("Hero moves away from the enemy: no recoil", {.away = true}, base(3, 2, false, {at(ram_map::kCollision, 0x02)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kHeroSpeed], pattern(0x70)); };
  // This side comes 1 cycle cheaper, since the facing routine returns Y = 1 only for an enemy on
  // the right.
  hit("enemy left of Hero", {.right = false}, base(3, 2, false, {sides(1, false)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kHeroSpeed], 0xD0);  // $E36C + 3: the strong pair
  };
  // $6DF9 + 7 = $6E00 is the first address on the next page; type 6 still reads $6DFF.
  hit("type 7 reads $6DF9 across a page", {.crossings = 1}, base(7, 2, false, {}));
  // $6DD5 + $2B = $6E00, and $6DF9 + $2B lies on that page too, so both reads pay a cycle.
  hit("type $2B reads $6DD5 across a page too", {.drain = 1, .crossings = 2}, base(0x2B, 2, true, {}));
  // The drain amounts and the special type are operands inside the ROM code. These three patch
  // cases hold the native routine to reading them from the image; a constant in C++ would miss the
  // changed byte.
  hit("$E2FE patched", {.drain = 1}, base(4, 2, true, {patch(0xE2FE, 0x22)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kDrainLeft], 0x22);
  };
  // Type 4 normally drains through $E2FE. With the compare operand changed to 4 it has to take the
  // other branch and the amount at $E304, which also moves its cost from 42 to 43.
  hit("$E300 patched to type 4", {.drain = 2}, base(4, 2, true, {patch(0xE300, 0x04)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kDrainLeft], 0x09);
  };
  hit("$E304 patched", {.drain = 2}, base(5, 2, true, {patch(0xE304, 0x33)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kDrainLeft], 0x33);
  };
  // The hit lock: only A, Y, P and $0C change, for the charge alone.
  for (uint8_t type : {3, 7}) {
    // Type 7 still pays for its page crossing, because the class is read from $6DF9 before the
    // lock is looked at. $6DD5 is not reached, so no second crossing can occur.
    Case& k = c.add(fmt::format("hero hit: locked, type {}", type), 0xE2EF, kJsr + 36 + (type >= 7 ? 1 : 0),
                    base(type, 2, true, {at(ram_map::kHitLock, 3), regs(0x77, 1, 0x66, kPC)}));
    k.check = [type](const Game& g) {
      EXPECT_EQ(g.cpu.a, 3);
      EXPECT_EQ(g.cpu.y, type);
      EXPECT_EQ(g.cpu.p & (kFlagN | kFlagZ | kFlagC), kFlagC);
      // The class, $32 with its high nibble masked off, is already stored when the lock ends the
      // routine, so kDamage is written although no damage is done.
      EXPECT_EQ(g.ram[ram_map::kDamage], 2);
      EXPECT_EQ(g.ram[ram_map::kLife], 0x60);
      EXPECT_EQ(g.ram[ram_map::kHitLock], 3);
      // pattern(address) is the fill value of a RAM cell that no setup touched; finding it here
      // shows that the sound request and $00 were never written.
      EXPECT_EQ(g.ram[ram_map::kSoundRequest5], pattern(0xE9));
      EXPECT_EQ(g.ram[ram_map::kScratch0], pattern(0x00));
    };
  }

  // Recoil and knock-back of the enemy in slot 1.
  struct Recoil {
    std::string name;
    bool right, strong;
    uint8_t a7;
    uint8_t want70;
  };
  // The bit of $A7 that counts depends on the side: bit 1 for an enemy on the right, bit 0 for one
  // on the left. $FC has neither bit set, so it recoils despite its other bits, while $FD has bit
  // 0 and does not. $D0 and $E8 are -$30 and -$18.
  for (const Recoil& r : std::vector<Recoil>{{"Hero moves away (right)", true, true, 0x02, 0},
                                             {"enemy right, $00 set", true, true, 0x00, 0x30},
                                             {"enemy right, $00 clear", true, false, 0x00, 0x18},
                                             {"enemy left, $00 set", false, true, 0x00, 0xD0},
                                             {"enemy left, $00 clear", false, false, 0xFC, 0xE8},
                                             {"Hero moves away (left)", false, false, 0xFD, 0}}) {
    // Must agree with the table above: these are the two values whose relevant bit is set for the
    // side they are paired with. A new row with another value needs this line changed.
    const bool away = r.a7 == 0x02 || r.a7 == 0xFD;
    Case& k = c.add("recoil: " + r.name, 0xE399, kJsr + 43 + recoil_adds(r.right, away, r.strong),
                    state({regs(0x10, 1, 0x20, kPAll), at(ram_map::kCollision, r.a7), at(ram_map::kScratch0, r.strong ? 1 : 0), at(ram_map::kEnemyFacing + 1, 0x2A),
                           sides(1, r.right)}));
    facings(k, 1);
    k.check = [r, away](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kEnemyFacing + 1], 0x2A);  // the facing byte is put back
      if (away) {
        // A is left with the facing byte that was just put back, since the path ends right after
        // restoring it.
        EXPECT_EQ(g.cpu.a, 0x2A);
      } else {
        EXPECT_EQ(g.ram[ram_map::kHeroSpeed], r.want70);
      }
    };
  }
  struct Knock {
    std::string name;
    bool b_clear, right, stunned;
    uint8_t want;
  };
  // Being stunned doubles the speed, $10 to $20; on the left the doubled value is $E0, which is
  // -$20. The rows with $0B clear expect the same enemy speeds, so Hero's recoil running first
  // must not disturb the enemy's part.
  for (const Knock& t : std::vector<Knock>{{"$0B set, enemy right", false, true, false, 0x10},
                                           {"$0B set, stunned: doubled", false, true, true, 0x20},
                                           {"$0B set, enemy left, stunned", false, false, true, 0xE0},
                                           {"$0B clear: Hero's recoil first", true, true, false, 0x10},
                                           {"$0B clear, enemy left, stunned", true, false, true, 0xE0}}) {
    Case& k = c.add("knock-back: " + t.name, 0xE371, kJsr + 58 + code37_adds(t.b_clear, t.right, false, t.stunned),
                    state({regs(0x10, 1, 0x20, kP), at(ram_map::kHitPending, t.b_clear ? 0 : 5), at(ram_map::kCollision, 0), at(ram_map::kEnemyFacing + 1, 0x2A),
                           at(ram_map::kEnemyStun + 1, t.stunned ? 9 : 0), sides(1, t.right)}));
    // Hero's recoil runs the facing routine and the enemy's knock-back runs it again, so a clear
    // $0B doubles the gap.
    facings(k, t.b_clear ? 2 : 1);
    k.check = [t](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kKnockback + 1], t.want);
      EXPECT_EQ(g.cpu.y, t.stunned ? 9 : 0);
      if (t.b_clear) {
        EXPECT_EQ(g.ram[ram_map::kRecoilTimer], 0x18);
      }
    };
  }
  return c.v;
}

// The projectile in slot 2 against Hero's boxes. Hero's body box is ($8B,
// $9A, 5, 12) and his shield box ($89, $94, 13, $10); the projectile's box
// is (x, y + 9, 14, 1) from its sprite at $0210 + $93.
std::vector<Case> projectile_cases() {
  Cases c;
  // The sprite entry is found at $0210 plus the slot's offset: $10 + $10 = 32 bytes into the
  // buffer, with y in its first byte and x in its fourth. Changing the offset means moving both.
  auto base = [](uint8_t type, uint8_t y, uint8_t x, std::vector<Setup> more) {
    std::vector<Setup> s{regs(0x44, 2, 0x55, kP), at(ram_map::kSlotNumber, 2), at(ram_map::kEnemyType + 2, type), at(ram_map::kReflectOn, 0), at(ram_map::kProjectileSpriteOffset + 2, 0x10),
                         at(ram_map::kSpriteBuffer + 32, y), at(ram_map::kSpriteBuffer + 35, x), at(ram_map::kHeroScreenX, 0x80), at(ram_map::kHeroY, 0x90), at(ram_map::kCrouching, 0),
                         at(ram_map::kFacing, 1), at(ram_map::kHitLock, 2), at(ram_map::kEnemyCounter + 2, 0), at(ram_map::kHitPending, 7), at(ram_map::kCollision, 0),
                         at(ram_map::kEnemyFacing + 2, 0x11), at(ram_map::kEnemyStun + 2, 0), sides(2, true), at(ram_map::kVelocityY, 0xFD)};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  // The cost of building the projectile's box when it is not clipped, paid once for each of the
  // two tests. The clipped form costs 54, as the projectile box cases below measure on their own.
  constexpr uint64_t kCheck = 47;
  auto p39 = [&](std::string name, uint64_t adds, int n, Setup s) -> Case& {
    return facings(c.add("projectile: " + name, 0xE558, kJsr + 140 + adds, std::move(s)), n);
  };
  // The front test hits: $EC = 2, then pl_code37 with $0B = 0 (Hero's recoil, $00 = 0).
  const uint64_t front37 = code37_adds(true, true, false, false);
  // Type $30 alone would skip this first test; kReflectOn brings it back. The projectile's box
  // starts at ($8C, $9C) and lies within both ranges of the body box. The sum is 140 + 56 + 47 +
  // 43 + 170 = 456 before the JSR.
  p39("$0710 set, the front test hits", 123 - 67 + kCheck + 43 + front37, 2,
      base(0x30, 0x93, 0x8C, {at(ram_map::kReflectOn, 1)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kSoundRequest], 2);
    EXPECT_EQ(g.ram[ram_map::kHitPending], 0);
    EXPECT_EQ(g.ram[ram_map::kRecoilTimer], 0x18);
  };
  // $16 is the last type that takes the first test without kReflectOn, and finding that out costs
  // 7 more than seeing the flag set.
  p39("type below $17, the front test hits", 130 - 67 + kCheck + 43 + front37, 2, base(0x16, 0x93, 0x8C, {}));
  // $17 is the first type to skip the body box, so a single box check is paid. The sprite's y of
  // $40 puts its box at $49, far above Hero.
  p39("type $17: the body test alone, a miss", 131 - 131 + kCheck, 0, base(0x17, 0x40, 0x8C, {}));
  p39("both tests miss", 130 + 119 - 131 + 2 * kCheck, 0, base(0x03, 0x40, 0x8C, {}));
  // Front: vertical pass, horizontal miss (+40); shield: hit (+43); Hero
  // locked (the hit adds nothing), $0444 + X below 2.
  p39("shield hit, Hero locked, $0446 below 2", 130 + 119 - 79 + 2 * kCheck + 40 + 43, 0,
      base(0x03, 0x93, 0x92, {}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.cpu.p & (kFlagN | kFlagC), kFlagN);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest], pattern(0xEC));
  };
  // $057D doubled ($FD -> $FA, carry set into the facing routine); $70 = $E556 + Y.
  p39("shield hit, $0446 = 2: knocked back", 130 + 119 - 61 + 2 * kCheck + 40 + 43 + facing(true), 1,
      base(0x03, 0x93, 0x92, {at(ram_map::kEnemyCounter + 2, 2)}))
      .check = [](const Game& g) {
    // $FD is doubled as a shift to $FA, so an upward speed becomes twice as fast instead of being
    // replaced.
    EXPECT_EQ(g.ram[ram_map::kVelocityY], 0xFA);
    EXPECT_EQ(g.ram[ram_map::kHeroSpeed], 0x1C);
    EXPECT_EQ(g.ram[ram_map::kEnemyFacing + 2], 2);  // the new facing byte is kept
  };
  // Damage and knock-back both run: hit_adds({}) = 222 covers the hit with its own recoil, then
  // facing(true) the later push, so the facing gap counts twice. Life starts at $F0 so that it
  // does not run out and add 11.
  p39("shield hit, Hero unlocked", 130 + 119 - 61 + 2 * kCheck + 40 + 43 + hit_adds({}) + facing(true), 2,
      base(0x03, 0x93, 0x92,
           {at(ram_map::kEnemyCounter + 2, 2), at(ram_map::kHitLock, 0), at(0x6DF9 + 3, 0x02), at(0x6DD5 + 3, 0), at(ram_map::kLifeLevel, 0), at(ram_map::kLife, 0xF0),
            at(ram_map::kHalfDamage, 0)}));
  // A sprite at x $F8 with the y addition's carry: $04 + 14 + 1 passes 255.
  p39("clipped projectile boxes, both miss", 130 + 119 - 131 + 2 * 54, 0, base(0x03, 0xF8, 0xF8, {}));
  return c.v;
}

// Hero's sword against the enemy in slot 1: the sword box from $047E/$0480,
// the enemy's box from $6E1D + type (box 0: 2, 12, 4, 24 with $CD = $60).
std::vector<Case> sword_cases() {
  Cases c;
  // The defaults describe a hit that an enemy survives: sword out, state 1, boxes overlapping, bit
  // 5 of the flags clear, $10 hit points against a damage of 3. The bytes $AF and $CF have many
  // bits set but not the sword-proof bit 4 and the deflecting bit 5.
  auto base = [](uint8_t type, std::vector<Setup> more) {
    std::vector<Setup> s{regs(0x5A, 1, 0x6B, kP), at(ram_map::kEnemyType + 1, type), at(ram_map::kSwordY, 0x7E), at(ram_map::kSwordX, 0x50),
                         at(ram_map::kHeroScreenX, 0x70), at(ram_map::kEnemyScreenX, 0x60), at(ram_map::kHeroAction, 0), at(ram_map::kEnemyY + 1, 0x80), at(ram_map::kHeroY, 0x70),
                         at(ram_map::kEnemyExists + 1, 1), at(ram_map::kEnemyFlags + 1, 0x0F), at(ram_map::kEnemyHp + 1, 0x10), at(ram_map::kEnemyStun + 1, 0), at(ram_map::kAttackLevel, 2),
                         at(0x6E41 + type, 0xAF), at(0x6DD5 + type, 0xCF), at(0x6E1D + type, 0), at(ram_map::kEnemyItem + 1, 0x03),
                         at(ram_map::kHitPending, 4), at(ram_map::kCollision, 0), at(ram_map::kEnemyFacing + 1, 1), sides(1, true), at(ram_map::kSlotNumber, 1),
                         at(0x6DF9 + type, 0x02), ram(ram_map::kKillsEasy, {0, 0, 0})};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  const uint64_t sb = sword_box_adds(true, 0);  // $047E $50 < $CC $70, action 0
  // 68 builds the enemy's box without clipping; clipping adds 7, as with the other boxes. 43 is
  // what the box test adds when both axes overlap, the same figure as in the box test cases.
  const uint64_t ebox = 68, kOverlap = 43;
  const uint64_t reach = sb + ebox + kOverlap;  // paths past the box test
  auto sword = [&](std::string name, uint64_t adds, Setup s) -> Case& {
    return c.add("sword: " + name, 0xE677, kJsr + 27 + adds, std::move(s));
  };
  // The base flags have bit 5 clear already, so this check mainly shows that the other bits stay
  // and that A ends with the stored value. The first sword case starts from $2F to see the bit
  // really go.
  auto bit5_cleared = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyFlags + 1], 0x0F & 0xDF);
    EXPECT_EQ(g.cpu.a, 0x0F & 0xDF);
  };
  sword("no sword out ($0480 = $F8) clears bit 5", 0, base(3, {at(ram_map::kSwordY, 0xF8), at(ram_map::kEnemyFlags + 1, 0x2F)})).check =
      [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kEnemyFlags + 1], 0x0F); };
  // $10 sets bit 4 alone, which is enough to end the routine before any box is built; hence a cost
  // of 12 with no sword box in it.
  sword("sword-proof type", 12, base(3, {at(0x6E41 + 3, 0x10)})).check = bit5_cleared;
  // $6E41 + $C0 = $6F01 lies on another page than the table's start, which is the one cycle over
  // the case before.
  sword("sword-proof type $C0 reads $6E41 across a page", 13, base(0xC0, {at(0x6E41 + 0xC0, 0x10)}));
  sword("enemy not in state 1", 20, base(3, {at(ram_map::kEnemyExists + 1, 2)})).check = bit5_cleared;
  // The sword box is built and $0B cleared, but the enemy's box is not: the type decides first, so
  // the sum holds sb and no ebox.
  sword("type $13", 100 + sb, base(0x13, {})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kHitPending], 0);
    EXPECT_EQ(g.cpu.p & kFlagZ, kFlagZ);
  };
  sword("type 2", 104 + sb, base(2, {})).check = [](const Game& g) {
    EXPECT_EQ(g.cpu.p & (kFlagZ | kFlagC | kFlagN), kFlagZ);
  };
  sword("no overlap (vertical)", 173 + sb + ebox, base(3, {at(ram_map::kSwordY, 0x20)})).check = bit5_cleared;
  // The vertical test comes first. The sword's y still fits, so the horizontal part is reached and
  // its 40 cycles are paid, while the vertical miss above stops before them.
  sword("no overlap (horizontal), action 8", 173 + sword_box_adds(true, 8) + ebox + 40,
        base(3, {at(ram_map::kSwordX, 0x10), at(ram_map::kHeroAction, 8), at(ram_map::kSwordY, 0x7A)}));
  // The box starts at $F8 + 2 = $FA and its 12 pixels would pass 255, so the width is cut to $FA ^
  // $FF = 5.
  sword("no overlap, the enemy box clipped at 255", 173 + sb + 75, base(3, {at(ram_map::kSwordY, 0x20), at(ram_map::kEnemyScreenX, 0xF8)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kBoxB + 2], 0xFA ^ 0xFF); };
  sword("sword right of Hero, no overlap", 173 + sword_box_adds(false, 0) + ebox,
        base(3, {at(ram_map::kSwordX, 0x90), at(ram_map::kSwordY, 0x20)}));
  // Deflection drops the caller's return address: the call comes back to
  // the caller's caller.
  Case& bounce = sword("deflected, action 9: Hero bounces", kOuterJsr + 213 + sword_box_adds(true, 9) + ebox + kOverlap,
                       base(3, {at(0x6DD5 + 3, 0x20), at(ram_map::kHeroAction, 9), at(ram_map::kSwordY, 0x7A)}));
  // The routine is entered from a caller that was itself called, because it drops one return
  // address. Without the outer call the RTS would pull bytes that nobody pushed.
  bounce.nested = true;
  bounce.check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kVelocityY], 0xFE);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest], 2);
    // Both return addresses are gone from the stack: one dropped by the deflection and one used by
    // its RTS.
    EXPECT_EQ(g.cpu.s, 0xFD);
  };
  Case& knock = sword("deflected: Hero knocked back", kOuterJsr + 263 + reach + code37_adds(true, true, false, false),
                      base(3, {at(0x6DD5 + 3, 0x20)}));
  knock.nested = true;
  // The deflection pushes Hero back through the knock-back routine with $0B clear, so the facing
  // routine runs for Hero and for the enemy.
  facings(knock, 2);
  // Items (type 1): stunned, or m = 227.
  sword("stunned item", 198 + reach, base(1, {at(ram_map::kEnemyStun + 1, 5)})).check = [](const Game& g) {
    EXPECT_EQ(g.cpu.a, 5);
    EXPECT_EQ(g.cpu.p & kFlagC, 0);
  };
  // Hits (m = 222): action 8 (p = 22 when Hero is not above), else p = 4;
  // v = 36 for action 9, else 26.
  const uint64_t m = 222;
  // One pixel above the enemy's $80 is enough to refuse the hit; the routine leaves with 9 instead
  // of 22 and no damage is done.
  sword("action 8, Hero above the enemy", m + 9 + sword_box_adds(true, 8) + ebox + kOverlap,
        base(3, {at(ram_map::kHeroAction, 8), at(ram_map::kHeroY, 0x7F), at(ram_map::kSwordY, 0x7A)}))
      .check = bit5_cleared;
  // Bit 5 of the flags marks an enemy already hit in this swing. The paths that find no contact
  // clear it, which is what lets a later swing hurt the enemy again.
  sword("second hit in one swing", m + 4 - 11 + reach, base(3, {at(ram_map::kEnemyFlags + 1, 0x20)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyHp + 1], 0x10);  // no damage
    EXPECT_EQ(g.cpu.a, 0x20);
  };
  // The knock-back is costed with $0B clear although the setup puts 4 there, since the sword path
  // zeroes it first. It is costed as stunned too: the hit stores the stun of $30 before the
  // knock-back reads it. In all 27 + 346 + 114 + 171 = 658.
  Case& survive = sword("hit, survives: knock-back", m + 4 + 26 + 113 - 19 + reach + code37_adds(true, true, false, true),
                        base(3, {}));
  facings(survive, 2);
  survive.check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyHp + 1], 0x10 - 3);
    EXPECT_EQ(g.ram[ram_map::kEnemyFlags + 1], 0x2F);
    EXPECT_EQ(g.ram[ram_map::kEnemyStun + 1], 0x30);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest2], 0x10);
    EXPECT_EQ(g.cpu.p & kFlagC, kFlagC);
  };
  // Action 9 ends in the bounce instead of the knock-back, so no facing run is paid and no gap is
  // declared, and Hero's vertical speed becomes $FE.
  sword("hit, survives, action 9 bounces", m + 4 + 36 + 50 - 19 + sword_box_adds(true, 9) + ebox + kOverlap,
        base(3, {at(ram_map::kHeroAction, 9), at(ram_map::kSwordY, 0x7A)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kVelocityY], 0xFE); };
  facings(sword("action 8 under the enemy: $057D = 0", m + 22 + 26 + 113 - 19 + sword_box_adds(true, 8) + ebox +
                                                          kOverlap + code37_adds(true, true, false, true),
                 base(3, {at(ram_map::kHeroAction, 8), at(ram_map::kSwordY, 0x7A), at(ram_map::kHeroY, 0x90)})),
          2);
  // Kills leave ContinueAt $E880: the death routine (drop group 0) runs.
  constexpr uint64_t kDeath0 = 24 + 36;
  sword("kill: hit points equal to the damage", m + 4 + 26 + 3 + 14 + reach + kDeath0, base(3, {at(ram_map::kEnemyHp + 1, 3)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyExists + 1], 2);  // dying
    EXPECT_EQ(g.ram[ram_map::kEnemyHp + 1], 0);
  };
  // 1 - 3 borrows and costs 5 where the exact zero above costs 3; both must count as dead.
  sword("kill by a borrow", m + 4 + 26 + 5 + 14 + reach + kDeath0, base(3, {at(ram_map::kEnemyHp + 1, 1)}));
  // Costed like the exact zero, with 3 and not the 5 of a borrow, for $10 hit points at this
  // level.
  sword("attack level 7", m + 4 + 26 + 3 + 14 + reach + kDeath0, base(3, {at(ram_map::kEnemyHp + 1, 0x10), at(ram_map::kAttackLevel, 7)}));
  // Items: the kind in $B0 (low 7 bits).
  struct Item {
    uint8_t kind;
    // Signed, because a collected item leaves the common path early: kind $08 has 15 - 27 = -12.
    // It is added to an unsigned sum, where the wrap-around still gives the right total as long as
    // that total is positive.
    int64_t tail;  // on c
    bool collected;
  };
  const uint64_t mi = 227;
  // $87 has to behave as kind 7, since bit 7 is not part of the kind. The other rows sit at the
  // borders: $08 to $0D is collected, $0E and $0F are not, $10 and $11 are, $12 is not.
  for (const Item& it : std::vector<Item>{{0x03, 0, false},
                                          {0x87, 0, false},
                                          {0x08, 15 - 27, true},
                                          {0x0D, 15 - 27, true},
                                          {0x0E, 11, false},
                                          {0x0F, 11, false},
                                          {0x10, 19 - 27, true},
                                          {0x11, 23 - 27, true},
                                          {0x12, 11, false}}) {
    // A collected item goes on into the stub at $E771, so kStub is added for it. Kind $08: 227 + 4
    // + 26 + 43 - 12 + 114 + 39 = 441.
    const uint64_t cost = mi + 4 + 26 + 43 + it.tail + reach + (it.collected ? kStub : 0);
    Case& k = sword(fmt::format("item of kind {:02X} hit", it.kind), cost, base(1, {at(ram_map::kEnemyItem + 1, it.kind)}));
    // An item that is hit but not collected keeps its stun at 0, unlike an enemy, whose stun
    // becomes $30.
    k.check = [it](const Game& g) {
      EXPECT_EQ(stub_calls(g, ref::kE771), it.collected ? 1 : 0);
      if (!it.collected) {
        EXPECT_EQ(g.ram[ram_map::kEnemyStun + 1], 0);
      }
    };
  }
  // 2 - 3 borrows, so the 5 of that path appears again, but an item ends with a tail of its own
  // and does not run the death routine that kills add.
  sword("item destroyed: kind 3, hit points 2", mi + 4 + 26 + 5 + 39 + reach, base(1, {at(ram_map::kEnemyHp + 1, 2)}));
  return c.v;
}

std::vector<Case> box_cases() {
  Cases c;
  struct Sword {
    std::string name;
    uint8_t sword_x, action;
    bool patched;
  };
  // The comparison with Hero's x is strict: a sword at $70 with Hero at $70 counts as not left.
  // The last row changes the width operand in ROM, which the native code must read from there.
  for (const Sword& t : std::vector<Sword>{{"right of Hero, action 0", 0x90, 0, false},
                                           {"left of Hero, action 8", 0x50, 8, false},
                                           {"left of Hero, action 9", 0x50, 9, false},
                                           {"at Hero's x, action 2", 0x70, 2, false},
                                           {"patched width at $E9B5", 0x90, 0, true}}) {
    Case& k = c.add("sword box: " + t.name, 0xE9A2, kJsr + 71 + sword_box_adds(t.sword_x < 0x70, t.action),
                    state({regs(0x12, 3, 0x34, kPAll), at(ram_map::kSwordX, t.sword_x), at(ram_map::kSwordY, 0x60), at(ram_map::kHeroScreenX, 0x70),
                           at(ram_map::kHeroAction, t.action), t.patched ? patch(0xE9B5, 0x1C) : Setup([](Game&) {})}));
    k.check = [t](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kRowOffset], t.patched ? 0x1C : 0x10);
      // After the return S is back at its entry value. The JSR used the bytes at S and S - 1, so
      // the PHA wrote to S - 2, and since the stack page is compared the native routine has to
      // leave the same byte behind.
      EXPECT_EQ(g.ram[0x0100 + ((g.cpu.s - 2) & 0xFF)], t.sword_x);  // left by PHA/PLA inside the call
    };
  }
  for (uint8_t row : {0, 1}) {
    c.add(fmt::format("shield box: row {}", row), 0xE975, kJsr + 52,
          state({regs(0x12, 3, 0x34, kPAll), at(ram_map::kHeroScreenX, 0x40), at(ram_map::kHeroY, 0x80), at(ram_map::kCrouching, row)}));
  }
  // The width that fits before the edge is 6, and the cut costs the usual 7 more.
  c.add("shield box: clipped at the screen's edge", 0xE975, kJsr + 52 + 7,
        state({regs(0x12, 3, 0x34, kP), at(ram_map::kHeroScreenX, 0xF0), at(ram_map::kHeroY, 0x40), at(ram_map::kCrouching, 1)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kRowOffset], 0xF6 - 0xF0); };
  c.add("shield box: the y addition's carry reaches past 255", 0xE975, kJsr + 52 + 7,
        state({regs(0x12, 3, 0x34, kP), at(ram_map::kHeroScreenX, 0xE9), at(ram_map::kHeroY, 0xFA), at(ram_map::kCrouching, 1)}));
  // Same x as the case before with a y that does not carry. Hero's x of $E9 is right at the
  // border, so the one added by the carry decides whether the box is clipped; clearing the carry
  // between the additions would break the case above.
  c.add("shield box: without the y addition's carry, not clipped", 0xE975, kJsr + 52,
        state({regs(0x12, 3, 0x34, kP), at(ram_map::kHeroScreenX, 0xE9), at(ram_map::kHeroY, 0x10), at(ram_map::kCrouching, 1)}));
  // Facing 0 is the odd one: it is neither of the two sides and costs one cycle more. kCrouching
  // follows the low bit, so both crouching rows are covered too.
  for (uint8_t facing_byte : {1, 2, 0}) {
    c.add(fmt::format("body box: facing {}", facing_byte), 0xE9D8, kJsr + 52 + (facing_byte == 0 ? 1 : 0),
          state({regs(0x12, 3, 0x34, kPAll), at(ram_map::kFacing, facing_byte), at(ram_map::kHeroScreenX, 0x40), at(ram_map::kHeroY, 0x80),
                 at(ram_map::kCrouching, facing_byte & 1)}));
  }
  // Box test: A = (0, 0, 16, 16) against B.
  struct Overlap {
    std::string name;
    std::vector<uint8_t> b;
    uint64_t adds;
    bool hit;
  };
  // Vertical is tested before horizontal, which is why a miss below costs nothing extra and one
  // beside costs 40. Edges that touch count as a hit, $00 + $10 meeting $10. In the last row $F8 +
  // $10 wraps to $08 and so reaches a box at 0.
  for (const Overlap& t : std::vector<Overlap>{{"below", {0x00, 0x20, 0x08, 0x08}, 0, false},
                                               {"beside", {0x20, 0x08, 0x08, 0x08}, 40, false},
                                               {"inside", {0x04, 0x04, 0x08, 0x08}, 43, true},
                                               {"touching edges", {0x10, 0x10, 0x08, 0x08}, 43, true},
                                               {"wrapping past 255", {0xF8, 0x04, 0x10, 0x08}, 43, true}}) {
    c.add("box test: " + t.name, 0xE9F9, kJsr + 46 + t.adds,
          state({regs(0x12, 3, 0x34, kP), ram(ram_map::kScratch0, {0, 0, 0x10, 0x10}), ram(ram_map::kBoxB, t.b), at(ram_map::kSlotNumber, 4)}))
        .check = [t](const Game& g) {
      EXPECT_EQ((g.cpu.p & kFlagC) != 0, t.hit);
      // X enters as 3 and leaves as kSlotNumber: the test uses X for itself and reloads it.
      // Callers that keep a slot in X need kSlotNumber to hold the same slot, as the projectile
      // and sword setups do.
      EXPECT_EQ(g.cpu.x, 4);
    };
  }
  // The projectile's box (registered at $E5F3 for the call).
  for (bool clipped : {false, true}) {
    // The sprite offset of $30 plus $10 gives byte 64 for y and 67 for x. y becomes $50 + 9 = $59;
    // at x $F2 the 14 pixels would end at $100, one too far, so the width drops to 13.
    Case& k = c.add(clipped ? "projectile box: clipped" : "projectile box", 0xE5F3, kJsr + (clipped ? 54 : 47),
                    state({regs(0x12, 2, 0x34, kP), at(ram_map::kProjectileSpriteOffset + 2, 0x30), at(ram_map::kSpriteBuffer + 64, 0x50), at(ram_map::kSpriteBuffer + 67, clipped ? 0xF2 : 0x40)}));
    k.unregistered = pl::check_shield_e5f3;
    k.check = [clipped](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kBoxB + 1], 0x59);
      EXPECT_EQ(g.ram[ram_map::kBoxB + 2], clipped ? (0xF2 ^ 0xFF) : 14);
    };
  }
  // The fairy sprite.
  c.add("fairy: not drawn ($C8 bit 2)", 0xEBB8, kJsr + 14, state({regs(0x12, 3, 0x34, kP), at(ram_map::kHeroFlags, 0x04)}))
      .check = [](const Game& g) { EXPECT_EQ(g.cpu.a, 4); };
  struct Fairy {
    std::string name;
    uint8_t frame, y, x, timer;
  };
  // The phase is the frame counter divided by 8: $03 gives 0 and $2A gives 5. The y of $F9 is
  // chosen so that adding the phase's offset carries.
  for (const Fairy& t : std::vector<Fairy>{{"drawn, phase 0", 0x03, 0x60, 0x40, 0},
                                           {"drawn, phase 5 (the y carries)", 0x2A, 0xF9, 0xF2, 0},
                                           {"drawn while blinking", 0x3F, 0x30, 0x20, 0x0E}}) {
    // The flags of $F9 have many bits set but not bit 2, so the fairy is drawn: 14 for the test
    // and 60 for the drawing. A running kHitTimer adds 5.
    c.add("fairy: " + t.name, 0xEBB8, kJsr + 14 + 60 + (t.timer ? 5 : 0),
          state({regs(0x12, 3, 0x34, kP), at(ram_map::kHeroFlags, 0xF9), at(ram_map::kFrameCounter, t.frame), at(ram_map::kHeroY, t.y), at(ram_map::kHeroScreenX, t.x),
                 at(ram_map::kHitTimer, t.timer)}));
  }
  return c.v;
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  // The groups are called in this order and joined into one list; a new group of cases has to be
  // added here or it never runs.
  for (auto group : {move_cases, hit_cases, projectile_cases, sword_cases, box_cases}) {
    auto more = group();
    v.insert(v.end(), more.begin(), more.end());
  }
  return v;
}

// The fixture holds no state, since a case carries its setup, cost, checks and gaps as the
// parameter.
class PlayerBench : public ::testing::TestWithParam<Case> {};

TEST_P(PlayerBench, NativeMatchesReferenceCode) { check_case(rig(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Routines, PlayerBench, ::testing::ValuesIn(all_cases()), case_name);

// --- layout and the body-box call through the table ---------------------------------------

TEST(PlayerBenchLayout, LabelsChunksAndReturnAddresses) {
  std::vector<Named> routines;
  for (const auto& t : pl::player_trap_list()) routines.push_back({t.name, t.address});
  // These three addresses are labels inside the routines and have no entry in the trap list, so
  // they are added by hand to have their places in the image checked as well.
  routines.push_back({"check_shield_e5f3", 0xE5F3});
  routines.push_back({"sword_deflect_le654", 0xE654});
  routines.push_back({"sword_item_le755", 0xE755});
  // A JSR pushes the address of its own last byte: the JSR at $E31A leaves $E31C. The native
  // routines write these values to the stack page, so each must lie two bytes after a JSR in the
  // reference.
  const uint16_t pushed[] = {0xE31C, 0xE380, 0xE386, 0xE3A4, 0xE565, 0xE568, 0xE56B, 0xE57B, 0xE57E,
                             0xE581, 0xE586, 0xE595, 0xE68F, 0xE6A0, 0xE6A3, 0xE749};
  check_layout(ref::fixed_image() + caller_stub(0xE677, false), routines, pushed);
}

// A handler registered at $E9D8 (as a hook would be) sees the projectile
// test's body box, and the totals stay the same.
int g_body_box_calls = 0;
// It counts and then passes on to the real routine, so the box, and with it the outcome of the
// projectile test, stays as it was.
void counting_body_box(vl_core::game::Game& g) {
  ++g_body_box_calls;
  pl::pl_body_box(g);
}

TEST(PlayerBenchLayout, TheBodyBoxIsCalledThroughTheTable) {
  const auto cases = projectile_cases();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome plain = run_case(rig(), k, Path::Trapped);
    Case hooked = k;
    // The original setup is called through k and not through hooked, whose setup this lambda
    // replaces. The reference stays valid because k lives in cases for the whole loop. The hook is
    // registered after that setup with the body box's own charge, which keeps the totals equal.
    hooked.setup = [&k](Game& g) {
      k.setup(g);
      g.traps.register_with_cycles("hook", 7, pl::kBodyBox, counting_body_box, pl::kBodyBoxCharge);
    };
    // The counter is global, so it is cleared right before the hooked run; otherwise the calls of
    // earlier cases would add up.
    g_body_box_calls = 0;
    const Outcome seen = run_case(rig(), hooked, Path::Trapped);
    // Decided by the case's name: type $17 without kReflectOn is the one that skips the body box.
    // Renaming that case, or adding another that skips it, needs a change here.
    const bool front = k.name.find("type $17") == std::string::npos;
    EXPECT_EQ(g_body_box_calls, front ? 1 : 0);
    EXPECT_EQ(seen.cycles, plain.cycles);
    const auto diffs = vl_testkit::trap_bench::differences(seen, plain);
    EXPECT_TRUE(diffs.empty()) << vl_testkit::trap_bench::joined(diffs);
  }
}

}  // namespace
