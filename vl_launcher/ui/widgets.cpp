/*
 * Draws the launcher's widgets with Dear ImGui and tells an observer, when one is set, what was
 * drawn and in what state. A widget is drawn first and reported next, since report() takes its
 * rectangle from the last item. Grid rows put a label in the first column and leave the cursor in
 * the second for the control. Where a begin_ function returns a bool, the matching end_ call
 * belongs only to the true case. Rows that may not fit go through WrapRow.
 */
#include "vl_launcher/ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>

#include "vl_base/text.hpp"
#include "vl_enh_ui/observer.hpp"
#include "vl_enh_ui/widgets.hpp"
#include "vl_launcher/game.hpp"

namespace vl_launcher::ui {

namespace {

// Latin-1, the bullet, the ellipsis and the replacement character.
constexpr ImWchar kGlyphs[] = {0x0020, 0x00FF, 0x2022, 0x2022, 0x2026, 0x2026, 0xFFFD, 0xFFFD, 0};
// load_fonts() must leave exactly this many fonts, in the order of `Font`, because font() checks
// the count and indexes by the enumerator.
constexpr int kFontCount = 7;

constexpr float kBrowseRoom = 96.0f;  // a text field leaves this much of the row to its button

// "{a}/{b}" in a fixed buffer (labels are short; a longer one is cut).
class Joined {
 public:
  Joined(std::string_view a, std::string_view b) {
    // r.size is the length the whole text needs, not what was written: 300 characters still give a
    // size_ of 255 and leave room for the terminator.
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

// The slider's number, for the report.
struct Number {
  // Three digits and the terminator: 255, the highest a uint8_t holds, just fits.
  explicit Number(unsigned v) { *fmt::format_to_n(text, sizeof text - 1, "{}", v).out = '\0'; }
  char text[4];
};

// `width`, or what is left of the row when that is less.
float fitted(float width) { return std::max(1.0f, std::min(width, ImGui::GetContentRegionAvail().x)); }

void slider(const char* id, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high, float width) {
  // Done before drawing, so a stored value out of range is corrected by being shown, even when
  // nobody touches the slider.
  value = std::clamp(value, low, high);
  ImGui::SetNextItemWidth(fitted(width));
  ImGui::SliderScalar(id, ImGuiDataType_U8, &value, &low, &high, "%u", ImGuiSliderFlags_AlwaysClamp);
  tip(tooltip);
}

// The label column sizes itself to its widest label, up to what leaves the controls this much
// (never below two fifths of the grid); a longer label wraps.
constexpr float kControlRoom = 232;

// The first column of a new grid row: `label` with the tooltip, not yet reported.
void row_start(const char* label, const char* tooltip) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  const float grid = ImGui::GetCurrentTable()->WorkRect.GetWidth();
  // A grid of 500 gives max(200, 268) = 268 for the label; one of 300 gives max(120, 68) = 120.
  const float limit = std::max(grid * 0.4f, grid - kControlRoom);
  ImGui::AlignTextToFramePadding();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + limit);
  ImGui::TextUnformatted(label);
  ImGui::PopTextWrapPos();
  tip(tooltip);
}

}  // namespace

ImFont* font(Font f) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  int i = int(f);
  // Another count means load_fonts() has not filled the atlas; the current font then stands in.
  if (atlas->Fonts.Size == kFontCount && i < atlas->Fonts.Size) return atlas->Fonts[i];
  return ImGui::GetFont();
}

void load_fonts(ImGuiIO& io) {
  const char* dir = "/usr/share/fonts/truetype/dejavu/";
  struct Want {
    const char* file;
    float size;
  };
  const Want wants[kFontCount] = {
      {"DejaVuSans.ttf", 15.5f},     {"DejaVuSans.ttf", 20.0f},      {"DejaVuSans.ttf", 16.0f},
      {"DejaVuSans.ttf", 12.5f},     {"DejaVuSans-Bold.ttf", 22.0f}, {"DejaVuSansMono.ttf", 13.5f},
      {"DejaVuSans-Bold.ttf", 15.5f}};
  io.Fonts->Clear();
  for (const Want& w : wants) {
    std::string path = std::string(dir) + w.file;
    std::error_code ec;
    ImFont* f = nullptr;
    // The file is looked for first because Dear ImGui asserts on a font file it cannot open.
    // kGlyphs must outlive the call: the atlas keeps the pointer until it is built.
    if (std::filesystem::is_regular_file(path, ec)) f = io.Fonts->AddFontFromFileTTF(path.c_str(), w.size, nullptr, kGlyphs);
    if (!f) {
      ImFontConfig config;
      config.SizePixels = w.size;
      // A default font at the same size keeps the place, so the later entries do not move down an
      // index.
      io.Fonts->AddFontDefault(&config);
    }
  }
  io.FontDefault = io.Fonts->Fonts[0];
}

void apply_style(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  // 15.5-point text + 2 x 5.25 = 26-point widgets.
  style.FramePadding = ImVec2(10.0f, 5.25f);
}

void report(std::string_view label, std::string_view state, std::string_view text, float need_width) {
  vl_enh_ui::WidgetObserver* o = vl_enh_ui::observer();
  if (!o) return;
  // "##rom" is reported as "rom" and "Browse##rom" as "Browse".
  if (label.starts_with("##")) label.remove_prefix(2);
  else if (auto cut = label.find("##"); cut != std::string_view::npos) label = label.substr(0, cut);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  o->widget(vl_enh_ui::WidgetInfo{.label = label,
                                   .min = ImGui::GetItemRectMin(),
                                   .max = ImGui::GetItemRectMax(),
                                   .disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0,
                                   .state = state,
                                   .text = text,
                                   .need_width = need_width});
}

void report_part(std::string_view label, std::string_view part, std::string_view state, std::string_view text) {
  if (!vl_enh_ui::observer()) return;
  // The joined text lives in a temporary that lasts until report() returns, so the view stays good
  // for the call and no longer.
  report(Joined(label, part).view(), state, text);
}

void tip(const char* text) { vl_enh_ui::tooltip(text); }

void colored(const ImVec4& color, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  label(text);
  ImGui::PopStyleColor();
}

std::string drawn_text(std::string_view text) {
  // A line the report cut already says how long it was.
  const auto marked = game::split_cut_mark(text);
  const std::string_view body = marked ? marked->first : text;
  size_t chars = 0, cut = 0;
  for (size_t p = 0; p < body.size(); ++chars) {
    // The byte offset where character number kDrawnChars starts, counted from zero: the bytes
    // before it hold exactly that many characters.
    if (chars == kDrawnChars) cut = p;
    (void)vl_base::text::utf8_next(body, p);
  }
  if (chars <= kDrawnChars) return std::string(text);
  // An earlier mark's length wins over `chars`, which counts only what the first cut left.
  return std::string(body.substr(0, cut)) + game::cut_mark(marked ? marked->second : chars);
}

void label(std::string_view text) {
  // Declared outside the block because `text` may point into it until the end of the function.
  std::string cut;
  if (text.size() > kDrawnChars) {  // fewer bytes are fewer characters
    cut = drawn_text(text);
    text = cut;
  }
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  report(text, {}, text);
}

void hint(std::string_view text) { colored(kWeakColor, text); }
void warning(std::string_view text) { colored(kWarningColor, text); }
void error(std::string_view text) { colored(kErrorColor, text); }

void heading(std::string_view text) {
  ImGui::PushFont(font(Font::Heading));
  label(text);
  ImGui::PopFont();
}

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

bool button(const char* text, ImVec2 size) {
  bool clicked = ImGui::Button(text, size);
  // The wanted width is reported whatever `size` was, which lets an observer tell a squeezed
  // button from one that fits.
  report(text, ImGui::IsItemFocused() ? "focused" : "", {}, button_width(text));
  return clicked;
}

bool check(const char* text, bool& value) {
  bool clicked = ImGui::Checkbox(text, &value);
  report(text, value ? "on" : "off");
  return clicked;
}

void wrapped_check(const char* text, bool& value) {
  vl_enh_ui::wrapped_check(value, text);
  report(text, value ? "on" : "off");
}

bool radio(const char* text, bool active) {
  bool clicked = ImGui::RadioButton(text, active);
  // A click counts as selected at once, though the caller can change its own value only after this
  // returns.
  report(text, active || clicked ? "selected" : "");
  return clicked;
}

bool selectable(const char* text, bool selected, ImVec2 size) {
  bool clicked = ImGui::Selectable(text, selected, 0, size);
  report(text, selected || clicked ? "selected" : "");
  return clicked;
}

bool text_field(const char* id, const char* placeholder, std::string& value, float width) {
  // A width of zero or less fills the row: ImGui takes a negative width as a distance from the
  // right edge.
  ImGui::SetNextItemWidth(width > 0 ? width : -FLT_MIN);
  bool changed = ImGui::InputTextWithHint(id, placeholder, &value);
  report(id, ImGui::IsItemActive() ? "editing" : "", value);
  return changed;
}

bool collapsing(const char* text, const char* id) {
  ImGui::PushID(id);
  bool open = ImGui::CollapsingHeader(text);
  report(text, open ? "open" : "closed");
  ImGui::PopID();
  return open;
}

bool combo(const char* id, const char* closed, float width) {
  // Without a positive width, one set by the caller or the default applies. EndCombo() is the
  // caller's to call, and only when this returns true.
  if (width > 0) ImGui::SetNextItemWidth(fitted(width));
  bool open = ImGui::BeginCombo(id, closed);
  report(id, open ? "open" : "closed", closed, vl_enh_ui::combo_width(closed));
  return open;
}

float button_width(const char* text) {
  return ImGui::CalcTextSize(text, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool field_and_button(const char* id, const char* placeholder, std::string& value, float width,
                      const char* button_label, const char* tooltip) {
  constexpr float kNarrowest = 80;
  const float beside = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x - button_width(button_label);
  // With a width of 300, a spacing of 8 and a button of 90: 400 points of room give a field of
  // 300, 200 give 102, and 150 give 80, where the button no longer fits and goes below.
  const float field = std::max(std::min(width, beside), std::min(width, kNarrowest));
  WrapRow row;
  row.next(field);
  // fitted() has the last word when the room is under 80. The result is dropped: an edit shows in
  // `value`, and only the button's click is returned.
  text_field(id, placeholder, value, fitted(field));
  tip(tooltip);
  row.next(button_width(button_label));
  return button(button_label);
}

bool browse_row(const char* id, const char* placeholder, std::string& value) {
  WrapRow row;
  // With a spacing of 8 the button stays on the line up to a width of 88; a wider one goes below.
  float width = std::max(ImGui::GetContentRegionAvail().x - kBrowseRoom, 1.0f);
  row.next(width);
  text_field(id, placeholder, value, width);
  row.next(button_width(kBrowse));
  return button(kBrowse);
}

void WrapRow::next(float width) {
  // Must be called just before each item: the rectangle read here is that of the item drawn last,
  // which has to be the row's own.
  if (!first_) {
    float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    // The row's right edge: the window's content region, or the grid cell's.
    float limit = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
    if (right <= limit) ImGui::SameLine();
  }
  first_ = false;
}

// The group's content region is narrowed by the margin while it is drawn, so widgets that fill
// the row, wrapped text and wrapping rows all stop 6 points inside the outline.
FrameScope begin_frame() {
  constexpr float kMargin = 6.0f;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImVec2 start = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  FrameScope scope{start, width, window->WorkRect.Max.x, window->ContentRegionRect.Max.x};
  float right = start.x + width - kMargin;
  window->WorkRect.Max.x = right;
  window->ContentRegionRect.Max.x = right;
  ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
  // The group makes everything drawn until end_frame() one item, whose bottom edge gives the
  // height of the outline.
  ImGui::BeginGroup();
  return scope;
}

void end_frame(const FrameScope& f) {
  // Must equal the margin in begin_frame(), or the outline is uneven.
  constexpr float kMargin = 6.0f;
  ImGui::EndGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->WorkRect.Max.x = f.saved_work_max;
  window->ContentRegionRect.Max.x = f.saved_content_max;
  ImVec2 max(f.start.x + f.width, ImGui::GetItemRectMax().y + kMargin);
  const ImGuiStyle& style = ImGui::GetStyle();
  window->DrawList->AddRect(f.start, max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding + 2.0f);
  // The cursor goes back to the corner and one item as large as the outline is laid there, so what
  // follows starts below it. A group that ends at 150 in a frame started at 100 gives a bottom of
  // 156 and a height of 56.
  ImGui::SetCursorScreenPos(f.start);
  ImGui::Dummy(ImVec2(f.width, max.y - f.start.y));
}

void cell_text(const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  report(text, {}, text);
}

void row_label(const char* text) {
  cell_text(text);
  ImGui::SameLine();
}

bool begin_grid(const char* id, const GridStyle& style) {
  // Cell padding on both sides of each cell makes the gaps.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(style.column_gap / 2, style.row_gap / 2));
  bool open = ImGui::BeginTable(id, 2, style.striped ? ImGuiTableFlags_RowBg : ImGuiTableFlags_None);
  ImGui::PopStyleVar();
  if (!open) return false;
  // With no width given, a fixed column takes that of its contents and the stretched one gets the
  // rest.
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void end_grid() { ImGui::EndTable(); }

void begin_row(const char* label, const char* tooltip) {
  row_start(label, tooltip);
  report(label, {}, label);
  ImGui::TableNextColumn();
}

void begin_labelled_row(const char* label, const char* tooltip) {
  row_start(label, tooltip);
  // Reported as "{label}/label", which leaves the plain name for the row's control; begin_row()
  // gives it to the label itself.
  report_part(label, "label", {}, label);
  ImGui::TableNextColumn();
}

void heading_row(const char* text) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::PushFont(font(Font::Strong));
  cell_text(text);
  ImGui::PopFont();
}

void check_row(const char* label, const char* tooltip, bool& value, const char* scope) {
  begin_labelled_row(label, tooltip);
  // Each row's box is "##check", so the label on the ID stack is what tells them apart.
  ImGui::PushID(label);
  ImGui::Checkbox("##check", &value);
  ImGui::PopID();
  tip(tooltip);
  const char* state = value ? "on" : "off";
  if (scope) {
    report_part(scope, label, state);
  } else {
    report(label, state);
  }
}

void tri_row(const char* label, const char* tooltip, fl::Tri& value) {
  begin_labelled_row(label, tooltip);
  ImGui::PushID(label);
  WrapRow buttons;
  for (fl::Tri v : rando_ui::kAll<fl::Tri>) {
    const char* text = rando_ui::label_of(v);
    // A Selectable without a width would take the whole row, and the buttons could not stand side
    // by side.
    ImVec2 size(ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x, ImGui::GetFrameHeight());
    buttons.next(size.x);
    if (ImGui::Selectable(text, v == value, ImGuiSelectableFlags_None, size)) value = v;
    tip(tooltip);
    report_part(label, text, v == value ? "selected" : "", text);
  }
  ImGui::PopID();
}

void range_row(const char* label, const char* tooltip, uint8_t& value, uint8_t low, uint8_t high) {
  begin_labelled_row(label, tooltip);
  ImGui::PushID(label);
  slider("##range", tooltip, value, low, high, kSliderWidth);
  ImGui::PopID();
  report(label, {}, Number(value).text);
}

void min_max_row(const char* label, const char* tooltip, uint8_t& min, uint8_t& max, uint8_t low, uint8_t high) {
  begin_labelled_row(label, tooltip);
  ImGui::PushID(label);
  // Both halves on one line while they fit at full width; else the maximum goes below.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float half = ImGui::CalcTextSize("max").x + spacing + kMinMaxSliderWidth;
  WrapRow halves;
  halves.next(half);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("min");
  ImGui::SameLine();
  slider("##min", tooltip, min, low, high, kMinMaxSliderWidth);
  report_part(label, "min", {}, Number(min).text);
  halves.next(half);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("max");
  ImGui::SameLine();
  slider("##max", tooltip, max, low, high, kMinMaxSliderWidth);
  report_part(label, "max", {}, Number(max).text);
  ImGui::PopID();
  // The minimum is never lowered: a maximum below it comes up to it.
  if (min > max) max = min;
}

// Returns a literal or `buffer` itself, so the buffer must live as long as the result is used.
// Index 15 gives "$0F".
const char* color_text(fl::NesColor value, char (&buffer)[8]) {
  switch (value.kind) {
    case fl::NesColor::Kind::Default: return "Default";
    case fl::NesColor::Kind::Random: return "Random";
    case fl::NesColor::Kind::Color: break;
  }
  *fmt::format_to_n(buffer, sizeof buffer - 1, "${:02X}", value.index).out = '\0';
  return buffer;
}

void color_row(const char* label, const char* tooltip, fl::NesColor& value) {
  char closed[8];
  if (!begin_choice_row(label, tooltip, color_text(value, closed), 120)) return;
  auto entry = [&](fl::NesColor v) {
    char text[8];
    if (choice_entry(color_text(v, text), v == value)) value = v;
  };
  entry(fl::NesColor{});
  entry(fl::NesColor::random());
  for (uint8_t i = 0; i < 64; ++i) entry(fl::NesColor::color(i));
  end_choice();
}

bool begin_choice_row(const char* label, const char* tooltip, const char* closed, float width) {
  begin_labelled_row(label, tooltip);
  ImGui::PushID(label);
  ImGui::SetNextItemWidth(fitted(width));
  // As many entries shown as fit, so that most lists need no scrolling.
  bool open = ImGui::BeginCombo("##choice", closed, ImGuiComboFlags_HeightLargest);
  tip(tooltip);
  report(label, open ? "open" : "closed", closed, vl_enh_ui::combo_width(closed));
  // Closed: nothing is left for end_choice() to undo, so the ID is popped here and the caller must
  // not call it.
  if (!open) ImGui::PopID();
  return open;
}

bool choice_entry(const char* text, bool selected) {
  ImGui::PushID(text);
  bool clicked = ImGui::Selectable(text, selected);
  ImGui::PopID();
  report(text, selected ? "selected" : "", text);
  return clicked;
}

void end_choice() {
  // The order matters: the open list is a window of its own, and the row's ID sits on the stack of
  // the window around it.
  ImGui::EndCombo();
  ImGui::PopID();
}

}  // namespace vl_launcher::ui
