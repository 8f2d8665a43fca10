#pragma once
// Where the windowed game finds its ROM: the command line, the remembered path, VL_ROM; the help
// text for a start without one; remembering a ROM for the next start.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vl_native/config.hpp"

namespace vl_native::app {

inline constexpr std::string_view kRomVariable = "VL_ROM";

// The variable's value when it is set, non-empty and names an existing regular file.
std::optional<std::string> env_path_if_usable(std::string_view name);

// The help for a start without a ROM; the first line names a remembered file that is gone and
// the configuration file it was remembered in.
std::string no_rom_message(const std::optional<std::string>& remembered, const std::filesystem::path& config_file);

struct NoRom {
  std::optional<std::string> remembered;  // a `rom_path` that is not blank
};
// `--rom` unchecked, else the configuration's `rom_path` when it names a regular file, else
// VL_ROM when usable; else none, with the remembered path for the help.
std::variant<std::string, NoRom> resolve_rom_path(const std::optional<std::string>& rom_option,
                                                  const config::NativeConfig& cfg);

// Stores the path, made absolute against the working folder, as `rom_path`; whether it changed.
// A path that is not UTF-8 is refused with the reason, and `rom_path` stays.
std::expected<bool, std::string> remember_rom_path(config::NativeConfig& cfg, const std::filesystem::path& path);

}  // namespace vl_native::app
