// The Play tab's "Command line" section: the command the Play button runs, and a copy button.
#include <imgui.h>

#include <string>

#include "vl_launcher/command.hpp"
#include "vl_launcher/ui/play_tab.hpp"
#include "vl_launcher/ui/widgets.hpp"

namespace vl_launcher::ui {

void command_section(LauncherState& state) {
  const settings::Settings& s = state.settings;
  hint("The exact command the Play button runs. Copy it into a script or shortcut.");
  std::string text = command_line(s);
  ImGui::PushFont(font(Font::Mono));
  float height = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2;
  // Read-only: the toolkit never writes into the buffer, it only lets the text be selected.
  ImGui::InputTextMultiline("##command", text.data(), text.size() + 1, ImVec2(-FLT_MIN, height),
                            ImGuiInputTextFlags_ReadOnly);
  report("##command", {}, text);
  ImGui::PopFont();
  if (button("Copy")) ImGui::SetClipboardText(command_line(s).c_str());
}

}  // namespace vl_launcher::ui
