// The side-view family against 6502 reference code written from the
// routines' description: same entry state, called through a JSR once with the
// native routine and once as ROM code (table off, and the one routine
// untrapped); registers, RAM, the stack page, bus writes and cycles compared.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/sideview_reference.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_testkit::trap_bench::BankSource;
using vl_testkit::trap_bench::Bench;
using vl_testkit::trap_bench::Call;
using vl_testkit::trap_bench::Family;
using vl_testkit::trap_bench::Outcome;
using vl_testkit::trap_bench::Path;
namespace sv = vl_core::sideview_traps;
namespace ref = vl_core::tests::sideview_ref;

using vl_testkit::trap_bench::all;
using vl_testkit::trap_bench::joined;
using vl_testkit::trap_bench::ram;
using vl_testkit::trap_bench::regs;
using vl_testkit::trap_bench::Setup;

// --- machines -------------------------------------------------------------------------

constexpr uint8_t kP = 0x24;     // I and bit 5
// Every flag but bit 4. Entering with carry, zero, overflow and decimal set shows a routine that
// leans on a flag its caller happened to leave clear.
constexpr uint8_t kPAll = 0xEF;  // N V bit5 D I Z C
constexpr uint8_t kPVC = 0x65;   // V bit5 I C

// Map pages in battery RAM (the fixture's $EAE0/$EAE4 tables).
constexpr uint16_t kMapPage[4] = {0x6000, 0x6140, 0x62F8, 0x6410};

// Work RAM and battery RAM in patterns, the stub records clear; the inputs
// a case names are set after it.
void pattern_state(Game& g) {
  // This has to come before the settings of a case, which would otherwise be overwritten. 13 is
  // odd, so 256 neighbouring battery RAM bytes all differ and a read at a wrong index is likely to
  // show.
  vl_testkit::trap_bench::pattern_ram(g);
  for (size_t i = 0; i < g.battery_ram.size(); ++i) g.battery_ram[i] = static_cast<uint8_t>(i * 13 + 5);
  // Nothing outside the fixtures: the stub records start clear.
  std::fill(g.ram.begin() + ref::kStubRecords, g.ram.begin() + ref::kStubRecords + 8 * ref::kStubCount, 0);
}

// The mapped area bank ($8000 window, fixed-last mode) and the saved bank the
// entry and exit routines restore.
Setup area_bank(uint8_t bank) {
  // The mapper registers are written directly, not through the bus, so the window is synced by
  // hand after both are set.
  return [=](Game& g) {
    g.mmc1.control = 0x0C;
    g.mmc1.prg = bank;
    g.sync_prg_window();
    g.ram[ram_map::kSavedBank] = bank;
  };
}

// All four map pages filled with one tile.
Setup map_fill(uint8_t tile) {
  // A page is 13 rows of 16 cells, 208 bytes; page 0 therefore covers $6000 to $60CF. The bytes
  // between the pages keep their pattern.
  return [=](Game& g) {
    for (uint16_t page : kMapPage) {
      for (uint16_t i = 0; i < 13 * 16; ++i) g.battery_ram[page - 0x6000 + i] = tile;
    }
  };
}

// Row and column count cells, not pixels: page 1, row 7, column 8 is $6140 + $78 = $61B8. It must
// follow map_fill in a list, since a fill covers the cell again.
Setup map_cell(int page, int row, int column, uint8_t tile) {
  return [=](Game& g) { g.battery_ram[kMapPage[page] - 0x6000 + row * 16 + column] = tile; };
}

// Hero (slot "0" of the probe tables: X = 0) at x page/low and y.
Setup hero(uint8_t page, uint8_t x, uint8_t y) { return all({ram(ram_map::kHeroXPage, {page}), ram(ram_map::kHeroXLow, {x}), ram(ram_map::kHeroY, {y})}); }

Setup at(uint16_t address, uint8_t value) { return ram(address, {value}); }

// Stub k returns A = value.
Setup stub_returns(unsigned k, uint8_t value) { return at(ref::kStubRecords + 8 * k + 5, value); }

// A bank byte of the mapped area bank changed (as a differing area bank would).
Setup bank_byte(uint16_t address, uint8_t value) {
  // The window address is turned into an offset in the whole PRG: $851F is byte $051F of the bank.
  // The change goes to kAreaBank even when the case maps another bank.
  return [=](Game& g) { g.prg[ref::kAreaBank * 0x4000 + (address & 0x3FFF)] = value; };
}

// Address of a label of the reference code (for the routines the
// description gives no address).
uint16_t ref_label(std::string_view name) {
  // The reference is assembled once, on first use. A failed assembly or an unknown label gives 0
  // here; the layout test reports an assembly failure with its text.
  static const auto assembled = vl_rando::asm_::assemble(ref::fixed_image());
  if (!assembled) return 0;
  return assembled->symbol(name).value_or(0);
}

// --- cases ------------------------------------------------------------------------------

struct Case {
  // This is also the key by which the stated outcomes find their case, so a rename has to be made
  // in both places, and two cases with one name would leave the second unreachable from there.
  std::string name;
  uint16_t routine = 0;
  // Cycles from the stub's JSR until the call is back, by the description's
  // figures (callees included).
  uint64_t cost = 0;
  // What the reference code spends beyond `cost`, and why (non-zero only where
  // no code with the described effects reaches the described figure).
  int64_t rom_extra = 0;
  std::string why;
  // Applied on a native run and on a reference run alike, so that both begin from the same state.
  Setup setup;
  // A native function without a registration of its own is registered at the
  // reference code's address for the call.
  vl_core::traps::TrapHandler unregistered = nullptr;
  // Reference runs only: RAM bytes poked before the call and put back after
  // it (the widescreen spawn point, which the ROM code does not compute).
  std::vector<std::pair<uint16_t, uint8_t>> rom_pokes;
  // The address matters to a routine that looks at where it was called from: the spawn cases use
  // $D132 to show that the widescreen move does not happen there.
  uint16_t caller = 0xC000;  // where the calling JSR sits
  // Flag bits of the final P the reference code cannot give (with the reason in `why`).
  uint8_t p_ignore = 0;
};

// GoogleTest finds this by its name and prints the case name in failures instead of a dump of the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Cases {
  std::vector<Case> v;
  // The reference points into the vector and dies at the next add, which may move the elements.
  // Callers finish their changes to a case before they add another.
  Case& add(std::string name, uint16_t routine, uint64_t cost, Setup setup) {
    v.push_back({});
    Case& c = v.back();
    c.name = std::move(name);
    c.routine = routine;
    c.cost = cost;
    c.setup = std::move(setup);
    return c;
  }
};

// The cost of the calling JSR itself. Most helpers below add it, so that the figures handed to
// them start at the routine's first instruction.
constexpr uint64_t kJsr = 6;

// Callee costs: the bank-7 routines' charges and the reference stubs.
constexpr uint64_t kSwapToSavedPrg = 38;
constexpr uint64_t kSwapToPrg0 = 39;
constexpr uint64_t kRemoveAllSprites = 1036;
constexpr uint64_t kStub = 39;
constexpr uint64_t kShortStub = 33;  // $C295
constexpr uint64_t kRemove = 12;     // $DD47

// --- the probes' arithmetic (the description's figures) -----------------------------------

constexpr uint64_t kCollMap = 94;
// Leaving early beyond page 3 skips the map read. A row below 12 saves nothing and costs the same
// 94 as a read; both give tile $40.
constexpr uint64_t kCollBeyond = 43;
constexpr uint64_t kCollBelow = 94;
// The classifier compares with the threshold table at $85FE + tile / 64 - 1:
// tiles below $40 ($86FD) and from $C0 ($8600) cross a page.
constexpr uint64_t classify(uint8_t tile) { return 31 + ((tile < 0x40 || tile >= 0xC0) ? 1 : 0); }
// One probe of sv_probe: LDY/JSR, the map probe, the classifier.
constexpr uint64_t probe(uint64_t coll, uint8_t tile) { return 9 + coll + 6 + classify(tile); }
// What follows the classifier: a hit ends the run, a miss either ends it when no probes remain or
// goes round again for the next probe.
constexpr uint64_t kProbeHit = 23;
constexpr uint64_t kProbeMissEnd = 21;
constexpr uint64_t kProbeMissNext = 16;
// A run of sv_probe whose first probe over a map tile hits.
constexpr uint64_t probe_hit(uint8_t tile) { return probe(kCollMap, tile) + kProbeHit; }
// A run of n probes over a map tile that all miss.
constexpr uint64_t probe_misses(uint8_t tile, int n) {
  // The last miss takes the end tail and the others the next tail. Three misses over tile $40 cost
  // 3 x 140 + 2 x 16 + 21 = 473, where 140 is 9 + 94 + 6 + 31.
  return n * probe(kCollMap, tile) + (n - 1) * kProbeMissNext + kProbeMissEnd;
}

// The kill-all with its six slots free. Cases with slots in use add 11 for each of them, plus the
// cost of killing that slot.
constexpr uint64_t kExitKillFree = 88;

// Hero's tile checks on a map of one solid tile t ($40-$7F): two probe runs
// that hit at once, then the map probe; c is the count at step 4.
constexpr uint64_t lava_c(uint8_t t) { return kJsr + 28 + probe_hit(t) + 29 + probe_hit(t) + 8 + kCollMap; }
// The side probes on the same map ($5F = 1 or 2, $13 = 0: one probe each run).
constexpr uint64_t side_probes(uint8_t t) { return 27 + probe_hit(t) + 25 + probe_hit(t); }

const std::string kFacingWhy =
    "$DC91: no code with its effects costs the stated 51; the reference's LDY #1, ADC, PHA, ADC, "
    "STA, PLA, SEC, SBC, STA, LDA, SBC, BPL, STY, DEY, RTS costs 53";
// Its DEY leaves N clear where the description has N from A (Y = 1).
const std::string kFacingFlagWhy = kFacingWhy + "; its final DEY gives Z from Y but not N from A";

// 53 less the stated 51. Cases whose path passes through $DC91 carry it as their gap; the native
// run is still held to 51.
constexpr int64_t kFacingExtra = 2;

std::vector<Case> probe_cases() {
  Cases c;
  // The map probe, registered at its reference address for the call.
  auto coll = [&](std::string name, uint64_t cost, Setup s) {
    // $DFC5 has no row in the family's trap list, so the handler is attached to the case and
    // registered for the native run alone.
    c.add("collision test: " + name, 0xDFC5, kJsr + cost, std::move(s)).unregistered = sv::sv_collision_test;
  };
  const Setup area = area_bank(ref::kAreaBank);
  // The cell is row 3, column 4, so the byte at $6034. Its neighbours keep the pattern, which
  // makes an off-by-one row or column return another tile.
  coll("map cell, page 0", kCollMap,
       all({pattern_state, regs(0x11, 0, 3, kP), hero(0, 0x40, 0x30), map_cell(0, 3, 4, 0x5A)}));
  coll("map cell of object slot 3, page 1", kCollMap,
       all({pattern_state, regs(0x11, 3, 9, kPAll), ram(ram_map::kEnemyXPage + 2, {1}), ram(ram_map::kEnemyXLow + 3, {0x77}), ram(ram_map::kEnemyY + 2, {0x61}),
            map_cell(1, 7, 8, 0xC3)}));
  // Page 1 lies at $6140: row 12 ($C0) reaches $6200.
  coll("map read crossing a page", kCollMap + 1,
       all({pattern_state, regs(0, 0, 0, kP), hero(1, 0x00, 0xC4), map_cell(1, 12, 0, 0x7E)}));
  // Page 2's map address $62F8 plus column 9 carries into the row sum.
  coll("column carry into the row", kCollMap,
       all({pattern_state, regs(0, 0, 1, kPVC), hero(2, 0x90, 0x2A), map_fill(0x44)}));
  // Hero stands on page 3 at x $F4, and the probe's x offset carries the position on to page 4,
  // where there is no map.
  coll("beyond page 3", kCollBeyond,
       all({pattern_state, regs(0x99, 0, 4, kP), hero(3, 0xF4, 0x30), at(ram_map::kMapBits, 0xC0)}));
  // Page $FF, a position left of page 0, takes the same exit as a page that is too high, so a
  // negative position reads no map byte.
  coll("beyond page 3: page $FF", kCollBeyond,
       all({pattern_state, regs(0x99, 0, 0, kPAll), hero(0xFF, 0x04, 0x30), at(ram_map::kMapBits, 0x00)}));
  // The row offset comes out as $D0, which is row 13, one past the last row $C0. The stated
  // outcomes check that $D0 is also what stays in Y.
  coll("below row 12", kCollBelow, all({pattern_state, regs(0, 0, 7, kP), hero(0, 0x10, 0xA0), at(ram_map::kMapBits, 0x40)}));
  coll("row 13 from a negative y offset", kCollBelow,
       all({pattern_state, regs(0, 0, 0x11, kP), hero(0, 0x10, 0x05), at(ram_map::kMapBits, 0x80)}));
  // LDA $EAA0,Y and ADC $EAC0,Y cross a page for Y = $B2: two cycles the
  // stated 94 leaves out, which both codes spend.
  coll("probe index $B2 reads its tables across pages", kCollMap + 2,
       all({pattern_state, regs(0, 0, 0xB2, kP), hero(0, 0x20, 0x40), map_fill(0x21)}));

  // sv_probe: $00 = first probe index, $01 = how many more may follow.
  auto pr = [&](std::string name, uint64_t cost, Setup s) -> Case& {
    // The area bank goes first so that the case's own setup can map another one over it, as the
    // $8516 cases do.
    return c.add("probe: " + name, 0xE1BE, kJsr + cost, all({area, std::move(s)}));
  };
  // $00 = 3 starts at probe 3 and $01 = 0 lets no other follow. The run costs 140 + 23 = 163, and
  // 169 with the JSR.
  pr("one probe, solid", probe_hit(0x5A),
     all({pattern_state, map_fill(0x5A), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {3, 0}), at(ram_map::kCollision, 0x10)}));
  pr("one probe, a miss ends after 21", probe_misses(0x21, 1),
     all({pattern_state, map_fill(0x21), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {3, 0})}));
  // Probes 6, 5, 4 at Hero x $40, y $30: cells (row 6, column 5), (5, 4), (4, 5).
  pr("three probes: miss, miss, solid", 2 * (probe(kCollMap, 0x8F) + kProbeMissNext) + probe(kCollMap, 0xC8) + kProbeHit,
     all({pattern_state, map_fill(0x8F), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {6, 2}),
          map_cell(0, 5, 5, 0xC8)}));
  // X = 2 makes the probes read an enemy's position in place of Hero's. The entry flags are all
  // set as well, so an inherited carry would shift the position.
  pr("probes of slot 2 all missing", probe_misses(0x40, 3),
     all({pattern_state, map_fill(0x40), regs(0, 2, 0, kPAll), ram(ram_map::kEnemyXPage + 1, {0}), ram(ram_map::kEnemyXLow + 2, {0x30}),
          ram(ram_map::kEnemyY + 1, {0x20}), ram(ram_map::kScratch0, {2, 2}), at(ram_map::kEnemyFlags + 1, 0x81)}));
  // Tile $D0 has index $D0 / 64 - 1 = 2, so its threshold is read at $85FE + 2 = $8600, one cycle
  // dearer for the page crossing.
  pr("solid tile $D0 compares across a page", probe_hit(0xD0),
     all({pattern_state, map_fill(0xD0), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {1, 0})}));
  // The same crossing at the lowest tile of that group, here with the tile under its threshold, so
  // the miss tail follows.
  pr("tile $C0 below its threshold", probe_misses(0xC0, 1),
     all({pattern_state, map_fill(0xC0), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {1, 0})}));
  // Tile $30 has index 0 - 1, which wraps to $FF, so the threshold is the byte at $85FE + $FF =
  // $86FD. It is patched to $2F here, which makes $30 solid.
  pr("tile below $40 against the byte 255 after the table", probe_hit(0x30),
     all({pattern_state, map_fill(0x30), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {1, 0}),
          bank_byte(0x86FD, 0x2F)}));
  // The probe leaves early with tile $40, which still goes through the classifier at the normal 31
  // cycles and misses.
  pr("outside the map: tile $40", probe(kCollBeyond, 0x40) + kProbeMissEnd,
     all({pattern_state, regs(0, 0, 0, kP), hero(3, 0xF8, 0x30), ram(ram_map::kScratch0, {4, 0})}));
  // Another area bank's classifier ($8516 is not $D9): STA $0650, CMP #$30, RTS.
  for (uint8_t tile : {0x2F, 0x30}) {
    // $2F and $30 lie on either side of the CMP. STA absolute, CMP immediate and RTS take 4 + 2 +
    // 6 = 12, so the probe comes to 9 + 94 + 6 + 12 = 121 before its tail.
    const bool solid = tile >= 0x30;
    pr(fmt::format("$8516 not $D9, tile {:02X}: the ROM classifier", tile),
       9 + kCollMap + 6 + 12 + (solid ? kProbeHit : kProbeMissEnd),
       all({pattern_state, map_fill(tile), regs(0, 0, 0, kP), hero(0, 0x40, 0x30), ram(ram_map::kScratch0, {5, 0}),
            area_bank(ref::kOtherAreaBank)}));
  }
  // Index $B2 costs three extra cycles: two in the map probe's offset tables and one here, since
  // $E04E + $B2 is $E100.
  pr("the probe bit from $E04E + $B2 (crossing)", probe(kCollMap + 2, 0x5A) + kProbeHit + 1,
     all({pattern_state, map_fill(0x5A), regs(0, 0, 0, kP), hero(0, 0x20, 0x40), ram(ram_map::kScratch0, {0xB2, 0})}));
  return c.v;
}

std::vector<Case> lava_cases() {
  Cases c;
  // The tiles lie in $40-$7F because lava_c and side_probes count on it: a classifier cost of 31
  // and a first probe that hits. A tile outside that range would need other formulas.
  constexpr uint8_t kBlock = 0x66, kB5 = 0x67, kDeep = 0x68, kDeep2 = 0x69, kDoor1 = 0x61, kDoor2 = 0x62,
                    kDoor3 = 0x63, kCounted = 0x64, kOther = 0x65;
  // Hero at page 0, x $40, y $30 over a map of one tile; $13 = 0, $5F = 1.
  auto base = [](uint8_t t, std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank), map_fill(t), regs(0x55, 3, 4, kP), hero(0, 0x40, 0x30),
                         ram(ram_map::kFairyFlight, {0}), at(ram_map::kObjectFacing, 1), at(ram_map::kHeroState, 0), at(ram_map::kTimer3, 0), at(ram_map::kInputFlag, 0)};
    // The settings of the case come last and so win over the defaults above, for example another
    // Hero y or another map byte.
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  auto lava = [&](std::string name, uint64_t cost, Setup s) {
    // The cost is passed on as it is, without the JSR that most other helpers add, because lava_c
    // already contains it.
    return &c.add("lava check: " + name, 0xE079, cost, std::move(s));
  };
  // 27 + 163 + 25 + 163 = 378 for the two side runs, then 14 to leave because $B5 is not 1.
  const uint64_t side_end = side_probes(kOther) + 14;  // $B5 not 1
  // This tile ends the routine at once: 491 for lava_c plus 37, with no side probes after it.
  lava("the $8520 tile", lava_c(kB5) + 37, base(kB5, {}));
  // With both bytes equal to the tile the cost stays at 37, which shows that $8520 is compared
  // first and that its path does not fall through.
  lava("$8520 equal to $851F takes the $8520 path only", lava_c(kB5) + 37, base(kB5, {bank_byte(0x851F, kB5)}));
  lava("$8521 with Hero above $A5", lava_c(kDeep) + 23 + 8 + 34 + side_probes(kDeep) + 14,
       base(kDeep, {at(ram_map::kHeroY, 0x30)}));
  // At y $A5 the first run's probes 7 and 6 lie below the map (tile $40, both miss).
  const uint64_t low_run = probe_misses(0x40, 2) - probe_hit(kDeep);
  // Replacing the first run's hit by two misses adds 317 - 163 = 154 cycles. $A5 is itself deep
  // enough: setting the flag costs 13 where a Hero above that line costs 8.
  lava("$8521 with Hero's y $A5 sets $0752 and goes on",
       lava_c(kDeep) + low_run + 23 + 13 + 34 + side_probes(kDeep) + 14, base(kDeep, {at(ram_map::kHeroY, 0xA5)}));
  // At y $E0 the side probes lie below the map.
  lava("$8522 with Hero's y $E0",
       lava_c(kDeep2) + 28 + 13 + 34 + 27 + probe_misses(0x40, 1) + 25 + probe_misses(0x40, 1) + 14,
       base(kDeep2, {at(ram_map::kHeroY, 0xE0)}));
  // The base line of the lava cases: 29 to rule out the special tiles above and 34 to rule out
  // blocks, doors and the counted tile.
  lava("neither lava nor water", lava_c(kOther) + 29 + 34 + side_end, base(kOther, {}));
  // Blocks: the slot search from 4 down, slot 0 taken when all are in use.
  struct Slots {
    std::vector<uint8_t> used;  // $041A-$041E
    uint64_t search;
  };
  // A slot in use adds 11 to the search: 26 with slot 4 free, 26 + 33 = 59 with slot 1, 26 + 44 =
  // 70 with slot 0. With none free the loop runs out at 75 and slot 0 is overwritten.
  for (const Slots& s : std::initializer_list<Slots>{{{0, 0, 0, 0, 0}, 26},
                                                     {{1, 0, 1, 1, 1}, 59},
                                                     {{0, 2, 2, 2, 2}, 70},
                                                     {{1, 1, 1, 1, 1}, 75}}) {
    lava(fmt::format("block, slots {:02X}{:02X}{:02X}{:02X}{:02X}", s.used[0], s.used[1], s.used[2], s.used[3],
                     s.used[4]),
         lava_c(kBlock) + 29 + 7 + s.search + 32 + 52, base(kBlock, {ram(ram_map::kBlockState, s.used)}));
  }
  // Probe $1D lands on page 1, row 12: the map read crosses into $6200.
  lava("block under Hero at $4D $F8 carries into the page", lava_c(kBlock) + 1 + 29 + 7 + 26 + 32 + 52,
       base(kBlock, {ram(ram_map::kBlockState, {0, 0, 0, 0, 0}), hero(0, 0xF8, 0x30)}));
  // One tile matches both bytes after the patch. The 23 + 13 of the $8521 path are paid before the
  // block's own 7 + 26 + 32 + 52, so the block is still handled afterwards.
  lava("block with the $8521 tile too, y $A5", lava_c(kBlock) + low_run + 23 + 13 + 7 + 26 + 32 + 52,
       base(kBlock, {bank_byte(0x8521, kBlock), at(ram_map::kHeroY, 0xA5), ram(ram_map::kBlockState, {0, 0, 0, 0, 0})}));
  // Doors: e = 6, 12, 18 by which of $851A, $851C, $851B matches.
  struct Door {
    uint8_t tile;
    uint64_t e;
  };
  // The three compares run in the order $851A, $851C, $851B, and a compare that fails adds 6.
  for (Door d : {Door{kDoor1, 6}, Door{kDoor2, 12}, Door{kDoor3, 18}}) {
    const uint64_t b = lava_c(d.tile) + 29;
    // $F7 holds every button except bit 3, so any other button mistaken for Up would show here.
    // Without Up the door is ignored and the side probes follow.
    lava(fmt::format("door tile {:02X}, no Up", d.tile), b + d.e + 18 + side_probes(d.tile) + 14,
         base(d.tile, {at(ram_map::kHeldButtons, 0xF7)}));
    // With kInAir set the routine leaves after the test, without entering and without the side
    // probes.
    lava(fmt::format("door tile {:02X}, Up on the elevator", d.tile), b + d.e + 27,
         base(d.tile, {at(ram_map::kHeldButtons, 0x08), at(ram_map::kInAir, 1)}));
    // $0A adds a second button to Up, which must not keep Hero out. Entering ends in the kill-all,
    // priced for free slots, so the slots are cleared first.
    lava(fmt::format("door tile {:02X}, Up: enters", d.tile), b + d.e + 35 + kExitKillFree,
         base(d.tile, {at(ram_map::kHeldButtons, 0x0A), at(ram_map::kInAir, 0), ram(ram_map::kEnemyExists, {0, 0, 0, 0, 0, 0})}));
  }
  // A tile handled with $17 = 0 ends the routine; with $17 set, as in the next case, the tile is
  // passed over and the side probes run.
  lava("counted tile with $17 = 0", lava_c(kCounted) + 29 + 47, base(kCounted, {at(ram_map::kCrouching, 0)}));
  lava("counted tile with $17 set", lava_c(kCounted) + 29 + 39 + side_probes(kCounted) + 14,
       base(kCounted, {at(ram_map::kCrouching, 2)}));
  return c.v;
}

std::vector<Case> side_cases() {
  Cases c;
  constexpr uint8_t kT = 0x65;
  auto base = [](std::vector<Setup> more) {
    // kHeroState is 1 here, unlike in the lava cases, so the code after the side probes is
    // reached. The slots are cleared because the exits are priced with kExitKillFree.
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank), map_fill(kT), regs(0x55, 0, 4, kPVC), hero(0, 0x40, 0x30),
                         ram(ram_map::kFairyFlight, {0}), at(ram_map::kObjectFacing, 2), at(ram_map::kHeroState, 1), at(ram_map::kTimer3, 0), at(ram_map::kInputFlag, 0),
                         ram(ram_map::kEnemyExists, {0, 0, 0, 0, 0, 0}), at(ram_map::kCollision, 0x40)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  // The tail is what comes after the two probe runs, whose 378 cycles and the JSR are added here.
  auto side = [&](std::string name, uint64_t tail, Setup s) {
    c.add("side probes: " + name, 0xE12B, kJsr + side_probes(kT) + tail, std::move(s)).unregistered = sv::sv_side_probes;
  };
  side("$B5 not 1", 14, base({at(ram_map::kHeroState, 2)}));
  // $0503 set skips the scroll gate and goes straight to the fall check: 6 for its JMP or entry
  // step and 14 for a Hero who stays, with y high 1 still counting as inside.
  side("$0503 set, fall check keeps Hero", 14 + 6 + 14, base({at(ram_map::kTimer3, 4), at(ram_map::kHeroYHigh, 1)}));
  // $F9 has bits 1 and 2 clear and the others set, so a test of the wrong bit would take the
  // screen-edge exit instead of the fall.
  side("$C8 bits 1-2 clear, falling out", 30 + 6 + 7 + 14 + kExitKillFree, base({at(ram_map::kHeroFlags, 0xF9), at(ram_map::kHeroYHigh, 2)}));
  side("screen-edge exit, bit 1", 32 + 22 + kExitKillFree, base({at(ram_map::kHeroFlags, 0x02)}));
  // Bit 2 adds 4 cycles to the bit 1 exit for moving Hero's page on by one.
  side("screen-edge exit, bit 2 advances the page", 36 + 22 + kExitKillFree, base({at(ram_map::kHeroFlags, 0x04), at(ram_map::kHeroXPage, 0x03)}));
  side("$0728 set, $C8 bits 0 and 3 clear", 33, base({at(ram_map::kInputFlag, 1), at(ram_map::kHeroFlags, 0xF6)}));
  // Bit 3 stands for direction 2 and bit 0 for direction 1. The path takes 55 when that direction
  // equals the facing, as here and in the last case, and 48 when it does not.
  side("$0728 set, bit 3 gives 2, facing 2", 55, base({at(ram_map::kInputFlag, 1), at(ram_map::kHeroFlags, 0x08)}));
  side("$0728 set, bit 0 only, facing 2", 48, base({at(ram_map::kInputFlag, 0x80), at(ram_map::kHeroFlags, 0x01)}));
  side("$0728 set, bit 0 only, facing 1", 55, base({at(ram_map::kInputFlag, 1), at(ram_map::kHeroFlags, 0x01), at(ram_map::kObjectFacing, 1)}));
  // The gate takes the $C8 bits in A, so these cases put them in regs and leave kHeroFlags alone.
  // Its costs are the side-probe tails less the 23 cycles spent before it.
  auto gate = [&](std::string name, uint64_t cost, Setup s) { c.add("scroll gate: " + name, 0xE16F, kJsr + cost, std::move(s)); };
  gate("bits 1-2 clear: fall check, y high 0", 7 + 6 + 14, base({regs(0xF9, 2, 3, kP), at(ram_map::kHeroYHigh, 0)}));
  gate("bit 1: screen edge", 9 + 22 + kExitKillFree, base({regs(0x02, 2, 3, kPAll)}));
  // With both bits set, bit 2 decides whether the page moves on, so the cost is 13 and not the 9
  // of bit 1 alone.
  gate("bits 1 and 2: screen edge, next page", 13 + 22 + kExitKillFree, base({regs(0xFE, 2, 3, kP)}));

  auto fall = [&](std::string name, uint64_t cost, Setup s) {
    c.add("fall check: " + name, 0xE19F, kJsr + cost, std::move(s)).unregistered = sv::sv_fall_check;
  };
  for (uint8_t high : {0x00, 0x01, 0x02, 0xFF}) {
    // y high 0 and 1 keep Hero in the area; from 2 upward, $FF included, he is out. Low y $F0 must
    // make no difference while $13 is 0.
    const bool out = high >= 2;
    fall(fmt::format("$13 = 0, y high {:02X}", high), 6 + (out ? 7 + 14 + kExitKillFree : 14),
         base({at(ram_map::kHeroYHigh, high), at(ram_map::kHeroY, 0xF0)}));
  }
  // With $13 set, y $E4 is already out. One line higher the check goes on to y high, which the
  // next two cases try on both sides of its limit.
  fall("$13 set, y $E4", 13 + 14 + kExitKillFree, base({ram(ram_map::kFairyFlight, {3}), at(ram_map::kHeroY, 0xE4), at(ram_map::kHeroYHigh, 0)}));
  fall("$13 set, y $E3, y high 1", 12 + 14, base({ram(ram_map::kFairyFlight, {3}), at(ram_map::kHeroY, 0xE3), at(ram_map::kHeroYHigh, 1)}));
  fall("$13 set, y $E3, y high 5", 12 + 7 + 14 + kExitKillFree,
       base({ram(ram_map::kFairyFlight, {3}), at(ram_map::kHeroY, 0xE3), at(ram_map::kHeroYHigh, 5)}));

  // The kill-all: slot 5 down to 0; listed slots clear their list byte.
  auto kill = [&](std::string name, uint64_t cost, Setup s) {
    c.add("exit kill: " + name, 0xE18A, kJsr + cost, std::move(s)).unregistered = sv::sv_exit_kill;
  };
  // The odd slot number $42 shows that X is reloaded from it at the end, and the scene count $FF
  // that its increment wraps to 0.
  kill("all slots free", kExitKillFree, base({regs(0, 3, 3, kPAll), at(ram_map::kSlotNumber, 0x42), at(ram_map::kSceneCount, 0xFF)}));
  // 88 + 3 x 11 + 19 + 31 + 31 = 202. Bit 7 of the list index marks slot 5 as unlisted. $0301 and
  // $0303 have bit 7 set and belong to no slot, so clearing the wrong list byte shows.
  kill("slots 5, 2 and 0 in use (unlisted, listed, listed)", kExitKillFree + 3 * 11 + 19 + 31 + 31,
       base({ram(ram_map::kEnemyExists, {3, 0, 1, 0, 0, 2}), ram(ram_map::kEnemyListIndex, {0x04, 0, 0x02, 0, 0, 0x80}), ram(ram_map::kEnemyList, {0x00, 0x03}),
             ram(0x0300, {0x05, 0x81, 0x12, 0x83, 0x14}), at(ram_map::kSlotNumber, 4)}));
  // The list lies at $03FE, so index 3 reaches $0401 in the next page. Only the read pays the
  // extra cycle, since an indexed store costs the same either way.
  kill("a listed slot whose list byte crosses a page", kExitKillFree + 11 + 31 + 1,
       base({ram(ram_map::kEnemyExists, {0, 0, 0, 9, 0, 0}), ram(ram_map::kEnemyListIndex + 3, {0x03}), ram(ram_map::kEnemyList, {0xFE, 0x03}), at(0x0401, 0xC4)}));
  auto slot = [&](std::string name, uint64_t cost, Setup s) {
    c.add("kill slot: " + name, 0xDD3D, kJsr + cost, std::move(s)).unregistered = sv::sv_kill_slot;
  };
  // Index $FF has bit 7 set, so no list byte is touched and 12 cycles are saved against a listed
  // slot.
  slot("unlisted", 19, base({regs(0x77, 2, 9, kPAll), at(ram_map::kEnemyListIndex + 2, 0xFF), at(ram_map::kEnemyExists + 2, 3)}));
  slot("listed", 31, base({regs(0x77, 2, 9, kP), at(ram_map::kEnemyListIndex + 2, 0x03), at(ram_map::kEnemyExists + 2, 3), ram(ram_map::kEnemyList, {0x40, 0x03}),
                           at(0x0343, 0xFF)}));
  // $0390 + $7F = $040F, in the next page. $7F is the highest index that still counts as listed.
  slot("listed across a page", 32, base({regs(0x77, 2, 9, kP), at(ram_map::kEnemyListIndex + 2, 0x7F), at(ram_map::kEnemyExists + 2, 3), ram(ram_map::kEnemyList, {0x90, 0x03}),
                                         at(ram_map::kEnemyStun + 1, 0x85)}));
  return c.v;
}

std::vector<Case> object_cases() {
  Cases c;
  auto base = [](std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  // Despawn: keep window from camera x - $60 to the second position + $260.
  struct Despawn {
    std::string name;
    uint8_t type, page, x;
    uint64_t cost;
  };
  // Camera page 2, x $30 (left edge page 1, x $D0); second position page 2, x $50
  // (right edge page 4, x $B0).
  const uint64_t kKill = 19;
  // The enemy's page plus one is compared: page 0, x $D0 counts as $01D0, exactly the left edge,
  // and stays, while page 3, x $B0 counts as $04B0, exactly the right edge, and goes. List index
  // $80 makes the kill cost the unlisted 19.
  for (const Despawn& d : std::vector<Despawn>{
           {"type 0", 0x00, 0, 0, 19},
           {"type 2", 0x02, 0, 0, 19},
           {"type $13", 0x13, 0, 0, 15},
           {"page + 1 at the left edge page, x at the edge: kept", 0x05, 0, 0xD0, 116},
           {"one left of the left edge: removed", 0x05, 0, 0xCF, 90 + 6 + kKill + 6},
           {"one below the right edge: kept", 0x14, 3, 0xAF, 116},
           {"at the right edge: removed", 0x14, 3, 0xB0, 109 + 6 + kKill + 6},
           {"type $FF far right: removed", 0xFF, 7, 0x00, 109 + 6 + kKill + 6},
       }) {
    c.add("despawn: " + d.name, 0xDE6C, kJsr + d.cost,
          base({regs(0x33, 4, 0x44, kPAll), at(ram_map::kEnemyType + 4, d.type), at(ram_map::kEnemyXPage + 4, d.page), at(ram_map::kEnemyXLow + 4, d.x), at(ram_map::kEnemyListIndex + 4, 0x80),
                ram(ram_map::kCameraPage, {2, 2, 0x30, 0x50}), at(ram_map::kEnemyExists + 4, 2)}));
  }
  // Being listed raises the kill from 19 to 31. Its list byte is $0320 + 1 = $0321, whose bit 7
  // has to be cleared so that the enemy can appear again.
  c.add("despawn: removed listed enemy", 0xDE6C, kJsr + 90 + 6 + 31 + 6,
        base({regs(0, 1, 0, kP), at(ram_map::kEnemyType + 1, 0x07), at(ram_map::kEnemyXPage + 1, 0), at(ram_map::kEnemyXLow + 1, 0x10), at(ram_map::kEnemyListIndex + 1, 0x01),
              ram(ram_map::kEnemyList, {0x20, 0x03}), at(0x0321, 0x93), ram(ram_map::kCameraPage, {2, 2, 0x30, 0x50}), at(ram_map::kEnemyExists + 1, 1)}));
  // Camera x below $60: the left edge borrows from the page.
  c.add("despawn: camera x $20 keeps page 1, x $C0", 0xDE6C, kJsr + 116,
        base({regs(0, 0, 0, kP), at(ram_map::kEnemyType, 0x09), at(ram_map::kEnemyXPage, 0), at(ram_map::kEnemyXLow, 0xC0), ram(ram_map::kCameraPage, {1, 1, 0x20, 0xF0})}));

  // The spawn gate: $071F bit 1 picks the side, $0732/$0733 the pages.
  auto gate = [&](std::string name, uint64_t cost, Setup s) { c.add("spawn gate: " + name, 0xD603, kJsr + cost, std::move(s)); };
  // A length byte of 1 means no entries, so a gate that opens pays 19 to enter the spawn routine
  // and 18 for the pass that finds the end.
  const Setup empty_list = all({ram(ram_map::kEnemyList, {0x00, 0x03}), at(0x0300, 1), at(ram_map::kSlotNumber, 5)});
  gate("held off by $0759", 13, base({at(ram_map::kSpawnHold, 1), regs(1, 2, 3, kP)}));
  // With the left page below the right one the gate opens whatever the direction. In the cases
  // that follow, s is $071F shifted right once: 3 gives 1, 1 gives 0 and 4 gives 2.
  gate("$0732 below $0733", 27 + 19 + 18, base({at(ram_map::kSpawnHold, 0), at(ram_map::kScrollDirection, 2), ram(ram_map::kSpawnPageLeft, {1, 3, 4, 5}), empty_list}));
  // When the left page is not below the right one, page 2 opens the gate for s = 1 and page 3 for
  // s = 0; the other pairs tried here end without a spawn.
  gate("$0732 = 2, s = 1", 36 + 19 + 18, base({at(ram_map::kSpawnHold, 0), at(ram_map::kScrollDirection, 3), ram(ram_map::kSpawnPageLeft, {2, 1, 4, 5}), empty_list}));
  gate("$0732 = 2, s = 0: none", 41, base({at(ram_map::kSpawnHold, 0), at(ram_map::kScrollDirection, 1), ram(ram_map::kSpawnPageLeft, {2, 1}), regs(0, 0, 0, kPAll)}));
  gate("$0732 = 2, s = 2: none", 41, base({at(ram_map::kSpawnHold, 0), at(ram_map::kScrollDirection, 4), ram(ram_map::kSpawnPageLeft, {2, 1})}));
  gate("$0732 = 3, s = 0", 35 + 19 + 18, base({at(ram_map::kSpawnHold, 0), at(ram_map::kScrollDirection, 0), ram(ram_map::kSpawnPageLeft, {3, 2, 4, 5}), empty_list}));
  gate("$0732 = 3, s = 1: none", 40, base({at(ram_map::kSpawnHold, 0), at(ram_map::kScrollDirection, 2), ram(ram_map::kSpawnPageLeft, {3, 2})}));

  // Enemy spawn. List at $0300: length byte, then (flag|row|column, page|type).
  auto list = [](std::vector<uint8_t> bytes) { return all({ram(ram_map::kEnemyList, {0x00, 0x03}), ram(0x0300, std::move(bytes))}); };
  // Type tables: hit points at $6D21 + type, init routines at $6D45 + 2 type.
  const Setup types = all({ram(0x6D21, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}),
                           ram(0x6D45 + 2 * 5, {0x40, 0xDE}), ram(0x6D45 + 2 * 6, {0x40, 0xDE}),
                           ram(0x6D45 + 2 * 7, {0x40, 0xDE}), ram(0x6D45 + 2 * 0x3F, {0x40, 0xDE})});
  // Side X, page $0732+X / column $0734+X, slot 4, Hero at page 1 x $80.
  auto spawn_state = [&](uint8_t side, uint8_t page, uint8_t column, std::vector<Setup> more) {
    // Both sides get the same page and column, so X alone does not change what is looked for. Slot
    // 4 is emptied so that it can take the enemy.
    std::vector<Setup> s{pattern_state, types, regs(0x5A, side, 0x77, kP), at(ram_map::kSlotNumber, 4), hero(1, 0x80, 0x60),
                         ram(ram_map::kSpawnPageLeft, {page, page, column, column}), at(ram_map::kEnemyExists + 4, 0)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  // What a match costs after the search, with Hero to the right of the enemy; an enemy to the
  // right makes the facing one cycle dearer, hence the + 1 in some cases.
  const uint64_t kSpawned = 236 + kStub;  // steps 6-8, then the init routine ($DE40 stub)
  auto spawn = [&](std::string name, uint64_t passes, uint64_t tail, int64_t extra, Setup s) {
    Case& k = c.add("enemy spawn: " + name, 0xD625, kJsr + 19 + passes + tail, std::move(s));
    k.rom_extra = extra;
    // The usual reason fits only the plain facing gap. Cases with a larger gap leave this empty
    // and write their own reason after the call.
    if (extra) k.why = extra == kFacingExtra ? kFacingWhy : "";
    return &k;
  };
  // The index is compared with the length before an entry is read, so the two bytes after the
  // length are ignored even though $13 would match column 3.
  spawn("list length 1 ends in the first pass", 18, 0, 0, spawn_state(0, 1, 3, {list({1, 0x13, 0x45})}));
  // $93 is $13 with bit 7 set. The position matches, so the search stops here, and the flag then
  // prevents a second spawn. Doubling it leaves $26 in A and the carry set.
  spawn("entry already spawned", 58, 7, 0, spawn_state(0, 1, 3, {list({3, 0x93, 0x45})}));
  // $3A is row 3, column $A; $45 is page 1, type 5. The enemy stands at column $A, right of Hero's
  // x $80, so the facing takes the dearer path.
  spawn("match, enemy right of Hero (Y = 1)", 58, kSpawned + 1, kFacingExtra,
        spawn_state(1, 1, 0x0A, {list({3, 0x3A, 0x45})}));
  // $42 is row 4, column 2, left of Hero. The stated outcomes check that bit 7 is added to it,
  // giving $C2, and that $47 gives type 7.
  spawn("match, enemy left of Hero", 58, kSpawned, kFacingExtra, spawn_state(0, 1, 0x02, {list({3, 0x42, 0x47})}));
  spawn("column differs, then the end", 58 + 18, 0, 0, spawn_state(0, 1, 3, {list({3, 0x14, 0x45})}));
  // The first entry has the right column 4 but page 1 instead of 2, a pass of 38. The second, $04
  // $BF, is page 2 with type $3F, the highest the six type bits can hold.
  Case* page = spawn("page differs, then a match with type $3F", 38 + 58, kSpawned + 1, kFacingExtra + 2,
                     spawn_state(0, 2, 4, {list({5, 0x24, 0x45, 0x04, 0xBF})}));
  page->why = kFacingWhy +
              "; a pass that fails on the page costs 40, not 38: its continuation lies across a page "
              "(the code between the search and $D6C1 leaves it no room)";
  // The length byte sits at $03FF and the entry at $0400 and $0401, so reads of the entry cross a
  // page and cost three cycles more in sum.
  spawn("match at row 1 of a list across a page", 58 + 1 + 2, kSpawned + 1, kFacingExtra,
        all({spawn_state(1, 0, 5, {}), ram(ram_map::kEnemyList, {0xFF, 0x03}), ram(0x03FF, {3, 0x15, 0x06})}));
  // $63 is row 6, and $D5FB + 6 = $D601, so the y comes from the next page.
  Case* low = spawn("match at row 6: y from $D601", 58, kSpawned, kFacingExtra + 1,
                    spawn_state(0, 1, 3, {list({3, 0x63, 0x45})}));
  low->why = kFacingWhy + "; LDA $D5FB,Y crosses into page $D6 for rows 5 to 7, which the stated 236 leaves out";
  // Widescreen: the native spawn point moves outward; the reference runs
  // with the moved point poked in.
  struct Wide {
    uint8_t width, side, page, column, moved_page, moved_column;
  };
  // At 160 px the point moves six columns outward: column 19 counted from page 0 becomes 13 on the
  // left and 25, page 1 column 9, on the right. 72 px moves nothing and 73 px moves the left side
  // alone. In the last row 2 - 6 runs below zero, and the page wraps to $FF.
  for (Wide w : std::initializer_list<Wide>{{160, 0, 1, 3, 0, 0x0D},
                                            {160, 1, 1, 3, 1, 0x09},
                                            {72, 0, 1, 3, 1, 3},
                                            {72, 1, 1, 3, 1, 3},
                                            {73, 0, 1, 0, 0, 0x0F},
                                            {73, 1, 1, 3, 1, 3},
                                            {160, 0, 0, 2, 0xFF, 0x0C}}) {
    Case* k = spawn(fmt::format("widescreen {} px, side {}, page {} column {}", w.width, w.side, w.page, w.column), 18, 0,
                    0,
                    spawn_state(w.side, w.page, w.column, {list({1, 0, 0}), [w](Game& g) {
                                  g.wide_state.enabled = true;
                                  g.wide_state.margin_px = w.width;
                                }}));
    // The side selects the left or right byte of each pair, so only the point that this case uses
    // is moved for the reference.
    k->rom_pokes = {{static_cast<uint16_t>(ram_map::kSpawnPageLeft + w.side), w.moved_page},
                    {static_cast<uint16_t>(ram_map::kSpawnColumnLeft + w.side), w.moved_column}};
    // The moved point shows in $00/$01 only; spawn there to see it placed.
  }
  // The entry is at column 9, not at column 3 where the point lies in RAM, so it matches only if
  // the point was really moved.
  Case* wide_match = spawn("widescreen 160 px spawns at the moved column", 58, kSpawned + 1, kFacingExtra,
                           spawn_state(1, 1, 3, {list({3, 0x39, 0x45}), [](Game& g) {
                                          g.wide_state.enabled = true;
                                          g.wide_state.margin_px = 160;
                                        }}));
  wide_match->why = kFacingWhy;
  wide_match->rom_pokes = {{ram_map::kSpawnPageRight, 1}, {ram_map::kSpawnColumnRight, 9}};
  Case* d132 = spawn("widescreen 160 px, called from $D132: no move", 18, 0, 0,
                     spawn_state(0, 1, 3, {list({1, 0, 0}), [](Game& g) {
                                   g.wide_state.enabled = true;
                                   g.wide_state.margin_px = 160;
                                 }}));
  // The native routine has the same margin as in the cases above, and only the calling address
  // differs. No pokes are set, since the reference then looks at the unmoved point too.
  d132->caller = 0xD132;

  // Items.
  auto item = [&](std::string name, uint64_t slot, bool allowed, bool cross, Setup s) {
    // After the slot search come 19 and the stub that answers whether the item is allowed. A yes
    // costs 7 + 81, a no 14.
    c.add("item spawn: " + name, 0xC9A5, kJsr + slot + 19 + kStub + (allowed ? 7 + 81 + (cross ? 1 : 0) : 14),
          std::move(s));
  };
  auto item_state = [&](std::vector<uint8_t> slots, uint8_t allowed, std::vector<Setup> more) {
    // The stub's answer is the value tested: any non-zero byte allows the item, so the cases use
    // 1, $80 and 3.
    std::vector<Setup> s{pattern_state, regs(0x10, 0x20, 0x30, kP), ram(ram_map::kEnemyExists, std::move(slots)), at(ram_map::kItemPage, 2),
                         at(ram_map::kItemIndex, 3), at(ram_map::kItemCell, 0x5C), ram(ram_map::kItemList, {0x80, 0x05}), at(ram_map::kEnemyVelocityY + 5, 0x2E),
                         stub_returns(ref::kC2A6, allowed)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  item("slot 5 free, allowed", 9, true, false, item_state({1, 1, 1, 1, 1, 0}, 1, {}));
  item("slot 5 free, refused", 9, false, false, item_state({1, 1, 1, 1, 1, 0}, 0, {}));
  // Slots are searched from 5 down at 11 cycles for one in use: 9 + 3 x 11 = 42 for slot 2, and 9
  // + 5 x 11 = 64 for slot 0.
  item("slot 2 free", 42, true, false, item_state({1, 1, 0, 1, 1, 1}, 0x80, {}));
  item("slot 0 free", 64, true, false, item_state({0, 1, 1, 1, 1, 1}, 3, {}));
  // With the search exhausted an item is still placed. The item list at $05FE with index 3 reaches
  // $0601, which adds the crossing cycle.
  item("no slot free", 69, true, true, item_state({1, 1, 1, 1, 1, 1}, 1, {ram(ram_map::kItemList, {0xFE, 0x05})}));

  // Hero collision.
  c.add("hero collision: touching", 0xD6C1, kJsr + 11 + kStub, base({regs(0, 3, 0, kP), at(ram_map::kEnemyFlags + 3, 0x10)}));
  // $EF has every bit but bit 4 set, so only that bit may count as a touch.
  c.add("hero collision: not touching", 0xD6C1, kJsr + 15, base({regs(0, 3, 0, kPAll), at(ram_map::kEnemyFlags + 3, 0xEF)}));

  // Elevator: stays (71 on both stay paths), moves, or leaves at $D8.
  auto elev = [&](std::string name, uint64_t cost, Setup s) { c.add("elevator: " + name, 0xD8C2, kJsr + cost, std::move(s)); };
  auto elev_state = [&](uint8_t touch, uint8_t input, uint8_t a7, uint8_t y, std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, regs(0, 2, 0, kP), at(ram_map::kEnemyFlags + 2, touch), at(ram_map::kElevatorInput, input), at(ram_map::kCollision, a7),
                         at(ram_map::kEnemyY + 2, y), ram(ram_map::kEnemyExists, {0, 0, 0, 0, 0, 0})};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  elev("Hero not on it", 13 + kStub, elev_state(0x00, 4, 0, 0x40, {}));
  elev("no input: stays", 71 + kStub, elev_state(0x10, 0, 0, 0x40, {}));
  // The input is matched against the bits in kCollision: 8 against $08 is blocked, so the elevator
  // stays. In the next case 4 against $08 is free, and it moves.
  elev("input already matched: stays", 71 + kStub, elev_state(0x10, 8, 0x08, 0x40, {}));
  elev("input moves it", 8 + 61 + kStub + 11 + 12 + kStub, elev_state(0x10, 4, 0x08, 0x40, {}));
  // y $D8 itself already counts as the bottom. Leaving runs the kill-all, which is why elev_state
  // clears the slots.
  elev("no input at the bottom: leaves", 8 + 40 + 11 + 43 + kExitKillFree, elev_state(0x10, 0, 0, 0xD8, {}));
  elev("input matched at the bottom: leaves", 8 + 51 + 43 + kExitKillFree, elev_state(0x10, 4, 0xF4, 0xF0, {}));
  elev("input moves it at the bottom", 8 + 61 + kStub + 11 + 43 + kExitKillFree, elev_state(0x10, 8, 0, 0xE0, {}));

  // Locked door in slot 1; the opening counter in $AF+X.
  auto door = [&](std::string name, uint64_t cost, int64_t extra, Setup s) {
    // The JSR to a stub that opens the routine is the same on every path and is added here. The
    // costs given start after it.
    Case& k = c.add("locked door: " + name, 0xD991, kJsr + 6 + kStub + cost, std::move(s));
    k.rom_extra = extra;
    if (extra) k.why = kFacingWhy;
  };
  auto door_state = [&](uint8_t counter, uint8_t touch, std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, regs(0, 1, 0, kP), at(ram_map::kEnemyItem + 1, counter), at(ram_map::kEnemyFlags + 1, touch), at(ram_map::kSlotNumber, 1),
                         hero(1, 0x80, 0x90), at(ram_map::kEnemyXPage + 1, 1), at(ram_map::kEnemyXLow + 1, 0xC0)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  door("opening", 23, 0, door_state(5, 0, {}));
  // At counter $11 the opening is over and the door's slot is removed. Counter 5, one case up,
  // just continues the animation.
  door("opening counter $11: removed", 56 + kRemove, 0, door_state(0x11, 0, {}));
  door("closed, not touched", 26, 0, door_state(0, 0xEF, {}));
  // With $13 = 0 an extra stub is called, hence 38 + kStub against the 25 of a set $13. 57 is the
  // facing routine with its JSR, 6 + 51, and the 1 is for a door to the right of Hero at x $80.
  door("no key, $078C = 0, $13 = 0: knock-back", 38 + kStub + 57 + 1 + 29, kFacingExtra,
       door_state(0, 0x10, {at(ram_map::kFairyFlight, 0), ram(ram_map::kMagicKey, {0}), at(ram_map::kKeys, 0)}));
  door("no key, $13 set: Hero right of the door", 25 + 57 + 29, kFacingExtra,
       door_state(0, 0x10, {at(ram_map::kFairyFlight, 1), at(ram_map::kMagicKey, 0), at(ram_map::kKeys, 0), at(ram_map::kHeroXLow, 0xF0)}));
  // One key is spent, 3 to 2, in the 28-cycle step. With $078C set that step takes 17 and the
  // count is left alone, as the next case shows.
  door("a key is used", 25 + 57 + 1 + 28 + 12 + kShortStub + 32, kFacingExtra,
       door_state(0, 0x10, {at(ram_map::kFairyFlight, 1), at(ram_map::kMagicKey, 0), at(ram_map::kKeys, 3)}));
  door("$078C set: opens, keys kept", 25 + 57 + 1 + 17 + 12 + kShortStub + 32, kFacingExtra,
       door_state(0, 0x10, {at(ram_map::kFairyFlight, 1), at(ram_map::kMagicKey, 1), at(ram_map::kKeys, 3)}));

  // The facing routine itself.
  auto facing = [&](std::string name, uint64_t cost, Setup s) {
    // The figure includes the facing routine called on its own, so the gap appears undiluted. N is
    // left out of the comparison, since the reference's last DEY clears it.
    Case& k = c.add("facing: " + name, 0xDC91, kJsr + cost, std::move(s));
    k.unregistered = vl_core::enemy_traps::en_facing;
    k.rom_extra = kFacingExtra;
    k.why = kFacingFlagWhy;
    k.p_ignore = vl_core::cpu::kFlagN;
  };
  // Hero at page 1, x $F9 counts 8 further right, which carries to page 2 past the enemy at x 0.
  // The result is therefore the 51-cycle path, although the enemy's raw x is larger.
  facing("enemy right, carry in", 51, base({regs(0, 2, 9, kPAll), hero(1, 0xF9, 0), at(ram_map::kEnemyXPage + 2, 2), at(ram_map::kEnemyXLow + 2, 0x00)}));
  facing("enemy left", 51, base({regs(0, 2, 9, kP), hero(1, 0x80, 0), at(ram_map::kEnemyXPage + 2, 1), at(ram_map::kEnemyXLow + 2, 0x10)}));
  facing("enemy right: Y = 1", 52, base({regs(0, 2, 9, kP), hero(1, 0x80, 0), at(ram_map::kEnemyXPage + 2, 1), at(ram_map::kEnemyXLow + 2, 0xC0)}));
  // $38 + 8 = $40 is exactly the enemy's x. A difference of 0 goes with the enemies on the left,
  // at 51 cycles.
  facing("same x", 51, base({regs(0, 5, 9, kP), hero(0, 0x38, 0), at(ram_map::kEnemyXPage + 5, 0), at(ram_map::kEnemyXLow + 5, 0x40)}));
  return c.v;
}

std::vector<Case> entry_cases() {
  Cases c;
  // Location tables in battery RAM: $6A00+n (world change, y), $6A3F+n
  // (entry offset, x), $6A7E+n (area, entry), $6ABD+n (kind, world, placement).
  auto loc = [](uint8_t n, uint8_t a00, uint8_t a3f, uint8_t a7e, uint8_t abd) {
    // The four tables lie $3F bytes apart, so n runs from 0 to 62; a larger n writes into the
    // tables that follow.
    return all({at(0x6A00 + n, a00), at(0x6A3F + n, a3f), at(0x6A7E + n, a7e), at(0x6ABD + n, abd)});
  };
  auto base = [](std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  const uint64_t kGetEntry = 41;
  // The byte splits into entry and area: $C5 gives entry $C5 >> 6 = 3 and area $C5 AND $3F = 5.
  c.add("get entry: $C5", 0xCC97, kJsr + kGetEntry, base({regs(0, 0, 4, kP), loc(4, 0, 0, 0xC5, 0)}));
  c.add("get entry: $3F", 0xCC97, kJsr + kGetEntry, base({regs(0, 0, 9, kPAll), loc(9, 0, 0, 0x3F, 0)}));
  // $6A7E + $82 = $6B00 is set directly, because loc would also write to three places outside
  // their tables.
  c.add("get entry: $62 at Y $82 (crossing)", 0xCC97, kJsr + kGetEntry + 1,
        base({regs(0, 0, 0x82, kP), at(0x6B00, 0x62)}));

  // Body and finish, by their paths (costs from the body's first instruction).
  auto body = [&](std::string name, uint64_t cost, Setup s) {
    c.add("entry body: " + name, 0xCB59, kJsr + cost, std::move(s)).unregistered = sv::sv_entry_body;
  };
  // 34 + 12 + 41 + 49 = 136 cycles shared by the world-change paths, which part afterwards by kind
  // and world.
  const uint64_t world = 34 + 12 + kGetEntry + 49;
  // Bit 7 of $85 asks for the world change. $0E holds kind 2 in its low two bits and world 3 in
  // the bits above them.
  body("world change to world 3, kind 2", world + 12 + 17 + 12,
       base({regs(0, 0, 7, kP), loc(7, 0x85, 0x46, 0x4C, 0x0E), at(ram_map::kRegion, 1)}));
  body("world change, kind 0, world bits 0", world + 1 + 16 + 6 + 12,
       base({regs(0, 0, 7, kP), loc(7, 0x80, 0x81, 0x4C, 0xE0), at(ram_map::kRegion, 2), at(ram_map::kWorldChanges, 0xFF)}));
  // Step 5 paths: h AND $60 of $6ABD+n.
  const uint64_t area16 = 34 + 16 + 6 + kGetEntry + 8;  // $0707, $0706 and $0748 all 0
  // Two tests, each 8 to load and check and 7 to pass over: nothing is placed, and the finish
  // costs 30.
  const uint64_t kFinishNone = 8 + 7 + 8 + 7;          // finish: $075C = 0, F bit 7 clear
  body("area, no placement bits, finish with $075C 0", area16 + 1 + 9 + kFinishNone,
       base({regs(0, 0, 0, kP), loc(0, 0x01, 0x02, 0x03, 0x00), ram(ram_map::kRegion, {0, 0})}));
  // Beside the location: $0701 and $075C from bit 0 (e < 4) or bit 2 of e.
  for (uint8_t e : {1, 2, 4, 3, 0xFB}) {
    // e = 1, 3 and 4 give a 1 here, e = 2 gives 0. $FB shifted right twice is $3E, whose bit 0 is
    // clear, so it gives 0 as well. A 1 leaves $075C at 0 and the short finish; a 0 makes it 3.
    const bool s1 = ((e < 4 ? e : e >> 2) & 1) != 0;
    const uint64_t finish_cost = s1 ? kFinishNone : 8 + 11 + 8 + 7;  // $075C = 0 or 3
    Case& k = c.add(fmt::format("entry body: area beside, e = {:02X}", e), 0xCB59,
                    kJsr + area16 + (s1 ? 11 : 12) + 13 + (e >= 4 ? 3 : 0) + 4 + 9 + finish_cost,
                    base({regs(0, 0, 0, kP), loc(0, 0x01, 0x02, 0x03, 0x40), ram(ram_map::kRegion, {0, 0}), at(ram_map::kApproachSide, e)}));
    k.unregistered = sv::sv_entry_body;
  }
  // The 78 is the placement on a page, the same amount the finish pays when it places Hero. Bit 7,
  // in the next case, adds one cycle.
  body("area with bit 5, $075F = 1: page 1 placement", area16 + 29 + 78 + 15,
       base({regs(0, 0, 0, kP), loc(0, 0x01, 0x02, 0x03, 0x20), ram(ram_map::kRegion, {0, 0}), at(ram_map::kRespawnClass, 1)}));
  body("area with bits 5 and 7, $075F = 1", area16 + 29 + 78 + 1 + 15,
       base({regs(0, 0, 0, kP), loc(0, 0x01, 0x02, 0x03, 0xA0), ram(ram_map::kRegion, {0, 0}), at(ram_map::kRespawnClass, 1)}));
  // The second term is the price of the tests before the area is set up: 16 for location 0 in
  // world 0 with kind 0, 22 when $07AC is set, and 27 when it is clear and $075F gets 4.
  const uint64_t area22 = 34 + 22 + 6 + kGetEntry + 8;
  body("area with bit 5, $075F = 3, $07AC set", area22 + 21 + 9 + 8 + 1 + 8 + 7,
       base({regs(0, 0, 5, kP), loc(5, 0x01, 0x02, 0x83, 0x20), ram(ram_map::kRegion, {1, 0}), at(ram_map::kRespawnClass, 3), at(ram_map::kEntryTest2, 1)}));
  const uint64_t area27 = 34 + 27 + 6 + kGetEntry + 8;
  body("area, $07AC clear sets $075F = 4, finish on page 2", area27 + 1 + 9 + 8 + 10 + 78,
       base({regs(0, 0, 5, kP), loc(5, 0x01, 0x02, 0x83, 0x00), ram(ram_map::kRegion, {1, 0}), at(ram_map::kEntryTest2, 0)}));

  auto finish = [&](std::string name, uint64_t cost, Setup s) {
    c.add("entry finish: " + name, 0xCC40, kJsr + cost, std::move(s)).unregistered = sv::sv_entry_finish;
  };
  // Codes 1, 2 and 4 name the page directly. Code 3 is the one that needs bit 7 to say page 1, and
  // is tried further down.
  for (uint8_t entry : {1, 2, 4}) {
    finish(fmt::format("$075C = {} places on page {}", entry, entry), 8 + 10 + 78,
           base({regs(0, 0, 3, kP), loc(3, 0, 0, 0, 0x10), at(ram_map::kEntryCode, entry)}));
  }
  finish("$075C = 2, bit 7: mode 12", 8 + 10 + 78 + 1, base({regs(0, 0, 3, kP), loc(3, 0, 0, 0, 0x80), at(ram_map::kEntryCode, 2)}));
  finish("$075C = 0, F = 0", 8 + 7 + 8 + 7, base({regs(0, 0, 3, kPAll), loc(3, 0, 0, 0, 0x00), at(ram_map::kEntryCode, 0)}));
  finish("$075C = 3, bit 7: page 1", 8 + 11 + 8 + 9 + 78 + 1,
         base({regs(0, 0, 3, kP), loc(3, 0, 0, 0, 0x9F), at(ram_map::kEntryCode, 3)}));
  // Bit 5 says that the placement was done elsewhere, so the finish skips it even though $075C is
  // 2.
  finish("bit 5 set, bit 7 clear", 8 + 1 + 8 + 7, base({regs(0, 0, 3, kP), loc(3, 0, 0, 0, 0x3F), at(ram_map::kEntryCode, 2)}));
  // $6ABD + $50 = $6B0D lies in the next page. The byte is read twice, so both 8-cycle tests
  // become 9.
  finish("bit 5 set, read across a page", 9 + 1 + 9 + 7, base({regs(0, 0, 0x50, kP), at(0x6B0D, 0x2F), at(ram_map::kEntryCode, 1)}));

  // Key entry ($CB35): the saved bank swap, then by $0748 and $0706.
  const uint64_t key = 6 + kSwapToSavedPrg;
  // After the bank swap the entry goes on into the body instead of calling it, so the body's cost
  // is added without another JSR.
  c.add("key entry: location 0 in world 0, kind 0", 0xCB35, kJsr + key + 20 + area16 + 1 + 9 + kFinishNone,
        base({regs(0, 0, 0, kP), ram(ram_map::kRegion, {0, 0}), at(ram_map::kArea, 0), loc(0, 0x01, 0x02, 0x03, 0x00)}));
  // The three test flags are clear, which costs 31 for the sound and then leads to the 27-cycle
  // tests and page 2.
  c.add("key entry: location 9, flags clear sound $80", 0xCB35,
        kJsr + key + 19 + 31 + area27 + 1 + 9 + 8 + 10 + 78,
        base({regs(0, 0, 0, kP), ram(ram_map::kRegion, {0, 0}), at(ram_map::kArea, 9), loc(9, 0x01, 0x02, 0x83, 0x00),
              ram(ram_map::kEntryTest1, {0, 0, 0, 0})}));
  c.add("key entry: kind 2, $07AD set", 0xCB35, kJsr + key + 16 + 15 + area22 + 1 + 9 + kFinishNone,
        base({regs(0, 0, 0, kP), ram(ram_map::kRegion, {2, 1}), at(ram_map::kArea, 9), loc(9, 0x01, 0x02, 0x03, 0x00), at(ram_map::kEntryTest3, 1),
              at(ram_map::kEntryTest2, 1), at(ram_map::kEntryCode, 0)}));
  // The special entry writes location 62 ($6A3E = $73, $6A7D = $74, $6ABC
  // from $8409), runs the body for it (which goes on into the finish), then
  // the finish once more.
  const uint64_t special_body = 34 + 22 + 6 + kGetEntry + 8 + 1 + 9;
  const uint64_t finish_zero = 8 + 7 + 8 + 7;
  // Location 62 is the last of the tables: $6A00 + 62 = $6A3E, $6A3F + 62 = $6A7D, $6A7E + 62 =
  // $6ABC. The placement byte $6ABD + 62 is set to 0 here, so both finishes place nothing and cost
  // 30 each.
  c.add("key entry: special entry writes location 62", 0xCB35,
        kJsr + key + 11 + 66 + special_body + finish_zero + 6 + finish_zero,
        base({regs(0, 0, 0, kP), ram(ram_map::kRegion, {1, 0}), at(ram_map::kArea, 0xFF), ram(ram_map::kOverworldY, {0x30, 0x21}), at(ram_map::kEntrySelector, 6),
              at(ram_map::kEntryTest2, 1), at(0x6ABD + 62, 0x00)}));
  // $CB32 + 3 is the entry's own first byte ($20); index $FD reads $8409 + $FD across a page.
  const uint64_t finish_three = 8 + 11 + 8 + 7;
  // Kind 3 makes the finish take the 11-cycle step in both of its runs, 34 each. The extra 1 is
  // the crossing of the read from $8409.
  c.add("key entry: special entry, $73 below the threshold, kind 3", 0xCB35,
        kJsr + key + 11 + 66 + 1 + special_body + finish_three + 6 + finish_three,
        base({regs(0, 0, 0, kP), ram(ram_map::kRegion, {3, 0}), at(ram_map::kArea, 0xFF), ram(ram_map::kOverworldY, {0x1F, 0x05}), at(ram_map::kEntrySelector, 2),
              at(ram_map::kEntryTest2, 1), at(0x6ABD + 62, 0x00)}));
  c.add("key entry: world change goes to mode 0", 0xCB35, kJsr + key + 16 + 15 + world + 12 + 17 + 12,
        base({regs(0, 0, 0, kP), ram(ram_map::kRegion, {1, 0}), at(ram_map::kArea, 7), loc(7, 0x85, 0x46, 0x4C, 0x0E), at(ram_map::kEntryTest3, 9)}));

  // Going outside.
  auto outside = [&](std::string name, uint64_t cost, int64_t extra, Setup s) {
    // The shared end is added here: the JSR to the swap to bank 0 and 15 cycles to set the mode
    // and return.
    Case& k = c.add("go outside: " + name, 0xCCB3, kJsr + cost + 6 + kSwapToPrg0 + 15, std::move(s));
    k.rom_extra = extra;
  };
  auto out_state = [&](uint8_t n, uint8_t a00, uint8_t a3f, uint8_t abd, std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank), regs(0, 0, 0, kP), at(ram_map::kArea, n), loc(n, a00, a3f, 0, abd),
                         ram(ram_map::kOverworldY, {0x44, 0x55})};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  // Bit 7 of $9A means c is set, which skips the compare with the constant at $CCC4 that the next
  // cases try.
  outside("on the location, c set", 20 + 1 + 22 + 1, 0, out_state(3, 0x9A, 0x3C, 0x00, {}));
  outside("c = 0, e equals $CCC4: $CCCB", 20 + 8 + 2 + 22 + 1, 0, out_state(3, 0x00, 0x22, 0x00, {}));
  outside("c = 0, e differs: $CCB0", 20 + 8 + 6 + 22 + 1, 0, out_state(3, 0x00, 0x21, 0x00, {}));
  // The two constants are bytes inside the ROM code, so the native routine has to read them from
  // PRG. With $CCC4 patched to $17 and $CCCB to $7B, the stated outcome expects y $7B.
  outside("patched constants", 20 + 8 + 2 + 22 + 1, 0,
          out_state(3, 0x00, 0x17, 0x00, {[](Game& g) {
                      g.prg[7 * 0x4000 + (0xCCC4 & 0x3FFF)] = 0x17;
                      g.prg[7 * 0x4000 + (0xCCCB & 0x3FFF)] = 0x7B;
                    }}));
  // Placement bits $40 put Hero beside the location. From o = 4 upward with c clear, the facing
  // picks the step: 6 cycles for 1 and 17 for 2.
  outside("beside, o = 5, facing 1", 20 + 1 + 22 + 9 + 17 + 6, 0,
          out_state(3, 0x1A, 0x3C, 0x40, {at(ram_map::kApproachSide, 5), at(ram_map::kObjectFacing, 1)}));
  outside("beside, o = 5, facing 2", 20 + 1 + 22 + 9 + 17 + 17, 0,
          out_state(3, 0x1A, 0x3C, 0x40, {at(ram_map::kApproachSide, 5), at(ram_map::kObjectFacing, 2)}));
  // With c bit 7 set the step follows o instead: 4 gives 1 and 8 gives 2. The facing is set the
  // other way in both cases, so a routine that still used it would show a different cost.
  outside("beside, o = 4, c bit 7: w = 1", 20 + 1 + 22 + 9 + 26 + 6, 0,
          out_state(3, 0x9A, 0x3C, 0x40, {at(ram_map::kApproachSide, 4), at(ram_map::kObjectFacing, 2)}));
  outside("beside, o = 8, c bit 7: w = 2", 20 + 1 + 22 + 9 + 26 + 17, 0,
          out_state(3, 0x9A, 0x3C, 0x40, {at(ram_map::kApproachSide, 8), at(ram_map::kObjectFacing, 1)}));
  outside("beside, o = 2, facing 1", 20 + 1 + 22 + 8 + 22, 0,
          out_state(3, 0x1A, 0x3C, 0x40, {at(ram_map::kApproachSide, 2), at(ram_map::kObjectFacing, 1)}));
  outside("beside, o = 2, facing 2", 20 + 1 + 22 + 8 + 31, 0,
          out_state(3, 0x1A, 0x3C, 0x40, {at(ram_map::kApproachSide, 2), at(ram_map::kObjectFacing, 2)}));
  // For o below 4 the same rule holds with other costs: 22 for direction 1, 31 for the other, and
  // 3 more when c is set. The facing again contradicts o.
  outside("beside, o = 1, c bit 7", 20 + 1 + 22 + 8 + 22 + 3, 0,
          out_state(3, 0x9A, 0x3C, 0x40, {at(ram_map::kApproachSide, 1), at(ram_map::kObjectFacing, 2)}));
  outside("beside, o = 3, c bit 7", 20 + 1 + 22 + 8 + 31 + 3, 0,
          out_state(3, 0x9A, 0x3C, 0x40, {at(ram_map::kApproachSide, 3), at(ram_map::kObjectFacing, 1)}));
  // Index $D0 takes the tables at $6A3F and $6ABD across a page but not the one at $6A00, so only
  // some reads pay the extra cycle.
  outside("reads across a page", 20 + 8 + 1 + 2 + 22 + 2 + 1, 0, out_state(0xD0, 0x00, 0x22, 0x00, {}));

  // Exits to the next area.
  const uint64_t side_head = 6 + kRemoveAllSprites + 6 + kSwapToSavedPrg;
  // The connection table's read crosses a page from row 4 ($6B00).
  auto side = [&](std::string name, uint64_t cost, Setup s) -> Case& {
    // The head clears the sprites and swaps the saved bank in before the connection table is read;
    // the cost given starts after that.
    return c.add("side exit: " + name, 0xCF4C, kJsr + side_head + cost, std::move(s));
  };
  // To the next area the reference keeps o for its second use with PHA/PLA
  // (Y is not to change): one cycle over the stated u.
  auto next_area = [&](std::string name, uint64_t cost, Setup s) {
    Case& k = side(std::move(name), cost, std::move(s));
    k.rom_extra = 1;
    k.why = "the reference keeps the connection byte o for step 5 with PHA/PLA, one cycle over the stated u";
  };
  auto side_state = [&](uint8_t area, uint8_t world, uint8_t page, uint8_t next, std::vector<Setup> more) {
    // In world 0, areas from $1D on share row 0 of the connection table, so the byte has to be
    // planted there and not at the area's own row.
    const uint8_t a = world == 0 && area >= 0x1D ? 0 : area;
    // This copies two ASLs and an ADC: bits 7 and 6 are shifted out, and bit 6 is left in the
    // carry that the add takes in. Area $41 on page 2 gives 4 + 2 + 1 = 7.
    const uint16_t row = static_cast<uint16_t>(((a << 2) & 0xFF) + page + ((a >> 6) & 1));
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank), regs(0, 0, 0, kP), at(ram_map::kScene, area), at(ram_map::kWorld, world),
                         at(ram_map::kHeroXPage, page), at(0x6AFC + row, next), ram(ram_map::kSideExit, {0}), at(ram_map::kDoorCounter, 0), at(ram_map::kRespawnScene, 3)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  // The bytes $FC to $FF lead to the overworld in these cases. Area 2 on page 1 reads row 9, at
  // $6B05, hence the crossing cycle.
  side("to the overworld, world 0, kind 1", 15 + 22 + 1 + 67, side_state(2, 0, 1, 0xFD, {at(ram_map::kRegion, 1), at(ram_map::kArea, 4)}));
  side("to the overworld, world 0, kind 0, area 5", 15 + 22 + 1 + 73, side_state(5, 0, 0, 0xFE, {at(ram_map::kRegion, 0)}));
  side("to the overworld from area $1D in world 0: row 0", 16 + 22 + 73,
       side_state(0x1D, 0, 2, 0xFC, {at(ram_map::kRegion, 0)}));
  side("to the overworld from world 2", 11 + 22 + 1 + 57 + 27, side_state(3, 2, 1, 0xFF, {}));
  next_area("next area, $0704 = 0, o above $8F", 11 + 22 + 1 + 25 + 15 + 12 + 12, side_state(3, 1, 1, 0xA5, {}));
  next_area("next area, $0704 set, o above $8F", 11 + 22 + 1 + 20 + 15 + 7 + 12, side_state(3, 1, 1, 0xA5, {at(ram_map::kSideExit, 1)}));
  // $41 is not above $8F, so the door count is looked at: 21 for a count of 0, against 15 when the
  // byte alone decides.
  next_area("next area, no door count", 11 + 22 + 1 + 25 + 21 + 12 + 12, side_state(3, 1, 1, 0x41, {}));
  // With a count of 1 it matters whether $056B is 7. A count of 3 takes a shorter way, as the last
  // but one case shows.
  next_area("next area, door count 1, $056B not 7", 11 + 22 + 1 + 25 + 61 + 21, side_state(3, 1, 1, 0x41, {at(ram_map::kDoorCounter, 1)}));
  next_area("next area, door count 1, $056B = 7", 11 + 22 + 1 + 25 + 45 + 12 + 12,
       side_state(3, 1, 1, 0x41, {at(ram_map::kDoorCounter, 1), at(ram_map::kRespawnScene, 7)}));
  next_area("next area, door count 3", 11 + 22 + 1 + 25 + 37 + 12 + 12, side_state(3, 1, 1, 0x42, {at(ram_map::kDoorCounter, 3)}));
  next_area("next area, area $41 reads across a page", 11 + 22 + 1 + 20 + 15 + 7 + 12,
       side_state(0x41, 1, 2, 0xB3, {at(ram_map::kSideExit, 2)}));

  const uint64_t kBook = 156;
  auto door = [&](std::string name, uint64_t tail, Setup s) {
    // The bookkeeping runs on every door path at a fixed 156. The tail holds what depends on
    // $0704, the door count and $056B.
    c.add("door exit: " + name, 0xCFFC, kJsr + 6 + kSwapToSavedPrg + 59 + kBook + tail, std::move(s));
  };
  auto door_state = [&](uint8_t area, uint8_t page, uint8_t count, std::vector<Setup> more) {
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank), regs(0, 0, 0, kP), at(ram_map::kScene, area), at(ram_map::kHeroXPage, page),
                         at(ram_map::kDoorCounter, count), at(ram_map::kSideExit, 0), at(ram_map::kRespawnScene, 3), ram(ram_map::kCameraPage, {2, 0, 0x88}), at(ram_map::kScrollDirection, 2),
                         at(ram_map::kScrollX, 0x9C)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  door("door 2 of area 1", 12 + 18 + 15, door_state(1, 2, 2, {}));
  door("door 1, $056B not 7", 12 + 18 + 33, door_state(2, 1, 1, {}));
  door("door 1, $056B = 7, $0704 set", 7 + 18 + 23, door_state(2, 1, 1, {at(ram_map::kRespawnScene, 7), at(ram_map::kSideExit, 1)}));
  door("area $41 on page 3", 12 + 18 + 15, door_state(0x41, 3, 3, {}));

  auto elev = [&](std::string name, uint64_t head, uint64_t row, Setup s) {
    c.add("elevator exit: " + name, 0xC644, kJsr + 6 + kSwapToSavedPrg + head + row + kBook + 9 + 27, std::move(s));
  };
  auto elev_state = [&](uint8_t area, uint8_t state, uint8_t next, std::vector<Setup> more) {
    // The row is built as for the side exits, plus 1 for down and 2 for up (input 8). Area 4 going
    // down reads row 17, at $6B0D, and both reads cross a page.
    const uint16_t row = static_cast<uint16_t>(((area << 2) & 0xFF) + ((area >> 6) & 1) + 1 + (state == 8 ? 1 : 0));
    std::vector<Setup> s{pattern_state, area_bank(ref::kAreaBank), regs(0, 0, 0, kP), at(ram_map::kScene, area), at(ram_map::kElevatorInput, state),
                         at(0x6AFC + row, next), ram(ram_map::kCameraPage, {1, 0, 0x48}), at(ram_map::kScrollDirection, 1), at(ram_map::kScrollX, 0x31)};
    s.insert(s.end(), more.begin(), more.end());
    return all(std::move(s));
  };
  elev("down to page 2", 19, 60 + 2, elev_state(4, 4, 0x4A, {}));
  elev("up, $0743 = 8, to page 1", 20, 60 + 2, elev_state(4, 8, 0x35, {}));
  // The low two bits of the exit byte are the page. For $10 that is 0, and the left page is (0 -
  // 1) AND 3 = 3; the wrap costs one more cycle.
  elev("exit byte page 0 gives $0732 = 3", 19, 61 + 2, elev_state(2, 0, 0x10, {}));
  elev("area 0, no crossing", 19, 60, elev_state(0, 4, 0x0A, {}));
  elev("area $41 reads across a page", 19, 60 + 2, elev_state(0x41, 0, 0x0B, {}));

  return c.v;
}

std::vector<Case> bookkeeping_cases() {
  Cases c;
  struct Book {
    uint8_t slot, camera_page, camera_x, fd, p;
  };
  // $072C below $60 borrows (c1 = 0): the left pages are the previous page;
  // from $A0 the right edge carries (c2 = 1).
  for (Book b : std::initializer_list<Book>{{4, 2, 0x20, 0x9C, kP},
                                            {5, 0, 0x5F, 0x00, kPAll},
                                            {6, 3, 0x60, 0xF1, kP},
                                            {7, 1, 0xA0, 0x3E, kPAll},
                                            {4, 3, 0xFF, 0xFF, 0x2C}}) {
    // The slots run from 4 to 7, and the cost is 156 whatever borrows or carries, so the branches
    // are evened out. The stated outcome for camera 02:20 finds the left page 2 - 1 = 1.
    c.add(fmt::format("exit bookkeeping: slot {}, camera {:02X}:{:02X}", b.slot, b.camera_page, b.camera_x),
          ref_label("sv_exit_bookkeeping"), kJsr + 156,
          all({pattern_state, regs(0x5A, b.slot, 0x33, b.p), at(ram_map::kCameraPage, b.camera_page), at(ram_map::kCameraX, b.camera_x),
               at(ram_map::kScrollX, b.fd), at(ram_map::kScrollDirection, 1), at(ram_map::kHeroXPage, 2), at(ram_map::kHeroXLow, 0x97)}))
        .unregistered = sv::sv_exit_bookkeeping;
  }
  return c.v;
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  // The order of the groups fixes the index that becomes part of the test names, so a case added
  // in the middle renames those after it.
  for (auto group : {probe_cases, lava_cases, side_cases, object_cases, entry_cases, bookkeeping_cases}) {
    auto more = group();
    v.insert(v.end(), more.begin(), more.end());
  }
  return v;
}

// --- the bench --------------------------------------------------------------------------

std::string caller_stub(uint16_t at, uint16_t routine) {
  // The JMP to itself keeps the CPU in place after the return; its address, at + 3, is where
  // run_case tells the bench to stop.
  return fmt::format(".org ${:04X}\n  JSR ${:04X}\n  JMP ${:04X}\n", at, routine, at + 3);
}

const std::vector<BankSource>& banks() {
  static const std::vector<BankSource> b{{ref::kAreaBank, ref::area_bank()}, {ref::kOtherAreaBank, ref::kOtherArea}};
  return b;
}

const Family kFamilies[] = {sv::register_sideview_traps};

const Bench& bench_for(const std::string& image) {
  static std::map<std::string, std::unique_ptr<Bench>> benches;
  // Benches are kept for the whole program by their source text, so cases with the same routine
  // and caller share one and are assembled once.
  auto& slot = benches[image];
  if (!slot) {
    auto made = Bench::make(image, banks(), kFamilies);
    if (!made) {
      // The failure is recorded first, then a small image that is known to assemble takes the
      // place, so there is a machine to return and the test fails without a crash.
      ADD_FAILURE() << made.error();
      made = Bench::make(caller_stub(0xC000, 0xC000));
    }
    slot = std::make_unique<Bench>(std::move(*made));
  }
  return *slot;
}

Outcome run_case(const Case& c, Path path) {
  // The caller stub is part of the image, so the JSR sits in ROM at the caller address and pushes
  // a return address as in the game.
  const Bench& bench = bench_for(ref::fixed_image() + caller_stub(c.caller, c.routine));
  Call call;
  call.routine = c.routine;
  call.start = c.caller;
  call.stop = static_cast<uint16_t>(c.caller + 3);
  // Declared outside the setup because the old bytes are still needed after the run, when they are
  // put back.
  std::vector<std::pair<uint16_t, uint8_t>> saved;
  const bool rom = path != Path::Trapped;
  call.setup = [&](Game& g) {
    if (c.setup) c.setup(g);
    // Registered with a charge of 0, like the rows of the family, so the cycles counted are those
    // the handler adds itself. A reference run must not see it, or the ROM code at that address
    // would not run.
    if (c.unregistered && !rom) g.traps.register_with_cycles("bench", 7, c.routine, c.unregistered, 0);
    if (rom) {
      for (auto [address, value] : c.rom_pokes) {
        // The old byte is noted after the setup of the case, so it is the value with which the
        // native run starts.
        saved.emplace_back(address, g.ram[address]);
        g.ram[address] = value;
      }
    }
  };
  Outcome out = bench.run(call, path);
  if (out.game) {
    // Without this the poked bytes would be reported as differences in RAM. It also covers up
    // anything the routine wrote there, so only bytes that the routine leaves alone can be poked.
    for (auto [address, value] : saved) out.game->ram[address] = value;
  }
  return out;
}

// The native run's P bits that the reference cannot give, copied over.
void mask_p(const Case& c, const Outcome& native, Outcome& rom) {
  if (!c.p_ignore || !native.game || !rom.game) return;
  // With p_ignore $80, native P $A4 and reference P $24 the result is $A4: bit 7 is taken from the
  // native run and the other bits still have to agree.
  rom.game->cpu.p = static_cast<uint8_t>((rom.game->cpu.p & ~c.p_ignore) | (native.game->cpu.p & c.p_ignore));
}

class SideviewBench : public ::testing::TestWithParam<Case> {};

TEST_P(SideviewBench, NativeMatchesReferenceCode) {
  const Case& c = GetParam();
  const Outcome native = run_case(c, Path::Trapped);
  EXPECT_EQ(native.cycles, c.cost) << "native cycles against the described figure";
  // Table off interprets the routines it calls as well. Untrapped leaves their traps active, so a
  // difference in just one of the two runs points to a callee.
  for (Path path : {Path::TableOff, Path::Untrapped}) {
    SCOPED_TRACE(path == Path::TableOff ? "table off" : "routine untrapped");
    Outcome rom = run_case(c, path);
    mask_p(c, native, rom);
    // Guards against comparing the native routine with itself: a trap replaces many interpreted
    // instructions, so a real reference run takes more steps.
    EXPECT_GT(rom.steps, native.steps) << "the reference code was not interpreted";
    const auto diffs = vl_testkit::trap_bench::differences(native, rom);
    EXPECT_TRUE(diffs.empty()) << joined(diffs);
    // Both counts are unsigned. Casting them first lets a reference that is too cheap give a
    // negative gap instead of a huge number.
    EXPECT_EQ(static_cast<int64_t>(rom.cycles) - static_cast<int64_t>(native.cycles), c.rom_extra)
        << "reference code " << rom.cycles << " cycles, native " << native.cycles
        << (c.why.empty() ? "" : "; expected gap: " + c.why);
  }
}

// The reference alone against the described figure: a wrong reference shows
// here even where the native agrees with it.
TEST_P(SideviewBench, ReferenceCostsTheDescribedFigure) {
  const Case& c = GetParam();
  const Outcome rom = run_case(c, Path::TableOff);
  // The cycles of a run that ended in an error mean nothing, so the test stops before comparing
  // them.
  ASSERT_TRUE(rom.error.empty()) << rom.error;
  EXPECT_EQ(static_cast<int64_t>(rom.cycles) - static_cast<int64_t>(c.cost), c.rom_extra)
      << "reference code " << rom.cycles << " cycles, described " << c.cost << (c.why.empty() ? "" : "; " + c.why);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return vl_testkit::trap_bench::case_test_name(info.index, info.param.name);
}

// The parameters are values, so each test has its own copy of its case, while the benches stay
// shared through bench_for.
INSTANTIATE_TEST_SUITE_P(Routines, SideviewBench, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace

// Outcomes the description states outright, checked on the native run so
// that a reference agreeing with a wrong routine still fails.
struct Stated {
  // Compared as a whole string with the names built above, formatted parts included.
  const char* name;  // a case of the tables above
  std::function<void(const Game&)> check;
};

std::vector<Stated> stated() {
  using vl_core::cpu::kFlagC;
  using vl_core::cpu::kFlagN;
  using vl_core::cpu::kFlagZ;
  auto flags = [](const Game& g, uint8_t mask) { return g.cpu.p & mask; };
  return {
      {"collision test: beyond page 3",
       [&](const Game& g) {
         EXPECT_EQ(g.cpu.a, 0x40);
         EXPECT_EQ(g.ram[ram_map::kProbedTile], 0x40);
         EXPECT_EQ(g.cpu.y, 4);  // the probe index
         EXPECT_TRUE(flags(g, kFlagC));
       }},
      {"collision test: below row 12",
       [&](const Game& g) {
         EXPECT_EQ(g.cpu.a, 0x40);
         EXPECT_EQ(g.cpu.y, 0xD0);
         EXPECT_EQ(g.ram[ram_map::kRowOffset], 0xD0);
       }},
      {"probe: one probe, a miss ends after 21",
       [&](const Game& g) { EXPECT_EQ(flags(g, kFlagN | kFlagZ | kFlagC), kFlagN); }},
      {"lava check: the $8520 tile",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kSoundRequest5], 1);
         EXPECT_EQ(g.ram[ram_map::kHitTimer], 0x10);
         EXPECT_EQ(g.ram[ram_map::kHeroState], 1);
         EXPECT_EQ(g.ram[ram_map::kLavaFlag], 0);
       }},
      {"lava check: $8521 with Hero's y $A5 sets $0752 and goes on",
       [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kLavaFlag], 0x20); }},
      {"lava check: block, slots 0101010101",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kBlockState], 0x81);  // slot 0
         // X also has to be 0, since the caller of a block search gets the slot that was taken in
         // it.
         EXPECT_EQ(g.cpu.x, 0);
         EXPECT_EQ(g.ram[ram_map::kSoundRequest2], 2);
       }},
      {"exit kill: all slots free",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kSceneCount], 0x00);
         EXPECT_EQ(g.cpu.x, 0x42);
       }},
      {"exit kill: slots 5, 2 and 0 in use (unlisted, listed, listed)",
       [&](const Game& g) {
         // The kill-all leaves a used slot at 1, not at 0 as a despawn does, whatever it held
         // before: the three slots started with 3, 1 and 2.
         EXPECT_EQ(g.ram[ram_map::kEnemyExists], 1);
         EXPECT_EQ(g.ram[ram_map::kEnemyExists + 2], 1);
         EXPECT_EQ(g.ram[ram_map::kEnemyExists + 5], 1);
         EXPECT_EQ(g.ram[0x0304], 0x14);  // list byte 4 had bit 7 clear already
         EXPECT_EQ(g.ram[ram_map::kPpuQueue], 0x12);
       }},
      {"despawn: page + 1 at the left edge page, x at the edge: kept",
       [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kEnemyExists + 4], 2); }},
      {"despawn: at the right edge: removed", [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kEnemyExists + 4], 0); }},
      {"enemy spawn: entry already spawned",
       [&](const Game& g) {
         EXPECT_EQ(g.cpu.a, 0x26);  // $93 x 2
         EXPECT_TRUE(flags(g, kFlagC));
       }},
      {"enemy spawn: match, enemy left of Hero",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[0x0301], 0xC2);  // spawned
         EXPECT_EQ(g.ram[ram_map::kEnemyExists + 4], 1);
         EXPECT_EQ(g.ram[ram_map::kEnemyType + 4], 0x07);  // type
         EXPECT_EQ(g.ram[ram_map::kEnemyFacing + 4], 1);     // facing: Hero's x + 8 right of it
         EXPECT_EQ(g.ram[ref::kStubRecords + 8 * ref::kDE40 + 4], 1);  // the init routine ran
       }},
      {"enemy spawn: widescreen 160 px, side 0, page 1 column 3",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kScratch0], 0x00);
         EXPECT_EQ(g.ram[0x01], 0x0D);
       }},
      {"enemy spawn: widescreen 160 px, side 1, page 1 column 3",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kScratch0], 0x01);
         EXPECT_EQ(g.ram[0x01], 0x09);
       }},
      {"enemy spawn: widescreen 72 px, side 0, page 1 column 3",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kScratch0], 0x01);
         EXPECT_EQ(g.ram[0x01], 0x03);
       }},
      {"enemy spawn: widescreen 160 px, called from $D132: no move",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kScratch0], 0x01);
         EXPECT_EQ(g.ram[0x01], 0x03);
       }},
      {"locked door: no key, $078C = 0, $13 = 0: knock-back",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 0);  // the opening counter stays 0
         EXPECT_EQ(g.ram[ref::kStubRecords + 8 * ref::kE371 + 4], 1);
         // XOR 3 swaps the directions 1 and 2, so the contact must point the opposite way to the
         // door's facing.
         EXPECT_EQ(g.ram[ram_map::kDoorContact], g.ram[ram_map::kEnemyFacing + 1] ^ 3);
       }},
      {"locked door: $078C set: opens, keys kept",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kKeys], 3);
         EXPECT_EQ(g.ram[ram_map::kEnemyItem + 1], 1);
       }},
      {"locked door: a key is used", [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kKeys], 2); }},
      {"get entry: $C5",
       [&](const Game& g) {
         EXPECT_EQ(g.ram[ram_map::kScene], 5);
         EXPECT_EQ(g.ram[ram_map::kEntryCode], 3);
         EXPECT_EQ(g.ram[ram_map::kEntryDirection], 1);
         EXPECT_EQ(g.cpu.a, 1);
         EXPECT_EQ(flags(g, kFlagC | kFlagZ), 0);
       }},
      {"key entry: special entry writes location 62",
       [&](const Game& g) {
         // Battery RAM is indexed from $6000, so $6A3E is byte $0A3E.
         EXPECT_EQ(g.battery_ram[0x0A3E], 0x30);  // $73
         EXPECT_EQ(g.battery_ram[0x0A7D], 0x21);  // $74
         EXPECT_EQ(g.battery_ram[0x0ABC], 0x05);  // $8409 + 5
       }},
      {"key entry: world change goes to mode 0", [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kWorldChange); }},
      {"entry finish: $075C = 2 places on page 2",
       [&](const Game& g) {
         // Placing on page 2 sets the spawn pages to its neighbours, 1 on the left and 3 on the
         // right.
         EXPECT_EQ(g.ram[ram_map::kSpawnPageLeft], 1);
         EXPECT_EQ(g.ram[ram_map::kSpawnPageRight], 3);
         EXPECT_EQ(g.cpu.x, 3);
         EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kAreaStart);
       }},
      {"entry finish: $075C = 2, bit 7: mode 12", [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kGameMode], ram_map::mode::kSpecialAreaStart); }},
      {"elevator exit: exit byte page 0 gives $0732 = 3", [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kSpawnPageLeft], 3); }},
      {"exit bookkeeping: slot 4, camera 02:20",
       [&](const Game& g) {
         EXPECT_EQ(g.battery_ram[0x0989 + 4], 1);  // ($072A - 1) AND 3
         EXPECT_EQ(g.battery_ram[0x097B + 4], 1);
       }},
      {"go outside: patched constants", [&](const Game& g) { EXPECT_EQ(g.ram[ram_map::kOverworldY], 0x7B); }},
  };
}

TEST(SideviewBenchStated, OutcomesTheDescriptionStates) {
  const auto cases = all_cases();
  for (const Stated& st : stated()) {
    SCOPED_TRACE(st.name);
    auto it = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == st.name; });
    // A name without a case fails here and ends the test, so a renamed case cannot silently drop
    // its check.
    ASSERT_NE(it, cases.end());
    const Outcome native = run_case(*it, Path::Trapped);
    // The check reads through the game pointer, so a failed run has to end the test before it.
    ASSERT_TRUE(native.error.empty()) << native.error;
    st.check(*native.game);
  }
}

namespace {

// The reference code's layout: no two pieces overlap, every registered
// routine's label sits at its address, and every JSR pushes the return
// address the description gives.
TEST(SideviewBenchLayout, LabelsChunksAndReturnAddresses) {
  auto fixed = vl_rando::asm_::assemble(ref::fixed_image());
  ASSERT_TRUE(fixed) << fixed.error().text();
  // Keyed by start address, so that the loop below meets the chunks in address order, whatever
  // order the source has them in.
  std::map<uint16_t, size_t> ends;
  for (const auto& chunk : fixed->chunks) {
    if (!chunk.bytes.empty()) ends[chunk.start] = chunk.start + chunk.bytes.size();
  }
  size_t last_end = 0;
  uint16_t last_start = 0;
  for (const auto& [start, end] : ends) {
    // The ends are exclusive and wider than 16 bits: a chunk that reaches $FFFF ends at $10000 and
    // does not wrap to 0. Chunks may touch but not overlap.
    EXPECT_GE(start, last_end) << fmt::format("chunk at ${:04X} overlaps the one at ${:04X}", start, last_start);
    last_end = end;
    last_start = start;
  }
  for (const auto& t : sv::sideview_trap_list()) {
    // The trap's name doubles as the label in the reference source, so the two have to be renamed
    // together.
    auto at = fixed->symbol(t.name);
    ASSERT_TRUE(at) << t.name;
    EXPECT_EQ(*at, t.address) << t.name;
  }
  // The JSRs whose pushed return addresses the description gives.
  for (uint16_t pushed : {0xC646, 0xC683, 0xC9B9, 0xCB37, 0xCB58, 0xCB77, 0xCBCF, 0xCC09, 0xCC3A, 0xCCFB, 0xCF4E,
                          0xCF51, 0xCF8F, 0xCFE7, 0xCFFE, 0xD027, 0xD02A, 0xD68D, 0xD8F3, 0xD993, 0xD9CF, 0xD9D2,
                          0xD9EC, 0xDEB6, 0xE085, 0xE092, 0xE097, 0xE104, 0xE13A, 0xE149, 0xE195, 0xE1C2, 0xE1C5}) {
    // A JSR pushes the address of its own last byte, two past the opcode: the pushed $C646 belongs
    // to a JSR at $C644, the first instruction of the elevator exit.
    const uint16_t jsr = pushed - 2;
    bool found = false;
    for (const auto& chunk : fixed->chunks) {
      if (jsr >= chunk.start && jsr < chunk.start + chunk.bytes.size()) found = chunk.bytes[jsr - chunk.start] == 0x20;
    }
    EXPECT_TRUE(found) << fmt::format("no JSR at ${:04X}", jsr);
  }
}

// The family's rows in the description's order, all charge 0, registered
// after the fixed-bank routines on the bench's machines.
TEST(SideviewBenchLayout, RegistrationAfterTheFixedBank) {
  constexpr uint16_t kOrder[] = {0xC9A5, 0xCB35, 0xCC97, 0xCCB3, 0xC644, 0xCF4C, 0xCFFC, 0xD603,
                                 0xD625, 0xD6C1, 0xD8C2, 0xD991, 0xDE6C, 0xE16F, 0xE1BE, 0xE079};
  const auto list = sv::sideview_trap_list();
  // Stops here when the counts differ, since the loop below indexes both lists by the same i.
  ASSERT_EQ(list.size(), std::size(kOrder));
  const Game g = bench_for(ref::fixed_image() + caller_stub(0xC000, 0xE079)).machine();
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].address, kOrder[i]) << i;
    // A charge of 0 means that the handlers count their own cycles, which vary with the path
    // taken. A fixed charge would be added on top and break the costs above.
    EXPECT_EQ(list[i].cycles, 0u) << list[i].name;
    const auto* info = g.traps.get(kOrder[i]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->handler, list[i].handler);
    EXPECT_EQ(info->bank, std::optional<uint8_t>(7));
  }
  // The family must not have replaced a handler of the fixed bank, since its routines call those
  // and their costs are counted in.
  for (const auto& t : vl_core::bank7_traps::bank7_trap_list()) EXPECT_EQ(g.traps.get(t.address)->handler, t.handler);
}

}  // namespace

namespace {

// Switchable-bank sources land in their bank only; sources that do not fit are refused.
TEST(SideviewBenchLayout, BankSourcesGoIntoTheirBankOnly) {
  const std::vector<BankSource> banks{{2, ".org $8516\n  .byte $D9\n"}, {5, ".org $8516\n  .byte $EA\n"}};
  auto bench = Bench::make(caller_stub(0xC000, 0xC000), banks);
  ASSERT_TRUE(bench) << bench.error();
  Game g = bench->machine();
  for (uint8_t bank : {0, 2, 5}) {
    area_bank(bank)(g);
    // Bank 0 has no source, so its byte must equal one that is also unwritten, in bank 7. This
    // shows that neither $D9 nor $EA has leaked into it.
    const uint8_t want = bank == 2 ? 0xD9 : bank == 5 ? 0xEA : g.prg[7 * 0x4000 + 0x0516];
    EXPECT_EQ(g.prg_byte(0x8516), want) << int(bank);
    EXPECT_EQ(g.prg_byte(0xB000), bank);  // the bank number stays
  }
  // Two bytes from $BFFF run one past the end of the $8000 window.
  const std::vector<BankSource> outside{{2, ".org $BFFF\n  .byte 1, 2\n"}};
  EXPECT_FALSE(Bench::make(caller_stub(0xC000, 0xC000), outside));
  // The second byte would land on $B000, where the bank number is kept.
  const std::vector<BankSource> mark{{2, ".org $AFFF\n  .byte 1, 2\n"}};
  EXPECT_FALSE(Bench::make(caller_stub(0xC000, 0xC000), mark));
  // The banks run from 0 to 7, so 8 is the first number without a place.
  const std::vector<BankSource> no_bank{{8, ".org $8000\n  .byte 1\n"}};
  EXPECT_FALSE(Bench::make(caller_stub(0xC000, 0xC000), no_bank));
}

}  // namespace
