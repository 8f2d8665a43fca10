// Randomizer flag strings: an accepted string gives a record whose own flag string reads back to it.
#include <cstdint>
#include <string_view>

#include "vl_rando/flags.hpp"

using vl_rando::flags::Flags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = Flags::from_flag_string(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!f) {
    if (f.error().message().empty()) __builtin_trap();
    return 0;
  }
  std::string text = f->to_flag_string();
  auto again = Flags::from_flag_string(text);
  if (!again || again->to_flag_string() != text) __builtin_trap();
  return 0;
}
