/*
 * Converts signalling messages between typed values and JSON text, and validates the room names
 * and URLs used to reach the server. Decoding parses the text, resolves the variant's name to its
 * position in a name table, then reads the payload in the shape that position calls for. Positions
 * are compared with literals or cast to an enumerator, so the tables' order is part of the logic.
 * Every failure comes back as an error value, and no state is kept between calls.
 */
#include "vl_net/signal.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "vl_base/text.hpp"

namespace vl_net {

namespace json = vl_base::json;

namespace {

// Plain ASCII ranges keep the locale out of it and refuse every byte of a multi-byte UTF-8
// character.
bool room_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

using json::Error;
using json::Kind;
using json::Value;

// An externally tagged enumeration value: the variant's name, and its payload unless it is bare.
struct Tagged {
  // Position in the name table given to tagged, so it means something only together with that
  // table.
  size_t index;
  std::optional<Value> payload;  // none for a bare name
};

// Accepts a bare string or an object with exactly one member. With kRequestNames, "KeepAlive"
// gives index 1 and no payload, while {"KeepAlive":null} gives index 1 with a null payload;
// callers must tell the two apart.
std::expected<Tagged, Error> tagged(const Value& v, std::string_view name, std::span<const std::string_view> names) {
  std::string_view given;
  std::optional<Value> payload;
  if (v.kind() == Kind::String) {
    given = v.str();
  } else if (v.kind() == Kind::Object && v.size() == 1) {
    given = v.members().front().key();
    payload = v.members().front().value;
  } else {
    // A tag given twice is "duplicate field `Tag`", at its second place; the values are not looked into.
    if (v.kind() == Kind::Object)
      if (auto r = json::read_record(v, name, [](json::Fields& f) { f.repeats(json::Repeats::Any); }); !r)
        return std::unexpected(r.error());
    // Reached by arrays, numbers, booleans and null, and by objects that passed the repeat check
    // above.
    return std::unexpected(json::invalid_type(v, fmt::format("enum {}", name)));
  }
  // The match is exact and case-sensitive, so "signal" is an unknown variant.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == given) return Tagged{i, payload};
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return std::unexpected(json::error_at(
      v, fmt::format("unknown variant {}, expected one of {}", vl_base::text::quote_bounded(given, "`"), list)));
}

// Reads a payload that must be a string; a bare variant name is the wrong shape.
std::expected<std::string, Error> string_payload(const Value& whole, const Tagged& t) {
  if (!t.payload) return std::unexpected(json::invalid_type(whole, "newtype variant"));
  std::string s;
  if (auto r = json::read(*t.payload, s); !r) return std::unexpected(r.error());
  return s;
}

// The {"<who>":ID,"data":PAYLOAD} record of a Signal; `data` keeps its source text, with unique keys
// at every depth.
std::expected<std::pair<std::string, std::string>, Error> signal_record(const Value& whole, const Tagged& t,
                                                                        std::string_view who, std::string_view record) {
  if (!t.payload) return std::unexpected(json::invalid_type(whole, "struct variant"));
  std::string id;
  std::string data;
  auto r = json::read_record(*t.payload, record, [&](json::Fields& f) {
    f.required(who, id);
    f.custom("data", true, [&](const Value& d) -> json::Result {
      // Checked here because the payload is kept as text and not decoded further at this level.
      if (auto unique = json::check_unique_keys(d); !unique) return unique;
      // An owned copy, since the parsed document is local to the calling decoder and ends with it.
      data = std::string(d.raw());
      return {};
    });
  });
  if (!r) return std::unexpected(r.error());
  return std::pair{std::move(id), std::move(data)};
}

std::string tagged_string(std::string_view tag, std::string_view value) {
  json::Writer w;
  w.begin_object().key(tag).string(value).end_object();
  return w.take();
}

// The data must already be a complete JSON value, because it is spliced in unquoted. With receiver
// "a" and data {"Offer":"x"} the result is {"Signal":{"receiver":"a","data":{"Offer":"x"}}}.
std::string signal_object(std::string_view who, std::string_view id, std::string_view data) {
  json::Writer w;
  w.begin_object().key("Signal").begin_object();
  w.key(who).string(id).key("data").raw(data);
  w.end_object().end_object();
  return w.take();
}

// decode_request tests for index 1, so KeepAlive must stay second.
constexpr std::array<std::string_view, 2> kRequestNames = {"Signal", "KeepAlive"};
// decode_event relies on these positions: 0, 1 and 2 carry a string, 3 carries a record.
constexpr std::array<std::string_view, 4> kEventNames = {"IdAssigned", "NewPeer", "PeerLeft", "Signal"};
// Must follow the order of SignalPayload::Kind, which is cast to and from these positions.
constexpr std::array<std::string_view, 3> kPayloadNames = {"Offer", "Answer", "IceCandidate"};

}  // namespace

bool room_name_valid(std::string_view name) {
  // The size is in bytes, which equals characters because only ASCII gets past the loop.
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!room_char(c)) return false;
  return true;
}

std::string RoomUrlError::message() const {
  if (kind == Kind::SignalUrl) return "signal URL must be ws://host[:port] or wss://host[:port]";
  return "room name must be 1-32 characters of A-Z a-z 0-9 _ -";
}

std::expected<std::string, RoomUrlError> room_url(std::string_view signal_url, std::string_view room) {
  if (!vl_base::text::utf8_valid(signal_url)) return std::unexpected(RoomUrlError{RoomUrlError::Kind::SignalUrl});
  std::string_view url = vl_base::text::trim(signal_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  std::string_view rest;
  if (url.starts_with("ws://"))
    rest = url.substr(5);
  else if (url.starts_with("wss://"))
    rest = url.substr(6);
  else
    return std::unexpected(RoomUrlError{RoomUrlError::Kind::SignalUrl});
  if (rest.empty() || rest.find_first_of("/?# ") != std::string_view::npos)
    return std::unexpected(RoomUrlError{RoomUrlError::Kind::SignalUrl});
  if (!room_name_valid(room)) return std::unexpected(RoomUrlError{RoomUrlError::Kind::RoomName});
  return fmt::format("{}/vl-{}", url, room);
}

std::string encode_request(const SignalRequest& r) {
  if (auto* s = std::get_if<SignalTo>(&r)) return signal_object("receiver", s->receiver, s->data);
  return json::quote("KeepAlive");
}

std::expected<SignalRequest, Error> decode_request(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  const Value root = v->root();
  auto t = tagged(root, "SignalRequest", kRequestNames);
  if (!t) return std::unexpected(t.error());
  // Handled before signal_record, which would refuse the missing payload of a bare name.
  if (t->index == 1) {
    if (t->payload && !t->payload->is_null()) return std::unexpected(json::invalid_type(*t->payload, "unit variant"));
    return KeepAlive{};
  }
  auto rec = signal_record(root, *t, "receiver", "Signal");
  if (!rec) return std::unexpected(rec.error());
  return SignalTo{std::move(rec->first), std::move(rec->second)};
}

std::string encode_event(const SignalEvent& e) {
  if (auto* x = std::get_if<IdAssigned>(&e)) return tagged_string("IdAssigned", x->id);
  if (auto* x = std::get_if<NewPeer>(&e)) return tagged_string("NewPeer", x->id);
  if (auto* x = std::get_if<PeerLeft>(&e)) return tagged_string("PeerLeft", x->id);
  // The tests above leave only SignalFrom; an alternative added to SignalEvent without its own
  // test would make this std::get throw.
  const auto& s = std::get<SignalFrom>(e);
  return signal_object("sender", s.sender, s.data);
}

std::expected<SignalEvent, Error> decode_event(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  const Value root = v->root();
  auto t = tagged(root, "SignalEvent", kEventNames);
  if (!t) return std::unexpected(t.error());
  if (t->index == 3) {
    auto rec = signal_record(root, *t, "sender", "Signal");
    if (!rec) return std::unexpected(rec.error());
    return SignalFrom{std::move(rec->first), std::move(rec->second)};
  }
  auto id = string_payload(root, *t);
  if (!id) return std::unexpected(id.error());
  if (t->index == 0) return IdAssigned{std::move(*id)};
  if (t->index == 1) return NewPeer{std::move(*id)};
  return PeerLeft{std::move(*id)};
}

std::string encode_payload(const SignalPayload& p) {
  // The kind indexes the array unchecked, so it must be one of the declared enumerators.
  return tagged_string(kPayloadNames[static_cast<size_t>(p.kind)], p.text);
}

std::expected<SignalPayload, Error> decode_payload(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  auto t = tagged(v->root(), "SignalPayload", kPayloadNames);
  if (!t) return std::unexpected(t.error());
  auto s = string_payload(v->root(), *t);
  if (!s) return std::unexpected(s.error());
  // The cast is in range because tagged succeeds only with an index inside kPayloadNames. An
  // IceCandidate's text is still JSON here and needs decode_candidate next.
  return SignalPayload{static_cast<SignalPayload::Kind>(t->index), std::move(*s)};
}

// With only candidate "x" set, this gives
// {"candidate":"x","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null}.
std::string encode_candidate(const IceCandidateInit& c) {
  json::Writer w;
  w.begin_object();
  w.field("candidate", c.candidate);
  w.field("sdpMid", c.sdp_mid);
  w.field("sdpMLineIndex", c.sdp_mline_index);
  w.field("usernameFragment", c.username_fragment);
  w.end_object();
  return w.take();
}

std::expected<IceCandidateInit, Error> decode_candidate(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  // Filled through references while the record is read, and returned only if the whole read
  // succeeds.
  IceCandidateInit c;
  auto r = json::read_record(v->root(), "RTCIceCandidateInit", [&](json::Fields& f) {
    f.required("candidate", c.candidate);
    f("sdpMid", c.sdp_mid);
    f("sdpMLineIndex", c.sdp_mline_index);
    f("usernameFragment", c.username_fragment);
  });
  if (!r) return std::unexpected(r.error());
  return c;
}

}  // namespace vl_net
