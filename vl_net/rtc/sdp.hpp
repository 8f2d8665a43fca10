#pragma once
// The session description of a data-channel-only WebRTC peer: one application section carrying
// the ICE credentials, the DTLS certificate fingerprint and role, and the SCTP port.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vl_net::rtc::sdp {

inline constexpr size_t kMaxText = 64 * 1024;  // longer descriptions are refused

using Fingerprint = std::array<uint8_t, 32>;  // SHA-256 of the DER certificate

// a=setup: the offerer says actpass, the answerer picks active (it becomes the DTLS client).
enum class Setup : uint8_t { ActPass, Active, Passive };

// The form of the data section: RFC 8841's ("UDP/DTLS/SCTP webrtc-datachannel" with
// a=sctp-port), or the older one that JSEP asks to accept ("DTLS/SCTP <port>" with
// a=sctpmap:<port> webrtc-datachannel <streams>). An answer uses the offer's form.
enum class Profile : uint8_t { Sctp, LegacySctp };

struct Description {
  std::string ice_ufrag;
  std::string ice_pwd;
  Fingerprint fingerprint{};
  Setup setup = Setup::ActPass;
  uint16_t sctp_port = 5000;
  uint32_t max_message_size = 65536;  // 0: no limit
  std::string mid = "0";
  Profile profile = Profile::Sctp;
  std::vector<std::string> candidates;  // "candidate:..." lines given in the description itself
  bool operator==(const Description&) const = default;
};

struct SdpError {
  std::string text;
  std::string message() const { return "bad SDP: " + text; }
};

// Lines end in CRLF; `session_id` goes in the origin line.
std::string write(const Description& d, uint64_t session_id);
// Accepts CRLF or LF line ends; refuses texts over kMaxText.
std::expected<Description, SdpError> parse(std::string_view text);

// "AB:CD:..." upper-case, as in a=fingerprint.
std::string fingerprint_text(const Fingerprint& f);

// Whether this side is the DTLS client, given its own and the other side's setup.
// An offer of actpass answered by active makes the answerer the client; passive the offerer.
std::expected<bool, SdpError> dtls_client(Setup mine, Setup theirs);

}  // namespace vl_net::rtc::sdp
