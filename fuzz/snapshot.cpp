// Snapshot decoder: raw bytes, then the same bytes with a correct CRC so the fields are reached.
// A file that decodes must encode back to the same bytes.
#include <cstdint>
#include <vector>

#include "vl_base/hash.hpp"
#include "vl_verify/snapshot.hpp"

using vl_verify::snapshot::Snapshot;

static void check(const std::vector<uint8_t>& file) {
  auto s = Snapshot::decode(file);
  if (!s) return;
  auto again = s->encode();
  if (!again || *again != file) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  check(file);
  if (size >= 12) {
    const uint32_t crc = vl_base::hash::crc32(std::span(file).first(size - 4));
    for (int i = 0; i < 4; ++i) file[size - 4 + i] = uint8_t(crc >> (8 * i));
    check(file);
  }
  return 0;
}
