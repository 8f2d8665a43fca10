// The headless command line: the four outcomes, value checks with their texts, the frame-dump
// list and the usage text.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vl_native/headless.hpp"

namespace {

using namespace vl_native::headless;
using Args = std::vector<std::string>;

// Puts brackets around each argument, so a failure message keeps empty arguments and arguments
// with spaces apart: {"--frames", "+"} shows as "[--frames][+]".
std::string joined(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// Takes the list by value, so a table row is left unchanged and can still be printed by joined()
// after the parse. A row's first option ends up as argument 2, behind the program name and the
// switch.
Args headless(Args rest) {
  rest.insert(rest.begin(), {"vl-native", "--headless"});
  return rest;
}

TEST(HeadlessArgs, Outcomes) {
  // Without the bare "--headless" word the command line belongs to someone else, even when it asks
  // for help; "--headless=1" does not count as that word either.
  EXPECT_TRUE(std::holds_alternative<NotHeadless>(parse_headless_args(Args{"vl-native", "--help"})));
  EXPECT_TRUE(std::holds_alternative<NotHeadless>(parse_headless_args(Args{"vl-native", "--headless=1"})));
  // Help wins over errors: "--frames x" alone would be refused, and so would "--bogus", yet both
  // lines must end as a help request.
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_headless_args(headless({"--help", "--frames", "x"}))));
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_headless_args(headless({"--bogus", "-h"}))));
  // Here "-h" stands where the value of "--rom" would be, and still counts as a request for help.
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_headless_args(Args{"vl-native", "--rom", "-h", "--headless"})));
  // "--headless" may stand anywhere, and more than once.
  auto late = parse_headless_args(Args{"vl-native", "--frames", "3", "--headless", "--coop", "--headless"});
  ASSERT_TRUE(std::holds_alternative<HeadlessArgs>(late));
  EXPECT_EQ(std::get<HeadlessArgs>(late).frames, 3u);
  EXPECT_TRUE(std::get<HeadlessArgs>(late).coop);
}

TEST(HeadlessArgs, AcceptedValues) {
  struct Case {
    Args args;
    std::function<void(const HeadlessArgs&)> check;
  };
  // The rows also fix how values are read. A value is taken as it stands, so "--rom --frames"
  // names a ROM called "--frames". A repeated option keeps its last value, so "+7" gives way to
  // 18446744073709551615, the largest 64-bit number. "--dump-wide" alone brings a margin of 11
  // tiles, but an explicit "OFF" beside it keeps 0.
  const std::vector<Case> cases = {
      {{}, [](const HeadlessArgs& a) { EXPECT_EQ(a, HeadlessArgs{}); }},
      {{"--rom", "--frames"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.rom, "--frames"); }},
      {{"--frames", "+7", "--frames", "18446744073709551615"},
       [](const HeadlessArgs& a) { EXPECT_EQ(a.frames, 18446744073709551615u); }},
      {{"--widescreen", "16:9"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.wide_tiles(), 11); }},
      {{"--widescreen", " 21:9 "}, [](const HeadlessArgs& a) { EXPECT_EQ(a.wide_tiles(), 19); }},
      {{"--widescreen", "OFF", "--dump-wide", "w.png"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.wide_tiles(), 0); }},
      {{"--dump-wide", "w.png"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.wide_tiles(), 11); }},
      {{"--widescreen", "+20"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.wide_tiles(), 20); }},
      {{"--margin-sprites", "off", "--wide-gameplay", "true"},
       [](const HeadlessArgs& a) {
         EXPECT_EQ(a.margin_sprites, false);
         EXPECT_TRUE(a.wide_gameplay);
       }},
      {{"--wide-gameplay", "1", "--wide-gameplay", "false"}, [](const HeadlessArgs& a) { EXPECT_FALSE(a.wide_gameplay); }},
      {{"--p2-hold", "0xff"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.p2_hold, 255); }},
      {{"--p2-hold", "0XFF"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.p2_hold, 255); }},
      {{"--p2-hold", "255"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.p2_hold, 255); }},
      {{"--p2-hold", "0x+0a"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.p2_hold, 10); }},
      {{"--p2-hold", "+0"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.p2_hold, 0); }},
      {{"--surface", "2560x1600"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.surface, std::pair(2560u, 1600u)); }},
      {{"--surface", "2560X1600"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.surface, std::pair(2560u, 1600u)); }},
      {{"--surface", "8192x+1"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.surface, std::pair(8192u, 1u)); }},
      {{"--hd-scale", "8", "--scale-mode", "INT"},
       [](const HeadlessArgs& a) {
         EXPECT_EQ(a.hd_scale, 8u);
         EXPECT_EQ(a.scale_mode, vl_native::app::ScaleMode::Integer);
       }},
      {{"--p2-follow", "700", "--p2-mirror", "--no-traps"},
       [](const HeadlessArgs& a) {
         EXPECT_EQ(a.p2_follow, 700u);
         EXPECT_TRUE(a.p2_mirror && a.no_traps);
       }},
      {{"--dump-at", "anything"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.dump_at, "anything"); }},
      {{"--rando-flags", "1"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.rando_flags, "1"); }},
      {{"--display-enh-json", R"({"music_volume": 99})"},
       [](const HeadlessArgs& a) {
         // An ASSERT inside a lambda returns from the lambda only, which is enough here to keep
         // the dereference on the next line from running on an empty optional.
         ASSERT_TRUE(a.display_enh_json);
         auto back = vl_core::enh::display::DisplayEnh::from_json(*a.display_enh_json);
         ASSERT_TRUE(back);
         // A volume of 99 is accepted and comes back as 10: it is limited, not refused.
         EXPECT_EQ(back->music_volume, 10);
       }},
      {{"--enh-json", "{}"}, [](const HeadlessArgs& a) { EXPECT_EQ(a.enh_json, vl_core::enh::Enhancements{}); }},
  };
  for (const auto& c : cases) {
    auto parsed = parse_headless_args(headless(c.args));
    SCOPED_TRACE(joined(c.args));
    // Many error texts carry the whole usage text, so only the first 200 characters are shown.
    // FAIL also leaves the test, so the rows after a refused one are not tried.
    if (const auto* e = std::get_if<ParseError>(&parsed)) FAIL() << e->text.substr(0, 200);
    ASSERT_TRUE(std::holds_alternative<HeadlessArgs>(parsed));
    c.check(std::get<HeadlessArgs>(parsed));
  }
}

TEST(HeadlessArgs, RefusedValues) {
  // The tail of the messages that repeat the usage text. The "non-negative integer" messages of
  // --frames come without it, although a missing --frames value has it.
  const std::string u = "\n" + std::string(usage());
  // Several rows sit one step past a limit: 18446744073709551616 is 2^64, "0x100" is 256, and 8193
  // is one more than the widest surface. "0x600" is refused as a surface because it reads as width
  // 0, height 600. In the last row the unknown flag is reported and not the later "--frames x", so
  // the first error on the line is the one told.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--frames"}, "--frames expects a value" + u},
      {{"--frames", "-1"}, "--frames expects a non-negative integer, got '-1'"},
      {{"--frames", "+"}, "--frames expects a non-negative integer, got '+'"},
      {{"--frames", "18446744073709551616"}, "--frames expects a non-negative integer, got '18446744073709551616'"},
      {{"--widescreen", "21"}, "--widescreen expects off | 16:10 | 16:9 | 21:9 | a number 0-20, got '21'" + u},
      {{"--margin-sprites", "true"}, "--margin-sprites expects on | off, got 'true'" + u},
      {{"--wide-gameplay", "ON"}, "--wide-gameplay expects on|off, got 'ON'" + u},
      {{"--p2-hold", "0x"}, "--p2-hold expects a byte 0-255 (decimal or 0x..), got '0x'" + u},
      {{"--p2-hold", "256"}, "--p2-hold expects a byte 0-255 (decimal or 0x..), got '256'" + u},
      {{"--p2-hold", "0x100"}, "--p2-hold expects a byte 0-255 (decimal or 0x..), got '0x100'" + u},
      {{"--p2-hold", "0x1g"}, "--p2-hold expects a byte 0-255 (decimal or 0x..), got '0x1g'" + u},
      {{"--p2-follow", "x"}, "--p2-follow expects a frame delay, got 'x'" + u},
      {{"--hd-scale", "0"}, "--hd-scale expects 1-8, got '0'" + u},
      {{"--hd-scale", "9"}, "--hd-scale expects 1-8, got '9'" + u},
      {{"--surface", "0x600"}, "--surface expects WxH (1-8192 each), got '0x600'" + u},
      {{"--surface", "8193x1"}, "--surface expects WxH (1-8192 each), got '8193x1'" + u},
      {{"--surface", "640"}, "--surface expects WxH (1-8192 each), got '640'" + u},
      {{"--surface", "640x480x2"}, "--surface expects WxH (1-8192 each), got '640x480x2'" + u},
      {{"--scale-mode", "stretch"}, "--scale-mode expects fit | integer, got 'stretch'" + u},
      {{"--enh-json", "@/nonexistent/e.json"}, "--enh-json \"/nonexistent/e.json\": No such file or directory" + u},
      {{"--verbose"}, "unknown flag '--verbose'" + u},
      // What would retitle the terminal or reorder the line shows escaped.
      {{"--\x1b]0;T\x07\u202e"}, "unknown flag '--\\u{1b}]0;T\\u{7}\\u{202e}'" + u},
      {{"--frames", "3", "--bogus", "--frames", "x"}, "unknown flag '--bogus'" + u},
  };
  for (const auto& [args, text] : cases) {
    auto parsed = parse_headless_args(headless(args));
    // get_if gives null for any other alternative, so a row that is wrongly accepted stops at the
    // next line with its arguments shown.
    const auto* e = std::get_if<ParseError>(&parsed);
    ASSERT_NE(e, nullptr) << joined(args);
    EXPECT_EQ(e->text, text) << joined(args);
  }
  // Kept out of the table because only the start of this text is fixed here; the wording after the
  // option's name is left open.
  auto flags = parse_headless_args(headless({"--rando-flags", "!"}));
  ASSERT_TRUE(std::holds_alternative<ParseError>(flags));
  EXPECT_TRUE(std::get<ParseError>(flags).text.starts_with("--rando-flags: "));
}

TEST(HeadlessArgs, DumpAtForms) {
  // Frames keep the order and the repeats of the text, so "5,5,p" gives {5, 5}. The last row is
  // one that must be refused, and its empty list is not compared with anything.
  const std::vector<std::pair<std::string, std::vector<uint64_t>>> good = {
      {"450,472,palace", {450, 472}}, {"5,5,p", {5, 5}}, {"+7,out/dir/f", {7}}, {"1,a,b", {}}};
  for (const auto& [text, frames] : good) {
    auto d = parse_dump_at(text);
    if (text == "1,a,b") {
      ASSERT_FALSE(d);  // the prefix is after the last comma, so "a" is a frame
      EXPECT_EQ(d.error(), "--dump-at: bad frame 'a' in '1,a,b'");
      continue;
    }
    ASSERT_TRUE(d) << text << ": " << d.error();
    EXPECT_EQ(d->first, frames) << text;
  }
  EXPECT_EQ(parse_dump_at("450,472,palace")->second, "palace");
  EXPECT_EQ(parse_dump_at("+7,out/dir/f")->second, "out/dir/f");
  // The shape is judged first: no comma, nothing before the last comma or nothing after it gives
  // the FRAMES,PREFIX message. Only then are the frames read from the left, so ",5,p" has the
  // frame part ",5" and fails on its empty first item. Control characters from the user's text
  // come back escaped in the message.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"palace", "--dump-at expects FRAMES,PREFIX (e.g. 450,472,palace), got 'palace'"},
      {",palace", "--dump-at expects FRAMES,PREFIX (e.g. 450,472,palace), got ',palace'"},
      {"5,", "--dump-at expects FRAMES,PREFIX (e.g. 450,472,palace), got '5,'"},
      {"", "--dump-at expects FRAMES,PREFIX (e.g. 450,472,palace), got ''"},
      {"0,p", "--dump-at: frame numbers are 1-based, got '0' in '0,p'"},
      {"5,,7,p", "--dump-at: bad frame '' in '5,,7,p'"},
      {"x\r,d/\x1b[2J", "--dump-at: bad frame 'x\\u{d}' in 'x\\u{d},d/\\u{1b}[2J'"},
      {",5,p", "--dump-at: bad frame '' in ',5,p'"},
      {"-5,p", "--dump-at: bad frame '-5' in '-5,p'"},
  };
  for (const auto& [text, message] : bad) {
    auto d = parse_dump_at(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error(), message);
  }
  // No --dump-at at all is a valid request for no frames, not an error.
  EXPECT_TRUE(FrameDumps::parse(std::nullopt)->frames.empty());
}

TEST(HeadlessUsage, IsTheFortySixLines) {
  // Opened as binary so that line ends reach the comparison unchanged. A file that cannot be
  // opened gives an empty string, which the checks below then report.
  std::ifstream in(std::string(VL_SOURCE_DIR) + "/vl_native/tests/golden/headless_usage.txt", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(usage(), golden);
  // 45 newlines make 46 lines because the last line has no newline after it; an editor that adds
  // one to the golden file breaks this check.
  EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 45);
}

}  // namespace
