#pragma once
// The "Cosmetics" page: colours, beam sprite, switches, music; and the sprite-patch picker.
#include <span>
#include <string>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::cosmetic {

using Rows = rando_ui::Rows<fl::CosmeticFlags, fl::BeamSprite>;
inline constexpr const char* kGridId = "rando-cosmetic";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::CosmeticFlags& group);

// The sprite-patch picker (grid "rando-sprite"): a text field bound to `sprite_ips`, "Browse…"
// and, while the text is not empty, "Clear". True when "Browse…" was clicked this frame.
bool sprite_patch(std::string& sprite_ips);
inline constexpr const char* kSpriteTooltip =
    "Your own player-sprite patch (.ips made for the original ROM). vorlen ships no sprites. Only its graphics and "
    "Hero's colours are used; anything else in the patch is ignored and reported in the spoiler log.";

}  // namespace vl_launcher::rando_ui::cosmetic
