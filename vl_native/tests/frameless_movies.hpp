#pragma once
// Movie files that hold no frames: an empty .fm2, a .fm2 with its header alone, and a .bk2 whose
// input log names its buttons and nothing more.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_base/hash.hpp"

namespace vl_native::frameless {

struct Movie {
  const char* name;
  const char* file;
  std::vector<uint8_t> bytes;
};

// A zip archive of stored entries: (name, text).
inline std::vector<uint8_t> stored_zip(const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  std::vector<uint8_t> out, central;
  auto u16 = [](std::vector<uint8_t>& to, uint32_t v) { to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](std::vector<uint8_t>& to, uint32_t v) {
    u16(to, v);
    u16(to, v >> 16);
  };
  for (const auto& [name, text] : entries) {
    const uint32_t crc = vl_base::hash::crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    const auto size = uint32_t(text.size());
    const auto offset = uint32_t(out.size());
    u32(out, 0x04034b50);  // local header: version, flags, stored, time, date
    for (uint32_t v : {20u, 0u, 0u, 0u, 0u}) u16(out, v);
    for (uint32_t v : {crc, size, size}) u32(out, v);
    for (uint32_t v : {uint32_t(name.size()), 0u}) u16(out, v);  // name, extra
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), text.begin(), text.end());
    u32(central, 0x02014b50);  // central entry: made by, version, flags, stored, time, date
    for (uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) u16(central, v);
    for (uint32_t v : {crc, size, size}) u32(central, v);
    for (uint32_t v : {uint32_t(name.size()), 0u, 0u, 0u, 0u}) u16(central, v);  // name, extra, comment, disk, internal
    for (uint32_t v : {0u, offset}) u32(central, v);                               // external, local header
    central.insert(central.end(), name.begin(), name.end());
  }
  const auto at = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  u32(out, 0x06054b50);  // end of the central directory, all on disk 0
  for (uint32_t v : {0u, 0u, uint32_t(entries.size()), uint32_t(entries.size())}) u16(out, v);
  for (uint32_t v : {uint32_t(central.size()), at}) u32(out, v);
  u16(out, 0);
  return out;
}

inline std::vector<Movie> movies() {
  const std::string_view header = "version 3\nemuVersion 22020\nport0 1\nport1 0\nport2 0\n";
  return {
      {"an empty .fm2", "empty.fm2", {}},
      {"a .fm2 with its header alone", "header.fm2", {header.begin(), header.end()}},
      {"a .bk2 whose input log has its button names alone", "header.bk2",
       stored_zip({{"Header.txt", "Platform NES\nGameName Test\n"},
                   {"Input Log.txt",
                    "[Input]\nLogKey:#Reset|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n"
                    "[/Input]\n"}})},
  };
}

}  // namespace vl_native::frameless
