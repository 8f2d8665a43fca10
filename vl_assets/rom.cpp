/*
 * Loads a ROM image and lets its body through only when size, CRC-32 and SHA-1 match the wanted
 * identity. load_body() reads the file, strips the header and verifies what is left, in that
 * order, since the digests cover the body alone. Failures travel back as values in std::expected,
 * and their text is built only when message() is called.
 */
#include "vl_assets/rom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "vl_base/hash.hpp"

namespace vl_assets::rom {
namespace {

constexpr std::array<uint8_t, 4> kInesMagic{'N', 'E', 'S', 0x1A};

// The size test comes first so that the comparison stays inside the span; it also means 15 bytes
// starting with the magic count as no header.
bool has_ines_magic(std::span<const uint8_t> file) {
  return file.size() >= kHeaderSize && std::equal(kInesMagic.begin(), kInesMagic.end(), file.begin());
}

// Merges the lambdas' call operators so that std::visit picks one by type; an alternative without
// a lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string RomError::message() const {
  return std::visit(
      Overload{
          [&](const SizeMismatch& e) {
            // The second placeholder brings its own punctuation: a plain comma, or the remark
            // about the header closed by a semicolon.
            return fmt::format(
                "ROM has unexpected size: got {} bytes{} want a {}-byte body (headerless) or a {}-byte file "
                "(16-byte iNES header + body). Expected No-Intro USA dump: body CRC32 {:08X}, body SHA1 {}.",
                e.actual,
                e.no_header ? ", but the first 16 are not an iNES header (which begins with \"NES\" and $1A);"
                            : ",",
                e.expected, e.expected + kHeaderSize, want_crc32, want_sha1);
          },
          [&](const DigestMismatch& e) {
            return fmt::format(
                "ROM {} mismatch: got {}, want {}. This does not look like the supported game (USA, No-Intro). "
                "Expected body CRC32 {:08X} and body SHA1 {} (verify against the header-stripped image; a "
                "16-byte iNES header is stripped automatically when present).",
                e.digest, e.found, e.wanted, want_crc32, want_sha1);
          },
      },
      kind);
}

std::span<const uint8_t> strip_ines_header(std::span<const uint8_t> file) {
  return has_ines_magic(file) ? file.subspan(kHeaderSize) : file;
}

std::expected<void, RomError> verify_body(std::span<const uint8_t> body, const Identity& want) {
  RomError err;
  // Set before the checks so that each error names the caller's identity instead of the default.
  // The SHA-1 text is copied because Identity holds only a view.
  err.want_crc32 = want.crc32;
  err.want_sha1 = std::string(want.sha1_hex);
  if (body.size() != kBodySize) {
    // A header's 16 bytes too many, with no header there to strip.
    err.kind = SizeMismatch{kBodySize, body.size(), body.size() == kFileSize && !has_ines_magic(body)};
    return std::unexpected(std::move(err));
  }
  uint32_t crc = vl_base::hash::crc32(body);
  if (crc != want.crc32) {
    err.kind = DigestMismatch{"CRC32", fmt::format("{:08X}", crc), fmt::format("{:08X}", want.crc32)};
    return std::unexpected(std::move(err));
  }
  std::string sha = sha1_hex(body);
  // Compared as text, so the wanted digest has to be in lower case like the output of sha1_hex().
  if (sha != want.sha1_hex) {
    err.kind = DigestMismatch{"SHA1", std::move(sha), std::string(want.sha1_hex)};
    return std::unexpected(std::move(err));
  }
  return {};
}

std::array<uint8_t, 20> sha1_digest(std::span<const uint8_t> data) { return vl_base::hash::sha1(data); }

std::string sha1_hex(std::span<const uint8_t> data) { return vl_base::hash::to_hex(sha1_digest(data)); }

std::string LoadError::message() const {
  // Each alternative of kind must offer message().
  return std::visit([](const auto& e) { return e.message(); }, kind);
}

std::expected<std::vector<uint8_t>, LoadError> read_rom_file(const std::filesystem::path& path, const Identity& want) {
  // Refuse an oversized file by its size alone, with the gate's own message.
  std::error_code ec;
  // A missing path, or one that is no regular file, falls through and read_file() reports on it.
  if (std::filesystem::is_regular_file(path, ec)) {
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kFileSize) {
      // The size reported is the body's, as for a file read whole: without the header when the
      // file starts with the iNES magic.
      std::array<char, 4> magic{};
      std::ifstream in(path, std::ios::binary);
      // 262161 bytes with the magic in front are reported as 262145. If the read fails, the full
      // size stands.
      if (in.read(magic.data(), magic.size()) && std::equal(kInesMagic.begin(), kInesMagic.end(), magic.begin(),
                                                            [](uint8_t m, char c) { return m == uint8_t(c); }))
        size -= kHeaderSize;
      // no_header stays false here, even when taking off a header leaves exactly 262160.
      RomError err{SizeMismatch{kBodySize, size_t(size)}, want.crc32, std::string(want.sha1_hex)};
      return std::unexpected(LoadError{std::move(err)});
    }
  }
  // The limit is passed again for paths that skipped the size check and for files that grew after
  // it.
  auto file = vl_base::file::read_file(path, kFileSize);
  if (!file) return std::unexpected(LoadError{std::move(file.error())});
  return std::move(*file);
}

std::expected<std::vector<uint8_t>, LoadError> load_body(const std::filesystem::path& path, const Identity& want) {
  auto file = read_rom_file(path, want);
  if (!file) return std::unexpected(std::move(file.error()));
  auto body = strip_ines_header(*file);
  if (auto ok = verify_body(body, want); !ok) return std::unexpected(LoadError{std::move(ok.error())});
  // Copied out because the span points into the local file buffer, which ends with this call.
  return std::vector<uint8_t>(body.begin(), body.end());
}

}  // namespace vl_assets::rom
