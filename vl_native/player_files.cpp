#include "vl_native/player_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "vl_base/file.hpp"
#include "vl_base/folder.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/gpu_guard.hpp"
#include "vl_native/rando.hpp"
#include "vl_render/fs.hpp"
#include "vl_render/pack.hpp"
#include "vl_render/recorder.hpp"
#include "vl_render/template.hpp"

namespace vl_native::player_files {

namespace {

namespace fs = std::filesystem;

using vl_base::file::normalised;

// The device and inode of what the path names, its links followed; none when nothing is there.
std::optional<FileId> identity(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// By device and inode when both are there; by normalised path when neither is.
bool same_file(const fs::path& a, const fs::path& b) {
  const auto id_a = identity(a), id_b = identity(b);
  if (id_a && id_b) return *id_a == *id_b;
  return !id_a && !id_b && normalised(a) == normalised(b);
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

// Whether `rel`, a path made by lexically_relative, stays inside the folder it is relative to.
bool inside(const fs::path& rel) { return !rel.empty() && *rel.begin() != ".."; }

bool is_battery_name(std::string_view name) { return name.starts_with("sram") && name.ends_with(".sav"); }

// "<battery save>.bad", "<battery save>.2.bad", …
bool is_kept_battery_name(std::string_view name) {
  if (!name.ends_with(".bad")) return false;
  std::string_view base = name.substr(0, name.size() - 4);
  if (!is_battery_name(base)) base = base.substr(0, std::min(base.rfind('.'), base.size()));
  return is_battery_name(base) && vl_base::file::is_bad_name_of(base, name);
}

// What a file of that name in a save folder is; none for other names.
const char* save_kind(std::string_view name) {
  if (is_battery_name(name)) return "a battery save";
  if (is_kept_battery_name(name)) return "the kept copy of a battery save";
  if (name.starts_with("savestate") && name.ends_with(".vlsnap")) return "a save state";
  return nullptr;
}

// The kept copy of `file` that `target` is: a name of its kept copies' family beside the end of
// its chain of links (there or not yet), or another name of a copy that is there.
std::optional<fs::path> kept_copy_at(const fs::path& target, const fs::path& file) {
  const fs::path end = vl_base::file::write_target(file).value_or(file);
  const std::string base = end.filename().string();
  const fs::path name = target.filename();
  if (vl_base::file::is_bad_name_of(base, name.string()) && same_file(folder_of(target), folder_of(end)))
    return end.parent_path() / name;
  std::error_code ec;
  for (fs::directory_iterator it(folder_of(end), ec), stop; !ec && it != stop; it.increment(ec)) {
    const fs::path entry = it->path().filename();
    if (vl_base::file::is_bad_name_of(base, entry.string()) && same_file(target, it->path()))
      return end.parent_path() / entry;
  }
  return std::nullopt;
}

const char* pack_file_kind(vl_render::pack::NamedFile::Role role) {
  using Role = vl_render::pack::NamedFile::Role;
  switch (role) {
    case Role::Palette: return "the HD pack's palette";
    case Role::Sheet: return "a sheet of the HD pack";
    case Role::Layer: return "a layer of the HD pack";
    case Role::ClipFrame: return "a clip frame of the HD pack";
  }
  return "a file of the HD pack";
}

// What a recording in `folder` makes at `target`: its folders, a folder above it that is not
// there yet, and its files, by name.
std::optional<Replaced> recording_at(const fs::path& target, const fs::path& folder) {
  const fs::path at = normalised(target), rec = normalised(folder);
  const fs::path rel = at.lexically_relative(rec);
  if (inside(rel) && vl_render::recorder::may_write(rel.generic_string())) {
    if (rel == ".") return Replaced{"the HD recording's folder", folder};
    if (rel == "pack.json") return Replaced{"the HD recording's pack.json", folder / rel};
    return Replaced{rel == vl_render::template_::kSheetFolder ? "a folder of the HD recording" : "a file of the HD recording", folder / rel};
  }
  const fs::path up = rec.lexically_relative(at);
  struct stat st{};
  if (inside(up) && up != "." && ::stat(target.c_str(), &st) != 0 && errno == ENOENT) {
    fs::path above = folder.lexically_normal();
    if (!above.has_filename()) above = above.parent_path();
    for (auto part = up.begin(); part != up.end(); ++part) above = above.parent_path();
    return Replaced{"a folder of the HD recording", above};
  }
  return std::nullopt;
}

}  // namespace

Listing::Listing(const RunFiles& files) : files_(files) {
  auto add = [&](const char* what, const std::optional<fs::path>& file) {
    if (file) named_.push_back({what, *file});
  };
  auto add_all = [&](const char* what, const std::vector<fs::path>& list) {
    for (const fs::path& file : list) named_.push_back({what, file});
  };
  add_all("the ROM", files.roms);
  add_all("the configuration", files.configs);
  add("the launcher's settings", files.launcher_settings);
  add("the launcher's game output log", files.launcher_log);
  add("the battery save", files.sram);
  add("the RAM snapshot", files.ram_snapshot);
  add("a save state", files.load_state);
  add_all("the movie", files.movies);
  add("the sprite patch", files.sprite_patch);
  add_all("the --enh-json file", files.enh_json);
  add_all("the --display-enh-json file", files.display_enh_json);
  add_all("the --ice file", files.ice);
  if (files.log_folder) {
    named_.push_back({"the log", *files.log_folder / diag::kLogFile});
    named_.push_back({"the previous log", *files.log_folder / diag::kPrevLogFile});
    named_.push_back({"the graphics crash guard", *files.log_folder / gpu_guard::kFileName});
  }
  if (!files.hd_pack) return;
  // pack.json and, when it reads, every file it names within the loader's bounds: no picture is read.
  const fs::path& pack = *files.hd_pack;
  named_.push_back({"the HD pack's pack.json", pack / "pack.json"});
  auto bytes = vl_base::file::read_inside(pack, "pack.json", vl_render::fs::kMaxManifestFile, "outside the pack");
  if (!bytes) return;
  auto manifest =
      vl_render::pack::parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!manifest) return;
  // A name past the loader's bounds is never read, so it is none of the run's files.
  vl_base::folder::Folder dir(pack, "outside the pack");
  for (const auto& f : vl_render::pack::named_files(*manifest)) {
    auto file = [&] { return Replaced{pack_file_kind(f.role), pack / f.path}; };
    if (auto id = dir.locate(f.path)) {
      if (!pack_ids_.contains(*id)) pack_ids_.emplace(*id, file());
    } else if (auto folder = dir.folder_for(f.path)) {
      std::pair place(*folder, fs::path(f.path).filename().string());
      if (!pack_places_.contains(place)) pack_places_.emplace(std::move(place), file());
    }
  }
}

std::optional<Replaced> Listing::replaced_by(const fs::path& path) const {
  const fs::path target = vl_base::file::write_target(path).value_or(path);
  for (const Replaced& file : named_)
    if (same_file(target, file.file)) return file;
  if (!pack_ids_.empty() || !pack_places_.empty()) {
    if (const auto id = identity(target)) {
      if (auto it = pack_ids_.find(*id); it != pack_ids_.end()) return it->second;
    } else if (const auto folder = identity(folder_of(target))) {
      // Not there yet: by the folder it would be made in, whatever links lead there.
      if (auto it = pack_places_.find({*folder, target.filename().string()}); it != pack_places_.end())
        return it->second;
    }
  }
  // The kept copies of the settings files, there or not yet.
  for (const fs::path& config : files_.configs)
    if (auto kept = kept_copy_at(target, config)) return Replaced{"the kept copy of the configuration", *kept};
  if (files_.launcher_settings)
    if (auto kept = kept_copy_at(target, *files_.launcher_settings))
      return Replaced{"the kept copy of the launcher's settings", *kept};
  const std::string name = target.filename().string();
  for (const fs::path& listed : files_.save_folders) {
    const fs::path folder = listed.empty() ? fs::path(".") : listed;
    // Not there yet: by name.
    if (const char* what = save_kind(name); what && same_file(folder_of(target), folder))
      return Replaced{what, listed / name};
    // There: by identity, so another link to one of them is refused too; a battery save that is a
    // link keeps its copies beside the link's target.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const char* what = save_kind(entry);
      if (!what) continue;
      if (same_file(target, it->path())) return Replaced{what, listed / entry};
      std::error_code link_ec;
      if (is_battery_name(entry) && it->is_symlink(link_ec))
        if (auto kept = kept_copy_at(target, it->path())) return Replaced{"the kept copy of a battery save", *kept};
    }
  }
  // What the recording makes at the end of the run.
  if (files_.hd_record) return recording_at(target, *files_.hd_record);
  return std::nullopt;
}

std::string refusal(std::string_view output, const Replaced& replaced, std::string_view writer) {
  return fmt::format("{}: that is {} of this run ({}); {} never replaces it", output, replaced.what,
                     vl_base::file::quoted_path(replaced.file), writer);
}

std::optional<std::string> spoiler_conflict(const fs::path& spoiler, const RunFiles& files) {
  auto replaced = Listing(files).replaced_by(spoiler);
  if (!replaced) return std::nullopt;
  return refusal(fmt::format("--rando-spoiler {}", vl_base::file::quoted_path(spoiler)), *replaced, "the spoiler log");
}

std::optional<std::string> spoiler_conflict(const rando::RandoSpec* rando, const RunFiles& files) {
  if (!rando || !rando->spoiler) return std::nullopt;
  return spoiler_conflict(*rando->spoiler, files);
}

}  // namespace vl_native::player_files
