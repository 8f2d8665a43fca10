// An empty Enhancements tab until its body is built.
#include "vl_launcher/ui/enhancements_tab.hpp"

namespace vl_launcher::ui {

void enhancements_tab(LauncherState&) {}

}  // namespace vl_launcher::ui
