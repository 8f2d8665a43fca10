#pragma once
// The link to the other player as the sessions see it: packets on two channels and a link state.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vl_base/format.hpp"

namespace vl_net::transport {

// A channel index: 0 is reliable and ordered, 1 is unordered without retransmissions.
using Channel = uint8_t;
inline constexpr Channel kReliable = 0;
inline constexpr Channel kUnreliable = 1;

// Connecting and Up may change; PeerLeft, RoomFull and Failed are terminal and never change again.
struct LinkState {
  enum class Kind : uint8_t { Connecting, Up, PeerLeft, RoomFull, Failed };
  Kind kind = Kind::Connecting;
  std::string text;  // why, for Failed; empty otherwise

  static LinkState connecting() { return {Kind::Connecting, {}}; }
  static LinkState up() { return {Kind::Up, {}}; }
  static LinkState peer_left() { return {Kind::PeerLeft, {}}; }
  static LinkState room_full() { return {Kind::RoomFull, {}}; }
  static LinkState failed(std::string why) { return {Kind::Failed, std::move(why)}; }

  bool terminal() const { return kind >= Kind::PeerLeft; }
  bool operator==(const LinkState&) const = default;
};

struct TransportError {
  enum class Kind : uint8_t { NotConnected, LinkClosed, Other };
  Kind kind = Kind::Other;
  std::string text;  // the underlying error, for Other

  static TransportError not_connected() { return {Kind::NotConnected, {}}; }
  static TransportError link_closed() { return {Kind::LinkClosed, {}}; }
  static TransportError other(std::string why) { return {Kind::Other, std::move(why)}; }

  // "not connected", "link closed" or "transport error: {text}".
  std::string message() const {
    switch (kind) {
      case Kind::NotConnected: return "not connected";
      case Kind::LinkClosed: return "link closed";
      case Kind::Other: break;
    }
    return "transport error: " + text;
  }
  bool operator==(const TransportError&) const = default;
};

// One received packet with the channel it came on.
struct Packet {
  Channel channel = kReliable;
  std::vector<uint8_t> bytes;
  bool operator==(const Packet&) const = default;
};

// Called from one thread (the sessions' thread); none of the calls block.
class Transport {
 public:
  virtual ~Transport() = default;

  // Every packet that arrived since the last call, in arrival order; also refreshes the link state.
  virtual std::vector<Packet> recv() = 0;
  // Queues the bytes on a channel without waiting. In a terminal state, or once the link has
  // ended and its state is about to say why: LinkClosed; with no peer linked yet: NotConnected;
  // a channel that is missing or refuses: Other.
  virtual std::expected<void, TransportError> send(Channel channel,
                                                   std::span<const uint8_t> bytes) = 0;
  // A copy of the current link state.
  virtual LinkState state() const = 0;
};

}  // namespace vl_net::transport

template <>
inline constexpr bool vl_base::format_by_message<vl_net::transport::TransportError> = true;
