#pragma once
// The "Quality of life" page.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::qol {

using Rows = rando_ui::Rows<fl::QolFlags, fl::BeepThreshold, fl::BeepFrequency>;
inline constexpr const char* kGridId = "rando-qol";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::QolFlags& group);

}  // namespace vl_launcher::rando_ui::qol
