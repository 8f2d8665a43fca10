#pragma once
// The "Start" page: starting items and spells, containers, techniques, lives, levels.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::start {

using Rows = rando_ui::Rows<fl::StartFlags, fl::StartLimit, fl::MaxHearts, fl::StartingTechs, fl::StartingLives, fl::RandomFlagRate>;
inline constexpr const char* kGridId = "rando-start";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::StartFlags& group);

}  // namespace vl_launcher::rando_ui::start
