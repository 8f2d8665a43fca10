// The ICE server list: an accepted list never shows its credential in the summary, and a refusal
// names the entry by its place, never by its text (so its message stays short whatever the input).
#include <cstdint>
#include <string_view>

#include "vl_net/ice.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = vl_net::ice::IceConfig::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c) {
    if (c.error().message().empty() || c.error().text.size() > 128) __builtin_trap();
    return 0;
  }
  std::string summary = c->describe();
  if (c->credential && c->credential->size() >= 4 && summary.find(*c->credential) != std::string::npos) __builtin_trap();
  return 0;
}
