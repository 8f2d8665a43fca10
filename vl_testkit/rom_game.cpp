/*
 * Finds the ROM path in the environment and builds a console from the file, turning a read or
 * parse error into its message.
 */
#include "vl_testkit/rom_game.hpp"

#include <cstdlib>
#include <vector>

#include "vl_base/file.hpp"

namespace vl_testkit::rom {

namespace {

constexpr size_t kBodyBytes = 262144;

}  // namespace

std::string vl_rom_path() {
  const char* p = std::getenv("VL_ROM");
  return p ? std::string(p) : std::string();
}

std::expected<vl_core::game::Game, std::string> load_rom_game(const std::string& path) {
  auto bytes = vl_base::file::read_file(path, 1 << 20);
  if (!bytes) return std::unexpected(bytes.error().message());
  std::vector<uint8_t> image = std::move(*bytes);
  // A bare body is known by size alone: 8 * 16384 + 16 * 8192 = 262144, the 8 and 16 in the
  // header.
  if (image.size() == kBodyBytes) {
    std::vector<uint8_t> header{'N', 'E', 'S', 0x1A, 8, 16, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    image.insert(image.begin(), header.begin(), header.end());
  }
  auto g = vl_core::game::Game::from_ines(image);
  if (!g) return std::unexpected(g.error().message());
  return std::move(*g);
}

}  // namespace vl_testkit::rom
