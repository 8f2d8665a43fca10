/*
 * Checks, decodes and encodes UTF-8, and builds trimmed, quoted and hexadecimal text on top of
 * that. The validity check covers a whole text, while the decoder applies it to one sequence at a
 * time, so it can step through damaged text without stopping. The quoting functions decide first
 * whether the whole text is valid, cut a prefix on that basis where a bound is given, then escape
 * what was kept and append a note if something was cut. The functions share no state.
 */
#include "vl_base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vl_base::text {

bool utf8_valid(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    uint8_t c = uint8_t(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    // `min` is the smallest code point that needs this length, so overlong forms fail below: C0 80
    // decodes to 0, which is less than 0x80.
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // Checked before the loop, which would otherwise read past the end when the text stops inside
    // a sequence.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      uint8_t d = uint8_t(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The caller keeps `pos` below s.size(), since the first byte is read unchecked. `pos` grows by at
// least one on every path, so loops over a text end.
char32_t utf8_next(std::string_view s, size_t& pos) {
  uint8_t c = uint8_t(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  // A sequence that is not valid UTF-8 reads as one U+FFFD per byte.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || pos + len > s.size() || !utf8_valid(s.substr(pos, size_t(len)))) {
    ++pos;
    return 0xFFFD;
  }
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(s[pos + k]) & 0x3F);
  pos += size_t(len);
  return cp;
}

// The thresholds pick the shortest form: U+2026 takes three bytes, E2 80 A6.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t p = begin;
    if (!is_white_space(utf8_next(s, p))) break;
    begin = p;
  }
  // Scans forward, setting `end` after each character that is not white space: for " a b " it goes
  // 1, 2, 4. Text of white space alone leaves begin and end at its size, giving an empty view.
  size_t end = begin;
  for (size_t p = begin; p < s.size();) {
    if (!is_white_space(utf8_next(s, p))) end = p;
  }
  return s.substr(begin, end - begin);
}

namespace {

// A character that would act on a terminal or a title instead of showing: a control character
// (C0, DEL, C1) or a bidirectional embedding, override or isolate.
bool acts_unseen(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_code(std::string& out, char32_t c) { out += fmt::format("\\u{{{:x}}}", uint32_t(c)); }
// A byte of a text that is not UTF-8.
void append_byte(std::string& out, uint8_t b) { out += fmt::format("\\x{:02x}", b); }

// Appends code point `c` in its escaped form; `raw` is its own text, kept when it needs no escape.
void append_escaped(std::string& out, char32_t c, std::string_view raw) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case 0: out += "\\0"; break;
    default:
      if (acts_unseen(c))
        append_code(out, c);
      else
        out.append(raw);
  }
}

// `s` between double quotes; a text that is not UTF-8 (`valid` false) shows its high bytes as \xNN.
std::string quoted(std::string_view s, bool valid) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    // Invalid text is taken byte by byte, so even a well-formed sequence inside it shows as \xNN.
    char32_t c = valid ? utf8_next(s, i) : char32_t(uint8_t(s[i++]));
    if (!valid && c >= 0x80)
      append_byte(out, uint8_t(c));
    else
      append_escaped(out, c, s.substr(start, i - start));
  }
  out.push_back('"');
  return out;
}

// Where the first `max_chars` characters of `s` end: code points of valid UTF-8, else bytes.
size_t prefix_end(std::string_view s, bool valid, size_t max_chars) {
  if (!valid) return std::min(s.size(), max_chars);
  size_t at = 0;
  for (size_t n = 0; n < max_chars && at < s.size(); ++n) utf8_next(s, at);
  return at;
}

std::string cut_note(std::string_view s, size_t end) {
  return end < s.size() ? fmt::format("\u2026 ({} bytes)", s.size()) : std::string();
}

}  // namespace

std::string debug_quote(std::string_view s) { return quoted(s, utf8_valid(s)); }

std::string debug_quote_bounded(std::string_view s, size_t max_chars) {
  // Taken from the whole text, not the prefix: a bad byte beyond the cut still makes the prefix
  // count and print by bytes, as debug_quote would show it.
  const bool valid = utf8_valid(s);
  const size_t end = prefix_end(s, valid, max_chars);
  return quoted(s.substr(0, end), valid) + cut_note(s, end);
}

std::string quote_bounded(std::string_view s, std::string_view mark, size_t max_chars) {
  const size_t end = prefix_end(s, utf8_valid(s), max_chars);
  const std::string_view kept = s.substr(0, end);
  std::string out(mark);
  for (size_t i = 0; i < kept.size();) {
    const size_t start = i;
    const char32_t c = utf8_next(kept, i);
    // A high byte that advances by one began no valid sequence; a genuine U+FFFD takes three bytes
    // and is kept. A sequence split by a byte-wise cut ends up here too.
    if (i - start == 1 && uint8_t(kept[start]) >= 0x80)
      append_byte(out, uint8_t(kept[start]));  // starts no valid sequence
    else if (acts_unseen(c))
      append_code(out, c);
    else
      out.append(kept.substr(start, i - start));
  }
  out.append(mark);
  return out + cut_note(s, end);
}

std::string debug_quote_char(char32_t c) {
  std::string raw;
  utf8_append(raw, c);
  std::string out = "'";
  append_escaped(out, c, raw);
  out.push_back('\'');
  return out;
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{:02X}", bytes[i]);
  }
  out.push_back(']');
  return out;
}

std::string hex0x(uint64_t v, int width) {
  // The prefix uses two of the `width` characters; the minimum of one digit keeps zero visible as
  // 0x0.
  int digits = width > 2 ? width - 2 : 1;
  return fmt::format("0x{:0{}X}", v, digits);
}

}  // namespace vl_base::text
