#pragma once
// The files a crash report asks the player to attach: copies the launcher keeps of the crashed
// game's output and of its own log, in a folder of their own under `crash-reports` in the data
// folder, so that no later start (another launcher's, or the game's from a terminal) replaces
// what the report names. The folders are numbered 1, 2, 3… in the order they are made, each past
// the names the player's own files and folders take there; one is held (a shared lock on it)
// while its report is shown, and the oldest past the newest kKept that no launcher holds are
// removed. A folder is the launcher's by a mark inside it, which names the folder itself and each
// copy as written: only those copies go, and the folder only when that leaves it empty.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_launcher::crash_files {

inline constexpr std::string_view kFolderName = "crash-reports";
inline constexpr size_t kKept = 8;
// Of a longer file only its last bytes are kept (from a line start), after a line that says so.
inline constexpr uint64_t kFileCap = 8ull << 20;

// A kept folder's lock: no launcher removes the folder while this is alive.
class Hold {
 public:
  explicit Hold(int fd) : fd_(fd) {}
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  int fd_ = -1;
};

// An open file to keep under `name`; read from its start by position, so a descriptor a child
// shares keeps its offset. fd -1: none.
struct Source {
  std::string_view name;
  int fd = -1;
};

struct Kept {
  std::filesystem::path folder;  // `folder / name` for each source kept
  std::shared_ptr<const Hold> hold;
};

// What in a kept folder is the launcher's, as the mark file in it says: the folder itself (its
// inode: a copy of the folder is not the launcher's) and each copy by name, with what it was once
// written (one changed since, edited or replaced, is the player's). Its text: "vorlen crash
// copies", "folder {inode}", then "file {name}" while that copy is written and "file {name}
// {inode} {size} {mtime ns}" once it is, one a line.
struct Mark {
  struct Stamp {
    uint64_t ino = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Copy {
    std::string name;  // a plain file name: no "/", blank or control character, not "." or ".."
    std::optional<Stamp> stamp;  // none while it is written
    bool operator==(const Copy&) const = default;
  };
  uint64_t folder = 0;
  std::vector<Copy> copies;
  bool operator==(const Mark&) const = default;

  std::string render() const;
  // None for a text that is not a mark's, whole.
  static std::optional<Mark> parse(std::string_view text);
};

// Copies the sources (each name a plain file name) whole into a new folder under `reports`,
// numbered one past the launcher's highest there or the next name free: each written through a
// temporary file and a rename, the folder made under a hidden name of this process's and moved
// into place once whole, replacing nothing (also where renames take no flags), held from the
// start. Then removes what the launcher wrote in its folders past the newest kKept, and in those
// a launcher no longer running left half-made, that nobody holds. The folder is named absolutely;
// the error names `reports` (absolutely) and its cause, for the player.
std::expected<Kept, std::string> keep(const std::filesystem::path& reports, std::span<const Source> sources);

}  // namespace vl_launcher::crash_files
