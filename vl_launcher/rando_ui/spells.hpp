#pragma once
// The "Spells" page.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::spells {

using Rows = rando_ui::Rows<fl::SpellFlags, fl::FireOption, fl::FluteWarp>;
inline constexpr const char* kGridId = "rando-spells";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::SpellFlags& group);

}  // namespace vl_launcher::rando_ui::spells
