#pragma once
// The launcher window's state: the settings being edited, what was found on disk for them, the
// game started from the window and how the last one ended, and the requests (actions) a widget
// raises while a frame is drawn, carried out after it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_launcher/game.hpp"
#include "vl_launcher/packs.hpp"
#include "vl_launcher/settings.hpp"

namespace vl_launcher::ui {

enum class Tab : uint8_t { Play, Enhancements, Randomizer };

// "Play", "Enhancements" / "Enhancements (on)", "ROM randomizer" / "ROM randomizer (on)".
std::string_view tab_label(Tab tab, const settings::Settings& s);

// What a widget asks for during a frame; carried out after the drawing.
enum class Action : uint8_t {
  Play,
  PickRom,
  PickHdPack,
  PickGameBinary,
  OpenDataFolder,
  OpenPacksFolder,
  RescanPacks,
  PickSpritePatch,
  PickSpoilerPath,
};

// The frame's pending request: a later request in the same frame replaces an earlier one.
using ActionSlot = std::optional<Action>;
inline void raise(ActionSlot& slot, Action action) { slot = action; }

// Paths compared component by component, skipping empty and "." components (so a trailing or
// doubled separator makes no difference); nothing is resolved on disk and ".." is kept.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// What a launcher last read from launcher.json or wrote to it, to tell its own changes from those
// another launcher (or the player) made to the file since.
struct SettingsSync {
  // The window's record then: as loaded (the defaults for a file that could not be read), then as
  // it was at each save that landed.
  settings::Settings mine;
  // The file's record then; none when no file that reads was there.
  std::optional<settings::Settings> file;
};

// Where the player left a part of the window that scrolls, kept by the window (ui/window) through
// frames in which the toolkit would move it by itself: the part out of view or not drawn (its
// content then counts as none), drawn at a size the window manager gave for a moment, or another
// window in its place after a change of layout.
struct ScrollPlace {
  static constexpr float kEnd = 1e9f;  // the end, however far
  static ScrollPlace end() { return ScrollPlace{.at = {0, kEnd}}; }

  float at[2] = {0, 0};  // x, y
  // The last frame it was seen in view, the window it was, what that frame measured, and whether
  // the window was asked then to move to `at`.
  uint32_t window = 0;
  int frame = -1;
  float last[2] = {0, 0}, size[2] = {0, 0}, content[2] = {0, 0};
  bool asked = false;
};

struct LauncherState {
  // Scans the HD packs, applies the custom-folder rule and reads the graphics notice; nothing is
  // validated or written. `sync` starts from the defaults with no file read.
  LauncherState(settings::Settings settings, std::filesystem::path data_dir);

  settings::Settings settings;
  SettingsSync sync;
  std::filesystem::path data_dir;
  std::vector<settings::PackEntry> packs;
  std::string flag_text;
  std::string last_flag_string;
  std::optional<game::RunningGame> running;
  std::optional<game::GameExit> last_exit;
  std::optional<std::string> status;
  // launcher.json could not be read (the defaults run) or where the unreadable file was kept.
  std::optional<std::string> settings_notice;
  vl_base::file::Unreadable unreadable;
  // launcher.json was refused at start and has since been replaced by one that reads: it is the
  // player's, and nothing is written to it for the rest of the session.
  bool settings_file_left = false;
  std::optional<std::string> gpu_notice;
  std::optional<std::string> flag_error;
  // The HD pack section's cached folder warning and the (trimmed) setting it was made for, once
  // `pack_checks` has looked at the folder.
  std::optional<std::pair<std::string, std::optional<std::string>>> pack_warning;
  settings::FolderWarnings pack_checks;
  bool hd_custom = false;
  bool focus_play = true;
  // The play bar (its toolkit window) in which Play had the keyboard focus when last looked at; 0
  // when it had not. The bar is another window in each layout.
  uint32_t play_focus = 0;
  bool rando_sections_open = false;
  bool enh_groups_open = false;
  Tab tab = Tab::Play;
  // The report's box (a new report opens at its end), the page the window becomes when it is
  // too small for the layout, and the tab's body.
  ScrollPlace report_place = ScrollPlace::end();
  ScrollPlace page_place;
  ScrollPlace body_place;

  // Validates, saves (`save`: a failure only sets `status`), finds the game program, writes the ICE file
  // when the arguments name it, and starts the game; a game whose output is not kept is said in
  // `status`. The error is the text for the status line, after what `status` already holds.
  std::expected<void, std::string> play();
  // Adds a line below the status (or makes it).
  void add_status(std::string_view line);
  // Whether the running game has ended; when it has: `last_exit` (its report to open at its end),
  // and the notice read again.
  void poll();
  // Writes this launcher's changes to launcher.json; a failure becomes `status`. Nothing is written
  // when `settings` is what `sync` holds, unless no file was ever read here and none is there now
  // (a first start writes its file). The file as it reads now is another launcher's or the
  // player's: what is written is its record with this launcher's changes, the values where
  // `settings` differs from `sync.mine`, key by key; a file that reads not at all gives way to the
  // record last read or written, and with none `settings` is written whole. An unreadable file
  // there (refused at start, or broken since) is kept whole first (as "launcher.json.bad", or the
  // next free "launcher.json.N.bad"), and nothing is written when it cannot be. A refused file that
  // changed since and reads now is left as it is: the session's settings are not saved, said once
  // in `settings_notice` and on standard error. After a save that landed, `sync` describes it.
  void save();
  void rescan_packs();
  void refresh_gpu_notice();
  // Reads the notice again when the crash guard where the game keeps it is not as it was when the
  // notice was last read: another launcher's game, or one started from a terminal, may have
  // written it since. Called at each frame while no game runs.
  void follow_gpu_guard();
  // Puts a path the player chose into a text setting. launcher.json holds UTF-8 text only: a path
  // that is not would be kept as a name that does not exist, so the setting stays and the status
  // says why. Whether the setting took it.
  bool take_path(std::string& setting, std::string_view path);

  std::filesystem::path settings_file() const { return data_dir / settings::kFileName; }
  std::filesystem::path packs_dir() const { return data_dir / settings::kPacksFolderName; }
  std::filesystem::path game_log() const { return data_dir / game::kOutputLogName; }

 private:
  // Which file is at a path (all zero: none).
  struct FileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stamp_of(const std::filesystem::path& file);
  // The crash guard where the game keeps it: its path (none: the game's folder is not known) and
  // which file is there.
  struct GuardStamp {
    std::optional<std::filesystem::path> file;
    FileStamp at;
    bool operator==(const GuardStamp&) const = default;
  };
  // Where the game keeps the guard is looked up again with `find_again`, and whenever this
  // launcher's game program setting or the game's configuration file has changed since: the
  // look-up reads that file, too much for every frame.
  GuardStamp guard_stamp(bool find_again);
  struct GuardPlace {
    bool found = false;
    std::string game_bin_override;
    std::filesystem::path data_dir;
    FileStamp config;
    std::optional<std::filesystem::path> file;
  };
  GuardPlace guard_place_;
  void apply_custom_rule();
  // Before a write to `file`: a listed unreadable file is kept (`save`'s rules); false when the
  // write must not happen.
  bool keep_unreadable(const std::filesystem::path& file);

  GuardStamp guard_read_;  // as the notice was last read
};

}  // namespace vl_launcher::ui
