#include "vl_native/rando.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "vl_base/file.hpp"
#include "vl_native/diag.hpp"
#include "vl_render/fs.hpp"
#include "vl_render/pack.hpp"
#include "vl_render/recorder.hpp"

namespace vl_native::rando {

std::expected<std::optional<RandoSpec>, std::string> RandoSpec::from_cli(
    const std::optional<std::string>& seed, const std::optional<std::string>& flag_string,
    const std::optional<std::filesystem::path>& spoiler, const std::optional<std::filesystem::path>& sprite_ips) {
  if (!seed && !flag_string && !sprite_ips) {
    if (spoiler) return std::unexpected(std::string("--rando-spoiler needs --seed and/or --rando-flags"));
    return std::optional<RandoSpec>{};
  }
  RandoSpec spec;
  if (flag_string) {
    auto flags = vl_rando::flags::Flags::from_flag_string(*flag_string);
    if (!flags) return std::unexpected(fmt::format("--rando-flags: {}", flags.error().message()));
    spec.flags = std::move(*flags);
  }
  if (sprite_ips) {
    auto patch = vl_base::file::read_file(*sprite_ips, kSpritePatchCap);
    if (!patch) return std::unexpected(fmt::format("--sprite-ips {}: {}", sprite_ips->string(), patch.error().cause));
    spec.sprite_patch = std::move(*patch);
  }
  spec.seed = seed.value_or("");
  spec.spoiler = spoiler;
  return spec;
}

std::expected<vl_rando::Output, std::string> RandoSpec::run(std::span<const uint8_t> body,
                                                            RandomizeFn randomize) const {
  std::optional<std::span<const uint8_t>> patch;
  if (sprite_patch) patch = std::span<const uint8_t>(*sprite_patch);
  auto out = randomize(body, seed, flags, patch);
  if (!out) return std::unexpected(fmt::format("randomizer: {}", out.error().message()));
  if (spoiler) {
    const std::string path = spoiler->string();
    if (auto w = vl_base::file::write_file(*spoiler, std::string_view(out->spoiler)); w)
      fmt::print(stderr, "randomizer: spoiler written to {}\n", path);
    else if (!w.error().landed())
      fmt::print(stderr, "randomizer: could not write spoiler {}: {}\n", path, w.error().cause);
    else
      fmt::print(stderr, "randomizer: spoiler written to {}, but {}\n", path, w.error().message());
  }
  return std::move(*out);
}

namespace {

namespace fs = std::filesystem;

using vl_base::file::normalised;

// By device and inode when both are there; by normalised path when neither is.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  const bool has_a = ::stat(a.c_str(), &sa) == 0, has_b = ::stat(b.c_str(), &sb) == 0;
  if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return !has_a && !has_b && normalised(a) == normalised(b);
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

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

using Named = std::vector<std::pair<std::string, fs::path>>;

// pack.json and, when it reads, every file it names: no picture is read.
void add_pack_files(Named& named, const fs::path& folder) {
  named.emplace_back("the HD pack's pack.json", folder / "pack.json");
  auto bytes = vl_base::file::read_inside(folder, "pack.json", vl_render::fs::kMaxManifestFile, "outside the pack");
  if (!bytes) return;
  auto manifest =
      vl_render::pack::parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!manifest) return;
  for (const auto& f : vl_render::pack::named_files(*manifest))
    named.emplace_back(pack_file_kind(f.role), folder / f.path);
}

Named listed_files(const RunFiles& files) {
  Named named;
  auto add = [&](const char* what, const std::optional<fs::path>& file) {
    if (file) named.emplace_back(what, *file);
  };
  for (const fs::path& rom : files.roms) named.emplace_back("the ROM", rom);
  for (const fs::path& config : files.configs) named.emplace_back("the configuration", config);
  add("the launcher's settings", files.launcher_settings);
  add("the battery save", files.sram);
  add("the RAM snapshot", files.ram_snapshot);
  add("a save state", files.load_state);
  for (const fs::path& movie : files.movies) named.emplace_back("the movie", movie);
  add("the sprite patch", files.sprite_patch);
  add("the --enh-json file", files.enh_json);
  add("the --display-enh-json file", files.display_enh_json);
  add("the --ice file", files.ice);
  if (files.hd_pack) add_pack_files(named, *files.hd_pack);
  if (files.log_folder) {
    named.emplace_back("the log", *files.log_folder / vl_native::diag::kLogFile);
    named.emplace_back("the previous log", *files.log_folder / vl_native::diag::kPrevLogFile);
  }
  return named;
}

}  // namespace

std::optional<std::string> spoiler_conflict(const fs::path& spoiler, const RunFiles& files) {
  const fs::path target = vl_base::file::write_target(spoiler).value_or(spoiler);
  auto conflict = [&](std::string_view what, const fs::path& file) {
    return fmt::format("--rando-spoiler {}: that is {} of this run ({}); the spoiler log never replaces it",
                       spoiler.string(), what, file.string());
  };
  for (const auto& [what, file] : listed_files(files))
    if (same_file(target, file)) return conflict(what, file);
  // The kept copies of the settings files, there or not yet.
  for (const fs::path& config : files.configs)
    if (auto kept = kept_copy_at(target, config)) return conflict("the kept copy of the configuration", *kept);
  if (files.launcher_settings)
    if (auto kept = kept_copy_at(target, *files.launcher_settings))
      return conflict("the kept copy of the launcher's settings", *kept);
  const std::string name = target.filename().string();
  for (const fs::path& listed : files.save_folders) {
    const fs::path folder = listed.empty() ? fs::path(".") : listed;
    // Not there yet: by name.
    if (const char* what = save_kind(name); what && same_file(folder_of(target), folder))
      return conflict(what, listed / name);
    // There: by identity, so another link to one of them is refused too; a battery save that is a
    // link keeps its copies beside the link's target.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const char* what = save_kind(entry);
      if (!what) continue;
      if (same_file(target, it->path())) return conflict(what, listed / entry);
      std::error_code link_ec;
      if (is_battery_name(entry) && it->is_symlink(link_ec))
        if (auto kept = kept_copy_at(target, it->path())) return conflict("the kept copy of a battery save", *kept);
    }
  }
  // What the recording writes at the end of the run, by name.
  if (files.hd_record) {
    const fs::path rel = normalised(target).lexically_relative(normalised(*files.hd_record));
    if (!rel.empty() && *rel.begin() != ".." && vl_render::recorder::may_write(rel.generic_string()))
      return conflict(rel == "pack.json" ? "the HD recording's pack.json" : "a file of the HD recording",
                      *files.hd_record / rel);
  }
  return std::nullopt;
}

std::optional<std::string> spoiler_conflict(const RandoSpec* rando, const RunFiles& files) {
  if (!rando || !rando->spoiler) return std::nullopt;
  return spoiler_conflict(*rando->spoiler, files);
}

std::string sram_file_name(std::optional<std::string_view> hash, bool joined_online) {
  const std::string_view base = joined_online ? "sram-coop" : "sram";
  return hash ? fmt::format("{}-{}.sav", base, *hash) : fmt::format("{}.sav", base);
}

}  // namespace vl_native::rando
