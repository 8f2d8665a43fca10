// The enemy family against 6502 reference code written from the routines'
// description: same entry state, called through a JSR once with the native
// routine and once as ROM code (table off, and the one routine untrapped);
// registers, RAM, the stack page, bus writes and cycles compared, and the
// native cycles against the described figures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/player_enemy_reference.hpp"
#include "vl_core/tests/routine_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using namespace vl_core::tests::routine_bench;
namespace en = vl_core::enemy_traps;
namespace ref = vl_core::tests::player_enemy_ref;
using ref::sides;
using ref::state;
using ref::stub_calls;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagZ;

constexpr uint8_t kP = 0x24;
// Everything but bit 4 is set, so a flag that a routine must clear stands out.
constexpr uint8_t kPAll = 0xEF;

// Built on the first call and then shared by all cases. The sideview and player traps are
// registered beside the enemy ones.
const Rig& rig() {
  static const Rig r{ref::fixed_image(),
                     {},
                     {vl_core::sideview_traps::register_sideview_traps, vl_core::player_traps::register_player_traps,
                      en::register_enemy_traps}};
  return r;
}

// Added to an expected cost wherever a routine goes on into one of the recording stubs, such as
// the one at $DE40.
constexpr uint64_t kStub = 39;
// The stated cost of the facing routine, 52 with the enemy on the right and 51 on the left.
constexpr uint64_t facing(bool right) { return 51 + (right ? 1 : 0); }
const std::string kFacingWhy =
    "$DC91: no code with its effects costs the stated 51; the reference's LDY #1, ADC, PHA, ADC, STA, PLA, SEC, SBC, "
    "STA, LDA, SBC, BPL, STY, DEY, RTS costs 53";
// One run of the facing routine reached by JSR in the reference.
Case& faced_once(Case& k) { return gap(k, 2, true, kFacingWhy); }
// The moves with their INX/JSR and DEX/RTS: 8 + 108 (+2 leftward) + 8, and
// 8 + 106 (+2 upward) + 8.
constexpr uint64_t simple_h(bool left) { return 8 + 108 + (left ? 2 : 0) + 8; }
// Gives 122 downward and 124 upward, with the surrounding 16 cycles included.
constexpr uint64_t simple_v(bool up) { return 8 + 106 + (up ? 2 : 0) + 8; }
// The slot scan from Y: found after `passed` occupied slots, or none.
constexpr uint64_t scan_found(int passed) { return 34 + 12 * passed; }
// The cost when no slot is free: 78 for the six slots of a projectile scan, 54 for the four of a
// bubble scan.
constexpr uint64_t scan_none(int slots) { return 18 + 12 * (slots - 1); }
// Cycles for taking an enemy out, without and with a list entry to update. The kill-all and death
// costs below are put together from these two.
constexpr uint64_t kUnlisted = 19, kListed = 31;
constexpr uint64_t kExitKillFree = 88;

// Cases for the per-frame dispatch, the Hero collision test, the stun gate, facing, flip and
// removal. Finish with the reference that add returns before adding the next case, because growing
// the vector can move its elements.
std::vector<Case> dispatch_cases() {
  Cases c;
  // Behaviour routines at $6D8D + 2 type: the $DE40 stub, or the walker.
  struct Every {
    uint8_t type;
    uint16_t target;
    // Extra cycles for table reads that leave page $6D. Type $39 has its entry at $6D8D + $72 =
    // $6DFF, so only the high byte, at $6E00, crosses; type $3A starts at $6E01 and both bytes do.
    uint64_t crossings;
  };
  for (const Every& t : std::vector<Every>{{0x03, 0xDE40, 0}, {0x39, 0xDE40, 1}, {0x3A, 0xDE40, 2}, {0x83, 0xDE40, 0}}) {
    // The doubled type is cut to 8 bits, so type $83 gives index $06 and shares its entry at $6D93
    // with type $03.
    const uint16_t at_table = static_cast<uint16_t>(0x6D8D + ((t.type * 2) & 0xFF));
    Case& k = c.add(fmt::format("every frame: type {:02X}", t.type), 0xD6CA, kJsr + 27 + t.crossings + kStub,
                    state({regs(0x10, 2, 0x20, kP), at(ram_map::kEnemyType + 2, t.type), at(at_table, t.target & 0xFF),
                           at(at_table + 1, t.target >> 8)}));
    // Captures the row by value, because the check runs long after this loop has ended.
    k.check = [t](const Game& g) {
      // The routine leaves the target address in this zero-page pair, low byte first.
      EXPECT_EQ(g.ram[ram_map::kColumnPointer], 0x40);
      EXPECT_EQ(g.ram[ram_map::kColumnPointer + 1], 0xDE);
      EXPECT_EQ(stub_calls(g, ref::kDE40), 1);
      EXPECT_EQ(g.ram[ref::kStubRecords + 8 * ref::kDE40 + 2], (t.type * 2) & 0xFF);  // Y at the call
    };
  }
  // Hero collision: touching hands over to $E2EF (Hero locked: its charge alone).
  c.add("hero collision: touching", 0xD6C1, kJsr + 11 + 36,
        state({regs(0x10, 1, 0x20, kP), at(ram_map::kEnemyFlags + 1, 0x10), at(ram_map::kEnemyType + 1, 3), at(ram_map::kHitLock, 2)}));
  // $EF sets every flag bit except bit 4, so this passes only if bit 4 alone decides about
  // touching.
  c.add("hero collision: not touching", 0xD6C1, kJsr + 15, state({regs(0x10, 1, 0x20, kPAll), at(ram_map::kEnemyFlags + 1, 0xEF)}))
      .check = [](const Game& g) { EXPECT_EQ(g.cpu.p & kFlagZ, kFlagZ); };
  // The stun gate drops its caller's return address when stunned.
  Case& stunned = c.add("stun gate: stunned", 0xDA02, kJsr + kOuterJsr + 17 + kStub,
                        state({regs(0x10, 1, 0x20, kP), at(ram_map::kEnemyStun + 1, 3)}));
  // The gate throws away the return address of whoever called it, so the call needs one more JSR
  // level to return to; kOuterJsr pays for that level.
  stunned.nested = true;
  stunned.check = [](const Game& g) {
    // One stub call shows that the stunned path went on to $DE40, and S back at $FD shows that
    // both return addresses were used up.
    EXPECT_EQ(stub_calls(g, ref::kDE40), 1);
    EXPECT_EQ(g.cpu.s, 0xFD);
  };
  // With the stun counter at 0 the gate returns to its caller as usual, so no outer level and no
  // stub are needed.
  c.add("stun gate: not stunned", 0xDA02, kJsr + 14, state({regs(0x10, 1, 0x20, kP), at(ram_map::kEnemyStun + 1, 0)}));
  // Facing and flip.
  // The reference's final DEY leaves N clear where the description has N from A.
  auto face = [&](std::string name, bool right, Setup s) {
    // Allows the reference its 2 extra cycles, with the reason kept beside the number.
    Case& k = gap(c.add("facing: " + name, 0xDC91, kJsr + facing(right), std::move(s)), 2, false,
                  kFacingWhy + "; its final DEY gives Z from Y but not N from A");
    // Takes N out of the flag comparison; the other flags must still agree.
    k.p_ignore = kFlagN;
  };
  for (bool right : {true, false}) {
    face(right ? "enemy right" : "enemy left", right, state({regs(0x10, 1, 0x20, kPAll), sides(1, right)}));
  }
  // Indexed zero-page addresses stay in page zero, so the setup masks the sums with $FF to put the
  // enemy's bytes where the routine will read them.
  face("zero-page indices wrap (X = $C5)", false,
       state({regs(0x10, 0xC5, 0x20, kP), at(ram_map::kHeroXPage, 0), at(ram_map::kHeroXLow, 0x40), at((ram_map::kEnemyXPage + 0xC5) & 0xFF, 0), at((ram_map::kEnemyXLow + 0xC5) & 0xFF, 0x10)}));
  // The speed is negated in two steps: $10 inverted is $EF, which stays in A, and one more makes
  // $F0, which is stored and also left in Y.
  c.add("flip: facing 1, velocity $10", 0xE8EB, kJsr + 30,
        state({regs(0x10, 2, 0x20, kP), at(ram_map::kEnemyFacing + 2, 1), at(ram_map::kEnemySpeed + 2, 0x10)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyFacing + 2], 2);
    EXPECT_EQ(g.ram[ram_map::kEnemySpeed + 2], 0xF0);
    EXPECT_EQ(g.cpu.a, 0xEF);
    EXPECT_EQ(g.cpu.y, 0xF0);
  };
  // Covers the other direction, facing 2 to 1, and a speed of 0, which negates to 0 and must set
  // Z.
  c.add("flip: zero-page indices wrap (X = $A0)", 0xE8EB, kJsr + 30,
        state({regs(0x10, 0xA0, 0x20, kP), at((ram_map::kEnemyFacing + 0xA0) & 0xFF, 2), at((ram_map::kEnemySpeed + 0xA0) & 0xFF, 0x00)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[(ram_map::kEnemyFacing + 0xA0) & 0xFF], 1);
    EXPECT_EQ(g.ram[(ram_map::kEnemySpeed + 0xA0) & 0xFF], 0);
    EXPECT_EQ(g.cpu.p & kFlagZ, kFlagZ);
  };
  c.add("remove", 0xDD47, kJsr + 12, state({regs(0x10, 4, 0x20, kPAll), at(ram_map::kEnemyExists + 4, 3)}));
  return c.v;
}

std::vector<Case> removal_cases() {
  Cases c;
  // The area's enemy list at $0300 ($D6/$D7).
  const Setup list = all({ram(ram_map::kEnemyList, {0x00, 0x03}), ram(0x0300, {0x05, 0x81, 0x92, 0x83, 0x94, 0x95})});
  // Bit 7 of the list index marks an enemy without a list entry, so the list stays as it is. The
  // body is given explicitly because this routine is not called through a registered trap.
  c.add("remove from list: unlisted", 0xDD3D, kJsr + kUnlisted,
        state({regs(1, 2, 3, kP), list, at(ram_map::kEnemyListIndex + 2, 0x80), at(ram_map::kEnemyExists + 2, 1)}))
      .unregistered = en::ldd3d_body;
  // Index 2 selects the list byte at $0302, here $92.
  c.add("remove from list: listed", 0xDD3D, kJsr + kListed,
        state({regs(1, 2, 3, kP), list, at(ram_map::kEnemyListIndex + 2, 0x02), at(ram_map::kEnemyExists + 2, 1)}))
      .unregistered = en::ldd3d_body;
  // The list starts at $03F0, and $03F0 + $12 = $0402 lies in the next page, which costs the
  // indexed read one more cycle.
  c.add("remove from list: the list byte across a page", 0xDD3D, kJsr + kListed + 1,
        state({regs(1, 2, 3, kP), ram(ram_map::kEnemyList, {0xF0, 0x03}), at(ram_map::kEnemyListIndex + 2, 0x12), at(0x0402, 0x99), at(ram_map::kEnemyExists + 2, 1)}))
      .unregistered = en::ldd3d_body;
  // Kill-all from the entry X down to 0: removed slots end at state 1.
  struct Kill {
    std::string name;
    uint8_t x;
    // Six entries each, slot 0 first: the existence state and the list index of the slot.
    std::vector<uint8_t> states, lists;
    // The summed removal cost of the occupied slots that are visited, kListed or kUnlisted for
    // each.
    uint64_t removals;
    int occupied, free_slots;
  };
  // In the second row slots 5, 2 and 0 are occupied: 3 x 12 + 3 x 23 + (31 + 19 + 31) + 8 = 194
  // cycles after the JSR.
  for (const Kill& t : std::vector<Kill>{
           {"slots 5..0, all free", 5, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, 6},
           {"slots 5, 2 and 0 (listed, unlisted, listed)", 5, {2, 0, 1, 0, 0, 3}, {0x03, 0, 0x80, 0, 0, 0x01},
            kListed + kUnlisted + kListed, 3, 3},
           {"from slot 3: slots 4 and 5 untouched", 3, {1, 1, 1, 1, 2, 2}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
            4 * kUnlisted, 4, 0},
       }) {
    Case& k = c.add("kill all: " + t.name, 0xE18F,
                    kJsr + 12 * t.free_slots + (23 * t.occupied) + t.removals + 8,
                    state({regs(0x33, t.x, 0x44, kP), ram(ram_map::kEnemyExists, t.states), ram(ram_map::kEnemyListIndex, t.lists),
                           ram(ram_map::kEnemyList, {0x00, 0x03}), ram(0x0300, {0x85, 0x81, 0x92, 0x83, 0x94}), at(ram_map::kSlotNumber, 2)}));
    k.check = [t](const Game& g) {
      for (int slot = 0; slot < 6; ++slot) {
        const bool visited = slot <= t.x;
        // Slots above the entry X keep their state. In visited ones a free slot stays 0 and any
        // other state ends as 1.
        EXPECT_EQ(g.ram[ram_map::kEnemyExists + slot], visited ? (t.states[slot] ? 1 : 0) : t.states[slot]) << slot;
      }
      // X is reloaded from the current slot number, so the caller gets its own slot back and not
      // the loop counter.
      EXPECT_EQ(g.cpu.x, 2);
    };
  }
  // An entry X of $85 runs the loop once (zero-page $B6 + $85 wraps to $3B).
  c.add("kill all: entry X $85", 0xE18F, kJsr + 12 + 8, state({regs(0x33, 0x85, 0x44, kP), at((ram_map::kEnemyExists + 0x85) & 0xFF, 0), at(ram_map::kSlotNumber, 2)}));
  return c.v;
}

// Death and experience of the enemy in slot 1 ($A2 type).
std::vector<Case> death_cases() {
  Cases c;
  // Puts the case's own settings after the defaults, so setting the same address again overrides a
  // default.
  auto base = [](uint8_t type, std::vector<Setup> more) {
    std::vector<Setup> s{regs(0x5A, 1, 0x6B, kP), at(ram_map::kEnemyType + 1, type), at(ram_map::kEnemyExpClass + 1, 0x03), ram(ram_map::kExpAwardHigh, {0x01, 0xF8}),
                         at(0x6E1D + type, 0x02), at(0x6E41 + type, 0x00), at(ram_map::kEnemyListIndex + 1, 0x02), at(ram_map::kEnemyDrop + 1, 0x0C),
                         ram(ram_map::kEnemyList, {0x00, 0x03}), ram(0x0300, {0x05, 0x81, 0x92, 0x83}), at(ram_map::kSlotNumber, 1),
                         at(0x6DD5 + type, 0x05), at(0x6DF9 + type, 0x00), ram(ram_map::kKillsEasy, {0, 0, 0})};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  // The cost of turning the enemy into an item, without the list handling that unlist adds.
  const uint64_t kItem = 52;
  // lde20 (the enemy becomes an item): the unlisting test 12 (13 for types
  // of 191 and up) and the removal, or 25 (26).
  auto unlist = [](uint8_t type, bool remembered, bool listed) -> uint64_t {
    // $6E41 + 191 = $6F00 is the first table entry outside page $6E, so from that type on the read
    // takes one more cycle.
    const uint64_t before = type >= 191 ? 13 : 12;
    // An enemy that is not remembered skips the list, for 25 or 26 cycles in all.
    if (!remembered) return before + 13;
    return before + (listed ? kListed : kUnlisted);
  };
  auto exp = [&](std::string name, uint64_t cost, Setup s) -> Case& {
    return c.add("death exp: " + name, 0xDDEC, kJsr + cost, std::move(s));
  };
  // The award starts at $01F8 and class 3 adds 10, giving $0202. The carry into the high byte is
  // therefore part of the test.
  exp("class 3, removed", 50 + unlist(3, false, false), base(3, {})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kExpAwardLow], 0x02);
    EXPECT_EQ(g.ram[ram_map::kExpAwardHigh], 0x02);  // the carry of the low byte
    EXPECT_EQ(g.ram[ram_map::kEnemyExists + 1], 0);
  };
  // Class 12 adds 400: $01F8 + $0190 = $0388. Bit 6 of the $6E41 entry is what makes the enemy
  // remembered, so its list byte is updated as well.
  exp("class 12, remembered and listed", 50 + unlist(3, true, true), base(3, {at(ram_map::kEnemyExpClass + 1, 12), at(0x6E41 + 3, 0x40)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[0x0300 + 2], 0x12);  // bit 7 cleared
    EXPECT_EQ(g.ram[ram_map::kExpAwardLow], 0x88);
    EXPECT_EQ(g.ram[ram_map::kExpAwardHigh], 0x03);
  };
  // Bit 6 is set but the list index has bit 7, so the cost is 13 + 19: remembered by type, yet
  // with no entry to clear.
  exp("type $C8 remembered, unlisted", 50 + unlist(0xC8, true, false),
      base(0xC8, {at(0x6E41 + 0xC8, 0x40), at(ram_map::kEnemyListIndex + 1, 0x80)}));
  exp("type $C8, not remembered", 50 + unlist(0xC8, false, false), base(0xC8, {}));
  // The largest index without bit 7 still costs the same as an ordinary one.
  exp("box index $7F", 50 + unlist(3, false, false), base(3, {at(0x6E1D + 3, 0x7F)}));
  // Box index $FF: the fixed drop at the immediates $DE0F and $DE19.
  exp("box index $FF: the fixed drop", 46 + 18 + kItem + unlist(3, false, false) + 12,
      base(3, {at(0x6E1D + 3, 0xFF)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyXLow + 1], 0x70);
    // The height is half the x position: $70 / 2 = $38.
    EXPECT_EQ(g.ram[ram_map::kEnemyY + 1], 0x38);
    EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 0x0B);
    EXPECT_EQ(g.ram[ram_map::kEnemyExists + 1], 1);
    EXPECT_EQ(g.ram[ram_map::kEnemyType + 1], 1);
  };
  // Patches the two immediates in the image, which passes only if the native routine reads them
  // from there. The new x $91 also changes the height, $91 / 2 = $48 rounded down.
  exp("box index $FF, patched $DE0F and $DE19", 46 + 18 + kItem + unlist(3, false, false) + 12,
      base(3, {at(0x6E1D + 3, 0xFF), patch(0xDE0F, 0x91), patch(0xDE19, 0x87)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyXLow + 1], 0x91);
    EXPECT_EQ(g.ram[ram_map::kEnemyY + 1], 0x48);
    EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 0x87);
    // The item byte $87 has bit 7 set, and N still shows it at the end.
    EXPECT_EQ(g.cpu.p & kFlagN, kFlagN);
  };
  // $0414+X bit 7: no experience, an item.
  exp("class bit 7: an item, no experience", 8 + kItem + unlist(3, true, true),
      base(3, {at(ram_map::kEnemyExpClass + 1, 0x83), at(0x6E41 + 3, 0x40)}))
      .check = [](const Game& g) {
    // Both award bytes keep their starting values, so no experience was added.
    EXPECT_EQ(g.ram[ram_map::kExpAwardHigh], 0x01);
    EXPECT_EQ(g.ram[ram_map::kExpAwardLow], 0xF8);
    EXPECT_EQ(g.ram[ram_map::kEnemyExists + 1], 1);
    EXPECT_EQ(g.ram[ram_map::kEnemyType + 1], 1);
    EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 0x0C);
    // The list index is overwritten once the enemy has been unlisted, so the item no longer points
    // at the enemy's entry.
    EXPECT_EQ(g.ram[ram_map::kEnemyListIndex + 1], 0xFF);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest4], 2);
    EXPECT_EQ(g.cpu.a, 0);
    EXPECT_EQ(g.cpu.p & (kFlagC | kFlagZ), kFlagC | kFlagZ);
  };
  // Enters the item conversion directly, so its cost is seen without the experience routine around
  // it.
  c.add("item: type 3", 0xDE20, kJsr + kItem + unlist(3, false, false), base(3, {})).unregistered = en::lde20_body;
  // The death routine: drop groups from bits 6-7 of $6DF9 + type, kill
  // counters at $05DF-$05E1, a drop every $E8A0 (3) kills.
  struct Death {
    std::string name;
    // Group 0 means no drop counter. The counter is the value before this kill.
    uint8_t group, counter;
    uint64_t cost;
    bool drop;
  };
  // A drop comes when the raised counter equals 3, not when it reaches or passes it: 2 becomes 3
  // and drops, while 3 becomes 4 and $FF becomes 0 without a drop.
  for (const Death& t : std::vector<Death>{{"no drop group", 0, 0, 24, false},
                                           {"group 1, counter 0", 1, 0, 55, false},
                                           {"group 1, the third kill", 1, 2, 21 + 11 + 61, true},
                                           {"group 2, the third kill", 2, 2, 21 + 11 + 62, true},
                                           {"group 3, counter past the drop", 3, 3, 55, false},
                                           {"group 2, counter $FF wraps to 0", 2, 0xFF, 55, false}}) {
    std::vector<uint8_t> counters{0x10, 0x20, 0x30};
    // Groups count from 1 but the counters from 0; without the test, group 0 would index before
    // the first one.
    if (t.group) counters[t.group - 1] = t.counter;
    Case& k = c.add("death: " + t.name, 0xE880, kJsr + t.cost + 36,
                    base(3, {at(0x6DF9 + 3, static_cast<uint8_t>(t.group << 6 | 0x05)), at(0x6DD5 + 3, 0x9A),
                             ram(ram_map::kKillsEasy, counters), at(ram_map::kRandom + 1, 0x2D), at(ram_map::kEnemyExpClass + 1, 0x44)}));
    k.check = [t](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kEnemyExpClass + 1], t.drop ? 0x85 : 0x0A);  // the class, with bit 7 for a drop
      if (t.group) {
        // A drop puts the counter back to 0. Otherwise it goes up by one, and the cast repeats the
        // 8-bit wrap of the $FF row.
        EXPECT_EQ(g.ram[ram_map::kKillsEasy - 1 + t.group], t.drop ? 0 : static_cast<uint8_t>(t.counter + 1));
      }
      if (t.drop) {
        // The low three bits of the random byte choose among eight drops: $10 + 5 = $15, with 8
        // more for group 2, $1D.
        EXPECT_EQ(g.ram[ram_map::kEnemyDrop + 1], 0x10 + (0x2D & 7) + (t.group == 2 ? 8 : 0));
      }
      EXPECT_EQ(g.ram[ram_map::kEnemyExists + 1], 2);
      EXPECT_EQ(g.ram[ram_map::kEnemyStateB + 1], 0x25);
      EXPECT_EQ(g.ram[ram_map::kSoundRequest4], 4);
    };
  }
  // With the limit patched to 1 the first kill raises the counter from 0 to 1 and drops at once,
  // so the counter must read 0 again.
  c.add("death: $E8A0 patched to 1 kill", 0xE880, kJsr + 21 + 11 + 61 + 36,
        base(3, {at(0x6DF9 + 3, 0x45), ram(ram_map::kKillsEasy, {0}), patch(0xE8A0, 0x01)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kKillsEasy], 0); };
  // $6DD5 + $2B = $6E00 and $6DF9 + $2B = $6E24 both leave page $6D, one cycle each.
  c.add("death: type $2B reads both tables across a page", 0xE880, kJsr + 24 + 36 + 2,
        base(0x2B, {at(0x6DF9 + 0x2B, 0x05)}));
  return c.v;
}

// Projectiles ($87 + Y states) and bubbles.
std::vector<Case> spawn_cases() {
  Cases c;
  // The first argument is the state of each projectile slot, slot 0 first. A slot is free only at
  // 0; any other value counts as occupied.
  auto base = [](std::vector<uint8_t> slots, std::vector<Setup> more) {
    std::vector<Setup> s{regs(0x5A, 1, 0x6B, kP), ram(ram_map::kProjectileType, std::move(slots)), at(ram_map::kEnemyXLow + 1, 0x66), at(ram_map::kEnemyXPage + 1, 2),
                         at(ram_map::kEnemyY + 1, 0x77), at(ram_map::kEnemyFacing + 1, 2), at(ram_map::kSlotNumber, 1)};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  // The scan starts at slot 5 and counts down, so nothing is passed here. Position, page, height
  // and facing are copied from the enemy in slot 1.
  c.add("projectile: slot 5 free", 0xDBCE, kJsr + 8 + scan_found(0) + 67, base({1, 1, 1, 1, 1, 0}, {}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kProjectileType + 5], 4);
    EXPECT_EQ(g.ram[ram_map::kProjectileX + 5], 0x66);
    EXPECT_EQ(g.ram[ram_map::kProjectilePage + 5], 2);
    EXPECT_EQ(g.ram[ram_map::kProjectileY + 5], 0x77);
    EXPECT_EQ(g.ram[ram_map::kProjectileFacing + 5], 2);
    EXPECT_EQ(g.ram[ram_map::kProjectileSpeed + 5], 0x20);  // $DB50 + facing 2
    // X is the enemy's slot again, although the scan and the stores used another index.
    EXPECT_EQ(g.cpu.x, 1);
  };
  // Slots 5, 4 and 3 are passed first: 8 + (34 + 36) + 67 = 145 cycles after the JSR.
  c.add("projectile: slot 2 free", 0xDBCE, kJsr + 8 + scan_found(3) + 67, base({1, 1, 0, 4, 4, 4}, {}));
  c.add("projectile: none free", 0xDBCE, kJsr + 8 + scan_none(6) + 9, base({1, 1, 2, 4, 4, 4}, {}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.cpu.p & (kFlagC | kFlagN), kFlagC | kFlagN);
    // The index has run below 0, and carry is set when no slot was found.
    EXPECT_EQ(g.cpu.y, 0xFF);
  };
  c.add("bubble: slot 3 free", 0xDBFB, kJsr + 2 + scan_found(0), base({1, 1, 1, 0, 1, 1}, {}));
  c.add("bubble: slot 0 free", 0xDBFB, kJsr + 2 + scan_found(3), base({0, 1, 1, 1, 1, 1}, {}));
  // Slots 4 and 5 are free here, but a bubble may use only 0 to 3, so the scan must still fail.
  c.add("bubble: none free", 0xDBFB, kJsr + 2 + scan_none(4), base({1, 1, 1, 1, 0, 0}, {}));
  // The later regs replaces the one from base, so the scan starts at Y = 1, passes that slot and
  // finds slot 0.
  c.add("slot scan from 1: slot 0", 0xDBFD, kJsr + scan_found(1), base({0, 3, 1, 1, 1, 1}, {regs(0, 1, 1, kP)}))
      .unregistered = en::slot_scan_body;
  // Y names the projectile here, not X, so the change is expected in slot 3.
  c.add("projectile disintegrates", 0xE6E8, kJsr + 20, base({4, 4, 4, 4, 4, 4}, {regs(0, 1, 3, kP)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kHeroAction], 0);
    EXPECT_EQ(g.ram[ram_map::kProjectileFlag + 3], 0xF2);
    EXPECT_EQ(g.cpu.p & kFlagN, kFlagN);
  };
  // The generator in slot 1: $B0 counts frames, a bubble when its low 5 bits wrap.
  struct Gen {
    std::string name;
    // The frame counter before the call. Raising it turns $1F into $20, $3F into $40 and $FF into
    // $00, each with the low 5 bits at 0.
    uint8_t counter;
    std::vector<uint8_t> slots;
    uint64_t cost;
  };
  for (const Gen& t : std::vector<Gen>{{"counting", 0x04, {1, 1, 1, 1}, 21},
                                       {"$1F: a bubble in slot 3", 0x1F, {1, 1, 1, 0}, 22 + scan_found(0) + 55},
                                       {"$FF: a bubble in slot 1", 0xFF, {1, 0, 2, 2}, 22 + scan_found(2) + 55},
                                       {"$3F: no slot", 0x3F, {1, 1, 1, 1}, 22 + scan_none(4) + 9}}) {
    c.add("generator: " + t.name, 0xDC15, kJsr + t.cost,
          base(t.slots, {at(ram_map::kEnemyItem + 1, t.counter), ram(ram_map::kCameraPage, {0x02, 0x00, 0xF8}), at(ram_map::kRandom + 1, 0x1D)}));
  }
  return c.v;
}

// Behaviour routines of the enemy in slot 1.
std::vector<Case> behaviour_cases() {
  Cases c;
  // The defaults take the plain path: not stunned, no collision bits, and the enemy to the right
  // of Hero.
  auto base = [](std::vector<Setup> more) {
    std::vector<Setup> s{regs(0x5A, 1, 0x6B, kP), at(ram_map::kEnemyStun + 1, 0), at(ram_map::kEnemyFlags + 1, 0x00), at(ram_map::kSlotNumber, 1), sides(1, true)};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  // The routine's first JSR, 6 cycles, enters the stun gate, which leaves for the stub and drops
  // the return address. The rest of the routine must not run, so the cost is the same for all
  // three.
  auto stunned = [&](std::string name, uint16_t routine) {
    Case& k = c.add(name + ": stunned", routine, kJsr + 6 + 17 + kStub, base({at(ram_map::kEnemyStun + 1, 2)}));
    k.check = [](const Game& g) {
      EXPECT_EQ(stub_calls(g, ref::kDE40), 1);
      EXPECT_EQ(g.cpu.s, 0xFD);
    };
  };
  stunned("walker", 0xDA0C);
  stunned("flyer", 0xD6DF);
  stunned("shooter", 0xD888);
  // Walker: a jump when bit 2 of $A8+X is set and the random byte is $00 or $80.
  c.add("walker: bit 2 clear", 0xDA0C, kJsr + 6 + 14 + 12 + kStub, base({at(ram_map::kEnemyFlags + 1, 0xFB)}));
  // $41 has a bit set below bit 7, so there is no jump. The 8 cycles above the previous case go to
  // the random test.
  c.add("walker: random byte $41", 0xDA0C, kJsr + 6 + 14 + 20 + kStub, base({at(ram_map::kEnemyFlags + 1, 0x04), at(ram_map::kRandom + 1, 0x41)}));
  // Both values jump because bit 7 of the random byte is ignored.
  for (uint8_t random : {0x00, 0x80}) {
    faced_once(c.add(fmt::format("walker: random byte {:02X} jumps", random), 0xDA0C,
                     kJsr + 6 + 14 + 40 + facing(true) + kStub, base({at(ram_map::kEnemyFlags + 1, 0x04), at(ram_map::kRandom + 1, random)})))
        .check = [](const Game& g) {
      // As a signed byte $E5 is -27, an upward speed.
      EXPECT_EQ(g.ram[ram_map::kEnemyVelocityY + 1], 0xE5);
      EXPECT_EQ(g.ram[ram_map::kEnemySpeed + 1], 0x20);  // $D9FE + 1
      EXPECT_EQ(stub_calls(g, ref::kDA47), 1);
    };
  }
  // The other side, where facing costs 51 instead of 52.
  faced_once(c.add("walker: jumps, enemy left", 0xDA0C, kJsr + 6 + 14 + 40 + facing(false) + kStub,
                   base({at(ram_map::kEnemyFlags + 1, 0x04), at(ram_map::kRandom + 1, 0), sides(1, false)})));
  c.add("shooter", 0xD888, kJsr + 6 + 20 + kStub + 6, base({}));
  // The JSR and RTS, 6 cycles each, enclose the stub. The JSR at $D991 pushes $D993, which the
  // layout test lists.
  c.add("locked door", 0xD991, kJsr + 6 + kStub + 6, base({}));
  // Moves of object X + 1.
  c.add("simple horizontal: rightward", 0xDEB8, kJsr + simple_h(false), base({at(ram_map::kEnemySpeed + 1, 0x25)}));
  // $E3 is negative as a signed byte, hence the leftward cost.
  c.add("simple horizontal: leftward", 0xDEB8, kJsr + simple_h(true), base({at(ram_map::kEnemySpeed + 1, 0xE3)}));
  c.add("simple vertical: down", 0xDEC8, kJsr + simple_v(false), base({at(ram_map::kEnemyVelocityY + 1, 0x25)}));
  c.add("simple vertical: up", 0xDEC8, kJsr + simple_v(true), base({at(ram_map::kEnemyVelocityY + 1, 0xE3), at(ram_map::kEnemyY + 1, 0x01)}));
  // The move comes first and the pull is added afterwards, so the cost follows the old velocity;
  // $25 becomes $27.
  c.add("gravity", 0xDEBE, kJsr + 6 + simple_v(false) + 20, base({at(ram_map::kEnemyVelocityY + 1, 0x25)})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyVelocityY + 1], 0x27);
  };
  // $FF still moves up in this frame, and adding 2 then wraps it to $01.
  c.add("gravity: the velocity wraps", 0xDEBE, kJsr + 6 + simple_v(true) + 20, base({at(ram_map::kEnemyVelocityY + 1, 0xFF)}));
  return c.v;
}

// The elevator in slot 2 ($AA flags, $2C height, $0743 input).
std::vector<Case> elevator_cases() {
  Cases c;
  // The parameters are the collision flags, where bit 4 means Hero is on it, the input, the
  // kCollision byte, and the height. At $40 the elevator stays in the area; the cases with $D8 and
  // more are at the bottom.
  auto base = [](uint8_t touch, uint8_t input, uint8_t a7, uint8_t y) {
    return state({regs(0, 2, 0, kP), at(ram_map::kEnemyFlags + 2, touch), at(ram_map::kElevatorInput, input), at(ram_map::kCollision, a7), at(ram_map::kEnemyY + 2, y),
                  ram(ram_map::kEnemyExists, {0, 0, 0, 0, 0, 0}), at(ram_map::kSlotNumber, 2), at(ram_map::kEnemyVelocityY + 2, 0x00)});
  };
  const uint64_t leave = 50 + 92;  // the stores, then $E187 and the exit kill
  c.add("elevator: Hero not on it", 0xD8C2, kJsr + 13 + kStub, base(0x00, 4, 0, 0x40));
  c.add("elevator: no input, stays", 0xD8C2, kJsr + 6 + 42 + 23 + kStub, base(0x10, 0, 0, 0x40));
  c.add("elevator: input already matched, stays", 0xD8C2, kJsr + 6 + 65 + kStub, base(0x10, 8, 0x08, 0x40));
  c.add("elevator: input moves it", 0xD8C2, kJsr + 6 + 63 + simple_v(false) + 23 + kStub, base(0x10, 4, 0x08, 0x40));
  // Leaving does not go on to the stub, so the cost ends with leave. The check reads the game mode
  // and the values set for the next area.
  c.add("elevator: no input at the bottom, leaves", 0xD8C2, kJsr + 6 + 42 + leave, base(0x10, 0, 0, 0xD8))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kElevatorBottom);
    EXPECT_EQ(g.ram[ram_map::kHeroXLow], 0x70);
    EXPECT_EQ(g.ram[ram_map::kSpawnColumnLeft], 0x0B);
  };
  c.add("elevator: input matched at the bottom, leaves", 0xD8C2, kJsr + 6 + 92 + 92, base(0x10, 4, 0xF4, 0xF0));
  // The move is still made before the bottom is tested, so both costs are paid.
  c.add("elevator: input moves it at the bottom", 0xD8C2, kJsr + 6 + 63 + simple_v(false) + leave, base(0x10, 8, 0, 0xE0));
  return c.v;
}

// The dropping flyer in slot 1: phase $B0, turning heights $05DC/$05DD,
// y $2B, type $A2.
const std::string kFlyerWhy =
    "$D6DF: no code with the effects of steps 5 to 7 reaches their stated figures, which leave out the "
    "turning-height test (LSR, TAY, LDA $2A,X, CMP $05DC,Y and its branch) and the type test; the trigger's "
    "stated 13 needs its branch back to cross a page while the branch to it does not";

std::vector<Case> flyer_cases() {
  Cases c;
  // The settings give Hero far away: $80 + 8 - $F0 = $98, and $98 + $40 = $D8 has bit 7 set. With
  // the enemy at $70 the result is $18 + $40 = $58, bit 7 clear, which the near cases use.
  auto base = [](uint8_t phase, std::vector<Setup> more) {
    // The enemy right of Hero and far: $0F + $40 has bit 7 set.
    std::vector<Setup> s{regs(0x5A, 1, 0x6B, kP), at(ram_map::kEnemyStun + 1, 0), at(ram_map::kEnemyFlags + 1, 0x00), at(ram_map::kSlotNumber, 1), sides(1, true),
                         at(ram_map::kEnemyXLow + 1, 0xF0), at(ram_map::kEnemyItem + 1, phase), ram(ram_map::kFlyerTurn, {0x40, 0xA0}), at(ram_map::kEnemyY + 1, 0x60), at(ram_map::kEnemyType + 1, 0x05),
                         at(ram_map::kAttackBits, 0x00), at(ram_map::kRandom + 1, 0x20), at(ram_map::kEnemyVelocityY + 2, 0x00), at(ram_map::kEnemySpeed + 1, 0x00)};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  // Up to the phase test: the gate, the collision test (clear) and the facing routine.
  const uint64_t faced = 6 + 99;  // + 1 when Y = 1
  // Waiting: the x velocity $D6DD + Y ($08 for Y = 0, $F8 leftward for Y = 1).
  auto waiting = [](bool right) { return 9 + 14 + simple_h(right) + 6 + kStub; };
  // `short_by`: what the reference's phase and type tests spend beyond the
  // stated figures of steps 5 to 7, which leave them out.
  auto fly = [&](std::string name, uint64_t cost, Setup s, int64_t short_by = 0) -> Case& {
    Case& k = c.add("flyer: " + name, 0xD6DF, kJsr + cost, std::move(s));
    // A nonzero value records a known cycle difference with its reason; it may be negative, as in
    // the case that is not triggered.
    if (short_by) gap(k, short_by, false, kFlyerWhy);
    // A negative phase branches off before the facing routine, so only the other cases get that
    // routine's allowance.
    return name == "negative phase" ? k : faced_once(k);
  };
  fly("negative phase", 6 + 44 + kStub, base(0x81, {})).check = [](const Game& g) {
    EXPECT_EQ(stub_calls(g, ref::kD750), 1);
  };
  // Hero at x $80; the low byte of x + 8 - enemy x in $0F: far (bit 7 of $0F + $40 set) or near.
  fly("waiting, Hero far", faced + 1 + 6 + waiting(true), base(0, {})).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemySpeed + 1], 0xF8);  // $D6DD + 1
  };
  fly("waiting, Hero near, not triggered", faced + 6 + 1 + 13 + waiting(false),
      base(0, {sides(1, false), at(ram_map::kEnemyXLow + 1, 0x70), at(ram_map::kRandom + 1, 0x01)}), -1);
  // Phases 1 and 2 past the turning heights, not type 14: the drop
  // velocity $D6DB + Y ($F0 for Y = 0, $10 for Y = 1).
  auto turn_other = [](bool up) { return 7 + 3 + 24 + simple_v(up) + 3 + kStub; };
  fly("waiting, Hero near, triggered", faced + 6 + 9 + 1 + 17 + turn_other(true) - 7,
      base(0, {sides(1, false), at(ram_map::kEnemyXLow + 1, 0x70), at(ram_map::kRandom + 1, 0x20)}), 19);
  fly("dropping", faced + 1 + turn_other(true), base(1, {}), 13);
  fly("rising", faced + 1 + turn_other(false), base(2, {}), 13);
  // Both turning heights are $40, so the enemy meets the second right after the first, and the
  // phase goes back to 0.
  fly("dropping at the turning height", faced + 1 + 7 + 17 + 22 + kStub, base(1, {at(ram_map::kEnemyY + 1, 0x40), ram(ram_map::kFlyerTurn, {0x40, 0x40})}), 21)
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 0); };
  fly("rising at the turning height", faced + 1 + 7 + 22 + kStub, base(2, {at(ram_map::kEnemyY + 1, 0xA0)}), 7);
  // Only the first height matches, so the phase moves on and the same call already makes the
  // downward move.
  fly("dropping at the first height, then on", faced + 1 + 7 + 17 + turn_other(false) - 7, base(1, {at(ram_map::kEnemyY + 1, 0x40)}), 27);
  fly("type 14 above 142", faced + 1 + 7 + 11 + 24 + simple_v(true) + 3 + kStub, base(1, {at(ram_map::kEnemyType + 1, 0x0E)}), 13);
  // $8E is 142. Type 14 stops there with phase $80, whose bit 7 sends later calls down the
  // negative path, and control goes to $D773.
  fly("type 14 at 142: lands", faced + 1 + 7 + 19 + 27 + kStub, base(1, {at(ram_map::kEnemyType + 1, 0x0E), at(ram_map::kEnemyY + 1, 0x8E)}), 22)
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 0x80);
    EXPECT_EQ(stub_calls(g, ref::kD773), 1);
  };
  fly("touching Hero (locked)", 6 + 31 + 36 + (faced + 1 + 6 + waiting(true) - 41),
      base(0, {at(ram_map::kEnemyFlags + 1, 0x10), at(ram_map::kHitLock, 3)}));
  return c.v;
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  // Calls each builder in turn and joins the results. A new group has to be added to this list, or
  // its cases are not run.
  for (auto group : {dispatch_cases, removal_cases, death_cases, spawn_cases, behaviour_cases, elevator_cases,
                     flyer_cases}) {
    auto more = group();
    v.insert(v.end(), more.begin(), more.end());
  }
  return v;
}

// Adds nothing to the base class; it only gives the parameterized tests their name and parameter
// type.
class EnemyBench : public ::testing::TestWithParam<Case> {};

TEST_P(EnemyBench, NativeMatchesReferenceCode) { check_case(rig(), GetParam()); }

// The cases use the two reason strings, which are defined earlier in this same file and so exist
// by the time the list is built.
INSTANTIATE_TEST_SUITE_P(Routines, EnemyBench, ::testing::ValuesIn(all_cases()), case_name);

// Checks addresses instead of behaviour. The three bodies that cases pass as unregistered are
// added by hand to the registered traps, so their addresses are covered as well.
TEST(EnemyBenchLayout, LabelsChunksAndReturnAddresses) {
  std::vector<Named> routines;
  for (const auto& t : en::enemy_trap_list()) routines.push_back({t.name, t.address});
  routines.push_back({"LDD3D", 0xDD3D});
  routines.push_back({"LDE20", 0xDE20});
  routines.push_back({"slot_scan_body", 0xDBFD});
  // Each is the last byte of a JSR, the value that instruction pushes: the flyer at $D6DF starts
  // with one and so pushes $D6E1. The stack page is compared too, so the native side has to leave
  // the same bytes there.
  const uint16_t pushed[] = {0xD6E1, 0xD6E4, 0xD6EE, 0xD702, 0xD74C, 0xD88A, 0xD88D, 0xD8F3, 0xD993, 0xDA0E,
                             0xDA22, 0xDBD2, 0xDC1F, 0xDE17, 0xDE22, 0xDEBB, 0xDEC0, 0xDECB, 0xE195};
  // The image is checked together with the stub that calls the routine under test.
  check_layout(ref::fixed_image() + caller_stub(0xD6CA, false), routines, pushed);
}

}  // namespace
