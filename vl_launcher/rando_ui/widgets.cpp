#include "vl_launcher/rando_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_enh_ui/observer.hpp"

namespace vl_launcher::rando_ui {

namespace {

// "{a}/{b}" in a fixed buffer (labels are short; a longer one is cut).
class Joined {
 public:
  Joined(std::string_view a, std::string_view b) {
    auto r = fmt::format_to_n(buffer_, sizeof buffer_ - 1, "{}/{}", a, b);
    size_ = r.size < sizeof buffer_ - 1 ? r.size : sizeof buffer_ - 1;
    buffer_[size_] = '\0';
  }
  std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[256];
  size_t size_ = 0;
};

constexpr float kSliderWidth = 160;
constexpr float kMinMaxSliderWidth = 100;

void slider(const char* id, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high, float width) {
  value = std::clamp(value, low, high);
  ImGui::SetNextItemWidth(width);
  ImGui::SliderScalar(id, ImGuiDataType_U8, &value, &low, &high, "%u", ImGuiSliderFlags_AlwaysClamp);
  tip(tooltip);
}

}  // namespace

void report_value(std::string_view label, std::string_view text, bool selected) {
  if (auto* o = dynamic_cast<ValueObserver*>(vl_enh_ui::observer())) o->value(ValueInfo{label, text, selected});
}

void report_part(std::string_view label, std::string_view part) {
  if (!vl_enh_ui::observer()) return;
  vl_enh_ui::report(Joined(label, part).view());
}

void tip(const char* text) {
  if (!text || !*text || !ImGui::IsItemHovered()) return;
  ImGui::SetTooltip("%s", text);
  report_value("tooltip", text);
}

bool begin_grid(const char* id, bool striped) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
  ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | (striped ? ImGuiTableFlags_RowBg : 0);
  if (ImGui::BeginTable(id, 2, flags)) return true;
  ImGui::PopStyleVar();
  return false;
}

void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void row_label(const char* label, const char* tooltip) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  tip(tooltip);
  report_part(label, "label");
  ImGui::TableSetColumnIndex(1);
}

void heading(const char* text) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  // Strong: the text drawn twice, one point apart.
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::TextUnformatted(text);
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 1, at.y), ImGui::GetColorU32(ImGuiCol_Text), text);
  vl_enh_ui::report(text);
}

void check(const char* label, const char* tooltip, bool& value, const char* scope) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  ImGui::Checkbox("##check", &value);
  ImGui::PopID();
  tip(tooltip);
  if (scope) {
    report_part(scope, label);
  } else {
    vl_enh_ui::report(label);
  }
}

void tri(const char* label, const char* tooltip, fl::Tri& value) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  for (fl::Tri v : kAll<fl::Tri>) {
    const char* text = label_of(v);
    if (v != fl::Tri::Off) ImGui::SameLine();
    ImVec2 size(ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x, ImGui::GetFrameHeight());
    if (ImGui::Selectable(text, v == value, ImGuiSelectableFlags_None, size)) value = v;
    tip(tooltip);
    Joined name(label, text);
    vl_enh_ui::report(name.view());
    report_value(name.view(), text, v == value);
  }
  ImGui::PopID();
}

void range(const char* label, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  slider("##range", tooltip, value, low, high, kSliderWidth);
  ImGui::PopID();
  vl_enh_ui::report(label);
}

void min_max(const char* label, const char* tooltip, uint8_t& min, uint8_t& max, uint8_t low, uint8_t high) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("min");
  ImGui::SameLine();
  slider("##min", tooltip, min, low, high, kMinMaxSliderWidth);
  report_part(label, "min");
  ImGui::SameLine();
  ImGui::TextUnformatted("max");
  ImGui::SameLine();
  slider("##max", tooltip, max, low, high, kMinMaxSliderWidth);
  report_part(label, "max");
  ImGui::PopID();
  // The minimum is never lowered: a maximum below it comes up to it.
  if (min > max) max = min;
}

const char* color_text(fl::NesColor value, char (&buffer)[8]) {
  switch (value.kind) {
    case fl::NesColor::Kind::Default: return "Default";
    case fl::NesColor::Kind::Random: return "Random";
    case fl::NesColor::Kind::Color: break;
  }
  *fmt::format_to_n(buffer, sizeof buffer - 1, "${:02X}", value.index).out = '\0';
  return buffer;
}

void color(const char* label, const char* tooltip, fl::NesColor& value) {
  char closed[8];
  if (!begin_choice(label, tooltip, color_text(value, closed), 120)) return;
  auto entry = [&](fl::NesColor v) {
    char text[8];
    if (choice_entry(color_text(v, text), v == value)) value = v;
  };
  entry(fl::NesColor{});
  entry(fl::NesColor::random());
  for (uint8_t i = 0; i < 64; ++i) entry(fl::NesColor::color(i));
  end_choice();
}

bool begin_choice(const char* label, const char* tooltip, const char* closed, float width) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  ImGui::SetNextItemWidth(width);
  // As many entries shown as fit, so that most lists need no scrolling.
  bool open = ImGui::BeginCombo("##choice", closed, ImGuiComboFlags_HeightLargest);
  tip(tooltip);
  vl_enh_ui::report(label);
  report_value(label, closed);
  if (!open) ImGui::PopID();
  return open;
}

bool choice_entry(const char* text, bool selected) {
  ImGui::PushID(text);
  bool clicked = ImGui::Selectable(text, selected);
  ImGui::PopID();
  vl_enh_ui::report(text);
  report_value(text, text, selected);
  return clicked;
}

void end_choice() {
  ImGui::EndCombo();
  ImGui::PopID();
}

}  // namespace vl_launcher::rando_ui
