// Enhancement and display options as JSON: an accepted record writes a text that reads back the same.
#include <cstdint>
#include <string_view>

#include "vl_base/json.hpp"
#include "vl_core/enh/display.hpp"
#include "vl_core/enh/enh.hpp"

namespace json = vl_base::json;

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return;
  json::Writer w;
  write(w, *r);
  auto again = json::from_text<T>(w.take());
  if (!again || *again != *r) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<vl_core::enh::Enhancements>(text);
  round_trip<vl_core::enh::display::DisplayEnh>(text);
  return 0;
}
