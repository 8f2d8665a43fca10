/*
 * Runs whole attempts until one succeeds or 64 have asked for a retry. Each attempt copies the
 * parsed image into a fresh context, sends it through the passes and the final writer, and on
 * success packs the image, spoiler and log into the output. The pass generators all derive from
 * one master by pass name and attempt number, so a new attempt draws differently while the same
 * seed and options repeat the same sequence. Write conflicts are checked after each step and end
 * the run instead of restarting it.
 */
#include "vl_rando/driver.hpp"

#include <fmt/format.h>

#include <array>

#include "vl_assets/rom.hpp"
#include "vl_base/hash.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/seed.hpp"
#include "vl_rando/trap_policy.hpp"

namespace vl_rando {

namespace {

// The order is part of the logic: "enemies" reads the spell layout that "spells" records, for
// instance. A name also labels the pass's generator, so renaming an entry changes what that pass
// draws for an existing seed.
constexpr std::array<Pass, 13> kPasses{{
    {"start", &start::apply},
    {"palaces", &palaces::apply},
    {"overworld", &overworld::apply},
    {"towns", &towns::apply},
    {"spells", &spells::apply},
    {"stats", &stats::apply},
    {"items", &items::apply},
    {"enemies", &enemies::apply},
    {"drops", &drops::apply},
    {"hints", &hints::apply},
    {"qol", &qol::apply},
    {"asm_features", &asm_features::apply},
    {"cosmetic", &cosmetic::apply},
}};

constexpr std::string_view kFinalWriter = "text";
constexpr size_t kConflictsShown = 8;

// One attempt: the passes in order, then the final writer. A pass's retry text gets the pass
// name in front; the final writer's stays as it is.
Result<void> run_attempt(Ctx& ctx, const rng::Rng& master, std::span<const Pass> passes, PassBody final_writer) {
  for (const Pass& pass : passes) {
    // The label is for example "drops#0" on the first attempt and "drops#1" on the second.
    // Deriving from the const master, not from the previous pass's generator, keeps one pass's
    // number of draws from shifting the next pass's results.
    ctx.rng = master.derive(fmt::format("{}#{}", pass.name, ctx.attempt));
    // Must come before the body runs, or its writes would be tagged with the previous pass's name.
    ctx.rom.set_writer(pass.name);
    if (auto done = pass.body(ctx); !done) {
      RandoError e = std::move(done.error());
      if (e.kind == RandoError::Kind::Retry) e.text = fmt::format("{}: {}", pass.name, e.text);
      return std::unexpected(std::move(e));
    }
    // Checking here ties a conflict to the pass that has just run. The error kind is Ownership,
    // not Retry, so run_with_table gives up at once.
    if (auto owned = check_ownership(ctx.rom.conflicts); !owned) return owned;
  }
  // Only the writer name changes here; ctx.rng is still the last pass's generator.
  ctx.rom.set_writer(kFinalWriter);
  if (auto done = final_writer(ctx); !done) return done;
  return check_ownership(ctx.rom.conflicts);
}

// Takes the run log out of the context, so the context is spent afterwards. The input body serves
// only for the comparison of the fixed bank.
Output output_of(Ctx& ctx, std::span<const uint8_t> body, std::string hash, uint32_t attempts) {
  Output out;
  out.rom.reserve(ctx.rom.prg.size() + ctx.rom.chr.size());
  out.rom.insert(out.rom.end(), ctx.rom.prg.begin(), ctx.rom.prg.end());
  out.rom.insert(out.rom.end(), ctx.rom.chr.begin(), ctx.rom.chr.end());
  // The checksum and the bank comparison need the complete image, so both follow the two inserts.
  out.crc32 = vl_base::hash::crc32(out.rom);
  out.fixed_bank_changes = trap_policy::fixed_bank_changes(body, out.rom);
  out.write_runs = ctx.rom.write_runs();
  out.spoiler = ctx.spoiler.render();
  out.hash = std::move(hash);
  out.log = std::move(ctx.run_log);
  out.attempts = attempts;
  // 0x20000 bytes of PRG give 8 banks, for example.
  out.prg_banks = uint8_t(ctx.rom.prg.size() / 0x4000);
  out.chr_banks = uint8_t(ctx.rom.chr.size() / 0x2000);
  return out;
}

}  // namespace

std::span<const Pass> pass_table() { return kPasses; }

Result<void> check_ownership(std::span<const rom::WriteConflict> conflicts) {
  if (conflicts.empty()) return {};
  std::string shown;
  // The limit shortens the text only: ten conflicts are counted as 10 while the first 8 are
  // spelled out.
  for (size_t i = 0; i < conflicts.size() && i < kConflictsShown; ++i) {
    if (i) shown += "; ";
    shown += conflicts[i].message();
  }
  return std::unexpected(RandoError(RandoError::Kind::Ownership,
                                    fmt::format("write-ownership conflict ({} bytes): {}", conflicts.size(), shown)));
}

Result<Output> run_with_table(std::span<const uint8_t> body, std::string_view seed, const flags::Flags& flags,
                              std::optional<std::span<const uint8_t>> sprite_ips, std::span<const Pass> passes,
                              PassBody final_writer) {
  flags::Flags normal = flags;
  // The master seed, the hash code and the flag string all come from the normalised copy, so
  // option sets that normalise to the same record give the same run.
  normal.normalize();
  auto base = rom::Rom::from_body(body);
  if (!base) return std::unexpected(base.error());
  // Never drawn from: only the parent of the pass generators.
  const rng::Rng master = rng::Rng::from_seed(seed::master_seed(seed, normal));
  std::string hash = seed::hash_code(seed, normal);
  const std::string flag_string = normal.to_flag_string();

  std::string last_retry;
  for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // A new context for each attempt drops the writes, state, spoiler lines and log of the failed
    // one; nothing but the retry text survives.
    Ctx ctx;
    ctx.rom = *base;
    ctx.vanilla = *base;
    ctx.seed = seed;
    ctx.attempt = attempt;
    ctx.flags = normal;
    if (sprite_ips) ctx.sprite_ips.emplace(sprite_ips->begin(), sprite_ips->end());
    ctx.spoiler.set_header("Seed", std::string(seed));
    ctx.spoiler.set_header("Flags", flag_string);
    ctx.spoiler.set_header("Hash", hash);
    ctx.spoiler.set_header("Generator", fmt::format("vorlen 0.1.0 (v{})", seed::kGeneratorVersion));

    if (auto done = run_attempt(ctx, master, passes, final_writer); !done) {
      if (done.error().kind != RandoError::Kind::Retry) return std::unexpected(std::move(done.error()));
      last_retry = std::move(done.error().text);
      continue;
    }
    for (const flags::Change& c : normal.describe_changes()) {
      ctx.spoiler.line("Options", fmt::format("{}.{} = {}", c.group, c.field, c.value));
    }
    // The attempt counter starts at zero, so success at the first try reports 1. Moving the hash
    // is fine because the loop ends here.
    return output_of(ctx, body, std::move(hash), attempt + 1);
  }
  // Carries the text of the last retry only; the earlier ones were overwritten.
  return std::unexpected(RandoError(RandoError::Kind::Exhausted, std::move(last_retry), kMaxAttempts));
}

Result<Output> randomize_unverified(std::span<const uint8_t> body, std::string_view seed,
                                    const flags::Flags& flags, std::optional<std::span<const uint8_t>> sprite_ips) {
  return run_with_table(body, seed, flags, sprite_ips, kPasses, &text::flush);
}

Result<Output> randomize_with(std::span<const uint8_t> body, std::string_view seed, const flags::Flags& flags,
                              std::optional<std::span<const uint8_t>> sprite_ips) {
  if (auto verified = vl_assets::rom::verify_body(body); !verified) {
    return std::unexpected(RandoError(RandoError::Kind::Rom, verified.error().message()));
  }
  return randomize_unverified(body, seed, flags, sprite_ips);
}

}  // namespace vl_rando
