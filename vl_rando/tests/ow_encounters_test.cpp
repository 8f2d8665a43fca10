// Encounter rates (one rate, or the per-region hook) and the encounter scene shuffle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vl_rando/overworld/encounters.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld::encounters {
namespace {

using namespace testing;
using R = EncounterRate;

// Checks the two changes made to random encounters: set_rates, which edits timers, the spawn
// routine or both load sites, and shuffle_scenes, which permutes part of a bank's scene table.
// Each test patches a fresh fixture ROM, then compares bytes by CPU address and inspects the write
// runs, since several cases must write nothing at all. Equal rates are patched directly, while
// rates that differ in effect between regions need an assembled hook. The shuffle is checked
// against a copy of the random generator, so the number and order of draws are fixed as well as
// the result.
TEST(EncounterRates, OneRateForAll) {
  struct Case {
    const char* what;
    R rate;
    std::vector<uint8_t> timers, spawn;  // bank 0 $8240 and $8284 afterwards
  };
  const std::vector<uint8_t> timers = {0x08, 0x10, 0x20, 0x3F, 0x80, 0xC1};
  const std::vector<uint8_t> spawn = {0xAD, 0x06, 0x07};
  // Half the encounters means doubled timers, held at one byte: 0x3F becomes 0x7E, but 0x80 would
  // become 0x100 and stops at 0xFF. None leaves the timers alone and puts the 6502's rts, 0x60,
  // over the routine's first opcode, so it returns before spawning anything.
  const Case cases[] = {
      {"normal", R::Normal, timers, spawn},
      {"random counts as normal", R::Random, timers, spawn},
      {"half", R::Half, {0x10, 0x20, 0x40, 0x7E, 0xFF, 0xFF}, spawn},
      {"none", R::None, timers, {0x60, 0x06, 0x07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rom::Rom rom = fixture_rom();
    ASSERT_TRUE(set_rates(rom, pack_rates(c.rate, c.rate, c.rate)));
    EXPECT_EQ(bytes_at(rom, 0, 0x8240, 6), c.timers);
    EXPECT_EQ(bytes_at(rom, 0, 0x8284, 3), c.spawn);
    EXPECT_EQ(rom.write_runs().empty(), c.rate == R::Normal || c.rate == R::Random);
  }
  // Normal and Random differ in value but not in effect.
  rom::Rom rom = fixture_rom();
  // The values must be compared by effect. A plain equality test would see a mixed set here and
  // install the hook for nothing.
  ASSERT_TRUE(set_rates(rom, pack_rates(R::Normal, R::Random, R::Normal)));
  EXPECT_TRUE(rom.write_runs().empty());
}

TEST(EncounterRates, PerRegionHook) {
  rom::Rom rom = fixture_rom();
  const uint32_t rates = pack_rates(R::None, R::Normal, R::Half);
  ASSERT_TRUE(set_rates(rom, rates));
  // The hook went to the start of bank 0's free padding.
  const std::string source = hook_source(rates);
  // The source is assembled a second time at the address where the hook should land, which gives
  // both the expected bytes and the label addresses. A different origin would shift the absolute
  // addresses and the comparison would fail.
  auto hook = asm_::assemble(".org $AA40\n" + source);
  ASSERT_TRUE(hook) << hook.error().text();
  const auto bytes = hook->bytes();
  EXPECT_EQ(bytes_at(rom, 0, 0xAA40, bytes.size()), bytes);
  // Each table holds one flag per region, in the argument order of pack_rates: None is the first
  // region and Half the third.
  EXPECT_EQ(bytes_at(rom, 0, *hook->symbol("none_t"), 3), (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(bytes_at(rom, 0, *hook->symbol("half_t"), 3), (std::vector<uint8_t>{0, 0, 1}));
  const uint16_t gate = *hook->symbol("gate"), half = *hook->symbol("half");
  // 0x20 is jsr, followed by the address low byte first. It fills exactly the three bytes of the
  // lda it replaces.
  EXPECT_EQ(bytes_at(rom, 0, 0x8284, 3), (std::vector<uint8_t>{0x20, uint8_t(gate), uint8_t(gate >> 8)}));
  // The timer load is six bytes long and the jsr takes three, so three nops (0xEA) fill the rest
  // and execution runs on into the next original instruction.
  EXPECT_EQ(bytes_at(rom, 0, 0x82B4, 6),
            (std::vector<uint8_t>{0x20, uint8_t(half), uint8_t(half >> 8), 0xEA, 0xEA, 0xEA}));
  // The timers stay; the hook doubles them where it must.
  EXPECT_EQ(bytes_at(rom, 0, 0x8240, 6), (std::vector<uint8_t>{0x08, 0x10, 0x20, 0x3F, 0x80, 0xC1}));
  EXPECT_TRUE(rom.conflicts.empty());
}

TEST(EncounterRates, WrongGuardsWriteNothing) {
  struct Case {
    const char* what;
    uint32_t rates;
    void (*spoil)(fx::Layout&);
  };
  // Each case alters a single byte that the patch relies on: the opcode at the routine's start,
  // the high byte of the region load's address, or the last byte of the timer load.
  const Case cases[] = {
      {"none without lda at $8284", pack_rates(R::None, R::None, R::None),
       [](fx::Layout& l) { l.ow.spawn_routine[0] = 0xAC; }},
      {"the hook with another region load", pack_rates(R::None, R::Normal, R::Half),
       [](fx::Layout& l) { l.ow.spawn_routine[2] = 0x08; }},
      {"the hook with another timer load", pack_rates(R::Half, R::Normal, R::Normal),
       [](fx::Layout& l) { l.ow.timer_load[5] = 0x06; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Layout l = fx::default_layout();
    // The layout is spoiled before the ROM is built, so the altered byte does not itself count as
    // a write run.
    c.spoil(l);
    rom::Rom rom = fixture_rom(l);
    auto r = set_rates(rom, c.rates);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ROM: unexpected encounter spawn routine");
    // The checks have to come before the first write; a refused call leaves the ROM as it was,
    // with no half-installed hook.
    EXPECT_TRUE(rom.write_runs().empty());
  }
}

TEST(EncounterScenes, Shuffle) {
  struct Case {
    bool unsafe, lava;
    size_t moved;
  };
  for (const Case& c : {Case{false, false, 10}, Case{true, false, 12}, Case{false, true, 12}, Case{true, true, 14}}) {
    SCOPED_TRACE(fmt::format("unsafe {} lava {}", c.unsafe, c.lava));
    const fx::Layout l = fx::default_layout();
    for (uint8_t bank : {1, 2}) {
      rom::Rom rom = fixture_rom(l);
      const std::vector<uint8_t> before = bytes_at(rom, bank, 0x8409, 14);
      rng::Rng rng = rng::Rng::from_seed(7 + bank);
      // The copy is taken before the call, so shuffling the same bytes with it must reproduce both
      // the order and the generator's final state.
      rng::Rng mirror = rng;
      auto pairs = shuffle_scenes(rom, bank, rng, c.unsafe, c.lava);
      ASSERT_TRUE(pairs) << pairs.error().message();
      std::vector<uint8_t> indices, moved;
      for (uint8_t i = 0; i < 14; ++i)
        if (i < 10 || (i < 12 ? c.unsafe : c.lava)) indices.push_back(i);
      for (uint8_t i : indices) moved.push_back(before[i]);
      mirror.shuffle(moved);
      EXPECT_EQ(rng, mirror);  // one draw per position while two or more remain
      ASSERT_EQ(pairs->size(), c.moved);
      std::vector<uint8_t> after = before;
      for (size_t k = 0; k < pairs->size(); ++k) {
        // A pair holds the table index and the byte now stored there, not the two indices of a
        // swap.
        EXPECT_EQ((*pairs)[k], std::pair(indices[k], moved[k]));
        after[indices[k]] = moved[k];
      }
      EXPECT_EQ(bytes_at(rom, bank, 0x8409, 14), after);
      // The other bank is untouched.
      EXPECT_EQ(bytes_at(rom, uint8_t(3 - bank), 0x8409, 14), bytes_at(fixture_rom(l), uint8_t(3 - bank), 0x8409, 14));
    }
  }
}

TEST(EncounterScenes, EqualBytesAreStillWritten) {
  fx::Layout l = fx::default_layout();
  // Scene set 0 belongs to bank 1. With equal bytes no shuffle can change the table, yet the ten
  // entries must still be recorded as one run.
  l.ow.scenes[0].fill(0x33);
  rom::Rom rom = fixture_rom(l);
  rng::Rng rng = rng::Rng::from_seed(1);
  ASSERT_TRUE(shuffle_scenes(rom, 1, rng, false, false));
  const auto runs = rom.write_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (rom::WriteRun{"overworld", *rom.cpu_offset(1, 0x8409), 10}));
}

}  // namespace
}  // namespace vl_rando::overworld::encounters
