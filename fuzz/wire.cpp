// Netplay packets: a packet that decodes re-encodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <span>

#include "vl_net/wire.hpp"

using vl_net::wire::Message;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = Message::decode(std::span(data, size));
  if (!m) {
    if (m.error().message().empty()) __builtin_trap();
    return 0;
  }
  auto again = m->encode();
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
  return 0;
}
