// Empty section bodies until the Play tab's sections are built.
#include "vl_launcher/ui/play_tab.hpp"

namespace vl_launcher::ui {

void rom_section(LauncherState&, ActionSlot&) {}
void display_section(LauncherState&) {}
void hd_section(LauncherState&, ActionSlot&) {}
void players_section(LauncherState&) {}
void command_section(LauncherState&) {}
void controls_section(LauncherState&, ActionSlot&) {}
void advanced_section(LauncherState&, ActionSlot&) {}

}  // namespace vl_launcher::ui
