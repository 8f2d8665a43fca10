/*
 * Draws the options tab in one pass; as the state line comes before the preset buttons, a press
 * shows in the groups at once but in that line next pass.
 */
#include "vl_enh_ui/section.hpp"

#include <imgui.h>

#include <string>

#include "vl_enh_ui/widgets.hpp"

namespace vl_enh_ui {

void enhancements_section(Enhancements& enh, DisplayEnh& display, const GroupFlags& flags) {
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  heading(kSectionHeading);
  framed("##enh-section", 6.0f, [&] {
    hint(std::string(kSectionIntro) + " " + kIntroDetails);
    hint(gameplay_state(enh));
    preset_buttons(enh, display, flags.gameplay_editable);
    for (size_t i = 0; i < kGroupCount; ++i) group_ui(i, enh, display, flags);
  });
}

}  // namespace vl_enh_ui
