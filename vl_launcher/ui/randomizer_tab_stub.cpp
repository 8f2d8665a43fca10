// An empty randomizer tab until its body is built.
#include "vl_launcher/ui/randomizer_tab.hpp"

namespace vl_launcher::ui {

void randomizer_tab(LauncherState&, ActionSlot&) {}

}  // namespace vl_launcher::ui
