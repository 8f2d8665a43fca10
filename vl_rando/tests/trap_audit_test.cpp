// The trap policy's coverage is sound: every fixed-bank byte a trapped call runs lies in the
// coverage of the trap, on a synthetic game with interpreting traps, on random call graphs and
// (with VL_ROM) on the game itself.
#include "vl_testkit/coverage_audit.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vl_assets/rom.hpp"
#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_rando/asm.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/trap_policy.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace {

using vl_core::game::Game;
using vl_testkit::coverage_audit::AuditRun;
using vl_testkit::coverage_audit::BankBytes;
namespace tp = vl_rando::trap_policy;

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "\n  " + l;
  return s;
}

// A game whose NMI handler calls routines of every kind each frame; the routines are trapped by
// traps that interpret their own ROM code.
constexpr const char* kGame = R"(
.org $C000
reset:
  SEI
  LDX #$FF
  TXS
  LDA #$80
  STA $2000
idle:
  JMP idle
nmi:
  INC $30
  LDA $30
  STA $40
  EOR $F5
  STA $41
  JSR caller
  JSR leaf
  JSR faller
  JSR loop_entry
  LDA $41
  AND #3
  TAX
  JSR reader
  JSR user
  LDA $30
  AND #1
  JSR dispatch
  .word n_first, n_second
n_first:
  INC $31
n_second:
  JSR vectored
  JSR broken
  RTI
.org $C100
caller:
  JSR leaf
  LDA $40
  BMI caller_skip
  JSR mid
caller_skip:
  JMP mid_inner
leaf:
  INC $32
  RTS
faller:
  LDA $41
  STA $33
fallen:
  INC $33
  RTS
mid:
  LDA #3
mid_inner:
  STA $34
  RTS
loop:
  LDX #4
loop_top:
  INC $35
loop_entry:
  DEX
  BNE loop_top
  RTS
reader:
  LDA table,X
  STA $36
  RTS
table:
  .byte 1, 2, 3, 4
user:
  LDA $40
  AND #1
  JSR dispatch
  .word u_first, u_second
u_first:
  INC $37
u_second:
  RTS
.org $C200
dispatch:
  ASL A
  TAY
  PLA
  STA $00
  PLA
  STA $01
  INY
  LDA ($00),Y
  STA $02
  INY
  LDA ($00),Y
  STA $03
  JMP ($0002)
.org $C300
vectored:         ; through a RAM pointer into code no walk reaches
  LDA #<hidden
  STA $10
  LDA #>hidden
  STA $11
  JMP ($0010)
.org $C310
other:
  RTS
hidden:
  INC $38
  RTS
broken:           ; its trap forgets the INC
  INC $39
  RTS
.org $FFFA
  .word nmi, reset, reset
)";

// One trap to register: the routine's label, the cycles charged on top of the handler and the
// handler, which by default interprets the routine's own ROM code.
struct Trapped {
  const char* name;
  uint64_t charge;
  vl_core::traps::TrapHandler handler = &vl_testkit::coverage_audit::interpreting_trap;
};

// Changes neither RAM nor the cycle count, so a routine trapped by it visibly differs from its ROM
// code.
void do_nothing(Game&) {}

// The game mixes direct calls, tail jumps, fall-through, a loop entered in the middle, inline jump
// tables and a jump through RAM. Two defects are built in, and the audit must report these and
// nothing else.
TEST(TrapAudit, SyntheticGame) {
  auto bench = vl_testkit::trap_bench::Bench::make(kGame);
  ASSERT_TRUE(bench) << bench.error();
  // Assembled a second time only to get the addresses of the labels.
  auto assembled = vl_rando::asm_::assemble(kGame);
  ASSERT_TRUE(assembled);
  // The charge of 6 is the cost of the closing RTS. dispatch pulls its return address and leaves
  // by an indirect jump, so it has no RTS to charge.
  const std::vector<Trapped> trapped = {
      {"caller", 6}, {"leaf", 6},  {"faller", 6}, {"fallen", 6},  {"mid", 6},     {"loop", 6},
      {"loop_entry", 6}, {"reader", 6}, {"user", 6}, {"dispatch", 0}, {"vectored", 6}, {"other", 6},
      {"broken", 6, &do_nothing},
  };
  auto at = [&](const char* name) { return *assembled->symbol(name); };
  const AuditRun run = vl_testkit::coverage_audit::audit_run(
      bench->ines(),
      [&](Game& g) {
        for (const Trapped& t : trapped) g.traps.register_with_cycles(t.name, 7, at(t.name), t.handler, t.charge);
      },
      60, [](int frame) { return uint8_t(frame * 37); });
  ASSERT_EQ(run.error, "");
  const auto& audit = run.audit;
  // The handler calls nine routines directly, so sixty frames give at most 540 such calls. The
  // bound of 500 allows for a few frames lost at the start.
  EXPECT_GE(audit.calls, 50u * 10u);
  // The routines the NMI handler calls itself (the others run inside those calls).
  for (const char* name : {"caller", "leaf", "faller", "loop_entry", "reader", "user", "dispatch", "vectored", "broken"})
    EXPECT_TRUE(audit.per_routine.contains(at(name))) << name;
  // The broken trap alone differs from its ROM code (RAM, and the INC's cycles).
  ASSERT_FALSE(audit.failures.empty());
  for (const auto& f : audit.failures) EXPECT_THAT(f, ::testing::StartsWith("broken at frame")) << f;
  using Gaps = std::map<uint16_t, std::map<int64_t, uint64_t>>;
  // INC on a zero-page address takes 5 cycles and the charge of 6 already pays for the RTS, so
  // each call of broken is short by exactly 5. No other routine may show a gap.
  EXPECT_EQ(audit.gaps, (Gaps{{at("broken"), {{5, audit.per_routine.at(at("broken"))}}}}))
      << vl_testkit::coverage_audit::gap_text(audit);
  // The RAM pointer leads where no walk goes: the audit says so instead of passing it.
  std::set<uint16_t> hidden;
  // hidden ends where broken begins: two bytes of INC and one of RTS.
  for (uint16_t a = at("hidden"); a < at("broken"); ++a) hidden.insert(a);
  EXPECT_EQ(audit.uncovered, (std::map<uint16_t, std::set<uint16_t>>{{at("vectored"), hidden}}))
      << vl_testkit::coverage_audit::uncovered_text(audit);
}

// Every routine of random call graphs, called with random inputs, runs only bytes of its coverage.
TEST(TrapAudit, RandomCallGraphs) {
  uint64_t calls = 0, bytes_run = 0;
  // The sizes vary from seed to seed: seed 1 asks for 47 and seed 6 for 32, because 6 * 37 = 222
  // leaves 22 over 200.
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    // From one region to all three around the padding areas.
    const auto graph = vl_testkit::coverage_audit::random_call_graph(seed, 10 + seed * 37 % 200);
    vl_testkit::cart::Cart cart;
    cart.put_fixed(0xC000, graph.bank);
    auto loaded = Game::from_ines(cart.ines());
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The coverage is worked out from the bank's bytes alone, before any routine runs, so the runs
    // below are an independent check on it.
    const auto coverage = vl_testkit::coverage_audit::coverage_of(graph.bank, graph.routines);
    auto rng = vl_rando::rng::Rng::from_seed(seed);
    for (uint16_t routine : graph.routines) {
      for (int k = 0; k < 4; ++k) {
        // Each call starts from a fresh copy, so RAM left by one routine cannot steer the next.
        Game g = *loaded;
        // Random bytes in $40 to $47 are the inputs, so that repeated calls of one routine can
        // take different branches.
        for (int i = 0; i < 8; ++i) g.ram[0x40 + i] = uint8_t(rng.next_u64());
        // Two bytes below $FD, the place where a JSR leaves the stack pointer.
        g.cpu.s = 0xFB;  // a return address pushed
        g.cpu.pc = routine;
        BankBytes executed;
        const auto r = vl_testkit::coverage_audit::replay(g, 0xFB, {}, 0, &executed);
        ASSERT_EQ(r.error, "") << fmt::format("seed {} routine ${:04X}", seed, routine);
        // Bits that were run but are not covered. One is enough to fail the call, and the
        // addresses are listed in the message.
        const BankBytes outside = executed & ~coverage.at(routine);
        std::string where;
        for (size_t i = 0; i < outside.size(); ++i)
          if (outside[i]) where += fmt::format(" ${:04X}", 0xC000 + i);
        EXPECT_TRUE(outside.none()) << fmt::format("seed {} routine ${:04X} ran outside:{}", seed, routine, where);
        ++calls;
        bytes_run += executed.count();
      }
    }
  }
  RecordProperty("calls", std::to_string(calls));
  // Guards against graphs so trivial that the check above would prove little.
  EXPECT_GT(bytes_run, calls * 20);  // calls run through several routines
}

// --- the game itself -------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> game_body() {
  // Without a path the game tests are skipped. A path that cannot be loaded is recorded as a
  // failure first, so a wrong setting does not pass for a skipped test.
  const char* path = std::getenv("VL_ROM");
  if (!path || !*path) return std::nullopt;
  auto body = vl_assets::rom::load_body(path);
  if (!body) {
    ADD_FAILURE() << body.error().message();
    return std::nullopt;
  }
  return *body;
}

TEST(TrapAuditGame, AttractModeTrappedCallsRunInsideTheirCoverage) {
  auto body = game_body();
  if (!body) {
    GTEST_SKIP() << "VL_ROM not set";
  }
  // The loaded body has no iNES header, which the audit needs, so one is put in front.
  const auto header = vl_rando::rom::ines_header(8, 16);
  std::vector<uint8_t> ines(header.begin(), header.end());
  ines.insert(ines.end(), body->begin(), body->end());
  // Runs 3000 frames with no button pressed, so the game stays in its attract mode.
  const AuditRun run = vl_testkit::coverage_audit::audit_run(ines, &vl_core::bank7_traps::register_bank7_traps, 3000,
                                                         [](int) { return uint8_t{0}; });
  ASSERT_EQ(run.error, "");
  // With no calls at all the three lists below would be empty and the test would pass for nothing.
  EXPECT_GT(run.audit.calls, 0u);
  EXPECT_TRUE(run.audit.failures.empty()) << joined(run.audit.failures);
  EXPECT_TRUE(run.audit.gaps.empty()) << vl_testkit::coverage_audit::gap_text(run.audit);
  EXPECT_TRUE(run.audit.uncovered.empty()) << vl_testkit::coverage_audit::uncovered_text(run.audit);
}

// Compares the derived coverage with routines whose extent and callees are known, then makes sure
// that no routine claims the padding areas.
TEST(TrapAuditGame, DerivedRowsHoldTheKnownRoutines) {
  auto body = game_body();
  if (!body) {
    GTEST_SKIP() << "VL_ROM not set";
  }
  const auto bank = *tp::fixed_bank(*body);
  std::vector<uint16_t> entries;
  for (const auto& t : vl_core::bank7_traps::bank7_trap_list()) entries.push_back(t.address);
  // The routines checked below must be among the entries, or looking up their coverage would
  // throw.
  for (uint16_t a : {0xC000, 0xC07B, 0xD385, 0xFE87, 0xFF70, 0xFFF0}) entries.push_back(a);
  const auto covered = vl_testkit::coverage_audit::coverage_of(bank, entries);
  struct Known {
    uint16_t start;
    // One past the last byte. It is wider than an address because the routine at $FFF0 ends at
    // 0x10000.
    uint32_t end;                   // of its own bytes
    std::vector<uint16_t> callees;  // whose first bytes it must cover too
  };
  const Known known[] = {
      {0xC000, 0xC032, {0xFFCC, 0xC4CB}},
      {0xC07B, 0xC07B + 315, {0xC2CA, 0xD346, 0xD2EC, 0xD250, 0xFD82, 0xC1CD, 0xC1C1}},
      {0xD385, tp::kPadding1Start, {}},
      {0xFE87, 0xFE87 + 11, {}},
      {0xFF70, 0xFF70 + 45, {0xFF9D, 0xFFB1, 0xFFCC, 0xC000}},
      {0xFFF0, 0x10000, {}},
  };
  for (const Known& k : known) {
    // Coverage is indexed from the start of the fixed bank, so $C07B is bit 0x7B.
    const BankBytes& c = covered.at(k.start);
    for (uint32_t a = k.start; a < k.end; ++a) EXPECT_TRUE(c[a - 0xC000]) << fmt::format("${:04X}: ${:04X}", k.start, a);
    for (uint16_t callee : k.callees) EXPECT_TRUE(c[callee - 0xC000]) << fmt::format("${:04X}: ${:04X}", k.start, callee);
  }
  for (const auto& [address, c] : covered) {
    // The counter is 32 bits wide because a 16-bit one would wrap from $FFFF to 0 and never end
    // the loop.
    for (uint32_t a = 0xC000; a < 0x10000; ++a) {
      const bool padding = (a >= tp::kPadding1Start && a < tp::kPadding1End) ||
                           (a >= tp::kPadding2Start && a < tp::kPadding2End);
      if (padding) {
        EXPECT_FALSE(c[a - 0xC000]) << fmt::format("${:04X} covers padding ${:04X}", address, a);
      }
    }
  }
}

}  // namespace
