#pragma once
// The "Enemies" page.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::enemies {

using Rows = rando_ui::Rows<fl::EnemyFlags, fl::DripperEnemy, fl::EnemyLife, fl::SwordImmunity, fl::XpEffectiveness>;
inline constexpr const char* kGridId = "rando-enemies";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::EnemyFlags& group);

}  // namespace vl_launcher::rando_ui::enemies
