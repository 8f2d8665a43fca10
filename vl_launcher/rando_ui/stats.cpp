/*
 * Presents experience, level cap and effectiveness options as a constant table, drawn by the
 * shared page code over a caller's flag group.
 */
#include "vl_launcher/rando_ui/stats.hpp"

namespace vl_launcher::rando_ui::stats {

namespace {

using G = fl::StatsFlags;
using R = Rows;

// The three caps use limits 1 to 8, the same as the starting levels on the start page, but no row
// compares the two: a cap of 3 and a starting level of 5 can both be entered. The cost scaling row
// likewise stays editable when the caps are all 8.
constexpr R::Row kRows[] = {
    R::heading("Experience"),
    R::check("Shuffle attack experience", &G::shuffle_attack_exp, "Attack level-up costs vary by up to 25%."),
    R::check("Shuffle magic experience", &G::shuffle_magic_exp, "Magic level-up costs vary by up to 25%."),
    R::check("Shuffle life experience", &G::shuffle_life_exp, "Life level-up costs vary by up to 25%."),
    R::heading("Level caps"),
    R::range("Attack cap", &G::attack_level_cap, 1, 8, "Highest attack level; later level-ups give a life instead."),
    R::range("Magic cap", &G::magic_level_cap, 1, 8, "Highest magic level."),
    R::range("Life cap", &G::life_level_cap, 1, 8, "Highest life level."),
    R::check("Scale costs to caps", &G::scale_level_requirements_to_cap,
             "With a cap below 8, the remaining levels are spread over the whole original cost curve (the last level "
             "costs what level 8 did)."),
    R::heading("Effectiveness"),
    R::choice("Attack effectiveness", &G::attack_effectiveness, "Sword damage per attack level."),
    R::choice("Magic effectiveness", &G::magic_effectiveness,
              "Spell costs per magic level. The logic accounts for the new costs when it decides which spells you can "
              "cast."),
    R::choice("Life effectiveness", &G::life_effectiveness, "Damage Hero takes per life level."),
};

}  // namespace

// The view covers the headings too, which have an empty tooltip.
std::span<const Rows::Row> rows() { return kRows; }

// Only this group's fields can change here, as the table holds no pointers into other groups.
void ui(fl::StatsFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::stats
