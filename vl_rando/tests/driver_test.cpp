// The randomizer driver on plain synthetic bodies, with the real pass table and with passes the
// tests hand in through run_with_table.
#include "vl_rando/driver.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vl_assets/rom.hpp"
#include "vl_base/hash.hpp"
#include "vl_rando/seed.hpp"

namespace {

using vl_rando::Ctx;
using vl_rando::Output;
using vl_rando::Pass;
using vl_rando::RandoError;
using vl_rando::Result;
using vl_rando::flags::Flags;
using Kind = RandoError::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// 128 KiB of PRG followed by 128 KiB of CHR. The larger body doubles only the PRG, so both have 16
// CHR banks of 8 KiB.
constexpr size_t kBody128 = 0x40000;
constexpr size_t kBody256 = 0x60000;

// Each byte is 0xFF, so a written byte with another value stands out, and no pass finds real game
// code or data in the body.
std::vector<uint8_t> plain_body(size_t size) { return std::vector<uint8_t>(size, 0xFF); }

// The generator a pass of this name should have in this attempt.
vl_rando::rng::Rng expected_rng(const Ctx& ctx, std::string_view name) {
  // The label joins pass name and attempt, such as "p#63", and is derived from the master seed
  // itself. A pass therefore gets the same generator whatever the passes before it have drawn, and
  // a new one in each attempt.
  return vl_rando::rng::Rng::from_seed(vl_rando::master_seed(ctx.seed, ctx.flags))
      .derive(fmt::format("{}#{}", name, ctx.attempt));
}

// Does nothing and succeeds. It is the default final writer and a filler pass where a test needs
// no effect.
Result<void> ok(Ctx&) { return {}; }

// Logs its first draw and writes it into a PRG byte of its own, so the body depends on the
// generator.
Result<void> drawing(Ctx& ctx) {
  const uint64_t v = ctx.rng.next_u64();
  ctx.log(fmt::format("draw {:016x}", v));
  const uint8_t b[1] = {uint8_t(v)};
  // The offset includes the writer tag, so the first pass writes 0x101 and the second 0x102. Two
  // such passes in one table therefore do not conflict over a byte.
  return ctx.rom.write(0x100 + ctx.rom.writer, b);
}

// Runs the table on a plain body without a sprite patch and passes the error on. The output is
// handed over only on success; after an error, the caller's Output is left as it was.
Result<void> run(std::span<const Pass> passes, vl_rando::PassBody final_writer = &ok, const Flags& flags = {},
                 size_t size = kBody128, std::string_view seed = "seed", Output* out = nullptr) {
  const auto body = plain_body(size);
  auto r = vl_rando::run_with_table(body, seed, flags, std::nullopt, passes, final_writer);
  if (!r) return std::unexpected(r.error());
  if (out) *out = std::move(*r);
  return {};
}

Output run_ok(std::span<const Pass> passes, vl_rando::PassBody final_writer = &ok, const Flags& flags = {},
              size_t size = kBody128, std::string_view seed = "seed") {
  Output out;
  auto r = run(passes, final_writer, flags, size, seed, &out);
  // This records a failure but does not stop the test, so the caller then goes on with a default
  // Output.
  EXPECT_TRUE(r) << r.error().message();
  return out;
}

// Ownership and plain errors carry no prefix, and only Exhausted uses the attempt count. The last
// three rows start from the error types of the ROM, assembler and IPS code and check what they
// become as a RandoError.
TEST(RandoError, MessagesOfEveryKind) {
  struct Case {
    RandoError error;
    std::string message;
  };
  const Case cases[] = {
      {{Kind::Rom, "bad"}, "ROM: bad"},
      {{Kind::Flags, "bad"}, "flags: bad"},
      {{Kind::Retry, "bad"}, "retry: bad"},
      {{Kind::Exhausted, "p: t", 64}, "no valid seed after 64 attempts (last: p: t)"},
      {{Kind::Text, "bad"}, "text: bad"},
      {{Kind::Ips, "bad"}, "IPS: bad"},
      {{Kind::Ownership, "bad"}, "bad"},
      {{Kind::Plain, "bad"}, "bad"},
      {vl_rando::rom::Error{"PRG offset 0x40000 out of range"}, "ROM: PRG offset 0x40000 out of range"},
      {vl_rando::asm_::AsmError{3, "unknown mnemonic"}, "patch assembly: asm line 3: unknown mnemonic"},
      {vl_rando::ips::Error{"missing header"}, "IPS: missing header"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
  EXPECT_EQ(fmt::format("{}", cases[0].error), "ROM: bad");
}

TEST(Driver, RomCheckAndBodySize) {
  const Flags flags;
  const auto full = plain_body(kBody128);
  // The plain body has a valid size but is not the expected ROM, so the check refuses it.
  // randomize_with must pass that text on under the Rom kind.
  auto verified = vl_assets::rom::verify_body(full);
  ASSERT_FALSE(verified);
  auto r = vl_rando::randomize_with(full, "seed", flags, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RandoError(Kind::Rom, verified.error().message()));

  const auto short_body = plain_body(0x100);
  r = vl_rando::randomize_with(short_body, "seed", flags, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ROM: " + vl_assets::rom::verify_body(short_body).error().message());

  // One byte short of 0x40000. randomize_unverified skips the check of the ROM's content, but
  // splitting the body into PRG and CHR still refuses a wrong size.
  const auto odd = plain_body(0x3FFFF);
  r = vl_rando::randomize_unverified(odd, "seed", flags, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RandoError(vl_rando::rom::Rom::from_body(odd).error()));
}

TEST(Driver, PlainBodiesOfBothSizesRunTheWholeTable) {
  // The order of the table is part of what is tested, since it also decides the writer tags that
  // passes get.
  std::vector<std::string_view> names;
  for (const Pass& p : vl_rando::pass_table()) names.push_back(p.name);
  EXPECT_THAT(names, ElementsAre("start", "palaces", "overworld", "towns", "spells", "stats", "items", "enemies",
                                 "drops", "hints", "qol", "asm_features", "cosmetic"));
  struct Case {
    size_t size;
    uint8_t prg_banks;
  };
  for (const Case c : {Case{kBody128, 8}, Case{kBody256, 16}}) {
    const auto body = plain_body(c.size);
    const Flags flags;
    auto r = vl_rando::randomize_unverified(body, "seed", flags, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    // With default flags on a plain body the passes write nothing, so the output is the input and
    // there are no write runs. A pass that begins to write by default fails here.
    EXPECT_EQ(r->rom, body);
    EXPECT_EQ(r->crc32, vl_base::hash::crc32(body));
    EXPECT_EQ(r->hash, vl_rando::hash_code("seed", flags));
    EXPECT_EQ(r->attempts, 1u);
    EXPECT_EQ(r->prg_banks, c.prg_banks);
    EXPECT_EQ(r->chr_banks, 16);
    EXPECT_TRUE(r->fixed_bank_changes.empty());
    EXPECT_TRUE(r->write_runs.empty());
    EXPECT_EQ(r->spoiler, fmt::format("vorlen randomizer spoiler\nSeed: seed\nFlags: {}\nHash: {}\n"
                                      "Generator: vorlen 0.1.0 (v2)\n",
                                      flags.to_flag_string(), r->hash));
  }
}

// --- attempts and retries ---------------------------------------------------------------------

Result<void> always_retry(Ctx& ctx) {
  // The generator is checked in each attempt. A wrong one gives a plain error, which ends the run
  // at once and so shows up as something other than Exhausted.
  if (ctx.rng != expected_rng(ctx, "p")) return std::unexpected(RandoError::plain("wrong generator"));
  return std::unexpected(RandoError::retry(fmt::format("p#{}", ctx.attempt)));
}

TEST(Driver, SixtyFourRetriesExhaustTheRun) {
  // Attempts count from 0, so the 64th and last is number 63, and its text is the one that the
  // error keeps.
  const Pass passes[] = {{"p", &always_retry}};
  auto r = run(passes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Exhausted);
  EXPECT_EQ(r.error().attempts, 64u);
  // The retry text begins with the pass name, so the name shows twice.
  EXPECT_EQ(r.error().message(), "no valid seed after 64 attempts (last: p: p#63)");
}

// Checks that the attempt starts from nothing, writes a byte and retries until attempt 2.
Result<void> fresh_until_two(Ctx& ctx) {
  // The pass's own name is already in the writer list when it starts, and the four spoiler headers
  // are already set. All else must be empty. Attempts 0 and 1 each leave a byte, a log line and a
  // spoiler line behind, so anything carried over is caught at the start of the next attempt.
  const bool fresh = ctx.rom.prg == ctx.vanilla.prg && ctx.rom.writers == std::vector<std::string>{"fresh"} &&
                     ctx.rom.conflicts.empty() && ctx.run_log.empty() && ctx.spoiler.sections().empty() &&
                     ctx.spoiler.headers().size() == 4 && ctx.rng == expected_rng(ctx, "fresh");
  if (!fresh) return std::unexpected(RandoError::plain(fmt::format("attempt {} not fresh", ctx.attempt)));
  const uint8_t b[1] = {uint8_t(ctx.attempt)};
  if (auto w = ctx.rom.write(0x100, b); !w) return std::unexpected(w.error());
  ctx.log(fmt::format("attempt {}", ctx.attempt));
  ctx.spoiler.line("Pass", "written");
  // The retry comes after the writes on purpose of the check: attempts 0 and 1 fail with work
  // done, and attempt 2 is the first to go through.
  if (ctx.attempt < 2) return std::unexpected(RandoError::retry("again"));
  return {};
}

Result<void> vanilla_untouched(Ctx& ctx) {
  // Writes go to the working copy only. In attempt 2, PRG 0x100 must hold 2 there and still 0xFF
  // in the vanilla copy.
  if (ctx.vanilla.prg[0x100] != 0xFF || ctx.rom.prg[0x100] != ctx.attempt)
    return std::unexpected(RandoError::plain("vanilla copy written"));
  return {};
}

TEST(Driver, EachAttemptStartsFresh) {
  const Pass passes[] = {{"fresh", &fresh_until_two}, {"check", &vanilla_untouched}};
  const Output out = run_ok(passes);
  // Attempts 0, 1 and 2 were run, and the output counts them all. The log, write runs and spoiler
  // below come from the last one only.
  ASSERT_EQ(out.attempts, 3u);
  EXPECT_THAT(out.log, ElementsAre("attempt 2"));
  EXPECT_EQ(out.rom[0x100], 2);
  EXPECT_THAT(out.write_runs, ElementsAre(vl_rando::rom::WriteRun{"fresh", 0x100, 1, false}));
  EXPECT_THAT(out.spoiler, HasSubstr("== Pass ==\nwritten\n"));
  EXPECT_THAT(out.spoiler, Not(HasSubstr("written\nwritten")));
}

// Each caller writes the same value. Two writers of one byte are a conflict even when the bytes
// agree, and the write itself does not report it: the run ends at the ownership check.
Result<void> write_200(Ctx& ctx) {
  const uint8_t b[1] = {0x42};
  return ctx.rom.write(0x200, b);
}
Result<void> retry_always(Ctx&) { return std::unexpected(RandoError::retry("t")); }
Result<void> boom(Ctx&) { return std::unexpected(RandoError::plain("boom")); }
Result<void> bad_text(Ctx&) { return std::unexpected(RandoError(Kind::Text, "bad table")); }
Result<void> retry_on_first(Ctx& ctx) {
  if (ctx.attempt == 0) return std::unexpected(RandoError::retry("t"));
  return {};
}

// What ends a run at once (no further attempt) and what starts the next one.
TEST(Driver, ErrorsEndTheRunAndRetriesStartTheNextAttempt) {
  // The expected text is built with the conflict's own message, so the test fixes the wording
  // around it and not the wording of a single conflict.
  const std::string conflict = vl_rando::rom::WriteConflict{"a", "b", 0x200, false}.message();
  struct Case {
    std::string_view what;
    std::vector<Pass> passes;
    vl_rando::PassBody final_writer;
    std::string message;  // empty: success
    uint32_t attempts;
  };
  // The pass "c" that retries without end is a probe. If the run went on after the conflict or the
  // plain error, c would use up the attempts and the result would be Exhausted instead. The final
  // writer is named "text" in conflicts, and its retry text gets no pass name in front.
  const Case cases[] = {
      {"two writers of one byte", {{"a", &write_200}, {"b", &write_200}, {"c", &retry_always}}, &ok,
       "write-ownership conflict (1 bytes): " + conflict, 0},
      {"the final writer overwrites a pass", {{"a", &write_200}}, &write_200,
       "write-ownership conflict (1 bytes): " + vl_rando::rom::WriteConflict{"a", "text", 0x200, false}.message(),
       0},
      {"a plain error", {{"a", &boom}, {"c", &retry_always}}, &ok, "boom", 0},
      {"a final-writer error", {{"a", &ok}}, &bad_text, "text: bad table", 0},
      {"the final writer's retry text stays as it is", {{"a", &ok}}, &retry_always,
       "no valid seed after 64 attempts (last: t)", 0},
      {"a final-writer retry starts the next attempt", {{"a", &ok}}, &retry_on_first, "", 2},
      {"a retry in a later pass", {{"a", &write_200}, {"b", &retry_on_first}}, &ok, "", 2},
  };
  for (const Case& c : cases) {
    Output out;
    // The attempt count is compared only on success. A retry in attempt 0 followed by a clean
    // attempt 1 gives 2. When a later pass retries, "a" writes 0x200 again in the next attempt
    // without a conflict, because ownership starts empty.
    auto r = run(c.passes, c.final_writer, {}, kBody128, "seed", &out);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(out.attempts, c.attempts) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
  }
}

TEST(Driver, OwnershipCheckCountsAllAndShowsEight) {
  EXPECT_TRUE(vl_rando::check_ownership({}));
  std::vector<vl_rando::rom::WriteConflict> conflicts;
  std::string shown;
  // Ten conflicts are made, but only the messages of the first eight are joined with "; ". The
  // expected error still counts all ten.
  for (uint32_t i = 0; i < 10; ++i) {
    conflicts.push_back({"a", "b", 0x300 + i, i % 2 == 1});
    if (i < 8) shown += (i ? "; " : "") + conflicts.back().message();
  }
  auto r = vl_rando::check_ownership(conflicts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RandoError(Kind::Ownership, "write-ownership conflict (10 bytes): " + shown));
}

// --- generators and writer tags ----------------------------------------------------------------

Result<void> log_tag(Ctx& ctx) {
  ctx.log(fmt::format("{}={}", ctx.rom.writer_name(ctx.rom.writer), ctx.rom.writer));
  // The final writer is left out because it gets no generator of its own: it goes on with the one
  // of the last pass.
  if (ctx.rom.writer_name(ctx.rom.writer) != "text" &&
      ctx.rng != expected_rng(ctx, ctx.rom.writer_name(ctx.rom.writer)))
    return std::unexpected(RandoError::plain("wrong generator"));
  return {};
}

TEST(Driver, WriterTagsFollowTheTable) {
  std::vector<Pass> passes;
  // The real names are paired with a logging pass, which tests the tags without the effects of the
  // real passes. Tags start at 1, and the final writer comes after the 13 passes as 14.
  for (const Pass& p : vl_rando::pass_table()) passes.push_back({p.name, &log_tag});
  const Output out = run_ok(passes, &log_tag);
  EXPECT_THAT(out.log, ElementsAre("start=1", "palaces=2", "overworld=3", "towns=4", "spells=5", "stats=6",
                                   "items=7", "enemies=8", "drops=9", "hints=10", "qol=11", "asm_features=12",
                                   "cosmetic=13", "text=14"));
}

Result<void> draw_once(Ctx& ctx) {
  ctx.rng.next_u64();
  return {};
}
Result<void> after_one_draw(Ctx& ctx) {
  // The expected generator is that of "last" after one draw. This fails if the final writer gets a
  // fresh generator, the one of "first", or the last one reset to its start.
  auto want = expected_rng(ctx, "last");
  want.next_u64();
  if (ctx.rng != want) return std::unexpected(RandoError::plain("not the last pass's generator"));
  return {};
}

TEST(Driver, FinalWriterKeepsTheLastPassGenerator) {
  const Pass passes[] = {{"first", &draw_once}, {"last", &draw_once}};
  run_ok(passes, &after_one_draw);
}

Result<void> log_ips(Ctx& ctx) {
  ctx.log(ctx.sprite_ips ? fmt::format("{} bytes", ctx.sprite_ips->size()) : std::string("none"));
  return {};
}

TEST(Driver, SpritePatchReachesThePasses) {
  const Pass passes[] = {{"cosmetic", &log_ips}};
  const auto body = plain_body(kBody128);
  // The shortest form of a patch, a header and an end mark with no records: 5 + 3 = 8 bytes. The
  // pass only logs the size, so this tests the handover and not the parsing.
  const uint8_t ips[] = {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'};
  auto with = vl_rando::run_with_table(body, "s", {}, std::span<const uint8_t>(ips), passes, &ok);
  ASSERT_TRUE(with);
  EXPECT_THAT(with->log, ElementsAre("8 bytes"));
  auto without = vl_rando::run_with_table(body, "s", {}, std::nullopt, passes, &ok);
  ASSERT_TRUE(without);
  EXPECT_THAT(without->log, ElementsAre("none"));
}

// --- whole runs ---------------------------------------------------------------------------------

TEST(Driver, EqualInputsGiveEqualOutputs) {
  const Pass passes[] = {{"a", &drawing}, {"b", &drawing}};
  Flags flags;
  flags.qol.fast_text = true;
  const Output one = run_ok(passes, &ok, flags);
  // The comparison covers the whole Output. Both passes draw and write, so a generator that
  // differed between the runs would show in the log and the body.
  EXPECT_EQ(run_ok(passes, &ok, flags), one);
  EXPECT_NE(run_ok(passes, &ok, flags, kBody128, "other seed").rom, one.rom);
  const auto body = plain_body(kBody128);
  EXPECT_EQ(vl_rando::randomize_unverified(body, "s", flags, std::nullopt),
            vl_rando::randomize_unverified(body, "s", flags, std::nullopt));
}

TEST(Driver, QolAndCosmeticChangeNeitherHashNorGenerators) {
  const Pass passes[] = {{"a", &drawing}};
  const Output plain = run_ok(passes);
  Flags qol;
  qol.qol.fast_text = true;
  Flags cosmetic;
  cosmetic.cosmetic.community_text = true;
  // Neither group enters the hash or the master seed, so the draw, and with it the written byte,
  // must match the run with default flags. The spoiler is the one output here that has to differ.
  for (const Flags& f : {qol, cosmetic}) {
    const Output out = run_ok(passes, &ok, f);
    EXPECT_EQ(out.hash, plain.hash);
    EXPECT_EQ(out.log, plain.log);
    EXPECT_EQ(out.rom, plain.rom);
    EXPECT_NE(out.spoiler, plain.spoiler);  // the Flags header and the Options section
  }
  Flags items;
  items.items.shuffle_palace_items = vl_rando::flags::Tri::On;
  // An option of the items group does enter both. The log holds all 64 bits of the draw and the
  // body only the low eight, so the log is the surer sign that the generator changed.
  const Output out = run_ok(passes, &ok, items);
  EXPECT_NE(out.hash, plain.hash);
  EXPECT_NE(out.log, plain.log);
}

TEST(Driver, OptionsAreNormalisedFirst) {
  struct Case {
    std::string_view what;
    Flags typed;
    Flags normal;
  };
  std::vector<Case> cases(3);
  cases[0].what = "hearts 5/3";
  // A maximum below the minimum is raised to it: 5/3 becomes 5/5. The other two cases are limits,
  // with a cap of 0 raised to 1 and a maximum of 9 lowered to 6.
  cases[0].typed.start.heart_containers_min = 5;
  cases[0].typed.start.heart_containers_max = 3;
  cases[0].normal.start.heart_containers_min = 5;
  cases[0].normal.start.heart_containers_max = 5;
  cases[1].what = "attack cap 0";
  cases[1].typed.stats.attack_level_cap = 0;
  cases[1].normal.stats.attack_level_cap = 1;
  cases[2].what = "palaces max 9";
  cases[2].typed.palaces.palaces_to_complete_max = 9;
  cases[2].normal.palaces.palaces_to_complete_max = 6;
  const Pass passes[] = {{"a", &drawing}};
  for (const Case& c : cases) {
    const Output typed = run_ok(passes, &ok, c.typed);
    // The whole outputs must be equal, including hash and draws, so the options have to be
    // normalised before the master seed is made and not just before the passes use them.
    EXPECT_EQ(typed, run_ok(passes, &ok, c.normal)) << c.what;
    EXPECT_THAT(typed.spoiler, HasSubstr("\nFlags: " + c.normal.to_flag_string() + "\n")) << c.what;
  }
  // The flag string keeps the values as typed. Without this difference, the check of the Flags
  // line above would pass even if nothing were normalised.
  EXPECT_NE(cases[0].typed.to_flag_string(), cases[0].normal.to_flag_string());
}

TEST(Driver, OptionsSectionOnlyForChangedOptions) {
  const Pass passes[] = {{"a", &ok}};
  const Output plain = run_ok(passes);
  EXPECT_THAT(plain.spoiler, Not(HasSubstr("Options")));
  EXPECT_THAT(plain.spoiler, Not(HasSubstr("Contents")));

  Flags flags;
  flags.qol.fast_text = true;
  flags.start.heart_containers_max = 6;
  std::string lines;
  for (const auto& c : flags.describe_changes()) lines += fmt::format("{}.{} = {}\n", c.group, c.field, c.value);
  // Stops the test if the list of changes lacks the option, since an empty list would make the
  // last comparison much weaker.
  ASSERT_THAT(lines, HasSubstr("qol.fast_text = "));
  const Output out = run_ok(passes, &ok, flags);
  EXPECT_THAT(out.spoiler, HasSubstr("Contents: Options\n\n== Options ==\n" + lines));
}

Result<void> write_fixed_and_1c000(Ctx& ctx) {
  const uint8_t b[1] = {0x12};
  // An address from $C000 up lies in the fixed bank whatever bank is given, so bank 0 here does
  // not matter. The second write uses a PRG offset, whose meaning depends on the size: 7 * 0x4000
  // is the start of the last bank only when there are eight.
  if (auto w = ctx.rom.write_cpu(0, 0xC005, b); !w) return w;
  return ctx.rom.write(0x1C000, b);
}

TEST(Driver, FixedBankChangesOfBothSizes) {
  // The pass writes $C005 before $C000, and the list is expected in order of address, not of
  // writing.
  const Pass passes[] = {{"a", &write_fixed_and_1c000}};
  // In a 256 KiB PRG, 0x1C000 is a switchable bank.
  EXPECT_THAT(run_ok(passes, &ok, {}, kBody128).fixed_bank_changes, ElementsAre(0xC000, 0xC005));
  EXPECT_THAT(run_ok(passes, &ok, {}, kBody256).fixed_bank_changes, ElementsAre(0xC005));
}

}  // namespace
