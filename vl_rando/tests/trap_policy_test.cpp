// The trap policy on an assembled fixed bank: the derived map of its routines, the coverage of a
// trap, and which traps a changed byte switches off.
#include "vl_rando/trap_policy.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "vl_rando/asm.hpp"
#include "vl_rando/rng.hpp"

namespace {

using namespace vl_rando::trap_policy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Routines of every kind the derivation has to see through. The rest of the bank is $FF.
constexpr const char* kBank = R"(
.org $C100
caller:           ; a call and a jump into the middle of another routine
  JSR leaf
  JMP mid_inner
.org $C110
leaf:
  LDA #1
  RTS
.org $C120
neighbour:        ; uncalled, right before leaf2, does not run into it
  LDX #0
  RTS
leaf2:
  INX
  RTS
.org $C130
faller:           ; runs on into fallen
  LDA #2
fallen:
  STA $10
  RTS
.org $C140
mid:
  LDA #3
mid_inner:
  STA $11
  RTS
.org $C150
loop:
  LDX #4
loop_top:
  DEX
loop_entry:       ; an entry inside the loop: its branch goes back across its row start
  BNE loop_top
  RTS
.org $C160
reader:
  LDA table,X
  RTS
.org $C170
table:
  .byte 1, 2, 3, 4
.org $C180
dispatcher_user:  ; a dispatcher call with its inline table and targets
  JSR dispatch
  .word d_first, d_second
d_first:
  JSR via_table
d_second:
  RTS
.org $C1A0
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
.org $C1C0
via_table:
  INC $12
  RTS
.org $C1D0
skipper:          ; read linearly from its start, it seems to end in RTS
  BCC skip_over
  .byte $A9
skip_over:
  LDX #$60
runs_into:
  INX
  RTS
.org $C9E0
ignored:          ; holds $C9EA-$C9ED
  LDX #0
  LDY #0
  LDA #0
  STA $20
  STA $21
  STA $22
  STA $23
  RTS
.org $D390
before_pad:       ; ends where the first padding area begins
  LDA #5
  STA $13
  STA $14
  STA $15
  NOP
  RTS
.org $D3CA
after_pad:
  LDA #6
  RTS
.org $FF00
nmi:              ; reached only through its vector
  JSR vector_only
  RTI
.org $FF10
vector_only:
  LDA #7
  RTS
.org $FFF0
last:
  SEI
  CLD
spin:
  CLC
  BCC spin
.org $FFFA
  .word nmi, last, last
)";

// Labels such as mid_inner, d_first, via_table and nmi are absent here, so a change inside them
// can show up only through the trapped routines that reach them. A changed byte in via_table, for
// example, untraps dispatcher_user and nothing else.
const char* const kTrapNames[] = {
    "caller", "leaf",   "neighbour", "leaf2",      "faller",    "fallen",      "mid",  "loop", "loop_entry",
    "reader", "dispatcher_user", "dispatch", "skipper", "runs_into", "ignored", "before_pad", "after_pad",
    "vector_only", "last"};

// Offsets into bank are CPU addresses minus 0xC000. Bytes that no assembled chunk covers stay $FF,
// which is what the derivation finds between the routines.
struct Fixture {
  std::vector<uint8_t> bank = std::vector<uint8_t>(kFixedBankSize, 0xFF);
  std::map<std::string, uint16_t, std::less<>> at;
  std::vector<uint16_t> traps;

  Fixture() {
    auto assembled = vl_rando::asm_::assemble(kBank);
    if (!assembled) {
      // ADD_FAILURE marks the test failed but does not leave the constructor, so the return is
      // needed before the result is dereferenced below. The label map and the traps then stay
      // empty.
      ADD_FAILURE() << assembled.error().text();
      return;
    }
    // A chunk carries its CPU start address: the one at $C110 lands at offset 0x110.
    for (const auto& chunk : assembled->chunks)
      std::ranges::copy(chunk.bytes, bank.begin() + (chunk.start - 0xC000));
    for (const auto& [name, value] : assembled->symbols) at[name] = value;
    for (const char* name : kTrapNames) traps.push_back(at[name]);
    // Neither this duplicate nor the address below 0xC000 appears in an expected list, so
    // untrap_list has to return leaf once and drop 0xBFFF.
    traps.push_back(at["leaf"]);  // twice
    traps.push_back(0xBFFF);      // a switchable bank
  }

  // Sorted because untrap_list returns its addresses in ascending order and the tests compare
  // whole vectors. at() throws on an unknown label, so a typo in a case cannot pass as address 0.
  std::vector<uint16_t> addresses(const std::vector<std::string>& names) {
    std::vector<uint16_t> out;
    for (const auto& n : names) out.push_back(at.at(n));
    std::ranges::sort(out);
    return out;
  }
};

// A 0x40000-byte body with `bank` as its fixed bank.
std::vector<uint8_t> body_with(const std::vector<uint8_t>& bank, size_t size = 0x40000) {
  std::vector<uint8_t> body(size, 0);
  // A 0x40000-byte body has its fixed bank at 0x1C000. A larger one has it at 0x3C000, so a size
  // passed here must leave room for 0x4000 bytes from there.
  std::ranges::copy(bank, body.begin() + ptrdiff_t(size == 0x40000 ? 0x1C000 : 0x3C000));
  return body;
}

TEST(TrapPolicy, ChangedBytesSwitchOffTheTrapsThatDependOnThem) {
  Fixture f;
  struct Case {
    std::string what;
    std::vector<uint16_t> changed;
    // Names the full result: a trap that is returned but not listed here fails the case just as an
    // absent one does.
    std::vector<std::string> untrapped;
  };
  // Two cases traced: mid_inner is $C142, so a change at $C143 hits caller, which jumps there, and
  // mid, which runs into it. In skipper, the lone $A9 at $C1D2 read linearly takes the next byte
  // as its operand, which makes the $60 at $C1D4 look like an RTS. The BCC really lands on $C1D3,
  // where LDX #$60 runs on into $C1D5, so skipper must depend on runs_into.
  const std::vector<Case> cases = {
      {"identical banks", {}, {}},
      {"ignored addresses alone", {0xC9EA, 0xC9EB, 0xC9EC, 0xC9ED}, {}},
      {"the gap after a routine", {0xC108}, {"caller"}},
      {"a callee", {0xC111}, {"caller", "leaf"}},
      {"a routine an uncalled neighbour does not run into", {0xC124}, {"leaf2"}},
      {"a routine its neighbour runs into", {0xC133}, {"faller", "fallen"}},
      {"a jump into a routine's middle", {0xC143}, {"caller", "mid"}},
      {"a loop back across a row start", {0xC152}, {"loop", "loop_entry"}},
      {"a table", {0xC172}, {"reader"}},
      {"a dispatch target after its inline table", {0xC188}, {"dispatcher_user"}},
      {"a routine a dispatch target calls", {0xC1C1}, {"dispatcher_user"}},
      {"the dispatcher", {0xC1A3}, {"dispatch", "dispatcher_user"}},
      {"a routine run into past a byte that misleads a linear reading", {0xC1D5}, {"skipper", "runs_into"}},
      {"the last byte before the padding", {0xD399}, {"before_pad"}},
      {"the padding", {0xD3A0, 0xFEB0}, {}},
      {"just after the padding", {0xD3CB}, {"after_pad"}},
      {"a routine called only from a vector's handler", {0xFF11}, {"vector_only"}},
      {"a vector", {0xFFFB}, {"last"}},
      {"several", {0xC9EA, 0xC111, 0xC172}, {"caller", "leaf", "reader"}},
  };
  const auto input = body_with(f.bank);
  for (const Case& c : cases) {
    auto changed = f.bank;
    // XOR with a nonzero value guarantees that the byte differs whatever it held, the $FF filler
    // included.
    for (uint16_t a : c.changed) changed[a - 0xC000] ^= 0x5A;
    EXPECT_EQ(untrap_list(f.traps, input, body_with(changed)), f.addresses(c.untrapped)) << c.what;
    // An expanded randomized body keeps its fixed bank in its own last bank.
    EXPECT_EQ(untrap_list(f.traps, input, body_with(changed, 0x60000)), f.addresses(c.untrapped)) << c.what;
  }
}

TEST(TrapPolicy, CoverageComesFromTheInputsOwnFixedBank) {
  Fixture f;
  // 256 KiB of PRG: the bank at 0x1C000 is a switchable one and holds other bytes (no code).
  auto input = body_with(f.bank, 0x60000);
  // Both bodies agree in this bank, so reading it as the fixed one would find no change and return
  // an empty list.
  std::fill(input.begin() + 0x1C000, input.begin() + 0x20000, uint8_t{0xFF});
  auto changed = input;
  // The second byte of leaf, $C111, sits at 0x3C111 in the body.
  changed[0x3C000 + (f.at["leaf"] - 0xC000) + 1] ^= 1;
  EXPECT_EQ(untrap_list(f.traps, input, changed), f.addresses({"caller", "leaf"}));
  // Bodies of other lengths have no fixed bank.
  EXPECT_THAT(untrap_list(f.traps, std::vector<uint8_t>(0x3FFFF), changed), IsEmpty());
}

TEST(TrapPolicy, DerivedRowsHaveTheFourColumns) {
  Fixture f;
  const auto rows = derive_routines(f.bank, f.traps);
  std::map<uint16_t, Routine> by_start;
  for (const Routine& r : rows) {
    // Padding may lie between rows but must never be the start of one.
    EXPECT_FALSE((r.start >= kPadding1Start && r.start < kPadding1End) ||
                 (r.start >= kPadding2Start && r.start < kPadding2End))
        << fmt::format("row at ${:04X}", r.start);
    by_start[r.start] = r;
  }
  ASSERT_TRUE(std::ranges::is_sorted(rows, {}, &Routine::start));
  ASSERT_FALSE(rows.empty());
  // The bank opens with $FF filler, which gives a row whose third column is 0, as for a data
  // table. The last row runs to $FFFF, so its 16 bytes take in the vectors as well as the code of
  // last.
  EXPECT_EQ(rows.front(), (Routine{0xC000, 1, 0, {}}));
  EXPECT_EQ(rows.back(), (Routine{0xFFF0, 16, 1, {}}));
  // The second column counts the bytes found, not the distance to the next row: caller is two
  // 3-byte instructions, hence 6, although the next row starts 16 bytes on. The last column names
  // row starts in ascending order. The branch in loop_entry goes to $C152, which has no row of its
  // own, so loop at $C150 is listed.
  const std::vector<Routine> want = {
      {f.at["caller"], 6, 1, {f.at["leaf"], f.at["mid_inner"]}},
      {f.at["faller"], 2, 1, {f.at["fallen"]}},
      {f.at["loop_entry"], 3, 1, {f.at["loop"]}},
      {f.at["reader"], 4, 1, {f.at["table"]}},
      {f.at["table"], 1, 0, {}},
      // The inline table is no code; its targets are rows of their own.
      {f.at["dispatcher_user"], 3, 1, {f.at["d_first"], f.at["d_second"], f.at["dispatch"]}},
      {f.at["before_pad"], 10, 1, {}},
      {f.at["after_pad"], 3, 1, {}},
      // The vector's handler lies in the row after the second padding area.
      {kPadding2End, uint16_t(f.at["nmi"] + 4 - kPadding2End), 1, {f.at["vector_only"]}},
  };
  // operator[] builds an empty row where none was derived, so an absent start fails the comparison
  // and reports its address.
  for (const Routine& w : want) EXPECT_EQ(by_start[w.start], w) << fmt::format("row at ${:04X}", w.start);
}

TEST(TrapPolicy, CoverageRanges) {
  Fixture f;
  // Range ends are exclusive and reach to the next row, so gaps count as covered. Adjoining ranges
  // stay separate, and the jump covers mid from $C142 on, not from its start.
  EXPECT_THAT(trap_coverage(f.at["caller"], f.bank, derive_routines(f.bank, f.traps)),
              ElementsAre(Range{0xC100, 0xC110}, Range{0xC110, 0xC120}, Range{0xC142, 0xC150}));
  EXPECT_THAT(trap_coverage(f.at["before_pad"], f.bank), ElementsAre(Range{0xD390, kPadding1Start}));
  EXPECT_EQ(trap_coverage(0xFFF0, f.bank).back(), (Range{0xFFF0, 0x10000}));
  // An address below the fixed bank covers just its own byte.
  EXPECT_THAT(trap_coverage(0xBFFF, f.bank), ElementsAre(Range{0xBFFF, 0xC000}));
  // A longer span than the bank: what lies past $FFFF is not read.
  auto longer = f.bank;
  // The extra bytes are $EA, a 6502 NOP, unlike the $FF filler.
  longer.resize(2 * kFixedBankSize, 0xEA);
  EXPECT_EQ(trap_coverage(0xFFF0, longer), trap_coverage(0xFFF0, f.bank));
}

TEST(TrapPolicy, ChangedFixedBankAddresses) {
  std::vector<uint8_t> a(kFixedBankSize, 0), b = a;
  // Offsets 0 and 0x3FFF test both ends of the bank; 0x1234 becomes 0xD234.
  b[0] = b[0x3FFF] = b[0x1234] = 1;
  EXPECT_THAT(changed_fixed_bank_addrs(a, b), ElementsAre(0xC000, 0xD234, 0xFFFF));
  // Spans of unequal length give no addresses instead of a comparison of their common part.
  EXPECT_THAT(changed_fixed_bank_addrs(a, std::vector<uint8_t>(10)), IsEmpty());
  EXPECT_THAT(ignored_addrs(), ::testing::SizeIs(20));
}

// untrap_list against the plain reading: derive once with every candidate as an entry, keep each
// candidate one of whose coverage ranges holds a changed byte. Random bytes make dense, tangled
// code.
TEST(TrapPolicy, UntrapListAgreesWithCoverageOnRandomBanks) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    auto rng = vl_rando::rng::Rng::from_seed(seed);
    std::vector<uint8_t> bank(kFixedBankSize);
    for (auto& b : bank) b = uint8_t(rng.next_u64());
    std::vector<uint16_t> traps;
    // Starts at 0xBF00, so some traps fall below the fixed bank and must be dropped. The span of
    // 0x4100 ends exactly at 0xFFFF.
    for (int i = 0; i < 40; ++i) traps.push_back(uint16_t(0xBF00 + rng.index(0x4100)));
    auto changed = bank;
    const uint64_t n = 1 + rng.index(4);
    // Two draws may hit the same byte and cancel out. That is harmless, since the expected list is
    // built from the bytes themselves and not from the draws.
    for (uint64_t i = 0; i < n; ++i) changed[rng.index(kFixedBankSize)] ^= 0xFF;
    changed[0x9EA] ^= 1;  // an ignored address

    std::vector<uint16_t> candidates;
    for (uint16_t t : traps)
      if (t >= 0xC000) candidates.push_back(t);
    // Sorted and without duplicates, as untrap_list returns them. The rows below are derived from
    // this list, without the traps under 0xC000.
    std::ranges::sort(candidates);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    const auto rows = derive_routines(bank, candidates);
    std::vector<uint16_t> want;
    for (uint16_t c : candidates) {
      bool hit = false;
      // The counter is 32 bits wide because a range may end at 0x10000, which a 16-bit address
      // cannot hold.
      for (const Range& r : trap_coverage(c, bank, rows))
        for (uint32_t a = r.start; a < r.end; ++a)
          hit |= bank[a - 0xC000] != changed[a - 0xC000] && a != 0xC9EA;
      if (hit) want.push_back(c);
    }
    EXPECT_EQ(untrap_list(traps, body_with(bank), body_with(changed)), want) << "seed " << seed;
  }
}

}  // namespace
