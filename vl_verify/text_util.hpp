#pragma once
// Small text helpers shared by the movie readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_verify::text_util {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

// Splits at `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view s, char sep);

// The pieces `split` gives, one at a time, split at either of one or two bytes (`seps`).
class Pieces {
 public:
  Pieces(std::string_view s, std::string_view seps) : rest_(s), first_(seps[0]), second_(seps.back()) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  char first_, second_;
  bool done_ = false;
};

// Code points of valid UTF-8.
size_t char_count(std::string_view s);

// Text before the first white-space character, and the rest with leading white space removed.
std::pair<std::string_view, std::string_view> key_value(std::string_view line);
// White space (the Unicode set) removed, as `vl_base::text::trim` does; ASCII read byte by byte.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// An optional "+" and decimal digits, no larger than `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max);

// A character in single quotes with the escapes of the debug form: 'a', '\'', '\n', '\u{1}'.
std::string char_debug(char32_t c);

}  // namespace vl_verify::text_util
