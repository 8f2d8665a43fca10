#pragma once
// The "Palaces" page: layout, rooms, gameplay.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::palaces {

using Rows = rando_ui::Rows<fl::PalaceFlags, fl::PalaceStyle, fl::PalaceLength, fl::BossRoomsExit, fl::DarkHeroDistance, fl::ItemRoomCount, fl::PalaceDropStyle>;
inline constexpr const char* kGridId = "rando-palaces";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::PalaceFlags& group);

}  // namespace vl_launcher::rando_ui::palaces
