#pragma once
// Outside texts that would act on a terminal or a window title if shown as they are, and the check
// that a message shows nothing of that kind. A header alone: vl_base's own tests use it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl_base/text.hpp"

namespace vl_testkit::hostile_text {

struct Row {
  std::string name;
  std::string text;
};

// One line each (no line feed: most readers split lines there).
// Printable text that must come through as it is, with the neighbours of each escaped range.
inline constexpr std::string_view kPrintable = "~ Caf\u00e9 \u6771\u4eac \u2070\u00a0\u202f\u2065\u206a \U0001F3AE";

inline const std::vector<Row>& rows() {
  static const std::vector<Row> all = [] {
    std::string run;
    for (int i = 0; i < 40; ++i) run += "\x1b[2J\u202e";
    return std::vector<Row>{
        {"title_and_clear", "\x1b]0;OWNED-TITLE\x07\x1b[2J\r\x7f\x08\u202e"},
        {"c0_all", [] {
           std::string s;
           for (int c = 1; c < 0x20; ++c)
             if (c != '\n') s += char(c);
           return s;
         }()},
        {"c1_as_utf8", "\u0085\u008d\u009b31m\u009c"},
        {"c1_as_bytes", "\x9b" "31m\x9d\x90"},
        {"bidi", "\u202a\u202b\u202c\u202d\u202eevil\u2066\u2067\u2068\u2069"},
        {"bad_utf8", "\xc0\x80\xe2\x80\xed\xa0\x80\xf8\xff"},
        {"printable_then_bad", std::string(kPrintable) + "\xff\x1b"},
        {"printable", std::string(kPrintable)},
        {"long_run", run},
    };
  }();
  return all;
}

// Where the first thing in `s` that would act instead of showing starts: a control byte (C0,
// DEL), a C1 control, a bidirectional embedding, override or isolate, or a byte that is not UTF-8.
inline std::optional<size_t> first_unseen(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t c = vl_base::text::utf8_next(s, i);
    if (i - at == 1 && uint8_t(s[at]) >= 0x80) return at;  // a byte that starts no valid sequence
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return at;
  }
  return std::nullopt;
}

// `s` for a failure message: every byte past ASCII's printable range in hex.
inline std::string shown(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto b = uint8_t(ch);
    if (b >= 0x20 && b < 0x7F) {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "<";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += ">";
    }
  }
  return out;
}

}  // namespace vl_testkit::hostile_text
