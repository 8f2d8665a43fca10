#pragma once
// What a player can put where the programs keep a file, that is no regular file: a FIFO, a
// character device and a folder, each made on disk for a test.
#include <filesystem>
#include <optional>
#include <string>

namespace vl_testkit::not_files {

enum class Kind { Fifo, Device, Folder };
inline constexpr Kind kKinds[] = {Kind::Fifo, Kind::Device, Kind::Folder};

// "a FIFO", "a character device", "a folder".
const char* name(Kind kind);
// Makes it at `at` (the device with the null device's numbers, by mknod; the folder with an entry
// inside); the reason when this machine cannot.
std::optional<std::string> make(Kind kind, const std::filesystem::path& at);
// Whether `at` is still what `make` made there.
bool still_there(Kind kind, const std::filesystem::path& at);
// Replaces what is at `path` with a symbolic link to `target`.
void link_in_place(const std::filesystem::path& path, const std::filesystem::path& target);
// The cause a write through a link to it fails with: "not a regular file" or "Is a directory".
std::string refusal(Kind kind);

}  // namespace vl_testkit::not_files
