/*
 * Describes the Towns page as a constant table, each row tying a label and tooltip to a
 * `TownFlags` field by member pointer, and draws it by handing that table and the caller's record
 * to `page`.
 */
#include "vl_launcher/rando_ui/towns.hpp"

namespace vl_launcher::rando_ui::towns {

namespace {

using G = fl::TownFlags;
using R = Rows;

constexpr R::Row kRows[] = {
    R::check("Random New Kasuto requirement", &G::randomize_new_kasuto_jar_requirements,
             "The old woman's basement in New Kasuto opens after 5, 6 or 7 magic containers (vanilla 7); her line "
             "states the number."),
    R::check("Shorter wizard visits", &G::shorten_wizards,
             "Doors to the wizards, the downward-stab knight and the New Kasuto basement skip the room in between, "
             "both ways. The townsfolk who lead you there still have to open the door."),
};

}  // namespace

// The span views a namespace-scope array, so it never dangles.
std::span<const Rows::Row> rows() { return kRows; }

void ui(fl::TownFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::towns
