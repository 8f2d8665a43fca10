#pragma once
// ICE servers (STUN/TURN) for the WebRTC link, read from one line of text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_net::ice {

struct IceParseError {
  // A refused entry is named by its place ("entry 3", "entry 3 on line 2" for a text of several
  // lines), never by its text, which may hold a secret.
  std::string text;
  // Only a turn: URL's user name or credential is missing, which a configured login may supply.
  bool login_missing = false;
  std::string message() const;
};

struct IceConfig {
  std::vector<std::string> urls;  // in the order given, as written; empty: local candidates only
  std::optional<std::string> username;
  std::optional<std::string> credential;  // never shown by describe

  static IceConfig default_config();
  // Space/tab/line-feed/comma separated stun:/turn: URLs, username=..., credential=...,
  // "none" and "default".
  static std::expected<IceConfig, IceParseError> parse(std::string_view text);
  // One-line summary without user name or credential.
  std::string describe() const;

  bool operator==(const IceConfig&) const = default;
};

}  // namespace vl_net::ice
