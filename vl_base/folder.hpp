#pragma once
// Files inside one folder, named by relative paths: symbolic links are followed, the file a name
// ends at must be inside the folder, and only regular files are read. Names are resolved part by part from open
// folder descriptors, never by the path of the whole, and each part a name shares with an
// earlier one (a folder, a link) is looked at once, so a name costs the same at any depth.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_base::folder {

// What one name may cost. A real pack's names are a few folders deep ("actors/hero/walk/1.png"),
// a link inside one a few parts more (an absolute link also walks the folder's own place from the
// root); these bounds leave room for an archive unpacked several folders down and keep the work
// of one name small.
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr size_t kMaxNameParts = 32;  // its folders and the file
inline constexpr unsigned kMaxLinks = 40;    // followed for one name, as the system's own lookup
inline constexpr unsigned kMaxSteps = 256;   // parts walked for one name, its links' targets included

// "name too long (…)" or "name too deep (…)" for a relative name past the bounds above; none
// for one within them. What `locate` refuses before it looks at anything.
std::optional<std::string> past_bounds(std::string_view rel);

struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

class Folder {
 public:
  // Opens the folder, its own path's links followed. When it cannot be opened, every name gets
  // the system's text for that. `outside` is the cause given for a name that leads out of it.
  Folder(const std::filesystem::path& path, std::string outside);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The regular file inside the folder that `rel` names, or the cause it is refused: the
  // system's text, `outside`, "not a regular file", or "name too long (…)" / "name too deep (…)"
  // for a name past the bounds above (past the links' bound, the system's own text). Each name
  // is resolved once, and each part of it that an earlier name shares is not looked at again.
  std::expected<FileId, std::string> locate(std::string_view rel);
  // For a name not there yet, the folder its last part would be made in: reached as `locate`
  // reaches it and within the same bounds, that last part counted, inside the folder or not.
  // Otherwise the cause: `locate`'s for a name past the bounds or a folder on the way that is not
  // there, the system's "File exists" for a name whose last part is there (a link too), "not a
  // regular file" for one that ends in a folder ("sub/", "sub/..").
  std::expected<FileId, std::string> folder_for(std::string_view rel);
  // Reads that file whole, at most `cap` bytes; the causes as `locate`'s, "file too large (…)"
  // and "changed while it was read" (not the file that was located).
  std::expected<std::vector<uint8_t>, std::string> read(std::string_view rel, uint64_t cap);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl_base::folder
