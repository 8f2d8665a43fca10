/*
 * Decodes a patch in one forward pass: after the header check, a loop looks for the end marker,
 * then reads a record header and copies its data or expands its run. A malformed part ends the
 * parse with an error and no records.
 */
#include "vl_rando/ips.hpp"

#include <algorithm>
#include <string_view>

namespace vl_rando::ips {

namespace {

std::unexpected<Error> fail(std::string_view text) { return std::unexpected(Error{std::string(text)}); }

}  // namespace

std::expected<std::vector<Record>, Error> parse(std::span<const uint8_t> p) {
  static constexpr uint8_t kMagic[] = {'P', 'A', 'T', 'C', 'H'};
  static constexpr uint8_t kEnd[] = {'E', 'O', 'F'};
  if (p.size() < 8 || !std::equal(std::begin(kMagic), std::end(kMagic), p.begin()))
    return fail("not an IPS patch (missing PATCH header)");

  std::vector<Record> records;
  size_t pos = 5;
  size_t expanded = 0;
  for (;;) {
    size_t left = p.size() - pos;
    if (left >= 3 && std::equal(std::begin(kEnd), std::end(kEnd), p.begin() + pos)) return records;
    if (left < 5) return fail("truncated record");
    Record r;
    r.offset = uint32_t(p[pos]) << 16 | uint32_t(p[pos + 1]) << 8 | p[pos + 2];
    size_t size = size_t(p[pos + 3]) << 8 | p[pos + 4];
    if (size > 0) {
      // `left` is at least 5 here, so the subtraction cannot wrap around.
      if (left - 5 < size) return fail("truncated data");
      if ((expanded += size) > kExpansionBudget) return fail("patch expands past 16 MiB");
      r.bytes.assign(p.begin() + pos + 5, p.begin() + pos + 5 + size);
      pos += 5 + size;
    } else {
      // Size 0 marks a run: 5 header bytes, a two-byte count and the value, 8 in all.
      if (left < 8) return fail("truncated RLE record");
      size_t run = size_t(p[pos + 5]) << 8 | p[pos + 6];
      if ((expanded += run) > kExpansionBudget) return fail("patch expands past 16 MiB");
      r.bytes.assign(run, p[pos + 7]);
      pos += 8;
    }
    records.push_back(std::move(r));
    // Keeps at least three bytes for the next round, enough for an end marker.
    if (p.size() - pos < 3) return fail("truncated record");
  }
}

}  // namespace vl_rando::ips
