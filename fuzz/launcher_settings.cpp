// The launcher's settings text and the randomizer options inside it: an accepted text saves as a
// text that reads back the same record.
#include <cstdint>
#include <string_view>

#include "vl_launcher/settings.hpp"
#include "vl_rando/flags_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using vl_launcher::settings::Settings;
  if (auto s = Settings::from_text(text)) {
    auto again = Settings::from_text(s->to_text());
    if (!again || *again != *s) __builtin_trap();
  }
  if (auto f = vl_rando::flags_json::from_json(text)) {
    auto again = vl_rando::flags_json::from_json(vl_rando::flags_json::to_json(*f, false));
    if (!again || *again != *f) __builtin_trap();
  }
  return 0;
}
