#pragma once
// The launcher's widgets: thin wrappers over Dear ImGui that report each drawn widget (label,
// rectangle, state, text) to the context's `vl_enh_ui::WidgetObserver`, the theme's text colours,
// the text styles, and the layout helpers every section uses (wrapping rows, framed groups,
// titled sections).
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vl_launcher::ui {

// Text colours of the dark theme.
inline const ImVec4 kWeakColor{0.50f, 0.50f, 0.50f, 1.0f};     // explanations
inline const ImVec4 kWarningColor{1.0f, 0.56f, 0.0f, 1.0f};    // problems, notices
inline const ImVec4 kErrorColor{1.0f, 0.33f, 0.33f, 1.0f};     // failures

// Text styles, in the order `load_fonts` adds them (DejaVu Sans, Sans Mono).
enum class Font : uint8_t {
  Body,     // 15.5, also buttons
  Heading,  // 20
  Tab,      // 16, the tab bar
  Small,    // 12.5
  Play,     // 22 bold, the Play button
  Mono,     // Sans Mono 13.5
  Strong,   // 15.5 bold
};
// The style's font; the atlas's default font when the launcher's fonts are not loaded (tests).
ImFont* font(Font f);
// Adds the text styles to the atlas; a missing font file falls back to ImGui's own font.
void load_fonts(ImGuiIO& io);
// Style values of the launcher over the dark theme: spacing 8 x 6, widgets 26 high.
void apply_style(ImGuiStyle& style);

// Reports the last item to the observer: "##name" labels under "name", others cut at "##".
void report(std::string_view label, std::string_view state = {}, std::string_view text = {});

// Wrapping text, reported with its text as label.
void label(std::string_view text);
void colored(const ImVec4& color, std::string_view text);
// An explanatory line in the weak text colour.
void hint(std::string_view text);
void warning(std::string_view text);
void error(std::string_view text);
void heading(std::string_view text);
void space(float height);

// True when clicked. Reported with state "" (its disabled flag says the rest).
bool button(const char* label, ImVec2 size = ImVec2(0, 0));
// Reported with state "on" / "off".
bool check(const char* label, bool& value);
// Reported with state "selected" / "".
bool radio(const char* label, bool active);
template <class E>
bool radio_value(const char* label, E& value, E choice) {
  if (!radio(label, value == choice)) return false;
  value = choice;
  return true;
}
// `size` (0, 0): the whole row.
bool selectable(const char* label, bool selected, ImVec2 size = ImVec2(0, 0));
// A one-line text box (`id` like "##rom_path"), greyed `placeholder` while empty; reported with
// its text. `width` <= 0: the rest of the row.
bool text_field(const char* id, const char* placeholder, std::string& value, float width = 0);
// Collapsible section under `id`, closed at start; reported with state "open" / "closed".
bool collapsing(const char* label, const char* id);

// Width of a button with this label (frame padding included).
float button_width(const char* label);

// Places items of a row beside each other while they fit, wrapping to a new line when not.
class WrapRow {
 public:
  void next(float width);

 private:
  bool first_ = true;
};

// The framed group: a 6-point inner margin, the theme's outline; the content spans the width.
struct FrameScope {
  ImVec2 start;
  float width;
  float saved_work_max, saved_content_max;
};
FrameScope begin_frame();
void end_frame(const FrameScope& scope);
template <class F>
void frame(F&& body) {
  FrameScope scope = begin_frame();
  body();
  end_frame(scope);
}

// A titled section: a 6-point space, the title as a heading, then the body in a framed group.
template <class F>
void section(std::string_view title, F&& body) {
  space(6);
  heading(title);
  frame(body);
}

}  // namespace vl_launcher::ui
