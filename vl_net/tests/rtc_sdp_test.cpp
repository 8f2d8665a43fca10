/*
 * Checks the SDP writer and reader against each other and against fixed texts. Most tests start
 * from sample(), turn it into text with write(), and either read it back or replace one piece and
 * expect parse() to refuse it with an exact reason. Those replacements search for literal pieces
 * of the written text, so a change to the sample's values or to the writer's wording has to be
 * followed in the cases. The rest covers the older data section, the size limit, the escaping of a
 * peer's text in errors, and which side becomes the DTLS client. No state is shared between tests.
 */
#include "vl_net/rtc/sdp.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "vl_testkit/hostile_text.hpp"

namespace vl_net::rtc::sdp {
namespace {

// A valid description whose credentials sit near the lower bounds: the user fragment has the least
// allowed length, 4, and the password has 24 characters where 22 are still accepted and 21
// refused. The refusal cases look for these very values in the text.
Description sample() {
  Description d;
  d.ice_ufrag = "Ab3+";
  d.ice_pwd = "abcdefghijklmnopqrstuv/+";
  // Gives 1, 10, 19, 28, written as 01:0A:13:1C. It passes 255 from index 29 on, where 262 wraps
  // to 6.
  for (size_t i = 0; i < d.fingerprint.size(); ++i) d.fingerprint[i] = static_cast<uint8_t>(i * 9 + 1);
  d.setup = Setup::ActPass;
  d.sctp_port = 5000;
  d.max_message_size = 65536;
  return d;
}

TEST(Sdp, WritesOneDataChannelSectionThatReadsBack) {
  Description d = sample();
  d.candidates = {"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"};
  std::string text = write(d, 77);
  EXPECT_NE(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=fingerprint:sha-256 01:0A:13:1C:"), std::string::npos) << text;
  EXPECT_NE(text.find("a=setup:actpass\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=sctp-port:5000\r\na=max-message-size:65536\r\n"), std::string::npos);
  // Reading back covers what the searches above leave out, such as the credentials and the
  // candidate.
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);
}

// Everything here differs from the writer's own form yet must be read: bare line feeds, SHA-256 in
// capitals, hex digits in both cases, and the fingerprint and credentials ahead of the media line.
TEST(Sdp, ReadsLineFeedEndsAndAttributesBeforeTheMediaLine) {
  std::string text =
      "v=0\no=x 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\na=fingerprint:SHA-256 "
      "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\n"
      "a=ice-ufrag:abcd\na=ice-pwd:0123456789012345678901\n"
      "m=application 50000 UDP/DTLS/SCTP webrtc-datachannel\na=setup:active\na=sctp-port:5001\n";
  auto d = parse(text);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->fingerprint[1], 0x11);
  EXPECT_EQ(d->fingerprint[31], 0xFF);
  EXPECT_EQ(d->setup, Setup::Active);
  // The port comes from a=sctp-port. The 50000 in the media line is not the SCTP port in this
  // form.
  EXPECT_EQ(d->sctp_port, 5001);
  // The text has no max-message-size, so this is the value the reader falls back to.
  EXPECT_EQ(d->max_message_size, 65536u);
}

// One change to a valid text and the reason it must give. The name also becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct BadCase {
  std::string name;
  std::string from, to;  // replaced in the written sample
  std::string error;
};
// googletest finds this by argument lookup and prints the name, where it would otherwise dump the
// whole object, with strings of 60000 characters in some cases.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SdpRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(SdpRefuses, WithItsReason) {
  const auto& c = GetParam();
  std::string text = write(sample(), 1);
  // Finds the first occurrence, so `from` must be long enough to hit the intended line first.
  size_t at = text.find(c.from);
  // A piece that the writer no longer writes fails here and is named. Without this check replace()
  // would throw on npos.
  ASSERT_NE(at, std::string::npos) << c.from;
  text.replace(at, c.from.size(), c.to);
  auto d = parse(text);
  ASSERT_FALSE(d) << text;
  EXPECT_EQ(d.error().message(), "bad SDP: " + c.error);
}

// Each case breaks one rule, so the reason cannot come from another fault. A fingerprint of
// another hash is passed over, so sha-1 ends as a missing fingerprint, not a bad one. Cut texts
// show 64 characters and the full size: in long_media_line "application 9 UDP/DTLS/SCTP " takes
// 28, which leaves 36 of the w's, and 28 + 60000 gives the 60028 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpRefuses,
    testing::Values(
        BadCase{"not_first_version", "v=0\r\n", "s=x\r\nv=0\r\n", "the first line must be v=0"},
        BadCase{"version", "v=0", "v=1", "version 1 is not 0"},
        BadCase{"media_kind", "m=application 9 UDP/DTLS/SCTP", "m=audio 9 UDP/DTLS/SCTP",
                "media line \"audio 9 UDP/DTLS/SCTP webrtc-datachannel\" is not an UDP/DTLS/SCTP webrtc-datachannel or "
                "DTLS/SCTP section"},
        BadCase{"other_proto", "UDP/DTLS/SCTP webrtc-datachannel", "UDP/TLS/RTP/SAVPF 111",
                "media line \"application 9 UDP/TLS/RTP/SAVPF 111\" is not an UDP/DTLS/SCTP webrtc-datachannel or "
                "DTLS/SCTP section"},
        BadCase{"old_form_named_format", "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP webrtc-datachannel",
                "bad SCTP port \"webrtc-datachannel\" in the media line"},
        BadCase{"old_form_port_zero", "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 0",
                "bad SCTP port \"0\" in the media line"},
        BadCase{"two_media", "c=IN", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN", "more than one media section"},
        BadCase{"no_media", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", "", "no application media section"},
        BadCase{"short_ufrag", "a=ice-ufrag:Ab3+", "a=ice-ufrag:Ab3", "bad ice-ufrag"},
        BadCase{"ufrag_chars", "a=ice-ufrag:Ab3+", "a=ice-ufrag:Ab 3+", "bad ice-ufrag"},
        BadCase{"short_pwd", "a=ice-pwd:abcdefghijklmnopqrstuv/+", "a=ice-pwd:abcdefghijklmnopqrstu", "bad ice-pwd"},
        BadCase{"no_ufrag", "a=ice-ufrag:Ab3+\r\n", "", "no ICE credentials"},
        BadCase{"fingerprint_short", "01:0A:13", "01:0A", "bad sha-256 fingerprint"},
        BadCase{"fingerprint_digit", "01:0A:13", "01:0G:13", "bad sha-256 fingerprint"},
        BadCase{"fingerprint_other_hash", "sha-256", "sha-1", "no sha-256 fingerprint"},
        BadCase{"setup", "a=setup:actpass", "a=setup:holdconn", "setup role \"holdconn\" is not actpass, active or passive"},
        // The peer's bytes that would set the terminal's title, clear it and reorder the line show escaped.
        BadCase{"hostile_setup", "a=setup:actpass", "a=setup:\x1b]0;OWNED-TITLE\x07\x1b[2J\r\x7f\x08\u202e",
                "setup role \"\\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J\\u{d}\\u{7f}\\u{8}\\u{202e}\" is not actpass, "
                "active or passive"},
        BadCase{"no_setup", "a=setup:actpass\r\n", "", "no setup role"},
        BadCase{"port_zero", "a=sctp-port:5000", "a=sctp-port:0", "bad sctp-port \"0\""},
        BadCase{"port_big", "a=sctp-port:5000", "a=sctp-port:65536", "bad sctp-port \"65536\""},
        BadCase{"no_port", "a=sctp-port:5000\r\n", "", "no sctp-port"},
        BadCase{"message_size", "a=max-message-size:65536", "a=max-message-size:-1", "bad max-message-size \"-1\""},
        BadCase{"not_a_line", "s=-", "s", "line 3 is not of the form x=value"},
        // The peer's long text is cut to its first 64 characters and its length.
        BadCase{"long_version", "v=0", "v=" + std::string(60000, '9'),
                "version " + std::string(64, '9') + "\u2026 (60000 bytes) is not 0"},
        BadCase{"long_media_line", "UDP/DTLS/SCTP webrtc-datachannel", "UDP/DTLS/SCTP " + std::string(60000, 'w'),
                "media line \"application 9 UDP/DTLS/SCTP " + std::string(36, 'w') +
                    "\"\u2026 (60028 bytes) is not an UDP/DTLS/SCTP webrtc-datachannel or DTLS/SCTP section"},
        BadCase{"long_setup", "a=setup:actpass", "a=setup:" + std::string(60000, 'h'),
                "setup role \"" + std::string(64, 'h') + "\"\u2026 (60000 bytes) is not actpass, active or passive"},
        BadCase{"long_port", "a=sctp-port:5000", "a=sctp-port:" + std::string(60000, '5'),
                "bad sctp-port \"" + std::string(64, '5') + "\"\u2026 (60000 bytes)"},
        BadCase{"long_message_size", "a=max-message-size:65536", "a=max-message-size:" + std::string(60000, '6'),
                "bad max-message-size \"" + std::string(64, '6') + "\"\u2026 (60000 bytes)"}),
    [](const auto& info) { return info.param.name; });

// Every value the reader quotes shows a peer's hostile text escaped, within the bound, with its
// printable text kept.
TEST(Sdp, RefusalsShowThePeersTextEscaped) {
  namespace hostile = vl_testkit::hostile_text;
  // The piece to replace and the prefix that stays in front of the hostile text. With the prefix
  // kept, the reader gets as far as the value and has to quote it.
  const std::pair<std::string, std::string> fields[] = {
      {"v=0", "v="}, {"a=setup:actpass", "a=setup:"}, {"a=sctp-port:5000", "a=sctp-port:"},
      {"UDP/DTLS/SCTP webrtc-datachannel", "UDP/DTLS/SCTP "}};
  for (const auto& row : hostile::rows()) {
    for (const auto& [from, to] : fields) {
      SCOPED_TRACE(row.name + " in " + to);
      std::string text = write(sample(), 1);
      text.replace(text.find(from), from.size(), to + row.text);
      auto d = parse(text);
      ASSERT_FALSE(d);
      const std::string why = d.error().message();
      EXPECT_EQ(hostile::first_unseen(why), std::nullopt) << hostile::shown(why);
      EXPECT_LT(why.size(), 700u) << why;
      // Not every row need hold the printable marker; where one does, escaping must leave it
      // readable.
      if (row.text.find(hostile::kPrintable) != std::string::npos) {
        EXPECT_NE(why.find(hostile::kPrintable), std::string::npos) << why;
      }
    }
  }
}

// The older data section other stacks still offer: the port is the media line's format.
TEST(Sdp, ReadsAndWritesTheLegacyDataSection) {
  // There is no a=sctp-port here. The 5001 that ends the media line is the SCTP port, while 52000
  // is the media port. The credentials and the fingerprint come after the candidates, so their
  // order must not matter.
  const std::string offer =
      "v=0\r\no=- 3900 3900 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE data\r\n"
      "m=application 52000 DTLS/SCTP 5001\r\nc=IN IP4 127.0.0.1\r\na=mid:data\r\n"
      "a=sctpmap:5001 webrtc-datachannel 65535\r\na=max-message-size:262144\r\n"
      "a=candidate:1 1 udp 2130706431 127.0.0.1 52000 typ host\r\na=end-of-candidates\r\n"
      "a=ice-ufrag:Ab3+\r\na=ice-pwd:abcdefghijklmnopqrstuv/+\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "a=setup:actpass\r\n";
  auto d = parse(offer);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->profile, Profile::LegacySctp);
  EXPECT_EQ(d->sctp_port, 5001);
  EXPECT_EQ(d->mid, "data");
  EXPECT_EQ(d->max_message_size, 262144u);
  // Candidates are kept without their "a=", and a=end-of-candidates does not count as one.
  EXPECT_EQ(d->candidates, std::vector<std::string>{"candidate:1 1 udp 2130706431 127.0.0.1 52000 typ host"});

  Description answer = sample();
  answer.profile = Profile::LegacySctp;
  answer.mid = "data";
  std::string text = write(answer, 5);
  // The mid is used twice, in the BUNDLE group and in a=mid, and the sample's port 5000 moves to
  // the end of the media line.
  EXPECT_NE(text.find("a=group:BUNDLE data\r\nm=application 9 DTLS/SCTP 5000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=mid:data\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=sctpmap:5000 webrtc-datachannel 65535\r\n"), std::string::npos) << text;
  // The legacy form gives its port in the media line and the sctpmap, so the newer attribute must
  // not appear as well.
  EXPECT_EQ(text.find("a=sctp-port"), std::string::npos) << text;
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, answer);

  // The sctpmap must agree with the media line on the port and name webrtc-datachannel. The first
  // case has the wrong port, the second the right port with another protocol.
  struct Bad {
    std::string from, to, error;
  } bad[] = {
      {"a=sctpmap:5001 webrtc-datachannel", "a=sctpmap:5002 webrtc-datachannel",
       "sctpmap \"5002 webrtc-datachannel 65535\" is not 5001 webrtc-datachannel"},
      {"a=sctpmap:5001 webrtc-datachannel 65535", "a=sctpmap:5001 t38",
       "sctpmap \"5001 t38\" is not 5001 webrtc-datachannel"},
  };
  for (const auto& b : bad) {
    std::string t = offer;
    t.replace(t.find(b.from), b.from.size(), b.to);
    auto r = parse(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().message(), "bad SDP: " + b.error);
  }
  // A port given both ways: the legacy section's format decides; the new form's a=sctpmap is not read.
  std::string both = offer;
  // Replacing zero characters inserts the line, so 6000 stands ahead of the sctpmap and still
  // loses to the 5001 of the media line.
  both.replace(both.find("a=sctpmap"), 0, "a=sctp-port:6000\r\n");
  ASSERT_TRUE(parse(both));
  EXPECT_EQ(parse(both)->sctp_port, 5001);
  // In a legacy section this line would be refused, for its port and for its protocol.
  std::string modern = write(sample(), 1) + "a=sctpmap:7 other 1\r\n";
  ASSERT_TRUE(parse(modern));
  EXPECT_EQ(parse(modern)->sctp_port, 5000);
}

TEST(Sdp, RefusesATextOver64KiB) {
  std::string text = write(sample(), 1);
  // The prefix takes 8 bytes and the line end 2, so the text comes to kMaxText + 10.
  std::string big = text + "a=x-pad:" + std::string(kMaxText - text.size(), 'x') + "\r\n";
  auto d = parse(big);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), fmt::format("bad SDP: {} bytes, more than 65536", big.size()));
  // Ten fewer pad characters and no line end give kMaxText - 2, which is accepted. It also shows
  // that an unknown attribute is ignored and that the last line may lack its end.
  EXPECT_TRUE(parse(text + "a=x-pad:" + std::string(kMaxText - text.size() - 10, 'x')));
}

TEST(Sdp, DtlsRolesFollowTheSetupAttributes) {
  struct Case {
    sdp::Setup mine, theirs;
    int client;  // 1 yes, 0 no, -1 refused
  };
  // An active side is the client, and an actpass side takes the role the other leaves. The first
  // two rows are one negotiation seen from each end and must give opposite answers. Equal roles
  // are refused, actpass on both sides too, since then neither has chosen.
  const Case cases[] = {
      {sdp::Setup::ActPass, sdp::Setup::Active, 0}, {sdp::Setup::Active, sdp::Setup::ActPass, 1},
      {sdp::Setup::ActPass, sdp::Setup::Passive, 1}, {sdp::Setup::Passive, sdp::Setup::ActPass, 0},
      {sdp::Setup::Active, sdp::Setup::Passive, 1}, {sdp::Setup::Active, sdp::Setup::Active, -1},
      {sdp::Setup::Passive, sdp::Setup::Passive, -1}, {sdp::Setup::ActPass, sdp::Setup::ActPass, -1},
  };
  for (const auto& c : cases) {
    auto r = dtls_client(c.mine, c.theirs);
    // The trace shows the two roles as their enum numbers, which identifies the failing row.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mine) << "/" << static_cast<int>(c.theirs));
    if (c.client < 0) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.client == 1);
    }
  }
}

}  // namespace
}  // namespace vl_net::rtc::sdp
