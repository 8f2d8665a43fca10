#pragma once
// The "Overworld" page: map sizes, biomes, climates, connections, hidden places, encounters.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::overworld {

using Rows = rando_ui::Rows<fl::OverworldFlags, fl::ContinentSize, fl::DmSize, fl::MazeSize, fl::Biome, fl::Climate, fl::ContinentConnections, fl::LessImportantLocations, fl::RiverDevilBlocker, fl::EncounterRate>;
inline constexpr const char* kGridId = "rando-overworld";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::OverworldFlags& group);

}  // namespace vl_launcher::rando_ui::overworld
