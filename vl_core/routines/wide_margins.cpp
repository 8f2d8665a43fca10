/*
 * Works out, line by line, the background tiles that belong beside the 256-pixel picture. For each
 * recorded line, build_margins picks the overworld or side-view builder or marks the row invalid.
 * Both builders combine two sources: game RAM gives a rough position in the world, and the line's
 * recorded scroll gives the exact position but wraps. The world position matching the scroll and
 * nearest to the RAM estimate is used. Tiles are then looked up outward from both picture edges,
 * through WorldMap on the overworld or through room data and PRG tables in side view.
 */
#include "vl_core/routines/wide_margins.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::wide_margins {

namespace {

using vl_ppu::record::LineRecord;
using vl_ppu::record::TileRef;
using vl_ppu::wide::MarginRow;

constexpr int kMapRows = 75;
constexpr int kMapColumns = 64;
constexpr uint8_t kWater = 12;
constexpr size_t kBankBytes = 16384;

// Tiles of a terrain square: top-left, bottom-left, top-right, bottom-right.
struct Terrain {
  std::array<uint8_t, 4> tiles;
  uint8_t palette;
};
// Indexed by terrain code. The map keeps codes in a nibble, so 16 entries cover every value
// without a range check.
constexpr std::array<Terrain, 16> kTerrain{{
    {{0x5C, 0x5D, 0x5E, 0x5F}, 2}, {{0xF4, 0xF4, 0xF4, 0xF4}, 1}, {{0x60, 0x61, 0x62, 0x63}, 2},
    {{0x5A, 0x5A, 0x5B, 0x5B}, 1}, {{0x6C, 0x6C, 0x6C, 0x6C}, 3}, {{0x6D, 0x6D, 0x6D, 0x6D}, 0},
    {{0x68, 0x69, 0x6A, 0x6B}, 0}, {{0x6F, 0x6F, 0x6F, 0x6F}, 0}, {{0x70, 0x71, 0xFE, 0xFE}, 1},
    {{0xFE, 0xFE, 0xFE, 0xFE}, 1}, {{0x6E, 0x6E, 0x6E, 0x6E}, 1}, {{0x64, 0x65, 0x66, 0x67}, 1},
    {{0x6E, 0x6E, 0x6E, 0x6E}, 3}, {{0x6E, 0x6E, 0x6E, 0x6E}, 3}, {{0x56, 0x57, 0x58, 0x59}, 1},
    {{0x40, 0x41, 0x42, 0x43}, 1},
}};

// Rounds toward minus infinity.
constexpr int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The decoded world map: run-length rows, terrain code in the low nibble and
// run length - 1 in the high nibble. Rows are worked out once per call and
// each row's 64 terrains once when a line first needs it.
class WorldMap {
 public:
  WorldMap(std::span<const uint8_t, vl_core::ram::kBatteryRamBytes> prg_ram, uint8_t region)
      : fill_(region <= 1 ? 11 : kWater) {
    // A row table counts as present only if all 75 little-endian pointers have high nibble 7. That
    // also bounds the offsets: bytes 34 72 give $7234, offset 0x234 in the 4096-byte span.
    bool table = true;
    for (int r = 0; r < kMapRows && table; ++r) table = (prg_ram[2 * r + 1] >> 4) == 7;
    if (table) {
      data_ = prg_ram.subspan(0x1000, 0x1000);
      for (int r = 0; r < kMapRows; ++r) start_[r] = (prg_ram[2 * r] | (prg_ram[2 * r + 1] << 8)) - 0x7000;
      return;
    }
    data_ = prg_ram.subspan(0x1C00, 0x400);
    const int end = static_cast<int>(data_.size());
    // Rows the scan never reaches keep the end offset, so decode finds no runs there and leaves
    // them all water.
    start_.fill(end);
    int row = 0, total = 0;
    start_[0] = 0;
    for (int pos = 0; pos < end; ++pos) {
      const int len = (data_[pos] >> 4) + 1;
      // Without a table, a row ends where the next run would pass 64 columns. With 60 columns
      // filled, byte 5B (length 6) makes 66, so it opens the next row, whose total becomes 6.
      if (total + len > kMapColumns) {
        if (++row >= kMapRows) break;
        start_[row] = pos;
        total = 0;
      }
      total += len;
    }
  }

  // Takes coordinates off the map too: fill_ to the west, water on the other sides. Only one row
  // is cached, which suits callers going down the picture, where neighbouring lines mostly share a
  // row.
  uint8_t terrain(int row, int column) {
    if (row < 0 || row >= kMapRows) return kWater;
    if (column < 0) return fill_;
    if (column >= kMapColumns) return kWater;
    if (row != cached_row_) decode(row);
    return cached_[column];
  }

 private:
  void decode(int row) {
    cached_row_ = row;
    // Starting from water covers columns left over when the data ends early; a run passing column
    // 63 is cut off.
    cached_.fill(kWater);
    const int end = static_cast<int>(data_.size());
    int c = 0;
    for (int pos = start_[row]; pos < end && c < kMapColumns; ++pos) {
      const int len = (data_[pos] >> 4) + 1;
      for (int i = 0; i < len && c < kMapColumns; ++i) cached_[c++] = data_[pos] & 0x0F;
    }
  }

  std::span<const uint8_t> data_;
  std::array<int, kMapRows> start_{};
  uint8_t fill_;
  int cached_row_ = -1;
  std::array<uint8_t, kMapColumns> cached_{};
};

TileRef blank() { return TileRef{}; }

struct LineBase {
  uint8_t bank;
  uint8_t fine_y;
  uint8_t coarse_y;
};

TileRef entry(const LineBase& b, uint8_t tile, uint8_t palette) {
  TileRef t;
  t.valid = 1;
  t.bank = b.bank;
  t.tile = tile;
  t.palette = palette;
  t.fine_y = b.fine_y;
  return t;
}

void overworld_line(const uint8_t* ram, WorldMap& map, const LineRecord& l, int line, int n, const LineBase& b,
                    MarginRow& row) {
  const uint16_t v = l.v_start;
  // Estimated left edge in map pixels, corrected by the moving offset. It only has to be within
  // about 128 pixels of the truth, since the scroll settles the rest.
  int e = ram[ram_map::kOverworldX] * 16 - 128;
  if (ram[ram_map::kApproachSide] == 2) e += ram[ram_map::kOverworldMoving];
  if (ram[ram_map::kApproachSide] == 1) e -= ram[ram_map::kOverworldMoving];
  const int s = (l.finex_start & 7) + 8 * (v & 31);
  const int r = (e - s) & 0xFF;
  // Picks the x equal to s modulo 256 that is nearest to e. With e = 192 and s = 200, r is 248 and
  // x = 192 - 248 + 256 = 200.
  const int x = e - r + (r > 128 ? 256 : 0);
  // x can be negative at the west edge, where plain division would round the wrong way: -4 must
  // give tile -1, not 0.
  const int x0 = floor_div(x, 8);

  const int big_v = line / 16 + ram[ram_map::kOverworldY] - 7;
  // Square row within the two stacked name tables, 0 to 29; bit 11 of v selects the lower one.
  const int m = (b.coarse_y + ((v & 0x800) ? 30 : 0)) >> 1;
  const int w = ((big_v - m) % 30 + 30) % 30;
  // Nearest row to big_v that matches m modulo 30, less 30 because map row 0 is overworld y 30.
  // With big_v = 50 and m = 21, w is 29 and the map row is 21.
  const int map_row = w > 15 ? big_v - w : big_v - w - 30;

  auto tile_at = [&](int t) {
    const Terrain& terrain = kTerrain[map.terrain(map_row, floor_div(t, 2))];
    TileRef ref = entry(b, terrain.tiles[(b.coarse_y & 1) + 2 * (t & 1)], terrain.palette);
    ref.coarse_x = static_cast<uint8_t>(t & 31);
    return ref;
  };
  for (int k = 0; k < n; ++k) {
    // Entry 0 touches the picture on either side and higher k goes outward.
    row.entries[vl_ppu::wide::kLeftFirst + k] = tile_at(x0 - 1 - k);
    row.entries[vl_ppu::wide::kRightFirst + k] = tile_at(x0 + 32 + k);
  }
  row.entries[vl_ppu::wide::kLeftEdge] = tile_at(x0);
  row.entries[vl_ppu::wide::kLeftEdge + 1] = tile_at(x0 + 1);
  row.entries[vl_ppu::wide::kRightEdge] = tile_at(x0 + 31);
  row.entries[vl_ppu::wide::kRightEdge + 1] = tile_at(x0 + 32);
}

// A PRG byte of a bank's $8000 window; 0 past the image.
uint8_t bank_byte(std::span<const uint8_t> prg, size_t bank, uint16_t address) {
  const size_t at = bank * kBankBytes + (address - 0x8000u);
  return at < prg.size() ? prg[at] : 0;
}

void sideview_line(const uint8_t* ram, std::span<const uint8_t, vl_core::ram::kBatteryRamBytes> prg_ram,
                   std::span<const uint8_t> prg, const LineRecord& l, int n, const LineBase& b, MarginRow& row) {
  const uint16_t v = l.v_start;
  const int s = 256 * ((v >> 10) & 1) + 8 * (v & 31) + (l.finex_start & 7);
  const int camera = ram[ram_map::kCameraPage] * 256 + ram[ram_map::kCameraX];
  const int d = (camera - s) & 0x1FF;
  // Same nearest-match step as on the overworld, but modulo 512 because two name tables lie side
  // by side. Camera 510 with s = 2 gives d = 508 and x = 514.
  const int x = camera - d + (d > 256 ? 512 : 0);
  const int x0 = floor_div(x, 8);
  // Needs coarse_y from 4 to 29, which the caller checks; the result is 0 to 12, the 13 rows of 16
  // metatiles in a 208-byte page.
  const int room_row = (b.coarse_y - 4) >> 1;
  const uint8_t filler = ram[ram_map::kFillerMetatile] == 0 ? 0x42 : 0x40;
  const size_t bank = ram[ram_map::kSavedBank];
  std::array<int, 4> pointers{};
  for (int g = 0; g < 4; ++g) {
    const uint16_t at = static_cast<uint16_t>(0x8500 + 2 * g);
    pointers[g] = bank_byte(prg, bank, at) | (bank_byte(prg, bank, static_cast<uint16_t>(at + 1)) << 8);
  }

  auto tile_at = [&](int t) {
    // The room spans four pages of 32 tiles, so tiles outside 0 to 127 have no map data and take
    // the filler.
    const uint8_t metatile =
        (t < 0 || t > 127) ? filler : prg_ram[(t >> 5) * 208 + 16 * room_row + ((t >> 1) & 15)];
    const uint8_t g = metatile >> 6;
    const int p = pointers[g];
    // The top two bits choose the pointer and palette, the low six the 4-byte group, stored column
    // by column. Metatile 0x42 uses pointer 1 at offset 8.
    const uint16_t a = static_cast<uint16_t>(p + ((metatile * 4) & 0xFF) + 2 * (t & 1) + (b.coarse_y & 1));
    uint8_t tile = 0;
    if (a >= 0x8000 && a < 0xC000) {
      tile = bank_byte(prg, bank, a);
    } else if (a >= 0xC000 && prg.size() >= kBankBytes) {
      const size_t at = prg.size() - kBankBytes + (a - 0xC000u);
      tile = at < prg.size() ? prg[at] : 0;
    }
    TileRef ref = entry(b, tile, g);
    ref.name_table = static_cast<uint8_t>((t >> 5) & 1);
    ref.coarse_x = static_cast<uint8_t>(t & 31);
    ref.coarse_y = b.coarse_y;
    return ref;
  };
  for (int k = 0; k < n; ++k) {
    row.entries[vl_ppu::wide::kLeftFirst + k] = tile_at(x0 - 1 - k);
    row.entries[vl_ppu::wide::kRightFirst + k] = tile_at(x0 + 32 + k);
  }
}

}  // namespace

void build_margins(std::span<const uint8_t, vl_core::ram::kRamBytes> ram,
                   std::span<const uint8_t, vl_core::ram::kBatteryRamBytes> prg_ram, std::span<const uint8_t> prg,
                   const vl_ppu::record::FrameRecord& record, uint8_t tiles, vl_ppu::wide::Margins& out) {
  const uint8_t capped = std::min(tiles, vl_ppu::wide::kMaxTiles);
  out.tiles = capped;
  // One tile beyond the margin width, since fine scroll can leave part of a tile showing at the
  // outer end.
  const int n = capped + 1;
  const uint8_t mode = ram[ram_map::kGameMode];
  const bool overworld = mode == ram_map::mode::kOverworld;
  const bool sideview = mode == ram_map::mode::kSideView && ram[ram_map::kPauseState] == 0;
  const bool map_source = overworld && ram[ram_map::kOverworldY] >= 30 && ram[ram_map::kOverworldY] <= 104;
  // Built only when the overworld decodes.
  std::optional<WorldMap> map;
  if (map_source) map.emplace(prg_ram, ram[ram_map::kRegion]);

  for (int line = 0; line < vl_ppu::record::kLines; ++line) {
    MarginRow& row = out.rows[line];
    // Only the edge entries are blanked; the margin entries keep their old contents, so valid must
    // be checked before using them. Side view leaves the edges blank.
    row.valid = 0;
    for (int k = 0; k < 4; ++k) row.entries[vl_ppu::wide::kLeftEdge + k] = blank();
    const LineRecord& l = record.lines[line];
    // Bit 3 of the mask is background rendering; with it off there is no background to extend.
    if (!l.valid || !(l.mask & 0x08)) continue;
    const uint16_t v = l.v_start;
    const uint8_t coarse_y = (v >> 5) & 31;
    // Name-table rows 30 and 31 hold attribute bytes, not tiles.
    const bool ow_line = map_source && coarse_y < 30;
    const bool sv_line = sideview && coarse_y >= 4 && coarse_y <= 29;
    if (!ow_line && !sv_line) continue;
    // Control bit 4 selects the background pattern table, and with it the CHR bank.
    const LineBase b{l.chr_bank[(l.ctrl >> 4) & 1], static_cast<uint8_t>((v >> 12) & 7), coarse_y};
    if (ow_line) {
      overworld_line(ram.data(), *map, l, line, n, b, row);
    } else {
      sideview_line(ram.data(), prg_ram, prg, l, n, b, row);
    }
    row.valid = 1;
  }
}

}  // namespace vl_core::wide_margins

namespace vl_core::game {

void Game::wide_margin_tiles(uint8_t tiles, vl_ppu::wide::Margins& margins) const {
  wide_margins::build_margins(ram, battery_ram, prg, *ppu.unit.last_record, tiles, margins);
}

}  // namespace vl_core::game
