// A gameplay-options record with every group active, most options on.
#pragma once

#include "vl_core/enh/enh.hpp"

namespace vl_testkit::enh_options {

// Fills most groups by position, so each braced list relies on the member order in enh.hpp; rando
// is set by name, and its other members stay as constructed. Each call returns a separate record.
inline vl_core::enh::Enhancements every_group() {
  vl_core::enh::Enhancements e;
  e.text = {3, true};
  e.qol = {vl_core::enh::qol::ContinueFrom::Both, 50, true, true, true, true, true};
  e.fixes = {true, true, true, true, true, true};
  e.enemies = {true, true, true, true, true, true, true, true, true, true};
  e.abilities = {true, true, 2, 50, true, true, true, true, true};
  e.rando.seed = 7;
  e.rando.start_attack = 3;
  e.rando.xp_pct = 10;
  e.rando.palette_rando = 2;
  e.rando.item_shuffle = true;
  e.cheats = {true, true, true, true};
  return e;
}

}  // namespace vl_testkit::enh_options
