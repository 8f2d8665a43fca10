#pragma once
// The "Drops" page: three switches and the two drop pools.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::drops {

using Rows = rando_ui::Rows<fl::DropFlags>;
inline constexpr const char* kGridId = "rando-drops";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::DropFlags& group);

// The eight check rows of one pool inside the current grid; each tooltip reads
// "{name} enemies can drop: {item}.".
void pool(const char* name, fl::DropPool& pool);

}  // namespace vl_launcher::rando_ui::drops
