#pragma once
// The "Levels and stats" page: experience, level caps, effectiveness.
#include <span>

#include "vl_launcher/rando_ui/rows.hpp"

namespace vl_launcher::rando_ui::stats {

using Rows = rando_ui::Rows<fl::StatsFlags, fl::AttackEffectiveness, fl::MagicEffectiveness, fl::LifeEffectiveness>;
inline constexpr const char* kGridId = "rando-stats";

// The page's rows, top to bottom.
std::span<const Rows::Row> rows();
// Draws the page; every edit lands in `group` at once.
void ui(fl::StatsFlags& group);

}  // namespace vl_launcher::rando_ui::stats
