// Signalling events as the client reads them, with the payloads and candidates they carry: what
// decodes survives a round trip.
#include <cstdint>
#include <string_view>

#include "vl_net/signal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto e = vl_net::decode_event(text)) {
    auto again = vl_net::decode_event(vl_net::encode_event(*e));
    if (!again || *again != *e) __builtin_trap();
  }
  if (auto p = vl_net::decode_payload(text)) {
    auto again = vl_net::decode_payload(vl_net::encode_payload(*p));
    if (!again || again->kind != p->kind || again->text != p->text) __builtin_trap();
  }
  if (auto c = vl_net::decode_candidate(text)) {
    auto again = vl_net::decode_candidate(vl_net::encode_candidate(*c));
    if (!again || *again != *c) __builtin_trap();
  }
  return 0;
}
