#pragma once
// Pack folders on disk: absolute folder paths, the pack-folder reader, writing a pack's files
// and finding the git work tree a folder lies in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "vl_render/pack.hpp"

namespace vl_render::fs {

inline constexpr uint64_t kMaxPackFile = 64ull << 20;
// pack.json itself: a real pack's manifest is a few megabytes.
inline constexpr uint64_t kMaxManifestFile = 6ull << 20;

// Absolute form of a path: the existing part canonical (symbolic links resolved), the rest as written.
std::expected<std::filesystem::path, std::error_code> resolve_path(const std::filesystem::path& path);

// Loads the pack in `folder`. Files are read only when they are regular files inside the folder,
// also after resolving symbolic links, with no control characters in their path, names within
// the bounds of vl_base::folder, and at most 64 MiB (pack.json at most 6 MiB). Each name is
// resolved once for the whole pack.
std::expected<pack::HdPack, pack::PackError> load_pack_dir(const std::filesystem::path& folder);

// One file of a pack to write: its path relative to the pack folder and its bytes.
struct PackFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

struct WriteError {
  bool refused = false;  // a path that is not a plain relative one; else an input/output error
  std::string text;      // the refusal, or "create/write {path}: {the system's text}"
  // Every file was written; only a folder's sync failed (`text` is "sync {folder}: {cause}").
  bool landed = false;
  const std::string& message() const { return text; }
};

// Writes each file in order under `folder`, the folder's own pack.json last, creating missing
// parent folders (0777 before the umask) and replacing existing files, each whole (temporary
// file and rename). A path that is empty, absolute or holds ".." is refused ("refusing to write
// non-relative path \"{}\"") before anything is written. On an error, the files and folders this
// write made are removed again (a file that was there before stays, replaced or not), so a write
// cut short never leaves a pack.json. A file whose folder could not be synced has landed: the
// rest are written, nothing is removed, and the first such sync failure is the error, `landed`.
// Returns the full paths written, in the list's order.
std::expected<std::vector<std::filesystem::path>, WriteError> write_files(const std::filesystem::path& folder,
                                                                          std::span<const PackFile> files);

// The nearest of the path (made absolute) and its ancestors that holds an entry ".git" (a folder
// or a file); none when there is none or the path cannot be resolved.
std::optional<std::filesystem::path> enclosing_git_worktree(const std::filesystem::path& path);

}  // namespace vl_render::fs
