#pragma once
// HD pack folders: finding the pack root (the folder holding pack.json) at or one level below a
// chosen folder, scanning the data folder's "packs" for the list to pick from, and the advisory
// warning about two common unpacking mistakes.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_launcher::settings {

inline constexpr std::string_view kPackFileName = "pack.json";
inline constexpr std::string_view kPacksFolderName = "packs";
// The game reads no pack.json larger than this.
inline constexpr uint64_t kPackJsonCap = 6ull << 20;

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

// A warning for a folder whose pack.json the game will refuse to read (too large, unreadable, not
// a file, outside the folder), with the game's words; or whose pack.json ignores its "actors"
// folder (a leftover of an older pack), or that holds a second pack in a subfolder. None without
// a pack.json.
std::optional<std::string> pack_folder_warning(const std::filesystem::path& folder);

// `pack_folder_warning` on a thread of its own, started at the first question, so that the window
// never waits for a pack folder: reading a large pack.json takes longer than a frame.
class FolderWarnings {
 public:
  // Runs on the checking thread, and may still be running after its FolderWarnings has gone: it
  // must own everything it uses.
  using Check = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  explicit FolderWarnings(Check check = pack_folder_warning);
  FolderWarnings(FolderWarnings&&) noexcept;
  FolderWarnings& operator=(FolderWarnings&&) noexcept;
  // Waits for no check: one that is running ends on its own and its answer is dropped.
  ~FolderWarnings();

  // The answer for the folder once its check has ended (the warning, or none); nothing while it
  // runs. A folder other than the last one asked about starts its check; the earlier answer is
  // dropped, also when it comes later.
  std::optional<std::optional<std::string>> ask(const std::filesystem::path& folder);
  // The next question checks its folder again, even the same one; the answer of a check that is
  // running, or of a question still waiting, is dropped.
  void forget();
  // Called on the checking thread each time an answer is ready (the window wakes to ask for it);
  // never once the FolderWarnings has gone.
  void on_answer(std::function<void()> f);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vl_launcher::settings
