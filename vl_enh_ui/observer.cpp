/*
 * Keeps the widget observer in the current ImGui context's user data and builds each report from
 * the last item ImGui recorded, so a report has to come right after its widget is drawn.
 */
#include "vl_enh_ui/observer.hpp"

#include <imgui_internal.h>

namespace vl_enh_ui {

void set_observer(WidgetObserver* observer) { ImGui::GetIO().UserData = observer; }

WidgetObserver* observer() { return static_cast<WidgetObserver*>(ImGui::GetIO().UserData); }

void report(std::string_view label, std::string_view state, std::string_view text, float need_width) {
  WidgetObserver* o = observer();
  if (!o) return;
  // A label that begins with "##" is reported as empty.
  if (auto cut = label.find("##"); cut != std::string_view::npos) label = label.substr(0, cut);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  bool disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  o->widget(WidgetInfo{label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), disabled, state, text, need_width});
}

}  // namespace vl_enh_ui
