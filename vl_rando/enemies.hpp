#pragma once
// The pass "enemies": hit points of enemies and bosses, sword immunity, experience stealing and
// experience given, the stolen amounts, the drippers' enemy, Thunderbird's start, the enemy list
// shuffle (`enemies::shuffle`) and the boss fix-ups that follow changed hit points and damage.
#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/enemies/data.hpp"
#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::enemies {

inline constexpr std::string_view kSection = "Enemies";
inline constexpr uint8_t kFairySpell = 3;

// The pass body.
Result<void> apply(Ctx& ctx);

// Whether the spells pass left Fire castable: not replaced by Dash, and not linked with Fairy.
// Without the spells pass's record Fire is the game's own.
bool fire_usable(const std::optional<SpellLayout>& spells);
// `ShuffleConditional` is `Shuffle` while Fire is usable and `None` when it is not.
flags::SwordImmunity sword_mode(flags::SwordImmunity option, bool fire_usable);

// Sword immunity, experience stealing and experience classes of one group's enemies.
Result<void> randomize_attributes(Ctx& ctx, rng::Rng& rng, data::Group g, flags::SwordImmunity mode, bool steal,
                                  flags::XpEffectiveness xp);
// Deals the bit of the ids' attribute-A bytes out anew among them (as many have it as before);
// returns the ids that gained it.
Result<std::vector<uint8_t>> permute_bit(Ctx& ctx, rng::Rng& rng, data::Group g, std::span<const uint8_t> ids,
                                         uint8_t bit);
// The eight boss experience bytes' classes shifted by the option's delta.
Result<void> shift_boss_exp(Ctx& ctx, rng::Rng& rng, flags::XpEffectiveness xp);
// The two amounts the stealers take (fixed bank $E2FE and $E304, behind `LDA #`) redrawn from
// half to one and a half times their value.
Result<void> rescale_stolen_exp(Ctx& ctx);

// The enemies drippers may spawn under the option (none for `OnlyBots`).
std::span<const uint8_t> dripper_candidates(flags::DripperEnemy option);
// Picks the drippers' enemy and writes it behind the `LDA #` at bank 4 $9916.
Result<void> dripper(Ctx& ctx, flags::DripperEnemy option);
// Gives the dripped enemy fixed hit points: bank 4 $9912 (LDY $10 / ASL $C2,X) becomes a call of
// a 7-byte stub in the fixed bank.
Result<void> dripper_full_hp(Ctx& ctx, uint8_t hp);
// Thunderbird starts in its aggressive phase.
Result<void> aggressive_thunderbird(Ctx& ctx);
// Hit points the attack table cannot miss, Rebonack's horse threshold, bar divisors and the
// big-bubble threshold.
Result<void> finish_bosses(Ctx& ctx);

}  // namespace vl_rando::enemies
