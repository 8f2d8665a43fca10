/*
 * Checks SHA-1, CRC-32, Adler-32 and 64-bit FNV-1a against fixed digests, and checks that hashing
 * in pieces gives the same result as hashing the whole input.
 */
#include "vl_base/hash.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vl_base::hash;

namespace {
// The span borrows the characters, so it must not outlive the string behind `s`.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(Sha1, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(sha1(c.input)), c.digest) << c.input.size();
}

TEST(Sha1, IncrementalEqualsWhole) {
  std::string msg(1000, 'x');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = char('a' + i % 26);
  // SHA-1 works in 64-byte blocks: 63, 64 and 65 end the first piece just before, on and just
  // after a block edge, and 0 makes it empty.
  for (size_t split : {0, 1, 55, 56, 63, 64, 65, 999}) {
    Sha1 s;
    s.update(std::string_view(msg).substr(0, split));
    s.update(std::string_view(msg).substr(split));
    EXPECT_EQ(s.finish(), sha1(msg)) << split;
  }
}

TEST(Checksums, KnownValues) {
  EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(bytes("")), 0u);
  EXPECT_EQ(crc32_update(crc32(bytes("1234")), bytes("56789")), 0xCBF43926u);
  EXPECT_EQ(adler32(bytes("Wikipedia")), 0x11E60398u);
  EXPECT_EQ(adler32(bytes("")), 1u);
  std::string big(100000, '\xff');
  uint32_t a = 1, b = 0;
  // Reducing at every byte keeps both sums below 65521, so neither can overflow 32 bits.
  for (unsigned char c : big) a = (a + c) % 65521, b = (b + a) % 65521;
  EXPECT_EQ(adler32(bytes(big)), (b << 16) | a);
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}
