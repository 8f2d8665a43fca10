#include "vl_render/fs.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>

#include "vl_base/file.hpp"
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

bool inside(const stdfs::path& root, const stdfs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end() && q != p.end();
}

}  // namespace

std::expected<pack::HdPack, pack::PackError> load_pack_dir(const stdfs::path& folder) {
  std::error_code root_error;
  const stdfs::path root = stdfs::canonical(folder, root_error);
  pack::Reader reader = [&](const std::string& rel) -> std::expected<std::vector<uint8_t>, std::string> {
    const stdfs::path joined = folder / rel;
    const std::string shown = joined.string();
    if (has_control(rel)) return std::unexpected(fmt::format("{}: control character in path", vl_base::text::debug_quote(shown)));
    auto bytes = vl_base::file::read_inside(folder, rel, rel == "pack.json" ? kMaxManifestFile : kMaxPackFile,
                                            "outside the pack folder");
    if (!bytes) return std::unexpected(fmt::format("{}: {}", shown, bytes.error()));
    return std::move(*bytes);
  };
  // One file inside the folder under several names (links, hard links) is one device and inode;
  // a name the reader refuses stays a name of its own, so it is still refused.
  pack::FileKey file_key = [&](const std::string& rel) {
    std::error_code ec;
    const stdfs::path real = root_error || has_control(rel) ? stdfs::path() : stdfs::canonical(folder / rel, ec);
    struct stat st {};
    if (real.empty() || ec || !inside(root, real) || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return "name:" + rel;
    return fmt::format("file:{}:{}", uint64_t(st.st_dev), uint64_t(st.st_ino));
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

}  // namespace

std::expected<std::vector<stdfs::path>, WriteError> write_files(const stdfs::path& folder,
                                                                std::span<const PackFile> files) {
  std::vector<stdfs::path> written;
  std::optional<WriteError> unsynced;
  for (const PackFile& f : files) {
    const auto rel = plain_relative(f.path);
    if (!rel) {
      return std::unexpected(WriteError{true, fmt::format("refusing to write non-relative path \"{}\"", f.path)});
    }
    const stdfs::path full = folder / *rel;
    std::error_code ec;
    stdfs::create_directories(full.parent_path(), ec);
    if (ec) return std::unexpected(WriteError{false, fmt::format("create {}: {}", full.parent_path().string(), ec.message())});
    if (auto r = vl_base::file::write_file(full, f.bytes); !r && r.error().op != "sync") {
      return std::unexpected(WriteError{false, r.error().message()});
    } else if (!r && !unsynced) {
      unsynced = WriteError{false, r.error().message(), true};
    }
    written.push_back(folder / f.path);
  }
  if (unsynced) return std::unexpected(std::move(*unsynced));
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
