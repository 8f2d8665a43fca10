#include "vl_base/text.hpp"

#include <gtest/gtest.h>

using namespace vl_base::text;

TEST(Text, DebugQuote) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\n\r\t\0", 4), "\"\\n\\r\\t\\0\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},
      {"é😀", "\"é😀\""},
      {"a\xff\n\xc3", "\"a\\xff\\n\\xc3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out);
}

TEST(Text, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\u3000\u00a0x\u2029"), "x");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim(" \u2003 "), "");
  EXPECT_EQ(trim(" \x80\xff "), "\x80\xff");
  EXPECT_EQ(trim("\xe2\x80"), "\xe2\x80");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(utf8_valid("é😀"));
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(utf8_valid(bad)) << bad;
}

TEST(Text, HexWithPrefix) {
  EXPECT_EQ(hex0x(0), "0x0");
  EXPECT_EQ(hex0x(0xABCDEF), "0xABCDEF");
  EXPECT_EQ(hex0x(0x1a, 6), "0x001A");
  EXPECT_EQ(hex0x(0, 6), "0x0000");
}

TEST(Text, DebugQuoteChar) {
  struct Case {
    char32_t in;
    std::string out;
  } cases[] = {
      {'a', "'a'"}, {'\'', "'''"}, {'"', "'\\\"'"}, {'\\', "'\\\\'"}, {'\n', "'\\n'"},
      {0, "'\\0'"}, {0x1F, "'\\u{1f}'"}, {0x85, "'\\u{85}'"}, {U'é', "'é'"}, {U'😀', "'😀'"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote_char(c.in), c.out) << uint32_t(c.in);
}

TEST(Text, HexBytes) {
  const uint8_t two[] = {0xA9, 0x2A};
  const uint8_t one[] = {0x05};
  EXPECT_EQ(hex_bytes(two), "[A9, 2A]");
  EXPECT_EQ(hex_bytes(one), "[05]");
  EXPECT_EQ(hex_bytes({}), "[]");
}
