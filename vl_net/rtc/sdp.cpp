/*
 * Turns a Description into SDP text and back, and settles from two setup roles which side is the
 * DTLS client. The writer emits one application section in the current or the legacy form. The
 * reader walks the text once, line by line, fills a Description and notes in flags which required
 * parts it met, then refuses the text if one is absent. Order matters while reading: the media
 * line fixes the profile, and the port lines after it are judged by that. Failures come back as
 * SdpError, and no state is kept between calls.
 */
#include "vl_net/rtc/sdp.hpp"

#include <charconv>

#include <fmt/format.h>

#include "vl_base/text.hpp"

namespace vl_net::rtc::sdp {

namespace {

constexpr std::string_view kProto = "UDP/DTLS/SCTP";
constexpr std::string_view kLegacyProto = "DTLS/SCTP";
constexpr std::string_view kFormat = "webrtc-datachannel";
constexpr uint16_t kLegacyStreams = 65535;  // a=sctpmap's stream count, as written by other stacks

std::string_view setup_text(Setup s) {
  switch (s) {
    case Setup::ActPass: return "actpass";
    case Setup::Active: return "active";
    case Setup::Passive: return "passive";
  }
  return "actpass";
}

// ice-char: ALPHA / DIGIT / "+" / "/"
bool ice_chars(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// Succeeds when the number fills the whole of s: "5000" passes, while "", "+5" and "50x" fail, and
// so does "65536" for a uint16_t, because from_chars reports the overflow. A failed call can still
// have changed out ("50x" leaves 50 there), so callers must not use it then.
template <class T>
bool read_number(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// May leave out half filled when it fails; parse returns an error in that case and drops the
// Description with it.
bool read_fingerprint(std::string_view s, Fingerprint& out) {
  // 32 pairs of hex digits separated by single colons
  if (s.size() != 32 * 3 - 1) return false;
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(s[i * 3]), lo = hex_digit(s[i * 3 + 1]);
    if (hi < 0 || lo < 0) return false;
    // The last pair sits at 93 and 94, the end of the 95 characters, so no colon is looked for
    // after it.
    if (i < 31 && s[i * 3 + 2] != ':') return false;
    // "AB" gives 10 * 16 + 11 = 171.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// Splits at runs of spaces; a tab stays part of its word. The words are views into s, so they are
// valid no longer than the text behind it.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // Trailing spaces leave j equal to i, and the check keeps them from adding an empty word.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::unexpected<SdpError> fail(std::string text) { return std::unexpected(SdpError{std::move(text)}); }

// The peer's text in a message: its first characters between double quotes (none: bare).
std::string quoted(std::string_view text, std::string_view mark = "\"") {
  return vl_base::text::quote_bounded(text, mark);
}

}  // namespace

// The colon goes before each byte but the first, so 32 bytes give 95 characters, the exact length
// read_fingerprint asks for.
std::string fingerprint_text(const Fingerprint& f) {
  std::string out;
  out.reserve(32 * 3);
  for (size_t i = 0; i < f.size(); ++i) {
    if (i) out += ':';
    out += fmt::format("{:02X}", f[i]);
  }
  return out;
}

// Values are written as they stand: the limits parse sets on credentials and ports are not checked
// here, so the caller must supply ones that meet them.
std::string write(const Description& d, uint64_t session_id) {
  std::string out;
  auto line = [&](std::string_view l) {
    out += l;
    out += "\r\n";
  };
  line("v=0");
  line(fmt::format("o=- {} 2 IN IP4 127.0.0.1", session_id));
  line("s=-");
  line("t=0 0");
  // The group line names the section by its mid, so an empty mid leaves out both this line and
  // a=mid.
  if (!d.mid.empty()) line(fmt::format("a=group:BUNDLE {}", d.mid));
  bool legacy = d.profile == Profile::LegacySctp;
  // The legacy form carries the port where the current one has the format name, and repeats it in
  // a=sctpmap below.
  if (legacy) line(fmt::format("m=application 9 {} {}", kLegacyProto, d.sctp_port));
  else line(fmt::format("m=application 9 {} {}", kProto, kFormat));
  line("c=IN IP4 0.0.0.0");
  if (!d.mid.empty()) line(fmt::format("a=mid:{}", d.mid));
  line(fmt::format("a=ice-ufrag:{}", d.ice_ufrag));
  line(fmt::format("a=ice-pwd:{}", d.ice_pwd));
  line("a=ice-options:trickle");
  line(fmt::format("a=fingerprint:sha-256 {}", fingerprint_text(d.fingerprint)));
  line(fmt::format("a=setup:{}", setup_text(d.setup)));
  if (legacy) line(fmt::format("a=sctpmap:{} {} {}", d.sctp_port, kFormat, kLegacyStreams));
  else line(fmt::format("a=sctp-port:{}", d.sctp_port));
  line(fmt::format("a=max-message-size:{}", d.max_message_size));
  // Candidates are stored with their "candidate:" prefix, as parse keeps them, so "a=" is all that
  // is added.
  for (const auto& c : d.candidates) line("a=" + c);
  return out;
}

// Stops at the first bad line with an error that tells what was wrong. Unknown attributes are
// skipped, and for most repeated attributes the last one wins.
std::expected<Description, SdpError> parse(std::string_view text) {
  if (text.size() > kMaxText) return fail(fmt::format("{} bytes, more than {}", text.size(), kMaxText));
  Description d;
  // The default mid is "0"; clearing it lets a caller see that the text had no a=mid line.
  d.mid.clear();
  bool have_version = false, have_media = false, have_ufrag = false, have_pwd = false;
  bool have_fingerprint = false, have_setup = false, have_port = false;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line end runs to the end of the text; pos then becomes size + 1 and
    // the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // text.
    ++line_no;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) continue;
    if (l.size() < 2 || l[1] != '=') return fail(fmt::format("line {} is not of the form x=value", line_no));
    char type = l[0];
    std::string_view value = l.substr(2);
    if (line_no == 1 && type != 'v') return fail("the first line must be v=0");
    switch (type) {
      case 'v':
        if (value != "0") return fail(fmt::format("version {} is not 0", quoted(value, "")));
        have_version = true;
        break;
      case 'm': {
        if (have_media) return fail("more than one media section");
        auto w = words(value);
        bool sctp = w.size() == 4 && w[0] == "application" && w[2] == kProto && w[3] == kFormat;
        bool legacy = w.size() == 4 && w[0] == "application" && w[2] == kLegacyProto;
        // The fourth word is the port here: "DTLS/SCTP 5000" sets sctp_port to 5000. Port 0 is
        // refused in both forms.
        if (legacy && (!read_number(w[3], d.sctp_port) || d.sctp_port == 0))
          return fail(fmt::format("bad SCTP port {} in the media line", quoted(w[3])));
        if (!sctp && !legacy)
          return fail(fmt::format("media line {} is not an {} {} or {} section", quoted(value), kProto, kFormat,
                                  kLegacyProto));
        d.profile = legacy ? Profile::LegacySctp : Profile::Sctp;
        // This also resets the flag for the current form, so an a=sctp-port ahead of the media
        // line does not count as the required one.
        have_port = legacy;  // the format is the port
        have_media = true;
        break;
      }
      case 'a': {
        size_t colon = value.find(':');
        // Without a colon the count is npos, so the whole value becomes the name and arg stays
        // empty.
        std::string_view name = value.substr(0, colon);
        std::string_view arg = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        if (name == "ice-ufrag") {
          if (arg.size() < 4 || arg.size() > 256 || !ice_chars(arg)) return fail("bad ice-ufrag");
          d.ice_ufrag = arg;
          have_ufrag = true;
        } else if (name == "ice-pwd") {
          if (arg.size() < 22 || arg.size() > 256 || !ice_chars(arg)) return fail("bad ice-pwd");
          d.ice_pwd = arg;
          have_pwd = true;
        } else if (name == "fingerprint") {
          auto w = words(arg);
          if (w.size() != 2) return fail("bad fingerprint line");
          std::string hash(w[0]);
          // Hash names match in either letter case, so "SHA-256" is taken too.
          for (char& c : hash) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
          // Inside the switch, continue goes on to the next line of the text. If no sha-256 line
          // turns up, the check after the loop refuses the description.
          if (hash != "sha-256") continue;  // other hashes are not ours to check
          if (!read_fingerprint(w[1], d.fingerprint)) return fail("bad sha-256 fingerprint");
          have_fingerprint = true;
        } else if (name == "setup") {
          if (arg == "actpass") d.setup = Setup::ActPass;
          else if (arg == "active") d.setup = Setup::Active;
          else if (arg == "passive") d.setup = Setup::Passive;
          else return fail(fmt::format("setup role {} is not actpass, active or passive", quoted(arg)));
          have_setup = true;
        } else if (name == "sctp-port") {
          if (d.profile == Profile::LegacySctp) continue;  // the media line's format already gave it
          if (!read_number(arg, d.sctp_port) || d.sctp_port == 0)
            return fail(fmt::format("bad sctp-port {}", quoted(arg)));
          have_port = true;
        } else if (name == "sctpmap") {
          // "<port> <protocol> [<streams>]": only the legacy section's own port, for data channels
          if (d.profile != Profile::LegacySctp) continue;
          // The media line has already set sctp_port, so the map's port can be compared with it:
          // after "DTLS/SCTP 5000", "5000 webrtc-datachannel 1024" passes and port 5001 fails. The
          // stream count is not read.
          auto w = words(arg);
          uint16_t port = 0;
          if (w.size() < 2 || !read_number(w[0], port) || port != d.sctp_port || w[1] != kFormat)
            return fail(fmt::format("sctpmap {} is not {} {}", quoted(arg), d.sctp_port, kFormat));
        } else if (name == "max-message-size") {
          // Without this line the default of 65536 stays; 0 is accepted.
          if (!read_number(arg, d.max_message_size)) return fail(fmt::format("bad max-message-size {}", quoted(arg)));
        } else if (name == "mid") {
          d.mid = arg;
        } else if (name == "candidate") {
          if (!have_media) return fail("candidate outside the media section");
          // Keeps the whole value, name included, because write puts "a=" straight in front of it.
          d.candidates.emplace_back(value);
        }
        break;
      }
      default:
        break;
    }
  }
  // Checked after the loop because the attributes may come in any order. The mid, the size limit
  // and the candidates are optional.
  if (!have_version) return fail("no v= line");
  if (!have_media) return fail("no application media section");
  if (!have_ufrag || !have_pwd) return fail("no ICE credentials");
  if (!have_fingerprint) return fail("no sha-256 fingerprint");
  if (!have_setup) return fail("no setup role");
  if (!have_port) return fail("no sctp-port");
  return d;
}

// Both sides reach opposite answers from the same pair: active against passive gives true on one
// side and false on the other, so there is one client. Equal roles fail, actpass with actpass
// included, since neither side has then chosen.
std::expected<bool, SdpError> dtls_client(Setup mine, Setup theirs) {
  if (mine == Setup::Active && theirs != Setup::Active) return true;
  if (mine == Setup::Passive && theirs != Setup::Passive) return false;
  if (mine == Setup::ActPass && theirs == Setup::Active) return false;
  if (mine == Setup::ActPass && theirs == Setup::Passive) return true;
  return fail(fmt::format("setup roles {} and {} do not fit", setup_text(mine), setup_text(theirs)));
}

}  // namespace vl_net::rtc::sdp
