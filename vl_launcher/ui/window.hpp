#pragma once
// One frame of the launcher window: the play bar along the bottom edge, the tab bar and the
// scrolled body of the current tab above it; all of it on a scrolled page when the window is
// smaller than the layout needs.
#include "vl_launcher/ui/state.hpp"

namespace vl_launcher::ui {

inline constexpr float kPlayRedrawMs = 250;  // redraw interval while a game runs
// The narrowest the layout is drawn, and the least height of a tab's body under the tab row: in a
// window smaller than that (with the play bar and the tab row) the whole layout scrolls.
inline constexpr float kLayoutMinWidth = 440;
inline constexpr float kLayoutMinBodyHeight = 120;

// Polls the game, draws the whole window over the display and returns the action raised, if any.
// Call between ImGui::NewFrame and ImGui::Render.
ActionSlot launcher_ui(LauncherState& state);

// After a frame: whether one more is needed to show it right: the play bar's size still differs
// from its content's (ImGui fits a window to what the previous frame drew), the Play button was
// just given the focus, or a window was asked to scroll after it began.
bool needs_another_frame();

// The bodies, for tests that draw one alone.
void play_bar(LauncherState& state, ActionSlot& action);
void play_tab(LauncherState& state, ActionSlot& action);

}  // namespace vl_launcher::ui
