// Frames a local Discord client (or anything listening on its socket) sends back: the input is cut
// into frames as the client reads them, and each frame is classified for the handshake and for a
// command waiting on its nonce.
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_native/discord_ipc.hpp"

namespace ipc = vl_native::discord_ipc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> rest(data, size);
  while (rest.size() >= ipc::kHeaderBytes) {
    auto h = ipc::decode_header(rest.first<ipc::kHeaderBytes>());
    if (!h) {
      if (h.error().text.empty()) __builtin_trap();
      return 0;  // over 64 KiB: refused before any allocation
    }
    if (h->length > ipc::kMaxPayload) __builtin_trap();
    rest = rest.subspan(ipc::kHeaderBytes);
    if (rest.size() < h->length) return 0;
    std::string_view body(reinterpret_cast<const char*>(rest.data()), h->length);
    for (std::string_view nonce : {std::string_view(), std::string_view("n1")}) {
      auto r = ipc::classify(h->opcode, body, nonce);
      if (r && r->kind == ipc::ReplyKind::Failed && r->message.empty()) __builtin_trap();
      if (r && r->kind == ipc::ReplyKind::Ready && !nonce.empty()) __builtin_trap();
    }
    rest = rest.subspan(h->length);
  }
  return 0;
}
