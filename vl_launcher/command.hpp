#pragma once
// The game's command line built from the settings, its shell-style display form, and the ICE
// servers file that keeps a TURN credential off the command line.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_launcher/settings.hpp"

namespace vl_launcher::settings {

inline constexpr std::string_view kIceFileName = "ice-servers.txt";

// The game's arguments, the program not included. Paths (--rom, --hd-pack, --rando-spoiler,
// --sprite-ips) are made absolute against `base` lexically, since the game runs in its own
// folder. ICE text holding a TURN credential goes as "@" and the ICE file in `data_folder`
// (which `write_ice_file` must write before the start), so no other user reads it in the
// process list.
std::vector<std::string> build_args(const Settings& s, const std::filesystem::path& data_folder,
                                    const std::filesystem::path& base);
// The same with the data folder and the launcher's working folder.
std::vector<std::string> build_args(const Settings& s);

// Whether the ICE text travels in the ICE file rather than on the command line.
bool ice_goes_to_file(const Settings& s);
// The ICE file in the data folder, absolute against `base`.
std::filesystem::path ice_file_path(const std::filesystem::path& data_folder, const std::filesystem::path& base);
// Writes the trimmed ICE text to the ICE file whole, 0600, creating the data folder first.
std::expected<void, vl_base::file::Error> write_ice_file(const Settings& s, const std::filesystem::path& data_folder);

// As written in a shell: unchanged when every byte is an ASCII letter, digit or one of
// "-_./:=,+@%"; else in single quotes with each inner quote as '\''; the empty argument as ''.
std::string quote_arg(std::string_view arg);
// The program and the arguments, each quoted, joined by one blank.
std::string format_command(std::string_view program, std::span<const std::string> args);

}  // namespace vl_launcher::settings

namespace vl_launcher::ui {

// The command the Play button would run: the game program as the Play action finds it (or the
// bare name "vl-native" when it finds none) and `build_args`, worked out anew each call.
std::string command_line(const settings::Settings& s);

}  // namespace vl_launcher::ui
