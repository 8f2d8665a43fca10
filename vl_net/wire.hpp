#pragma once
// Netplay packets: version byte, tag, little-endian fields, no padding or checksum.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vl_base/format.hpp"

namespace vl_net::wire {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kMaxPacket = 8207;      // the largest Start
inline constexpr size_t kMaxPads = 32;          // pad bytes in one Inputs
inline constexpr uint16_t kBatteryRamSize = 8192;

// Protocol-and-mode values announced in Hello.
inline constexpr uint16_t kProtoLockstep = 1;
inline constexpr uint16_t kProtoRollback = 0x0101;

enum class Role : uint8_t { Host = 0, Guest = 1 };
std::string_view role_name(Role r);  // "Host" / "Guest"

// Close codes carried by Bye; 9 and above are not valid on the wire.
namespace bye {
inline constexpr uint8_t kQuit = 0;
inline constexpr uint8_t kDesync = 1;
inline constexpr uint8_t kProtoMismatch = 2;
inline constexpr uint8_t kRomMismatch = 3;
inline constexpr uint8_t kFeatureMismatch = 4;
inline constexpr uint8_t kCoopFlagsMismatch = 5;
inline constexpr uint8_t kRoleConflict = 6;
inline constexpr uint8_t kTimeout = 7;
inline constexpr uint8_t kProtocolError = 8;
inline constexpr uint8_t kLast = kProtocolError;
}  // namespace bye

struct Hello {
  uint16_t proto = 0;
  Role role = Role::Host;
  uint32_t rom_crc = 0;
  uint64_t feature_id = 0;
  uint32_t coop_flags = 0;
  uint8_t input_delay = 0;
  uint16_t hash_interval = 0;
  bool operator==(const Hello&) const = default;
};

struct Start {
  uint32_t start_frame = 0;
  uint8_t input_delay = 0;
  uint32_t coop_flags = 0;
  uint16_t hash_interval = 0;
  std::vector<uint8_t> battery_ram;  // empty or 8192 bytes
  bool operator==(const Start&) const = default;
};

struct Inputs {
  uint32_t ack_frame = 0;    // the sender holds the receiver's pads for every frame below this
  uint32_t first_frame = 0;  // frame of pads[0]
  std::vector<uint8_t> pads;  // at most 32; empty is a pure acknowledgement
  bool operator==(const Inputs&) const = default;
};

struct Hash {
  uint32_t frame = 0;
  uint64_t hash = 0;
  bool operator==(const Hash&) const = default;
};

struct Ping {
  uint32_t clock_ms = 0;
  bool operator==(const Ping&) const = default;
};

struct Pong {
  uint32_t clock_ms = 0;  // echoes the Ping's value
  bool operator==(const Pong&) const = default;
};

struct TimeSync {
  uint32_t frame = 0;
  int8_t advantage = 0;  // -127 to 127
  bool operator==(const TimeSync&) const = default;
};

struct Bye {
  uint8_t code = bye::kQuit;
  bool operator==(const Bye&) const = default;
};

struct DecodeError {
  enum class Kind : uint8_t {
    Empty,
    TooLong,
    BadVersion,
    UnknownTag,
    Truncated,
    TrailingBytes,
    BadRole,
    BadByeReason,
    BadInputCount,
    BadBatteryRamLength,
  };
  Kind kind = Kind::Empty;
  uint64_t value = 0;  // the offending length, byte or field, where the kind has one
  bool operator==(const DecodeError&) const = default;
  std::string message() const;
};

using MessageBody = std::variant<Hello, Start, Inputs, Hash, Ping, Pong, TimeSync, Bye>;

// One packet; holds exactly one of the eight kinds.
struct Message : MessageBody {
  using MessageBody::MessageBody;
  Message() = default;

  // The packet bytes. Start's battery RAM is clamped to 65535 bytes and Inputs to 32 pads.
  std::vector<uint8_t> encode() const;
  // Decodes exactly one packet; never reads past `bytes`.
  static std::expected<Message, DecodeError> decode(std::span<const uint8_t> bytes);

  const MessageBody& body() const { return *this; }
  bool operator==(const Message& o) const { return body() == o.body(); }
};

}  // namespace vl_net::wire

template <>
inline constexpr bool vl_base::format_by_message<vl_net::wire::DecodeError> = true;
