#include "vl_base/text.hpp"

#include <gtest/gtest.h>

#include <map>

#include "vl_testkit/hostile_text.hpp"

using namespace vl_base::text;
namespace hostile = vl_testkit::hostile_text;

TEST(Text, DebugQuote) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\n\r\t\0", 4), "\"\\n\\r\\t\\0\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},
      {"a\u202e\u2066b\u202f", "\"a\\u{202e}\\u{2066}b\u202f\""},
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
      {"a\nb", "`", "`a\\u{a}b`"},
      {std::string(64, 'k'), "'", "'" + std::string(64, 'k') + "'"},
      {std::string(100, 'k'), "`", "`" + std::string(64, 'k') + "`\u2026 (100 bytes)"},
      {std::string(70, '\xff'), "`", "`" + [] {
         std::string shown;
         for (int i = 0; i < 64; ++i) shown += "\\xff";
         return shown;
       }() + "`\u2026 (70 bytes)"},
      // A cut of a text that is not UTF-8 counts bytes; it may split a character.
      {"\u00e9\u00e9\xff", "'", "'\u00e9\\xc3'\u2026 (5 bytes)", 3},
      {"\u00e9\u00e9\u00e9", "`", "`\u00e9\u00e9`\u2026 (6 bytes)", 2},
      {"abc", "", "ab\u2026 (3 bytes)", 2},
      {"abc", "", "abc", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_bounded(c.in, c.mark, c.max), c.out) << c.in;
}

// Outside text in a message can neither move the terminal's cursor, set its title, clear it nor
// reorder what follows it: control characters, bidirectional controls and bytes that are not
// UTF-8 are escaped, printable text is kept, and the quote stays within its bound.
TEST(Text, QuotesShowHostileTextEscaped) {
  std::string long_run;
  for (int i = 0; i < 12; ++i) long_run += "\\u{1b}[2J\\u{202e}";
  const std::map<std::string, std::string> plain = {
      {"title_and_clear", "`\\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J\\u{d}\\u{7f}\\u{8}\\u{202e}`"},
      {"c1_as_utf8", "`\\u{85}\\u{8d}\\u{9b}31m\\u{9c}`"},
      {"c1_as_bytes", "`\\x9b31m\\x9d\\x90`"},
      {"bidi", "`\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}evil\\u{2066}\\u{2067}\\u{2068}\\u{2069}`"},
      {"bad_utf8", "`\\xc0\\x80\\xe2\\x80\\xed\\xa0\\x80\\xf8\\xff`"},
      {"printable_then_bad", "`" + std::string(hostile::kPrintable) + "\\xff\\u{1b}`"},
      {"printable", "`" + std::string(hostile::kPrintable) + "`"},
      {"long_run", "`" + long_run + "\\u{1b}[2J`\u2026 (280 bytes)"},
  };
  for (const auto& row : hostile::rows()) {
    SCOPED_TRACE(row.name);
    const std::string bare = quote_bounded(row.text, "`");
    if (auto want = plain.find(row.name); want != plain.end()) {
      EXPECT_EQ(bare, want->second);
    }
    const std::pair<std::string, size_t> quotes[] = {
        {bare, kQuoteChars}, {debug_quote_bounded(row.text), kQuoteChars}, {quote_bounded(row.text, "", 8), 8}};
    for (const auto& [q, bound] : quotes) {
      EXPECT_EQ(hostile::first_unseen(q), std::nullopt) << hostile::shown(q);
      // At most 8 bytes for each character shown ("\\u{202e}"), the marks and the length.
      EXPECT_LE(q.size(), 8 * bound + 20) << hostile::shown(q);
    }
    EXPECT_EQ(hostile::first_unseen(debug_quote(row.text)), std::nullopt);
    if (row.text.find(hostile::kPrintable) != std::string::npos) {
      EXPECT_NE(bare.find(hostile::kPrintable), std::string::npos) << bare;
      if (utf8_valid(row.text)) {
        EXPECT_NE(debug_quote(row.text).find(hostile::kPrintable), std::string::npos);
      }
    }
  }
}
