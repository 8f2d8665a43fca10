// The overworld family against 6502 reference code written from the
// routines' description: the terrain lookup of the bank-1 routine at $83CF on
// a synthetic map in battery RAM, the saved-bank routines, the trampolines
// into bank-1 stand-ins, the hammer, the name-table address and the division
// by 15; the two routines the family shares with the side view on the side
// view's reference image. Native run against ROM code run (table off, and the
// one routine untrapped), and the native cycles against the described figures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/outer_reference.hpp"
#include "vl_core/tests/routine_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using namespace vl_core::tests::routine_bench;
namespace sv = vl_core::sideview_traps;
namespace ref = vl_core::tests::outer_ref;
namespace svref = vl_core::tests::sideview_ref;
using ref::state;
using ref::stub_calls;
using vl_core::cpu::kFlagC;
using vl_core::cpu::kFlagN;
using vl_core::cpu::kFlagZ;

constexpr uint8_t kP = 0x24;
constexpr uint8_t kPAll = 0xEF;

const Rig& rig() {
  static const Rig r{ref::overworld_image(),
                     {{ref::kOverworldBank, ref::overworld_bank()}},
                     {sv::register_sideview_traps, sv::register_overworld_traps}};
  return r;
}

constexpr uint64_t kStub = 39;
constexpr uint64_t kSwapToSavedPrg = 38;  // $FFC9
constexpr uint64_t kSwapToPrg0 = 39;      // $FFC5

// ow_l83cf_body's whole cost: outside (19 for x, 33 for y), or the row's
// address (26), 39, 34 per decoded byte, 7 per byte after the first, 2 per
// byte whose address crosses a page from the row's, and 9.
constexpr uint64_t terrain(int decoded, int crossings = 0) {
  return 26 + 39 + 34 * decoded + 7 * (decoded - 1) + 2 * crossings + 9;
}
constexpr uint64_t kOffX = 19, kOffY = 33;

// Rows from $6100 on: row 0 (map row $1E) is one run of 16 water cells ($F3)
// and more; the cases place the rows they read.
const std::vector<uint8_t> kRow0{0xF3, 0x12, 0x35, 0xF1, 0x04, 0xEE, 0x07};

std::vector<Case> terrain_cases() {
  Cases c;
  auto look = [&](std::string name, uint8_t x, uint8_t y, uint64_t cost, std::vector<Setup> more) -> Case& {
    std::vector<Setup> s{ref::overworld_mapped(), regs(0x11, 0x22, 0x33, kPAll), ram(ram_map::kScratch0, {x, y}),
                         ref::map_rows(0x6100, {kRow0, kRow0, std::vector<uint8_t>(16, 0x3F)})};
    s.insert(s.end(), more.begin(), more.end());
    Case& k = c.add("terrain: " + name, 0x83CF, kJsr + cost, state(std::move(s)));
    k.unregistered = sv::ow_l83cf_body;
    return k;
  };
  look("x $40 is off the map", 0x40, 0x30, kOffX, {}).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kRowOffset], 0x0C);
    EXPECT_EQ(g.cpu.a, 0x0C);
    EXPECT_EQ(g.cpu.p & kFlagC, kFlagC);
  };
  look("x $FF is off the map", 0xFF, 0x30, kOffX, {});
  for (uint8_t y : {0x1D, 0x69, 0x00, 0xFF}) {
    look(fmt::format("y {:02X} is off the map", y), 0x05, y, kOffY, {}).check = [y](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kRowOffset], 0x0C);
      EXPECT_EQ(g.ram[0x04], static_cast<uint8_t>(y - 0x1E));
    };
  }
  // $F3: 16 cells of terrain 3.
  for (uint8_t x : {0, 15}) {
    look(fmt::format("the $F3 run, column {}", x), x, 0x1E, terrain(1), {}).check = [x](const Game& g) {
      EXPECT_EQ(g.ram[ram_map::kRowOffset], 3);
      EXPECT_EQ(g.ram[ram_map::kProbedTile], 0x10);
      EXPECT_EQ(g.ram[ram_map::kScratch0], x + 1);
      EXPECT_EQ(g.cpu.x, 3);
      EXPECT_EQ(g.cpu.y, 0);
    };
  }
  // Column 16 is the second run (2 cells of terrain 2), column 21 the third.
  look("column 16: the second run", 16, 0x1F, terrain(2), {}).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kRowOffset], 2);
    EXPECT_EQ(g.cpu.y, 1);
  };
  look("column 21: the third run", 21, 0x1E, terrain(3), {});
  // Row 2: sixteen runs of 4 cells of terrain $F.
  look("the third row, column 63", 63, 0x20, terrain(16), {}).check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kRowOffset], 0x0F);
  };
  look("a row whose third byte crosses a page", 20, 0x1E, terrain(3, 1),
       {ref::map_rows(0x61FE, {kRow0})});
  look("the last row ($68)", 10, 0x68, terrain(1),
       {[](Game& g) {
          g.battery_ram[2 * 0x4A] = 0x40;  // row $68 at $6240
          g.battery_ram[2 * 0x4A + 1] = 0x62;
          g.battery_ram[0x0240] = 0xF9;
        }})
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kRowOffset], 9); };
  // 64 one-cell runs: column 63 decodes the whole row.
  std::vector<uint8_t> singles;
  for (int i = 0; i < 64; ++i) singles.push_back(static_cast<uint8_t>(i & 0x0F));
  look("64 one-cell runs, column 63", 63, 0x1E, terrain(64), {ref::map_rows(0x6100, {singles})})
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kRowOffset], 0x0F);
    EXPECT_EQ(g.ram[ram_map::kProbedTile], 64);
    EXPECT_EQ(g.cpu.y, 63);
  };

  // The saved-bank routines: bank 1 saved, bank 4 mapped on entry, bank 0 after.
  auto banked = [](std::vector<Setup> more) {
    std::vector<Setup> s{ref::overworld_mapped(),
                         [](Game& g) {
                           g.mmc1.prg = 4;
                           g.sync_prg_window();
                         },
                         regs(0x11, 0x22, 0x33, kPAll),
                         ref::map_rows(0x6100, {kRow0, kRow0})};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  auto bounds = [&](std::string name, uint64_t terrain_cost, std::vector<uint8_t> cell) {
    c.add("boundaries: " + name, 0xDFEF, kJsr + 92 + terrain_cost, banked({ram(ram_map::kScratch0, cell)})).check =
        [](const Game& g) {
      EXPECT_EQ(g.mmc1.prg & 0x0F, 0);
      EXPECT_EQ(g.cpu.a, 0);
      EXPECT_EQ(g.cpu.p & (kFlagZ | kFlagC | kFlagN), kFlagZ);
    };
  };
  bounds("the $F3 run", terrain(1), {4, 0x1E});
  bounds("off the map", kOffX, {0x40, 0x1E});
  bounds("column 21 of row $1F", terrain(3), {21, 0x1F});
  // One step of the decoder: Y = the byte, $03 = the count so far.
  struct Step {
    std::string name;
    uint16_t row;
    uint8_t y, count;
    uint64_t crossings;
  };
  for (const Step& t : std::vector<Step>{{"first byte", 0x6100, 0, 0, 0},
                                         {"fourth byte", 0x6100, 3, 0x13, 0},
                                         {"count past 255", 0x6100, 0, 0xF5, 0},
                                         {"a byte across a page", 0x61FE, 2, 0x10, 2}}) {
    c.add("decoder step: " + t.name, 0xE001, kJsr + 133 + t.crossings,
          banked({ram(ram_map::kColumnPointer, {static_cast<uint8_t>(t.row & 0xFF), static_cast<uint8_t>(t.row >> 8)}),
                  regs(0x11, 0x22, t.y, kP), at(ram_map::kProbedTile, t.count), ref::map_rows(0x61FE, {kRow0})}));
  }
  // The trampolines into the bank-1 stand-ins.
  struct Tramp {
    std::string name;
    uint16_t routine;
    unsigned stub;
  };
  for (const Tramp& t : std::vector<Tramp>{{"hidden spot", 0xDFF8, ref::k8368},
                                           {"stone palaces", 0xE01B, ref::k879B},
                                           {"LE024", 0xE024, ref::k83A1}}) {
    c.add("trampoline: " + t.name, t.routine, kJsr + 15 + kSwapToSavedPrg + kStub + kSwapToPrg0,
          banked({regs(0x5A, 0x6B, 0x7C, kP)}))
        .check = [t](const Game& g) {
      EXPECT_EQ(stub_calls(g, t.stub), 1);
      EXPECT_EQ(g.mmc1.prg & 0x0F, 0);
    };
  }
  return c.v;
}

// The hammer on map row $4F (its $04 = $31, the constant at $DF9C) or $50,
// both rows at $6180: the run byte under the cell is tried against $DF5E+i.
std::vector<Case> chop_cases() {
  Cases c;
  // `lead`: runs before the cell's (each $F0: 16 cells).
  auto chop_state = [](uint8_t run, int lead, uint8_t x, uint8_t y, uint8_t entry, uint8_t kind,
                       std::vector<Setup> more) {
    std::vector<uint8_t> row(static_cast<size_t>(lead), 0xF0);
    row.push_back(run);
    row.push_back(0xF5);
    std::vector<Setup> s{ref::overworld_mapped(), regs(0x11, entry, 0x33, kP), ram(ram_map::kScratch0, {x, y}),
                         ref::map_rows(0x6100, {kRow0}), ram(0x6000 + 2 * 0x31, {0x80, 0x61, 0x80, 0x61}),
                         ram(0x6180, row), at(ram_map::kRegion, kind), ram(ram_map::kPpuQueueData, {0, 0, 0, 0, 0, 0, 0}), at(ram_map::kPpuMacro, 7)};
    s.insert(s.end(), more.begin(), more.end());
    return state(std::move(s));
  };
  // k comparisons from X down to the match (or to 0).
  auto compares = [](int k) { return 6 + 11 * k + 5 * (k - 1); };
  auto chop = [&](std::string name, uint64_t tail, int k, int decoded, Setup s) -> Case& {
    return c.add("chop: " + name, 0xDF79, kJsr + terrain(decoded) + compares(k) + tail, std::move(s));
  };
  chop("nothing to chop", 16, 4, 1, chop_state(0xF3, 0, 0, 0x4F, 3, 2, {})).check = [](const Game& g) {
    EXPECT_EQ(g.cpu.x, 0);
    EXPECT_EQ(g.ram[ram_map::kPpuMacro], 0);
  };
  chop("entry 0 with $0706 = 1", 6 + 21, 4, 1, chop_state(0x14, 0, 0, 0x4F, 3, 1, {})).check = [](const Game& g) {
    EXPECT_EQ(g.battery_ram[0x0180], 0x1A);
  };
  chop("entry 1 with $0706 = 1: nothing written", 20, 3, 1, chop_state(0x25, 0, 0, 0x4F, 3, 1, {}))
      .check = [](const Game& g) { EXPECT_EQ(g.battery_ram[0x0180], 0x25); };
  chop("entry 1 with $0706 = 2", 18 + 5 + 21, 3, 1, chop_state(0x25, 0, 0, 0x4F, 3, 2, {})).check =
      [](const Game& g) {
    EXPECT_EQ(g.battery_ram[0x0180], 0x2B);
    EXPECT_EQ(g.ram[ram_map::kSoundRequest3], 0x10);
  };
  chop("entry 2 writes the location table", 18 + 5 + 37, 2, 1, chop_state(0x36, 0, 0, 0x4F, 3, 2, {}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.battery_ram[0x0180], 0x3C);
    EXPECT_EQ(g.battery_ram[0x0A11], 0x55);
  };
  chop("entry 3, $04 differs", 31, 1, 3, chop_state(0x47, 2, 0x21, 0x50, 3, 2, {}));
  chop("entry 3, $00 differs", 38, 1, 3, chop_state(0x47, 2, 0x22, 0x4F, 3, 2, {}));
  chop("entry 3: the special cell", 55 + 5 + 37, 1, 3, chop_state(0x47, 2, 0x21, 0x4F, 3, 2, {}))
      .check = [](const Game& g) {
    EXPECT_EQ(g.ram[ram_map::kPpuQueueData], 0xA1);
    EXPECT_EQ(g.ram[ram_map::kPpuQueueData + 1], 0xB2);
    EXPECT_EQ(g.ram[ram_map::kPpuQueueData + 5], 0xC3);
    EXPECT_EQ(g.ram[ram_map::kPpuQueueData + 6], 0xD4);
    EXPECT_EQ(g.battery_ram[0x0182], 0x4D);
    EXPECT_EQ(g.battery_ram[0x0A22], 0x66);
  };
  chop("entry 3's constants patched", 55 + 5 + 37, 1, 3,
       chop_state(0x47, 2, 0x21, 0x50, 3, 2, {patch(0xDF9C, 0x32), patch(0xDFB5, 0x99)}))
      .check = [](const Game& g) { EXPECT_EQ(g.ram[ram_map::kPpuQueueData + 6], 0x99); };
  // The lookup leaves X = 3, whatever entry the caller passed: entry 3's
  // byte matches (then $00 = 1 differs from $DFA2).
  chop("the caller's X = 1 is the lookup's 3", 38, 1, 1, chop_state(0x47, 0, 0, 0x4F, 1, 2, {}));
  // Through the trampoline at $DFD2, bank 4 mapped before.
  c.add("chop through $DFD2", 0xDFD2, kJsr + 15 + kSwapToSavedPrg + terrain(1) + compares(4) + 16 + kSwapToPrg0,
        chop_state(0xF3, 0, 0, 0x4F, 3, 2, {[](Game& g) {
                     g.mmc1.prg = 4;
                     g.sync_prg_window();
                   }}));
  return c.v;
}

// The division by 15 costs 17 in the reference (18 stated); the name-table
// address costs 3 less again (106 stated): no code in the 57 bytes between
// the JSR's return and $DF3F reaches it.
const std::string kDivWhy =
    "$DF3F: the reference's LDY, SEC, SBC, BCC, ADC, RTS reaches the stated 9 per subtraction but costs 17, not 18";
const std::string kLdf01Why =
    "$DF01: no code with its effects in the 57 bytes from $DF06 to $DF3E costs the stated 106";

std::vector<Case> arithmetic_cases() {
  Cases c;
  for (uint8_t a : {0x00, 0x0E, 0x0F, 0x1E, 0xFF}) {
    const uint64_t q = a / 15;
    Case& k = c.add(fmt::format("divide {:02X} by 15", a), 0xDF3F, kJsr + 9 * q + 18,
                    state({regs(a, 0x44, 0x55, kPAll)}));
    gap(k, -1, false, kDivWhy);
    k.check = [a, q](const Game& g) {
      EXPECT_EQ(g.cpu.y, q);
      EXPECT_EQ(g.cpu.a, a % 15);
      EXPECT_EQ(g.cpu.x, 0x44);
      EXPECT_EQ(g.cpu.p & (kFlagC | kFlagZ | kFlagN | vl_core::cpu::kFlagV), kFlagC | (a % 15 == 0 ? kFlagZ : 0));
    };
  }
  struct Row {
    uint8_t row, column;
    std::vector<uint8_t> want;  // $0A, $77, $79, $7A, $00, $01
  };
  for (const Row& t : std::vector<Row>{{16, 5, {0x11, 0x11, 0x28, 0x4A, 0x20, 0x40}},
                                       {0, 0, {0x00, 0x00, 0x20, 0x00, 0x20, 0x00}},
                                       {0x4A, 0x1F, {0x4E, 0x4E, 0x23, 0x9E, 0x23, 0x80}}}) {
    Case& k = c.add(fmt::format("name-table address of row {:02X}, column {:02X}", t.row, t.column), 0xDF01,
                    kJsr + 106 + 9 * (t.row / 15) + 18, state({ram(ram_map::kMapScrollRow, {t.row, t.column}), regs(1, 2, 3, kPAll)}));
    gap(k, -1, true, kDivWhy);
    gap(k, -3, false, kLdf01Why);
    k.check = [t](const Game& g) {
      EXPECT_EQ(g.ram[0x0A], t.want[0]);
      EXPECT_EQ(g.ram[ram_map::kProjectileSpeed], t.want[1]);
      EXPECT_EQ(g.ram[ram_map::kMapNameTableHigh], t.want[2]);
      EXPECT_EQ(g.ram[ram_map::kMapNameTableLow], t.want[3]);
      EXPECT_EQ(g.ram[ram_map::kScratch0], t.want[4]);
      EXPECT_EQ(g.ram[0x01], t.want[5]);
      EXPECT_EQ(g.ram[ram_map::kOverworldMoving], 0x10);
      EXPECT_EQ(g.ram[0x7E], 0);
      EXPECT_EQ(g.cpu.a, 0);
    };
  }
  return c.v;
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (auto group : {terrain_cases, chop_cases, arithmetic_cases}) {
    auto more = group();
    v.insert(v.end(), more.begin(), more.end());
  }
  return v;
}

class OverworldBench : public ::testing::TestWithParam<Case> {};

TEST_P(OverworldBench, NativeMatchesReferenceCode) { check_case(rig(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Routines, OverworldBench, ::testing::ValuesIn(all_cases()), case_name);

// --- the routines shared with the side view, on its reference image -----------------------

const Rig& sideview_rig() {
  static const Rig r{svref::fixed_image(),
                     {{svref::kAreaBank, svref::area_bank()}, {svref::kOtherAreaBank, svref::kOtherArea}},
                     {sv::register_sideview_traps, sv::register_overworld_traps}};
  return r;
}

Setup sideview_state(std::vector<Setup> more) {
  std::vector<Setup> s{pattern_state(svref::kStubRecords, svref::kStubCount), [](Game& g) {
                         g.mmc1.control = 0x0C;
                         g.mmc1.prg = svref::kAreaBank;
                         g.sync_prg_window();
                         g.ram[ram_map::kSavedBank] = svref::kAreaBank;
                       }};
  s.insert(s.end(), more.begin(), more.end());
  return all(std::move(s));
}

std::vector<Case> shared_cases() {
  Cases c;
  // Location 3 of the tables at $6A00/$6A3F/$6ABD (side view's figures).
  auto loc = [](uint8_t n, uint8_t a00, uint8_t a3f, uint8_t abd) {
    return all({at(0x6A00 + n, a00), at(0x6A3F + n, a3f), at(0x6A7E + n, 0), at(0x6ABD + n, abd)});
  };
  const uint64_t outside_tail = 6 + kSwapToPrg0 + 15;
  c.add("go outside: on the location", 0xCCB3, kJsr + 20 + 1 + 22 + 1 + outside_tail,
        sideview_state({regs(0, 0, 0, kP), at(ram_map::kArea, 3), loc(3, 0x9A, 0x3C, 0x00), ram(ram_map::kOverworldY, {0x44, 0x55})}));
  c.add("go outside: beside, o = 5, facing 1", 0xCCB3, kJsr + 20 + 1 + 22 + 9 + 17 + 6 + outside_tail,
        sideview_state({regs(0, 0, 0, kP), at(ram_map::kArea, 3), loc(3, 0x1A, 0x3C, 0x40), ram(ram_map::kOverworldY, {0x44, 0x55}),
                        at(ram_map::kApproachSide, 5), at(ram_map::kObjectFacing, 1)}));
  const Setup slots_free = ram(ram_map::kEnemyExists, {0, 0, 0, 0, 0, 0});
  c.add("scroll gate: fall check, y high 0", 0xE16F, kJsr + 7 + 6 + 14,
        sideview_state({regs(0xF9, 2, 3, kP), at(ram_map::kHeroYHigh, 0), at(ram_map::kFairyFlight, 0), slots_free}));
  c.add("scroll gate: screen edge", 0xE16F, kJsr + 9 + 22 + 88,
        sideview_state({regs(0x02, 2, 3, kPAll), slots_free}));
  return c.v;
}

class OverworldSharedBench : public ::testing::TestWithParam<Case> {};

TEST_P(OverworldSharedBench, NativeMatchesReferenceCode) { check_case(sideview_rig(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Routines, OverworldSharedBench, ::testing::ValuesIn(shared_cases()), case_name);

// --- layout -------------------------------------------------------------------------------

TEST(OverworldBenchLayout, LabelsChunksAndReturnAddresses) {
  std::vector<Named> routines;
  for (const auto& t : sv::overworld_trap_list()) {
    if (t.address != 0xCCB3 && t.address != 0xE16F) routines.push_back({t.name, t.address});
  }
  const uint16_t pushed[] = {0xDF05, 0xDF7B, 0xDFD4, 0xDFD7, 0xDFF1, 0xDFF4, 0xDFFA, 0xDFFD,
                             0xE003, 0xE018, 0xE01D, 0xE020, 0xE026, 0xE029};
  check_layout(ref::overworld_image() + caller_stub(0xDF79, false), routines, pushed);
  // The bank-1 routine: its JSR pushes $83E2.
  const uint16_t bank_pushed[] = {0x83E2};
  const Named bank_routines[] = {{"bank1_overworld_limit_check", 0x83CF}};
  check_layout(ref::overworld_bank(), bank_routines, bank_pushed);
}

}  // namespace
