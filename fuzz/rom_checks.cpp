// The ROM gate and the battery-save slot reader. The input's first three bytes give the length of
// the file (up to 262170 bytes, zero-padded), so the sizes around the body and header are reached.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "vl_assets/rom.hpp"
#include "vl_core/save_format.hpp"

namespace rom = vl_assets::rom;
namespace save = vl_core::save_format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const struct Scratch {
    std::filesystem::path path =
        (std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) /
        ("vl_fuzz_rom_" + std::to_string(::getpid()) + ".nes");
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } scratch;
  const std::filesystem::path& path = scratch.path;
  if (size < 3) return 0;
  size_t length = (data[0] | data[1] << 8 | size_t(data[2]) << 16) % (rom::kFileSize + 11);
  std::vector<uint8_t> file(data + 3, data + size);
  file.resize(std::max(length, file.size()));

  auto body = rom::strip_ines_header(file);
  if (body.size() != file.size() && body.size() != file.size() - rom::kHeaderSize) __builtin_trap();
  auto checked = rom::verify_body(body);
  if (checked || checked.error().message().empty()) __builtin_trap();  // no game bytes here

  {  // a plain write: the atomic writer's fsync would dominate the run
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out) return 0;
  }
  auto loaded = rom::load_body(path);
  if (loaded || loaded.error().message().empty()) __builtin_trap();

  for (uint8_t slot = 0; slot <= save::kSlotCount; ++slot) {
    uint8_t header[save::kHeaderSize], block[save::kBlockSize];
    bool whole = save::load_slot(file, slot, header, block);
    if (whole && (slot >= save::kSlotCount || file.size() < save::kBlockOffsets[slot] + save::kBlockSize)) __builtin_trap();
  }
  return 0;
}
