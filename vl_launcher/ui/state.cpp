/*
 * Keeps the window's state in step with the disk and with the game it started. A launch goes
 * through play(), which saves first and leaves the game in `running`; poll() later turns its end
 * into `last_exit`. save() is a three-way merge of the window's settings, the record in `sync` and
 * the file as it reads now, with keep_unreadable() as its gate. The graphics notice is cached
 * behind file stamps, so a check at each frame is cheap.
 */
#include "vl_launcher/ui/state.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_launcher/command.hpp"
#include "vl_launcher/validate.hpp"

namespace vl_launcher::ui {

namespace fs = std::filesystem;
using vl_base::file::quoted_path;

std::string_view tab_label(Tab tab, const settings::Settings& s) {
  switch (tab) {
    case Tab::Play:
      return "Play";
    case Tab::Enhancements:
      return s.enhancements.any_gameplay_active() ? "Enhancements (on)" : "Enhancements";
    case Tab::Randomizer:
      return s.rando.enabled ? "ROM randomizer (on)" : "ROM randomizer";
  }
  return "";
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto skip = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && (it->empty() || it->native() == ".")) ++it;
    return it;
  };
  // "/a//b/" and "/a/./b" both come down to "/", "a", "b"; an empty path equals ".".
  auto i = skip(a.begin(), a.end()), j = skip(b.begin(), b.end());
  while (i != a.end() && j != b.end()) {
    if (i->native() != j->native()) return false;
    i = skip(++i, a.end());
    j = skip(++j, b.end());
  }
  // Both must run out together, or "/a" would equal "/a/b".
  return i == a.end() && j == b.end();
}

LauncherState::LauncherState(settings::Settings s, fs::path dir)
    : settings(std::move(s)), data_dir(std::move(dir)) {
  // The packs come first: apply_custom_rule() compares the chosen folder with their roots.
  packs = settings::scan_packs(packs_dir());
  apply_custom_rule();
  refresh_gpu_notice();
}

bool LauncherState::take_path(std::string& setting, std::string_view path) {
  if (!vl_base::text::utf8_valid(path)) {
    status = fmt::format("Could not use {}: its name is not UTF-8 text, which launcher.json cannot hold (rename it "
                         "and choose it again)",
                         vl_base::text::debug_quote_bounded(path, vl_base::text::kPathChars));
    return false;
  }
  setting = std::string(path);
  return true;
}

void LauncherState::apply_custom_rule() {
  std::string_view chosen = vl_base::text::trim(settings.hd_pack);
  hd_custom = false;
  if (chosen.empty()) return;
  fs::path p{std::string(chosen)};
  for (const settings::PackEntry& pack : packs)
    if (same_path(pack.root, p)) return;
  hd_custom = true;
}

std::expected<void, std::string> LauncherState::play() {
  // Cleared before validation, so a refused launch does not show the last game's messages either.
  status.reset();
  last_exit.reset();
  std::vector<std::string> problems = settings::validate(settings);
  if (!problems.empty()) {
    std::string text;
    for (const std::string& p : problems) text += (text.empty() ? "" : "\n") + p;
    return std::unexpected(std::move(text));
  }
  save();
  auto program = game::resolve_game_binary_here(settings.game_bin_override);
  if (!program) return std::unexpected(program.error().text);
  std::error_code ec;
  // On failure this overload gives an empty path instead of throwing, and the launch goes on with
  // it.
  fs::path base = fs::current_path(ec);
  std::vector<std::string> args = settings::build_args(settings, data_dir, base);
  if (settings::ice_goes_to_file(settings)) {
    // A file whose folder could not be synced has landed: the game starts with it.
    if (auto written = settings::write_ice_file(settings, data_dir); !written && written.error().landed())
      add_status(fmt::format("ICE servers saved to {}, but {}", quoted_path(data_dir / settings::kIceFileName),
                             written.error().message()));
    else if (!written)
      return std::unexpected(written.error().message());
  }
  auto started = game::RunningGame::spawn(*program, args, game_log(),
                                          game::game_files_folder(data_dir, program->parent_path()));
  if (!started)
    return std::unexpected(fmt::format("Could not start {}: {}", quoted_path(*program), started.error().message()));
  // Read while `started` still holds the game; the next line moves it out.
  if (started->log_note()) add_status(*started->log_note());
  running.emplace(std::move(*started));
  return {};
}

void LauncherState::add_status(std::string_view line) {
  status = status ? fmt::format("{}\n{}", *status, line) : std::string(line);
}

void LauncherState::poll() {
  if (!running) return;
  std::optional<game::GameExit> ended = running->poll();
  if (!ended) return;
  // With `running` empty, the next call stops at the first check, so one game's end is handled
  // once.
  running.reset();
  last_exit = std::move(ended);
  report_place = ScrollPlace::end();
  refresh_gpu_notice();
}

bool LauncherState::keep_unreadable(const fs::path& file) {
  // Set from inside the callback and looked at before `kept`: a file that reads again is left
  // alone whatever set_aside() returned.
  bool reads_now = false;
  auto kept = unreadable.set_aside(file, [&](const fs::path& p) {
    reads_now = !settings::Settings::load_checked(p).problem.has_value();
    return reads_now;
  });
  if (reads_now) {
    settings_file_left = true;
    settings_notice = fmt::format("The launcher settings file {} changed since it could not be read and now reads: "
                                  "it is left as it is, and the settings of this session are not saved.",
                                  quoted_path(file));
    std::fprintf(stderr, "vl-launcher: %s\n", settings_notice->c_str());
    return false;
  }
  if (!kept) {
    status = fmt::format("Could not save launcher settings to {}: the unreadable file could not be kept as {} ({})",
                         quoted_path(file), vl_base::file::kept_copy_names(file), kept.error().cause);
    return false;
  }
  // Success without a path means no copy was made: the notice stays as it was and the write may go
  // on.
  if (*kept) settings_notice = fmt::format("The unreadable launcher settings were kept as {}.", quoted_path(**kept));
  return true;
}

void LauncherState::save() {
  if (settings_file_left) return;
  const fs::path file = settings_file();
  std::error_code ec;
  // The link itself is looked at, so a dangling one counts as something there; so does a look-up
  // that fails for another reason than a missing path.
  const bool nothing_there = fs::symlink_status(file, ec).type() == fs::file_type::not_found;
  if (settings == sync.mine && (sync.file || !nothing_there)) return;
  if (!keep_unreadable(file)) return;
  std::optional<settings::Settings> theirs;
  // Only a regular file is read: a device is never opened, and the write refuses what is not a file.
  if (fs::is_regular_file(file, ec)) {
    if (auto now = settings::Settings::load_checked(file); !now.problem) {
      theirs = std::move(now.settings);
    } else {
      // Broken since this launcher read or wrote it: kept as a file refused at the start would be.
      unreadable.add(file);
      // The first call came before the file was listed, so this one is what sets it aside.
      if (!keep_unreadable(file)) return;
    }
  }
  if (!theirs) theirs = sync.file;
  settings::Settings out = settings;
  if (theirs) {
    // If the window changed only `hd_pack` and another launcher only `rando.enabled`, the result
    // has both changes.
    auto merged = settings::with_changes(*theirs, settings, sync.mine);
    if (!merged) {
      status = fmt::format("Could not save launcher settings to {}: {}", quoted_path(file), merged.error());
      return;
    }
    out = std::move(*merged);
  }
  // A save that landed with an error still reaches the update of `sync`; one that did not returns
  // early, so the next save tries the same changes again.
  if (auto saved = out.save(file); !saved && saved.error().landed()) {
    status = fmt::format("Launcher settings saved to {}, but {}", quoted_path(file), saved.error().message());
  } else if (!saved) {
    status = fmt::format("Could not save launcher settings to {}: {}", quoted_path(file), saved.error().cause);
    return;
  }
  // The two records differ when the file brought in values of its own. Holding the merged one as
  // `mine` would make those values look changed in the window, and the next save would undo them.
  sync = SettingsSync{settings, std::move(out)};
}

void LauncherState::rescan_packs() {
  pack_warning.reset();
  pack_checks.forget();
  packs = settings::scan_packs(packs_dir());
  apply_custom_rule();
}

LauncherState::FileStamp LauncherState::stamp_of(const fs::path& file) {
  FileStamp stamp;
  if (struct stat st{}; ::stat(file.c_str(), &st) == 0) {
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = uint64_t(st.st_size);
    stamp.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time also catches a rewrite that kept the size and put the modification time
    // back.
    stamp.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  return stamp;
}

LauncherState::GuardStamp LauncherState::guard_stamp(bool find_again) {
  GuardPlace& g = guard_place_;
  // Stamped before the look-up: a configuration changed while it is read gives another stamp at
  // the next call and is looked up again.
  const FileStamp config = stamp_of(data_dir / game::kNativeConfigName);
  if (find_again || !g.found || g.game_bin_override != settings.game_bin_override || g.data_dir != data_dir ||
      !(g.config == config)) {
    auto folder = game::game_files_folder_here(data_dir, settings.game_bin_override);
    // A failed look-up is cached as well, with no file, and is not repeated until one of the
    // inputs changes or the caller asks.
    g = {true, settings.game_bin_override, data_dir, config,
         folder ? std::optional(*folder / game::kGuardFileName) : std::nullopt};
  }
  return {g.file, g.file ? stamp_of(*g.file) : FileStamp{}};
}

// A guard file that is not UTF-8 gives no notice at all (not a notice of replaced bytes). The
// file is where the game keeps it.
void LauncherState::refresh_gpu_notice() {
  gpu_notice.reset();
  // Stamped before the text is read, so a write in between differs from this stamp and
  // follow_gpu_guard() reads again.
  guard_read_ = guard_stamp(true);
  if (!guard_read_.file) return;
  const fs::path folder = guard_read_.file->parent_path();
  auto text = vl_base::file::read_text(*guard_read_.file, 1 << 20);
  if (text && vl_base::text::utf8_valid(*text))
    gpu_notice =
        game::gpu_guard_notice(*text, same_path(folder, data_dir) ? std::nullopt : std::optional(folder));
}

void LauncherState::follow_gpu_guard() {
  // With nothing changed this costs at most two stat calls, one for the configuration and one for
  // the guard.
  if (!(guard_stamp(false) == guard_read_)) refresh_gpu_notice();
}

}  // namespace vl_launcher::ui
