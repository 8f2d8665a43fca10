#pragma once
// The game program's files: battery saves, save-state slots, movie tracks and dropped files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_apu/apu.hpp"
#include "vl_base/file.hpp"
#include "vl_core/game.hpp"
#include "vl_native/config.hpp"
#include "vl_verify/movie_track.hpp"
#include "vl_verify/snapshot.hpp"

namespace vl_native::app {

// Largest files read: a save state (the largest valid snapshot is about 4.3 MiB) and a movie.
inline constexpr uint64_t kSaveStateCap = uint64_t{8} << 20;
inline constexpr uint64_t kMovieCap = uint64_t{64} << 20;
inline constexpr int kBootFrames = 30;  // frames a --load-state start runs before loading

enum class SramLoad { Loaded, NotPresent };

// A file written whole that landed. When only its folder's sync failed, `unsynced` is that error
// ("sync {folder}: {cause}"): the file holds the new bytes all the same.
struct Saved {
  std::filesystem::path path;
  std::optional<std::string> unsynced;
  // ", but sync {folder}: {cause}", or nothing.
  std::string but() const;
};

// Loads "{dir}/{name}" into the battery RAM: not present when there is no such file, the error
// "{}: {} bytes, want 8192" (sized before reading) for any other length, "{}: {cause}" when it
// cannot be read, warnings on standard error for slots that look damaged.
std::expected<SramLoad, std::string> load_sram_named(vl_core::game::Game& game, const std::filesystem::path& dir,
                                                     std::string_view name);
// The 8192 bytes at `path`; none when there is no such file; the errors of `load_sram_named`.
std::expected<std::optional<std::vector<uint8_t>>, std::string> read_sram(const std::filesystem::path& path);
// Writes the battery RAM whole, creating the folder.
std::expected<Saved, std::string> save_sram_named(const vl_core::game::Game& game, const std::filesystem::path& dir,
                                                  std::string_view name);
// The same with the battery RAM given as bytes.
std::expected<Saved, std::string> save_sram_image(std::span<const uint8_t> battery_ram,
                                                  const std::filesystem::path& dir, std::string_view name);

// `load_sram_named` for a game of the player's: a file refused for its length, or one that cannot
// be read, is said so on standard error and in the log, and listed in `unreadable` to be kept
// before the first battery write. The battery RAM keeps what it held. Without a ROM (`has_rom`
// false) the bare console writes no battery save, and the line says so. True when a folder is in
// the file's place: nothing is moved, the line says the in-game saves are not kept until it is
// gone, and the caller counts the battery saves as failing from now on. Offline that line offers
// F5's save state; `online` (a link will exist, which refuses save states) it offers nothing.
bool load_battery(vl_core::game::Game& game, const std::filesystem::path& dir, std::string_view name,
                  vl_base::file::Unreadable& unreadable, bool has_rom = true, bool online = false);
// The copy of the host's battery RAM "{dir}/{name}" that a joining side writes once its session
// has started: read, never loaded. A file that does not read is said so with the reader's error and
// listed in `unreadable`, to be kept before that first write.
void check_coop_battery(const std::filesystem::path& dir, std::string_view name,
                        vl_base::file::Unreadable& unreadable);
// The line said once a file is kept, given where it went; an empty text leaves the usual line.
using KeptLine = std::function<std::string(const std::filesystem::path& kept)>;
// Before any write to `path`: the file this run could not read moves whole to the first free name
// of its kept copies ("<path>.bad", "<path>.2.bad", …; said on standard error and in the log as
// "kept the unreadable {} whole as {}", or as `told` words it); one that changed since is read
// again with `reread` first. The error when it could not move: then nothing may be written there.
std::expected<void, std::string> keep_unreadable(vl_base::file::Unreadable& unreadable,
                                                 const std::filesystem::path& path,
                                                 const vl_base::file::Unreadable::Reread& reread,
                                                 const KeptLine& told = {});

// What this run last read from or wrote to its configuration file, to tell what it changed since.
struct ConfigSync {
  std::filesystem::path path;  // lexically normal
  // The run's own record at that read or write: the start's reading (the defaults for a file that
  // could not be read), then the live record of each save that landed.
  config::NativeConfig mine;
  // The file's record then; none when it held none that reads.
  std::optional<config::NativeConfig> file;
};

// Saves the live configuration `cfg` to `path`; the error text. The file as it reads now is the
// player's (or another game's): what is written is that record with this run's changes, the values
// where `cfg` differs from `sync.mine`, key by key. A file that changed since `sync` is said so
// once. When the file reads not at all, the record last read or written takes its place; with
// none, `cfg` is written whole.
// - A file this run could not read is kept first (`keep_unreadable`); when it changed since and
//   reads now, its record is taken up (said once).
// - A file that no longer reads is listed in `unreadable` and kept the same way.
// - A folder, device or FIFO in its place is never opened: the write refuses it.
// A path `sync` does not describe counts this run's changes from the defaults. After a save that
// landed, `sync` describes it.
std::expected<Saved, std::string> save_config(const config::NativeConfig& cfg, const std::filesystem::path& path,
                                              vl_base::file::Unreadable& unreadable, ConfigSync& sync);

// `theirs` with this run's changes: the values where `live` differs from `base`, key by key
// through the nested records and maps.
std::expected<config::NativeConfig, std::string> with_run_changes(const config::NativeConfig& theirs,
                                                                  const config::NativeConfig& live,
                                                                  const config::NativeConfig& base);

// Save slots (0 to 2) marked valid whose levels read 0, 0, 0: a save the game never writes.
std::vector<uint8_t> suspicious_slots(std::span<const uint8_t> battery_ram);

// "savestate{slot}.vlsnap", or "savestate-{hash}-{slot}.vlsnap" for a randomized game.
std::string savestate_file_name(unsigned slot, std::optional<std::string_view> hash);

// CPU RAM and battery RAM, other parts empty, label "game-start", source "live-save", the
// game's frame count in both counters.
std::expected<vl_verify::snapshot::Snapshot, std::string> snapshot_from_game(const vl_core::game::Game& game);

// The snapshot of a save state is taken by `take` (`snapshot_from_game`; another for a test).
using TakeSnapshot = std::expected<vl_verify::snapshot::Snapshot, std::string> (*)(const vl_core::game::Game&);
std::expected<Saved, std::string> save_savestate_for(const vl_core::game::Game& game, const std::filesystem::path& dir,
                                                     unsigned slot, std::optional<std::string_view> hash,
                                                     TakeSnapshot take = snapshot_from_game);
std::expected<void, std::string> load_savestate_for(vl_core::game::Game& game, const std::filesystem::path& dir,
                                                    unsigned slot, std::optional<std::string_view> hash);
// Replaces CPU RAM and battery RAM from a save state and takes player 2 out as switching co-op
// off would; nothing else changes, and nothing at all on failure.
std::expected<void, std::string> load_state_file(vl_core::game::Game& game, const std::filesystem::path& path);
// Runs kBootFrames frames with released pads, the sound unit kept in step, then loads the state.
// `fault_frame`, when given, is set to the frame (1 to kBootFrames) of the last interpreter fault
// among them.
std::expected<void, std::string> load_state_at_boot(vl_core::game::Game& game, vl_apu::apu::Apu& apu,
                                                    const std::filesystem::path& path,
                                                    uint64_t* fault_frame = nullptr);

// Why a movie did not load: its file could not be read (missing, not a regular file, over the cap,
// a read failure), or what it holds is no movie of the kind its extension names.
struct MovieError {
  enum class Kind : uint8_t { Read, Content };
  Kind kind = Kind::Content;
  std::string text;  // names the path
  const std::string& message() const { return text; }
};

// Player 1's pad bytes from a .fm2 or .bk2 file (the extension in any case decides).
std::expected<vl_verify::MovieTrack, MovieError> load_movie_track(const std::filesystem::path& path);

enum class DroppedKind { Movie, Rom };
// A .fm2 or .bk2 file (in any case) is a movie, anything else a ROM.
DroppedKind classify_dropped_file(const std::filesystem::path& path);

}  // namespace vl_native::app
