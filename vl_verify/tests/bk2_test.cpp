/*
 * Checks the reading of BK2 movies at three levels: the input log text, the header text and whole
 * zip archives. The text tests call the parsers directly and compare pad bytes, console bits,
 * warnings and exact error texts. The zip tests have Python build an archive, feed its bytes to
 * parse_bk2_zip and are skipped when python3 is not there. Most cases are table rows run by one
 * shared body, so a new case usually needs just a new row. Messages are compared in full, so a
 * change of wording in the parser has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "vl_verify/movie_bk2.hpp"
#include "vl_verify/tests/zip_tools.hpp"

namespace vl_verify::movie_bk2 {
namespace {

// Each '#' opens a group: two console names, then the eight player 1 names. Cells map to names by
// position, so the first pad cell is Up (0x10) and the last is A (0x01).
const std::string kKey = "LogKey:#Reset|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n";

// What one frame must hold. In console, 0x01 is reset and 0x02 is power; pads has one byte per pad
// field.
struct Expect {
  uint8_t console;
  std::vector<uint8_t> pads;
  // Left out, it demands that the frame has no number, since the comparison runs for each expected
  // frame.
  std::optional<uint64_t> number = std::nullopt;
};

// One log and its outcome; a non-empty error makes it a failure case and frames is then ignored.
struct LogCase {
  const char* name;
  std::string log;
  std::vector<Expect> frames;  // when `error` is empty
  std::string error = "";
};

// A pressed cell counts by its place and not its letter: "..R....." gives 0x40, because the third
// cell of the default order is Left. In frame_number_too_large the number is 2 to the power 64,
// one more than 64 bits hold, so the field is read as a pad whose first eight digits are all
// presses, 0xFF. The two Eject rows show that an unknown console button is an error only on a
// frame where it is pressed.
const LogCase kLogCases[] = {
    {"mapped_pad", kKey + "|..|U......A|", {{0x00, {0x11}}}},
    {"reset_with_key", kKey + "|r.|........|", {{0x01, {0x00}}}},
    {"power_with_key", kKey + "|.P|........|", {{0x02, {0x00}}}},
    // With no log key the console names are "power", "reset".
    {"no_key_first_cell_is_power", "|r.|........|", {{0x02, {0x00}}}},
    {"no_key_second_cell_is_reset", "|.r|........|", {{0x01, {0x00}}}},
    {"player_group_first_has_no_console",
     "LogKey:#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n|..|........|", {},
     "Input Log line 2: pad field \"..\" has 2 cells, want >= 8"},
    {"unknown_console_button", "LogKey:#Eject|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n"
                               "|.P|........|\n|E.|........|",
     {}, "Input Log line 3: console button \"eject\" is not modeled"},
    {"unpressed_unknown_console_button",
     "LogKey:#Eject|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n|.P|........|",
     {{0x02, {0x00}}}},
    {"one_field_is_a_pad", "|U.......|", {{0x00, {0x10}}}},
    {"frame_number", "|12|........|", {{0x00, {0x00}, 12}}},
    {"frame_number_with_plus_and_spaces", "| +7 |..R.....|", {{0x00, {0x40}, 7}}},
    {"frame_number_too_large", "|18446744073709551616|........|", {{0x00, {0xFF, 0x00}}}},
    {"lone_number_is_a_pad", "|12|", {}, "Input Log line 1: pad field \"12\" has 2 cells, want >= 8"},
    {"seven_cells", "|.......|", {}, "Input Log line 1: pad field \".......\" has 7 cells, want >= 8"},
    {"nine_cells_use_eight", "|.......AU|", {{0x00, {0x01}}}},
    {"cells_count_characters", "|\xC3\xA9.......|", {{0x00, {0x10}}}},
    {"released_and_pressed_glyphs", "|x_-. ...|", {{0x00, {0x10}}}},
    {"default_order", "|UDLRSsBA|", {{0x00, {0xFF}}}},
    {"two_pads", "|U.......|.......A|", {{0x00, {0x10, 0x01}}}},
    {"section_end_stops_reading", "[Input]\n|U.......|\n[/Input]\n|.D......|", {{0x00, {0x10}}}},
    {"text_before_input_is_skipped", "junk line\n[Other]\n|U.......|\n[Input]\n|.D......|",
     {{0x00, {0x10}}, {0x00, {0x20}}}},
    {"other_line_ends_after_frames", "[Input]\n|U.......|\nSomething else\n|.D......|", {{0x00, {0x10}}}},
    {"other_line_before_frames_is_skipped", "[Input]\nSomething else\n|U.......|", {{0x00, {0x10}}}},
    {"bom_crlf_and_blank_lines", "\xEF\xBB\xBF\r\n\r\n  |U.......|  \r\n", {{0x00, {0x10}}}},
    {"empty_pieces_skipped", "|||U.......||", {{0x00, {0x10}}}},
    {"bar_only_line_skipped", "|||\n|U.......|", {{0x00, {0x10}}}},
    {"line_numbers_count_skipped_lines", "\n\n[Input]\n|U.......|\n\n|......|", {},
     "Input Log line 6: pad field \"......\" has 6 cells, want >= 8"},
    // Too few names for the fields: the default order holds.
    {"key_too_short_for_fields", "LogKey:#P1 A|P1 B|\n|U.......|", {{0x00, {0x10}}}},
    {"key_words_case_blind", "LogKey:#P1 A|P1 B|P1 SELECT|P1 Start|p1   up|P1 Down|P1 Left|P1 Right|\n|A...U...|",
     {{0x00, {0x11}}}},
    {"unknown_key_word_keeps_default", "LogKey:#P1 Turbo|P1 B|P1 X|P1 Start|P1 Up|P1 Down|P1 Left|P1 Right|\n|U.......|",
     {{0x00, {0x10}}}},
};

class InputLog : public testing::TestWithParam<LogCase> {};

TEST_P(InputLog, Parses) {
  const auto& c = GetParam();
  auto r = parse_input_log(c.log);
  // An empty text marks a row that must parse, so a failing row has to give its whole message.
  if (!c.error.empty()) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    return;
  }
  // gtest evaluates the streamed part only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(r.has_value()) << r.error();
  // An ASSERT and not an EXPECT, because the loop below indexes both lists with the same i.
  ASSERT_EQ(r->frames.size(), c.frames.size());
  for (size_t i = 0; i < c.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->frames[i].console, c.frames[i].console);
    EXPECT_EQ(r->frames[i].pads, c.frames[i].pads);
    // front() needs a row to list at least one pad for each frame; pad1 must repeat that first
    // byte.
    EXPECT_EQ(r->frames[i].pad1, c.frames[i].pads.front());
    EXPECT_EQ(r->frames[i].frame_number, c.frames[i].number);
  }
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InputLog, testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names are dealt out to cells across the whole line, so the same key gives other buttons once the
// fields have other widths. A mapping kept from the line before would fail on the second frame.
TEST(InputLogMapping, RecomputedWhenFieldWidthsChange) {
  // Eighteen names: console (2), then two pads in the order A B Select Start Up Down Left Right.
  const std::string key =
      "LogKey:#Reset|Power|#P1 A|P1 B|P1 Select|P1 Start|P1 Up|P1 Down|P1 Left|P1 Right|"
      "#P2 A|P2 B|P2 Select|P2 Start|P2 Up|P2 Down|P2 Left|P2 Right\n";
  const std::string log = key +
                          "|..|A.......|\n"             // widths 2, 8: console, pad 1
                          "|..A.....|A.......|\n"       // widths 8, 8: the names shift by one field
                          "|..|A.......|.......A|\n";   // widths 2, 8, 8
  auto r = parse_input_log(log);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->frames.size(), 3u);
  // The two-cell field uses up Reset and Power, so the pad starts at "P1 A", which is 0x01.
  EXPECT_EQ(r->frames[0].pads, (std::vector<uint8_t>{0x01}));
  // Field 1 takes "Reset", "Power", "P1 A", ... so its third cell is A; field 2 starts at "P1 Left".
  EXPECT_EQ(r->frames[1].pads, (std::vector<uint8_t>{0x01, 0x40}));
  // 2 + 8 + 8 cells use all eighteen names, so the last cell is "P2 Right", 0x80.
  EXPECT_EQ(r->frames[2].pads, (std::vector<uint8_t>{0x01, 0x80}));
  // 7 is the length of "LogKey:" and 8 adds the line end, so the stored key keeps its '#' but
  // neither of those.
  EXPECT_EQ(r->log_key, key.substr(7, key.size() - 8));
}

// The frame text is the same before and after the second key line, so only that line can turn the
// reset bit into the power bit.
TEST(InputLogMapping, NewLogKeyForgetsConsoleNames) {
  auto r = parse_input_log(kKey + "|r.|........|\nLogKey:\n|r.|........|");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(r->frames[0].console, 0x01);
  EXPECT_EQ(r->frames[1].console, 0x02);  // an empty key gives the default names again
  EXPECT_EQ(r->log_key, "");
}

// The key ends at the first space or tab, and the rest is trimmed, so "x\ty z" gives "x" and "y
// z". A lone carriage return ends a line too, a key without a value is kept, and a repeated key
// stays as a second pair.
TEST(HeaderTxt, Pairs) {
  const auto pairs = parse_header_txt("\xEF\xBB\xBFPlatform NES\r\n\r\n  GameName   Some Game  \rEmptyKey\nx\ty z\nx again");
  const HeaderPairs want = {
      {"Platform", "NES"}, {"GameName", "Some Game"}, {"EmptyKey", ""}, {"x", "y z"}, {"x", "again"}};
  EXPECT_EQ(pairs, want);
}

TEST(HeaderTxt, BadUtf8ReadsAsReplacementCharacters) {
  EXPECT_EQ(parse_header_txt("GameName \xFF\xC3"), (HeaderPairs{{"GameName", "\xEF\xBF\xBD\xEF\xBF\xBD"}}));
  auto log = parse_input_log("|\xFF.......|\n|\xE2\x82|");
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error(), "Input Log line 2: pad field \"\xEF\xBF\xBD\" has 1 cells, want >= 8");
}

// The expected warnings are full texts in order; an empty list means there must be none.
struct WarnCase {
  const char* name;
  std::string header;
  std::string log;
  std::vector<std::string> warnings;
};

// An empty log parses to no frames, so the header rows can leave it out. In console_presses the
// frames are reset, both, power, which makes two presses of each kind.
const WarnCase kWarnCases[] = {
    {"clean", "Platform nes\nGameName Some Game", "|U.......|", {}},
    {"no_header", "", "|U.......|", {"Header.txt missing Platform", "Header.txt missing GameName"}},
    {"other_platform", "platform SNES\ngamename x", "", {"Platform \"SNES\" is not NES"}},
    {"empty_game_name", "Platform NES\nGameName", "", {"GameName \"\" does not look like the supported game"}},
    {"first_platform_pair_wins", "PLATFORM NES\nPlatform GB\nGameName x", "", {}},
    {"console_presses", "Platform NES\nGameName x", kKey + "|r.|........|\n|rP|........|\n|.P|........|",
     {"2 Reset press(es) present; lockstep does not model reset",
      "2 Power press(es) present; replay must power-cycle there"}},
};

class Warnings : public testing::TestWithParam<WarnCase> {};

// Fills the movie from the two text parsers, so warnings() is tested without an archive.
TEST_P(Warnings, InOrder) {
  Bk2Movie m;
  m.header = parse_header_txt(GetParam().header);
  auto log = parse_input_log(GetParam().log);
  ASSERT_TRUE(log.has_value()) << log.error();
  m.input = *log;
  EXPECT_EQ(m.warnings(), GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, Warnings, testing::ValuesIn(kWarnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "Game Name" stands first in the list and "GameName" must still win, whatever its letter case and
// whether "Game" comes before or after it.
TEST(Bk2Movie, GameNamePrefersGameNameKey) {
  for (const char* header : {"GameName first\nGame second", "Game second\ngamename first"}) {
    Bk2Movie m;
    // Set by hand because parse_header_txt ends a key at the first space and cannot produce this
    // one.
    m.header = {{"Game Name", "second"}};
    for (auto& p : parse_header_txt(header)) m.header.push_back(p);
    EXPECT_EQ(m.game_name(), "first") << header;
    EXPECT_TRUE(m.rom_name_looks_like_vl_usa());
  }
  Bk2Movie spaced;
  spaced.header = {{"Game Name", "spaced"}};
  EXPECT_EQ(spaced.game_name(), "spaced");
  EXPECT_FALSE(Bk2Movie{}.rom_name_looks_like_vl_usa());
}

// Inside an archive, bad UTF-8 is an error, while the text parsers above replace it.
TEST(Bk2Zip, TextsMustBeUtf8) {
  using namespace vl_verify::testing_zip;
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  struct Case {
    const char* program;
    std::string error;
  };
  // The indexes count bytes from 0: the log line is 10 bytes and its line end is byte 10, so the
  // bad byte is 11; "GameName " takes 9 bytes, so the cut-off sequence starts at 9. Method 12 is
  // the zip number for bzip2.
  const Case cases[] = {
      {"zf.writestr('Input Log.txt', b'|U.......|\\n\\xff')", "Input Log.txt is not UTF-8: invalid utf-8 sequence of 1 bytes from index 11"},
      {"zf.writestr('Input Log.txt', b'|U.......|')\nzf.writestr('Header.txt', b'GameName \\xe2\\x82')",
       "Header.txt is not UTF-8: incomplete utf-8 byte sequence from index 9"},
      {"zf.writestr('Input Log.txt', b'|U......|')", "Input Log line 1: pad field \"U......\" has 7 cells, want >= 8"},
      {"zf.writestr('Input Log.txt', b'|U.......|')\nzf.writestr('Header.txt', b'x', compress_type=zipfile.ZIP_BZIP2)",
       "zip entry \"Header.txt\" uses unsupported method 12"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The closing call is needed because Python writes the zip directory only then.
    auto zip = python_zip(dir, std::string("zf = zipfile.ZipFile('out.zip', 'w')\n") + c.program + "\nzf.close()\n");
    ASSERT_FALSE(zip.empty()) << c.program;
    auto r = parse_bk2_zip(zip);
    ASSERT_FALSE(r.has_value()) << c.program;
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(r.error().display(), "bk2: " + c.error);
  }
}

// Text of the archive in a message is cut to its first 64 characters and the whole length.
TEST(Bk2Messages, LongOutsideTextIsCut) {
  // U+0080 takes two bytes in UTF-8, so wide has 100000 characters but 200000 bytes. This tells
  // the cut, which counts characters, from the reported length, which counts bytes.
  std::string ones, wide;
  for (int i = 0; i < 100000; ++i) ones += '\x01', wide += "\u0080";
  const std::string xs(100000, 'x');
  std::string ones_shown, wide_shown;
  // The limit counts characters before escaping, so 64 whole escapes are expected.
  for (int i = 0; i < 64; ++i) ones_shown += "\\u{1}", wide_shown += "\\u{80}";
  // Adds a game name so that the platform warning is the one that comes first.
  auto warning_of = [](const std::string& header) {
    Bk2Movie m;
    m.header = parse_header_txt(header + "\nGameName x");
    const auto warnings = m.warnings();
    return warnings.empty() ? std::string() : warnings.front();
  };
  auto error_of = [](const auto& r) { return r ? std::string() : r.error(); };
  // Follows an overlong first console name; the message shows that name in lower case.
  const std::string key_tail = "|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n";
  struct Case {
    const char* name;
    // Both texts are built when the table is, so the loop only compares them. The entry_name row
    // passes no data at all: the claimed size, 64 MiB plus one byte, is enough to be refused.
    std::string got, want;
  } cases[] = {
      {"platform_control", warning_of("Platform " + ones),
       "Platform \"" + ones_shown + "\"\u2026 (100000 bytes) is not NES"},
      {"platform_c1", warning_of("Platform " + wide),
       "Platform \"" + wide_shown + "\"\u2026 (200000 bytes) is not NES"},
      {"platform_plain", warning_of("Platform " + xs),
       "Platform \"" + xs.substr(0, 64) + "\"\u2026 (100000 bytes) is not NES"},
      {"console_button", error_of(parse_input_log("LogKey:#" + std::string(100000, 'E') + key_tail + "|E.|........|")),
       "Input Log line 2: console button \"" + std::string(64, 'e') + "\"\u2026 (100000 bytes) is not modeled"},
      {"entry_name", inflate({}, kMaxEntrySize + 1, xs).error().text,
       "zip entry \"" + xs.substr(0, 64) +
           "\"\u2026 (100000 bytes) claims 67108865 uncompressed bytes (over the 64 MiB cap)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
    // 64 escapes of six bytes make 384, which leaves room for the fixed words.
    EXPECT_LT(c.got.size(), 512u) << c.name;
  }
}

TEST(Bk2Zip, LongHeaderValueIsCutInWarnings) {
  using namespace vl_verify::testing_zip;
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  ScratchDir dir;
  auto zip = python_zip(dir, "zf = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                             "zf.writestr('Input Log.txt', '|U.......|')\n"
                             "zf.writestr('Header.txt', 'Platform ' + 'x' * (1 << 20) + '\\nGameName y')\n"
                             "zf.close()\n");
  ASSERT_FALSE(zip.empty());
  // Shows that the archive really is compressed: it is smaller than the 1048576 bytes of the
  // header value alone.
  ASSERT_LT(zip.size(), size_t(1) << 20);
  auto movie = parse_bk2_zip(zip);
  ASSERT_TRUE(movie.has_value()) << movie.error().text;
  EXPECT_EQ(movie->warnings(),
            std::vector<std::string>{"Platform \"" + std::string(64, 'x') + "\"\u2026 (1048576 bytes) is not NES"});
}

}  // namespace
}  // namespace vl_verify::movie_bk2
