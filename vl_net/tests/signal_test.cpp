/*
 * Pins down the room-name rule, the building of room URLs and the JSON text of signalling
 * messages. The name and URL tests run tables of inputs against an expected result. The codec
 * tests check exact output, send values through encode and decode, then feed malformed text to the
 * decoders and compare error wording and columns. The data of a Signal travels as raw JSON text,
 * so it is compared as text. The tests share only the constant kId and can run in any order.
 */
#include "vl_net/signal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl_net {
namespace {

TEST(RoomName, Rule) {
  // The length limit is tried on both sides, 32 characters accepted and 33 refused. The last name
  // ends in the two UTF-8 bytes of an accented letter, so letters outside ASCII are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abc", true},
      {std::string(32, 'a'), true},
      {"Az09_-", true},
      {std::string(33, 'a'), false},
      {"", false},
      {"a.b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(room_name_valid(name), ok) << name;
}

TEST(RoomUrl, Cases) {
  const std::string url_error = "signal URL must be ws://host[:port] or wss://host[:port]";
  const std::string room_error = "room name must be 1-32 characters of A-Z a-z 0-9 _ -";
  struct Case {
    std::string signal_url, room, want;  // want: URL or error text
  };
  const std::vector<Case> cases = {
      {"ws://host:3536", "abc", "ws://host:3536/vl-abc"},
      {"  ws://host:3536// \t", "abc", "ws://host:3536/vl-abc"},
      {"wss://example.org", "r_1", "wss://example.org/vl-r_1"},
      {"ws://host/path", "abc", url_error},
      {"ws://host?q=1", "abc", url_error},
      {"ws://host#frag", "abc", url_error},
      {"ws://ho st", "abc", url_error},
      {"http://host", "abc", url_error},
      {"ws://", "abc", url_error},
      {"ws:///", "abc", url_error},
      {"WS://host", "abc", url_error},
      {"ftp://host", "bad.room", url_error},
      {"ws://host", "bad.room", room_error},
      {"ws://host", "", room_error},
      {"ws://h\xFF", "abc", url_error},
  };
  for (const auto& c : cases) {
    auto r = room_url(c.signal_url, c.room);
    EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.signal_url << " / " << c.room;
  }
}

const std::string kId = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(SignalCodec, EncodesCompactWithKeysInOrder) {
  // In a raw string the backslashes are literal characters. The encoded Signal must hold this text
  // as a nested JSON object; writing it as a JSON string would add quotes and escapes.
  const std::string data = R"({"Offer":"v=0\r\n"})";
  EXPECT_EQ(encode_request(SignalTo{kId, data}), R"({"Signal":{"receiver":")" + kId + R"(","data":)" + data + "}}");
  // A request without fields is a bare JSON string, not an object with a tag as its key.
  EXPECT_EQ(encode_request(KeepAlive{}), R"("KeepAlive")");
  EXPECT_EQ(encode_event(IdAssigned{kId}), R"({"IdAssigned":")" + kId + R"("})");
  EXPECT_EQ(encode_event(NewPeer{kId}), R"({"NewPeer":")" + kId + R"("})");
  EXPECT_EQ(encode_event(PeerLeft{kId}), R"({"PeerLeft":")" + kId + R"("})");
  EXPECT_EQ(encode_event(SignalFrom{kId, data}), R"({"Signal":{"sender":")" + kId + R"(","data":)" + data + "}}");
  EXPECT_EQ(encode_payload({SignalPayload::Kind::Answer, "v=0"}), R"({"Answer":"v=0"})");
  // An absent optional field keeps its key and is written as null.
  EXPECT_EQ(encode_candidate({"candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "0", 0, std::nullopt}),
            R"({"candidate":"candidate:1 1 UDP 1 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0,)"
            R"("usernameFragment":null})");
}

TEST(SignalCodec, DataPassesThroughUnchanged) {
  // Key order, spacing and escapes inside data are the sender's own.
  const std::string data = R"({"IceCandidate": "{\"candidate\":\"a\u00e9\",\"sdpMid\":null}" })";
  auto r = decode_request(R"({"data":)" + data + R"(,"receiver":")" + kId + "\"}");
  EXPECT_FALSE(r) << "the outer object is not externally tagged";
  r = decode_request(R"({"Signal":{"data":)" + data + R"(,"receiver":")" + kId + "\"}}");
  ASSERT_TRUE(r) << r.error().message();
  auto* s = std::get_if<SignalTo>(&*r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->receiver, kId);
  // The spaces after the colon and before the closing brace, and the escaped letter, must survive.
  // A compact rewrite of the parsed value would drop the spaces, so equality shows that the source
  // text was kept.
  EXPECT_EQ(s->data, data);
  auto ev = decode_event(encode_event(SignalFrom{kId, s->data}));
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::get<SignalFrom>(*ev).data, data);
  // An unknown key beside them is skipped with its value unread.
  r = decode_request(R"({"Signal":{"zz":{"a":1,"a":2},"zz":0,"data":)" + data + R"(,"receiver":")" + kId + "\"}}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<SignalTo>(*r).data, data);
  // zz appears twice and its value repeats b, yet decoding succeeds because the candidate has no
  // such field. The optional fields may be left out altogether.
  auto c = decode_candidate(R"({"candidate":"c","zz":1,"zz":[{"b":1,"b":1}]})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->candidate, "c");
}

TEST(SignalCodec, RoundTrips) {
  std::vector<SignalEvent> events = {IdAssigned{kId}, NewPeer{kId}, PeerLeft{kId}, SignalFrom{kId, "[1,2]"}};
  // The result is compared without being dereferenced, so a failed decode counts as a mismatch and
  // no missing value is read.
  for (const auto& e : events) EXPECT_EQ(decode_event(encode_event(e)), e) << encode_event(e);
  std::vector<SignalRequest> requests = {SignalTo{kId, R"({"Answer":"x"})"}, KeepAlive{}};
  for (const auto& q : requests) EXPECT_EQ(decode_request(encode_request(q)), q) << encode_request(q);
  for (auto k : {SignalPayload::Kind::Offer, SignalPayload::Kind::Answer, SignalPayload::Kind::IceCandidate}) {
    // Line breaks and quotes must be escaped in JSON, so this text comes back equal only if
    // decoding undoes what encoding did.
    SignalPayload p{k, "line\r\n\"quoted\""};
    EXPECT_EQ(decode_payload(encode_payload(p)), p);
  }
  IceCandidateInit c{"candidate:x", std::nullopt, 3, "ufrag"};
  EXPECT_EQ(decode_candidate(encode_candidate(c)), c);
}

TEST(SignalCodec, RefusesMalformedRequests) {
  // The text must be one JSON value with nothing before or after it, not even a byte order mark.
  // Signal needs both receiver and data, with receiver a string. A key repeated inside data is
  // refused as well, so data is checked even though its text is passed on unchanged.
  const std::vector<std::string> bad = {
      "",
      "KeepAlive",
      R"("KeepAlive" "KeepAlive")",
      R"("Ping")",
      R"({"Signal":{"receiver":"x"}})",
      R"({"Signal":{"data":1}})",
      R"({"Signal":{"receiver":5,"data":1}})",
      R"({"Signal":{"receiver":"x","receiver":"y","data":1}})",
      R"({"Signal":{"receiver":"x","data":{"a":1,"a":2}}})",
      R"({"Signal":{"receiver":"x","data":1},"KeepAlive":null})",
      R"("Signal")",
      R"({"KeepAlive":1})",
      "[]",
      "\xEF\xBB\xBF\"KeepAlive\"",
  };
  for (const auto& text : bad) EXPECT_FALSE(decode_request(text)) << text;
  // The Signal row would fit a request, but an event has to name a sender.
  const std::vector<std::string> bad_events = {
      R"({"IdAssigned":5})",
      R"("IdAssigned")",
      R"({"NewPeer":null})",
      R"({"Signal":{"receiver":"x","data":1}})",
      R"({"PeerLeft":"a","NewPeer":"b"})",
  };
  for (const auto& text : bad_events) EXPECT_FALSE(decode_event(text)) << text;
  EXPECT_FALSE(decode_payload(R"({"Offer":{"sdp":"x"}})"));
  EXPECT_FALSE(decode_candidate(R"({"sdpMid":"0"})")) << "candidate is required";
  auto unknown = decode_request(R"("Ping")");
  ASSERT_FALSE(unknown);
  // The text member holds the wording alone; message(), used in RepeatedTags, also gives line and
  // column.
  EXPECT_EQ(unknown.error().text, "unknown variant `Ping`, expected one of `Signal`, `KeepAlive`");
  // A peer's long tag is cut to its first 64 characters and its length.
  for (const std::string& tag : {"\"" + std::string(60000, 'P') + "\"", "{\"" + std::string(60000, 'P') + "\":1}"}) {
    // The tag comes once as a plain string and once as an object key, and both forms must give the
    // same error.
    auto long_tag = decode_request(tag);
    ASSERT_FALSE(long_tag);
    EXPECT_EQ(long_tag.error().text,
              "unknown variant `" + std::string(64, 'P') + "`\u2026 (60000 bytes), expected one of `Signal`, `KeepAlive`");
  }
}

// A tag given twice has its own message, at its second place, whatever the values hold; two
// different tags are no enumeration value.
TEST(SignalCodec, RepeatedTags) {
  // Works for each decoder's result type. An unexpected success becomes the word "decoded", which
  // matches no expected message, so the check fails without calling error() on a good result.
  auto failure = [](const auto& r) { return r ? std::string("decoded") : r.error().message(); };
  // Column 50 is the closing quote of the second Signal key: the first pair ends at column 41, the
  // comma is 42 and the key spans 43 to 50. The first value is faulty too, but the repeated tag is
  // what gets reported.
  EXPECT_EQ(failure(decode_request(R"({"Signal":{"receiver":"x","receiver":"y"},"Signal":{"receiver":"x","data":1}})")),
            "duplicate field `Signal` at line 1 column 50");
  // Column 53 is the final closing brace, so two different tags are refused at the end of the
  // object.
  EXPECT_EQ(failure(decode_request(R"({"Signal":{"receiver":"x","data":1},"KeepAlive":null})")),
            "invalid type: map, expected enum SignalRequest at line 1 column 53");
  // The repeat need not be adjacent, and it takes precedence over the error for two different
  // tags.
  EXPECT_EQ(failure(decode_event(R"({"IdAssigned":"a","NewPeer":"b","IdAssigned":"c"})")),
            "duplicate field `IdAssigned` at line 1 column 44");
  EXPECT_EQ(failure(decode_payload(R"({"Offer":"a","Offer":"b"})")), "duplicate field `Offer` at line 1 column 20");
}

}  // namespace
}  // namespace vl_net
