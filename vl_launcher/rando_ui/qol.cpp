/*
 * Binds the comfort and display switches to a caller's flag group through a constant table, which
 * the shared page code draws in order. The page has no headings, so its rows form one unbroken
 * list.
 */
#include "vl_launcher/rando_ui/qol.hpp"

namespace vl_launcher::rando_ui::qol {

namespace {

using G = fl::QolFlags;
using R = Rows;

// The two beep rows pass no list and offer the whole kAll of their enumerations. The two inert
// rows still write their fields, so a choice made there stays in the group although its tooltip
// says it has no effect.
constexpr R::Row kRows[] = {
    R::check("Fast text", &G::fast_text, "Dialog boxes open and print without the letter-by-letter delay."),
    R::check("Bug fixes", &G::bug_fixes,
             "Fix small original bugs: the 300-point enemies really give 300 (not 301), and defeating Horsehead no "
             "longer clears an item held in another enemy slot."),
    R::check("Remove flashing", &G::remove_flashing,
             "The screen does not flash when Hero dies or on the game-over screen; one steady colour is shown "
             "instead."),
    R::check("Dark Thunderbird room", &G::darken_thunderbird,
             "No Thunder screen flash while Thunderbird is in the room (helps with photosensitivity)."),
    R::check("Updated HUD", &G::updated_hud,
             "The status bar shows lives, keys and crystals. Not available yet: the original status bar is kept.")
        .inert(),
    R::check("Steady HUD on lag", &G::disable_hud_lag,
             "The status bar does not flash on lag frames. Not available yet.")
        .inert(),
    R::check("Fast spell casting", &G::fast_spell_casting,
             "Select casts the selected spell again without reopening the pause menu."),
    R::check("Up+Select on controller 1", &G::up_a_on_controller_1,
             "Holding Up+Select on the first controller opens the save prompt, like Up+A on the second controller "
             "(which still works)."),
    R::choice("Low-health beep at", &G::beep_threshold, "How low the life bar must be before the warning beep starts."),
    R::choice("Low-health beep speed", &G::beep_frequency, "How often the warning beeps, or Off for no beep at all."),
};

}  // namespace

// Labels and tooltips reached through this span are string literals, so callers may keep the
// pointers.
std::span<const Rows::Row> rows() { return kRows; }

// Edits go straight into the group, so a caller that wants to undo them must keep its own copy
// first.
void ui(fl::QolFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::qol
