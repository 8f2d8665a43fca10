#pragma once
// One pass of the options overlay inside the redraw: the editable view of the live settings,
// and carrying a changed view back to the game, the display, the configuration and the window.
#include "vl_native/overlay.hpp"

namespace vl_native::app {

class Handler;

// The running mode (1 with an online link, 2 while a movie plays, else 0), fullscreen, integer
// scaling, the configuration's fast-forward and focus settings, the features' enhancements, the
// display's effects and columns, and whether the ROM is randomized.
overlay::OverlayOptions overlay_view(const Handler& h);

// Applies what changed; a configuration change marks the overlay's settings changed, a
// fullscreen change switches the window.
void apply_overlay_view(Handler& h, const overlay::OverlayOptions& before, const overlay::OverlayOptions& after);

}  // namespace vl_native::app
