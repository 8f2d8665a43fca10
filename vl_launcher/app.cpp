/*
 * Turns the launcher's settings and the player's clicks into effects outside the window. `create`
 * loads the settings into one `LauncherState`, `ui` draws a frame from it and hands back an
 * action, and `carry_out` changes that same state or starts the game. File and folder picks share
 * one path: a start folder is worked out, `choose` runs the dialog, and `take_path` stores a
 * result. Problems meet the player as text in the state, except a dialog that fails, which goes to
 * standard error alone. `on_exit` comes last, as it clears the status before saving.
 */
#include "vl_launcher/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "vl_base/text.hpp"
#include "vl_launcher/packs.hpp"
#include "vl_launcher/ui/widgets.hpp"
#include "vl_launcher/ui/window.hpp"

namespace vl_launcher::app {

namespace fs = std::filesystem;
using ui::Action;

NativeOptions native_options() { return NativeOptions{}; }

// Worked example with the default 520 by 640: a usable area of 1920 by 1080 at 0,0 and a frame
// with only a 30 point top leave 1920 by 1050, so the inside opens at x = 700 and y = 30 + 205 =
// 235. With 480 points of height, 450 are left, and both the height and the minimum height become
// 450.
Placement place_window(const NativeOptions& options, const Rect& usable, const Frame& frame) {
  // At least 1, so a frame as large as the area still gives a size above zero.
  const int room_w = std::max(1, usable.w - frame.left - frame.right);
  const int room_h = std::max(1, usable.h - frame.top - frame.bottom);
  Placement p;
  p.inside.w = std::min(options.width, room_w);
  p.inside.h = std::min(options.height, room_h);
  p.inside.x = usable.x + frame.left + (room_w - p.inside.w) / 2;
  p.inside.y = usable.y + frame.top + (room_h - p.inside.h) / 2;
  p.min_width = std::min(options.min_width, room_w);
  p.min_height = std::min(options.min_height, room_h);
  return p;
}

void apply_style(ImGuiIO& io, ImGuiStyle& style) {
  ui::load_fonts(io);
  ui::apply_style(style);
}

std::optional<fs::path> folder_start(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::nullopt;
  fs::path base = fs::current_path(ec);
  // A relative folder stays as given when the working folder can't be read. Otherwise "roms" under
  // /home/p becomes /home/p/roms.
  return folder.is_absolute() || ec ? folder : (base / folder).lexically_normal();
}

std::optional<fs::path> parent_start(std::string_view value) {
  std::string_view trimmed = vl_base::text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  fs::path p{std::string(trimmed)};
  // A bare file name such as "game.nes" has no parent, so it gives no start folder.
  if (!p.has_parent_path()) return std::nullopt;
  return folder_start(p.parent_path());
}

LauncherApp LauncherApp::create(const fs::path& data_dir) {
  const fs::path file = data_dir / settings::kFileName;
  auto [s, problem, missing] = settings::Settings::load_checked(file);
  LauncherApp app(ui::LauncherState(std::move(s), data_dir));
  // Copied from the state, since `s` has been moved from by now. The second value is none after a
  // problem or with no file, because the settings in hand then don't come from one.
  app.state_.sync = {app.state_.settings, problem || missing ? std::nullopt : std::optional(app.state_.settings)};
  if (problem) {
    ui::LauncherState& state = app.state_;
    // Added before the notice is built, as the `contains` below decides which of the two texts is
    // true.
    state.unreadable.add(file);
    // A folder in the file's place is not moved: there is no file to keep.
    state.settings_notice =
        state.unreadable.contains(file)
            ? fmt::format("Could not read the launcher settings ({}). The defaults are in use; the file is kept as "
                          "{} when the settings are next saved.",
                          *problem, vl_base::file::kept_copy_names(file))
            : fmt::format("Could not read the launcher settings ({}). The defaults are in use.", *problem);
    std::fprintf(stderr, "vl-launcher: %s\n", state.settings_notice->c_str());
  }
  return app;
}

ui::ActionSlot LauncherApp::ui() { return ui::launcher_ui(state_); }

// Two layers come back: an error when no dialog could be shown, and an empty optional when the
// player cancelled. Both end as none, so callers have one test and leave the setting alone.
std::optional<std::string> LauncherApp::choose(const DialogRunner& dialogs, dialog::Request request) {
  auto chosen = dialogs(request);
  if (!chosen) {
    std::fprintf(stderr, "vl-launcher: %s\n", chosen.error().c_str());
    return std::nullopt;
  }
  return *chosen;
}

bool LauncherApp::carry_out(Action action, std::string_view parent, const DialogRunner& dialogs) {
  settings::Settings& s = state_.settings;
  auto open = [&](const fs::path& folder) {
    if (auto opened = game::open_folder(folder); !opened)
      state_.status =
          fmt::format("Could not open {}: {}", vl_base::file::quoted_path(folder), opened.error().message());
  };
  auto request = [&](dialog::Kind kind, const char* title) {
    dialog::Request r;
    r.kind = kind;
    r.title = title;
    r.parent_window = std::string(parent);
    return r;
  };
  switch (action) {
    case Action::Play: {
      auto played = state_.play();
      if (!played) {
        state_.add_status(played.error());  // after a failed save of the same start
        return false;
      }
      // A start with something to say (a failed save, a log not kept) keeps the window open to say it.
      return s.close_on_start && !state_.status;
    }
    case Action::PickRom: {
      dialog::Request r = request(dialog::Kind::OpenFile, "Choose your game ROM");
      r.filters = {{"NES ROM", {"nes", "NES"}}, {"All files", {"*"}}};
      r.folder = parent_start(s.rom_path);
      if (auto chosen = choose(dialogs, r)) state_.take_path(s.rom_path, *chosen);
      break;
    }
    case Action::PickHdPack: {
      dialog::Request r = request(dialog::Kind::OpenFolder, "Choose an HD pack folder");
      // A view into the setting's own text, so it is used up before `take_path` below may change
      // that text.
      std::string_view current = vl_base::text::trim(s.hd_pack);
      r.folder = folder_start(current.empty() ? state_.packs_dir() : fs::path(std::string(current)));
      if (auto chosen = choose(dialogs, r)) {
        // A pack root found from the chosen folder is stored in its place, else the choice itself.
        // `hd_custom` follows only when `take_path` reports true.
        std::optional<fs::path> root = settings::find_pack_root(*chosen);
        if (state_.take_path(s.hd_pack, root ? root->native() : *chosen)) state_.hd_custom = true;
      }
      break;
    }
    case Action::PickGameBinary: {
      dialog::Request r = request(dialog::Kind::OpenFile, "Choose the vorlen game program");
      r.folder = parent_start(s.game_bin_override);
      if (auto chosen = choose(dialogs, r)) state_.take_path(s.game_bin_override, *chosen);
      break;
    }
    case Action::OpenDataFolder:
      open(state_.data_dir);
      break;
    case Action::OpenPacksFolder:
      open(state_.packs_dir());
      break;
    case Action::RescanPacks:
      state_.rescan_packs();
      break;
    case Action::PickSpritePatch: {
      dialog::Request r = request(dialog::Kind::OpenFile, "Choose your sprite patch");
      r.filters = {{"IPS patch", {"ips", "IPS"}}, {"All files", {"*"}}};
      r.folder = parent_start(s.rando.sprite_ips);
      if (auto chosen = choose(dialogs, r)) state_.take_path(s.rando.sprite_ips, *chosen);
      break;
    }
    case Action::PickSpoilerPath: {
      dialog::Request r = request(dialog::Kind::SaveFile, "Save the spoiler log as");
      r.filters = {{"Text", {"txt"}}};
      r.file_name = "vorlen-spoiler.txt";
      r.folder = parent_start(s.rando.spoiler_path);
      if (auto chosen = choose(dialogs, r)) state_.take_path(s.rando.spoiler_path, *chosen);
      break;
    }
  }
  return false;
}

// A failed save here would otherwise lose the player's changes without a word: nobody sees the status.
void LauncherApp::on_exit() {
  // Cleared first, so that whatever the status holds after the save comes from the save, and an
  // older message isn't printed as its failure.
  state_.status.reset();
  state_.save();
  if (state_.status) std::fprintf(stderr, "%s\n", state_.status->c_str());
}

}  // namespace vl_launcher::app
