#include "vl_launcher/ui/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <filesystem>

#include "vl_enh_ui/observer.hpp"

namespace vl_launcher::ui {

namespace {

// Latin-1, the bullet, the ellipsis and the replacement character.
constexpr ImWchar kGlyphs[] = {0x0020, 0x00FF, 0x2022, 0x2022, 0x2026, 0x2026, 0xFFFD, 0xFFFD, 0};
constexpr int kFontCount = 7;

}  // namespace

ImFont* font(Font f) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  int i = int(f);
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
    if (std::filesystem::is_regular_file(path, ec)) f = io.Fonts->AddFontFromFileTTF(path.c_str(), w.size, nullptr, kGlyphs);
    if (!f) {
      ImFontConfig config;
      config.SizePixels = w.size;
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

void report(std::string_view label, std::string_view state, std::string_view text) {
  vl_enh_ui::WidgetObserver* o = vl_enh_ui::observer();
  if (!o) return;
  if (label.starts_with("##")) label.remove_prefix(2);
  else if (auto cut = label.find("##"); cut != std::string_view::npos) label = label.substr(0, cut);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  o->widget(vl_enh_ui::WidgetInfo{.label = label,
                                   .min = ImGui::GetItemRectMin(),
                                   .max = ImGui::GetItemRectMax(),
                                   .disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0,
                                   .state = state,
                                   .text = text});
}

void colored(const ImVec4& color, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  label(text);
  ImGui::PopStyleColor();
}

void label(std::string_view text) {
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
  report(text);
  return clicked;
}

bool check(const char* text, bool& value) {
  bool clicked = ImGui::Checkbox(text, &value);
  report(text, value ? "on" : "off");
  return clicked;
}

bool radio(const char* text, bool active) {
  bool clicked = ImGui::RadioButton(text, active);
  report(text, active || clicked ? "selected" : "");
  return clicked;
}

bool selectable(const char* text, bool selected, ImVec2 size) {
  bool clicked = ImGui::Selectable(text, selected, 0, size);
  report(text, selected || clicked ? "selected" : "");
  return clicked;
}

bool text_field(const char* id, const char* placeholder, std::string& value, float width) {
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

float button_width(const char* text) {
  return ImGui::CalcTextSize(text, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

void WrapRow::next(float width) {
  if (!first_) {
    float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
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
  ImGui::BeginGroup();
  return scope;
}

void end_frame(const FrameScope& f) {
  constexpr float kMargin = 6.0f;
  ImGui::EndGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->WorkRect.Max.x = f.saved_work_max;
  window->ContentRegionRect.Max.x = f.saved_content_max;
  ImVec2 max(f.start.x + f.width, ImGui::GetItemRectMax().y + kMargin);
  const ImGuiStyle& style = ImGui::GetStyle();
  window->DrawList->AddRect(f.start, max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding + 2.0f);
  ImGui::SetCursorScreenPos(f.start);
  ImGui::Dummy(ImVec2(f.width, max.y - f.start.y));
}

}  // namespace vl_launcher::ui
