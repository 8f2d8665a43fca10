// The title and boot families against 6502 reference code written from the
// routines' description: same entry state, called through a JSR once with the
// native routine and once as ROM code (table off, and the one routine
// untrapped); registers, RAM, the stack page, bus writes and cycles compared,
// and the native cycles against the described figures. Calls by address go
// through the trap table, so the fixed-bank routines they reach run natively
// on the native path and as their reference code on the table-off path.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_core/bank7/bank7_ppu_queue.hpp"
#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/boot_traps.hpp"
#include "vl_core/routines/title_traps.hpp"
#include "vl_core/tests/outer_reference.hpp"
#include "vl_core/tests/routine_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using namespace vl_core::tests::routine_bench;
namespace tt = vl_core::title_traps;
namespace bt = vl_core::boot_traps;
namespace ref = vl_core::tests::outer_ref;
using ref::stub_calls;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagZ;

constexpr uint8_t kP = 0x24;
constexpr uint8_t kPAll = 0xEF;

// Built on first use and shared by the tests below; what differs between cases belongs in their
// setups, not here.
const Rig& rig() {
  static const Rig r{ref::title_image(), {}, {tt::register_title_traps, bt::register_boot_traps}};
  return r;
}

// The registered charge of a fixed-bank routine.
uint64_t charge(uint16_t address) {
  // Expected totals take fixed-bank costs from the trap list, so they follow a changed
  // registration. An unlisted address is reported as a failure and counts as 0 cycles.
  for (const auto& t : vl_core::bank7_traps::bank7_trap_list()) {
    if (t.address == address) return t.cycles;
  }
  ADD_FAILURE() << fmt::format("no fixed-bank routine at ${:04X}", address);
  return 0;
}

// Cycles that the expected totals add for each call that ends in a recording stub, such as $D266,
// $CF26 or $EC02.
constexpr uint64_t kStub = 39;

// Pattern state with the name-table eraser as a stub (its fixed-bank trap out).
Setup state(std::vector<Setup> more) {
  // Placed in front, so the case's own setups come after it in the list. With the trap gone, a
  // call to $D266 reaches the stub, which is what lets the lives screen case count it.
  more.insert(more.begin(), [](Game& g) { g.traps.unregister(0xD266); });
  return ref::state(std::move(more));
}

// The respawn pose and its hand-over to the $EC02 stub.
constexpr uint64_t kPose = 37 + kStub;
// Shared by the ready and respawn cases: the pose is expected whether or not the timer has run
// out, with exactly one call to the stub.
auto pose_taken = [](const Game& g) {
  EXPECT_EQ(g.ram[ram_map::kHeroY], 0x50);
  EXPECT_EQ(g.ram[ram_map::kHeroScreenX], 0x78);
  EXPECT_EQ(g.ram[ram_map::kHeroAction], 3);
  EXPECT_EQ(g.ram[ram_map::kFacing], 1);
  EXPECT_EQ(g.ram[0x90], 0);
  EXPECT_EQ(stub_calls(g, ref::kEC02), 1);
};

std::vector<Case> screen_cases() {
  // Each add takes a name, the routine's address, the expected native cycles including the JSR,
  // and the entry state. The check that some cases attach pins absolute results, which agreement
  // between two paths alone would not prove.
  Cases c;
  c.add("title mode", 0xC33C, kJsr + 8 + charge(0xFFCC) + 6 + charge(0xFFB1) + 18,
        state({regs(0x12, 0x34, 0x56, kPAll), at(ram_map::kBootStage, 4)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[0x0100], 0x80);
    EXPECT_EQ(g.ram[ram_map::kBootStage], 0);
    EXPECT_EQ(g.mmc1.prg & 0x0F, 5);
  };
  // $C359 is the operand byte holding the number of lives. Patching it to 5 shows that the native
  // routine reads the value from the ROM instead of carrying its own 3. The empty setup fills the
  // same slot in the unpatched case.
  for (bool patched : {false, true}) {
    c.add(patched ? "lives: $C359 patched to 5" : "lives: three", 0xC358, kJsr + 24,
          state({regs(0x12, 0x34, 0x56, kP), at(ram_map::kLivesCounter, 0xFF), at(ram_map::kBootStage, 2),
                 patched ? patch(0xC359, 5) : Setup([](Game&) {})}))
        .check = [patched](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kLives], patched ? 5 : 3);
      EXPECT_EQ(g.ram[ram_map::kLivesCounter], 0);
      EXPECT_EQ(g.ram[ram_map::kBootStage], 3);
    };
  }
  // $FF wraps to 0, so the zero flag must come back set.
  c.add("boot stage advances past $FF", 0xC360, kJsr + 12, state({regs(1, 2, 3, kP), at(ram_map::kBootStage, 0xFF)}))
      .check = [](const Game& g) { EXPECT_EQ(g.cpu.p & kFlagZ, kFlagZ); };
  c.add("ready set-up", 0xC3A5, kJsr + 33, state({regs(1, 2, 3, kP), at(ram_map::kSceneCount, 5), at(ram_map::kDialogState, 1)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kPpuMacro], 0x0C);
    EXPECT_EQ(g.ram[ram_map::kSceneCount], 6);
    EXPECT_EQ(g.ram[ram_map::kDialogState], 2);
  };
  // The bracketed terms are loops whose last pass is one cycle cheaper because its branch is not
  // taken: 19 * 14 + 13 = 279 for 20 passes and 7 * 14 + 13 = 111 for 8.
  c.add("lives screen", 0xC3B5,
        kJsr + 10 + charge(0xFFB1) + 6 + kStub + 2 + (19 * 14 + 13) + 2 + (7 * 14 + 13) + 30,
        state({regs(1, 2, 3, kP), at(ram_map::kLivesScreenFlag, 0x81), at(ram_map::kLives, 0x33), at(ram_map::kDialogState, 7)}))
      .check = [](const Game& g) {
    // Lives of $33 must give $03, so the upper digit is dropped before the value goes to the
    // screen.
    EXPECT_EQ(g.ram[ram_map::kLivesDigit], 0x03);
    EXPECT_EQ(g.ram[ram_map::kScreenTimer], 0x70);
    EXPECT_EQ(g.ram[ram_map::kDialogState], 8);
    // Offset $0958 in battery RAM is address $6958; the queue is filled from there, and the lives
    // text supplies its data.
    EXPECT_EQ(g.ram[ram_map::kPpuQueue], g.battery_ram[0x0958]);
    EXPECT_EQ(g.ram[ram_map::kPpuQueueData], g.ram[ram_map::kLivesText]);
    EXPECT_EQ(stub_calls(g, ref::kD266), 1);
  };
  c.add("ready hold", 0xC3E6, kJsr + 21, state({regs(1, 2, 3, kP), at(ram_map::kSceneCount, 5), at(ram_map::kDialogState, 1)}));
  // With the timer at 3 the mode must stay as it was, yet the pose is still taken and paid for.
  c.add("ready go: waiting", 0xC3ED, kJsr + 7 + kPose, state({regs(1, 2, 3, kP), at(ram_map::kScreenTimer, 3), at(ram_map::kGameMode, ram_map::mode::kEnterLocation)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kEnterLocation);
    pose_taken(g);
  };
  c.add("ready go", 0xC3ED, kJsr + 12 + kPose, state({regs(1, 2, 3, kP), at(ram_map::kScreenTimer, 0), at(ram_map::kGameMode, ram_map::mode::kEnterLocation)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kRespawnSetUp); };
  // Respawn: the class from $0707 (and $056B for areas 1 and 2).
  c.add("respawn: waiting", 0xC41E, kJsr + 10 + kPose, state({regs(1, 2, 3, kP), at(ram_map::kScreenTimer, 9)}))
      .check = pose_taken;
  struct Respawn {
    uint8_t area, scene, cls;
    uint64_t cost;
  };
  // Area 0 gives class 4. Areas 1 and 2 give 4 for scene byte 7 and 2 for the other values tried.
  // Areas 3 and $FF give 2 even with scene byte 7, so the scene must not matter there. The cost
  // covers just the class choice: the row {1, 7, 4, 28} totals 28 + 23 + 76 = 127 cycles after the
  // JSR.
  for (const Respawn& t : std::vector<Respawn>{
           {0, 0, 4, 17}, {1, 7, 4, 28}, {2, 7, 4, 28}, {1, 6, 2, 27}, {2, 0, 2, 27}, {3, 7, 2, 19}, {0xFF, 7, 2, 19}}) {
    c.add(fmt::format("respawn: area {}, scene byte {}", t.area, t.scene), 0xC41E, kJsr + t.cost + 23 + kPose,
          state({regs(1, 2, 3, kP), at(ram_map::kScreenTimer, 0), at(ram_map::kWorld, t.area), at(ram_map::kRespawnScene, t.scene)}))
        .check = [t](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kRespawnClass], t.cls);
      EXPECT_EQ(g.ram[ram_map::kBootStage], 1);
      EXPECT_EQ(g.ram[ram_map::kLastBootStage], 1);
      EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kRespawnSetUp);
      pose_taken(g);
    };
  }
  return c.v;
}

// The death sequence and the game-over screen.
std::vector<Case> death_cases() {
  Cases c;
  const uint64_t kRefill = 29;
  // The part both death cases share: 8 + 29 + 11 + 29 + 4 + 23 + 59 = 163 cycles. It contains two
  // calls of the refill and a six-pass loop of 5 * 10 + 9 = 59.
  const uint64_t refills = 8 + kRefill + 11 + kRefill + 4 + 23 + (5 * 10 + 9);
  // The container pair is magic then life: 4 * 32 - 1 = $7F and 8 * 32 - 1 = $FF. Losing a life
  // while others remain must leave the experience alone, unlike the next case.
  c.add("die: lives left", 0xCA24, kJsr + refills + 8 + 13,
        state({regs(1, 2, 3, kP), at(ram_map::kLives, 3), ram(ram_map::kMagicContainers, {4, 8}), ram(ram_map::kExperienceHigh, {0x12, 0x34})}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kLives], 2);
    EXPECT_EQ(g.ram[ram_map::kMagic], 0x7F);
    EXPECT_EQ(g.ram[ram_map::kLife], 0xFF);
    EXPECT_EQ(g.ram[ram_map::kBootStage], 6);
    EXPECT_EQ(g.ram[ram_map::kExperienceHigh], 0x12);  // the experience is kept
    EXPECT_EQ(g.cpu.x, 0xFF);
    EXPECT_EQ(g.cpu.y, 0xFF);
  };
  // Going from 1 life to 0 takes the game-over branch, which clears the experience and the pending
  // award and stores the PPU macro through $D158. The nonzero seeds make those clears visible.
  c.add("die: the last life", 0xCA24, kJsr + refills + 8 + 31 + charge(0xD158) + 24,
        state({regs(1, 2, 3, kP), at(ram_map::kLives, 1), ram(ram_map::kMagicContainers, {0, 4}), ram(ram_map::kExperienceHigh, {0x12, 0x34}),
               ram(ram_map::kExpAwardHigh, {0x56, 0x78}), at(ram_map::kSceneCount, 2), at(ram_map::kModeRoutine, 0)}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kLives], 0);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest5], 2);
    EXPECT_EQ(g.ram[ram_map::kScreenTimer], 0xF0);
    EXPECT_EQ(g.ram[ram_map::kPpuMacro], 9);
    EXPECT_EQ(g.ram[ram_map::kModeRoutine], 1);
    EXPECT_EQ(g.ram[ram_map::kExperienceHigh], 0);
    EXPECT_EQ(g.ram[ram_map::kExpAwardHigh], 0);
    EXPECT_EQ(g.ram[ram_map::kMagic], 0xFF);  // 0 containers
  };
  c.add("new life", 0xCA6C, kJsr + 12, state({regs(1, 2, 3, kP)}));
  // The dispatch through $D382 (trapped), or its code when it is marked untrapped.
  for (bool untrapped : {false, true}) {
    // Both variants expect the same 47 cycles for the dispatcher, so its registered charge has to
    // equal what its ROM code takes.
    c.add(untrapped ? "death dispatch, $D382 untrapped" : "death dispatch: routine 0", 0xCA1B,
          kJsr + 6 + 47 + 12, state({regs(1, 2, 3, kP), at(ram_map::kModeRoutine, 0), [untrapped](Game& g) {
                                       if (untrapped) g.set_untrapped(0xD382, true);
                                     }}))
        .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kBootStage], 6); };
  }
  // After 6 + 47 cycles of dispatch, the remaining 34 are the cost of the "buttons unchanged"
  // choice below.
  c.add("death dispatch: routine 2, the choice unchanged", 0xCA1B, kJsr + 6 + 47 + 34,
        state({regs(1, 2, 3, kP), at(ram_map::kModeRoutine, 2), at(ram_map::kHeldButtons, 0x10), at(ram_map::kChoiceButtons, 0x10)}));
  // The wait: Start, the timer running, the timer out.
  c.add("game over wait: Start", 0xCA72, kJsr + 17 + 12, state({regs(1, 2, 3, kP), at(ram_map::kHeldButtons, 0x10), at(ram_map::kScreenTimer, 5)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kGameMode], static_cast<uint8_t>(pattern(ram_map::kGameMode) + 1)); };
  // $2F holds several buttons but not Start ($10), so none of them may end the wait.
  c.add("game over wait: waiting", 0xCA72, kJsr + 26, state({regs(1, 2, 3, kP), at(ram_map::kHeldButtons, 0x2F), at(ram_map::kScreenTimer, 5)}));
  c.add("game over wait: time out", 0xCA72, kJsr + 22 + 12, state({regs(1, 2, 3, kP), at(ram_map::kHeldButtons, 0x00), at(ram_map::kScreenTimer, 0)}));
  // The choice: $00 = ($F7 AND $30) x 4 against ($0744 AND $30) x 4.
  auto choice = [&](std::string name, uint64_t cost, std::vector<Setup> more) -> Case& {
    std::vector<Setup> s{regs(1, 2, 3, kP), ram(ram_map::kRegion, {1, 2}), at(ram_map::kGameOverChoice, 0), at(ram_map::kGameOverCount, 4)};
    s.insert(s.end(), more.begin(), more.end());
    return c.add("choice: " + name, 0xCA85, kJsr + cost, state(std::move(s)));
  };
  // Held and remembered buttons both give $20 * 4 = $80, so the routine leaves early.
  choice("buttons unchanged", 34, {at(ram_map::kHeldButtons, 0x20), at(ram_map::kChoiceButtons, 0x20)});
  // The value changed from $10 to 0, so the early exit is not taken, but with no button down
  // nothing is chosen.
  choice("neither held", 42, {at(ram_map::kHeldButtons, 0x00), at(ram_map::kChoiceButtons, 0x10)});
  for (uint8_t from : {0, 1}) {
    // Seven passes of the copy loop cost 6 * 15 + 13 = 103, which makes 35 + 7 + 103 + 27 = 172
    // cycles in all.
    choice(fmt::format("Select moves from {}", from), 35 + 7 + (6 * 15 + 13) + 27,
           {at(ram_map::kHeldButtons, 0x20), at(ram_map::kChoiceButtons, 0x00), at(ram_map::kGameOverChoice, from)})
        .check = [from](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kGameOverChoice], from ^ 1);
      // The marker $FA goes to twice the new choice: moving from 0 to 1 puts it at data offset 2,
      // moving back at offset 0.
      EXPECT_EQ(g.ram[ram_map::kPpuQueueData + 2 * (from ^ 1)], 0xFA);
      EXPECT_EQ(g.ram[ram_map::kSoundRequest4], 0x10);
      EXPECT_EQ(g.ram[ram_map::kPpuQueueData + 3], g.battery_ram[0x0974]);
    };
  }
  // Cost of the clearing that every Start outcome below goes through, 783 cycles. The checks on
  // $E5 and $07F0 sample memory that must be zero afterwards.
  const uint64_t cleared = 134 + 10 + 639;
  choice("Start: save", 50 + cleared + 15 + 9 + 12, {at(ram_map::kHeldButtons, 0x10), at(ram_map::kChoiceButtons, 0x00), at(ram_map::kGameOverChoice, 1)})
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kGameOverCount], 5);
    EXPECT_EQ(g.ram[ram_map::kSaveRequest], 0x40);
    EXPECT_EQ(g.ram[0xE5], 0);
    EXPECT_EQ(g.ram[0x07F0], 0);
    EXPECT_EQ(g.cpu.x, 0);
    EXPECT_EQ(g.cpu.y, 0);
  };
  // The game-over counter saturates: at $FF the increment is skipped, which makes this path 5
  // cycles shorter than the one above.
  choice("Start: save, the counter stays at $FF", 45 + cleared + 15 + 9 + 12,
         {at(ram_map::kHeldButtons, 0x10), at(ram_map::kChoiceButtons, 0x00), at(ram_map::kGameOverChoice, 1), at(ram_map::kGameOverCount, 0xFF)})
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kGameOverCount], 0xFF); };
  // The choice stays at its default 0 and Select is held as well, so Start must take effect
  // without the cursor moving.
  choice("Start and Select: continue elsewhere", 50 + cleared + 16 + 55 + 14, {at(ram_map::kHeldButtons, 0x30), at(ram_map::kChoiceButtons, 0x00)})
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kBootStage], 0);
    EXPECT_EQ(g.ram[ram_map::kRespawnClass], 1);
    EXPECT_EQ(g.ram[ram_map::kExperienceHigh], 0);
  };
  // Compared with continuing elsewhere this adds 6 + 24 + 18 cycles. The 24 is the lives routine
  // at $C358, which restores three lives and advances the boot stage, hence stage 1 here against 0
  // above.
  choice("Start: continue in area 15", 50 + cleared + 16 + 55 + 6 + 24 + 18 + 14,
         {at(ram_map::kHeldButtons, 0x10), at(ram_map::kChoiceButtons, 0x00), ram(ram_map::kRegion, {2, 5})})
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kBootStage], 1);
    EXPECT_EQ(g.ram[ram_map::kRespawnClass], 2);
    EXPECT_EQ(g.ram[ram_map::kLives], 3);
    EXPECT_EQ(g.ram[ram_map::kScene], 0);
  };
  // Refill: containers x 32 - 1 in 8 bits.
  struct Refill {
    uint8_t x, containers, want;
  };
  // The product wraps before the subtraction: 8 * 32 = 256 becomes 0 and then $FF, the same result
  // as 0 containers. X of $7D is past 124, where the indexed read crosses a page and takes one
  // cycle more.
  for (const Refill& t : std::vector<Refill>{{0, 0, 0xFF}, {0, 4, 0x7F}, {1, 8, 0xFF}, {1, 1, 0x1F}, {0x7D, 3, 0x5F}}) {
    c.add(fmt::format("refill X {:02X}, {} containers", t.x, t.containers), 0xCB18, kJsr + 29 + (t.x > 124 ? 1 : 0),
          state({regs(1, t.x, 3, kP), at(ram_map::kMagicContainers + t.x, t.containers)}))
        .check = [t](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kMagic + t.x], t.want);
      // Subtracting 1 borrows only from 0, so carry ends clear for 0 and 8 containers and set for
      // 1, 3 and 4.
      EXPECT_EQ(g.cpu.p & kFlagC, static_cast<uint8_t>(t.containers << 5) == 0 ? 0 : kFlagC);
    };
  }
  c.add("game mode advances", 0xCF05, kJsr + 12, state({regs(1, 2, 3, kP), at(ram_map::kGameMode, 4)}));
  // Bank 5 must be switched in and $CF26 reached exactly once.
  c.add("save on save", 0xCF21, kJsr + 8 + charge(0xFFCC) + kStub, state({regs(1, 2, 3, kP)})).check =
      [](const Game& g) {
    EXPECT_EQ(stub_calls(g, ref::kCF26), 1);
    EXPECT_EQ(g.mmc1.prg & 0x0F, 5);
  };
  return c.v;
}

// The boot dispatchers: the index's change, the table entry (title
// routines through the trap table, or the $CF26 stub).
const std::string kTableWhy =
    "the two LDA ($0C),Y of the table dispatcher cross into page $C3 from entry 10 (+2 in the ROM); the "
    "registered charge covers the whole routine whatever the index";

std::vector<Case> boot_cases() {
  Cases c;
  // index and copy are stored at index_at and the byte after it. When they differ, the dispatcher
  // sees a change and does its extra work first. rom_extra is how many more cycles the ROM code
  // takes than the native charge.
  struct Boot {
    std::string name;
    uint16_t routine;
    uint16_t index_at;  // $076C or $0736
    uint8_t index, copy;
    uint64_t cost;      // charge, detection and the entry's routine
    int64_t rom_extra;
  };
  // Extra cycles when index and copy differ. Boot stage 3 after 2 comes to 86 + 1071 + 39 = 1196,
  // game mode 0 after 5 to 75 + 17 + 12 = 104.
  const uint64_t kStageChange = 1071, kModeChange = 17;
  for (const Boot& t : std::vector<Boot>{
           {"boot stage 0: $C360", 0xC2CA, ram_map::kBootStage, 0, 0, 86 + 12, 0},
           {"boot stage 2: $C3E6", 0xC2CA, ram_map::kBootStage, 2, 2, 86 + 21, 0},
           {"boot stage 3 after 2: $CF26", 0xC2CA, ram_map::kBootStage, 3, 2, 86 + kStageChange + kStub, 0},
           {"game mode 9: $CA6C", 0xC2E6, ram_map::kGameMode, 9, 9, 75 + 12, 0},
           {"game mode 10: $C3E6", 0xC2E6, ram_map::kGameMode, 10, 10, 75 + 21, 2},
           {"game mode 11: $CF26", 0xC2E6, ram_map::kGameMode, 11, 11, 75 + kStub, 2},
           {"game mode 0 after 5: $C360", 0xC2E6, ram_map::kGameMode, 0, 5, 75 + kModeChange + 12, 0},
           {"code 6, game mode 1: $C360", 0xC31E, ram_map::kGameMode, 1, 1, 75 + 12, 0},
           {"code 6, game mode 2 after 1: $CF26", 0xC31E, ram_map::kGameMode, 2, 1, 75 + kModeChange + kStub, 0}}) {
    // k refers into the case list, so it has to be completed before the next add, which may move
    // the elements.
    Case& k = c.add("dispatch: " + t.name, t.routine, kJsr + t.cost,
                    state({regs(0x12, 0x34, 0x56, kPAll), ram(t.index_at, {t.index, t.copy}), at(ram_map::kScreenStep2, 9),
                           at(ram_map::kSceneDone, 9)}));
    if (t.rom_extra) gap(k, t.rom_extra, true, kTableWhy);
    // The return address pushed by the call to the table dispatcher, one byte before the table.
    // Entry i is read at base + 1 + 2i and the byte after: for $C2EB, entry 9 lies at $C2FE and
    // $C2FF and entry 10 at $C300, which is where the page crossing begins.
    const uint16_t base = t.routine == 0xC2CA ? 0xC2D7 : t.routine == 0xC2E6 ? 0xC2EB : 0xC323;
    k.check = [t, base](const Game& g) {
      EXPECT_EQ(g.ram[0x0C], base & 0xFF);
      EXPECT_EQ(g.ram[0x0D], base >> 8);
      // The stack must be level again even though the dispatcher consumes a return address to find
      // its table.
      EXPECT_EQ(g.cpu.s, 0xFD);
      // The boot stage dispatcher clears these two on every call, also in the rows where the stage
      // has not changed; both are seeded with 9 to show it.
      if (t.routine == 0xC2CA) {
        EXPECT_EQ(g.ram[ram_map::kScreenStep2], 0);
        EXPECT_EQ(g.ram[ram_map::kSceneDone], 0);
      }
    };
  }
  return c.v;
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  // A new group of cases has to be listed here to be run.
  for (auto group : {screen_cases, death_cases, boot_cases}) {
    auto more = group();
    v.insert(v.end(), more.begin(), more.end());
  }
  return v;
}

class TitleBench : public ::testing::TestWithParam<Case> {};

TEST_P(TitleBench, NativeMatchesReferenceCode) { check_case(rig(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Routines, TitleBench, ::testing::ValuesIn(all_cases()), case_name);

// --- layout, the dispatch registers and the callees' hooks ----------------------------------

TEST(TitleBenchLayout, LabelsChunksAndReturnAddresses) {
  std::vector<Named> routines;
  for (const auto& t : tt::title_trap_list()) routines.push_back({t.name, t.address});
  for (const auto& t : bt::boot_trap_list()) routines.push_back({t.name, t.address});
  // JSR pushes the address of its own last byte, so these are call site plus 2. The last three are
  // also the table bases checked in boot_cases. Native code must leave the same bytes, since the
  // stack page is compared.
  const uint16_t pushed[] = {0xC340, 0xC343, 0xC3BA, 0xC3BD, 0xCA1D, 0xCA28, 0xCA5C, 0xCAD2, 0xCAE0, 0xCF25,
                             0xC2D7, 0xC2EB, 0xC323};
  check_layout(ref::title_image() + caller_stub(0xC2E6, false), routines, pushed);
}

// The dispatch leaves Y = 2 i + 2 and C = bit 7 of i before the entry runs:
// entries that are the $CF26 stub record them.
TEST(TitleBenchLayout, DispatchRegistersReachTheEntry) {
  for (uint8_t i : {3, 7, 11}) {
    SCOPED_TRACE(int(i));
    Case k;
    k.routine = 0xC2E6;
    // Index and copy are equal, so the change path is not entered and cannot disturb the
    // registers.
    k.setup = state({regs(0, 0, 0, kP), ram(ram_map::kGameMode, {i, i})});
    const Outcome out = run_case(rig(), k, Path::Trapped);
    ASSERT_TRUE(out.error.empty()) << out.error;
    const Game& g = *out.game;
    // Each stub has an eight-byte record, with A at offset 0, Y at 2 and the flags at 3.
    const unsigned r = ref::kStubRecords + 8 * ref::kCF26;
    // For i = 3 this is 8, just past the two bytes of the entry.
    EXPECT_EQ(g.ram[r + 2], 2 * i + 2);                                    // Y
    // The high byte of the entry's address $CF26, the last byte loaded.
    EXPECT_EQ(g.ram[r + 0], 0xCF);                                         // A = $0F
    // All three indexes are below $80, so carry is clear; N is set and Z clear, as $CF leaves
    // them.
    EXPECT_EQ(g.ram[r + 3] & (kFlagN | kFlagZ | kFlagC), kFlagN);          // C = bit 7 of i
  }
}

// Globals because the trap handlers are plain functions without captures. Each handler counts and
// then passes on to the real routine, so the outcome stays comparable. They must be zeroed before
// every hooked run.
int g_refills = 0, g_lives = 0, g_macros = 0;
void counting_refill(Game& g) {
  ++g_refills;
  tt::tt_refill(g);
}
void counting_lives(Game& g) {
  ++g_lives;
  tt::tt_lives3(g);
}
void counting_macro(Game& g) {
  ++g_macros;
  vl_core::bank7_ppu_queue::store_ppu_macro_selector(g);
}

// A handler placed at $CB18, $C358 or $D158 (as a hook would be) is reached
// by the routines that call them by address, with the totals unchanged; with
// $D158 switched off (as on a ROM whose code there changed) its ROM code runs.
TEST(TitleBenchLayout, CalleesAreReachedThroughTheTable) {
  const auto cases = death_cases();
  for (const Case& k : cases) {
    const bool die = k.routine == 0xCA24;
    // Cases are picked by their exact names, including the "choice: " prefix; renaming one in
    // death_cases would silently drop it from this test or change the counts expected of it.
    const bool game_over = k.name == "die: the last life";
    const bool area15 = k.name == "choice: Start: continue in area 15";
    const bool elsewhere = k.name == "choice: Start and Select: continue elsewhere";
    if (!die && !area15 && !elsewhere) continue;
    SCOPED_TRACE(k.name);
    const Outcome plain = run_case(rig(), k, Path::Trapped);
    Case hooked = k;
    hooked.setup = [&k](Game& g) {
      // The case's setup goes first so that the hooks are registered last and replace the native
      // handlers.
      k.setup(g);
      g.traps.register_with_cycles("hook", 7, 0xCB18, counting_refill, 0);
      g.traps.register_with_cycles("hook", 7, 0xC358, counting_lives, 0);
      // This hook carries the routine's usual charge, while the two above are registered with 0;
      // the equal totals below depend on that.
      g.traps.register_with_cycles("hook", 7, 0xD158, counting_macro, charge(0xD158));
    };
    g_refills = g_lives = g_macros = 0;
    const Outcome seen = run_case(rig(), hooked, Path::Trapped);
    // Dying refills twice, once for magic and once for life.
    EXPECT_EQ(g_refills, die ? 2 : 0);
    EXPECT_EQ(g_lives, area15 ? 1 : 0);
    EXPECT_EQ(g_macros, game_over ? 1 : 0);
    EXPECT_EQ(seen.cycles, plain.cycles);
    const auto diffs = vl_testkit::trap_bench::differences(seen, plain);
    EXPECT_TRUE(diffs.empty()) << vl_testkit::trap_bench::joined(diffs);

    // Switched off over changed code (the store aimed at $0726): that code runs.
    Case off = k;
    off.setup = [&k](Game& g) {
      k.setup(g);
      // Bank 7 is mapped at $C000, so offset $1159 in it is $D159, the low operand byte of the
      // store at $D158. Writing $26 there points the store at $0726.
      g.write_prg(7 * 16384 + 0x1159, std::array<uint8_t, 1>{0x26});
      g.set_untrapped(0xD158, true);
    };
    const Outcome interpreted = run_case(rig(), off, Path::Trapped);
    ASSERT_TRUE(interpreted.game && plain.game);
    // Only the operand changed, so the interpreted store takes as long as the native charge says.
    EXPECT_EQ(interpreted.cycles, plain.cycles);
    if (game_over) {
      // The scene count was seeded with 2, so finding the macro number 9 there proves that the
      // patched store ran.
      EXPECT_EQ(interpreted.game->ram[ram_map::kSceneCount], 9);
      EXPECT_NE(interpreted.game->ram[ram_map::kPpuMacro], 9) << "the native store ran";
    } else {
      // These cases do not reach $D158, so the patch must leave no trace in RAM.
      EXPECT_EQ(interpreted.game->ram, plain.game->ram);
    }
  }
}

}  // namespace
