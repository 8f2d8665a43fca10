/*
 * Compares, splits, trims and parses text held in string views. Case folding touches ASCII letters
 * only and leaves other bytes alone. The splitting and trimming functions return views into the
 * caller's buffer, which must outlive them. White space is tested on single bytes for ASCII and
 * through the UTF-8 decoder for wider characters.
 */
#include "vl_verify/text_util.hpp"

#include <fmt/format.h>

#include "vl_base/text.hpp"

namespace vl_verify::text_util {

using vl_base::text::is_white_space;
using vl_base::text::utf8_next;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::string_view> Pieces::next() {
  // The flag, not an empty rest_, marks the end, so "a," still yields "a" and then an empty piece.
  if (done_) return std::nullopt;
  size_t at = 0;
  if (first_ == second_) {
    at = rest_.find(first_);
  } else {
    while (at < rest_.size() && rest_[at] != first_ && rest_[at] != second_) ++at;
    if (at == rest_.size()) at = std::string_view::npos;
  }
  if (at == std::string_view::npos) {
    done_ = true;
    return rest_;
  }
  const std::string_view piece = rest_.substr(0, at);
  rest_.remove_prefix(at + 1);
  return piece;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 count as one
  // character.
  for (char c : s) n += (uint8_t(c) & 0xC0) != 0x80;
  return n;
}

namespace {

bool ascii(char c) { return uint8_t(c) < 0x80; }
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    if (ascii(s[begin])) {
      if (!ascii_space(s[begin])) break;
      ++begin;
      continue;
    }
    size_t p = begin;
    // utf8_next moves p past the character, while begin follows only if that character was white
    // space.
    if (!is_white_space(utf8_next(s, p))) break;
    begin = p;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && ascii(s.back())) {
    if (!ascii_space(s.back())) return s;
    s.remove_suffix(1);
  }
  // A line that ends in a wider character is read from its start.
  size_t end = 0;
  for (size_t p = 0; p < s.size();) {
    // After each character that isn't white space, end moves to just behind it. Wide spaces
    // between words are therefore kept, and text made only of white space leaves end at 0.
    if (!is_white_space(utf8_next(s, p))) end = p;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::pair<std::string_view, std::string_view> key_value(std::string_view line) {
  for (size_t p = 0; p < line.size();) {
    const size_t at = p;
    if (ascii(line[p])) {
      // The increment steps past the byte whether or not it is a space, while at still marks where
      // it began. A line that starts with white space gives an empty key.
      if (ascii_space(line[p++])) return {line.substr(0, at), trim_start(line.substr(at))};
      continue;
    }
    if (is_white_space(utf8_next(line, p))) return {line.substr(0, at), trim_start(line.substr(at))};
  }
  return {line, {}};
}

std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Checked before multiplying so that v can't overflow. With max 255, "256" reaches v = 25 and
    // d = 6, and (255 - 6) / 10 = 24 is below 25, so it is refused; "255" gives 25 and passes.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string char_debug(char32_t c) {
  std::string body;
  switch (c) {
    case '\'': body = "\\'"; break;
    case '\\': body = "\\\\"; break;
    case '\n': body = "\\n"; break;
    case '\r': body = "\\r"; break;
    case '\t': body = "\\t"; break;
    case 0: body = "\\0"; break;
    default:
      // C0 controls, DEL and the C1 range are written as hex escapes; other characters are
      // appended as UTF-8.
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        body = fmt::format("\\u{{{:x}}}", uint32_t(c));
      else
        vl_base::text::utf8_append(body, c);
  }
  return "'" + body + "'";
}

}  // namespace vl_verify::text_util
