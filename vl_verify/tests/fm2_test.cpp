/*
 * Checks the reading of FM2 movies, from one frame line up to whole files given as bytes. A table
 * of single frame lines covers commands, pad cells and their error texts; the other tests cover
 * header lines, line numbers, encoding and the cutting of long text. Failures are compared by line
 * number and full message, so both are part of what the parser must keep.
 */
#include "vl_verify/movie_fm2.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl_verify::movie_fm2 {
namespace {

// One frame line and its outcome; with a non-empty error, pads and command are ignored.
struct FrameCase {
  const char* name;
  std::string line;
  std::vector<uint8_t> pads;  // when `error` is empty
  uint8_t command = 0;
  std::string error = "";
};

// The columns run R L D U T S B A from the highest bit to the lowest, so ".L.U.S.A" is 0x40 + 0x10
// + 0x04 + 0x01 = 0x55. A column takes its own letter in either case, and a dot or space means
// released. Empty pieces after the command are not pads, which is why "|0|||" has none.
const FrameCase kFrameCases[] = {
    {"right_and_a", "|0|R......A|||", {0x81}},
    {"lower_case_letters", "|0|r......a|||", {0x81}},
    {"all_pressed", "|0|RLDUTSBA|", {0xFF}},
    {"dots", "|0|........|", {0x00}},
    {"spaces", "|0|        |", {0x00}},
    {"each_column", "|0|.L.U.S.A|", {0x55}},
    {"wrong_letter", "|0|A.......|", {}, 0, "bad glyph 'A' in column 0 (want 'R', '.' or space)"},
    {"wrong_glyph_late", "|0|.......x|", {}, 0, "bad glyph 'x' in column 7 (want 'A', '.' or space)"},
    {"quote_glyph", "|0|...'....|", {}, 0, "bad glyph '\\'' in column 3 (want 'U', '.' or space)"},
    {"three_pieces", "|0|", {}, 0, "malformed input line \"|0|\""},
    {"command_256", "|256|........|", {}, 0, "bad command byte \"256\" (want decimal 0-255)"},
    {"command_plus", "|+3|........|", {0x00}, 3},
    {"command_spaces_trimmed", "| 255 |........|", {0x00}, 255},
    {"command_empty", "||........|", {}, 0, "bad command byte \"\" (want decimal 0-255)"},
    {"command_lone_sign", "|+|........|", {}, 0, "bad command byte \"+\" (want decimal 0-255)"},
    {"command_negative", "|-1|........|", {}, 0, "bad command byte \"-1\" (want decimal 0-255)"},
    {"seven_cells", "|0|.......|", {}, 0, "pad field \".......\" has 7 cells, want 8"},
    {"nine_cells", "|0|.........|", {}, 0, "pad field \".........\" has 9 cells, want 8"},
    {"pieces_not_trimmed", "|0| R......A|", {}, 0, "pad field \" R......A\" has 9 cells, want 8"},
    {"cells_are_characters", "|0|\xC3\xA9.......|", {}, 0, "bad glyph '\xC3\xA9' in column 0 (want 'R', '.' or space)"},
    {"no_pads", "|0|||", {}, 0, "input line has no pad fields"},
    {"two_pads", "|0|R.......|.L......|", {0x80, 0x40}},
    {"trailing_space_removed", "|0|........|   ", {0x00}},
};

class Fm2Frames : public testing::TestWithParam<FrameCase> {};

TEST_P(Fm2Frames, Parses) {
  const auto& c = GetParam();
  auto r = parse_fm2("version 3\n" + c.line + "\n");
  if (!c.error.empty()) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(r.error().display(), "fm2 line 2: " + c.error);
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0].pads, c.pads);
  EXPECT_EQ(r->frames[0].command, c.command);
  EXPECT_EQ(r->frames[0].line, 2u);
  // The track takes the first pad alone, so two_pads gives 0x80 and not its 0x40.
  EXPECT_EQ(r->pad1_track(), (std::vector<uint8_t>{c.pads.front()}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Fm2Frames, testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fm2, HeaderLinesAnywhereAndLineNumbers) {
  const std::string text =
      "version 3\r\n"
      "\n"
      "   \t \n"
      "  emuVersion   22020  \n"
      "|0|R.......|\n"
      "comment after frames\n"
      "romFilename\n"
      "|1|.......A|.L......|\n"
      "|0|...U....|";
  auto r = parse_fm2(text);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const header_pairs::HeaderPairs header = {
      {"version", "3"}, {"emuVersion", "22020"}, {"comment", "after frames"}, {"romFilename", ""}};
  EXPECT_EQ(r->header, header);
  ASSERT_EQ(r->frames.size(), 3u);
  EXPECT_EQ(r->frames[0].line, 5u);
  EXPECT_EQ(r->frames[1].line, 8u);
  EXPECT_EQ(r->frames[1].command, 1);
  EXPECT_EQ(r->frames[2].line, 9u);
  // The largest count over the frames: the second has two pads, the others one.
  EXPECT_EQ(r->max_pads, 2u);
  EXPECT_EQ(r->pad1_track(), (std::vector<uint8_t>{0x80, 0x01, 0x10}));
}

// Indexes are counted after a leading byte order mark is removed, so the cut-off second mark is
// reported at 0. Half a mark on its own is not removed and is an error.
TEST(Fm2, Bytes) {
  struct Case {
    std::string bytes;
    std::string display;  // empty: parses to one frame of 0x80
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFversion 3\n|0|R.......|", ""},
      {"version 3\n|0|R.......|", ""},
      {"version \xFF\n|0|R.......|", "fm2: not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 8"},
      {"\xEF\xBB\xBF\xEF\xBB", "fm2: not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
      {"\xEF\xBB", "fm2: not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_fm2_bytes(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    if (c.display.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(r->pad1_track(), (std::vector<uint8_t>{0x80}));
      // Fails if the byte order mark were left on the front of the first key.
      EXPECT_EQ(r->header.front().first, "version");
    } else {
      ASSERT_FALSE(r.has_value()) << c.bytes;
      EXPECT_EQ(r.error().line, 0u);
      EXPECT_EQ(r.error().display(), c.display);
    }
  }
}

TEST(Fm2, FirstErrorEndsTheParse) {
  auto r = parse_fm2("|0|........|\n|x|........|\n|0|.......|");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 2u);
}

// Text of the file in a message is cut to its first 64 characters and the whole length.
TEST(Fm2, LongOutsideTextIsCutInMessages) {
  // The second string has two bytes per character, so cutting by characters and reporting the
  // length in bytes give different numbers.
  std::string ones, wide;
  for (int i = 0; i < 100000; ++i) ones += '\x01', wide += "\u0080";
  std::string ones_shown, wide_shown;
  for (int i = 0; i < 64; ++i) ones_shown += "\\u{1}", wide_shown += "\\u{80}";
  struct Case {
    const char* name;
    std::string line, error;
  };
  // In the first row the bar is one of the 64 characters shown, so substr(5) drops one
  // five-character escape to leave 63; the two bars also make the length 100002. The pad_field row
  // gives the cell count as well, and that is not cut.
  const Case cases[] = {
      {"line", "|" + ones + "|", "malformed input line \"|" + ones_shown.substr(5) + "\"\u2026 (100002 bytes)"},
      {"command", "|" + wide + "|........|",
       "bad command byte \"" + wide_shown + "\"\u2026 (200000 bytes) (want decimal 0-255)"},
      {"pad_field", "|0|" + std::string(100000, 'x') + "|",
       "pad field \"" + std::string(64, 'x') + "\"\u2026 (100000 bytes) has 100000 cells, want 8"},
  };
  for (const auto& c : cases) {
    auto r = parse_fm2("version 3\n" + c.line + "\n");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), "fm2 line 2: " + c.error) << c.name;
    // The message has to stay short however long the line in the file is.
    EXPECT_LT(r.error().display().size(), 512u) << c.name;
  }
}

}  // namespace
}  // namespace vl_verify::movie_fm2
