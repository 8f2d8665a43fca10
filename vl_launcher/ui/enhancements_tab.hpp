#pragma once
// The Enhancements tab's body: the gameplay and display option records of the settings, edited
// in place.
#include "vl_launcher/ui/state.hpp"

namespace vl_launcher::ui {

void enhancements_tab(LauncherState& state);

}  // namespace vl_launcher::ui
