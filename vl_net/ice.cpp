/*
 * Turns server text into an IceConfig and refuses text it cannot use. parse splits the text at
 * separators, sorts each token by how it begins and checks the login against the URLs only after
 * the last token, so the two may come in either order. The first token that fits nothing ends the
 * parse, and the caller gets the error instead of a partial config.
 */
#include "vl_net/ice.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace vl_net::ice {

namespace {

constexpr std::array<std::string_view, 2> kDefaultUrls = {
    "stun:stun.l.google.com:19302",
    "stun:stun1.l.google.com:19302",
};

// Changes ASCII letters only, so matching does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

bool equals_nocase(std::string_view s, std::string_view word) {
  return s.size() == word.size() && starts_with_nocase(s, word);
}

// The bare prefix takes in both turn: and turns:.
bool is_turn(std::string_view url) { return starts_with_nocase(url, "turn"); }

constexpr std::array<std::string_view, 4> kSchemes = {"stun:", "stuns:", "turn:", "turns:"};

bool is_server_url(std::string_view token) {
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view scheme) {
    // A scheme needs something after it: "stun:" is refused, "stun:a" passes.
    return starts_with_nocase(token, scheme) && token.size() > scheme.size();
  });
}

// The refused entry by its place, never by its text: the text may be a mistyped credential, or a
// line of whatever file "@PATH" named. Only a bare scheme, which holds nothing else, is shown.
std::string refused_entry(std::string_view text, std::string_view token, size_t entry, size_t start) {
  std::string place = fmt::format("entry {}", entry);
  if (text.find('\n') != std::string_view::npos)
    place += fmt::format(" on line {}", 1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(start), '\n'));
  for (std::string_view scheme : kSchemes)
    if (equals_nocase(token, scheme)) place += fmt::format(" ('{}' alone)", token);
  return place + " is not a stun:/turn: URL";
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }

}  // namespace

std::string IceParseError::message() const {
  return fmt::format(
      "ICE servers: {} (expected space-separated stun:/turn: URLs, optional username=... credential=..., "
      "or 'none' for same machine / LAN only)",
      text);
}

IceConfig IceConfig::default_config() {
  IceConfig c;
  c.urls.assign(kDefaultUrls.begin(), kDefaultUrls.end());
  return c;
}

std::expected<IceConfig, IceParseError> IceConfig::parse(std::string_view text) {
  IceConfig c;
  size_t i = 0;
  size_t entry = 0;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    ++entry;
    // The key is matched in lower case only. A repeated key replaces the earlier value, and
    // "username=" with nothing after it sets an empty name, which the checks below count as given.
    if (token.starts_with("username=")) {
      c.username = std::string(token.substr(9));
    } else if (token.starts_with("credential=")) {
      c.credential = std::string(token.substr(11));
    } else if (equals_nocase(token, "none")) {
    } else if (equals_nocase(token, "default")) {
      // Appended, not substituted: URLs given earlier stay, and a second "default" repeats both.
      c.urls.insert(c.urls.end(), kDefaultUrls.begin(), kDefaultUrls.end());
    } else if (is_server_url(token)) {
      c.urls.emplace_back(token);
    } else {
      return std::unexpected(IceParseError{refused_entry(text, token, entry, start)});
    }
  }
  // This refusal alone sets login_missing, which lets a caller tell it from text that is wrong in
  // itself.
  if (std::any_of(c.urls.begin(), c.urls.end(), is_turn) && (!c.username || !c.credential))
    return std::unexpected(IceParseError{"a turn: URL needs username=... and credential=...", true});
  if (c.urls.empty() && (c.username || c.credential))
    return std::unexpected(IceParseError{"username/credential given without a turn: URL"});
  return c;
}

std::string IceConfig::describe() const {
  if (urls.empty()) return "no ICE servers (same machine / LAN only)";
  bool turn = std::any_of(urls.begin(), urls.end(), is_turn);
  return fmt::format("{} ICE server URL{}{}", urls.size(), urls.size() == 1 ? "" : "s", turn ? " incl. TURN" : "");
}

}  // namespace vl_net::ice
