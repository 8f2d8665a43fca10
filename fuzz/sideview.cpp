// Side-view scenes as outside bytes: a scene parses or fails with a message; each offset points at
// its command's bytes; what parses re-encodes, no longer than it was, and parses back to the same
// commands; the grid and its queries stay inside the grid under every object set.
// Input: the scene, then (after its length byte's count) 32 bytes of floor table.
#include <algorithm>
#include <cstdint>
#include <span>

#include "vl_rando/sideview.hpp"

using namespace vl_rando::sideview;

namespace {
[[noreturn]] void broken() { __builtin_trap(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  auto parsed = Sideview::parse_with_offsets(in);
  if (!parsed) {
    if (parsed.error().message().empty()) broken();
    return 0;
  }
  const Sideview& s = parsed->scene;
  const size_t len = in[0];
  if (parsed->offsets.size() != s.commands.size()) broken();
  for (size_t i = 0; i < s.commands.size(); ++i) {
    const size_t at = parsed->offsets[i];
    const Command& c = s.commands[i];
    if (at < 4 || at + 1 >= len || (i && at <= parsed->offsets[i - 1])) broken();
    if (in[at] >> 4 != c.y || in[at + 1] != c.id || c.has_extra != (at + 2 < len && c.y != 13 && c.id == 0x0F)) broken();
    if (c.has_extra && in[at + 2] != c.extra) broken();
  }

  const bool encodable = std::all_of(s.commands.begin(), s.commands.end(), [](const Command& c) { return c.x < 64; });
  auto bytes = s.encode();
  if (bytes.has_value() != encodable) broken();
  if (bytes) {
    if (bytes->size() > len || (*bytes)[0] != bytes->size()) broken();
    auto back = Sideview::parse_with_offsets(*bytes);
    if (!back || back->scene.commands != s.commands) broken();
    if (!std::equal(s.header.begin() + 1, s.header.end(), back->scene.header.begin() + 1)) broken();
  }

  FloorTable floors{};
  if (size > len) std::copy_n(in.begin() + len, std::min<size_t>(floors.size(), size - len), floors.begin());
  for (uint8_t set = 0; set < 4; ++set) {
    const Grid g = s.grid(set, floors);
    if (g.width != 16u * s.pages() || g.width > Grid::kCols) broken();
    for (size_t x = 0; x < Grid::kCols; ++x)
      if (uint8_t(g.at(x, Grid::kRows - 1)) > 5) broken();
    size_t extras = 0;
    for (const Command& c : s.commands) extras += c.has_extra;
    if (g.items.size() != extras) broken();
    const auto pages = g.drop_pages();
    if (!std::is_sorted(pages.begin(), pages.end()) || std::adjacent_find(pages.begin(), pages.end()) != pages.end()) broken();
    if (!pages.empty() && pages.back() >= s.pages()) broken();
    for (size_t x = 0; x < Grid::kCols; x += 7)
      for (uint8_t r : g.standable_rows(x, 0, 20))
        if (r > 12 || x >= g.width) broken();
  }
  return 0;
}
