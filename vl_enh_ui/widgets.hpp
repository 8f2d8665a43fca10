#pragma once
// The small widgets the option pages are made of. Each draws into the current ImGui window,
// carries its tooltip (hover text, which ImGui shows only over enabled items) and reports itself
// to the context's `WidgetObserver` under its label.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_enh_ui/observer.hpp"

namespace vl_enh_ui {

// A wrapping label in the weak (dimmed) text colour.
void hint(std::string_view text);

// A heading: one line of text at `kHeadingScale` times the current font size, in the atlas font
// of that size when there is one (the launcher loads one), else the current font scaled.
inline constexpr float kHeadingScale = 20.0f / 15.5f;
void heading(std::string_view text);

// A tooltip showing `text`, wrapped to stay inside the display (the window it belongs to) with
// `kTooltipMargin` points to spare on each side, and at most `kTooltipEms` font sizes wide for
// reading; beside the pointer where a side has room for it, else over it but inside. It replaces
// one shown earlier in the frame and is reported as "tooltip" with its window's rectangle.
inline constexpr float kTooltipMargin = 8.0f;
inline constexpr float kTooltipEms = 35.0f;
void show_tooltip(std::string_view text);

// The tooltip of the last item while the pointer rests on it (none when empty).
void tooltip(const char* text);

// A checkbox bound to `value`; true when clicked. A label wider than the room left on the row
// wraps (`wrapped_check`).
bool check(bool& value, const char* label, const char* tooltip);
// A checkbox whose label wraps at the row's right edge; box and label are one item, and clicking
// either toggles. True when clicked.
bool wrapped_check(bool& value, const char* label);

// One row: the label, then a slider filling the rest of the row; both carry the tooltip. Values
// stay in [low, high] (ImGui clamps once the slider is used); true when the value changed.
bool slider_u8(const char* label, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high);
bool slider_pct(const char* label, const char* tooltip, int8_t& value);  // -25..25, "%" suffix
bool slider_f32(const char* label, const char* tooltip, float& value, float low, float high);  // 3 decimals

// One wrapping row of checkboxes; box i is bit i of `value`, other bits stay as they are.
bool bit_boxes(std::span<const char* const> labels, uint16_t& value, const char* tooltip);

// A row label carrying a tooltip; the widget that follows goes on the same line, or, when the
// label leaves it less than `kRowControlEms` font sizes, on the next line below the wrapped label.
inline constexpr float kRowControlEms = 6.0f;
void row_label(const char* label, const char* tooltip);

// A combo box under the identifier `salt` that fills the rest of the row, showing `preview`
// closed; `index` is the chosen entry. Reported under `label`, each open entry under its name.
// Without `enabled` only the box is disabled; the label keeps its tooltip.
bool combo(const char* label, const char* salt, const char* tooltip, const char* preview,
           std::span<const char* const> names, size_t& index, bool enabled = true);

// The same over an enumeration whose values are the indices of `names`.
template <class E>
bool combo_enum(const char* label, const char* salt, const char* tooltip, std::span<const char* const> names,
                E& value) {
  size_t index = static_cast<size_t>(value);
  const char* preview = index < names.size() ? names[index] : "";
  if (!combo(label, salt, tooltip, preview, names, index)) return false;
  value = static_cast<E>(index);
  return true;
}

// Width a combo box needs to show `preview` whole beside its arrow.
float combo_width(const char* preview);
// Width of a checkbox or a button with `label`, for wrapping rows.
float checkbox_width(const char* label);
float button_width(const char* label);
// Places the next item of a wrapping row: beside the previous one when `width` still fits.
void wrap_next(bool first, float width);

// A framed group spanning the available width: `body` drawn inside the theme's outline with a
// margin of `margin` points on every side; items that fill the row and wrapping text stop at
// the margin (the body is a one-cell table, whose cell is the content region).
template <class F>
void framed(const char* id, float margin, F&& body) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(margin, margin));
  bool open = ImGui::BeginTable(id, 1, ImGuiTableFlags_PadOuterX);
  ImGui::PopStyleVar();
  if (!open) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  body();
  ImGui::EndTable();
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                      ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding + 2.0f);
}

// A collapsible group: a header (closed by default, its open state kept by ImGui under `salt`,
// held open with `force_open`); the body drawn while open, disabled unless `enabled`. A
// disabled scope cannot re-enable what it holds.
template <class F>
void group(const char* header, const char* salt, bool enabled, bool force_open, F&& body) {
  ImGui::PushID(salt);
  if (force_open) ImGui::SetNextItemOpen(true);
  bool open = ImGui::CollapsingHeader(header);
  report(header, open ? "open" : "closed");
  if (open) {
    ImGui::BeginDisabled(!enabled);
    body();
    ImGui::EndDisabled();
  }
  ImGui::PopID();
}

}  // namespace vl_enh_ui
