// Experience rows, their digit tiles and the level-cap patch on the invented game body.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/stats.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::stats {
namespace {

using namespace logic_testing;

// Both are PRG offsets: the CPU address minus $8000, since bank 0 is seen from $8000. The tests
// compare them with the claimed runs, while bytes_at takes the bank and the CPU address.
constexpr uint32_t kValues = 0x1659, kTiles = 0x1E32;  // bank 0 $9659, $9E32

Experience fixture_rows() {
  Experience e;
  const auto& v = fx::PlayerTables{}.experience;
  std::copy(v.begin(), v.end(), e.begin());
  return e;
}

// A failed read is recorded without stopping the test, because ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with an all-zero table, so further
// mismatches after this failure are only its echo.
Experience read(const Ctx& ctx) {
  auto e = read_experience(ctx.rom);
  if (!e) ADD_FAILURE() << e.error().message();
  return e.value_or(Experience{});
}

// Scaling is switched on while every cap keeps its default of 8, so there is nothing to scale. The
// result has two layers: the call succeeds, and the bool inside says that no change was made. An
// untouched generator matters as much as untouched ROM, because a stray draw would shift all later
// random results.
TEST(Experience, NothingAskedTouchesNothing) {
  Ctx ctx = pass_ctx("stats");
  flags::StatsFlags f;
  f.scale_level_requirements_to_cap = true;
  const auto r = randomize_experience(ctx, ctx.rng, f);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(ctx.rng, rng::Rng::from_seed(1));
  EXPECT_TRUE(runs(ctx.rom).empty());
}

TEST(Experience, ReadsTheFixtureRows) {
  Ctx ctx = pass_ctx("stats");
  EXPECT_EQ(read(ctx), fixture_rows());
  // 0x2000 bytes is less than one 0x4000-byte bank, so even bank 0 counts as absent and the read
  // fails with an error.
  ctx.rom.prg.resize(0x2000);
  EXPECT_EQ(read_experience(ctx.rom).error().message(), "ROM: bank 0 does not exist (PRG has 0 banks)");
}

TEST(Experience, ShuffledRowsStayInBoundsAndTheOneUpLiesAboveThem) {
  const Experience old = fixture_rows();
  for (uint64_t seed = 0; seed < 100; ++seed) {
    SCOPED_TRACE(seed);
    Ctx ctx = pass_ctx("stats", fx::default_layout(), seed);
    flags::StatsFlags f;
    f.shuffle_attack_exp = f.shuffle_magic_exp = f.shuffle_life_exp = true;
    ASSERT_TRUE(randomize_experience(ctx, ctx.rng, f).value_or(false));
    const Experience e = read(ctx);
    int highest = 0;
    // The table is three rows of eight: entries 0 to 6 are levels 2 to 8 and entry 7 is the 1-up
    // value, so a stat's level 8 sits at 8 * stat + 6.
    for (size_t stat = 0; stat < 3; ++stat) {
      for (size_t k = 0; k < 7; ++k) {
        const int v = old[8 * stat + k], got = e[8 * stat + k];
        EXPECT_EQ(got % 10, 0);
        // The lower bound is rounded down to a ten because results are. For v = 170, 3 * 170 / 4
        // is 127 and gives 120, while the exclusive upper bound is 170 + 42 = 212, so 210 is the
        // largest result allowed.
        EXPECT_GE(got, std::max(10, 3 * v / 4) / 10 * 10) << stat << "/" << k;
        EXPECT_LT(got, v + v / 4) << stat << "/" << k;
        if (k) {
          EXPECT_GE(got, e[8 * stat + k - 1]);
        }
      }
      highest = std::max<int>(highest, e[8 * stat + 6]);
    }
    // One value serves all three rows and must lie at least ten above the highest level 8 value,
    // so no level costs more than the 1-up.
    const uint16_t one_up = e[7];
    EXPECT_EQ(e[15], one_up);
    EXPECT_EQ(e[23], one_up);
    EXPECT_GE(one_up, highest + 10);
    EXPECT_LE(one_up, 9990);
  }
}

TEST(Experience, AllCapsOneMakeOneValueEverywhere) {
  Ctx ctx = pass_ctx("stats");
  flags::StatsFlags f;
  // No shuffle or scale flag is set here: a cap below 8 is enough to make the pass rewrite the
  // table.
  f.attack_level_cap = f.magic_level_cap = 1;
  f.life_level_cap = 0;  // counts as 1
  ASSERT_TRUE(randomize_experience(ctx, ctx.rng, f).value_or(false));
  rng::Rng r = rng::Rng::from_seed(1);
  // Replays the expected draw on a second generator; comparing the generators afterwards shows
  // that exactly this draw was taken. Dividing and multiplying by ten drops the last digit, so a
  // drawn 9988 gives 9998 and then 9990.
  const uint16_t l = uint16_t((10 + r.index(9989)) / 10 * 10);  // F = 10: no reachable level
  EXPECT_EQ(ctx.rng, r);
  Experience want;
  want.fill(l);
  EXPECT_EQ(read(ctx), want);
}

TEST(Experience, ALowValueTakesTheFloorWithoutADraw) {
  fx::Layout l = fx::default_layout();
  std::fill_n(l.player.experience.begin(), 8, 5);
  Ctx ctx = pass_ctx("stats", l);
  flags::StatsFlags f;
  f.shuffle_attack_exp = true;
  ASSERT_TRUE(randomize_experience(ctx, ctx.rng, f).value_or(false));
  // Bounds 10 and 6 at every entry: 10 each, no draw. The highest level-8 value is magic's 3380.
  rng::Rng r = rng::Rng::from_seed(1);
  // The range starts ten above 3380. The other two rows keep their level values, but their 1-up
  // entries still change, since the 1-up is shared.
  const uint16_t one_up = uint16_t((3390 + r.index(9999 - 3390)) / 10 * 10);
  EXPECT_EQ(ctx.rng, r);
  Experience want = fixture_rows();
  std::fill_n(want.begin(), 7, 10);
  want[7] = want[15] = want[23] = one_up;
  EXPECT_EQ(read(ctx), want);
}

TEST(Experience, ScaledRowsAndCapsMeetTheCommonValue) {
  for (uint64_t seed = 0; seed < 50; ++seed) {
    SCOPED_TRACE(seed);
    Ctx ctx = pass_ctx("stats", fx::default_layout(), seed);
    flags::StatsFlags f;
    f.scale_level_requirements_to_cap = true;
    f.shuffle_magic_exp = true;
    // A cap of c leaves entries 0 to c - 2 reachable: two for attack, four for magic and all seven
    // for life. Entries past these take the common value l, which must exceed the last reachable
    // entry of each row.
    f.attack_level_cap = 3, f.magic_level_cap = 5, f.life_level_cap = 8;
    ASSERT_TRUE(randomize_experience(ctx, ctx.rng, f).value_or(false));
    const Experience e = read(ctx);
    const uint16_t l = e[7];
    EXPECT_GE(l, std::max({e[1], e[8 + 3], e[16 + 6]}) + 10);
    // Attack is scaled and rounded, not shuffled: 995 and 4410 become 990 and 4410.
    EXPECT_EQ(std::vector<uint16_t>(e.begin(), e.begin() + 8), (std::vector<uint16_t>{990, 4410, l, l, l, l, l, l}));
    for (size_t k = 4; k < 8; ++k) EXPECT_EQ(e[8 + k], l);
    EXPECT_EQ(std::vector<uint16_t>(e.begin() + 16, e.begin() + 23),
              (std::vector<uint16_t>{60, 190, 430, 770, 1260, 1890, 2760}));
  }
}

TEST(Experience, ScaleRow) {
  const ExpRow p = {170, 420, 760, 1230, 1980, 2870, 4410, 6530};
  struct Case {
    const char* name;
    ExpRow row;
    uint8_t cap;
    ExpRow want;
  };
  // With cap c, reachable entry k (from 1) is read at x = 7k / (c - 1) in the old row,
  // interpolating between neighbours. Cap 5 gives x = 1.75, 3.5, 5.25 and 7: 170 + 0.75 * 250 =
  // 357.5 becomes 358, then 995, 2203 and 4410. The old 1-up entry, 6530, is not used. Unreachable
  // entries get 9990 as a placeholder, and results are held within 10 to 9990 but not yet rounded
  // to tens.
  const Case cases[] = {
      {"cap 3: x = 3.5 and 7", p, 3, {995, 4410, 9990, 9990, 9990, 9990, 9990, 9990}},
      {"cap 2: the cap takes level 8's value", p, 2, {4410, 9990, 9990, 9990, 9990, 9990, 9990, 9990}},
      {"cap 1", p, 1, {9990, 9990, 9990, 9990, 9990, 9990, 9990, 9990}},
      {"cap 0", p, 0, {9990, 9990, 9990, 9990, 9990, 9990, 9990, 9990}},
      {"cap 5", p, 5, {358, 995, 2203, 4410, 9990, 9990, 9990, 9990}},
      {"cap 8 shifts", p, 8, {170, 420, 760, 1230, 1980, 2870, 4410, 9990}},
      {"halves away from zero", {0, 0, 760, 761, 0, 0, 0, 0}, 3, {761, 10, 9990, 9990, 9990, 9990, 9990, 9990}},
      {"below 11 and above 9990", {5, 0, 0, 0, 0, 0, 12000, 0}, 8, {10, 10, 10, 10, 10, 10, 9990, 9990}},
  };
  for (const Case& c : cases) EXPECT_EQ(scale_row(c.row, c.cap), c.want) << c.name;
}

TEST(Experience, ValuesThenDigitTiles) {
  Ctx ctx = pass_ctx("stats");
  Experience e = fixture_rows();
  e[0] = 950, e[1] = 40, e[2] = 1230, e[3] = 9990, e[4] = 0, e[5] = 100, e[6] = 1000;
  ASSERT_TRUE(write_experience(ctx.rom, e));
  EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{kValues, 48}, {kTiles, 72}}));
  EXPECT_EQ(read(ctx), e);
  // The 72 bytes are three tables of 24, for tens, hundreds and thousands; the ones digit is not
  // stored. So 1230 gives 0xD3, 0xD2, 0xD1, and 950 has 0xF4 in place of a leading digit. A value
  // of 0 still shows one 0xD0.
  const auto tiles = bytes_at(ctx.rom, 0, 0x9E32, 72);
  const std::pair<size_t, std::array<uint8_t, 3>> cases[] = {
      {0, {0xD5, 0xD9, 0xF4}}, {1, {0xD4, 0xF4, 0xF4}}, {2, {0xD3, 0xD2, 0xD1}}, {3, {0xD9, 0xD9, 0xD9}},
      {4, {0xD0, 0xF4, 0xF4}}, {5, {0xD0, 0xD1, 0xF4}}, {6, {0xD0, 0xD0, 0xD1}},
  };
  for (const auto& [i, want] : cases)
    EXPECT_EQ((std::array<uint8_t, 3>{tiles[i], tiles[24 + i], tiles[48 + i]}), want) << e[i];
}

TEST(LevelCaps, PatchComparesWithEachStatsCap) {
  Ctx ctx = pass_ctx("stats");
  // The caps go in as attack, magic, life, and the 0 is stored as 1. They land at $AA40 + 7 =
  // $AA47, the address that the code bytes 0x47, 0xAA hold low byte first.
  ASSERT_TRUE(patch_level_caps(ctx, {3, 8, 0}));
  // The first free bank 0 range starts at $AA40; the caps follow the seven code bytes.
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0xAA40, 10),
            (std::vector<uint8_t>{0xBD, 0x77, 0x07, 0xDD, 0x47, 0xAA, 0x60, 3, 8, 1}));
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0x9F7A, 5), (std::vector<uint8_t>{0x20, 0x40, 0xAA, 0xEA, 0xEA}));
  EXPECT_EQ(runs(ctx.rom), (std::vector<Claimed>{{0x1F7A, 5}, {0x2A40, 10}}));
}

TEST(LevelCaps, AnotherCompareIsLeftAlone) {
  fx::Layout l = fx::default_layout();
  l.player.level_check[4] = 0x07;
  Ctx ctx = pass_ctx("stats", l);
  // A compare that does not match the expected bytes is no error, and the match has to be tested
  // before space is allocated: the free pools must stay equal to the vanilla ones.
  ASSERT_TRUE(patch_level_caps(ctx, {3, 3, 3}));
  EXPECT_TRUE(runs(ctx.rom).empty());
  EXPECT_EQ(ctx.rom.pools, ctx.vanilla.pools);
}

TEST(LevelCaps, ThePassPatchesWhenACapIsBelowEight) {
  Ctx ctx = pass_ctx("stats");
  ctx.flags.stats.life_level_cap = 7;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0x9F7A, 5), (std::vector<uint8_t>{0x20, 0x40, 0xAA, 0xEA, 0xEA}));
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0xAA47, 3), (std::vector<uint8_t>{8, 8, 7}));
  const Experience e = read(ctx);
  EXPECT_EQ(section(ctx, "Stats"),
            (std::vector<std::string>{
                "Attack experience (L2-L8, 1-up): " + join(std::span<const uint16_t>(e.data(), 8)),
                "Magic experience (L2-L8, 1-up): " + join(std::span<const uint16_t>(e.data() + 8, 8)),
                "Life experience (L2-L8, 1-up): " + join(std::span<const uint16_t>(e.data() + 16, 8)),
            }));
  EXPECT_EQ(e[16 + 6], e[7]);  // life's level 8 is past its cap

  // Shuffling alone, with all caps at 8, rewrites the table but must leave the original level
  // check in place.
  Ctx shuffled = pass_ctx("stats");
  shuffled.flags.stats.shuffle_attack_exp = true;
  ASSERT_TRUE(apply(shuffled));
  const auto check = fx::PlayerTables{}.level_check;
  EXPECT_EQ(bytes_at(shuffled.rom, 0, 0x9F7A, 5), std::vector<uint8_t>(check.begin(), check.end()));
}

}  // namespace
}  // namespace vl_rando::stats
