#pragma once
// The "Items" page: which items are shuffled and how.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::items {

using Rows = rando_ui::Rows<fl::ItemFlags>;
inline constexpr const char* kGridId = "rando-items";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::ItemFlags& group);

}  // namespace vl_launcher::rando_ui::items
