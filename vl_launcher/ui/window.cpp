#include "vl_launcher/ui/window.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "vl_launcher/ui/enhancements_tab.hpp"
#include "vl_launcher/ui/play_tab.hpp"
#include "vl_launcher/ui/randomizer_tab.hpp"
#include "vl_launcher/ui/widgets.hpp"
#include "vl_launcher/validate.hpp"

namespace vl_launcher::ui {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

constexpr const char* kPlayBarName = "vl-launcher-play";
constexpr const char* kMainName = "vl-launcher-main";
constexpr const char* kPageName = "vl-launcher-page";
constexpr const char* kBodyName = "###vl-launcher-body";
// Keys in the storage of the main window or the page, whichever was drawn: the heights the play
// bar and the tab row took, and whether the page's play bar was given another height than it took.
constexpr ImGuiID kBarNeed = 0x6261726e, kTabsNeed = 0x7461626e, kPageRedo = 0x7265646f;
constexpr ImGuiID kFocusGiven = 0x466f6375;  // key in the play bar's storage: focus given this frame

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// Keeps the player's place in `w`, drawn in this frame (its Begin done), axis by axis. After a
// frame in view, a move is the player's (wheel, scroll bar, keys) and becomes the place, unless it
// is the toolkit's own, down to a nearer end; at another size or content the window is asked to
// the place, or as near it as it now reaches. Back in view, or another window in its place, it is
// asked to the place. Out of view nothing changes: the toolkit, which then takes its content for
// none, may move it.
void keep_place(ImGuiWindow* w, ScrollPlace& place) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!w || w->LastFrameActive != g.FrameCount || w->SkipItems) return;
  const bool back = place.window != w->ID || place.frame != g.FrameCount - 1;
  bool asked = false;
  for (int a = 0; a < 2; ++a) {
    const float now = w->Scroll[a], most = w->ScrollMax[a];
    float target = place.at[a];
    if (!back) {
      const bool cut_short = now < place.last[a] - 0.5f && std::abs(now - most) <= 0.5f;
      if (!place.asked && std::abs(now - place.last[a]) > 0.5f && !cut_short) place.at[a] = now;
      const bool changed = place.size[a] != w->Size[a] || place.content[a] != w->ContentSize[a];
      target = changed ? std::min(place.at[a], most) : now;
    }
    if (std::abs(target - now) > 0.5f) {
      if (a == 0)
        ImGui::SetScrollX(w, target);
      else
        ImGui::SetScrollY(w, target);
      asked = true;
    }
  }
  place.window = w->ID;
  place.frame = g.FrameCount;
  for (int a = 0; a < 2; ++a) {
    place.last[a] = w->Scroll[a];
    place.size[a] = w->Size[a];
    place.content[a] = w->ContentSize[a];
  }
  place.asked = asked;
}

// The last lines of the game in a read-only box at most 150 points high. A new report shows its
// end; then it scrolls as the player moves it (wheel, scroll bar, the cursor after a click into
// it) and stays there (`place`). Reported with its text, and its scroll as "game-log/scroll"
// "{y} of {max}".
void log_box(const std::vector<std::string>& lines, ScrollPlace& place) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  ImGui::PushFont(font(Font::Mono));
  float line_h = ImGui::GetTextLineHeight();
  float rows = float(std::max<size_t>(lines.size(), 4));
  float box_h = rows * line_h + ImGui::GetStyle().FramePadding.y * 2 + 2;
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  ImGui::InputTextMultiline("##game-log", text.data(), text.size() + 1, ImVec2(-FLT_MIN, std::min(150.0f, box_h)),
                            ImGuiInputTextFlags_ReadOnly);
  report("##game-log", {}, text);
  // The box's own scrolled window, begun inside it when in view. A move asked for lands in the
  // next frame, which `needs_another_frame` asks for.
  ImGuiWindow* box = parent->DC.ChildWindows.empty() ? nullptr : parent->DC.ChildWindows.back();
  if (box && box->ParentWindow == parent && box->ChildId == parent->GetID("##game-log")) {
    keep_place(box, place);
    report_part("game-log", "scroll", {}, fmt::format("{:.0f} of {:.0f}", box->Scroll.y, box->ScrollMax.y));
  }
  ImGui::PopFont();
}

// The keyboard focus for an item, given once every window of the frame has been begun (a window
// that appears takes the focus for itself).
struct FocusRequest {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;

  void grant() const {
    if (!id) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(id, window);
    g.NavDisableHighlight = false;  // so Space (and Enter) press it at once
    window->StateStorage.SetBool(kFocusGiven, true);  // drawn focused in the next frame
  }
};

constexpr const char* kPlay = "Play";

bool play_button(LauncherState& state, bool enabled, FocusRequest& focus) {
  bool running = state.running.has_value();
  const char* text = running ? "Game running\xE2\x80\xA6" : kPlay;
  ImVec4 fill = running ? rgb(60, 60, 60) : rgb(40, 110, 60);
  ImGui::PushFont(font(Font::Play));
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(50, 135, 75));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(30, 90, 48));
  // A running game's button keeps its grey exactly; one blocked by problems looks disabled.
  if (running) ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  ImGui::BeginDisabled(!enabled);
  ImVec2 size = ImGui::CalcTextSize(text);
  size = ImVec2(std::max(160.0f, size.x + 20), std::max(44.0f, size.y + 10));
  bool clicked = button(text, size);
  // ImGui 1.86 presses a focused button with Space only; Enter starts the game too.
  if (enabled && ImGui::IsItemFocused() &&
      (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)))
    clicked = true;
  // A window that is still being sized or appearing would take the focus back for itself.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  bool settled = !ImGui::IsWindowAppearing() && window->HiddenFramesCannotSkipItems == 0 &&
                 window->HiddenFramesCanSkipItems == 0;
  if (enabled && state.focus_play && settled) {
    focus = FocusRequest{ImGui::GetItemID(), ImGui::GetCurrentWindow()};
    state.focus_play = false;
  }
  // Focused in the other layout's bar: focused in this one too, once it can be. While a game runs
  // the toolkit keeps the focus on the ID of "Play", the text the button shows again after it.
  if (state.play_focus && state.play_focus != window->ID) {
    if (enabled && settled) {
      focus = FocusRequest{ImGui::GetItemID(), window};
      state.play_focus = window->ID;
    }
  } else {
    state.play_focus = ImGui::GetCurrentContext()->NavId == window->GetID(kPlay) ? window->ID : 0;
  }
  ImGui::EndDisabled();
  if (running) ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::PopFont();
  return clicked && enabled;
}

void tab_bar(LauncherState& state) {
  ImGui::PushFont(font(Font::Tab));
  WrapRow row;
  for (Tab tab : {Tab::Play, Tab::Enhancements, Tab::Randomizer}) {
    std::string text(tab_label(tab, state.settings));
    ImVec2 size = ImGui::CalcTextSize(text.c_str());
    row.next(size.x);
    if (selectable(text.c_str(), state.tab == tab, size)) state.tab = tab;
  }
  ImGui::PopFont();
}

void draw_play_bar(LauncherState& state, ActionSlot& action, FocusRequest& focus) {
  std::vector<std::string> problems = settings::validate(state.settings);
  if (state.status) error(*state.status);
  if (state.settings_notice) warning(*state.settings_notice);
  // No report now: the next one opens at its end.
  if (!state.last_exit || state.last_exit->success) state.report_place = ScrollPlace::end();
  if (state.last_exit && !state.last_exit->success) {
    const game::GameExit& exit = *state.last_exit;
    error(fmt::format("The game stopped ({}).", exit.summary));
    if (exit.reason) error(*exit.reason);  // whole, wrapped: the box below may cut or scroll it away
    if (exit.gpu_hint) error(*exit.gpu_hint);
    if (exit.panic_note) {
      error(*exit.panic_note);
      // The launcher's copies of this game's files, which no later start replaces.
      const auto& native = exit.native_log;
      const auto& output = exit.output_log;
      if (native && output)
        hint(fmt::format("Please attach {} and {} to a bug report.", native->string(), output->string()));
      else if (native || output)
        hint(fmt::format("Please attach {} to a bug report.", (native ? *native : *output).string()));
      if (exit.keep_error)
        error(fmt::format("The game's files could not be kept for a bug report: {}", *exit.keep_error));
    }
    if (!exit.lines.empty()) log_box(exit.lines, state.report_place);
  }
  if (!state.running) {
    if (state.gpu_notice) warning(*state.gpu_notice);
    for (const std::string& p : problems) warning(fmt::format("\xE2\x80\xA2 {}", p));
  }
  space(4);
  bool enabled = !state.running && problems.empty();
  if (play_button(state, enabled, focus)) raise(action, Action::Play);
  const char* close_label = "Close launcher when the game starts";
  float side = ImGui::CalcTextSize(close_label).x + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
  WrapRow row;
  row.next(0);  // the button just drawn
  row.next(side);
  ImGui::BeginGroup();
  check(close_label, state.settings.close_on_start);
  if (state.running) hint("Close the game window to come back here.");
  ImGui::EndGroup();
}

}  // namespace

void play_bar(LauncherState& state, ActionSlot& action) {
  FocusRequest focus;
  draw_play_bar(state, action, focus);
  focus.grant();
}

void play_tab(LauncherState& state, ActionSlot& action) {
  section("Your game file", [&] { rom_section(state, action); });
  section("Display", [&] { display_section(state); });
  section("HD graphics pack (optional)", [&] { hd_section(state, action); });
  section("Players", [&] { players_section(state); });
  space(6);
  if (collapsing("Command line", "command")) command_section(state);
  if (collapsing("Controls", "controls")) controls_section(state, action);
  if (collapsing("Advanced", "advanced")) advanced_section(state, action);
}

namespace {

// The window that measured the last frame's layout: the main window, or the page when it was drawn.
ImGuiWindow* measured_in() {
  for (const char* name : {kMainName, kPageName})
    if (ImGuiWindow* w = ImGui::FindWindowByName(name); w && w->WasActive) return w;
  return nullptr;
}

// The height the current window's content took, its padding included.
float content_height() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  return w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + w->WindowPadding.y * 2;
}

void tab_row(LauncherState& state, ImGuiStorage& measures) {
  tab_bar(state);
  ImGui::Separator();
  measures.SetFloat(kTabsNeed, ImGui::GetCursorPosY());
}

// The current tab's body, one toolkit window in both layouts: a child is named after its parent,
// another window in each, but only the part after "###" makes a window's ID. So what the toolkit
// keeps of it (its scroll, the sections opened) stays through a change of layout, and its scroll
// is kept as the player left it (`body_place`).
void tab_body(LauncherState& state, ActionSlot& action) {
  ImGui::BeginChildEx(kBodyName, ImHashStr(kBodyName), ImVec2(0, 0), false, 0);
  keep_place(ImGui::GetCurrentWindow(), state.body_place);
  switch (state.tab) {
    case Tab::Play:
      play_tab(state, action);
      break;
    case Tab::Enhancements:
      enhancements_tab(state);
      break;
    case Tab::Randomizer:
      randomizer_tab(state, action);
      break;
  }
  space(8);
  ImGui::EndChild();
}

// The play bar along the bottom of the display and the tabs filling the rest.
void fitted_layout(LauncherState& state, ActionSlot& action, FocusRequest& focus) {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(view->WorkPos.x, view->WorkPos.y + view->WorkSize.y), ImGuiCond_Always,
                          ImVec2(0, 1));
  ImGui::SetNextWindowSizeConstraints(ImVec2(view->WorkSize.x, 0), ImVec2(view->WorkSize.x, view->WorkSize.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::Begin(kPlayBarName, nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar();
  // The height ImGui fits this frame is the content's of the previous frame.
  float bar_h = ImGui::GetWindowHeight();
  draw_play_bar(state, action, focus);
  const float bar_need = content_height();
  ImGui::End();

  ImGui::SetNextWindowPos(view->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(view->WorkSize.x, std::max(0.0f, view->WorkSize.y - bar_h)));
  ImGui::Begin(kMainName, nullptr, kPanelFlags);
  ImGuiStorage& measures = *ImGui::GetStateStorage();
  measures.SetFloat(kBarNeed, bar_need);
  tab_row(state, measures);
  tab_body(state, action);
  ImGui::End();
}

// The same layout at the size it needs, on a page that scrolls inside the display.
// `bar_before`: the height the play bar took in the last frame.
void paged_layout(LauncherState& state, ActionSlot& action, FocusRequest& focus, float min_height,
                  float bar_before) {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  constexpr ImGuiWindowFlags kPage = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_HorizontalScrollbar;
  constexpr ImGuiWindowFlags kPart = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysUseWindowPadding;
  ImGui::SetNextWindowPos(view->WorkPos);
  ImGui::SetNextWindowSize(view->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(kPageName, nullptr, kPage);
  ImGui::PopStyleVar();
  keep_place(ImGui::GetCurrentWindow(), state.page_place);
  ImGuiStorage& measures = *ImGui::GetStateStorage();
  const ImVec2 room = ImGui::GetContentRegionAvail();  // less the scrollbars shown
  const ImVec2 page(std::max(room.x, kLayoutMinWidth), std::max(room.y, min_height));
  const float bar_h = std::min(page.y, bar_before);
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  // The play bar first, as in the fitted layout.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + page.y - bar_h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::BeginChild(kPlayBarName, ImVec2(page.x, bar_h), false, kPart);
  ImGui::PopStyleVar();
  draw_play_bar(state, action, focus);
  const float bar_need = content_height();
  ImGui::EndChild();
  measures.SetFloat(kBarNeed, bar_need);
  measures.SetBool(kPageRedo, std::abs(bar_need - bar_h) > 0.5f);

  ImGui::SetCursorScreenPos(origin);
  ImGui::BeginChild(kMainName, ImVec2(page.x, page.y - bar_h), false, kPart);
  tab_row(state, measures);
  tab_body(state, action);
  ImGui::EndChild();
  ImGui::End();
}

}  // namespace

bool needs_another_frame() {
  // A scroll asked for after a window began lands when it begins again.
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && (w->ScrollTarget.x < FLT_MAX || w->ScrollTarget.y < FLT_MAX)) return true;
  if (ImGuiWindow* page = ImGui::FindWindowByName(kPageName); page && page->Active) {
    // ImGui scrolls the page over the content size of the frame before: one of another size
    // moves it (and its place) in the next.
    const ImVec2 drawn(page->DC.CursorMaxPos.x - page->DC.CursorStartPos.x,
                       page->DC.CursorMaxPos.y - page->DC.CursorStartPos.y);
    if (std::abs(std::floor(drawn.x) - page->ContentSize.x) > 0.5f ||
        std::abs(std::floor(drawn.y) - page->ContentSize.y) > 0.5f)
      return true;
    return page->StateStorage.GetBool(kPageRedo);
  }
  ImGuiWindow* bar = ImGui::FindWindowByName(kPlayBarName);
  if (!bar || !bar->WasActive) return false;
  if (bar->StateStorage.GetBool(kFocusGiven)) {
    bar->StateStorage.SetBool(kFocusGiven, false);
    return true;
  }
  float content = bar->DC.CursorMaxPos.y - bar->DC.CursorStartPos.y;
  float want = std::min(content + bar->WindowPadding.y * 2, ImGui::GetMainViewport()->WorkSize.y);
  return std::abs(want - bar->SizeFull.y) > 0.5f;
}

ActionSlot launcher_ui(LauncherState& state) {
  state.poll();
  if (!state.running) state.follow_gpu_guard();
  ActionSlot action;
  FocusRequest focus;
  const ImVec2 room = ImGui::GetMainViewport()->WorkSize;
  const ImGuiWindow* measured = measured_in();
  const float min_height = measured ? measured->StateStorage.GetFloat(kBarNeed) +
                                          measured->StateStorage.GetFloat(kTabsNeed) + kLayoutMinBodyHeight
                                    : 0.0f;
  if (room.x < kLayoutMinWidth || room.y < min_height) {
    paged_layout(state, action, focus, min_height, measured ? measured->StateStorage.GetFloat(kBarNeed) : 0.0f);
  } else {
    fitted_layout(state, action, focus);
  }
  focus.grant();
  return action;
}

}  // namespace vl_launcher::ui
