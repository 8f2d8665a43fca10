/*
 * Pins down how IceConfig reads a server list from text, how it words refusals and how it
 * describes a result. A table of named cases runs through one parameterized test, covering
 * separators, schemes and the pairing of credentials with turn: URLs. Separate tests check that
 * refusals and descriptions do not reveal secrets, that later keys win, and what the default
 * configuration holds.
 */
#include "vl_net/ice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl_net::ice {
namespace {


// Lets the cases state only the specific part of an error; the surrounding wording comes from
// IceParseError itself on both sides of the comparison.
std::string wrap(const std::string& text) { return IceParseError{text}.message(); }

// A non-empty error makes the case expect a refusal, and urls and description are then not looked
// at.
struct ParseCase {
  std::string name;
  std::string text;
  std::vector<std::string> urls;  // when error is empty
  std::string error;
  std::string description;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// contents.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class IceParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IceParse, Parses) {
  const auto& c = GetParam();
  auto r = IceConfig::parse(c.text);
  if (!c.error.empty()) {
    // Must be fatal, since calling error() on a successful result is undefined.
    ASSERT_FALSE(r) << "parsed";
    EXPECT_EQ(r.error().message(), wrap(c.error));
    return;
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->urls, c.urls);
  EXPECT_EQ(r->describe(), c.description);
}

// Computed before main, during static initialization, so default_config must not rely on another
// source file's dynamically initialized globals.
const auto kDefaults = IceConfig::default_config().urls;

// The separators case ends in a tab and two commas yet counts 3 URLs, so runs of separators make
// no empty entries. Schemes match in either case and keep their spelling, while keys such as
// username= must be lower case. The names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IceParse,
    testing::Values(
        ParseCase{"empty", "", {}, "", "no ICE servers (same machine / LAN only)"},
        ParseCase{"none", "  NoNe ", {}, "", "no ICE servers (same machine / LAN only)"},
        ParseCase{"default_none", "default none", kDefaults, "", "2 ICE server URLs"},
        ParseCase{"capitals_kept", "STUN:host:3478", {"STUN:host:3478"}, "", "1 ICE server URL"},
        ParseCase{"separators", "stun:a:1,stun:b:2\nstuns:c:3\t,,",
                  {"stun:a:1", "stun:b:2", "stuns:c:3"}, "", "3 ICE server URLs"},
        ParseCase{"carriage_return_is_not_a_separator", "stun:a:1\rstun:b:2", {"stun:a:1\rstun:b:2"}, "",
                  "1 ICE server URL"},
        ParseCase{"scheme_only", "stun:", {}, "entry 1 ('stun:' alone) is not a stun:/turn: URL", ""},
        ParseCase{"other_scheme", "stun:a http://x", {}, "entry 2 is not a stun:/turn: URL", ""},
        ParseCase{"turn_without_credential", "turn:relay:3478 username=me", {},
                  "a turn: URL needs username=... and credential=...", ""},
        ParseCase{"turns_without_user", "TURNS:relay:5349 credential=pw", {},
                  "a turn: URL needs username=... and credential=...", ""},
        ParseCase{"turn_complete", "turn:relay:3478 username=me credential=pw", {"turn:relay:3478"}, "",
                  "1 ICE server URL incl. TURN"},
        ParseCase{"user_alone", "username=me", {}, "username/credential given without a turn: URL", ""},
        ParseCase{"credential_with_none", "none credential=pw", {},
                  "username/credential given without a turn: URL", ""},
        ParseCase{"user_next_to_stun_kept", "stun:a:1 username=me", {"stun:a:1"}, "", "1 ICE server URL"},
        ParseCase{"key_case_matters", "Username=me", {}, "entry 1 is not a stun:/turn: URL", ""}),
    [](const auto& info) { return info.param.name; });

// A refused entry is named by its place (and its line, in a text of several lines, as a file
// gives): the text may be a mistyped credential, a piece of one, or a line of another file.
TEST(IceConfig, RefusalsNameThePlaceNotTheText) {
  struct Case {
    const char* text;
    const char* secret;  // must not appear in the message
    const char* error;
  } cases[] = {
      {"turn:relay:3478 username=ann credentail=s3cretTOKEN", "s3cret", "entry 3 is not a stun:/turn: URL"},
      {"turn:relay:3478 username=ann credential=\"s3cret TOKEN\"", "TOKEN", "entry 4 is not a stun:/turn: URL"},
      {"stun:a:1,s3cretTOKEN", "s3cret", "entry 2 is not a stun:/turn: URL"},
      {"turn:relay:3478\nusername=ann\n\ncredentail=s3cretTOKEN\n", "s3cret",
       "entry 3 on line 4 is not a stun:/turn: URL"},
      {"root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n", "root",
       "entry 1 on line 1 is not a stun:/turn: URL"},
      {"stun:a:1\n\tTURN: credential=s3cret", "s3cret", "entry 2 on line 2 ('TURN:' alone) is not a stun:/turn: URL"},
  };
  for (const auto& c : cases) {
    auto r = IceConfig::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), wrap(c.error)) << c.text;
    // Still guards the secret if an expected text above is ever changed to quote the entry.
    EXPECT_EQ(r.error().message().find(c.secret), std::string::npos) << c.text;
  }
}

// The second username= replaces "a" with an empty value, which still counts as given, so the turn:
// URL is accepted.
TEST(IceConfig, LaterKeysReplaceEarlierAndEmptyValuesCount) {
  auto r = IceConfig::parse("turn:r:1 username=a credential=x username= credential=secret-pw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->username, "");
  EXPECT_EQ(r->credential, "secret-pw");
  EXPECT_EQ(r->describe().find("secret-pw"), std::string::npos);
}

TEST(IceConfig, DefaultIsTwoStunServersOnOneProvider) {
  auto d = IceConfig::default_config();
  // Fatal, because the loop below would pass on an empty list without checking anything.
  ASSERT_EQ(d.urls.size(), 2u);
  for (const auto& url : d.urls) {
    EXPECT_TRUE(url.starts_with("stun:")) << url;
    EXPECT_TRUE(url.ends_with(":19302")) << url;
  }
  EXPECT_FALSE(d.username);
  EXPECT_FALSE(d.credential);
}

}  // namespace
}  // namespace vl_net::ice
