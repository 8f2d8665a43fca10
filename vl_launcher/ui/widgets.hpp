#pragma once
// The launcher's widgets: thin wrappers over Dear ImGui that report each drawn widget (label,
// rectangle, state, text) to the context's `vl_enh_ui::WidgetObserver`, the theme's text colours,
// the text styles, the layout helpers every section uses (wrapping rows, framed groups, titled
// sections, two-column grids) and the grid rows of the randomizer's flag pages.
#include <imgui.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vl_launcher/rando_ui/labels.hpp"
#include "vl_rando/flags_types.hpp"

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

// Reports the last item to the observer: "##name" labels under "name", others cut at "##";
// `need_width`: what its one-line text needs inside it.
void report(std::string_view label, std::string_view state = {}, std::string_view text = {}, float need_width = 0);
// Reports the last item under "{label}/{part}".
void report_part(std::string_view label, std::string_view part, std::string_view state = {},
                 std::string_view text = {});
// The last item's tooltip while the pointer rests on it (`vl_enh_ui::tooltip`: wrapped inside the
// window, reported as "tooltip" with its text). Nothing for a null or empty text.
void tip(const char* text);

// Text drawn whole and wrapped holds at most this many characters: the toolkit draws one text into
// at most 65,536 vertices, 4 a glyph, and a game's output, a file or a path may hold any number.
inline constexpr size_t kDrawnChars = 4096;
// `text`, or when it is longer its first kDrawnChars characters (code points, or bytes that start
// none) marked as cut: "… (cut: N characters in all)". A text that already ends with that mark
// (a line of the report cut when it was read) keeps the length its mark gives.
std::string drawn_text(std::string_view text);

// Wrapping text (`drawn_text` of it), reported with what is drawn as label.
void label(std::string_view text);
void colored(const ImVec4& color, std::string_view text);
// An explanatory line in the weak text colour.
void hint(std::string_view text);
void warning(std::string_view text);
void error(std::string_view text);
void heading(std::string_view text);
void space(float height);

// True when clicked. Reported with state "focused" while it has the keyboard focus, else "".
bool button(const char* label, ImVec2 size = ImVec2(0, 0));
// Reported with state "on" / "off".
bool check(const char* label, bool& value);
// A check box whose long label wraps; clicking the label ticks it too. Reported as one item over
// box and text, with state "on" / "off".
void wrapped_check(const char* label, bool& value);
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
// A combo box under `id` showing `closed`, `width` points wide (0: the layout's width); reported
// with state "open" / "closed" and `closed` as text. True while its list is open, then its
// entries and `ImGui::EndCombo`.
bool combo(const char* id, const char* closed, float width = 0);

// A whole-number slider low..=high showing its value (and `suffix`); reported under `id` with that
// text.
template <class T>
bool int_slider(const char* id, T& value, T low, T high, const char* suffix = "") {
  int v = int(value);
  std::string format = std::string("%d") + suffix;
  bool changed = ImGui::SliderInt(id, &v, int(low), int(high), format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  if (changed) value = T(v);
  report(id, {}, std::to_string(value) + suffix);
  return changed;
}

// Width of a button with this label (frame padding included).
float button_width(const char* label);

// A text field of `width` points (with `tooltip`), less when the row leaves less beside `button`,
// then the button, in one wrapping row; true when the button was clicked.
bool field_and_button(const char* id, const char* placeholder, std::string& value, float width, const char* button,
                      const char* tooltip = nullptr);

inline constexpr const char* kBrowse = "Browse…";
// A text field that leaves room for a "Browse…" button, then the button, in one wrapping row.
// True when the button was clicked.
bool browse_row(const char* id, const char* placeholder, std::string& value);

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

// One line of text aligned with the widgets of its row, not wrapped (a grid's label column sizes
// itself to it); reported with its text as label.
void cell_text(const char* text);
// `cell_text`, the row's widget following on the same line.
void row_label(const char* text);

// A two-column grid: the labels' column as wide as its widest label, the controls' column taking
// the rest of the width.
struct GridStyle {
  bool striped = false;  // alternate rows shaded
  float column_gap = 12;
  float row_gap = 6;
};
// True when its rows are to be drawn, then `end_grid`.
bool begin_grid(const char* id, const GridStyle& style = {});
void end_grid();
template <class F>
void grid(const char* id, const GridStyle& style, F&& rows) {
  if (!begin_grid(id, style)) return;
  rows();
  end_grid();
}

// Starts a grid row: `label` in the first column (with the tooltip), then moves to the second.
void begin_row(const char* label, const char* tooltip = nullptr);
template <class F>
void row(const char* label, F&& control) {
  begin_row(label);
  control();
}
// The same for a row whose control is reported under the row's label: the label itself is
// reported as "{label}/label".
void begin_labelled_row(const char* label, const char* tooltip);
// Starts a grid row with `text` in bold in the first column.
void heading_row(const char* text);

namespace fl = vl_rando::flags;

// The rows of the randomizer's flag pages. Each draws one row of the current grid: the flag's
// label in column 1, its control in column 2, the row's tooltip on the label and on every control.
// They edit the record's field in place and keep no state; the only cross-field rule is
// `min_max_row`'s (the maximum follows the minimum up).
//
// Reports: a control under its row label (a check box with state "on"/"off", a slider with its
// number as text, a combo box with its closed text), a `tri_row` button as "{label}/Off" (…/On,
// …/Random) and a list entry under its own text, both with state "selected" when they are, the
// `min_max_row` sliders as "{label}/min" and "{label}/max", the column-1 label as
// "{label}/label", a drop pool's check as "{pool}/{label}".

// With a `scope` (rows whose labels repeat on one page), reported as "{scope}/{label}".
void check_row(const char* label, const char* tooltip, bool& value, const char* scope = nullptr);
void tri_row(const char* label, const char* tooltip, fl::Tri& value);
// A stored value outside [low, high] is moved to the nearest bound when drawn.
void range_row(const char* label, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high);
void min_max_row(const char* label, const char* tooltip, uint8_t& min, uint8_t& max, uint8_t low, uint8_t high);
void color_row(const char* label, const char* tooltip, fl::NesColor& value);

// "Default", "Random", or "$" and the colour number as two upper-case hex digits; the buffer
// holds at least 8 bytes.
const char* color_text(fl::NesColor value, char (&buffer)[8]);

// The combo box of a choice row, `width` points wide, showing `closed`; true while its list is
// open, then entries and `end_choice`. An entry is true when clicked.
bool begin_choice_row(const char* label, const char* tooltip, const char* closed, float width);
bool choice_entry(const char* text, bool selected);
void end_choice();

// A combo box 220 wide: the label of the current value closed, the offered variants in the given
// order in its list. A value not offered is shown closed with no entry selected, and stays until
// another is picked.
template <class E>
void choice_row(const char* label, const char* tooltip, E& value, std::span<const E> offered) {
  using rando_ui::label_of;
  if (!begin_choice_row(label, tooltip, label_of(value), 220)) return;
  for (E v : offered)
    if (choice_entry(label_of(v), v == value)) value = v;
  end_choice();
}

}  // namespace vl_launcher::ui
