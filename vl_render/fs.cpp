#include "vl_render/fs.hpp"

#include <fmt/format.h>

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
    if (root_error) return std::unexpected(fmt::format("{}: {}", shown, root_error.message()));
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(joined, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", shown, ec.message()));
    if (!inside(root, real)) return std::unexpected(fmt::format("{}: outside the pack folder", shown));
    if (!stdfs::is_regular_file(real, ec)) return std::unexpected(fmt::format("{}: not a regular file", shown));
    auto bytes = vl_base::file::read_file(real, kMaxPackFile);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", shown, bytes.error().cause));
    return std::move(*bytes);
  };
  return pack::HdPack::load(reader);
}

}  // namespace vl_render::fs
