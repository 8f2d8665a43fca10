// The ICE servers of a session, apart from the rest of the link so that the command line's check
// links without the network stack.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "vl_native/netplay.hpp"

namespace vl_native::netplay {

std::expected<vl_net::ice::IceConfig, vl_net::ice::IceParseError> ice_setting(
    const std::optional<std::string>& cli, const config::NetplayConfig& cfg) {
  const std::optional<std::string>& chosen = cli ? cli : cfg.ice_url;
  if (!chosen) return vl_net::ice::IceConfig::default_config();
  std::string text = *chosen;
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.find("turn") != std::string::npos) {
    const struct {
      std::string_view key, name;
      const std::optional<std::string>& value;
    } added[] = {{"username=", "netplay.ice_username", cfg.ice_username},
                 {"credential=", "netplay.ice_credential", cfg.ice_credential}};
    for (const auto& a : added) {
      if (!a.value || text.find(a.key) != std::string::npos) continue;
      // A blank would split the value into entries past the text's own, a piece of a credential
      // among them.
      if (a.value->find_first_of(" \t\n,") != std::string::npos)
        return std::unexpected(vl_net::ice::IceParseError{
            fmt::format("{} in the config holds a blank or comma, which the ICE text cannot carry", a.name)});
      text += fmt::format(" {}{}", a.key, *a.value);
    }
  }
  auto parsed = vl_net::ice::IceConfig::parse(text);
  if (!parsed && !cli) parsed.error().text = "netplay.ice_url in the config: " + parsed.error().text;
  return parsed;
}

}  // namespace vl_native::netplay
