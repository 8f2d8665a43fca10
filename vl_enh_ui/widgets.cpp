#include "vl_enh_ui/widgets.hpp"

#include <cmath>
#include <cstdio>

namespace vl_enh_ui {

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
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    if (std::fabs(font->FontSize - size) < 0.05f) {
      ImGui::PushFont(font);
      ImGui::TextUnformatted(begin, end);
      ImGui::PopFont();
      report(text, {}, text);
      return;
    }
  }
  ImFont* font = ImGui::GetFont();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
  ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), begin, end);
  ImGui::Dummy(extent);
  report(text, {}, text);
}

void tooltip(const char* text) {
  if (text && *text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

bool check(bool& value, const char* label, const char* tip) {
  bool clicked = ImGui::Checkbox(label, &value);
  tooltip(tip);
  report(label, value ? "on" : "off");
  return clicked;
}

void row_label(const char* label, const char* tip) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  tooltip(tip);
  ImGui::SameLine();
}

namespace {

bool slider(const char* label, const char* tip, ImGuiDataType type, void* value, const void* low,
            const void* high, const char* format) {
  row_label(label, tip);
  ImGui::PushID(label);
  ImGui::SetNextItemWidth(-FLT_MIN);
  bool changed = ImGui::SliderScalar("##slider", type, value, low, high, format, ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopID();
  tooltip(tip);
  char shown[32];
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

void wrap_next(bool first, float width) {
  if (first) return;
  float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
  // The content region's edge, which a table cell or a column moves in.
  float limit = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  if (right <= limit) ImGui::SameLine();
}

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

bool combo(const char* label, const char* salt, const char* tip, const char* preview,
           std::span<const char* const> names, size_t& index, bool enabled) {
  row_label(label, tip);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(salt);
  ImGui::SetNextItemWidth(-FLT_MIN);
  bool open = ImGui::BeginCombo("##combo", preview);
  tooltip(tip);
  report(label, open ? "open" : "closed", preview);
  bool changed = false;
  if (open) {
    for (size_t i = 0; i < names.size(); ++i) {
      ImGui::PushID(int(i));
      if (ImGui::Selectable(names[i], i == index)) {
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
