#pragma once
// A hook that sees every widget of the option pages as it is drawn: its label, its rectangle on
// the screen and whether it was disabled. Tests find widgets by label through it, and the
// launcher's item map feeds from it. The observer lives in `ImGuiIO::UserData` (never a global),
// so each GUI context has its own; with none installed, reporting does nothing.
#include <imgui.h>

#include <string_view>

namespace vl_enh_ui {

struct WidgetInfo {
  std::string_view label;  // the visible text, without any "##" identifier part
  ImVec2 min, max;         // screen rectangle in points
  bool disabled = false;   // drawn inside a disabled scope
  std::string_view state = {};  // e.g. "on" / "off" for a check box, "selected"; empty when none
  std::string_view text = {};   // a text field's content, a label's text; empty when none
  float need_width = 0;         // the width its one-line text needs inside it; 0 when it wraps or has none
};

class WidgetObserver {
 public:
  virtual ~WidgetObserver() = default;
  virtual void widget(const WidgetInfo& info) = 0;
};

// Installs `observer` (or none) in the current context's `ImGuiIO::UserData`.
void set_observer(WidgetObserver* observer);
WidgetObserver* observer();

// Reports the last item drawn under `label` (text after "##" is cut off), with its state ("on",
// "open", "selected", …) and the text it shows, where it has them.
void report(std::string_view label, std::string_view state = {}, std::string_view text = {}, float need_width = 0);

}  // namespace vl_enh_ui
