// The planter of the overworld and town side-view scenes and the P-bag steps in the invented game
// body.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "vl_testkit/rando_rom.hpp"

namespace vl_testkit::rando_rom {

namespace {

constexpr uint16_t kAreaScenes = 0x9800, kAreaScenesEnd = 0x9C00;

}  // namespace

std::array<std::array<AreaScene, kScenes>, 5> default_area_scenes() {
  std::array<std::array<AreaScene, kScenes>, 5> t;
  // The overworld tables' slots from 8: rooms 0-7 are the enemy side's (`default_enemy_areas`).
  t[0][8].bytes = scene(8);   // Small Key
  t[0][9].bytes = scene(16);  // Blue Jar
  t[0][12].bytes = scene(8);  // the same scene as slot 8
  // West Realm slot 14's item byte (file 0x4FE2: bank 1 $8FD2) is this scene's item byte.
  t[0][13].bytes = scene(10);
  t[0][13].at = uint16_t(0x8FD2 - (t[0][13].bytes.size() - 1));
  t[1][8].bytes = scene(18);  // 1-Up
  t[1][9].bytes = scene(17);  // Red Jar
  t[1][10].bytes = {5, 0x60, 0x01, 0x00, 0xA5, 0x0F, 8};               // length 5: no objects
  t[1][11].bytes = {8, 0x60, 0x01, 0x00, 0x93, 0x10, 0xA5, 0x0F, 8};  // item byte at the length
  t[2][8].bytes = scene(11);  // P-Bag (100)
  t[2][9].bytes = scene(0);   // Candle: not a small item
  t[2][10].bytes = scene(13);  // P-Bag (500)
  t[3][8].bytes = scene(8);
  t[4][0].bytes = scene(16);
  t[4][1].bytes = scene(12);  // P-Bag (200)
  return t;
}

void plant_area_scenes(cart::Cart& c, const Layout& l) {
  struct BankArea {
    std::map<std::vector<uint8_t>, uint16_t> planted;
    uint32_t next = kAreaScenes;
  };
  std::map<uint8_t, BankArea> areas;  // tables of one bank share its scene area
  for (size_t t = 0; t < kAreaTables.size(); ++t) {
    const auto [bank, table] = kAreaTables[t];
    BankArea& area = areas[bank];
    std::vector<uint8_t> pointers;
    for (const AreaScene& s : l.area_scenes[t]) {
      uint16_t ptr = 0;
      if (s.at) {
        ptr = *s.at;
        c.put(bank, ptr, s.bytes);
      } else if (!s.bytes.empty()) {
        auto [it, fresh] = area.planted.try_emplace(s.bytes, uint16_t(area.next));
        if (fresh) {
          if (area.next + s.bytes.size() > kAreaScenesEnd) {
            std::fprintf(stderr, "rando_rom: area scenes overflow bank %u\n", unsigned(bank));
            std::abort();
          }
          c.put(bank, uint16_t(area.next), s.bytes);
          area.next += uint32_t(s.bytes.size());
        }
        ptr = it->second;
      }
      pointers.push_back(uint8_t(ptr));
      pointers.push_back(uint8_t(ptr >> 8));
    }
    c.put(bank, table, pointers);
  }
  c.put_fixed(0xE7F0, l.pbag_steps);
}

}  // namespace vl_testkit::rando_rom
