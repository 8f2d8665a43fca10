/*
 * Turns the palace options into a constant table and draws it over a caller's flag group. Two
 * style lists feed the first two choice rows, while the other choice rows take their full kAll
 * list. page() opens the grid and draw_rows() picks a widget by the type held in each row's
 * variant, then passes it the bound member of the group. Rows marked inert() take the same path
 * and stay bound to their fields; the mark only changes their tooltip. Nothing is cached between
 * calls, so the group passed in is the sole source of the values shown.
 */
#include "vl_launcher/rando_ui/palaces.hpp"

namespace vl_launcher::rando_ui::palaces {

namespace {

using G = fl::PalaceFlags;
using R = Rows;
using S = fl::PalaceStyle;

// Palaces 1-6 offer every style but the plain Random; the Great Palace neither Vanilla-weighted,
// Mirror nor the two per-palace randoms.
constexpr S kNormalStyles[] = {S::Vanilla, S::Shuffled,      S::Sequential,         S::RandomWalk,
                               S::VanillaWeighted, S::Tower, S::Mirror,             S::Reconstructed,
                               S::ReconstructedLoopy, S::Chaos, S::RandomAll,       S::RandomPerPalace};
// Nine entries against twelve for palaces 1-6, with eight in common; plain Random is the one found
// only here. Both style fields use the same enumeration, so swapping the two lists in the table
// would still compile and would offer Mirror or Vanilla-weighted for the Great Palace. A style
// added to the enumeration appears in neither menu until it is put in these lists by hand.
constexpr S kGreatStyles[] = {S::Vanilla,       S::Shuffled,           S::Sequential, S::RandomWalk, S::Tower,
                              S::Reconstructed, S::ReconstructedLoopy, S::Chaos,      S::Random};

// inert() returns a changed copy and leaves its row as it was, so it has to be chained onto the
// expression that fills the table. For "Harder Carock", draw_rows() builds the tooltip "Carock
// fires varied beams. Not implemented yet.", a line break and kNoEffectNote, in a string that
// lives until the widget call has returned. The row still edits hard_bosses, so the choice is kept
// in the group. "Palaces to complete" binds two fields in one row, with 0 and 6 as the limits
// handed to the widget. The two Thunderbird switches can both be set, as the table excludes no
// combination.
constexpr R::Row kRows[] = {
    R::heading("Layout"),
    R::choice("Palace style", &G::normal_style, std::span<const S>(kNormalStyles),
              "How palaces 1-6 are built from the rooms in your ROM. Vanilla keeps them; Vanilla shuffle swaps rooms "
              "that connect the same way; the others build new palaces room by room: Reconstructed (free graph), "
              "Loopy (no dead ends, loops), Chaos (some one-way passages), Random walk, Vanilla-weighted, Sequential, "
              "Tower (mostly elevators) and Mirror (symmetric map). Random picks never choose Loopy or Chaos."),
    R::choice("Great Palace style", &G::gp_style, std::span<const S>(kGreatStyles),
              "How the Great Palace is built from its own rooms (same styles; no Vanilla-weighted or Mirror)."),
    R::choice("Palace length", &G::normal_length,
              "Room count of palaces 1-6: Short 50-65%, Medium 60-80%, Full 85-115% (vanilla length for Vanilla and "
              "Vanilla shuffle), Random 50-115% of the vanilla count. Vanilla-based styles are shortened by splicing "
              "out straight rooms."),
    R::choice("Great Palace length", &G::gp_length,
              "Room count of the Great Palace (same choices, at most 61 rooms)."),
    R::choice("Boss rooms exit to", &G::boss_rooms_exit,
              "Whether walking right out of a boss room leaves the palace or leads to more palace (the statue in "
              "front of the exit is removed). Not for Vanilla, Vanilla shuffle or Tower palaces."),
    R::choice("Minimum path to Dark Hero", &G::dark_hero_min_distance,
              "Fewest rooms between the Great Palace entrance and Dark Hero (8, 12, or 20; 16 for Reconstructed). "
              "Generated Great Palaces only."),
    R::choice("Item rooms per palace", &G::item_rooms_per_palace,
              "How many item rooms each palace has. Extra item rooms are copies of other palaces' item rooms; Random "
              "shows 1 to 3 depending on length (Vanilla style keeps at most 1, Vanilla shuffle 2). Palaces keep at "
              "least one when palace items are not shuffled."),
    R::choice("Drops connect to", &G::drop_style,
              "Where the rooms below a hole must lead back to: the entrance, the entrance or a boss room, either "
              "(Balanced picks per palace), or anywhere."),
    R::min_max("Palaces to complete", &G::palaces_to_complete_min, &G::palaces_to_complete_max, 0, 6,
               "Crystals to place before the Great Palace opens (vanilla 6); one number is rolled between the two."),
    R::heading("Rooms"),
    R::check("Random styles allow vanilla", &G::random_styles_allow_vanilla,
             "Random styles may pick Vanilla or Vanilla shuffle."),
    R::check("No duplicate rooms (layout)", &G::no_duplicate_rooms_by_layout,
             "In generated palaces, no two rooms of a palace share a layout."),
    R::check("No duplicate rooms (layout and enemies)", &G::no_duplicate_rooms_by_enemies,
             "In generated palaces, no two rooms of a palace share a layout and enemy set."),
    R::tri("Include original rooms", &G::include_vanilla_rooms,
           "Use the rooms from your ROM in generated palaces. Without a room pack this stays on.").inert(),
    R::tri("Include extra rooms (set A)", &G::include_extra_rooms_a,
           "Rooms from a room pack you supply. vorlen ships no room packs, and loading packs is not implemented "
           "yet.")
        .inert(),
    R::tri("Include extra rooms (set B)", &G::include_extra_rooms_b,
           "Rooms from a second room pack you supply (not implemented yet).").inert(),
    R::check("Blocking rooms anywhere", &G::blocking_rooms_in_any_palace,
             "Rooms built around an ability (jump, fairy, glove, stabs) may appear in any palace instead of only where "
             "that ability is expected."),
    R::check("Remove long dead ends", &G::remove_long_dead_ends,
             "Leave out long dead-end rooms (needs room-pack tags; no effect on the original rooms).").inert(),
    R::check("Include expert rooms", &G::include_expert_rooms,
             "Harder rooms join the pool (needs room-pack tags; no effect on the original rooms).").inert(),
    R::heading("Gameplay"),
    R::check("Restart at palaces", &G::restart_at_palaces_on_game_over,
             "A game over (or Up+A) restarts at the palace entrance. Not implemented yet.").inert(),
    R::tri("50/50 statues", &G::global_5050_jar_drop,
           "Statues alternate between a red jar and a red Iron Knuckle. Not implemented yet.").inert(),
    R::check("Reduce dripper variance", &G::reduce_dripper_variance,
             "A blue drip is guaranteed after a run of red ones. Not implemented yet.").inert(),
    R::check("Random boss item drop", &G::randomize_boss_item_drop,
             "Bosses drop a random small item instead of a key. Not implemented yet.").inert(),
    R::check("Harder Carock", &G::hard_bosses, "Carock fires varied beams. Not implemented yet.").inert(),
    R::tri("Thunderbird required", &G::thunderbird_required,
           "Dark Hero can only be reached past Thunderbird (generated Great Palaces are built that way)."),
    R::check("Remove Thunderbird", &G::remove_thunderbird,
             "No Thunderbird in the Great Palace (ignored when Thunderbird is required or the Great Palace is "
             "Vanilla)."),
    R::check("Aggressive Thunderbird", &G::aggressive_thunderbird,
             "Thunderbird starts weaker and in its aggressive phase (applied by the enemies module)."),
    R::check("Change palace palettes", &G::change_palace_palettes,
             "New brick, window and curtain colours for every palace."),
};

}  // namespace

// Returns a view and not a copy, so repeated calls give the same rows at the same addresses. The
// array itself stays private to this file, and the const element type keeps callers from
// relabelling or rebinding a row.
std::span<const Rows::Row> rows() { return kRows; }

// The group type must match the one in the Rows alias: the member pointers in the table belong to
// fl::PalaceFlags and cannot be applied to another page's group. kGridId names this page's grid
// and differs from the ids of the other pages.
void ui(fl::PalaceFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::palaces
