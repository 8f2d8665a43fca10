/*
 * Draws the flag rows in Dear ImGui's immediate mode: a value is read, shown and changed within
 * one call, so callers pass the live field every frame. A control's row starts in `row_label`,
 * which leaves the cursor in column 2, so it has to run between a successful `begin_grid` and
 * `end_grid`. Tooltips and reports refer to the last item submitted, and so come before the next
 * one is drawn.
 */
#include "vl_launcher/rando_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_enh_ui/observer.hpp"
#include "vl_launcher/ui/widgets.hpp"

namespace vl_launcher::rando_ui {

namespace {

// "{a}/{b}" in a fixed buffer (labels are short; a longer one is cut).
class Joined {
 public:
  Joined(std::string_view a, std::string_view b) {
    // `format_to_n` returns the untruncated length, hence the clamp: a 300-character result gives
    // size 255, with the terminator in the last byte.
    auto r = fmt::format_to_n(buffer_, sizeof buffer_ - 1, "{}/{}", a, b);
    size_ = r.size < sizeof buffer_ - 1 ? r.size : sizeof buffer_ - 1;
    buffer_[size_] = '\0';
  }
  // Points into this object's buffer, so use it only while the `Joined` lives.
  std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[256];
  size_t size_ = 0;
};

constexpr float kSliderWidth = 160;
constexpr float kMinMaxSliderWidth = 100;

// The slider's number, for the report.
struct Number {
  // Three digits and a terminator fill the buffer, enough for a `uint8_t` up to 255.
  explicit Number(unsigned v) { *fmt::format_to_n(text, sizeof text - 1, "{}", v).out = '\0'; }
  char text[4];
};

void slider(const char* id, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high, float width) {
  // Clamping before drawing corrects a stored value even if nobody touches the slider: 9 in a 5 to
  // 7 range becomes 7. `low` must not exceed `high`.
  value = std::clamp(value, low, high);
  ImGui::SetNextItemWidth(width);
  ImGui::SliderScalar(id, ImGuiDataType_U8, &value, &low, &high, "%u", ImGuiSliderFlags_AlwaysClamp);
  tip(tooltip);
}

}  // namespace

void report_part(std::string_view label, std::string_view part, std::string_view state, std::string_view text) {
  if (!vl_enh_ui::observer()) return;
  ui::report(Joined(label, part).view(), state, text);
}

void tip(const char* text) {
  if (!text || !*text || !ImGui::IsItemHovered()) return;
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  ImGui::SetTooltip("%s", text);
  ui::report("tooltip", {}, text);
}

// The padding stays pushed while the grid is open and is popped by `end_grid`; on false it is
// popped here, so `end_grid` must not be called then.
bool begin_grid(const char* id, bool striped, float row_gap) {
  // Cell padding on both sides of each cell makes the gaps.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, row_gap / 2));
  ImGuiTableFlags flags = striped ? ImGuiTableFlags_RowBg : 0;
  if (ImGui::BeginTable(id, 2, flags)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    return true;
  }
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
  report_part(label, "label", {}, label);
  ImGui::TableSetColumnIndex(1);
}

void heading(const char* text) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ImGui::PushFont(ui::font(ui::Font::Strong));
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
  ui::report(text, {}, text);
}

void check(const char* label, const char* tooltip, bool& value, const char* scope) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  // The pushed label keeps this fixed ID distinct from the other rows' check boxes.
  ImGui::Checkbox("##check", &value);
  ImGui::PopID();
  tip(tooltip);
  const char* state = value ? "on" : "off";
  if (scope) {
    report_part(scope, label, state);
  } else {
    ui::report(label, state);
  }
}

void tri(const char* label, const char* tooltip, fl::Tri& value) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  for (fl::Tri v : kAll<fl::Tri>) {
    const char* text = label_of(v);
    // Off begins the run of buttons; the others continue on its line.
    if (v != fl::Tri::Off) ImGui::SameLine();
    // An explicit width is needed because a selectable of width 0 fills the rest of the cell. Text
    // 20 wide with padding 4 gives 28.
    ImVec2 size(ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x, ImGui::GetFrameHeight());
    if (ImGui::Selectable(text, v == value, ImGuiSelectableFlags_None, size)) value = v;
    tip(tooltip);
    ui::report(Joined(label, text).view(), v == value ? "selected" : "", text);
  }
  ImGui::PopID();
}

void range(const char* label, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  slider("##range", tooltip, value, low, high, kSliderWidth);
  ImGui::PopID();
  ui::report(label, {}, Number(value).text);
}

// The final comparison runs after both sliders, so it catches a drag of either: with min 6,
// pulling max down to 3 puts it back to 6. The result stays in range because min is already
// clamped.
void min_max(const char* label, const char* tooltip, uint8_t& min, uint8_t& max, uint8_t low, uint8_t high) {
  row_label(label, tooltip);
  ImGui::PushID(label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("min");
  ImGui::SameLine();
  slider("##min", tooltip, min, low, high, kMinMaxSliderWidth);
  report_part(label, "min", {}, Number(min).text);
  ImGui::SameLine();
  ImGui::TextUnformatted("max");
  ImGui::SameLine();
  slider("##max", tooltip, max, low, high, kMinMaxSliderWidth);
  report_part(label, "max", {}, Number(max).text);
  ImGui::PopID();
  // The minimum is never lowered: a maximum below it comes up to it.
  if (min > max) max = min;
}

// The named kinds return literals and leave the buffer alone; a colour returns `buffer` itself,
// which must outlive the use of the text. Index 10 gives "$0A".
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
  // Lists $00 to $3F after the two named entries.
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
  ui::report(label, open ? "open" : "closed", closed);
  // While the list is open the ID stays pushed for `end_choice` to pop; a closed one has no such
  // call, so it is popped here.
  if (!open) ImGui::PopID();
  return open;
}

// The text is also the entry's ID, so texts within one list must differ. `selected` was worked out
// before the click, so a newly picked entry is reported as selected from the next frame.
bool choice_entry(const char* text, bool selected) {
  ImGui::PushID(text);
  bool clicked = ImGui::Selectable(text, selected);
  ImGui::PopID();
  ui::report(text, selected ? "selected" : "", text);
  return clicked;
}

void end_choice() {
  // The combo's popup is a window with its own ID stack; it has to end first so that `PopID` acts
  // on the stack where `begin_choice` pushed the label.
  ImGui::EndCombo();
  ImGui::PopID();
}

}  // namespace vl_launcher::rando_ui
