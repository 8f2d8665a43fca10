#pragma once
// The player's files of a run, which nothing the run writes replaces: not its spoiler log, not a
// headless job's dumps. Each mode lists what it reads and saves; every path it will write is
// checked against that list before anything is written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_base/folder.hpp"

namespace vl_native::rando {
struct RandoSpec;
}

namespace vl_native::player_files {

using vl_base::folder::FileId;

struct RunFiles {
  std::vector<std::filesystem::path> roms;    // the start's, then each one dropped
  std::vector<std::filesystem::path> movies;  // likewise
  // Settings files this run reads or saves: an unreadable one is kept whole under a name of the
  // family vl_base::file::bad_path gives, and every name of that family is the player's too.
  std::vector<std::filesystem::path> configs;
  std::optional<std::filesystem::path> launcher_settings;
  std::optional<std::filesystem::path> launcher_log;  // where the launcher keeps this game's output
  // Folders whose battery saves ("sram….sav"), their kept copies and save states
  // ("savestate….vlsnap") are the player's.
  std::vector<std::filesystem::path> save_folders;
  std::optional<std::filesystem::path> sram, ram_snapshot, load_state, sprite_patch;
  // Every file an "@PATH" value of these options named, an option given twice included.
  std::vector<std::filesystem::path> enh_json, display_enh_json, ice;
  std::optional<std::filesystem::path> hd_pack;     // its pack.json and every file that names
  std::optional<std::filesystem::path> hd_record;   // every file and folder the recording may make
  std::optional<std::filesystem::path> log_folder;  // the log, the previous run's, the graphics crash guard
};

// One of the run's files, as a refusal names it.
struct Replaced {
  std::string what;  // "the movie", "a battery save", …
  std::filesystem::path file;
};

// The run's files listed once, so that many paths are checked against one reading of the HD
// pack's pack.json. The pack's names are bounded and resolved as the pack's loader does
// (vl_base::folder), the folder of a name not there yet too, so a deep pack costs the check what
// it costs the loader; a name past the bounds is not listed, as the loader never reads it.
class Listing {
 public:
  explicit Listing(const RunFiles& files);

  // The file of the run that a write to `path` (its links followed) would replace: the same
  // device and inode, or for a file not there yet the same normalised path (a pack's file: the
  // same name in the same folder); kept copies, a save folder's files and what the recording
  // makes (its folders too) by name.
  std::optional<Replaced> replaced_by(const std::filesystem::path& path) const;

 private:
  RunFiles files_;
  std::vector<Replaced> named_;  // compared one by one
  // The pack's files: by identity when there, by their folder's identity and their name when not.
  std::map<FileId, Replaced> pack_ids_;
  std::map<std::pair<FileId, std::string>, Replaced> pack_places_;
};

// "{output}: that is {what} of this run ({file}); {writer} never replaces it"
std::string refusal(std::string_view output, const Replaced& replaced, std::string_view writer);

// The refusal of a spoiler log at `spoiler` ("--rando-spoiler {}: …; the spoiler log never
// replaces it") when it is one of the run's files.
std::optional<std::string> spoiler_conflict(const std::filesystem::path& spoiler, const RunFiles& files);
// The same for the request's spoiler path; none without a request or a spoiler path.
std::optional<std::string> spoiler_conflict(const rando::RandoSpec* rando, const RunFiles& files);

}  // namespace vl_native::player_files
