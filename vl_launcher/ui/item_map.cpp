/*
 * Gathers one tab-separated line per widget while a frame is drawn and saves them below a header
 * line. The lines share one buffer: widget reports append to it, and flushing writes it out and
 * empties it for the next frame. Reporting a hidden window empties it first, so only the header is
 * written.
 */
#include "vl_launcher/ui/item_map.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "vl_base/file.hpp"

namespace vl_launcher::ui {

std::string escape_field(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Escaping the backslash too keeps the text reversible: a typed backslash and t becomes two
    // backslashes and t, while a real tab becomes one backslash and t.
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void ItemMap::widget(const vl_enh_ui::WidgetInfo& info) {
  // Reported while its window is drawn: the clip rectangle is the one the item was drawn in.
  ImVec2 clip_min = ImGui::GetWindowDrawList()->GetClipRectMin(), clip_max = ImGui::GetWindowDrawList()->GetClipRectMax();
  lines_ += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", escape_field(info.label), info.min.x,
                        info.min.y, info.max.x, info.max.y, info.disabled ? "disabled" : "enabled",
                        escape_field(info.state), escape_field(info.text), info.need_width, clip_min.x, clip_max.x);
}

void ItemMap::flush(bool idle) {
  const ImGuiIO& io = ImGui::GetIO();
  for (bool released : io.MouseReleased) releases_ += released;
  write(idle ? "idle" : "busy");
}

void ItemMap::hidden() {
  lines_.clear();
  write("hidden");
}

void ItemMap::write(std::string_view state) {
  const ImGuiIO& io = ImGui::GetIO();
  // The counter rises before formatting, so the first write says frame 1; hidden writes count too.
  std::string text = fmt::format("frame {} size {} {} pointer {} {} releases {} {}\n", ++frame_, io.DisplaySize.x,
                                 io.DisplaySize.y, io.MousePos.x, io.MousePos.y, releases_, state) +
                     lines_;
  (void)vl_base::file::write_file(file_, text);
  lines_.clear();
}

}  // namespace vl_launcher::ui
