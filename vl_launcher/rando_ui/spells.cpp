/*
 * Maps the spell options to widgets through a constant table and lets the shared page code draw it
 * over the caller's flag group. The table stores no values, so the group alone decides what is
 * shown.
 */
#include "vl_launcher/rando_ui/spells.hpp"

namespace vl_launcher::rando_ui::spells {

namespace {

using G = fl::SpellFlags;
using R = Rows;

// Tri rows bind an fl::Tri and check rows a bool, and the typed member pointers make the compiler
// reject a row of the wrong kind. Rows do not react to each other, so "Dash always on" can be set
// whatever "Fire spell" says.
constexpr R::Row kRows[] = {
    R::check("Shuffle Life refill", &G::shuffle_life_refill,
             "The Life spell heals 1 to 5 bars instead of 3 (one amount per seed)."),
    R::tri("Shuffle spell locations", &G::shuffle_spell_locations,
           "Wizards teach different spells. The spell menu follows the towns (Rauru's spell is first), and the costs "
           "move with the spells. Off when spells are in the item pool."),
    R::tri("No magic container requirements", &G::disable_magic_container_requirements,
           "Wizards teach without checking magic containers (vanilla: the town number, 1 for Rauru up to 8 for Old "
           "Kasuto)."),
    R::tri("Randomize Spell spell enemy", &G::randomize_spell_spell_enemy,
           "The Spell spell turns enemies into another small enemy instead of a Bot."),
    R::tri("Swap upstab and downstab", &G::swap_up_and_down_stab,
           "Mido teaches upstab and Darunia downstab. Off when sword techniques are in the item pool."),
    R::choice("Fire spell", &G::fire_option,
              "Normal; linked (casting Fire also casts a random other spell, and the other way round); or replaced by "
              "Dash (double running speed while active, no fireballs)."),
    R::check("Jump always on", &G::jump_always_on, "Hero always jumps as high as with the Jump spell."),
    R::check("Dash always on", &G::dash_always_on, "Hero always runs at Dash speed (twice the normal speed)."),
    R::check("Permanent sword beam", &G::permanent_beam_sword, "The sword beam fires at any health."),
    R::choice("Flute warp", &G::flute_warp,
              "Not implemented yet: the option is kept in flag strings but has no effect.").inert(),
};

}  // namespace

// Gives the table in drawing order, with the inert flute warp row included and marked by
// no_effect.
std::span<const Rows::Row> rows() { return kRows; }

// Needs a group that can be modified, since the widgets write through references to its members.
void ui(fl::SpellFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::spells
