/*
 * Runs each little-endian writer on a vector that already holds one byte, and checks that the
 * value's bytes follow it, lowest first and at full width.
 */
#include "vl_base/bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vl_base::bytes;

TEST(Bytes, LittleEndianWritersAppend) {
  using V = std::vector<uint8_t>;
  struct Case {
    const char* name;
    // A plain function pointer: a row's lambda converts to it only while it captures nothing.
    void (*write)(V&);
    V want;
  } cases[] = {
      {"16", [](V& o) { put_le16(o, 0xA1B2); }, {0xB2, 0xA1}},
      {"32", [](V& o) { put_le32(o, 0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
      {"64", [](V& o) { put_le64(o, 0x8877665544332211); }, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"zero keeps its width", [](V& o) { put_le32(o, 0); }, {0, 0, 0, 0}},
      {"in order", [](V& o) { put_le16(o, 0xFFFF), put_le64(o, 1), put_le32(o, 0x80000000); },
       {0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"le64 array", [](V& o) { const auto b = le64(0x8877665544332211); o.insert(o.end(), b.begin(), b.end()); },
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
  };
  for (const auto& c : cases) {
    V out{0xEE};  // what is there stays
    c.write(out);
    V want{0xEE};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.name;
  }
  // Evaluated while compiling, so le64 must stay constexpr; 0x0100 has low byte 0, then 1, and six
  // zeros fill the width.
  static_assert(le64(0x0100) == std::array<uint8_t, 8>{0, 1, 0, 0, 0, 0, 0, 0});
}
