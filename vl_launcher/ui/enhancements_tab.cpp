// The Enhancements tab: the shared option groups over the settings' two records.
#include "vl_launcher/ui/enhancements_tab.hpp"

#include "vl_enh_ui/section.hpp"

namespace vl_launcher::ui {

void enhancements_tab(LauncherState& state) {
  settings::Settings& s = state.settings;
  vl_enh_ui::enhancements_section(s.enhancements, s.display_enh,
                                  vl_enh_ui::GroupFlags{.force_open = state.enh_groups_open,
                                                        .gameplay_editable = true,
                                                        .rom_randomized = s.rando.enabled});
}

}  // namespace vl_launcher::ui
