// The windowed command line: accepted forms, refused forms with their texts, the end checks, the
// "@PATH" option files and the usage text's layout.
#include "vl_native/args.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_net/ice.hpp"

namespace {

using vl_base::file::quoted_path;
using vl_native::CoopKind;
using vl_native::NativeArgs;
using vl_native::parse_native_args;
using vl_native::usage;
using Args = std::vector<std::string>;

// The stream is a temporary, so it flushes and closes at the end of the statement and the bytes
// are on disk before the parser opens the file. Binary mode keeps the newlines and odd bytes
// exactly as the test wrote them.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Brackets keep empty and blank-padded arguments visible in a failure message: {"--seed", " x "}
// becomes "[--seed][ x ]" and a single empty argument becomes "[]".
std::string joined(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// Each row is parsed on its own and the result handed to that row's check. Text options must come
// back exactly as typed, blanks included, while numbers, switches and modes come back converted.
// Where an option is given twice, the later value wins.
TEST(NativeArgs, AcceptedFormsStoreWhatWasTyped) {
  vl_native::scratch::ScratchDir dir;
  const std::string ice_file = (dir / "ice.txt").string();
  // Both files must exist before the loop below, because "@PATH" values are read during parsing.
  // The checks capture the path strings by reference, so these have to live as long as the table.
  write(ice_file, "turn:relay.example.org:3478 username=ann credential=s3cret\n");
  const std::string enh_file = (dir / "enh.json").string();
  write(enh_file, R"({"qol": {}})");

  // std::function lets plain lambdas and those that capture the file paths sit in one table.
  struct Case {
    Args args;
    std::function<void(const NativeArgs&)> check;
  };
  const std::vector<Case> cases = {
      {{}, [](const NativeArgs& a) { EXPECT_EQ(a, NativeArgs{}); }},
      {{"--scale", "+3"}, [](const NativeArgs& a) { EXPECT_EQ(a.scale, 3u); }},
      {{"--scale", "8", "--hd-scale", "1"},
       [](const NativeArgs& a) {
         // The values 8 and 1 are the two ends of the accepted range 1-8. The two scales are
         // stored apart, so neither option may overwrite the other.
         EXPECT_EQ(a.scale, 8u);
         EXPECT_EQ(a.display.hd_scale, 1u);
       }},
      {{"--widescreen", "OFF"}, [](const NativeArgs& a) { EXPECT_EQ(a.display.widescreen, "OFF"); }},
      {{"--widescreen", " 16:9 "}, [](const NativeArgs& a) { EXPECT_EQ(a.display.widescreen, " 16:9 "); }},
      {{"--widescreen", "20", "--widescreen", "0"}, [](const NativeArgs& a) { EXPECT_EQ(a.display.widescreen, "0"); }},
      {{"--fill-left-clip", "off", "--fill-right-clip", "1", "--margin-sprites", "false", "--wide-gameplay", "true"},
       [](const NativeArgs& a) {
         // The spellings "off", "1", "false" and "true" all work for a switch. Matching is
         // case-sensitive: "ON" is among the refused forms in the next test.
         EXPECT_EQ(a.display.fill_left_clip, false);
         EXPECT_EQ(a.display.fill_right_clip, true);
         EXPECT_EQ(a.display.margin_sprites, false);
         EXPECT_EQ(a.wide_gameplay, true);
       }},
      {{"--fullscreen", "--windowed"}, [](const NativeArgs& a) { EXPECT_EQ(a.fullscreen, false); }},
      {{"--windowed", "--fullscreen"}, [](const NativeArgs& a) { EXPECT_EQ(a.fullscreen, true); }},
      {{"--rom", "x.nes"}, [](const NativeArgs& a) { EXPECT_EQ(a.fullscreen, std::nullopt); }},
      {{"--rom", "--frames"}, [](const NativeArgs& a) { EXPECT_EQ(a.rom, "--frames"); }},
      {{"--rom", "a.nes", "--rom", "b.nes"}, [](const NativeArgs& a) { EXPECT_EQ(a.rom, "b.nes"); }},
      {{"--ice", "@" + ice_file},
       [&](const NativeArgs& a) {
         // The text of the file is kept whole, with its final newline, so nothing is trimmed
         // between reading and storing.
         EXPECT_EQ(a.ice, "turn:relay.example.org:3478 username=ann credential=s3cret\n");
         // The path is stored without its "@". This field speaks of the current value only, while
         // the list checked next records the files read.
         EXPECT_EQ(a.ice_file, ice_file);
         EXPECT_EQ(a.ice_files, Args{ice_file});
       }},
      {{"--ice", "none"}, [](const NativeArgs& a) { EXPECT_EQ(a.ice, "none"); }},
      {{"--net-delay", "4"}, [](const NativeArgs& a) { EXPECT_EQ(a.net_delay, 4); }},
      {{"--net-mode", "lockstep", "--net-delay", "8"},
       [](const NativeArgs& a) {
         // The mode matters to the delay: lockstep takes the full 0-8, whereas a delay of 4 is
         // already refused once rollback is named.
         EXPECT_EQ(a.net_mode, vl_native::config::NetMode::Lockstep);
         EXPECT_EQ(a.net_delay, 8);
       }},
      {{"--net-mode", "rollback", "--net-delay", "+3"}, [](const NativeArgs& a) { EXPECT_EQ(a.net_delay, 3); }},
      {{"--coop-local", "--movie", "m.fm2"},
       [](const NativeArgs& a) {
         // Only netplay excludes a movie. Local co-op together with one is accepted, while
         // --coop-host with --movie is refused in the next test.
         EXPECT_EQ(a.coop.kind, CoopKind::Local);
         EXPECT_EQ(a.movie, "m.fm2");
       }},
      {{"--coop-join", "Room_1-x", "--signal", " wss://signal.example.org:443/ "},
       [](const NativeArgs& a) {
         // The extra parentheses are needed because the preprocessor would otherwise split the
         // macro's arguments at the comma inside the braces.
         EXPECT_EQ(a.coop, (vl_native::CoopArg{CoopKind::Join, "Room_1-x"}));
         // The address passes its check despite the blanks and the closing slash, yet is stored
         // untrimmed, so code that uses it has to cope with both.
         EXPECT_EQ(a.signal, " wss://signal.example.org:443/ ");
       }},
      {{"--rando-spoiler", "s.txt", "--sprite-ips", "p.ips"},
       [](const NativeArgs& a) { EXPECT_EQ(a.rando_spoiler, "s.txt"); }},
      {{"--rando-flags", "1", "--seed", " x "},
       [](const NativeArgs& a) {
         // Either of --seed and --rando-flags may stand without a spoiler path; the dependency
         // runs the other way only.
         EXPECT_EQ(a.rando_flags, "1");
         EXPECT_EQ(a.seed, " x ");
       }},
      {{"--p2-pad", "3", "--p2-follow", "600", "--load-state", "s.vlsnap", "--no-traps", "--no-discord"},
       [](const NativeArgs& a) {
         EXPECT_EQ(a.p2_pad, 3u);
         // 600 is the largest accepted delay; 601 is refused in the next test.
         EXPECT_EQ(a.p2_follow, 600u);
         EXPECT_EQ(a.load_state, "s.vlsnap");
         EXPECT_TRUE(a.no_traps && a.no_discord);
       }},
      {{"--scale-mode", " INT "}, [](const NativeArgs& a) { EXPECT_EQ(a.scale_mode, vl_native::app::ScaleMode::Integer); }},
      {{"--display-enh-json", R"({"brightness": 5, "music_volume": 40})"},
       [](const NativeArgs& a) {
         // The check has to stop here when the value is absent, since the next lines dereference
         // it.
         ASSERT_TRUE(a.display.display_enh);
         // Numbers beyond a field's range are clamped, not refused: a brightness of 5 becomes 1.0
         // and a music volume of 40 becomes 10. A value of the wrong type, such as a string, is an
         // error instead.
         EXPECT_EQ(a.display.display_enh->brightness, 1.0f);
         EXPECT_EQ(a.display.display_enh->music_volume, 10);
       }},
      {{"--enh-json", "@" + enh_file},
       [&](const NativeArgs& a) {
         // The file holds an empty "qol" object, which sets nothing, so the result must equal the
         // defaults.
         EXPECT_EQ(a.enhancements, vl_core::enh::Enhancements{});
         EXPECT_EQ(a.enh_json_files, Args{enh_file});
       }},
      // Every file read is kept, whatever value comes last.
      {{"--enh-json", "@" + enh_file, "--display-enh-json", "@" + enh_file, "--enh-json", "{}"},
       [&](const NativeArgs& a) {
         // Each JSON option keeps its own list, so one path given to both appears once in each.
         EXPECT_EQ(a.enh_json_files, Args{enh_file});
         EXPECT_EQ(a.display_enh_json_files, Args{enh_file});
       }},
      {{"--enh-json", "@" + enh_file, "--ice", "@" + ice_file, "--enh-json", "@" + (dir / "." / "enh.json").string(),
        "--ice", "@" + ice_file, "--ice", "none"},
       [&](const NativeArgs& a) {
         // Paths are recorded as typed, in order, without being normalised or merged. The same
         // file spelt with an extra "." is a second entry, and --ice lists the same path twice
         // because it was given twice.
         EXPECT_EQ(a.enh_json_files, (Args{enh_file, (dir / "." / "enh.json").string()}));
         EXPECT_EQ(a.ice_files, (Args{ice_file, ice_file}));
         EXPECT_EQ(a.ice, "none");
         EXPECT_EQ(a.ice_file, std::nullopt);  // the last value was typed inline
       }},
  };
  for (const auto& c : cases) {
    auto parsed = parse_native_args(c.args);
    // The streamed operands are evaluated only on failure, so error() is never called on a
    // successful result. The cut at 200 characters is there because the error text carries the
    // whole usage after its message.
    ASSERT_TRUE(parsed) << joined(c.args) << ": " << parsed.error().substr(0, 200);
    // The checks run inside lambdas, where a failure alone would not tell which row it came from;
    // the trace adds the arguments.
    SCOPED_TRACE(joined(c.args));
    c.check(*parsed);
  }
}

// A refusal is one message line, a newline and then the usage. The rows also settle which message
// appears when several could, so reordering the parser's checks can break them.
TEST(NativeArgs, RefusedFormsGiveTheirTextThenTheUsage) {
  vl_native::scratch::ScratchDir dir;
  // This file is deliberately never created, which yields the "No such file or directory" rows.
  const std::string missing = (dir / "missing.json").string();
  const std::string bad_ice = (dir / "bad-ice.txt").string();
  // This file can be read, but its scheme is not one the ICE reader takes. The failure therefore
  // comes from the reader, and its message follows the quoted path.
  write(bad_ice, "http://example.org");

  // Rules that join two options are checked after the whole line is read: delay 4 with rollback
  // fails in either order. A co-op clash is reported ahead of the spoiler's missing seed, as the
  // row with both shows. The two delay messages differ: 9 is read as a number and then found too
  // large, so it appears bare, while 256 fails as a number and the typed text is quoted.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--scale", "0"}, "--scale expects 1-8, got '0'"},
      {{"--scale", "9"}, "--scale expects 1-8, got '9'"},
      {{"--scale", "x"}, "--scale expects 1-8, got 'x'"},
      {{"--scale", "+"}, "--scale expects 1-8, got '+'"},
      {{"--scale", "-3"}, "--scale expects 1-8, got '-3'"},
      {{"--hd-scale", "99999999999999999999"}, "--hd-scale expects 1-8, got '99999999999999999999'"},
      {{"--fill-left-clip", "ON"}, "--fill-left-clip expects on|off, got 'ON'"},
      {{"--wide-gameplay", "yes"}, "--wide-gameplay expects on|off, got 'yes'"},
      {{"--widescreen", "21"}, "--widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '21'"},
      {{"--scale-mode", "wide"}, "--scale-mode expects fit | integer, got 'wide'"},
      {{"--net-mode", "Rollback"}, "--net-mode expects rollback or lockstep, got 'Rollback'"},
      {{"--net-delay", "9"}, "--net-delay expects 0-8, got 9"},
      {{"--net-delay", "256"}, "--net-delay expects a number 0-8, got '256'"},
      {{"--net-mode", "rollback", "--net-delay", "4"}, "--net-delay 4 is above the rollback maximum of 3"},
      {{"--net-delay", "4", "--net-mode", "rollback"}, "--net-delay 4 is above the rollback maximum of 3"},
      {{"--coop-local", "--coop-local"}, "pick one of --coop-local / --coop-host / --coop-join"},
      {{"--coop-host", "a", "--coop-join", "a"}, "pick one of --coop-local / --coop-host / --coop-join"},
      {{"--coop-local", "--coop-local", "--rando-spoiler", "s"}, "pick one of --coop-local / --coop-host / --coop-join"},
      {{"--coop-host", "my room"}, "--coop-host: room name must be 1-32 characters of A-Z a-z 0-9 _ -, got 'my room'"},
      {{"--coop-join", std::string(33, 'a')},
       "--coop-join: room name must be 1-32 characters of A-Z a-z 0-9 _ -, got '" + std::string(33, 'a') + "'"},
      {{"--coop-host", "r", "--movie", "m.fm2"},
       "netplay and movie playback are mutually exclusive: a movie would override the pads the session confirms"},
      {{"--rando-spoiler", "s.txt"}, "--rando-spoiler needs --seed and/or --rando-flags"},
      {{"--signal", "http://example.org"}, "--signal: expected ws://host[:port] or wss://host[:port], got 'http://example.org'"},
      {{"--signal", "ws:///"}, "--signal: expected ws://host[:port] or wss://host[:port], got 'ws:///'"},
      {{"--p2-pad", "-1"}, "--p2-pad expects a gamepad index (0-based), got '-1'"},
      {{"--p2-follow", "601"}, "--p2-follow 601 is out of range (0-600)"},
      {{"--p2-follow", "soon"}, "--p2-follow expects a frame delay, got 'soon'"},
      {{"game.nes"}, "unknown flag 'game.nes'"},
      {{"--rom=game.nes"}, "unknown flag '--rom=game.nes'"},
      {{""}, "unknown flag ''"},
      {{"--Rom", "x"}, "unknown flag '--Rom'"},
      {{"--headless"}, "unknown flag '--headless'"},
      // An argument that would retitle the terminal and reorder the line shows escaped.
      {{"--\x1b]0;T\x07\u202e"}, "unknown flag '--\\u{1b}]0;T\\u{7}\\u{202e}'"},
      {{"--scale", "\x1b[2J\r"}, "--scale expects 1-8, got '\\u{1b}[2J\\u{d}'"},
      {{"--rom"}, "--rom expects a value"},
      {{"--enh-json", "@" + missing}, "--enh-json " + quoted_path(missing) + ": No such file or directory"},
      {{"--display-enh-json", "@" + missing},
       "--display-enh-json " + quoted_path(missing) + ": No such file or directory"},
      {{"--ice", "@" + missing}, "--ice " + quoted_path(missing) + ": No such file or directory"},
      {{"--ice", "@" + bad_ice},
       "--ice " + quoted_path(bad_ice) + ": " + vl_net::ice::IceConfig::parse("http://example.org").error().message()},
  };
  for (const auto& [args, text] : cases) {
    auto parsed = parse_native_args(args);
    // The row must stop here if parsing succeeded, because there would be no error to read below.
    ASSERT_FALSE(parsed) << joined(args);
    // Equality over the whole string also catches a doubled newline or a second message, which a
    // search for the text would let through.
    EXPECT_EQ(parsed.error(), text + "\n" + std::string(usage())) << joined(args);
  }
}

// Only the start of each message is fixed: the option's name, then for JSON the reader's own
// heading. The readers can reword the rest without touching this table.
TEST(NativeArgs, ReaderMessagesFollowTheOptionName) {
  // An empty flag string counts as a value and is refused by the reader, unlike a missing one,
  // which gives "expects a value". For JSON, broken syntax ("{") and a wrong type ("qol" as 3)
  // share one heading.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--rando-flags", ""}, "--rando-flags: "},
      {{"--rando-flags", "\x01"}, "--rando-flags: "},
      {{"--enh-json", "{"}, "--enh-json: enhancements JSON: "},
      {{"--enh-json", R"({"qol": 3})"}, "--enh-json: enhancements JSON: "},
      {{"--display-enh-json", R"({"brightness": "max"})"}, "--display-enh-json: display enhancements JSON: "},
      {{"--ice", "turn:x username"}, "--ice: "},
  };
  for (const auto& [args, prefix] : cases) {
    auto parsed = parse_native_args(args);
    ASSERT_FALSE(parsed) << joined(args);
    EXPECT_TRUE(parsed.error().starts_with(prefix)) << parsed.error().substr(0, 120);
    EXPECT_TRUE(parsed.error().ends_with("\n" + std::string(usage())));
  }
}

// Calls the reading step directly, so these errors carry no usage text. That step serves --ice as
// well as the JSON options, as the last case shows.
TEST(NativeArgs, ArgumentFilesAreCapped) {
  vl_native::scratch::ScratchDir dir;
  const auto big = dir / "big.json";
  // One byte over the cap: 1048576 + 1 = 1048577, the size quoted in the expected message.
  write(big, std::string(vl_native::kArgFileCap + 1, ' '));
  auto text = vl_native::json_arg_text("--enh-json", "@" + big.string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "--enh-json " + quoted_path(big) + ": file too large (1048577 bytes, at most 1048576)");
  const auto at_cap = dir / "cap.json";
  write(at_cap, std::string(vl_native::kArgFileCap, ' '));
  // The cap is inclusive. A file of blanks is not JSON, yet it passes here because this step only
  // fetches the text and leaves parsing to the caller.
  EXPECT_TRUE(vl_native::json_arg_text("--enh-json", "@" + at_cap.string()));
  const auto latin1 = dir / "latin1.txt";
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and here nothing follows it, so the text
  // is invalid.
  write(latin1, "stun:caf\xe9");
  auto bad = vl_native::json_arg_text("--ice", "@" + latin1.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "--ice " + quoted_path(latin1) + ": stream did not contain valid UTF-8");
}

// A help request comes back through the error channel, with the usage and no message line before
// it. Arguments are taken from left to right and the first stop decides, so "-h" hides the
// "--bogus" after it.
TEST(NativeArgs, HelpIsTheUsageAlone) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--rom", "x.nes", "-h", "--bogus"}}) {
    auto parsed = parse_native_args(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), usage()) << joined(args);
  }
  // An earlier error wins over a later help request.
  EXPECT_EQ(parse_native_args(Args{"--bogus", "--help"}).error(), "unknown flag '--bogus'\n" + std::string(usage()));
}

// Splits at each newline and keeps empty lines. The piece after the last newline is always added,
// so "a\nb" gives two lines, "a\n" gives "a" and an empty one, and empty text gives a single empty
// line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(text.substr(start, nl - start));
  }
  // After a final newline, start equals the text's size, which substr accepts and answers with an
  // empty view.
  lines.emplace_back(text.substr(start));
  return lines;
}

// True only for exactly this many leading spaces followed by something else. A line of spaces
// alone yields npos and is refused.
bool blanks_then_text(const std::string& line, size_t blanks) {
  return line.size() > blanks && line.find_first_not_of(' ') == blanks;
}

TEST(NativeUsage, MatchesTheGolden) {
  std::ifstream in(std::string(VL_SOURCE_DIR) + "/vl_native/tests/golden/native_usage.txt", std::ios::binary);
  // The inner parentheses around the first iterator keep this from being parsed as a function
  // declaration. A golden file that cannot be opened reads as empty and so fails the comparison.
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(usage(), golden);
}

// Each README.md section that an entry sends the reader to is there and speaks of that option.
TEST(NativeUsage, TheReadmeSectionsItNamesSpeakOfTheOption) {
  std::ifstream in(std::string(VL_SOURCE_DIR) + "/README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(readme.empty());
  constexpr std::string_view kRef = "README.md, ";
  // Holds the option of the entry being walked. It survives the continuation lines, which are
  // indented by 19, so a reference there still belongs to the option named above it.
  std::string option;
  size_t refs = 0;
  for (const auto& line : lines_of(usage())) {
    // Takes the word after the two-space indent: "  --ice X" has its next space at 7, so 5
    // characters are taken. With no further space the length is huge and substr stops at the end
    // of the line.
    if (line.starts_with("  --")) option = line.substr(2, line.find(' ', 2) - 2);
    else if (!blanks_then_text(line, 19)) option.clear();  // the synopsis and the key lines
    // The search resumes just past each hit, so several references on one line are all checked.
    for (size_t at = line.find(kRef); at != std::string::npos; at = line.find(kRef, at + 1)) {
      ++refs;
      const size_t from = at + kRef.size();
      // The section name runs to the first ")", "." or ";", or to the end of the line. A name
      // wrapped onto the next line would be cut short and not found.
      const std::string section = line.substr(from, line.find_first_of(").;", from) - from);
      SCOPED_TRACE(option + " -> " + section);
      // A reference outside any entry, in the synopsis or the key lines, has no option to look for
      // and fails here.
      ASSERT_FALSE(option.empty());
      // The newlines on both sides make the heading match as a whole line, so a section whose name
      // merely starts the same does not count.
      const size_t head = readme.find("\n## " + section + "\n");
      ASSERT_NE(head, std::string::npos) << "no such section";
      // The body runs from the heading to the newline before the next one of the same level. For
      // the last section the search gives npos, and substr then reaches the end of the file.
      const std::string body = readme.substr(head + 1, readme.find("\n## ", head + 1) - head);
      EXPECT_NE(body.find(option), std::string::npos) << "the section does not name the option";
    }
  }
  // Fixed so that the loop cannot pass by finding nothing. It has to change when the usage gains
  // or loses a reference.
  EXPECT_EQ(refs, 5u);
}

// One index walks the text through its three parts in turn: synopsis, option entries and the key
// lines at the end.
TEST(NativeUsage, Layout) {
  const std::string_view text = usage();
  // With a final newline, lines_of would add an empty line and the last five lines would no longer
  // be the key lines.
  ASSERT_FALSE(text.ends_with('\n'));
  // Plain printable ASCII and no tabs: that makes a byte offset equal to a screen column, on which
  // the checks below rely. Bytes from 0x80 up fail whether char is signed or not.
  for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  const auto lines = lines_of(text);
  // Guards the fixed indexes below and the subtraction of 5 from the size.
  ASSERT_GT(lines.size(), 20u);
  ASSERT_TRUE(lines[0].starts_with("usage: vl-native ["));

  size_t i = 1;
  for (; i < lines.size() && !lines[i].starts_with("  --"); ++i) {
    // 17 is the length of "usage: vl-native ", so each further synopsis line opens its bracket
    // under the first one.
    EXPECT_TRUE(blanks_then_text(lines[i], 17) && lines[i][17] == '[') << lines[i];
  }
  // The first line plus twelve continuation lines.
  EXPECT_EQ(i, 13u) << "synopsis lines";
  const size_t keys = lines.size() - 5;
  size_t entries = 0;
  for (; i < keys; ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("  --")) {
      ++entries;
      // Counts spaces after the indent. "  --signal URL" has one, so its description starts on the
      // next line; a description on the same line always brings more.
      const bool same_line = std::count(line.begin() + 2, line.end(), ' ') > 1;  // else option and value alone
      // Columns 2 to 18 hold the option and its value name; trimming drops the padding.
      const std::string name(vl_base::text::trim(std::string_view(line).substr(2, same_line ? 17 : std::string::npos)));
      if (same_line) {
        EXPECT_LE(name.size(), 16u) << line;
        // A name of up to 16 characters ends by column 17, column 18 stays blank and the
        // description starts at column 19.
        EXPECT_TRUE(line[18] == ' ' && line[19] != ' ') << line;
      } else {
        EXPECT_GT(name.size(), 16u) << line;
        // The description must follow within the entries; this also keeps the lookup below from
        // straying into the key lines.
        ASSERT_LT(i + 1, keys);
        EXPECT_TRUE(blanks_then_text(lines[i + 1], 19)) << lines[i + 1];
      }
    } else {
      EXPECT_TRUE(blanks_then_text(line, 19)) << line;
    }
  }
  // Adding or removing an option's entry means changing this count.
  EXPECT_EQ(entries, 34u);
  const std::vector<std::string> key_lines(lines.begin() + long(keys), lines.end());
  EXPECT_EQ(key_lines[0], "keys P1: Z=A X=B Enter=Start RightShift=Select arrows=dpad");
  EXPECT_EQ(key_lines[1], "keys P2: G=A F=B T=Start R=Select W/A/S/D=dpad (local co-op only; see keys_p2)");
  EXPECT_EQ(key_lines[2], "Tab=fast-forward F5=save F7=load F6/digits=slot (1-9,0; shown in title) P=pause .=step");
  EXPECT_EQ(key_lines[3], "M=mute music N=mute sound O=options menu (or LB+RB+Y on a gamepad)");
  EXPECT_TRUE(key_lines[4].starts_with("F11/Alt+Enter=fullscreen Esc=leave fullscreen, or quit when windowed;"));
  EXPECT_TRUE(key_lines[4].ends_with("pause and fast-forward are disabled during netplay."));
}

// Every option an entry names is one the parser knows (with a value where the entry shows one).
TEST(NativeUsage, EntriesNameTheParsersOptions) {
  for (const auto& line : lines_of(usage())) {
    if (!line.starts_with("  --")) continue;
    const bool same_line = std::count(line.begin() + 2, line.end(), ' ') > 1;  // else option and value alone
    const std::string entry(vl_base::text::trim(std::string_view(line).substr(2, same_line ? 17 : std::string::npos)));
    const size_t blank = entry.find(' ');
    const std::string option = entry.substr(0, blank);
    // The usage lists this option but the parser refuses it as an unknown flag, so it cannot be
    // tried here.
    if (option == "--headless") continue;
    Args args{option};
    // The tests run in order and the first match picks the value. The "json" ending covers both
    // JSON options, and "1" at the end serves numbers, paths, room names and free text alike. A
    // new option with a stricter value needs a branch of its own.
    if (blank != std::string::npos) args.push_back(option == "--rando-flags" ? "1" : option == "--ice" ? "none"
                                                    : option.ends_with("json")                   ? "{}"
                                                    : option == "--scale-mode"                   ? "fit"
                                                    : option == "--widescreen"                   ? "off"
                                                    : option == "--net-mode"                     ? "lockstep"
                                                    : option == "--signal"                       ? "ws://h"
                                                    : entry.ends_with("on|off")                  ? "on"
                                                                                                 : "1");
    // A spoiler path is refused without a seed or flags, so one is added.
    if (option == "--rando-spoiler") args.insert(args.end(), {"--seed", "s"});
    auto parsed = parse_native_args(args);
    EXPECT_TRUE(parsed) << joined(args) << ": " << (parsed ? "" : parsed.error().substr(0, 100));
  }
}

}  // namespace
