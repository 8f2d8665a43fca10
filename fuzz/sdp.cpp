// Our SDP section reader: an accepted description writes a text that reads back the same.
#include <cstdint>
#include <string_view>

#include "vl_net/rtc/sdp.hpp"

namespace sdp = vl_net::rtc::sdp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = sdp::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d) {
    if (d.error().text.empty()) __builtin_trap();
    return 0;
  }
  std::string text = sdp::write(*d, 1);
  if (text.size() > sdp::kMaxText) return 0;  // CRLF ends can make it longer than the original
  auto again = sdp::parse(text);
  if (!again || *again != *d) __builtin_trap();
  return 0;
}
