// The pass "enemies" on the invented game body: hit points, sword immunity, experience, stolen
// experience and the "Enemies" lines; the pass in the driver's table.
#include "vl_rando/enemies.hpp"

#include <gtest/gtest.h>

#include <set>

#include "vl_rando/driver.hpp"
#include "vl_rando/enemies/shuffle.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::enemies {
namespace {

using namespace logic_testing;
using data::Group;
using flags::EnemyLife;
using flags::SwordImmunity;
using flags::XpEffectiveness;

// Checks the enemies pass by running it on a built game body and comparing the working ROM with
// the vanilla copy kept in the same context. Small readers turn a group and an enemy id into a
// table byte, so a test can walk the groups and apply one rule to them all. Where results are
// random, the tests check bounds, counts and the bits that must stay, and some also require both
// ends of a range to appear. Generator states show which options must not draw. The last test runs
// the pass through the driver with many options on at once.
uint8_t byte_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) { return bytes_at(rom, bank, addr, 1).at(0); }
// Tables are indexed by enemy id within the group's own bank, so the same id in two groups means
// two different bytes.
uint8_t hp_of(const rom::Rom& rom, Group g, uint8_t id) {
  return byte_at(rom, data::tables(g).bank, uint16_t(data::tables(g).hp + id));
}
// One byte holds three things: 0x20 marks sword immunity, 0x10 marks an enemy that steals
// experience, and the low four bits hold the experience level. A change to one must keep the
// others.
uint8_t attr_a(const rom::Rom& rom, Group g, uint8_t id) {
  return byte_at(rom, data::tables(g).bank, uint16_t(data::tables(g).attr_a + id));
}
// The second table matters to the sword shuffle, which clears bit 0x20 here for enemies that newly
// gain immunity.
uint8_t attr_b(const rom::Rom& rom, Group g, uint8_t id) {
  return byte_at(rom, data::tables(g).bank, uint16_t(data::tables(g).attr_b + id));
}
// The order of the sets is kept, and the spoiler's id lists follow it, so it isn't sorted by id.
std::vector<uint8_t> ids_of(Group g) { return shuffle::sets_of(uint8_t(g)).all(); }

// A failed pass is recorded with its message but doesn't end the test. The context comes back
// either way, and the checks after it still run.
Ctx run(Ctx ctx) {
  if (auto r = apply(ctx); !r) ADD_FAILURE() << r.error().message();
  return ctx;
}

TEST(EnemiesPass, DefaultsDrawAndWriteNothing) {
  const Ctx ctx = run(pass_ctx("enemies"));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(section(ctx, "Enemies").empty());
  EXPECT_TRUE(ctx.run_log.empty());
}

// Narrow draws from three quarters of the old value up to, but not including, five quarters, both
// rounded down. An old value of 10 gives 7 to 11. The upper bound is kept at least one above the
// lower, so a value of 1 has the range 0 to 0.
TEST(EnemiesPass, HitPoints) {
  fx::Layout l = fx::default_layout();
  l.enemies.hp[2][32] = 1;  // Horsehead
  Ctx ctx = pass_ctx("enemies", l);
  ctx.flags.enemies.enemy_hp = EnemyLife::Narrow;
  ctx.flags.enemies.boss_hp = EnemyLife::Narrow;
  ctx = run(std::move(ctx));
  EXPECT_EQ(hp_of(ctx.rom, Group::West, 3), 0);  // lo 0, hi 1
  // The range for 1 holds only 0, as for the enemy above, but a boss is kept at 1 or more.
  EXPECT_EQ(hp_of(ctx.rom, Group::Palaces125, 32), 1);
  size_t above_lo = 0;
  for (Group g : data::kGroups)
    for (uint8_t id : data::hp_ids(g)) {
      const int v = hp_of(ctx.vanilla, g, id), now = hp_of(ctx.rom, g, id);
      EXPECT_GE(now, (3 * v) >> 2) << int(id);
      EXPECT_LT(now, std::max((5 * v) >> 2, ((3 * v) >> 2) + 1)) << int(id);
      // Counts the results above their lower bound. Without this, a pass that wrote the minimum
      // everywhere would meet the bounds.
      above_lo += now > (3 * v) >> 2;
    }
  EXPECT_GT(above_lo, 20u);
  // Ids outside the lists stay.
  for (auto [g, id] : {std::pair{Group::West, 2}, {Group::East, 30}, {Group::GreatPalace, 5}, {Group::GreatPalace, 11}})
    EXPECT_EQ(hp_of(ctx.rom, g, uint8_t(id)), hp_of(ctx.vanilla, g, uint8_t(id))) << int(g) << " " << id;
  std::vector<std::string> lines = {"Enemy hit points: Narrow (x0.75-1.25)"};
  // The boss lines follow the general line in the order of `data::bosses()`, with the values read
  // back from bank 4 so that they must agree with what was written.
  for (const data::Boss& b : data::bosses())
    lines.push_back(fmt::format("{} hit points: {}", b.name, byte_at(ctx.rom, 4, b.hp)));
  EXPECT_EQ(section(ctx, "Enemies"), lines);
  EXPECT_EQ(lines[1], "Horsehead hit points: 1");

  // Wide: 100 becomes 25 to 299, written as at most 255.
  fx::Layout hundred = fx::default_layout();
  for (auto& t : hundred.enemies.hp) t.fill(100);
  std::set<int> seen;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    Ctx w = pass_ctx("enemies", hundred, seed);
    w.flags.enemies.enemy_hp = EnemyLife::Wide;
    w = run(std::move(w));
    for (Group g : data::kGroups)
      for (uint8_t id : data::hp_ids(g)) seen.insert(hp_of(w.rom, g, id));
  }
  // The set is sorted, so its two ends are the smallest and largest results. A minimum from 25 to
  // 49 and a maximum of 255 show that both the low end and the cap are reached.
  EXPECT_GE(*seen.begin(), 25);
  EXPECT_LT(*seen.begin(), 50);
  EXPECT_EQ(*seen.rbegin(), 255);
  EXPECT_GT(seen.size(), 40u);
}

// Only the low four bits are cleared, so immunity and stealing survive. No choice is involved, and
// the generator must not move.
TEST(EnemiesPass, NoExperienceWithoutDraws) {
  Ctx ctx = pass_ctx("enemies");
  ctx.flags.enemies.xp_drops = XpEffectiveness::None;
  ctx = run(std::move(ctx));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  for (Group g : data::kGroups)
    for (uint8_t id : ids_of(g)) EXPECT_EQ(attr_a(ctx.rom, g, id), attr_a(ctx.vanilla, g, id) & 0xF0) << int(id);
  // The bosses' experience: bank 4 (Horsehead to Barba), then bank 5 $94F7.
  for (auto [bank, addr] : {std::pair{4, 0x94F5}, {4, 0xBC78}, {4, 0xA9F5}, {4, 0xA9DF}, {4, 0xA9F7}, {4, 0xBC79},
                            {4, 0xA9F6}, {5, 0x94F7}})
    EXPECT_EQ(byte_at(ctx.rom, uint8_t(bank), uint16_t(addr)), byte_at(ctx.vanilla, uint8_t(bank), uint16_t(addr)) & 0xF0)
        << std::hex << addr;
  // One line per group, the ids in the order of the kind's sets.
  const auto lines = section(ctx, "Enemies");
  ASSERT_EQ(lines.size(), 5u);
  // The ids are printed in hexadecimal in set order, which is why 19 comes before 0A.
  EXPECT_EQ(lines[0], "West: sword immune [05 14 19 0A 0F], steal experience [03 11 1F 18 0A]");
  EXPECT_EQ(lines[4].substr(0, 14), "Great Palace: ");
}

// The experience level moves by a random step and is cut to 0 to 15. With steps of -3 to 1, a
// level of 2 may end anywhere from 0 to 3.
TEST(EnemiesPass, ExperienceShiftsStayInTheirBounds) {
  struct Case {
    XpEffectiveness xp;
    int low, high;
  };
  const Case cases[] = {{XpEffectiveness::RandomLow, -3, 1}, {XpEffectiveness::SlightlyHigh, 0, 1},
                        {XpEffectiveness::Wide, -4, 4}};
  for (const Case& c : cases) {
    Ctx ctx = pass_ctx("enemies");
    ctx.flags.enemies.xp_drops = c.xp;
    ctx = run(std::move(ctx));
    std::set<int> deltas;
    auto check = [&](uint8_t old, uint8_t now) {
      EXPECT_EQ(now & 0xF0, old & 0xF0);
      const int o = old & 15, n = now & 15;
      // Results of 0 and 15 may have been cut and would hide the real step: level 2 with step -3
      // ends at 0 and looks like -2. Only results between them are collected.
      if (n > 0 && n < 15) deltas.insert(n - o);
      // Clamping leaves a number unchanged exactly when it is already within the bounds, so this
      // one comparison checks both ends.
      EXPECT_EQ(n, std::clamp(n, std::clamp(o + c.low, 0, 15), std::clamp(o + c.high, 0, 15)));
    };
    for (Group g : data::kGroups)
      for (uint8_t id : ids_of(g)) check(attr_a(ctx.vanilla, g, id), attr_a(ctx.rom, g, id));
    for (const data::ByteAt& e : data::boss_exp_bytes())
      check(byte_at(ctx.vanilla, e.bank, e.addr), byte_at(ctx.rom, e.bank, e.addr));
    // The smallest and largest steps seen must equal the limits, which shows that the whole span
    // is in use.
    EXPECT_EQ(*deltas.begin(), c.low);
    EXPECT_EQ(*deltas.rbegin(), c.high);
  }
}

// Shuffling moves the marks among a group's enemies, so the number of immune enemies and of
// stealers stays the same in each group.
TEST(EnemiesPass, SwordShuffleKeepsCountsAndClearsTableB) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    Ctx ctx = pass_ctx("enemies", fx::default_layout(), seed);
    ctx.flags.enemies.sword_immunity = SwordImmunity::Shuffle;
    ctx.flags.enemies.shuffle_xp_stealers = true;
    ctx = run(std::move(ctx));
    size_t moved = 0;
    for (Group g : data::kGroups) {
      size_t before = 0, after = 0, stealers_before = 0, stealers_after = 0;
      for (uint8_t id : ids_of(g)) {
        const uint8_t a0 = attr_a(ctx.vanilla, g, id), a1 = attr_a(ctx.rom, g, id);
        before += (a0 & 0x20) != 0, after += (a1 & 0x20) != 0;
        stealers_before += (a0 & 0x10) != 0, stealers_after += (a1 & 0x10) != 0;
        // The mask 0xCF leaves out the two shuffled bits, 0x20 and 0x10. The rest of the byte,
        // experience included, must not change.
        EXPECT_EQ(a1 & 0xCF, a0 & 0xCF);
        const bool gained = !(a0 & 0x20) && (a1 & 0x20);
        moved += gained;
        // An enemy that was not immune and now is loses bit 0x20 in the second table. For the
        // others that byte stays, including those that lost their immunity.
        EXPECT_EQ(attr_b(ctx.rom, g, id), gained ? attr_b(ctx.vanilla, g, id) & ~0x20 : attr_b(ctx.vanilla, g, id));
      }
      EXPECT_EQ(after, before);
      EXPECT_EQ(stealers_after, stealers_before);
    }
    // At least one enemy must gain immunity, or the check of the second table would have tested
    // nothing.
    EXPECT_GT(moved, 0u);
  }
}

// The conditional option shuffles immunity only while Fire can be used, and otherwise removes it.
// Replacing Fire with Dash or pairing it with Fairy makes it unusable. With no layout or no
// partner recorded, it counts as usable.
TEST(EnemiesPass, ConditionalSwordFollowsFire) {
  using flags::FireOption;
  EXPECT_TRUE(fire_usable(std::optional<SpellLayout>{}));
  EXPECT_TRUE(fire_usable(std::optional<SpellLayout>{SpellLayout{.fire = FireOption::PairWithRandom}}));
  EXPECT_FALSE(fire_usable(std::optional<SpellLayout>{SpellLayout{.fire = FireOption::ReplaceWithDash}}));
  EXPECT_TRUE(fire_usable(SpellLayout{.fire = FireOption::PairWithRandom, .fire_partner = 5}));
  EXPECT_FALSE(fire_usable(SpellLayout{.fire = FireOption::PairWithRandom, .fire_partner = kFairySpell}));
  EXPECT_EQ(sword_mode(SwordImmunity::ShuffleConditional, true), SwordImmunity::Shuffle);
  EXPECT_EQ(sword_mode(SwordImmunity::ShuffleConditional, false), SwordImmunity::None);
  EXPECT_EQ(sword_mode(SwordImmunity::Shuffle, false), SwordImmunity::Shuffle);

  // Fire replaced by Dash, or tied to Fairy: no enemy is immune, and nothing is drawn.
  for (const SpellLayout& spells : {SpellLayout{.fire = FireOption::ReplaceWithDash},
                                    SpellLayout{.fire = FireOption::PairWithRandom, .fire_partner = kFairySpell}}) {
    Ctx ctx = pass_ctx("enemies");
    ctx.flags.enemies.sword_immunity = SwordImmunity::ShuffleConditional;
    // The spell layout is put into the shared state by hand, because the pass takes it from there
    // and not from the flags.
    ctx.state.spells = spells;
    ctx = run(std::move(ctx));
    EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
    for (Group g : data::kGroups)
      for (uint8_t id : ids_of(g)) EXPECT_EQ(attr_a(ctx.rom, g, id), attr_a(ctx.vanilla, g, id) & ~0x20);
    const auto lines = section(ctx, "Enemies");  // the option as set asks for the lines
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "West: sword immune [], steal experience [03 11 1F 18 0A]");
  }
  // Fire tied to another spell: the immunity is dealt out anew.
  Ctx ctx = pass_ctx("enemies");
  ctx.flags.enemies.sword_immunity = SwordImmunity::ShuffleConditional;
  ctx.state.spells = SpellLayout{.fire = FireOption::PairWithRandom, .fire_partner = 6};
  ctx = run(std::move(ctx));
  EXPECT_NE(ctx.rng, rng::Rng::from_seed(1));
  size_t immune = 0;
  for (uint8_t id : ids_of(Group::West)) immune += (attr_a(ctx.rom, Group::West, id) & 0x20) != 0;
  // West has five immune enemies to begin with, as its spoiler line above lists, and a shuffle
  // keeps that number.
  EXPECT_EQ(immune, 5u);
}

// The amount is drawn from half to one and a half times the old value, then kept from 1 to 255.
// For 200 that is 100 to 300, with results above 255 written as 255. An old value of 0 becomes 1
// without a draw.
TEST(EnemiesPass, StolenExperience) {
  struct Case {
    uint8_t small, big;
    // These opcodes stand before the two amounts. Unless one is 0xA9, its amount is neither
    // changed nor listed, so with both different the spoiler line ends after the colon.
    uint8_t small_op, big_op;
    int lo_small, hi_small, lo_big, hi_big;  // written values
    bool draws;
    std::string line;  // empty: check bounds only
  };
  const Case cases[] = {
      {0, 0, 0xA9, 0xA9, 1, 1, 1, 1, false, "Experience stolen (small, big): 1, 1"},
      {200, 1, 0xA9, 0xA9, 100, 255, 1, 1, true, ""},
      {200, 200, 0xEA, 0xEA, 200, 200, 200, 200, false, "Experience stolen (small, big): "},
      {3, 0, 0xA5, 0xA9, 3, 3, 1, 1, false, "Experience stolen (small, big): 1"},
  };
  for (const Case& c : cases) {
    fx::Layout l = fx::default_layout();
    l.enemies.stolen_small = c.small, l.enemies.stolen_big = c.big;
    l.enemies.stolen_small_op = c.small_op, l.enemies.stolen_big_op = c.big_op;
    std::set<int> smalls;
    for (uint64_t seed = 1; seed <= (c.draws ? 20u : 1u); ++seed) {
      Ctx ctx = pass_ctx("enemies", l, seed);
      ctx.flags.enemies.shuffle_xp_stolen_amount = true;
      ctx = run(std::move(ctx));
      const int s = byte_at(ctx.rom, 7, 0xE2FE), b = byte_at(ctx.rom, 7, 0xE304);
      smalls.insert(s);
      EXPECT_GE(s, c.lo_small);
      EXPECT_LE(s, c.hi_small);
      EXPECT_GE(b, c.lo_big);
      EXPECT_LE(b, c.hi_big);
      // The generator must move exactly in the cases marked as drawing, so the two sides are
      // compared as truth values.
      EXPECT_EQ(ctx.rng == rng::Rng::from_seed(seed), !c.draws);
      const auto lines = section(ctx, "Enemies");
      ASSERT_EQ(lines.size(), 1u);
      const std::string expected =
          c.line.empty() ? fmt::format("Experience stolen (small, big): {}, {}", s, b) : c.line;
      EXPECT_EQ(lines[0], expected);
    }
    // Seeing 255 in the drawing case shows that the cap was reached within the twenty seeds. The
    // other cases must not show it.
    EXPECT_EQ(smalls.contains(255), c.draws);  // 256-300 are capped
  }
}

// Every enemy option on, through the driver's table with the other passes.
flags::Flags every_enemy_option() {
  flags::Flags f;
  flags::EnemyFlags& e = f.enemies;
  e.shuffle_overworld_enemies = e.shuffle_palace_enemies = e.mix_large_and_small = flags::Tri::On;
  e.dripper_enemy = flags::DripperEnemy::EasierGroundEnemiesFullHp;
  e.enemy_hp = EnemyLife::Wide;
  e.boss_hp = EnemyLife::High;
  e.shuffle_xp_stealers = e.shuffle_xp_stolen_amount = true;
  e.sword_immunity = SwordImmunity::ShuffleConditional;
  e.xp_drops = XpEffectiveness::Random;
  // This flag and the next lie outside the enemy flags but still bear on the pass: it handles
  // Thunderbird's start itself, and its boss fix-ups depend on the player's attack table.
  f.palaces.aggressive_thunderbird = true;
  f.stats.attack_effectiveness = flags::AttackEffectiveness::Ohko;
  return f;
}

// Unlike the tests above, this one goes through the driver's entry point, so it also shows that
// the pass is in the driver's table.
TEST(EnemiesPass, RunsInTheDriver) {
  const auto body = fx::body(fx::build());
  const auto out = randomize_unverified(body, "seed", every_enemy_option(), std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  std::set<std::string> writers;
  for (const rom::WriteRun& r : out->write_runs) writers.insert(r.writer);
  EXPECT_TRUE(writers.contains("enemies"));
  // The later searches begin at this heading, so a line printed before the section would not
  // count.
  const size_t at = out->spoiler.find("Enemies");
  ASSERT_NE(at, std::string::npos) << out->spoiler;
  for (const char* line : {"Enemy hit points: Wide (x0.25-3.0)", "Drippers spawn enemy ",
                           "Thunderbird starts in its aggressive phase", "Overworld enemies shuffled: ",
                           "Palace enemies shuffled: "})
    EXPECT_NE(out->spoiler.find(line, at), std::string::npos) << line;
  // The same body, seed and flags must give an equal output as a whole, which would fail if any
  // pass took something from outside its inputs.
  EXPECT_EQ(randomize_unverified(body, "seed", every_enemy_option(), std::nullopt), out);
}

}  // namespace
}  // namespace vl_rando::enemies
