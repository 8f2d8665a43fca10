/*
 * Pins down the binary packet format: byte 0 is the wire version, byte 1 the message tag, and the
 * fields follow with their low bytes first. Fixed byte strings check encode, a table of packets
 * checks decode and the order in which it refuses faults, and round trips check the two against
 * each other. The small helpers build packets from pieces. The list from valid_messages feeds both
 * the round-trip and the truncation test, so a message added there is covered by both.
 */
#include "vl_net/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl_net::wire {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = DecodeError::Kind;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The parentheses matter: with braces, n and 0 would be taken as two elements instead of a count
// and a fill value.
Bytes zeros(size_t n) { return Bytes(n, 0); }
// Low byte first, so 4294967280, which is 0xFFFFFFF0, becomes F0 FF FF FF.
Bytes u32le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Message sample_hello() {
  return Hello{kProtoRollback, Role::Guest, 0xDEADBEEF, 0x0123456789ABCDEFull, 3, 2, 60};
}

TEST(Wire, EncodesFieldsLittleEndianInTableOrder) {
  Bytes hello = Message(sample_hello()).encode();
  // A Hello takes 24 bytes. The bytes within each of the two long numbers differ, so a wrong byte
  // order cannot pass unnoticed.
  EXPECT_EQ(hello, (Bytes{1, 0x01, 0x01, 0x01, 1, 0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45,
                          0x23, 0x01, 3, 0, 0, 0, 2, 60, 0}));
  // The advantage is one signed byte: -5 is stored as 256 - 5 = 251, or 0xFB.
  EXPECT_EQ(Message(TimeSync{0x01020304, -5}).encode(), (Bytes{1, 0x32, 4, 3, 2, 1, 0xFB}));
  EXPECT_EQ(Message(Bye{bye::kTimeout}).encode(), (Bytes{1, 0x40, 7}));
  EXPECT_EQ(Message(Inputs{7, 9, {0xAA}}).encode(), (Bytes{1, 0x10, 7, 0, 0, 0, 9, 0, 0, 0, 1, 0xAA}));
}

struct DecodeCase {
  std::string name;
  Bytes packet;
  std::string error;  // empty: decodes
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. It prints the case name in place of the packet bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class WireDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(WireDecode, ChecksInOrder) {
  const auto& c = GetParam();
  auto m = Message::decode(c.packet);
  if (c.error.empty()) {
    ASSERT_TRUE(m.has_value()) << m.error().message();
    // Compares messages, not bytes. The assertion above has already left the test if m holds no
    // value.
    EXPECT_EQ(Message::decode(m->encode()), m) << "re-encoding changes the message";
  } else {
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), c.error);
  }
}

// Version, Hello tag and two protocol bytes. A role byte and 19 more bytes complete the 24 of a
// Hello.
const Bytes kHelloHead = {1, 0x01, 0x01, 0x00};

// Rows with two faults fix the order of checks: 8208 bytes starting with 7 report the length, not
// the version, and a bad role or WRAM length is reported before truncation. A Start has 15 bytes
// before its RAM, so a full one takes 15 + 8192 = 8207. In Inputs, the second number plus the
// count must fit in 32 bits: 4294967280 + 15 is the highest value and passes, while + 16 overflows
// and is refused. Case names become part of test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireDecode,
    testing::Values(
        DecodeCase{"empty", {}, "empty packet"},
        DecodeCase{"too_long_before_version", Bytes(8208, 7), "packet too long (8208 bytes)"},
        DecodeCase{"version_2", {2, 0x01}, "wire version 2, expected 1"},
        DecodeCase{"version_only", {1}, "truncated packet"},
        DecodeCase{"unknown_tag", {1, 0x03}, "unknown tag 0x03"},
        DecodeCase{"unknown_tag_high", {1, 0xFF}, "unknown tag 0xff"},
        DecodeCase{"hello_role_2", concat({kHelloHead, {2}, zeros(19)}), "bad role 2"},
        DecodeCase{"hello_role_2_short", concat({kHelloHead, {2}}), "bad role 2"},
        DecodeCase{"hello_trailing", concat({kHelloHead, {1}, zeros(20)}), "trailing bytes"},
        DecodeCase{"hello_ok", concat({kHelloHead, {1}, zeros(19)}), ""},
        DecodeCase{"start_over_max_length", concat({{1, 0x02}, zeros(11), {0x00, 0x10}, zeros(9000 - 15)}),
                   "packet too long (9000 bytes)"},
        DecodeCase{"start_len_4096_short", concat({{1, 0x02}, zeros(11), {0x00, 0x10}}), "bad WRAM length 4096"},
        DecodeCase{"start_len_4096_full", concat({{1, 0x02}, zeros(11), {0x00, 0x10}, zeros(4096)}),
                   "bad WRAM length 4096"},
        DecodeCase{"start_len_8192_short", concat({{1, 0x02}, zeros(11), {0x00, 0x20}, zeros(8191)}),
                   "truncated packet"},
        DecodeCase{"start_len_8192_ok", concat({{1, 0x02}, zeros(11), {0x00, 0x20}, Bytes(8192, 0x5A)}), ""},
        DecodeCase{"start_no_ram", concat({{1, 0x02}, zeros(13)}), ""},
        DecodeCase{"start_no_ram_trailing", concat({{1, 0x02}, zeros(14)}), "trailing bytes"},
        DecodeCase{"inputs_count_33", concat({{1, 0x10}, zeros(8), {33}}), "bad input count 33"},
        DecodeCase{"inputs_count_32", concat({{1, 0x10}, zeros(8), {32}, zeros(32)}), ""},
        DecodeCase{"inputs_count_overflows_frame", concat({{1, 0x10}, zeros(4), u32le(4294967280u), {16}}),
                   "bad input count 16"},
        DecodeCase{"inputs_count_reaches_max_frame", concat({{1, 0x10}, zeros(4), u32le(4294967280u), {15}, zeros(15)}),
                   ""},
        DecodeCase{"inputs_ack_only", concat({{1, 0x10}, zeros(9)}), ""},
        DecodeCase{"inputs_pads_missing", concat({{1, 0x10}, zeros(8), {3}, zeros(2)}), "truncated packet"},
        DecodeCase{"bye_9", {1, 0x40, 9}, "bad bye reason 9"},
        DecodeCase{"bye_8", {1, 0x40, 8}, ""},
        DecodeCase{"ping_trailing", {1, 0x30, 0, 0, 0, 0, 0}, "trailing bytes"},
        DecodeCase{"time_sync_negative", {1, 0x32, 0, 0, 0, 0, 0x81}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(Wire, DecodedFieldsKeepTheirValues) {
  auto m = Message::decode(Message(sample_hello()).encode());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, Message(sample_hello()));
  auto ts = Message::decode(Bytes{1, 0x32, 1, 0, 0, 0, 0x81});
  ASSERT_TRUE(ts);
  // 0x81 is 129 as an unsigned byte and 129 - 256 = -127 as a signed one, so this fails if the
  // sign is lost.
  EXPECT_EQ(std::get<TimeSync>(*ts).advantage, -127);
}

std::vector<Message> valid_messages() {
  Bytes ram(8192);
  // Since 7 is odd, any 256 bytes in a row all differ, and RAM shifted by one byte would not
  // compare equal.
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 7);
  Bytes pads(32);
  for (size_t i = 0; i < pads.size(); ++i) pads[i] = uint8_t(0xF0 ^ i);
  // Entries must stay within the limits of decode, and encode shortens oversized fields, so a
  // message beyond them would not come back equal. The Inputs with 32 pads sits right at the edge:
  // 0xFFFFFFFF - 32 + 32 is the highest 32-bit value.
  return {
      sample_hello(),
      Hello{kProtoLockstep, Role::Host, 0, 0, 1, 0, 0},
      Start{0, 3, 1, 120, {}},
      Start{0, 3, 1, 120, ram},
      Inputs{10, 20, {}},
      Inputs{0xFFFFFFFF, 0xFFFFFFFF - 32, pads},
      Hash{0xFFFFFFFF, 0xFEDCBA9876543210ull},
      Ping{12345},
      Pong{0xFFFFFFFF},
      TimeSync{77, -127},
      TimeSync{77, 127},
      Bye{bye::kQuit},
      Bye{bye::kProtocolError},
  };
}

TEST(Wire, RoundTripsEveryKind) {
  for (const Message& m : valid_messages()) {
    Bytes packet = m.encode();
    auto back = Message::decode(packet);
    ASSERT_TRUE(back) << back.error().message() << " (tag " << int(packet[1]) << ")";
    EXPECT_EQ(*back, m) << "tag " << int(packet[1]);
  }
}

TEST(Wire, EveryTruncationFails) {
  for (const Message& m : valid_messages()) {
    Bytes packet = m.encode();
    // Tries each proper prefix, from the empty packet to one byte short; the Start with RAM alone
    // gives 8207. This can hold because pads and RAM are preceded by their length, so a cut packet
    // never passes for a shorter message.
    for (size_t n = 0; n < packet.size(); ++n) {
      auto r = Message::decode(std::span(packet).first(n));
      EXPECT_FALSE(r) << "tag " << int(packet[1]) << " cut to " << n << " bytes decoded";
    }
  }
}

TEST(Wire, EncodeClampsOversizedFields) {
  // 40 pads are cut to 32, the highest count decode accepts. The count byte at offset 10, after
  // version, tag and two 4-byte numbers, must shrink with them or the packet would be refused.
  Inputs big{1, 2, Bytes(40, 0x11)};
  Bytes packet = Message(big).encode();
  ASSERT_EQ(packet.size(), 11u + 32u);
  EXPECT_EQ(packet[10], 32);
  auto back = Message::decode(packet);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Inputs>(*back).pads, Bytes(32, 0x11));

  // The RAM length has 16 bits, so 70000 bytes are cut to 65535. Without the cut the field would
  // wrap to 70000 - 65536 = 4464 and disagree with the bytes that follow. Encode does not apply
  // decode's stricter limits: this packet is far longer than the 8208 bytes already refused above.
  Start huge{0, 0, 0, 0, Bytes(70000, 1)};
  packet = Message(huge).encode();
  EXPECT_EQ(packet.size(), 15u + 65535u);
  EXPECT_EQ(packet[13], 0xFF);
  EXPECT_EQ(packet[14], 0xFF);
}

TEST(Wire, RoleNames) {
  EXPECT_EQ(role_name(Role::Host), "Host");
  EXPECT_EQ(role_name(Role::Guest), "Guest");
  // DecodeError can be formatted directly, and the tag is padded to two hex digits even when it is
  // 0.
  EXPECT_EQ(fmt::format("malformed packet: {}", DecodeError{Kind::UnknownTag, 0}), "malformed packet: unknown tag 0x00");
}

}  // namespace
}  // namespace vl_net::wire
