#pragma once
// HD pack folders: finding the pack root (the folder holding pack.json) at or one level below a
// chosen folder, scanning the data folder's "packs" for the list to pick from, and the advisory
// warning about two common unpacking mistakes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_launcher::settings {

inline constexpr std::string_view kPackFileName = "pack.json";
inline constexpr std::string_view kPacksFolderName = "packs";
// The game reads no pack.json larger than this.
inline constexpr uint64_t kPackJsonCap = 8ull << 20;

struct PackEntry {
  std::string name;            // the entry's own file name inside "packs", invalid bytes as U+FFFD
  std::filesystem::path root;  // the folder holding pack.json: the entry or its one pack subfolder
  bool operator==(const PackEntry&) const = default;
};

// The folder itself when it holds a regular pack.json (links followed); else its only entry
// that does; none when there is no such entry, two or more (ambiguous), or the folder cannot be
// listed. Only one level down is searched.
std::optional<std::filesystem::path> find_pack_root(const std::filesystem::path& folder);

// Every entry of the folder with a pack root, sorted by `pack_sort_key` (stable). An unreadable
// or missing folder gives an empty list.
std::vector<PackEntry> scan_packs(const std::filesystem::path& folder);

// The full Unicode lowercase mapping of the name (root locale), compared bytewise by the sort.
std::string pack_sort_key(std::string_view name);
// Stable sort by key: equal keys keep their order.
void sort_packs(std::vector<PackEntry>& packs);

// Whether pack.json text lists animation clips: a JSON object with a non-empty "actor_clips" array.
bool lists_actor_clips(std::string_view pack_json);

// A warning for a folder whose pack.json ignores its "actors" folder (a leftover of an older
// pack), or that holds a second pack in a subfolder; none without a readable pack.json.
std::optional<std::string> pack_folder_warning(const std::filesystem::path& folder);

}  // namespace vl_launcher::settings
