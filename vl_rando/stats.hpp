#pragma once
// The pass "stats": the experience each level costs and the level caps, the sword damage per
// attack level, the damage taken per life level and the spell costs per magic level.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vl_rando/ctx.hpp"
#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::stats {

// ---------------------------------------------------------------------------------------------
// Level tables

// The attack damage per level, in the fixed bank.
inline constexpr uint16_t kAttackAddress = 0xE66D;
// Twice the damage taken: 7 rows ("A" to "G") of 8 life levels, in the fixed bank.
inline constexpr uint16_t kLifeAddress = 0xE2AF;
inline constexpr size_t kLifeRows = 7;
// Twice the spell costs: one row per spell-menu slot, 8 magic levels, in bank 0.
inline constexpr uint16_t kMagicAddress = 0x8D7B;
inline constexpr size_t kMagicRows = 8;

// The pass body.
Result<void> apply(Ctx& ctx);

// Each rewrites its table for every setting but Vanilla and tells whether the bytes changed
// (Ohko on attack always counts as a change).
Result<bool> randomize_attack(Ctx& ctx, rng::Rng& rng, flags::AttackEffectiveness setting);
Result<bool> randomize_life(Ctx& ctx, rng::Rng& rng, flags::LifeEffectiveness setting);
Result<bool> randomize_magic(Ctx& ctx, rng::Rng& rng, flags::MagicEffectiveness setting);

// Redraws a table of doubled values (`rows` rows of 8 levels) in place, level by level: each
// value u becomes one of a*u/b .. c*u/e - 1, never above the row's previous level, at most 120.
void randomize_doubled_grid(rng::Rng& rng, std::span<uint8_t> table, size_t rows, int a, int b, int c, int e);

// The spells' magic containers rescaled by the change of the cost each needs at its count.
// `order[i]` is the spell in menu slot i, whose costs are row i of the tables.
world::SpellContainers spell_containers(const world::SpellContainers& containers,
                                        const std::array<uint8_t, 8>& order,
                                        std::span<const uint8_t, 64> before, std::span<const uint8_t, 64> after);

// "{title}:" and one line per row of the table at the PRG offset, its doubled values halved.
Result<void> spoil_grid(Ctx& ctx, std::string_view title, uint32_t offset, std::span<const std::string_view> rows);

// Decimal numbers separated by single spaces.
std::string join(std::span<const uint8_t> values);
std::string join(std::span<const uint16_t> values);

// ---------------------------------------------------------------------------------------------
// Experience and level caps

// Three rows of eight, attack, magic, life: the experience for levels 2 to 8, then the 1-up.
using Experience = std::array<uint16_t, 24>;
using ExpRow = std::array<uint16_t, 8>;

// Reshapes the experience rows from the stats flags; false when nothing asks for it, without a
// read or a draw.
Result<bool> randomize_experience(Ctx& ctx, rng::Rng& rng, const flags::StatsFlags& flags);

// Bank 0: the high bytes at $9659, the low bytes at $9671.
Result<Experience> read_experience(const rom::Rom& rom);
// The values, then their tens, hundreds and thousands digit tiles at bank 0 $9E32.
Result<void> write_experience(rom::Rom& rom, const Experience& values);

// The row stretched over `cap` levels: the cap level takes the former level-8 requirement, the
// levels between are interpolated, and the levels past the cap cost 9990.
ExpRow scale_row(const ExpRow& row, uint8_t cap);

// Stops each stat at its own cap (attack, magic, life; 0 counts as 1): the game's compare with 8
// becomes a call that compares with a table of the three caps. Skipped when the compare is not
// the game's.
Result<void> patch_level_caps(Ctx& ctx, const std::array<uint8_t, 3>& caps);

}  // namespace vl_rando::stats
