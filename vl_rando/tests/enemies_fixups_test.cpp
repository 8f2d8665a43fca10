// The enemies pass's code and data fix-ups on the invented game body: the drippers' enemy and its
// full-hit-point stub, Thunderbird's start, and the boss fix-ups after hit points or damage
// changed.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/enemies.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::enemies {
namespace {

using namespace logic_testing;
using flags::DripperEnemy;

// Checks the patches that the enemies pass makes to single instructions and values, reading bytes
// back by bank and CPU address. The dripper tests follow a picked enemy id into the spawn code
// and, for the full-hit-point option, into a small stub placed in free space. The boss tests build
// a working ROM that differs from the vanilla one in chosen bytes, run the fix-ups and check what
// was recomputed. Several cases change an opcode next to a patched value to show that the patch
// then leaves that value alone.
uint8_t byte_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) { return bytes_at(rom, bank, addr, 1).at(0); }

// This option must return before any draw, or turning it on would shift later random results.
TEST(Dripper, OnlyBotsChangesNothing) {
  Ctx ctx = pass_ctx("enemies");
  ASSERT_TRUE(dripper(ctx, DripperEnemy::OnlyBots));
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(section(ctx, "Enemies").empty());
}

// An unexpected opcode at the spawn code isn't an error. The call succeeds, writes nothing and
// adds no spoiler line, and the run log is the one place that tells of it.
TEST(Dripper, SpawnCodeNotFound) {
  fx::Layout l = fx::default_layout();
  l.enemies.dripper_op = 0xAD;
  Ctx ctx = pass_ctx("enemies", l);
  ASSERT_TRUE(dripper(ctx, DripperEnemy::EasierGroundEnemiesFullHp));
  EXPECT_EQ(ctx.run_log, std::vector<std::string>{"enemies: dripper spawn code not found, dripper left alone"});
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_TRUE(section(ctx, "Enemies").empty());
}

TEST(Dripper, PicksACandidateAndPatchesItsHitPoints) {
  // The full-hit-point option is checked against the plain option's candidates, so both must pick
  // from the same list.
  const std::span<const uint8_t> easier = dripper_candidates(DripperEnemy::EasierGroundEnemies);
  std::set<uint8_t> picked;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    Ctx ctx = pass_ctx("enemies", fx::default_layout(), seed);
    ASSERT_TRUE(dripper(ctx, DripperEnemy::EasierGroundEnemiesFullHp));
    const uint8_t id = byte_at(ctx.rom, 4, 0x9917);
    picked.insert(id);
    EXPECT_NE(std::find(easier.begin(), easier.end(), id), easier.end());
    EXPECT_EQ(section(ctx, "Enemies"), std::vector<std::string>{fmt::format("Drippers spawn enemy {:02X}", id)});
    // JSR stub / NOP at $9912; the stub in the fixed bank's free space.
    const auto call = bytes_at(ctx.rom, 4, 0x9912, 4);
    ASSERT_EQ(call[0], 0x20);
    EXPECT_EQ(call[3], 0xEA);
    const uint16_t stub = uint16_t(call[1] | call[2] << 8);
    EXPECT_GE(stub, 0xC000);
    // The whole seven-byte stub must fit in one shared free range of bank 7. `end` is exclusive,
    // so a stub that finishes exactly there is accepted.
    EXPECT_TRUE(std::any_of(rom::free_range_table().begin(), rom::free_range_table().end(), [&](const rom::FreeRange& r) {
      return r.kind == rom::Owner::Kind::Shared && r.bank == 7 && stub >= r.start && stub + 7u <= r.end;
    }));
    // Hit points are indexed by enemy id from $9421. The stub carries the picked enemy's value as
    // its second byte, so it has to be built after the id is chosen.
    const uint8_t hp = byte_at(ctx.rom, 4, uint16_t(0x9421 + id));
    EXPECT_EQ(bytes_at(ctx.rom, 7, stub, 7), (std::vector<uint8_t>{0xA9, hp, 0x95, 0xC2, 0xA4, 0x10, 0x60}));
  }
  // Thirty seeds must give at least five different ids, which shows that the pick follows the
  // seed.
  EXPECT_GE(picked.size(), 5u);

  // The other options leave $9912 alone; so does a full-hit-point option over other code.
  Ctx any = pass_ctx("enemies");
  ASSERT_TRUE(dripper(any, DripperEnemy::AnyGroundEnemy));
  EXPECT_EQ(bytes_at(any.rom, 4, 0x9912, 4), bytes_at(any.vanilla, 4, 0x9912, 4));
  fx::Layout l = fx::default_layout();
  // With one byte of the hit-point code changed, the stub is left out and $9912 keeps its bytes.
  // The enemy id is still replaced and reported, so the two patches are guarded separately.
  l.enemies.dripper_hp_code[3] = 0xC3;
  Ctx other = pass_ctx("enemies", l);
  ASSERT_TRUE(dripper(other, DripperEnemy::EasierGroundEnemiesFullHp));
  EXPECT_EQ(bytes_at(other.rom, 4, 0x9912, 4), bytes_at(other.vanilla, 4, 0x9912, 4));
  EXPECT_NE(byte_at(other.rom, 4, 0x9917), fx::EnemyTables{}.dripper_id);
  EXPECT_EQ(section(other, "Enemies").size(), 1u);
}

// The flag sits with the palace flags, but the enemies pass acts on it, so the test goes through
// `apply`.
TEST(Thunderbird, AggressiveStart) {
  Ctx ctx = pass_ctx("enemies");
  ctx.flags.palaces.aggressive_thunderbird = true;
  ASSERT_TRUE(apply(ctx));
  for (uint16_t a : {0x9443, 0x9EC6, 0xA3CF, 0xA403}) EXPECT_EQ(byte_at(ctx.rom, 5, a), 0xC0) << std::hex << a;
  EXPECT_EQ(byte_at(ctx.rom, 5, 0xA3F6), 0x18);
  EXPECT_EQ(section(ctx, "Enemies"), std::vector<std::string>{"Thunderbird starts in its aggressive phase"});
}

// A context whose working ROM has the attack table and bytes given.
struct Poke {
  uint8_t bank;
  uint16_t addr;
  uint8_t value;
};
// The attack table and the pokes go into the working ROM only, so the fix-ups see them as changes
// against the vanilla ROM. The writer is switched to "enemies" after these writes. Switching
// earlier would credit the setup to the pass and upset the test that looks for writes by that
// name.
Ctx with(std::array<uint8_t, 8> attack, std::initializer_list<Poke> pokes, const fx::Layout& l = fx::default_layout()) {
  Ctx ctx = pass_ctx("stats", l);
  EXPECT_TRUE(ctx.rom.write_cpu(7, 0xE66D, attack));
  for (const Poke& p : pokes) EXPECT_TRUE(ctx.rom.write_cpu(p.bank, p.addr, std::array<uint8_t, 1>{p.value}));
  ctx.rom.set_writer("enemies");
  return ctx;
}
// Passing this table to `with` leaves the player's attack values as they are in the vanilla ROM.
const std::array<uint8_t, 8> kVanillaAttack = fx::PlayerTables{}.attack;

// All attack values are 0xC0, that is 192. Enemy hit points below 193 are raised to it, as 10 is
// here, while 200 stays. Bosses get fixed values of 193 or 192, depending on the address.
TEST(BossFixups, OneHitAttackTable) {
  fx::Layout l = fx::default_layout();
  l.enemies.hp[0][1] = 10;   // raised to 193
  l.enemies.hp[1][1] = 200;  // kept
  Ctx ctx = with({0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}, {}, l);
  ASSERT_TRUE(finish_bosses(ctx));
  EXPECT_EQ(byte_at(ctx.rom, 1, 0x9422), 193);
  EXPECT_EQ(byte_at(ctx.rom, 2, 0x9422), 200);
  // The first entry names `std::pair` so that the list's type can be deduced, which lets the
  // others be bare braces.
  for (auto [bank, addr] : {std::pair{4, 0x9426}, {4, 0xA926}, {5, 0x9426}, {5, 0x9443}})
    EXPECT_EQ(byte_at(ctx.rom, uint8_t(bank), uint16_t(addr)), 193) << std::hex << addr;
  for (auto [bank, addr] : {std::pair{4, 0x9427}, {4, 0x942F}, {4, 0xA927}, {4, 0xA92F}, {5, 0x9435}, {5, 0x9436},
                            {5, 0x9438}})
    EXPECT_EQ(byte_at(ctx.rom, uint8_t(bank), uint16_t(addr)), 192) << std::hex << addr;
  EXPECT_EQ(byte_at(ctx.rom, 4, 0xA941), 227);  // not 192 or 384: no horse fix
  EXPECT_TRUE(ctx.run_log.empty());
  // Rebonack's changed hit points move his bar divisor; the big bubble's its threshold.
  EXPECT_EQ(byte_at(ctx.rom, 4, 0xAFC2), 29);
  // Three quarters of the 192 at $9438 is 144. Rebonack's 227 divided by 8 and rounded up gives
  // the 29 above.
  EXPECT_EQ(byte_at(ctx.rom, 5, 0xA0A8), 144);
}

// Hit points equal to an attack value, or to twice one, are raised by one until they match
// neither. With 40 and 41 in the table, 40 becomes 41, matches again and ends at 42. At 255 there
// is no room to go up, so the value stays.
TEST(BossFixups, RebonackHorseThreshold) {
  std::array<uint8_t, 8> forty = kVanillaAttack;
  forty[7] = 40;
  std::array<uint8_t, 8> forty_one = forty;
  forty_one[0] = 41;
  std::array<uint8_t, 8> high = kVanillaAttack;
  high[7] = 127;  // 254
  struct Case {
    std::array<uint8_t, 8> attack;
    uint8_t vanilla, before, after;  // Rebonack's hit points in the vanilla and the working ROM
  };
  const Case cases[] = {
      {forty, 80, 40, 41},  {forty_one, 80, 40, 42},  {forty, 80, 255, 255}, {high, 80, 254, 255},
      {forty, 80, 39, 39},  {forty, 80, 20, 21},  // 2 x 10
      // The vanilla table and the vanilla value: left as they are, 44 = 2 x 22 or not.
      {kVanillaAttack, 44, 44, 44},
      {kVanillaAttack, 80, 44, 45},  // the same table, but Rebonack changed
  };
  for (const Case& c : cases) {
    fx::Layout l = fx::default_layout();
    l.enemies.hp[3][32] = c.vanilla;
    // The layout sets the vanilla value and the poke sets the working one. The fix is skipped only
    // when both the attack table and this value are unchanged, so the same 44 stays in one case
    // and becomes 45 in the other.
    Ctx ctx = with(c.attack, {{4, 0xA941, c.before}}, l);
    ASSERT_TRUE(finish_bosses(ctx));
    EXPECT_EQ(byte_at(ctx.rom, 4, 0xA941), c.after) << int(c.before);
    // The log line belongs to an actual change, so cases that keep their value must leave the log
    // empty.
    if (c.after != c.before) {
      EXPECT_EQ(ctx.run_log,
                std::vector<std::string>{fmt::format("enemies: Rebonack HP {} -> {} (horse fix)", c.before, c.after)});
    } else {
      EXPECT_TRUE(ctx.run_log.empty());
    }
  }
}

TEST(BossFixups, BarDivisors) {
  struct Case {
    uint8_t hp, divisor;
  };
  // The divisor is the hit points divided by 8, rounded up: 9 gives 2, and 255 gives 32. Rounding
  // up keeps it at 1 or more for any hit points above zero.
  const Case cases[] = {{8, 1}, {9, 2}, {64, 8}, {1, 1}, {255, 32}};
  const uint8_t planted = fx::EnemyTables{}.divisor;
  for (const Case& c : cases) {
    // Gooma (two operands, the second behind another opcode) and Carock changed; the rest not.
    fx::Layout l = fx::default_layout();
    // This opcode guards one operand alone. $B4BF keeps its planted value while the other operands
    // of the changed bosses are updated.
    l.enemies.divisor_ops[6] = 0xAD;  // $B4BF
    Ctx ctx = with(kVanillaAttack, {{4, 0xBC77, c.hp}, {4, 0xA943, c.hp}}, l);
    ASSERT_TRUE(data::update_boss_bar_divisors(ctx.rom, ctx.vanilla));
    EXPECT_EQ(byte_at(ctx.rom, 4, 0xBAD9), c.divisor) << int(c.hp);
    EXPECT_EQ(byte_at(ctx.rom, 4, 0xAE82), c.divisor) << int(c.hp);
    EXPECT_EQ(byte_at(ctx.rom, 4, 0xB4BF), planted);
    // These operands belong to bosses whose hit points match the vanilla ROM. They aren't
    // recomputed, so a divisor the game chose by another rule survives.
    for (uint16_t a : {0xBB70, 0xBAD2, 0xAFC2, 0xB24C, 0xB126}) EXPECT_EQ(byte_at(ctx.rom, 4, a), planted) << std::hex << a;
  }
}

TEST(BossFixups, BigBubbleThreshold) {
  struct Case {
    uint8_t op;
    std::optional<uint8_t> hp;  // none: unchanged
    uint8_t threshold;
  };
  const uint8_t planted = fx::EnemyTables{}.bubble_threshold;
  // The threshold is three quarters of the hit points, rounded down: 100 gives 75, and 255 gives
  // 191. It keeps its planted value when the hit points are unchanged or when the opcode before it
  // isn't 0xC9.
  const Case cases[] = {{0xC9, 100, 75}, {0xC9, 255, 191}, {0xC9, std::nullopt, planted}, {0xC5, 100, planted}};
  for (const Case& c : cases) {
    fx::Layout l = fx::default_layout();
    l.enemies.bubble_op = c.op;
    Ctx ctx = c.hp ? with(kVanillaAttack, {{5, 0x9438, *c.hp}}, l) : with(kVanillaAttack, {}, l);
    ASSERT_TRUE(data::update_big_bubble_threshold(ctx.rom, ctx.vanilla));
    EXPECT_EQ(byte_at(ctx.rom, 5, 0xA0A8), c.threshold);
  }
}

TEST(BossFixups, NothingChangedNothingWritten) {
  Ctx ctx = with(kVanillaAttack, {});
  ASSERT_TRUE(finish_bosses(ctx));
  // The setup has made its own writes under another writer, so the test looks for runs by
  // "enemies" and doesn't expect an empty list.
  for (const rom::WriteRun& r : ctx.rom.write_runs()) EXPECT_NE(r.writer, "enemies");
}

}  // namespace
}  // namespace vl_rando::enemies
