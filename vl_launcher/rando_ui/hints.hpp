#pragma once
// The "Hints" page.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::hints {

using Rows = rando_ui::Rows<fl::HintFlags, fl::HelpfulHints>;
inline constexpr const char* kGridId = "rando-hints";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::HintFlags& group);

}  // namespace vl_launcher::rando_ui::hints
