#pragma once
// The bodies of the Play tab's sections. Each draws into the current ImGui window, edits the
// state's settings in place and, where it has buttons that need files, folders or programs,
// raises the request in the frame's action slot. The window draws the headings and collapsibles.
#include "vl_launcher/ui/state.hpp"

namespace vl_launcher::ui {

void rom_section(LauncherState& state, ActionSlot& action);       // "Your game file"
void display_section(LauncherState& state);                       // "Display"
void hd_section(LauncherState& state, ActionSlot& action);        // "HD graphics pack (optional)"
void players_section(LauncherState& state);                       // "Players"
void command_section(LauncherState& state);                       // "Command line"
void controls_section(LauncherState& state, ActionSlot& action);  // "Controls"
void advanced_section(LauncherState& state, ActionSlot& action);  // "Advanced"

}  // namespace vl_launcher::ui
