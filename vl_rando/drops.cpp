/*
 * Turns the drop options into bytes of the fixed bank. A pool of allowed items becomes a list of
 * codes, then an eight-entry table that is written for small and for large enemies; after that
 * come the kill count and the shared counter stub. The draws follow a fixed order, both pools
 * before either table and the kill count last, so moving a step changes the results of existing
 * seeds.
 */
#include "vl_rando/drops.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

#include "vl_rando/asm.hpp"
#include "vl_rando/passes.hpp"

namespace vl_rando::drops {

namespace {

constexpr uint8_t kFixedBank = 7;
// The tables are adjacent: 0xE870 plus eight entries is 0xE878, so a longer table would run into
// the next one.
constexpr uint16_t kSmallTable = 0xE870, kLargeTable = 0xE878;
constexpr uint16_t kFrequencyCmp = 0xE89F;  // CMP #kills
constexpr uint8_t kCmpImmediate = 0xC9;
constexpr uint16_t kCounterLoad = 0xE8AD;  // LDA $051B,X
constexpr std::array<uint8_t, 3> kCounterLoadBytes = {0xBD, 0x1B, 0x05};
// The byte length of the assembled stub: 2 for CPY, 2 for BEQ, then 3 + 3 + 1 for each of the two
// LDA, INC, RTS branches. It must change together with the stub text.
constexpr size_t kStubSize = 18;

struct Kind {
  bool flags::DropPool::*field;
  uint8_t code;
  std::string_view name;
};
// The row order sets the order of the coins in fill_pool and of the codes before the shuffle, so
// reordering rows changes seeded results.
constexpr std::array<Kind, 8> kKinds = {{
    {&flags::DropPool::blue_jar, 0x90, "blue jar"},
    {&flags::DropPool::red_jar, 0x91, "red jar"},
    {&flags::DropPool::small_bag, 0x8A, "50 bag"},
    {&flags::DropPool::medium_bag, 0x8B, "100 bag"},
    {&flags::DropPool::large_bag, 0x8C, "200 bag"},
    {&flags::DropPool::xl_bag, 0x8D, "500 bag"},
    {&flags::DropPool::one_up, 0x92, "1-up"},
    {&flags::DropPool::key, 0x88, "key"},
}};

// The counter stub: called in place of the counter load, with Y the enemy's size.
constexpr std::string_view kStub = R"(.org ${:04X}
  JSR stub
.org ${:04X}
stub:
  CPY #$02
  BEQ large
  LDA $06FF
  INC $06FF
  RTS
large:
  LDA $06FE
  INC $06FE
  RTS
)";

}  // namespace

std::string_view drop_name(uint8_t code) {
  for (const Kind& k : kKinds)
    if (k.code == code) return k.name;
  return "?";
}

std::vector<uint8_t> pool_items(const flags::DropPool& pool) {
  std::vector<uint8_t> out;
  for (const Kind& k : kKinds)
    if (pool.*k.field) out.push_back(k.code);
  return out;
}

void fill_pool(rng::Rng& rng, flags::DropPool& pool) {
  const flags::DropPool given = pool;
  // With one entry already set, a single round is enough. With none set, all eight coins fail once
  // in 256 rounds, and the loop tosses again.
  do {
    pool = given;
    for (const Kind& k : kKinds)
      if (!(given.*k.field) && rng.index(2) == 1) pool.*k.field = true;
  } while (pool_items(pool).empty());
}

std::optional<Table> drop_table(rng::Rng& rng, const flags::DropPool& pool) {
  std::vector<uint8_t> codes = pool_items(pool);
  if (codes.empty()) return std::nullopt;
  Table t;
  // A single code fills the table without drawing from the generator.
  if (codes.size() == 1) {
    t.fill(codes[0]);
    return t;
  }
  rng.shuffle(codes);
  // With three codes, slots 0 to 2 hold each code once and slots 3 to 7 are drawn, repeats
  // allowed. There are at most eight codes, so none is cut off.
  for (size_t i = 0; i < t.size(); ++i) t[i] = i < codes.size() ? codes[i] : codes[rng.index(codes.size())];
  return t;
}

Result<void> standardize(Ctx& ctx) {
  rom::Rom& rom = ctx.rom;
  // 0xE8AD lies 0x28AD bytes into the last bank, which is mapped at 0xC000.
  const auto site = rom.read_slice(uint32_t(rom.last_bank_start() + (kCounterLoad - 0xC000)), 3);
  if (!site) return std::unexpected(RandoError(site.error()));
  if (!std::equal(site->begin(), site->end(), kCounterLoadBytes.begin())) return {};
  const auto at = rom.alloc_vanilla(kFixedBank, kStubSize);
  if (!at) return std::unexpected(RandoError(at.error()));
  // The three-byte JSR exactly covers the three-byte load. The stub loads the count before
  // incrementing it, so the caller gets the old count in A, as a plain load would give it.
  const auto patch = asm_::assemble(fmt::format(kStub, kCounterLoad, *at));
  if (!patch) return std::unexpected(RandoError(patch.error()));
  if (auto r = rom.apply_asm(kFixedBank, *patch); !r) return std::unexpected(RandoError(r.error()));
  return {};
}

Result<void> apply(Ctx& ctx) {
  const flags::DropFlags& f = ctx.flags.drops;
  // Copies, so that filling the pools leaves the options in the context as they were.
  flags::DropPool small = f.small_pool, large = f.large_pool;
  if (f.randomize_drops) {
    fill_pool(ctx.rng, small);
    fill_pool(ctx.rng, large);
  }

  struct Size {
    const flags::DropPool& pool;
    uint16_t at;
    std::string_view name;
  };
  for (const Size& s : {Size{small, kSmallTable, "Small"}, Size{large, kLargeTable, "Large"}}) {
    const auto table = drop_table(ctx.rng, s.pool);
    // An empty pool keeps the table already in the image. That can happen only with
    // randomize_drops off, since fill_pool does not return an empty pool.
    if (!table) continue;
    if (auto r = ctx.rom.write_cpu(kFixedBank, s.at, *table); !r) return std::unexpected(RandoError(r.error()));
    std::vector<std::string_view> names;
    for (uint8_t code : *table) names.push_back(drop_name(code));
    ctx.spoiler.line("Drops", fmt::format("{} enemies drop: {}", s.name, fmt::join(names, ", ")));
  }

  if (f.shuffle_drop_frequency) {
    // index(5) gives 0 to 4, so the count is 4 to 8. It is drawn before the opcode check, so the
    // generator advances the same way whatever the image holds.
    const uint8_t kills = uint8_t(4 + ctx.rng.index(5));
    const auto guard = ctx.rom.read_cpu(kFixedBank, kFrequencyCmp);
    if (!guard) return std::unexpected(RandoError(guard.error()));
    // The operand is overwritten only behind a CMP immediate; behind another opcode that byte
    // would mean something else.
    if (*guard == kCmpImmediate) {
      const uint8_t b[1] = {kills};
      if (auto r = ctx.rom.write_cpu(kFixedBank, kFrequencyCmp + 1, b); !r)
        return std::unexpected(RandoError(r.error()));
    }
    ctx.spoiler.line("Drops", fmt::format("An item drops every {} kills", kills));
  }

  if (f.standardize_drops) {
    if (auto r = standardize(ctx); !r) return r;
    ctx.spoiler.line("Drops", "Drops are standardized");
  }
  return {};
}

}  // namespace vl_rando::drops
