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

// Code points of valid UTF-8.
std::vector<char32_t> chars(std::string_view s);
size_t char_count(std::string_view s);

// Text before the first white-space character, and the rest with leading white space removed.
std::pair<std::string_view, std::string_view> key_value(std::string_view line);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// An optional "+" and decimal digits, no larger than `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max);

// A character in single quotes with the escapes of the debug form: 'a', '\'', '\n', '\u{1}'.
std::string char_debug(char32_t c);

}  // namespace vl_verify::text_util
