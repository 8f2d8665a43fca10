/*
 * Describes the enemy options as a constant table and lets page() draw it against the caller's
 * EnemyFlags. Each row carries a pointer to member instead of a value, so the table holds no state
 * and the flags passed to ui() are the only thing edited.
 */
#include "vl_launcher/rando_ui/enemies.hpp"

namespace vl_launcher::rando_ui::enemies {

namespace {

using G = fl::EnemyFlags;
using R = Rows;
using L = fl::EnemyLife;

// Boss hit points are never scaled as widely as regular enemies'.
constexpr L kBossLives[] = {L::Vanilla, L::Narrow, L::Medium, L::MediumHigh, L::High};

// The two hit point rows share the EnemyLife type, but Boss HP passes its own shorter list. A
// position in that list is therefore not the code of the value: MediumHigh is at index 3 of
// kBossLives, while its label is at index 4 of the EnemyLife labels. The list must stay at
// namespace scope, since this constexpr table keeps a span to it.
constexpr R::Row kRows[] = {
    R::tri("Shuffle overworld enemies", &G::shuffle_overworld_enemies,
           "Encounter enemies are shuffled within their continent."),
    R::tri("Shuffle palace enemies", &G::shuffle_palace_enemies, "Room enemies are shuffled within their palace group."),
    R::tri("Mix large and small enemies", &G::mix_large_and_small,
           "Small and large ground enemies may replace each other (flyers stay flyers, generators stay generators)."),
    R::check("Generators always match", &G::generators_always_match,
             "Left and right spawners in a room spawn the same enemy."),
    R::choice("Dripper enemy", &G::dripper_enemy, "What the palace drippers spawn."),
    R::choice("Enemy HP", &G::enemy_hp,
              "Range regular enemy hit points are scaled by (each enemy type gets its own roll, capped at 255)."),
    R::choice("Boss HP", &G::boss_hp, std::span<const L>(kBossLives),
              "Range boss hit points are scaled by (Great Palace bosses excluded)."),
    R::check("Shuffle experience stealers", &G::shuffle_xp_stealers,
             "Which enemies steal experience when they hit you (the same number per area as in the original)."),
    R::check("Shuffle stolen amount", &G::shuffle_xp_stolen_amount, "Stolen experience is 50-150% of the original."),
    R::choice("Sword immunity", &G::sword_immunity,
              "Which enemies can only be hurt with Fire. Shuffle keeps how many there are; the conditional choice "
              "removes them all when Fire is replaced by Dash or tied to Fairy."),
    R::choice("Experience drops", &G::xp_drops, "How much experience enemies give."),
    R::check("Randomize knockback", &G::randomize_knockback, "Chaotic knockback when Hero is hit."),
};

}  // namespace

std::span<const Rows::Row> rows() { return kRows; }

void ui(fl::EnemyFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::enemies
