#pragma once
// Text helpers: UTF-8 checks, Unicode white-space trimming, the debug-quoted forms, hex forms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vl_base::text {

bool utf8_valid(std::string_view s);

// Decodes the code point at s[pos] and advances pos; a byte that starts no valid sequence
// reads as U+FFFD and advances by one.
char32_t utf8_next(std::string_view s, size_t& pos);
void utf8_append(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Strips leading and trailing White_Space characters (invalid bytes are kept).
std::string_view trim(std::string_view s);

// Double-quoted debug form: \" \\ \n \r \t \0 escaped, other control characters (C0, DEL, C1) and the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) as \u{xx}.
std::string debug_quote(std::string_view s);
// One character between single quotes, with the escapes of `debug_quote`.
std::string debug_quote_char(char32_t c);

// Outside text in a message: at most `max_chars` characters of it (code points, or bytes of a text
// that is not UTF-8) and, when that cuts it, "…" and its whole length: "abc"… (70 bytes).
inline constexpr size_t kQuoteChars = 64;
// The bound for a path: a longer one names no file (PATH_MAX), so no usable path is cut.
inline constexpr size_t kPathChars = 4096;
// `debug_quote` of the prefix, escaped as the whole text would be.
std::string debug_quote_bounded(std::string_view s, size_t max_chars = kQuoteChars);
// The prefix between two `mark`s (none for a bare text): `abc`… (70 bytes). Printable text is kept
// as it is; control characters (a line feed too) and the bidirectional controls show as \u{xx} and
// a byte that starts no valid UTF-8 sequence as \xNN, so no control byte reaches a terminal, log
// or title.
std::string quote_bounded(std::string_view s, std::string_view mark, size_t max_chars = kQuoteChars);

// A byte list as bracketed two-digit upper-case hex separated by ", ": "[A9, 2A]", "[]".
std::string hex_bytes(std::span<const uint8_t> bytes);

// "0x" followed by upper-case hex digits, zero-padded so the whole text (prefix included)
// is at least `width` characters: hex0x(0) is "0x0", hex0x(0x1a, 6) is "0x001A".
std::string hex0x(uint64_t v, int width = 0);

}  // namespace vl_base::text
