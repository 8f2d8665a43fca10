#pragma once
// Pack folders on disk: absolute folder paths and the pack-folder reader.
#include <expected>
#include <filesystem>
#include <system_error>

#include "vl_render/pack.hpp"

namespace vl_render::fs {

inline constexpr uint64_t kMaxPackFile = 64ull << 20;

// Absolute form of a path: the existing part canonical (symbolic links resolved), the rest as written.
std::expected<std::filesystem::path, std::error_code> resolve_path(const std::filesystem::path& path);

// Loads the pack in `folder`. Files are read only when they are regular files inside the folder,
// also after resolving symbolic links, with no control characters in their path and at most 64 MiB.
std::expected<pack::HdPack, pack::PackError> load_pack_dir(const std::filesystem::path& folder);

}  // namespace vl_render::fs
