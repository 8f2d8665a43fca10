/*
 * Describes the hint options as a constant table and lets page() draw it against the caller's
 * HintFlags. The rows hold pointers to members, so all state stays in the flags passed to ui().
 */
#include "vl_launcher/rando_ui/hints.hpp"

namespace vl_launcher::rando_ui::hints {

namespace {

using G = fl::HintFlags;
using R = Rows;

// Spoiler seed belongs with the flags because it alters the generated game; whether a log is
// written is a separate choice, as its tooltip tells the player. Keep that distinction when
// rewording it.
constexpr R::Row kRows[] = {
    R::choice("Helpful hints", &G::helpful_hints,
              "Four townsfolk tell you where four important items are (Old Kasuto's wall always has one). By "
              "continent: they name the region only. Towns separate: they name the town or the palace. Other "
              "advice-givers say they know nothing."),
    R::tri("Spell item hints", &G::spell_item_hints,
           "The people who ask for the trophy, medicine, child, water and mirror say what their town's wizard gives; "
           "the two closed stab-teacher doors say what the knight inside teaches."),
    R::tri("Town name hints", &G::town_name_hints, "Each wizard town's sign names what its wizard gives."),
    R::check("Spoiler seed", &G::generate_spoiler,
             "Marks the seed as a spoiler seed; this changes the generated game. The spoiler log itself is chosen "
             "above."),
    R::check("Reveal walkthrough walls", &G::reveal_walkthrough_walls,
             "False walls and floors you can walk through are drawn as plain background, so they show as gaps."),
    R::check("Reveal hidden jars", &G::reveal_hidden_jars,
             "Spots you can strike for a hidden jar (or enemy) show an orange jar."),
};

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const Rows::Row> rows() { return kRows; }

void ui(fl::HintFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::hints
