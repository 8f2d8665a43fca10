/*
 * Describes the item shuffle options as a constant table and lets page() draw it against the
 * caller's ItemFlags. The rows hold pointers to members, so the table is shared by every call and
 * all state stays in the flags passed to ui(). Conditions between options are told in the tooltips
 * and are not expressed in the table.
 */
#include "vl_launcher/rando_ui/items.hpp"

namespace vl_launcher::rando_ui::items {

namespace {

using G = fl::ItemFlags;
using R = Rows;

// The rows for spells, sword techniques and town quest items are marked inert, in step with
// tooltips that say the choice is ignored; change the mark and the text together. Mixing needs
// both shuffles and the P-bag caves need the overworld shuffle, but no row here refers to another,
// so the tooltip is where the player learns of it. A tri row offers Off, On and Random, a check
// row only a tick, so the helper has to suit the member's type.
constexpr R::Row kRows[] = {
    R::tri("Shuffle palace items", &G::shuffle_palace_items,
           "The six palace items (and any extra item-room contents) trade places between palaces. Every seed is "
           "checked to be beatable."),
    R::tri("Shuffle overworld items", &G::shuffle_overworld_items,
           "Items in caves, on map tiles, the Maze Island drops and New Kasuto's tower and basement trade places. "
           "Every seed is checked to be beatable."),
    R::tri("Mix overworld and palace items", &G::mix_overworld_and_palace_items,
           "Palace and overworld items share one pool, so any of them can be anywhere. Needs both shuffles on."),
    R::tri("Include P-bag caves", &G::include_pbag_caves,
           "The three P-bag caves join the overworld pool (needs the overworld shuffle)."),
    R::tri("Include spells", &G::include_spells,
           "Wizards give items and spells join the pool. Not available yet: needs a town NPC patch that vorlen does "
           "not have, so this is ignored.").inert(),
    R::tri("Include sword techniques", &G::include_sword_techs,
           "The stab teachers give items and the stabs join the pool. Not available yet (needs the town NPC patch), "
           "so this is ignored.").inert(),
    R::tri("Include town quest items", &G::include_quest_items,
           "Bagu's note, the mirror and the water join the pool. Not available yet (needs the town NPC patch), so "
           "this is ignored.").inert(),
    R::check("Prevent spell item chains", &G::prevent_spell_item_chains,
             "A wizard never asks for a spell item to hand out another spell item. Only matters once town rewards can "
             "be shuffled."),
    R::check("Shuffle small items", &G::shuffle_small_items,
             "Bags, jars and 1-ups in caves and towns trade places, and every palace small item (keys included) is "
             "re-rolled."),
    R::tri("Start with spell items", &G::start_with_spell_items,
           "Start with the trophy, medicine, child, water and mirror; their usual spots get small items instead."),
    R::tri("Shuffle P-bag amounts", &G::shuffle_pbag_amounts,
           "Each P-bag size moves up to two steps on the experience ladder (roughly 20-150, 50-300, 100-500 and "
           "200-1000)."),
    R::tri("Palaces contain extra keys", &G::palaces_contain_extra_keys,
           "Every small item in a palace becomes a key."),
    R::check("Allow duplicate key items", &G::allow_important_item_duplicates,
             "Spare copies of key items (glove, magic key, raft, boots, hammer, flute) may replace small-item spots in "
             "the shuffled pool."),
};

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const Rows::Row> rows() { return kRows; }

void ui(fl::ItemFlags& group) { page(kGridId, rows(), group); }

}  // namespace vl_launcher::rando_ui::items
