#pragma once
// The game ROM gate: strips an optional iNES header and accepts only the known USA body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_base/file.hpp"

namespace vl_assets::rom {

inline constexpr size_t kBodySize = 262144;  // PRG + CHR, without header
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kFileSize = kBodySize + kHeaderSize;

// The digests a body must have.
struct Identity {
  uint32_t crc32;
  std::string_view sha1_hex;  // 40 lower-case digits
};

// The USA release as catalogued by No-Intro (body only, header stripped).
inline constexpr Identity kUsaBody{0xBA322865u, "11333adb723a5975e0ecca3aee8f4747aa8d2d26"};

struct SizeMismatch {
  size_t expected = kBodySize;
  size_t actual = 0;
  bool no_header = false;  // a whole file's size, but without the iNES magic in front
};

struct DigestMismatch {
  std::string digest;  // "CRC32" or "SHA1"
  std::string found;
  std::string wanted;
};

struct RomError {
  std::variant<SizeMismatch, DigestMismatch> kind;
  // The identity checked against, for the hint at the end of the message.
  uint32_t want_crc32 = kUsaBody.crc32;
  std::string want_sha1{kUsaBody.sha1_hex};

  std::string message() const;
};

// Everything after the first 16 bytes when the data starts with "NES" $1A and has a full
// header; otherwise the data unchanged.
std::span<const uint8_t> strip_ines_header(std::span<const uint8_t> file);

// Size first, then CRC-32, then (only after a matching CRC-32) SHA-1.
std::expected<void, RomError> verify_body(std::span<const uint8_t> body, const Identity& want = kUsaBody);

std::array<uint8_t, 20> sha1_digest(std::span<const uint8_t> data);
std::string sha1_hex(std::span<const uint8_t> data);

// Reading a ROM file and checking its body: a file error or a failed check.
struct LoadError {
  std::variant<vl_base::file::Error, RomError> kind;
  std::string message() const;
};

// Reads a ROM file whole, at most 262160 bytes; a larger file is refused unread with the gate's
// size error (the size without the header when the file starts with the iNES magic).
std::expected<std::vector<uint8_t>, LoadError> read_rom_file(const std::filesystem::path& path,
                                                             const Identity& want = kUsaBody);

// Reads a .nes file (at most 262160 bytes are ever read), strips its header and checks the body;
// returns the 262144-byte body.
std::expected<std::vector<uint8_t>, LoadError> load_body(const std::filesystem::path& path,
                                                         const Identity& want = kUsaBody);

}  // namespace vl_assets::rom
