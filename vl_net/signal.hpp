#pragma once
// Room names, room URLs and the JSON messages exchanged with the signalling server.
// Every WebSocket text frame carries one compact JSON value; enumerations are externally tagged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vl_base/json.hpp"

namespace vl_net {

// 1 to 32 characters of A-Z a-z 0-9 _ -.
bool room_name_valid(std::string_view name);

struct RoomUrlError {
  enum class Kind : uint8_t { SignalUrl, RoomName };
  Kind kind = Kind::SignalUrl;
  bool operator==(const RoomUrlError&) const = default;
  std::string message() const;
};

// The cleaned signal URL (ws://host[:port] or wss://host[:port]) followed by "/vl-" and the room.
std::expected<std::string, RoomUrlError> room_url(std::string_view signal_url, std::string_view room);

// A peer identifier chosen by the server: a lower-case version-4 UUID.
using SignalPeerId = std::string;

// Client to server.
struct SignalTo {
  SignalPeerId receiver;
  std::string data;  // the payload's JSON text, passed through unchanged
  bool operator==(const SignalTo&) const = default;
};
struct KeepAlive {
  bool operator==(const KeepAlive&) const = default;
};
using SignalRequest = std::variant<SignalTo, KeepAlive>;

// Server to client.
struct IdAssigned {
  SignalPeerId id;
  bool operator==(const IdAssigned&) const = default;
};
struct NewPeer {
  SignalPeerId id;
  bool operator==(const NewPeer&) const = default;
};
struct PeerLeft {
  SignalPeerId id;
  bool operator==(const PeerLeft&) const = default;
};
struct SignalFrom {
  SignalPeerId sender;
  std::string data;  // the payload's JSON text, as the sender wrote it
  bool operator==(const SignalFrom&) const = default;
};
using SignalEvent = std::variant<IdAssigned, NewPeer, PeerLeft, SignalFrom>;

// What one peer signals to the other; the server never looks inside.
struct SignalPayload {
  enum class Kind : uint8_t { Offer, Answer, IceCandidate };
  Kind kind = Kind::Offer;
  std::string text;  // the SDP, or the JSON text of an IceCandidateInit
  bool operator==(const SignalPayload&) const = default;
};

// RTCIceCandidateInit; absent members are written as null.
struct IceCandidateInit {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  bool operator==(const IceCandidateInit&) const = default;
};


std::string encode_request(const SignalRequest& r);
std::expected<SignalRequest, vl_base::json::Error> decode_request(std::string_view text);
std::string encode_event(const SignalEvent& e);
std::expected<SignalEvent, vl_base::json::Error> decode_event(std::string_view text);
std::string encode_payload(const SignalPayload& p);
std::expected<SignalPayload, vl_base::json::Error> decode_payload(std::string_view text);
std::string encode_candidate(const IceCandidateInit& c);
std::expected<IceCandidateInit, vl_base::json::Error> decode_candidate(std::string_view text);

}  // namespace vl_net
