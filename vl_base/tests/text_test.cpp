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

TEST(Text, BoundedQuoteCutsLongTextOnly) {
  const std::string big(1 << 20, '\x01');
  std::string escaped_ones;
  for (int i = 0; i < 64; ++i) escaped_ones += "\\u{1}";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"a\n\"b", "\"a\\n\\\"b\""},
      {std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
      {std::string(65, 'x'), "\"" + std::string(64, 'x') + "\"\u2026 (65 bytes)"},
      // Characters are counted, not bytes; the cut never splits one.
      {std::string(63, 'x') + "\u00e9", "\"" + std::string(63, 'x') + "\u00e9\""},
      {std::string(63, 'x') + "\u00e9\u00e9", "\"" + std::string(63, 'x') + "\u00e9\"\u2026 (67 bytes)"},
      // Escaped as the whole text is: a byte that is not UTF-8 past the cut still makes bytes show as \xNN.
      {"\u00e9" + std::string(63, 'x') + "\xff", "\"\\xc3\\xa9" + std::string(62, 'x') + "\"\u2026 (66 bytes)"},
      {big, "\"" + escaped_ones + "\"\u2026 (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    const std::string got = debug_quote_bounded(c.in);
    EXPECT_EQ(got, c.out) << c.in.size();
    // What is quoted is how the whole quote begins.
    if (c.in.size() < 1000) {
      EXPECT_TRUE(debug_quote(c.in).starts_with(got.substr(0, got.rfind('"')))) << got;
    }
  }
}

TEST(Text, BoundedPlainQuoteKeepsTheText) {
  struct Case {
    std::string in, mark, out;
    size_t max = kQuoteChars;
  } cases[] = {
      {"a\nb", "`", "`a\nb`"},
      {std::string(64, 'k'), "'", "'" + std::string(64, 'k') + "'"},
      {std::string(100, 'k'), "`", "`" + std::string(64, 'k') + "`\u2026 (100 bytes)"},
      {std::string(70, '\xff'), "`", "`" + std::string(64, '\xff') + "`\u2026 (70 bytes)"},
      {"\u00e9\u00e9\u00e9", "`", "`\u00e9\u00e9`\u2026 (6 bytes)", 2},
      {"abc", "", "ab\u2026 (3 bytes)", 2},
      {"abc", "", "abc", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_bounded(c.in, c.mark, c.max), c.out) << c.in;
}
