// The game's configuration file (vl-native.json): an accepted file is written back as a text that
// loads to the same record.
#include <cstdint>
#include <string_view>

#include "vl_native/config.hpp"

using vl_native::config::NativeConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = NativeConfig::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c) return 0;
  auto again = NativeConfig::parse(c->to_text());
  if (!again || *again != *c) __builtin_trap();
  return 0;
}
