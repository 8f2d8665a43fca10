/*
 * Settles which ROM path a start uses and what the configuration remembers for the next one. File
 * checks report trouble as "not a file" instead of throwing, so a bad candidate simply falls
 * through to the next. When none is left, the remembered path travels in NoRom to the help text.
 */
#include "vl_native/app/rom_path.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"

namespace vl_native::app {

namespace {

bool is_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// The name is copied because getenv needs a terminated string, which a string_view does not
// promise.
std::optional<std::string> env_path_if_usable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0' || !is_regular_file(value)) return std::nullopt;
  return std::string(value);
}

std::string no_rom_message(const std::optional<std::string>& remembered, const std::filesystem::path& config_file) {
  std::string first =
      remembered ? fmt::format("The game ROM remembered in {} is no longer at {} (moved or deleted?).",
                               vl_base::file::quoted_path(config_file), vl_base::file::quoted_path(*remembered))
                 : std::string("No game ROM found yet.");
  return fmt::format(
      "{}\nTo play, do one of these:\n  - drop your game's (USA) .nes file onto the game window,\n  - start "
      "vorlen from the vorlen launcher and pick the file there, or\n  - run vl-native --rom PATH/TO/game.nes (or "
      "set ${}).\nvorlen remembers the file for next time. The ROM itself is never copied.",
      first, kRomVariable);
}

// An explicit option wins even when its file is missing, so the failure shows up at opening
// instead of another game starting silently. A `rom_path` of only spaces gives an empty NoRom, and
// the help then says that no ROM was found yet.
std::variant<std::string, NoRom> resolve_rom_path(const std::optional<std::string>& rom_option,
                                                  const config::NativeConfig& cfg) {
  if (rom_option) return *rom_option;
  if (cfg.rom_path && is_regular_file(*cfg.rom_path)) return *cfg.rom_path;
  if (auto env = env_path_if_usable(kRomVariable)) return *env;
  if (cfg.rom_path && !vl_base::text::trim(*cfg.rom_path).empty()) return NoRom{cfg.rom_path};
  return NoRom{};
}

std::expected<bool, std::string> remember_rom_path(config::NativeConfig& cfg, const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!path.empty()) {
    std::error_code ec;
    auto made = std::filesystem::absolute(path, ec);
    // If no absolute form can be made, the path is kept as given.
    if (!ec) absolute = made;
  }
  // The settings file holds text: a name with other bytes would be remembered as a file that is not there.
  std::string text = absolute.native();
  if (!vl_base::text::utf8_valid(text))
    return std::unexpected(fmt::format("{} is not UTF-8 text, which the configuration cannot hold; the location "
                                       "remembered before stays",
                                       vl_base::file::quoted_path(text)));
  // An unset `rom_path` differs from any text, so the first ROM counts as a change; the same path
  // again returns false.
  if (cfg.rom_path == text) return false;
  cfg.rom_path = std::move(text);
  return true;
}

}  // namespace vl_native::app
