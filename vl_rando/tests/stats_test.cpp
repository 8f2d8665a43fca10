// The pass "stats" on the invented game body: attack, life and magic tables, spell containers
// and the "Stats" section.
#include "vl_rando/stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::stats {
namespace {

using namespace logic_testing;
using flags::AttackEffectiveness;
using flags::LifeEffectiveness;
using flags::MagicEffectiveness;

// The eight attack bytes as they stand in bank 7 once a pass has run, one per attack level.
std::vector<uint8_t> attack_bytes(const Ctx& ctx) { return bytes_at(ctx.rom, 7, kAttackAddress, 8); }
// Seven rows of eight life levels. Each byte holds twice the damage, which is why the tests halve
// it before comparing it with the spoiler.
std::vector<uint8_t> life_bytes(const Ctx& ctx) { return bytes_at(ctx.rom, 7, kLifeAddress, 56); }
// Eight rows, one per menu slot, of eight doubled costs, one per magic level. Unlike the other two
// tables this one lies in bank 0.
std::vector<uint8_t> magic_bytes(const Ctx& ctx) { return bytes_at(ctx.rom, 0, kMagicAddress, 64); }

// With nothing selected the pass must succeed and leave no trace: no draw, no claimed bytes, no
// section and the vanilla container counts, even though the world is marked as in use.
TEST(StatsPass, AllVanillaTouchesNothing) {
  Ctx ctx = pass_ctx("stats");
  ctx.flags.stats.scale_level_requirements_to_cap = true;  // nothing to scale with every cap at 8
  ctx.state.world.check_beatable = true;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(section(ctx, "Stats").empty());
  EXPECT_EQ(ctx.state.world.spell_containers, world::kVanillaSpellContainers);
}

// Runs the pass on settings whose result is fully determined, so each case states exact bytes and
// exact spoiler lines.
TEST(StatsAttack, FixedSettings) {
  struct Case {
    AttackEffectiveness setting;
    std::array<uint8_t, 8> before;
    std::vector<uint8_t> after;
    std::vector<std::string> lines;
  };
  const std::array<uint8_t, 8> fixture = fx::PlayerTables{}.attack;
  const std::array<uint8_t, 8> low = {1, 2, 3, 4, 5, 6, 9, 12};
  const Case cases[] = {
      {AttackEffectiveness::Low, fixture, {low.begin(), low.end()}, {"Attack damage: 1 2 3 4 5 6 9 12"}},
      {AttackEffectiveness::High, fixture, {3, 4, 6, 9, 13, 18, 27, 36}, {"Attack damage: 3 4 6 9 13 18 27 36"}},
      {AttackEffectiveness::Ohko, fixture, std::vector<uint8_t>(8, 0xC0),
       {"Attack damage: 192 192 192 192 192 192 192 192"}},
      // One hit counts as a change even over a table that already kills in one.
      {AttackEffectiveness::Ohko, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}, std::vector<uint8_t>(8, 0xC0),
       {"Attack damage: 192 192 192 192 192 192 192 192"}},
      // The same bytes again: claimed, not reported.
      {AttackEffectiveness::Low, low, {low.begin(), low.end()}, {}},
      // Minima without a draw: level 1 at least 2 for Average, level 2 at least 2 for AverageLow.
      {AttackEffectiveness::Average, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2},
       {"Attack damage: 2 2 2 2 2 2 2 2"}},
      {AttackEffectiveness::AverageLow, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 2, 2, 2, 2, 2, 2},
       {"Attack damage: 1 2 2 2 2 2 2 2"}},
      {AttackEffectiveness::AverageHigh, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    // The casts make the trace show numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(c.setting) << " over " << int(c.before[0]));
    fx::Layout l = fx::default_layout();
    l.player.attack = c.before;
    Ctx ctx = pass_ctx("stats", l);
    ctx.flags.stats.attack_effectiveness = c.setting;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(attack_bytes(ctx), c.after);
    // The claim is expected in every case, also where the bytes end up equal to the old ones. A
    // single run of 8 shows that nothing outside the table was written.
    EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{fixed(ctx.rom, kAttackAddress), 8}}));
    EXPECT_EQ(section(ctx, "Stats"), c.lines);
    // The Average settings leave the generator alone here too. A table of ones gives the bounds 0
    // to 1, or 1 to 1 for AverageHigh, so there is no choice to draw and only the minima shape the
    // result.
    EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  }
}

// Checks each drawn level against bounds recomputed from the old value, over 100 seeds for each of
// the three random settings.
TEST(StatsAttack, RandomLevelsStayInBoundsAndNeverFall) {
  struct Bounds {
    AttackEffectiveness setting;
    std::function<std::pair<int, int>(int)> lo_hi;
    int min1, min2;
  };
  // lo_hi gives the lowest draw and the bound just above the highest. For an old value of 40 the
  // settings allow 20 to 39, 26 to 59 and 40 to 59.
  const Bounds settings[] = {
      {AttackEffectiveness::AverageLow, [](int v) { return std::pair{v / 2, v}; }, 1, 2},
      {AttackEffectiveness::Average, [](int v) { return std::pair{2 * v / 3, 3 * v / 2}; }, 2, 1},
      {AttackEffectiveness::AverageHigh, [](int v) { return std::pair{v, 3 * v / 2}; }, 1, 1},
  };
  // A level-3 value below level 2's, and a level at the byte's limit.
  const std::array<uint8_t, 8> before = {3, 40, 6, 50, 60, 90, 200, 255};
  for (const Bounds& b : settings) {
    for (uint64_t seed = 0; seed < 100; ++seed) {
      SCOPED_TRACE(testing::Message() << int(b.setting) << ", seed " << seed);
      fx::Layout l = fx::default_layout();
      l.player.attack = before;
      Ctx ctx = pass_ctx("stats", l, seed);
      // Calls the attack step directly with its setting, so the flags in ctx play no part.
      ASSERT_TRUE(randomize_attack(ctx, ctx.rng, b.setting));
      const auto got = attack_bytes(ctx);
      int previous = 0;
      for (size_t k = 0; k < 8; ++k) {
        const auto [lo, hi] = b.lo_hi(before[k]);
        const int minimum = k == 0 ? b.min1 : k == 1 ? b.min2 : 0;
        // The floor combines the setting's own minimum with the level before, because a higher
        // level must not hit softer than a lower one.
        const int floor = std::max(minimum, previous);
        // The draw lies in lo .. hi - 1, then is raised to the floor and lowered to 255.
        EXPECT_GE(got[k], std::min(255, std::max(lo, floor))) << k;
        // lo belongs in the upper bound as well: when lo and hi meet, hi - 1 would fall below the
        // only possible value.
        EXPECT_LE(got[k], std::min(255, std::max({lo, hi - 1, floor}))) << k;
        previous = got[k];
      }
      // Level 3 starts from 6 and draws at most 8, while level 2 starts from 40 and gets at least
      // 20. Only the raise to the level before can make this hold.
      EXPECT_GE(got[2], got[1]);
    }
  }
}

// Covers the life settings that need no draw. Each must claim the whole table once and report all
// seven rows.
TEST(StatsLife, FixedSettings) {
  const std::vector<uint8_t> old = life_bytes(pass_ctx("stats"));
  std::vector<uint8_t> halved;
  // The halving works on the undoubled value and rounds down before doubling again: 26 means 13,
  // which becomes 6 and is stored as 12. Halving the byte itself would give 13, an odd byte.
  for (uint8_t b : old) halved.push_back(uint8_t(2 * (b / 2 / 2)));
  struct Case {
    LifeEffectiveness setting;
    std::vector<uint8_t> after;
  };
  const Case cases[] = {
      {LifeEffectiveness::High, halved},
      {LifeEffectiveness::Ohko, std::vector<uint8_t>(56, 0xFF)},
      {LifeEffectiveness::Invincible, std::vector<uint8_t>(56, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.setting));
    Ctx ctx = pass_ctx("stats");
    ctx.flags.stats.life_effectiveness = c.setting;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(life_bytes(ctx), c.after);
    EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
    EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{fixed(ctx.rom, kLifeAddress), 56}}));
    const auto lines = section(ctx, "Stats");
    // A title and the seven rows A to G.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Damage taken (per life level):");
    std::string row_a = "  A        ";
    // The spoiler shows undoubled damage, rounded down, so the 0xFF of Ohko appears as 127.
    for (size_t k = 0; k < 8; ++k) row_a += fmt::format("{}{}", k ? " " : "", c.after[k] / 2);
    EXPECT_EQ(lines[1], row_a);
    EXPECT_TRUE(lines[7].starts_with("  G        "));
  }
}

// Even the lowest possible draw lies above the cap here, so the outcome is the same for any seed.
TEST(StatsGrid, ValuesAboveTheCapAreStoredAs240) {
  std::vector<uint8_t> table(16, 250);  // 125 each
  rng::Rng r = rng::Rng::from_seed(3);
  // The arguments after the table are the row count, the lower fraction 1/1 and the upper fraction
  // 3/2.
  randomize_doubled_grid(r, table, 2, 1, 1, 3, 2);  // 125 to 186, then at most 120
  EXPECT_EQ(table, std::vector<uint8_t>(16, 240));
}

TEST(StatsGrid, RandomSettingsStayInBoundsAndRowsNeverRise) {
  struct Params {
    int a, b, c, e;
  };
  // Each set is a lower fraction a/b and an upper fraction c/e. An undoubled 16 with 1/2 and 3/2
  // may become 8 to 23; with 1/2 on both sides the range is empty and the value is 8.
  const Params params[] = {{1, 1, 3, 2}, {3, 4, 3, 2}, {1, 2, 1, 1}, {3, 2, 3, 2}, {1, 2, 3, 2}, {1, 2, 1, 2}};
  const std::vector<uint8_t> old = magic_bytes(pass_ctx("stats"));
  for (const Params& p : params) {
    for (uint64_t seed = 0; seed < 50; ++seed) {
      SCOPED_TRACE(testing::Message() << p.a << "/" << p.b << " " << p.c << "/" << p.e << ", seed " << seed);
      std::vector<uint8_t> t = old;
      rng::Rng r = rng::Rng::from_seed(seed);
      randomize_doubled_grid(r, t, 8, p.a, p.b, p.c, p.e);
      for (size_t row = 0; row < 8; ++row) {
        for (size_t k = 0; k < 8; ++k) {
          const int u = old[row * 8 + k] / 2, n = t[row * 8 + k] / 2;
          const int lo = p.a * u / p.b, hi = p.c * u / p.e;
          // Stored values stay doubled, so an odd byte would mean that a raw value was written.
          EXPECT_EQ(t[row * 8 + k] % 2, 0);
          EXPECT_LE(n, std::min(120, std::max(lo, hi - 1)));
          // The first column has no left neighbour and is held only by the cap of 120. From then
          // on a cost may not exceed the one a magic level lower.
          const int below = k ? t[row * 8 + k - 1] / 2 : 120;
          EXPECT_LE(n, below);
          // A value may drop under its own lower bound only when the left neighbour or the cap
          // pulls it down.
          EXPECT_GE(n, std::min({lo, below, 120}));
        }
      }
    }
  }
}

// Free spells always clear the cost table, but the container counts change only when the world is
// in use for the beatable check.
TEST(StatsMagic, FreeSpellsNeedNoContainersWhenTheWorldIsInUse) {
  for (const bool in_use : {true, false}) {
    Ctx ctx = pass_ctx("stats");
    ctx.flags.stats.magic_effectiveness = MagicEffectiveness::Free;
    ctx.state.world.check_beatable = in_use;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(magic_bytes(ctx), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(ctx.state.world.spell_containers,
              in_use ? world::SpellContainers{} : world::kVanillaSpellContainers);
    // Bank 0 is mapped from $8000, so its PRG offset is the address less 0x8000.
    EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{kMagicAddress - 0x8000u, 64}}));
  }
}

// The cost rows follow the menu, not the spell numbers. In the second case slot 0 holds spell 4,
// which is shown as Dash because Fire is replaced; with PairWithRandom the same spell keeps the
// name Fire.
TEST(StatsMagic, RowsAreNamedInMenuOrder) {
  struct Case {
    std::optional<SpellLayout> layout;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {std::nullopt, {"Shield", "Jump", "Life", "Fairy", "Fire", "Reflect", "Spell", "Thunder"}},
      {SpellLayout{{4, 0, 1, 2, 3, 5, 6, 7}, flags::FireOption::ReplaceWithDash},
       {"Dash", "Shield", "Jump", "Life", "Fairy", "Reflect", "Spell", "Thunder"}},
      {SpellLayout{{7, 6, 5, 4, 3, 2, 1, 0}, flags::FireOption::PairWithRandom},
       {"Thunder", "Spell", "Reflect", "Fire", "Fairy", "Life", "Jump", "Shield"}},
  };
  for (const Case& c : cases) {
    Ctx ctx = pass_ctx("stats");
    ctx.state.spells = c.layout;
    // Some cost change is needed for the rows to appear, since an unchanged table leaves the
    // section empty.
    ctx.flags.stats.magic_effectiveness = MagicEffectiveness::LowCost;
    ASSERT_TRUE(apply(ctx));
    const auto lines = section(ctx, "Stats");
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Spell costs (per magic level):");
    for (size_t i = 0; i < 8; ++i)
      EXPECT_TRUE(lines[1 + i].starts_with(fmt::format("  {:<8} ", c.names[i]))) << lines[1 + i];
  }
}

// Checks how a container requirement follows a changed cost, so that a spell asks for about as
// much magic as before.
TEST(StatsContainers, RescaledByTheCostAtTheirCount) {
  std::array<uint8_t, 64> before{}, after{};
  before.fill(20);
  after.fill(20);
  const std::array<uint8_t, 8> identity = {0, 1, 2, 3, 4, 5, 6, 7};
  struct Case {
    const char* name;
    std::array<uint8_t, 8> order;
    world::SpellContainers containers;
    size_t row;
    uint8_t old_cost, new_cost;  // at the row's column min(r, 8) - 1
    world::SpellContainers want;
  };
  // The expected count is the old count times new cost over old cost, rounded up and held to 8. So
  // 2 * 20 / 30 = 1.33 stays 2, 9 * 10 / 20 = 4.5 becomes 5, and 6 * 40 / 10 = 24 becomes 8.
  const Case cases[] = {
      {"rounded up", identity, {0, 2, 0, 0, 0, 0, 0, 0}, 1, 30, 20, {0, 2, 0, 0, 0, 0, 0, 0}},
      {"a third less", identity, {0, 3, 0, 0, 0, 0, 0, 0}, 1, 30, 20, {0, 2, 0, 0, 0, 0, 0, 0}},
      {"at most 8", identity, {0, 0, 0, 6, 0, 0, 0, 0}, 3, 10, 40, {0, 0, 0, 8, 0, 0, 0, 0}},
      {"a count above 8 reads column 8", identity, {0, 0, 0, 0, 0, 0, 0, 9}, 7, 20, 10, {0, 0, 0, 0, 0, 0, 0, 5}},
      {"none stays none", identity, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 20, 40, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a free old cost keeps the count", identity, {0, 0, 4, 0, 0, 0, 0, 0}, 2, 0, 40, {0, 0, 4, 0, 0, 0, 0, 0}},
      {"row of the menu slot", {5, 1, 2, 3, 4, 0, 6, 7}, {0, 0, 0, 0, 0, 4, 0, 0}, 0, 20, 10,
       {0, 0, 0, 0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = before, a = after;
    // Containers are indexed by spell but the tables by menu slot, so the count is looked up
    // through order. In the last case row 0 belongs to spell 5, whose count is 4.
    const uint8_t r = c.containers[c.order[c.row]];
    // Three containers read column 2, and nine read the last column, 7. Zero is handled apart
    // because r - 1 would wrap around and point far outside the table.
    const size_t at = c.row * 8 + (r ? std::min<size_t>(r, 8) - 1 : 0);
    b[at] = c.old_cost;
    a[at] = c.new_cost;
    EXPECT_EQ(spell_containers(c.containers, c.order, b, a), c.want);
  }
}

// Tests the grid printer with names of its own: names are padded to eight characters, and a longer
// one such as "Long name" is printed whole and pushes its numbers right.
TEST(StatsSpoiler, GridAndJoin) {
  Ctx ctx = pass_ctx("stats");
  const std::string_view rows[] = {"Long name", "B"};
  const uint32_t at = kMagicAddress - 0x8000;
  ASSERT_TRUE(spoil_grid(ctx, "Title", at, rows));
  const auto lines = section(ctx, "Stats");
  const auto m = magic_bytes(ctx);
  EXPECT_EQ(lines[0], "Title:");
  EXPECT_EQ(lines[1], fmt::format("  Long name {} {} {} {} {} {} {} {}", m[0] / 2, m[1] / 2, m[2] / 2, m[3] / 2,
                                  m[4] / 2, m[5] / 2, m[6] / 2, m[7] / 2));
  EXPECT_TRUE(lines[2].starts_with("  B        "));
  // Two rows need 16 bytes but only eight are left before the end of the PRG, so the grid must be
  // refused.
  const auto r = spoil_grid(ctx, "Past", uint32_t(ctx.rom.prg.size() - 8), rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ROM: PRG range 0x1FFF8+16 out of range");

  const uint8_t bytes[] = {0, 7, 255};
  const uint16_t words[] = {10, 9990};
  // Bytes have to come out as decimal numbers, not as characters, and join does not halve them.
  EXPECT_EQ(join(bytes), "0 7 255");
  EXPECT_EQ(join(words), "10 9990");
  EXPECT_EQ(join(std::span<const uint8_t>{}), "");
}

TEST(StatsPass, APrgTooShortForATableFails) {
  struct Case {
    const char* name;
    std::function<void(flags::StatsFlags&)> set;
    std::string message;
  };
  // The magic case sets no flag at all: the pass reads the cost table in bank 0 even under vanilla
  // settings, so the short PRG is noticed anyway.
  const Case cases[] = {
      {"attack", [](auto& f) { f.attack_effectiveness = AttackEffectiveness::Low; },
       "ROM: PRG range 0x266D+8 out of range"},
      {"life", [](auto& f) { f.life_effectiveness = LifeEffectiveness::High; },
       "ROM: PRG range 0x22AF+56 out of range"},
      {"magic", [](auto&) {}, "ROM: bank 0 does not exist (PRG has 0 banks)"},
      {"experience", [](auto& f) { f.shuffle_life_exp = true; }, "ROM: bank 0 does not exist (PRG has 0 banks)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx ctx = pass_ctx("stats");
    // 0x2000 bytes are less than one 16 KiB bank, hence the "0 banks" in the messages. The owner
    // array is cut along with the PRG because it holds one entry per PRG byte.
    ctx.rom.prg.resize(0x2000);
    ctx.rom.prg_owner.resize(0x2000);
    c.set(ctx.flags.stats);
    const auto r = apply(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().kind, RandoError::Kind::Rom);
  }
}

}  // namespace
}  // namespace vl_rando::stats
