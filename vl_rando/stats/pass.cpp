// The stats pass: level tables, spell containers and the "Stats" spoiler section.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "vl_rando/passes.hpp"
#include "vl_rando/stats.hpp"

namespace vl_rando::stats {

namespace {

using flags::AttackEffectiveness;
using flags::LifeEffectiveness;
using flags::MagicEffectiveness;

constexpr std::string_view kSection = "Stats";
// Limit for a halved grid value; doubled again it gives at most 240, which still fits a byte.
constexpr uint8_t kMaxGridValue = 120;

// A table's place: PRG offset and length, checked against the PRG.
struct Place {
  uint32_t offset = 0;
  size_t len = 0;
};

// The address must be $C000 or above, since it is counted from the start of the last bank: $C010
// becomes last_bank_start() + 16. The slice read only proves that the range exists; its bytes are
// dropped.
Result<Place> fixed_place(const rom::Rom& rom, uint16_t addr, size_t len) {
  const Place p{uint32_t(rom.last_bank_start() + (addr - 0xC000)), len};
  if (auto r = rom.read_slice(p.offset, len); !r) return std::unexpected(RandoError(r.error()));
  return p;
}

// The spell table is addressed through bank 0, so cpu_offset() does the mapping and can fail
// before the length check does.
Result<Place> magic_place(const rom::Rom& rom) {
  const auto o = rom.cpu_offset(0, kMagicAddress);
  if (!o) return std::unexpected(RandoError(o.error()));
  const Place p{*o, kMagicRows * 8};
  if (auto r = rom.read_slice(p.offset, p.len); !r) return std::unexpected(RandoError(r.error()));
  return p;
}

// Returns a copy and not a view, so a caller can hold the old values while the same range is
// rewritten.
std::vector<uint8_t> bytes_at(const rom::Rom& rom, const Place& p) {
  const auto s = rom.read_slice(p.offset, p.len);  // checked when the place was made
  return {s->begin(), s->end()};
}

// Writes the new bytes and tells whether they differ from the old ones.
Result<bool> replace(rom::Rom& rom, const Place& p, const std::vector<uint8_t>& old, const std::vector<uint8_t>& now) {
  // The write takes place even when nothing differs; the flag only tells apply() whether there is
  // a change to report.
  if (auto r = rom.write(p.offset, now); !r) return std::unexpected(RandoError(r.error()));
  return now != old;
}

// Bounds for rolling a halved cell value u: from a*u/b up to, but not including, c*u/e. When the
// two meet, that value is taken without a roll. b and e are divisors and must not be zero.
struct GridParams {
  int a, b, c, e;
};

// Average with u = 20 gives 3*20/4 = 15 and 3*20/2 = 30, so the roll covers 15 to 29. Ohko and
// Invincible have no entry because randomize_life() fills the table for them.
std::optional<GridParams> life_params(LifeEffectiveness s) {
  switch (s) {
    case LifeEffectiveness::AverageLow: return GridParams{1, 1, 3, 2};
    case LifeEffectiveness::Average: return GridParams{3, 4, 3, 2};
    case LifeEffectiveness::AverageHigh: return GridParams{1, 2, 1, 1};
    // Both fractions are one half, so the bounds meet and the value is halved without a draw: 20
    // becomes 10.
    case LifeEffectiveness::High: return GridParams{1, 2, 1, 2};
    default: return std::nullopt;
  }
}

std::optional<GridParams> magic_params(MagicEffectiveness s) {
  switch (s) {
    case MagicEffectiveness::HighCost: return GridParams{3, 2, 3, 2};
    case MagicEffectiveness::AverageHighCost: return GridParams{1, 1, 3, 2};
    case MagicEffectiveness::Average: return GridParams{1, 2, 3, 2};
    case MagicEffectiveness::AverageLowCost: return GridParams{1, 2, 1, 1};
    case MagicEffectiveness::LowCost: return GridParams{1, 2, 1, 2};
    default: return std::nullopt;
  }
}

// The spell menu as the spells pass left it; the game's own order without it.
SpellLayout layout_of(const Ctx& ctx) { return ctx.state.spells.value_or(SpellLayout{}); }

// The index is the menu position, which is also the row order of the spell cost table, so
// spoil_grid() can use the result as its row titles. The mask keeps each menu entry within 0-7.
std::array<std::string_view, 8> menu_names(const SpellLayout& layout) {
  std::array<std::string_view, 8> names;
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t s = layout.menu[i] & 7;
    names[i] = s == 4 && layout.fire == flags::FireOption::ReplaceWithDash ? world::ItemId::Dash.name()
                                                                            : world::kSpells[s].name();
  }
  return names;
}

// Widening to unsigned lets the byte and the word overload share one formatter; an empty span
// gives an empty string.
template <class T>
std::string join_numbers(std::span<const T> values) {
  std::vector<unsigned> v(values.begin(), values.end());
  return fmt::format("{}", fmt::join(v, " "));
}

}  // namespace

std::string join(std::span<const uint8_t> values) { return join_numbers(values); }
std::string join(std::span<const uint16_t> values) { return join_numbers(values); }

// Vanilla returns before any read or draw, so generator and ROM stay as they were. Low, High and
// Ohko use set tables and draw nothing; the remaining settings roll level by level around the old
// values.
Result<bool> randomize_attack(Ctx& ctx, rng::Rng& rng, AttackEffectiveness setting) {
  if (setting == AttackEffectiveness::Vanilla) return false;
  const auto place = fixed_place(ctx.rom, kAttackAddress, 8);
  if (!place) return std::unexpected(place.error());
  const std::vector<uint8_t> old = bytes_at(ctx.rom, *place);
  std::vector<uint8_t> now(8);
  switch (setting) {
    case AttackEffectiveness::Low: now = {1, 2, 3, 4, 5, 6, 9, 12}; break;
    case AttackEffectiveness::High: now = {3, 4, 6, 9, 13, 18, 27, 36}; break;
    case AttackEffectiveness::Ohko: now.assign(8, 0xC0); break;
    default: {
      int previous = 0;
      for (size_t level = 0; level < 8; ++level) {
        const int v = old[level];
        int lo = v, hi = v;
        // An old value of 4 gives the bounds 2 and 4 for AverageLow, 2 and 6 for Average, and 4
        // and 6 in the last branch; the divisions round down.
        if (setting == AttackEffectiveness::AverageLow) {
          lo = v / 2, hi = v;
        } else if (setting == AttackEffectiveness::Average) {
          lo = 2 * v / 3, hi = 3 * v / 2;
        } else {
          lo = v, hi = 3 * v / 2;
        }
        // Equal bounds cost no draw, as with an old value of 1 in the last branch, so the number
        // of draws depends on the table's contents.
        int n = hi > lo ? int(rng.range(lo, hi - 1)) : lo;
        // Small old values can roll 0: a 1 under Average has the bounds 0 and 1, and the minimum
        // lifts the result to 2. From the third level on, the previous level is floor enough.
        const int minimum = level == 0 ? (setting == AttackEffectiveness::Average ? 2 : 1)
                            : level == 1 ? (setting == AttackEffectiveness::AverageLow ? 2 : 1)
                                         : 0;
        // Damage never falls from one level to the next. The cap cannot break that, because the
        // previous value was itself held to 255.
        n = std::min(std::max({n, minimum, previous}), 255);
        now[level] = uint8_t(n);
        previous = n;
      }
    }
  }
  const auto changed = replace(ctx.rom, *place, old, now);
  if (!changed) return changed;
  return *changed || setting == AttackEffectiveness::Ohko;  // one hit always counts as a change
}

// Cells are stored doubled, so the roll works on halves and writes back even bytes; an odd old
// byte loses its low bit (33 counts as 16). Levels form the outer loop, which fixes the draw order
// and so the outcome for a given seed.
void randomize_doubled_grid(rng::Rng& rng, std::span<uint8_t> table, size_t rows, int a, int b, int c, int e) {
  const std::vector<uint8_t> old(table.begin(), table.end());
  for (size_t level = 0; level < 8; ++level) {
    for (size_t row = 0; row < rows; ++row) {
      const size_t i = row * 8 + level;
      const int u = old[i] / 2;
      const int lo = a * u / b, hi = c * u / e;
      int n = hi > lo ? int(rng.range(lo, hi - 1)) : lo;
      // Compares with the new value one level lower, already written because levels run outermost.
      // A row therefore never rises with the level: a 40 there limits this cell to 20 before
      // doubling.
      if (level > 0) n = std::min(n, table[i - 1] / 2);
      n = std::min<int>(n, kMaxGridValue);
      table[i] = uint8_t(2 * n);
    }
  }
}

Result<bool> randomize_life(Ctx& ctx, rng::Rng& rng, LifeEffectiveness setting) {
  if (setting == LifeEffectiveness::Vanilla) return false;
  const auto place = fixed_place(ctx.rom, kLifeAddress, kLifeRows * 8);
  if (!place) return std::unexpected(place.error());
  const std::vector<uint8_t> old = bytes_at(ctx.rom, *place);
  std::vector<uint8_t> now = old;
  if (setting == LifeEffectiveness::Ohko) {
    now.assign(now.size(), 0xFF);
  } else if (setting == LifeEffectiveness::Invincible) {
    now.assign(now.size(), 0);
  } else if (const auto p = life_params(setting)) {
    randomize_doubled_grid(rng, now, kLifeRows, p->a, p->b, p->c, p->e);
  }
  return replace(ctx.rom, *place, old, now);
}

Result<bool> randomize_magic(Ctx& ctx, rng::Rng& rng, MagicEffectiveness setting) {
  if (setting == MagicEffectiveness::Vanilla) return false;
  const auto place = magic_place(ctx.rom);
  if (!place) return std::unexpected(place.error());
  const std::vector<uint8_t> old = bytes_at(ctx.rom, *place);
  std::vector<uint8_t> now = old;
  if (setting == MagicEffectiveness::Free) {
    now.assign(now.size(), 0);
  } else if (const auto p = magic_params(setting)) {
    randomize_doubled_grid(rng, now, kMagicRows, p->a, p->b, p->c, p->e);
  }
  return replace(ctx.rom, *place, old, now);
}

// Rescales each spell's container count by how its cost changed at that level, rounding up. Row i
// of both cost tables belongs to spell order[i], while the counts are indexed by spell. With a
// count of 5, an old cost of 64 and a new one of 48: (5*48 + 63) / 64 = 4.
world::SpellContainers spell_containers(const world::SpellContainers& containers,
                                        const std::array<uint8_t, 8>& order,
                                        std::span<const uint8_t, 64> before, std::span<const uint8_t, 64> after) {
  world::SpellContainers out = containers;
  for (size_t i = 0; i < 8; ++i) {
    const size_t s = order[i] & 7;
    const unsigned r = containers[s];
    if (r == 0) continue;
    const size_t at = i * 8 + std::min(r, 8u) - 1;
    const unsigned c = before[at];
    // A cost of zero cannot be a divisor, so the count copied from the input stays.
    if (c == 0) continue;
    const unsigned n = after[at];
    out[s] = uint8_t(std::min((r * n + c - 1) / c, 8u));
  }
  return out;
}

// Reads the ROM again instead of taking the values from the caller, so the spoiler shows what was
// stored. Halving undoes the doubled storage: a byte of 48 is printed as 24.
Result<void> spoil_grid(Ctx& ctx, std::string_view title, uint32_t offset, std::span<const std::string_view> rows) {
  const auto bytes = ctx.rom.read_slice(offset, rows.size() * 8);
  if (!bytes) return std::unexpected(RandoError(bytes.error()));
  ctx.spoiler.line(kSection, fmt::format("{}:", title));
  for (size_t r = 0; r < rows.size(); ++r) {
    std::array<uint8_t, 8> halved;
    for (size_t k = 0; k < 8; ++k) halved[k] = uint8_t((*bytes)[r * 8 + k] / 2);
    ctx.spoiler.line(kSection, fmt::format("  {:<8} {}", rows[r], join(halved)));
  }
  return {};
}

// The stages share one generator, so their order is part of what a seed means. An error ends the
// pass at once and leaves the writes of earlier stages in place.
Result<void> apply(Ctx& ctx) {
  const flags::StatsFlags& f = ctx.flags.stats;

  const auto rewritten = randomize_experience(ctx, ctx.rng, f);
  if (!rewritten) return std::unexpected(rewritten.error());
  if (*rewritten) {
    if (f.attack_level_cap < 8 || f.magic_level_cap < 8 || f.life_level_cap < 8) {
      if (auto r = patch_level_caps(ctx, {f.attack_level_cap, f.magic_level_cap, f.life_level_cap}); !r) return r;
    }
    const auto table = read_experience(ctx.rom);
    if (!table) return std::unexpected(table.error());
    constexpr std::string_view kStats[] = {"Attack", "Magic", "Life"};
    for (size_t s = 0; s < 3; ++s)
      ctx.spoiler.line(kSection, fmt::format("{} experience (L2-L8, 1-up): {}", kStats[s],
                                             join(std::span<const uint16_t>(table->data() + 8 * s, 8))));
  }

  const auto attack = randomize_attack(ctx, ctx.rng, f.attack_effectiveness);
  if (!attack) return std::unexpected(attack.error());
  if (*attack) {
    // Used without a check because randomize_attack() has just succeeded on the same range.
    const auto place = fixed_place(ctx.rom, kAttackAddress, 8);
    ctx.spoiler.line(kSection, fmt::format("Attack damage: {}", join(bytes_at(ctx.rom, *place))));
  }

  const auto life = randomize_life(ctx, ctx.rng, f.life_effectiveness);
  if (!life) return std::unexpected(life.error());
  if (*life) {
    constexpr std::string_view kRows[kLifeRows] = {"A", "B", "C", "D", "E", "F", "G"};
    const auto place = fixed_place(ctx.rom, kLifeAddress, kLifeRows * 8);
    if (auto r = spoil_grid(ctx, "Damage taken (per life level)", place->offset, kRows); !r) return r;
  }

  const auto place = magic_place(ctx.rom);
  if (!place) return std::unexpected(place.error());
  // Must be taken before randomize_magic() overwrites the table, as the container rescaling needs
  // both old and new costs.
  const std::vector<uint8_t> before = bytes_at(ctx.rom, *place);
  const auto magic = randomize_magic(ctx, ctx.rng, f.magic_effectiveness);
  if (!magic) return std::unexpected(magic.error());
  if (*magic) {
    const std::vector<uint8_t> after = bytes_at(ctx.rom, *place);
    const SpellLayout layout = layout_of(ctx);
    world::World& w = ctx.state.world;
    // The spans have a fixed extent of 64, which requires kMagicRows to be 8.
    if (w.check_beatable)
      w.spell_containers = spell_containers(w.spell_containers, layout.menu, std::span<const uint8_t, 64>(before),
                                            std::span<const uint8_t, 64>(after));
    const auto names = menu_names(layout);
    if (auto r = spoil_grid(ctx, "Spell costs (per magic level)", place->offset, names); !r) return r;
  }
  return {};
}

}  // namespace vl_rando::stats
