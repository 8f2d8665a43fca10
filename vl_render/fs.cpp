#include "vl_render/fs.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vl_base/file.hpp"
#include "vl_base/folder.hpp"
#include "vl_base/text.hpp"

namespace vl_render::fs {

namespace stdfs = std::filesystem;

std::expected<stdfs::path, std::error_code> resolve_path(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path full = path;
  if (full.is_relative()) {
    const stdfs::path cwd = stdfs::current_path(ec);
    if (ec) return std::unexpected(ec);
    full = cwd / path;
  }
  stdfs::path out;
  bool existing = true;
  for (const stdfs::path& part : full) {
    if (part.empty() || part == ".") {
      continue;
    } else if (part == full.root_name() || part == full.root_directory()) {
      out /= part;
    } else if (part == "..") {
      if (existing) {
        out = stdfs::canonical(out / "..", ec);
        if (ec) return std::unexpected(ec);
      } else {
        out = out.parent_path();
      }
    } else if (existing && stdfs::exists(out / part, ec)) {
      out = stdfs::canonical(out / part, ec);
      if (ec) return std::unexpected(ec);
    } else {
      existing = false;
      out /= part;
    }
  }
  return out;
}

namespace {

// C0 controls, DEL, and the C1 controls (U+0080 to U+009F, encoded C2 80 to C2 9F).
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = uint8_t(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

std::expected<pack::HdPack, pack::PackError> load_pack_dir(const stdfs::path& folder) {
  // Each name is resolved once, whether a reader or a file key asks first.
  vl_base::folder::Folder dir(folder, "outside the pack folder");
  pack::Reader reader = [&](const std::string& rel) -> std::expected<std::vector<uint8_t>, std::string> {
    const stdfs::path joined = folder / rel;
    const std::string shown = joined.string();
    if (has_control(rel))
      return std::unexpected(fmt::format("{}: control character in path",
                                         vl_base::text::debug_quote_bounded(shown, vl_base::text::kPathChars)));
    auto bytes = dir.read(rel, rel == "pack.json" ? kMaxManifestFile : kMaxPackFile);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", pack::shown_path(shown, ""), bytes.error()));
    return std::move(*bytes);
  };
  // One file inside the folder under several names (links, hard links) is one device and inode;
  // a name the reader refuses stays a name of its own, so it is still refused.
  pack::FileKey file_key = [&](const std::string& rel) {
    if (has_control(rel)) return "name:" + rel;
    const auto id = dir.locate(rel);
    if (!id) return "name:" + rel;
    return fmt::format("file:{}:{}", id->dev, id->ino);
  };
  return pack::HdPack::load(reader, file_key);
}

namespace {

// The plain names of a relative path: a leading "." and repeated or inner "." segments are
// dropped; nothing, a root or a ".." refuses it.
std::optional<stdfs::path> plain_relative(std::string_view text) {
  if (text.empty() || text.front() == '/') return std::nullopt;
  stdfs::path out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_there(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// What one write of a pack's files made: files and folders that were not there before it.
struct Made {
  std::vector<stdfs::path> files;
  std::vector<stdfs::path> folders;  // in the order made
  // Removes them, newest first; a folder only when it is empty again.
  void undo() const {
    for (auto it = files.rbegin(); it != files.rend(); ++it) ::unlink(it->c_str());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
  }
};

}  // namespace

std::expected<std::vector<stdfs::path>, WriteError> write_files(const stdfs::path& folder,
                                                                std::span<const PackFile> files) {
  std::vector<stdfs::path> rels;
  std::optional<WriteError> unsynced;
  for (const PackFile& f : files) {
    const auto rel = plain_relative(f.path);
    if (!rel) {
      return std::unexpected(WriteError{true, fmt::format("refusing to write non-relative path \"{}\"", f.path)});
    }
    rels.push_back(*rel);
  }
  // A folder is taken for a pack by its pack.json, so that goes in once everything else is there.
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(), [&](size_t i) { return rels[i] != "pack.json"; });
  Made made;
  const auto failed = [&](std::string text) {
    made.undo();
    return std::unexpected(WriteError{false, std::move(text)});
  };
  // A file whose folder, or a folder made on the way to it, could not be synced has landed: the
  // rest are written too. The first file's failure is told at the end, else the first folder's.
  std::optional<WriteError> unsynced_made;
  const auto refused = [&](std::expected<void, vl_base::file::Error> r,
                           std::optional<WriteError>& first) -> std::optional<std::string> {
    if (r) return std::nullopt;
    if (!r.error().landed()) return r.error().message();
    if (!first) first = WriteError{false, r.error().message(), true};
    return std::nullopt;
  };
  for (const size_t i : order) {
    const stdfs::path full = folder / rels[i];
    std::vector<stdfs::path> missing;
    for (stdfs::path p = full.parent_path(); !p.empty() && !is_there(p); p = p.parent_path()) missing.push_back(p);
    made.folders.insert(made.folders.end(), missing.rbegin(), missing.rend());
    if (auto e = refused(vl_base::file::make_folders(full.parent_path()), unsynced_made)) return failed(std::move(*e));
    if (!is_there(full)) made.files.push_back(full);
    if (auto e = refused(vl_base::file::write_file(full, files[i].bytes), unsynced)) return failed(std::move(*e));
  }
  if (unsynced) return std::unexpected(std::move(*unsynced));
  if (unsynced_made) return std::unexpected(std::move(*unsynced_made));
  std::vector<stdfs::path> written;
  for (const PackFile& f : files) written.push_back(folder / f.path);
  return written;
}

std::optional<stdfs::path> enclosing_git_worktree(const stdfs::path& path) {
  const auto resolved = resolve_path(path);
  if (!resolved) return std::nullopt;
  for (stdfs::path p = *resolved;; p = p.parent_path()) {
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(p / ".git", ec))) return p;
    if (p == p.parent_path()) return std::nullopt;
  }
}

}  // namespace vl_render::fs
