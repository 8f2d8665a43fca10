/*
 * Draws the Play tab's sections straight from the settings on each frame and writes edits back at
 * once. A value changed by one widget therefore shapes the widgets after it in the same pass: the
 * widescreen choice reveals two more boxes, the player mode picks the rows below it, and the sync
 * mode limits the delay. Buttons that need a dialog, a folder or a rescan only raise an action for
 * the caller to carry out. The graphics pack section also keeps state between frames: the
 * custom-folder flag and the last answer about the chosen folder.
 */
#include "vl_launcher/ui/play_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>
#include <utility>

#include "vl_base/text.hpp"
#include "vl_launcher/game.hpp"
#include "vl_launcher/packs.hpp"
#include "vl_launcher/validate.hpp"
#include "vl_launcher/ui/widgets.hpp"

namespace vl_launcher::ui {

namespace fs = std::filesystem;
using settings::Multiplayer;
using settings::NetMode;
using settings::Settings;
using settings::Widescreen;
using vl_base::text::trim;

// Declared ahead because players_section calls it above its definition.
void online_fields(Settings& s);

namespace {

constexpr const char* kCustomFolder = "Custom folder…";

// For display only: the results go into hints and labels and are not turned back into paths.
std::string path_text(const fs::path& p) { return game::decode_lossy(p.native()); }

struct Choice {
  const char* label;
  Widescreen value;
};
// The Off entry must stay first, because widescreen_label falls back to entry 0 for a value that
// is not in the table.
constexpr Choice kWidescreen[] = {{"Off (original 4:3)", Widescreen::Off},
                                  {"16:10", Widescreen::W16x10},
                                  {"16:9", Widescreen::W16x9},
                                  {"21:9 ultrawide", Widescreen::W21x9}};

const char* widescreen_label(Widescreen w) {
  for (const Choice& c : kWidescreen)
    if (c.value == w) return c.label;
  return kWidescreen[0].label;
}

// The pack whose root folder is `chosen`, first in scan order.
const settings::PackEntry* pack_at(const std::vector<settings::PackEntry>& packs, std::string_view chosen) {
  // An empty setting means no pack, so it is answered before any path comparison. A pointer
  // returned from the loop refers into the caller's list and holds only until that list changes.
  if (chosen.empty()) return nullptr;
  fs::path p{std::string(chosen)};
  for (const auto& pack : packs)
    if (same_path(pack.root, p)) return &pack;
  return nullptr;
}

// The chooser shows the listed pack the setting names, else none or a custom folder.
std::string_view hd_chooser_label(const LauncherState& st) {
  std::string_view chosen = trim(st.settings.hd_pack);
  // The flag is tested before the path, so the chooser stays on the custom entry while the path is
  // still blank or happens to match a listed pack. Without this order, picking the custom entry
  // with a blank path would show "None" again.
  if (st.hd_custom) return kCustomFolder;
  if (chosen.empty()) return "None";
  const settings::PackEntry* pack = pack_at(st.packs, chosen);
  return pack ? std::string_view(pack->name) : std::string_view(kCustomFolder);
}

}  // namespace

void rom_section(LauncherState& state, ActionSlot& action) {
  Settings& s = state.settings;
  ImGui::PushID("rom");
  if (browse_row("##rom_path", "Path to your game .nes file", s.rom_path)) raise(action, Action::PickRom);
  hint("Use your own copy of the game (USA) as a .nes file. The launcher only remembers where it is. The file is "
       "never copied or uploaded.");
  ImGui::PopID();
}

void display_section(LauncherState& state) {
  Settings& s = state.settings;
  grid("display-grid", {.row_gap = 8}, [&] {
    row("Window size", [&] { int_slider<uint32_t>("##scale", s.scale, 1, settings::kMaxWindowScale, "x"); });
    row("Fullscreen", [&] { check("Start in fullscreen", s.fullscreen); });
    row("Scaling", [&] { check("Whole-number scaling only", s.integer_scale); });
    row("Widescreen", [&] {
      const char* current = widescreen_label(s.widescreen);
      if (combo("##widescreen", current)) {
        for (const Choice& c : kWidescreen)
          if (selectable(c.label, s.widescreen == c.value)) s.widescreen = c.value;
        ImGui::EndCombo();
      }
    });
  });
  // Tested after the grid, so a choice made in the combo shows or hides these boxes in the same
  // frame. Switching widescreen off hides them but leaves both values as they were, ready for when
  // it is switched on again.
  if (s.widescreen != Widescreen::Off) {
    space(4);
    check("Enemies use the wide screen", s.wide_gameplay);
    hint("Enemies can appear and move in the extra space at the sides. This changes the game a little; online "
         "partners must pick the same.");
    check("Draw sprites in the margins", s.margin_sprites);
    hint("Show characters and items that are just off the original screen.");
  }
  hint("F11 or Alt+Enter switches fullscreen while playing. The picture fills the screen height; whole-number "
       "scaling is a little sharper but can leave black borders. On a 16:10 screen (Steam Deck, Legion Go, many "
       "laptops) pick 16:10 widescreen to fill it edge to edge.");
}

void hd_section(LauncherState& st, ActionSlot& action) {
  Settings& s = st.settings;
  ImGui::PushID("hd");
  {
    // Copied into a string because the label is a view and the combo needs zero-terminated text.
    std::string current(hd_chooser_label(st));
    // Also a copy: a click in the list below can change the setting, and the remaining rows must
    // still compare with the choice the frame began with.
    std::string chosen(trim(s.hd_pack));
    row_label("Pack");
    if (combo("##hd-pack", current.c_str(), 260)) {
      if (selectable("None", !st.hd_custom && chosen.empty())) {
        st.hd_custom = false;
        s.hd_pack.clear();
      }
      for (size_t i = 0; i < st.packs.size(); ++i) {
        const auto& pack = st.packs[i];
        // The index is the ID, since two packs may have the same name and would otherwise share
        // one ImGui ID.
        ImGui::PushID(int(i));
        // The order matters: take_path runs only on a click, and the custom flag is cleared only
        // if it returns true.
        if (selectable(pack.name.c_str(), !st.hd_custom && same_path(pack.root, fs::path(chosen))) &&
            st.take_path(s.hd_pack, pack.root.native()))
          st.hd_custom = false;
        ImGui::PopID();
      }
      // Only the flag changes here. The path stays, so the field below starts from the pack chosen
      // before.
      if (selectable(kCustomFolder, st.hd_custom)) st.hd_custom = true;
      ImGui::EndCombo();
    }
  }
  if (st.hd_custom && browse_row("##hd_pack", "Folder that contains pack.json", s.hd_pack))
    raise(action, Action::PickHdPack);

  // The folder is read once per distinct setting (and again after a rescan empties the cache), off
  // this thread: until its answer comes, no warning is drawn.
  std::string chosen(trim(s.hd_pack));
  // The cache has three states: no value means no answer yet, a pair with an empty second part
  // means nothing to warn about, and a pair with text holds the warning. The first part names the
  // setting that was checked. The setting is read again above because the chooser or the path
  // field may just have changed it.
  if (!st.pack_warning || st.pack_warning->first != chosen) {
    if (chosen.empty())
      st.pack_warning.emplace(chosen, std::nullopt);
    else if (auto found = st.pack_checks.ask(fs::path(chosen)))
      st.pack_warning.emplace(chosen, std::move(*found));
  }
  // While a new folder's check is pending, the cache still holds the previous folder's answer.
  // Comparing the names keeps a warning about folder A from appearing under folder B.
  if (st.pack_warning && st.pack_warning->first == chosen && st.pack_warning->second)
    warning(*st.pack_warning->second);

  if (!chosen.empty()) {
    row_label("HD scale");
    int_slider<uint32_t>("##hd_scale", s.hd_scale, 1, settings::kMaxHdScale);
    hint("Use the scale the pack was drawn at (often 4). A scale the pack does not support falls back to the pack's "
         "own.");
  }
  hint(fmt::format("Redrawn graphics. Unzip a pack into {} and press Refresh to list it here, or choose Custom "
                   "folder… to use one from anywhere.",
                   path_text(st.packs_dir())));
  WrapRow row;
  // The row is given the width of the button about to be drawn, so both calls must use the same
  // label.
  row.next(button_width("Open packs folder"));
  if (button("Open packs folder")) raise(action, Action::OpenPacksFolder);
  row.next(button_width("Refresh"));
  if (button("Refresh")) raise(action, Action::RescanPacks);
  ImGui::PopID();
}

void players_section(LauncherState& state) {
  Settings& s = state.settings;
  radio_value("Single player", s.multiplayer, Multiplayer::Single);
  radio_value("Local co-op (same computer)", s.multiplayer, Multiplayer::Local);
  radio_value("Host online", s.multiplayer, Multiplayer::Host);
  radio_value("Join online", s.multiplayer, Multiplayer::Join);
  // Runs after the radio buttons, so a newly picked mode shows its rows in the same frame.
  switch (s.multiplayer) {
    case Multiplayer::Single: break;
    case Multiplayer::Local: {
      space(4);
      // The tick has no field of its own; it is whether p2_pad holds a number. From an unset value
      // the box starts clear with 1 shown; ticking stores 1, dragging to 3 stores 3, and unticking
      // stores nothing, so the next frame shows 1 again.
      bool ticked = s.p2_pad.has_value();
      int pad = int(s.p2_pad.value_or(1));
      WrapRow row;
      const char* box = "Player 2 uses gamepad number";
      // The width of a checkbox: the square box is as wide as a frame is high, then come the inner
      // spacing and the text.
      row.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(box).x);
      check(box, ticked);
      row.next(80);
      ImGui::BeginDisabled(!ticked);
      ImGui::SetNextItemWidth(80);
      // The clamp flag also covers numbers typed after Ctrl+click, which ImGui otherwise accepts
      // outside the range. A typed -1 would become a huge number in the unsigned cast below.
      ImGui::DragInt("##p2_pad", &pad, 0.1f, 0, 15, "%d", ImGuiSliderFlags_AlwaysClamp);
      report("##p2_pad", {}, fmt::to_string(pad));
      ImGui::EndDisabled();
      // Ticking the box sets the number shown (1 when none was set); unticking forgets it.
      s.p2_pad = ticked ? std::optional<uint32_t>(uint32_t(pad)) : std::nullopt;
      hint("Gamepads count from 0 in the order they were connected. Leave this off to let player 2 use the second "
           "gamepad, or the keyboard (W/A/S/D).");
      break;
    }
    case Multiplayer::Host:
    case Multiplayer::Join: online_fields(s); break;
  }
}

// The online rows of the players section (host or join).
void online_fields(Settings& s) {
  space(4);
  // Kept as a string for two uses: the sample text of the server field and the value the public
  // server button stores.
  std::string public_url(settings::public_signal_url());
  grid("online-grid", {.row_gap = 8}, [&] {
    row("Room name", [&] { text_field("##room", "e.g. hero-and-friend", s.room, 240); });
    row("Server", [&] { text_field("##signal_url", public_url.c_str(), s.signal_url, 240); });
  });
  hint("Both players pick the same room name and use the same ROM, with matching widescreen, \"Enemies use the wide "
       "screen\" and gameplay enhancement settings. The host is player 1.");
  // Everything below runs only while the header is open. The mode buttons and the delay limit sit
  // under it together, so a change of mode is followed by the limit in the same frame.
  if (!collapsing("Advanced online settings", "online-advanced")) return;
  row_label("Sync");
  radio_value("Rollback", s.net_mode, NetMode::Rollback);
  ImGui::SameLine();
  radio_value("Lockstep", s.net_mode, NetMode::Lockstep);
  // The limit depends on the mode just picked, and the stored delay is lowered before the slider
  // is drawn. With the ranges named in the hint, a Lockstep delay of 8 becomes 3 on switching to
  // Rollback, and stays 3 on switching back.
  uint8_t most = s.net_mode == NetMode::Lockstep ? settings::kMaxLockstepDelay : settings::kMaxRollbackDelay;
  if (s.net_delay > most) s.net_delay = most;
  row_label("Input delay (frames)");
  int_slider<uint8_t>("##net_delay", s.net_delay, 0, most);
  hint("Rollback feels instant and fixes up the other player's moves (delay 0-3). Lockstep waits for both players "
       "every frame (delay 0-8).");
  if (button("Use the public server")) s.signal_url = public_url;
  label("ICE servers (optional)");
  text_field("##ice", "blank = default; 'none' = same network only", s.ice);
}

void controls_section(LauncherState& state, ActionSlot& action) {
  // Fixed text, not read from the settings file named below the table, so a change to the game's
  // default keys has to be repeated here.
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"Player 1", "Arrows move, Z = A, X = B, Enter = Start, Right Shift = Select"},
      {"Player 2", "W/A/S/D move, G = A, F = B, T = Start, R = Select (local co-op)"},
      {"Gamepads", "Work automatically; the second one is player 2"},
      {"Tab", "Fast-forward (hold)"},
      {"F5 / F7", "Save / load state"},
      {"F6 or 1-9, 0", "Choose save slot (shown in the title bar)"},
      {"P", "Pause (. steps one frame while paused)"},
      {"F11 / Alt+Enter", "Toggle fullscreen"},
      {"Esc", "Quit"},
  };
  grid("controls-grid", {.striped = true, .column_gap = 16, .row_gap = 4}, [&] {
    for (const auto& [keys, what] : kKeys) {
      heading_row(keys);
      ImGui::TableNextColumn();
      label(what);
    }
  });
  hint("Saving, loading, pause and fast-forward are off during online play. You can also drop a .nes file onto the "
       "game window.");
  space(4);
  label(fmt::format("Change keys and other options in the game's settings file:\n{}",
                    path_text(state.data_dir / "vl-native.json")));
  if (button("Open data folder")) raise(action, Action::OpenDataFolder);
}

void advanced_section(LauncherState& state, ActionSlot& action) {
  Settings& s = state.settings;
  ImGui::PushID("advanced");
  label("Game program");
  if (browse_row("##game_bin_override", "blank = find it next to the launcher", s.game_bin_override))
    raise(action, Action::PickGameBinary);
  // Looked up on each draw and after the field, so an edited path shows its result at once. A
  // failed lookup only replaces the hint with its error text; the rest of the section is still
  // drawn.
  auto found = game::resolve_game_binary_here(s.game_bin_override);
  if (found)
    hint(fmt::format("Using: {}", path_text(*found)));
  else
    warning(found.error().text);
  hint(fmt::format("Game output is saved to {}", path_text(state.game_log())));
  ImGui::PopID();
}

}  // namespace vl_launcher::ui
