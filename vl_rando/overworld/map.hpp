#pragma once
// The continent map stream: 75 rows of 64 cells, one byte per run (high nibble the run length
// minus 1, low nibble the terrain code), runs never crossing a row end, no terminator. Also the
// map loader patch that moves the game's map buffer from $7C00 to $7A00 (1408 bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/terrain.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::overworld::map {

using terrain::Terrain;

inline constexpr size_t kRows = 75, kCols = 64, kCells = kRows * kCols;
// The vanilla buffer ($7C00-$7F7F) and the patched one ($7A00-$7F7F).
inline constexpr size_t kVanillaMax = 896, kMaxBytes = 1408;
inline constexpr uint16_t kVanillaBase = 0x7C00, kPatchedBase = 0x7A00;
// A cell no decoded row covers, a single tile never emitted.
inline constexpr uint16_t kNone = 0xFFFF;

// Cell (row, column) at row * 64 + column.
using Grid = std::array<Terrain, kCells>;
constexpr size_t cell(size_t row, size_t col) { return row * kCols + col; }

// The four continents; every per-continent list of the overworld is in this order.
enum class Cont : uint8_t { West = 0, DeathMountain = 1, East = 2, Maze = 3 };
inline constexpr std::array<Cont, 4> kConts = {Cont::West, Cont::DeathMountain, Cont::East, Cont::Maze};

struct ContInfo {
  std::string_view name;  // "West Realm"
  uint8_t bank;
  uint16_t map_pointer;  // where the stream's little-endian address is kept
  uint16_t table;        // the first of the four location tables
  uint8_t rows;          // rows the stream holds
  Terrain fill;          // the cells below those rows
};
const ContInfo& info(Cont c);
inline std::string_view name(Cont c) { return info(c).name; }
constexpr size_t index(Cont c) { return static_cast<size_t>(c); }

struct Decoded {
  Grid grid;
  std::array<uint16_t, kCells> byte_of;  // stream index of the run over each cell, or kNone
  size_t used = 0;                       // stream bytes consumed
};

// Decodes min(rows, 75) rows; the other cells get `fill`. Fails (ROM kind) when the stream ends
// inside a row or a run crosses a row end.
Result<Decoded> decode(std::span<const uint8_t> stream, size_t rows, Terrain fill);

struct Tile {
  uint32_t row = 0, col = 0;
  bool operator==(const Tile&) const = default;
};

struct Encoded {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> offsets;  // per requested single tile: index of its byte, or kNone
};

// All 75 rows, runs of up to 16 equal cells; each single tile is a run of its own. Allocates
// nothing but the result.
Encoded encode(const Grid& grid, std::span<const Tile> singles);

// The loader source, assembled at $CDBE into 55 bytes.
extern const std::string_view kLoaderSource;
inline constexpr uint16_t kLoaderAt = 0xCDBE;
inline constexpr size_t kLoaderRoom = 55;

// Installs the 1408-byte loader at $CDBE (bank 7) and points the game's row-pointer builder
// (bank 0 $87F7: lda #$7C) at $7A00.
Result<void> apply_size_patch(rom::Rom& rom);

}  // namespace vl_rando::overworld::map
