// How the movie readers keep what they read: frames in one buffer, header pairs in another, and
// the text helpers that walk the lines without a list of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vl_base/text.hpp"
#include "vl_verify/frame_list.hpp"
#include "vl_verify/header_pairs.hpp"
#include "vl_verify/text_util.hpp"

namespace vl_verify {
namespace {

// An owned copy of one frame to compare with. The pads go into a vector of their own, so the
// defaulted equality compares number, pads, line and tag by value. A frame without a number
// differs from one numbered 0.
struct Frame {
  std::optional<uint64_t> number;
  std::vector<uint8_t> pads;
  uint32_t line = 0;
  uint8_t tag = 0;

  bool operator==(const Frame&) const = default;
  static Frame from(const frame_list::Stored& s) { return {s.number, {s.pads.begin(), s.pads.end()}, s.line, s.tag}; }
};

// Every frame reads back the same by number and in order, across the marks kept every 64 frames,
// with the widest numbers, gaps and pad counts.
TEST(FrameList, ReadsBackEveryFrame) {
  std::vector<Frame> frames;
  uint32_t line = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    Frame f;
    // Lines rise by 1, 2 or 3, but at frame 7 they jump by 1048576, a gap far too wide for one
    // byte.
    line += i == 7 ? 1u << 20 : 1 + i % 3;
    f.line = line;
    // Every fifth frame has a number: frame 5 the largest 64-bit value, frame 10 the value 10 <<
    // 40. The rest must come back without one.
    if (i % 5 == 0) f.number = i % 2 ? std::numeric_limits<uint64_t>::max() : uint64_t(i) << 40;
    f.pads.assign(1 + i % 4, uint8_t(i));
    if (i == 130) f.pads.assign(200, 0xFF);  // a count over one byte of its integer
    f.tag = uint8_t(i * 37);
    frames.push_back(f);
  }
  // The last frame joins number 0 to a jump up to the largest 32-bit line.
  frames.push_back({0, {0x81}, std::numeric_limits<uint32_t>::max(), 0xFF});

  frame_list::FrameList<Frame> list;
  for (const Frame& f : frames) list.push({f.number, f.pads, f.line, f.tag});
  ASSERT_EQ(list.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(list[i], frames[i]) << i;
  size_t i = 0;
  for (const Frame& f : list) EXPECT_EQ(f, frames[i++]) << i;
  // A walk that stopped early would pass the loop above, so the count is checked too.
  EXPECT_EQ(i, frames.size());
  EXPECT_TRUE(frame_list::FrameList<Frame>{}.empty());
}

TEST(HeaderPairs, KeepsEachPairWhole) {
  using header_pairs::HeaderPairs;
  // Tabs, line feeds and empty halves appear inside the pairs, so a store that split its buffer on
  // such characters would fail here.
  const std::vector<header_pairs::Pair> pairs = {
      {"version", "3"}, {"romFilename", ""}, {"Game Name", "with spaces"}, {"", "no key"},
      {"comment", "tab\tand \xE3\x80\x80 wide space"}, {"x", "line\nfeed"}, {"", ""}};
  HeaderPairs kept;
  for (const auto& p : pairs) kept.push_back(p);
  EXPECT_EQ(kept.size(), pairs.size());
  EXPECT_EQ(std::vector(kept.begin(), kept.end()), pairs);
  EXPECT_EQ(kept.front(), pairs.front());
  // Equal only for the same pairs in the same order.
  const std::pair<HeaderPairs, HeaderPairs> different[] = {
      {{{"ab", ""}}, {{"a", "b"}}},
      {{{"a", ""}}, {}},
      {{{"a", ""}, {"b", ""}}, {{"b", ""}, {"a", ""}}},
      {{{"a", ""}, {"", ""}}, {{"a", ""}}},
  };
  // "ab" with "" and "a" with "b" join to the same text, so equality must also see where the key
  // ends.
  for (const auto& [one, other] : different) EXPECT_NE(one, other);
  EXPECT_EQ((HeaderPairs{{"a", "b"}}), (HeaderPairs{{"a", "b"}}));
}

TEST(TextUtil, PiecesKeepEmptyOnes) {
  struct Case {
    std::string_view text, seps;
    std::vector<std::string_view> pieces;
  };
  // A text with n separators gives n + 1 pieces, and any character of seps separates: in "a\r\nb"
  // the \r and the \n are two separators with an empty piece between them.
  const Case cases[] = {
      {"", "\n", {""}},
      {"a", "\n", {"a"}},
      {"a\n", "\n", {"a", ""}},
      {"\n\nb\n\n", "\n", {"", "", "b", "", ""}},
      {"|0|R.......|||", "|", {"", "0", "R.......", "", "", ""}},
      {"a\r\nb\rc\n\r", "\r\n", {"a", "", "b", "c", "", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> got;
    // An empty piece still counts as a result; the loop stops when next() returns none.
    for (text_util::Pieces pieces(c.text, c.seps); auto piece = pieces.next();) got.push_back(*piece);
    EXPECT_EQ(got, c.pieces) << vl_base::text::debug_quote(c.text);
    if (c.seps.size() == 1) {
      EXPECT_EQ(got, text_util::split(c.text, c.seps[0]));
    }
  }
}

TEST(TextUtil, TrimAsTheUnicodeTrim) {
  for (std::string_view s : {"", " ", "a", " a b \t\r\n", "\xE3\x80\x80x\xE3\x80\x80", "x \xC2\xA0", "\xC3\xA9 ",
                             " \xC3\xA9", "a\xE2\x80\xA8", "\xFF "}) {
    EXPECT_EQ(text_util::trim(s), vl_base::text::trim(s)) << vl_base::text::debug_quote(s);
    // Trimming the end and then the start must equal trimming both at once.
    EXPECT_EQ(text_util::trim_start(text_util::trim_end(s)), vl_base::text::trim(s)) << vl_base::text::debug_quote(s);
  }
  // The first run of white space ends the key and is dropped whole; later runs stay in the value.
  const std::pair<std::string_view, header_pairs::Pair> lines[] = {
      {"key value", {"key", "value"}},
      {"key \t value  x", {"key", "value  x"}},
      {"key\xE3\x80\x80value", {"key", "value"}},
      {"\xC3\xA9t\xC3\xA9 x", {"\xC3\xA9t\xC3\xA9", "x"}},
      {"alone", {"alone", ""}},
  };
  for (const auto& [line, pair] : lines) EXPECT_EQ(text_util::key_value(line), pair) << line;
}

}  // namespace
}  // namespace vl_verify
