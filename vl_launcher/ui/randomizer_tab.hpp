#pragma once
// The ROM randomizer tab's body: edits `settings.rando` and the flag-string box of the state;
// may raise PickSpoilerPath and PickSpritePatch in the frame's action slot.
#include "vl_launcher/ui/state.hpp"

namespace vl_launcher::ui {

void randomizer_tab(LauncherState& state, ActionSlot& action);

}  // namespace vl_launcher::ui
