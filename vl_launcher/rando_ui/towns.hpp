#pragma once
// The "Towns" page.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::towns {

using Rows = rando_ui::Rows<fl::TownFlags>;
inline constexpr const char* kGridId = "rando-towns";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::TownFlags& group);

}  // namespace vl_launcher::rando_ui::towns
