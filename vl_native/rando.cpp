#include "vl_native/rando.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "vl_base/file.hpp"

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
    else if (w.error().op == "write")
      fmt::print(stderr, "randomizer: could not write spoiler {}: {}\n", path, w.error().cause);
    else
      fmt::print(stderr, "randomizer: spoiler written to {}, but {}\n", path, w.error().message());
  }
  return std::move(*out);
}

namespace {

std::filesystem::path normalised(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  if (ec) return std::filesystem::absolute(p, ec).lexically_normal();
  return out;
}

// By device and inode when both are there; by normalised path when neither is.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa{}, sb{};
  const bool has_a = ::stat(a.c_str(), &sa) == 0, has_b = ::stat(b.c_str(), &sb) == 0;
  if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return !has_a && !has_b && normalised(a) == normalised(b);
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
  return p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
}

bool is_battery_name(std::string_view name) { return name.starts_with("sram") && name.ends_with(".sav"); }

// What a file of that name in a save folder is; none for other names.
const char* save_kind(std::string_view name) {
  if (is_battery_name(name)) return "a battery save";
  if (name.ends_with(".bad") && is_battery_name(name.substr(0, name.size() - 4)))
    return "the kept copy of a battery save";
  if (name.starts_with("savestate") && name.ends_with(".vlsnap")) return "a save state";
  return nullptr;
}

}  // namespace

std::filesystem::path kept_copy_of(const std::filesystem::path& file) {
  return vl_base::file::bad_path(vl_base::file::write_target(file).value_or(file));
}

std::optional<std::string> spoiler_conflict(const std::filesystem::path& spoiler, const RunFiles& files) {
  const std::filesystem::path target = vl_base::file::write_target(spoiler).value_or(spoiler);
  auto conflict = [&](std::string_view what, const std::filesystem::path& file) {
    return fmt::format("--rando-spoiler {}: that is {} of this run ({}); the spoiler log never replaces it",
                       spoiler.string(), what, file.string());
  };
  for (const auto& [what, file] : files.files)
    if (same_file(target, file)) return conflict(what, file);
  const std::string name = target.filename().string();
  for (const std::filesystem::path& listed : files.save_folders) {
    const std::filesystem::path folder = listed.empty() ? std::filesystem::path(".") : listed;
    // Not there yet: by name.
    if (const char* what = save_kind(name); what && same_file(folder_of(target), folder))
      return conflict(what, listed / name);
    // There: by identity, so another link to one of them is refused too; a battery save that is a
    // link keeps its copy beside the link's target.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const char* what = save_kind(entry);
      if (!what) continue;
      if (same_file(target, it->path())) return conflict(what, listed / entry);
      std::error_code link_ec;
      if (is_battery_name(entry) && it->is_symlink(link_ec))
        if (const auto kept = kept_copy_of(it->path()); same_file(target, kept))
          return conflict("the kept copy of a battery save", kept);
    }
  }
  return std::nullopt;
}

std::string sram_file_name(std::optional<std::string_view> hash, bool joined_online) {
  const std::string_view base = joined_online ? "sram-coop" : "sram";
  return hash ? fmt::format("{}-{}.sav", base, *hash) : fmt::format("{}.sav", base);
}

}  // namespace vl_native::rando
