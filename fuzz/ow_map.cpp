// The continent map decoder over any bytes. Input: a row count (one byte), a fill code (one
// byte), then the stream. A decoded map must cover its rows with the stream's own runs, and
// encoding the grid must decode back to it.
#include <cstdint>
#include <span>

#include "vl_rando/overworld/map.hpp"

using namespace vl_rando::overworld::map;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t rows = data[0];
  const auto fill = static_cast<Terrain>(data[1] & 15);
  const std::span<const uint8_t> stream(data + 2, size - 2);
  auto d = decode(stream, rows, fill);
  if (!d) return 0;
  if (d->used > stream.size()) __builtin_trap();
  const size_t n = rows < kRows ? rows : kRows;
  for (size_t i = 0; i < kCells; ++i) {
    const uint16_t b = d->byte_of[i];
    if (i < n * kCols) {
      if (b >= d->used || (stream[b] & 15) != vl_rando::overworld::terrain::code(d->grid[i])) __builtin_trap();
      if (i % kCols && d->byte_of[i - 1] > b) __builtin_trap();
    } else if (b != kNone || d->grid[i] != fill) {
      __builtin_trap();
    }
  }
  const Tile corner[] = {{0, 0}, {74, 63}};
  const Encoded e = encode(d->grid, corner);
  auto back = decode(e.bytes, kRows, fill);
  if (!back || back->grid != d->grid || back->used != e.bytes.size()) __builtin_trap();
  if (e.offsets[0] != 0 || e.offsets[1] != e.bytes.size() - 1) __builtin_trap();
  return 0;
}
