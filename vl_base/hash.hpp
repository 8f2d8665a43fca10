#pragma once
// Checksums and digests shared by every library.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vl_base::hash {

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320). `crc32_update` continues a running value.
uint32_t crc32(std::span<const uint8_t> data);
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data);

// Adler-32 as zlib defines it (modulus 65521, starting at 1).
uint32_t adler32(std::span<const uint8_t> data);
uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> data);

// SHA-1 (FIPS 180-4).
class Sha1 {
public:
  Sha1();
  void update(std::span<const uint8_t> data);
  void update(std::string_view text);
  std::array<uint8_t, 20> finish();

private:
  void block(const uint8_t* p);
  std::array<uint32_t, 5> h_;
  std::array<uint8_t, 64> buf_{};
  uint64_t length_ = 0;  // in bytes
  size_t fill_ = 0;
};
std::array<uint8_t, 20> sha1(std::span<const uint8_t> data);
std::array<uint8_t, 20> sha1(std::string_view text);
std::string to_hex(std::span<const uint8_t> bytes);  // lower case

// FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
inline constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

struct Fnv1a64 {
  uint64_t value = kFnvOffset;
  constexpr void byte(uint8_t b) { value = (value ^ b) * kFnvPrime; }
  constexpr void bytes(std::span<const uint8_t> data) {
    for (uint8_t b : data) byte(b);
  }
  constexpr void text(std::string_view s) {
    for (char c : s) byte(static_cast<uint8_t>(c));
  }
};

constexpr uint64_t fnv1a64(std::span<const uint8_t> data) {
  Fnv1a64 h;
  h.bytes(data);
  return h.value;
}
constexpr uint64_t fnv1a64(std::string_view text) {
  Fnv1a64 h;
  h.text(text);
  return h.value;
}

}  // namespace vl_base::hash
