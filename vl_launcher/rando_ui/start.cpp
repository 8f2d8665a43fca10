/*
 * Lists the starting inventory, spells, containers and levels as a constant table and draws it
 * over a caller's flag group. Related options sit together only through their place under a
 * heading; the headings carry no field and do not nest. Limits for numeric rows are stored in the
 * row and passed to the widget with the field, so the allowed range of a level or container count
 * is set here and not in the group.
 */
#include "vl_launcher/rando_ui/start.hpp"

namespace vl_launcher::rando_ui::start {

namespace {

using G = fl::StartFlags;
using R = Rows;

// Many neighbours share a type, so the compiler cannot catch a label paired with the wrong field;
// check the label, member and tooltip together when adding a row. In min_max the lower field comes
// first, then the upper one, then the limits, and swapping two of the same type also compiles. For
// example, "Attack level" becomes a RangeRow with attack_level, 1 and 8, and draw_rows() calls
// range_row with that member and those two limits.
constexpr R::Row kRows[] = {
    R::heading("Items"),
    R::check("Shuffle starting items", &G::shuffle_starting_items,
             "Each item not ticked below gets a 25% chance to be in the starting inventory."),
    R::check("Candle", &G::start_with_candle, "Start with the candle."),
    R::check("Glove", &G::start_with_glove, "Start with the glove."),
    R::check("Raft", &G::start_with_raft, "Start with the raft."),
    R::check("Boots", &G::start_with_boots, "Start with the boots."),
    R::check("Flute", &G::start_with_flute, "Start with the flute."),
    R::check("Cross", &G::start_with_cross, "Start with the cross."),
    R::check("Hammer", &G::start_with_hammer, "Start with the hammer."),
    R::check("Magic key", &G::start_with_magic_key, "Start with the magic key."),
    R::choice("Starting item limit", &G::start_items_limit,
              "Most items the start may hold, ticked ones included (picked at random when more are ticked)."),
    R::heading("Spells"),
    R::check("Shuffle starting spells", &G::shuffle_starting_spells,
             "Each spell not ticked below gets a 25% chance to be known at the start."),
    R::check("Shield", &G::start_with_shield, "Start knowing Shield."),
    R::check("Jump", &G::start_with_jump, "Start knowing Jump."),
    R::check("Life", &G::start_with_life, "Start knowing Life."),
    R::check("Fairy", &G::start_with_fairy, "Start knowing Fairy."),
    R::check("Fire", &G::start_with_fire, "Start knowing Fire (or Dash when Fire is replaced)."),
    R::check("Reflect", &G::start_with_reflect, "Start knowing Reflect."),
    R::check("Spell", &G::start_with_spell, "Start knowing Spell."),
    R::check("Thunder", &G::start_with_thunder, "Start knowing Thunder."),
    R::choice("Starting spell limit", &G::start_spells_limit, "Most spells the start may hold."),
    R::heading("Containers and techniques"),
    R::min_max("Starting heart containers", &G::heart_containers_min, &G::heart_containers_max, 1, 8,
               "Hero starts with a number of heart containers in this range (vanilla 4)."),
    R::min_max("Starting magic containers", &G::magic_containers_min, &G::magic_containers_max, 1, 8,
               "Hero starts with a number of magic containers in this range (vanilla 4)."),
    R::choice("Total heart containers", &G::max_heart_containers,
              "How many heart containers exist. Fewer than the start plus four turns the spare ones into small "
              "items; more turns small items into hearts."),
    R::choice("Starting sword techniques", &G::starting_techs, "Downstab and/or upstab known from the start."),
    R::choice("Starting lives", &G::starting_lives, "Lives at the start and after a game over (vanilla 3)."),
    R::heading("Starting levels"),
    R::range("Attack level", &G::attack_level, 1, 8, "Starting attack level (vanilla 1)."),
    R::range("Magic level", &G::magic_level, 1, 8, "Starting magic level (vanilla 1)."),
    R::range("Life level", &G::life_level, 1, 8, "Starting life level (vanilla 1)."),
    R::heading("Random switches"),
    R::choice("Random switch rate", &G::random_flag_rate, "How likely an option set to Random comes out on."),
    R::check("Allow difficulty levels", &G::share_seed_across_difficulty,
             "Racers share one base seed while picking different difficulty-only options. Recorded in the flags; "
             "vorlen does not yet split the seed by difficulty.").inert(),
};

}  // namespace

// A range such as the starting hearts is one row with two fields, so neither the size nor an index
// of this span can stand for a field number.
std::span<const Rows::Row> rows() { return kRows; }

// The call adds no clamping of its own; values already in the group reach the widgets as they are.
void ui(fl::StartFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::start
