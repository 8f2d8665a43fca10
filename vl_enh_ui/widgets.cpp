/*
 * Draws the settings-style widgets on Dear ImGui: wrapped text, tooltips, and labelled rows
 * holding checkboxes, sliders and combos. Controls take the caller's value by reference, edit it
 * in place during the frame and return whether the user acted on it, so no state is kept here
 * between frames. Most widgets end by passing their label and shown value to report(), and a
 * tooltip hands its rectangle to the observer, if there is one. Order matters throughout, since
 * tooltip() and wrap_next() read ImGui's last submitted item and must directly follow it.
 */
#include "vl_enh_ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vl_enh_ui {

// The text goes to ImGui as a begin and end pair, so the view needs no terminating null and a
// percent sign prints as itself.
void hint(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  report(text, {}, text);
}

void heading(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  float size = ImGui::GetFontSize() * kHeadingScale;
  // A font already loaded within 0.05 pixels of the heading size is used as it is; only without
  // one is the current font scaled.
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    if (std::fabs(font->FontSize - size) < 0.05f) {
      ImGui::PushFont(font);
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextUnformatted(begin, end);
      ImGui::PopTextWrapPos();
      ImGui::PopFont();
      report(text, {}, text);
      return;
    }
  }
  ImFont* font = ImGui::GetFont();
  ImVec2 at = ImGui::GetCursorScreenPos();
  // Wrapped to the row like a label.
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
  ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), begin, end, wrap);
  // Drawing through the draw list neither moves the cursor nor grows the content, so this reserves
  // the measured extent; without it the next widget would overlap the heading.
  ImGui::Dummy(extent);
  report(text, {}, text);
}

namespace {

// ImGui puts a tooltip beside the pointer on a side with room for it; with no such side it puts
// it at the pointer whatever part that leaves off the display. There the position that keeps a
// tooltip of `size` inside instead (ImGui's fallback for popups); none where ImGui's own holds.
std::optional<ImVec2> position_inside(ImVec2 size) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // With the keyboard or a gamepad navigating, ImGui places the tooltip by the focused item, not
  // the pointer.
  if (!g.NavDisableHighlight && g.NavDisableMouseHover && g.NavWindow) return std::nullopt;  // keyboard navigation
  const ImVec2 at = ImGui::IsMousePosValid(&g.IO.MousePos) ? g.IO.MousePos : g.MouseLastValidPos;
  const ImRect outer = ImGui::GetPopupAllowedExtentRect(ImGui::GetCurrentWindow());
  const bool small_cursor = !g.NavDisableHighlight && g.NavDisableMouseHover &&
                            !(g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableSetMousePos);
  const float reach = small_cursor ? 16 : 24 * g.Style.MouseCursorScale;
  // The area the tooltip must not cover. For a pointer at (100, 100) with a cursor scale of 1 it
  // spans 84 to 124 across and 92 to 124 down.
  const ImRect avoid(at.x - 16, at.y - 8, at.x + reach, at.y + (small_cursor ? 8 : reach));
  ImGuiDir side = ImGuiDir_None;
  ImGui::FindBestWindowPosForPopupEx(at, size, &side, outer, avoid, ImGuiPopupPositionPolicy_Tooltip);
  if (side != ImGuiDir_None) return std::nullopt;
  // Pulls the far edge in first, then the near one: at x 780, 200 wide, on an area ending at 800,
  // the tooltip starts at 600. One larger than the area keeps its left and top edges visible.
  return ImVec2(std::max(std::min(at.x + size.x, outer.Max.x) - size.x, outer.Min.x),
                std::max(std::min(at.y + size.y, outer.Max.y) - size.y, outer.Min.y));
}

}  // namespace

void show_tooltip(std::string_view text) {
  // The window is the text wrapped at `width` with the window padding around it.
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const float room = ImGui::GetIO().DisplaySize.x - 2 * (kTooltipMargin + padding.x);
  // Never less than one font size: on a very narrow display `room` can be negative, and ImGui
  // takes a wrap width of zero or less as no wrapping.
  const float width = std::max(std::min(ImGui::GetFontSize() * kTooltipEms, room), ImGui::GetFontSize());
  const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width);
  // The position applies to the next window begun, so the size has to be worked out from the text
  // beforehand.
  if (auto at = position_inside(ImVec2(extent.x + 2 * padding.x, extent.y + 2 * padding.y)))
    ImGui::SetNextWindowPos(*at);
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  // Read before EndTooltip, while the tooltip is still the current window.
  if (WidgetObserver* o = observer()) {
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    o->widget(WidgetInfo{"tooltip", pos, ImVec2(pos.x + size.x, pos.y + size.y), false, {}, text});
  }
  ImGui::EndTooltip();
}

// Speaks for the last item submitted; a null or empty text shows nothing. ImGui doesn't count a
// disabled item as hovered here.
void tooltip(const char* text) {
  if (text && *text && ImGui::IsItemHovered()) show_tooltip(text);
}

// The checkbox flips the value itself, while a click on the separate label text has to flip it by
// hand. The label serves as the ID scope, so several "##check" boxes can share a window.
bool wrapped_check(bool& value, const char* label) {
  ImGui::PushID(label);
  bool clicked = ImGui::Checkbox("##check", &value);
  const ImVec2 box_min = ImGui::GetItemRectMin();
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::PushTextWrapPos(0.0f);
  // Leaves out an ID suffix: "Mute##2" shows as "Mute".
  ImGui::TextUnformatted(label, ImGui::FindRenderedTextEnd(label));
  ImGui::PopTextWrapPos();
  if (ImGui::IsItemClicked()) {
    value = !value;
    clicked = true;
  }
  ImGui::PopID();
  const ImVec2 text_max = ImGui::GetItemRectMax();
  // Goes back over what was drawn so that the caller's hover test and wrap_next() see the whole
  // widget, not just its text.
  ImGui::SetCursorScreenPos(box_min);
  ImGui::Dummy(ImVec2(text_max.x - box_min.x, text_max.y - box_min.y));  // one item over box and label
  return clicked;
}

bool check(bool& value, const char* label, const char* tip) {
  bool clicked = checkbox_width(label) <= ImGui::GetContentRegionAvail().x ? ImGui::Checkbox(label, &value)
                                                                           : wrapped_check(value, label);
  tooltip(tip);
  report(label, value ? "on" : "off");
  return clicked;
}

// Leaves the cursor where the control belongs: beside the label if the label, the spacing and a
// minimum control width fit, otherwise on the line below the wrapped label.
void row_label(const char* label, const char* tip) {
  const float needs = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().ItemSpacing.x +
                      ImGui::GetFontSize() * kRowControlEms;
  if (needs <= ImGui::GetContentRegionAvail().x) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    tooltip(tip);
    ImGui::SameLine();
    return;
  }
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(label);
  ImGui::PopTextWrapPos();
  tooltip(tip);
}

namespace {

// `value`, `low` and `high` must point to the type that `type` names. The clamp flag also holds
// numbers typed in with Ctrl+click to the range.
bool slider(const char* label, const char* tip, ImGuiDataType type, void* value, const void* low,
            const void* high, const char* format) {
  row_label(label, tip);
  ImGui::PushID(label);
  ImGui::SetNextItemWidth(-FLT_MIN);
  bool changed = ImGui::SliderScalar("##slider", type, value, low, high, format, ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopID();
  tooltip(tip);
  char shown[32];
  // Widened to what the format expects of a variadic argument, so an int8_t of -5 with "%d%%"
  // gives "-5%".
  switch (type) {
    case ImGuiDataType_U8: std::snprintf(shown, sizeof shown, format, unsigned(*static_cast<uint8_t*>(value))); break;
    case ImGuiDataType_S8: std::snprintf(shown, sizeof shown, format, int(*static_cast<int8_t*>(value))); break;
    default: std::snprintf(shown, sizeof shown, format, double(*static_cast<float*>(value))); break;
  }
  report(label, {}, shown);
  return changed;
}

}  // namespace

bool slider_u8(const char* label, const char* tip, uint8_t& value, uint8_t low, uint8_t high) {
  return slider(label, tip, ImGuiDataType_U8, &value, &low, &high, "%u");
}

bool slider_pct(const char* label, const char* tip, int8_t& value) {
  const int8_t low = -25, high = 25;
  return slider(label, tip, ImGuiDataType_S8, &value, &low, &high, "%d%%");
}

bool slider_f32(const char* label, const char* tip, float& value, float low, float high) {
  return slider(label, tip, ImGuiDataType_Float, &value, &low, &high, "%.3f");
}

float checkbox_width(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
         ImGui::CalcTextSize(label, nullptr, true).x;
}

float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Call between two items, with the width of the one to come. A previous item ending at 300,
// spacing of 8 and a width of 100 make 408; past a limit of 400, the next item starts a new line.
void wrap_next(bool first, float width) {
  if (first) return;
  float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
  // The content region's edge, which a table cell or a column moves in.
  float limit = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  if (right <= limit) ImGui::SameLine();
}

// Box i stands for bit i, and labels past the sixteenth are ignored. Ticking box 1 on 0b0101 gives
// 0b0111; bits without a label keep their value.
bool bit_boxes(std::span<const char* const> labels, uint16_t& value, const char* tip) {
  bool changed = false;
  for (size_t i = 0; i < labels.size() && i < 16; ++i) {
    wrap_next(i == 0, checkbox_width(labels[i]));
    bool on = (value >> i) & 1;
    if (check(on, labels[i], tip)) {
      value = uint16_t(on ? value | (1u << i) : value & ~(1u << i));
      changed = true;
    }
  }
  return changed;
}

float combo_width(const char* preview) {
  return ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize(preview, nullptr, true).x + ImGui::GetFrameHeight();
}

// The label's tip still shows on a disabled combo, as the label is submitted before BeginDisabled.
// `salt` sets the ID apart from other combos in the window.
bool combo(const char* label, const char* salt, const char* tip, const char* preview,
           std::span<const char* const> names, size_t& index, bool enabled) {
  row_label(label, tip);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(salt);
  ImGui::SetNextItemWidth(-FLT_MIN);
  bool open = ImGui::BeginCombo("##combo", preview);
  tooltip(tip);
  report(label, open ? "open" : "closed", preview, combo_width(preview));
  bool changed = false;
  if (open) {
    for (size_t i = 0; i < names.size(); ++i) {
      // Lets two entries share a name without sharing an ID.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(names[i], i == index)) {
        // Choosing the entry already selected counts as no change.
        changed = i != index;
        index = i;
      }
      report(names[i], i == index ? "selected" : "");
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::EndDisabled();
  return changed;
}

}  // namespace vl_enh_ui
