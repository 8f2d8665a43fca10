#pragma once
// The row widgets every randomizer flag page is built from. A page is one two-column grid; each
// widget draws one row of it: the flag's label in column 1, its control in column 2, the row's
// tooltip on the label and on every control. The widgets edit the record's field in place and
// keep no state; the only cross-field rule is `min_max`'s (the maximum follows the minimum up).
//
// Every control reports itself to the context's `vl_enh_ui::WidgetObserver` (through the launcher's
// `ui::report`): a control under its row label (a check box with state "on"/"off", a slider with its
// number as text, a combo box with its closed text), a `tri` button as "{label}/Off" (…/On,
// …/Random) and a list entry under its own text, both with state "selected" when they are, the
// `min_max` sliders as "{label}/min" and "{label}/max", the column-1 label as "{label}/label", a
// drop pool's check as "{pool}/{label}", and a tooltip, while shown, as "tooltip" with its text.
#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "vl_launcher/rando_ui/labels.hpp"
#include "vl_rando/flags_types.hpp"

namespace vl_launcher::rando_ui {

// Reports the last item under "{label}/{part}".
void report_part(std::string_view label, std::string_view part, std::string_view state = {},
                 std::string_view text = {});
// The last item's tooltip while the pointer rests on it.
void tip(const char* text);

// A two-column grid keyed by `id`, 12 points between the columns and `row_gap` between rows, the
// second column taking the rest of the width; `striped` shades alternate rows. True when its rows
// are to be drawn, then `end_grid`.
bool begin_grid(const char* id, bool striped, float row_gap = 6);
void end_grid();

template <class F>
void grid(const char* id, F&& contents) {
  if (!begin_grid(id, true)) return;
  contents();
  end_grid();
}

// Starts a row: the label (with the tooltip) in column 1, then moves to column 2.
void row_label(const char* label, const char* tooltip);

void heading(const char* text);
// With a `scope` (rows whose labels repeat on one page), reported as "{scope}/{label}".
void check(const char* label, const char* tooltip, bool& value, const char* scope = nullptr);
void tri(const char* label, const char* tooltip, fl::Tri& value);
// A stored value outside [low, high] is moved to the nearest bound when drawn.
void range(const char* label, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high);
void min_max(const char* label, const char* tooltip, uint8_t& min, uint8_t& max, uint8_t low, uint8_t high);
void color(const char* label, const char* tooltip, fl::NesColor& value);

// "Default", "Random", or "$" and the colour number as two upper-case hex digits; the buffer
// holds at least 8 bytes.
const char* color_text(fl::NesColor value, char (&buffer)[8]);

// The combo box of a choice row, `width` points wide, showing `closed`; true while its list is
// open, then entries and `end_choice`. An entry is true when clicked.
bool begin_choice(const char* label, const char* tooltip, const char* closed, float width);
bool choice_entry(const char* text, bool selected);
void end_choice();

// A combo box 220 wide: the label of the current value closed, the offered variants in the given
// order in its list. A value not offered is shown closed with no entry selected, and stays until
// another is picked.
template <class E>
void choice_from(const char* label, const char* tooltip, E& value, std::span<const E> offered) {
  if (!begin_choice(label, tooltip, label_of(value), 220)) return;
  for (E v : offered)
    if (choice_entry(label_of(v), v == value)) value = v;
  end_choice();
}

}  // namespace vl_launcher::rando_ui
