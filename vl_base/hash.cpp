/*
 * Computes CRC-32, Adler-32 and SHA-1 over byte spans and turns digests into hex text. The two
 * checksums are plain functions over a running value, so a long input can be fed in pieces by
 * passing each result to the next call. `Sha1` instead keeps its state in the object: `update`
 * collects bytes into 64-byte blocks, `block` mixes each into `h_`, and `finish` pads the tail and
 * must come last.
 */
#include "vl_base/hash.hpp"

#include <algorithm>
#include <cstring>

namespace vl_base::hash {
namespace {

// Entry i is the register after the eight bit steps for byte i, so the update loop can handle a
// whole byte with one lookup.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = make_crc_table();

constexpr uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// The register is kept inverted inside the loop. The inversion on leaving is undone on the next
// entry, so chained calls equal one call over the joined data, starting from 0.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data) {
  uint32_t c = ~crc;
  for (uint8_t b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t crc32(std::span<const uint8_t> data) { return crc32_update(0, data); }

uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> data) {
  constexpr uint32_t kMod = 65521;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  size_t i = 0;
  while (i < data.size()) {
    // 5552 is the largest run for which the sums cannot overflow 32 bits.
    size_t n = std::min<size_t>(5552, data.size() - i);
    for (size_t k = 0; k < n; ++k) {
      a += data[i + k];
      b += a;
    }
    a %= kMod;
    b %= kMod;
    i += n;
  }
  return (b << 16) | a;
}

uint32_t adler32(std::span<const uint8_t> data) { return adler32_update(1, data); }

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) |
           uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

// Tops up a partly filled buffer first, then hashes whole blocks straight from the input and keeps
// the rest. `fill_` stays below 64 between calls, which `finish` relies on.
void Sha1::update(std::span<const uint8_t> data) {
  length_ += data.size();
  size_t i = 0;
  if (fill_) {
    size_t n = std::min(data.size(), 64 - fill_);
    std::memcpy(buf_.data() + fill_, data.data(), n);
    fill_ += n;
    i = n;
    if (fill_ < 64) return;
    block(buf_.data());
    fill_ = 0;
  }
  for (; i + 64 <= data.size(); i += 64) block(data.data() + i);
  if (i < data.size()) {
    std::memcpy(buf_.data(), data.data() + i, data.size() - i);
    fill_ = data.size() - i;
  }
}

void Sha1::update(std::string_view text) {
  update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Takes the bit count before padding, because `update` adds the padding to `length_` too. The
// state is not reset, so the object cannot start a new message afterwards.
std::array<uint8_t, 20> Sha1::finish() {
  uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Pads so that eight length bytes end a block: with 3 bytes held, 53 + 8 fill it; with 60 held,
  // 60 + 8 reach the end of a second one.
  size_t padlen = (fill_ < 56) ? 56 - fill_ : 120 - fill_;
  for (int i = 0; i < 8; ++i) pad[padlen + i] = uint8_t(bits >> (56 - 8 * i));
  update(std::span<const uint8_t>(pad, padlen + 8));
  std::array<uint8_t, 20> out;
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(h_[i] >> (24 - 8 * k));
  return out;
}

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) {
  Sha1 s;
  s.update(data);
  return s.finish();
}

std::array<uint8_t, 20> sha1(std::string_view text) {
  Sha1 s;
  s.update(text);
  return s.finish();
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

}  // namespace vl_base::hash
