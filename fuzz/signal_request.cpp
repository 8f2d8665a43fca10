// Signalling requests as a client sends them: a request that decodes survives a round trip.
#include <cstdint>
#include <string_view>

#include "vl_net/signal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vl_net::decode_request(text);
  if (!r) return 0;
  auto again = vl_net::decode_request(vl_net::encode_request(*r));
  if (!again || *again != *r) __builtin_trap();
  return 0;
}
