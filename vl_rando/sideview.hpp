#pragma once
// Side-view scenes: the game's description of one side-view area (a header and a list of object
// commands drawn column by column), their byte format, the read from a ROM bank, and the coarse
// 13 x 64 solidity grid on which rooms are judged and enemies placed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::sideview {

// One object. `y` is the high nibble of the first byte: 0-12 playfield rows, 13 a floor-pattern
// change, 15 a bottom-row object (14 marks a page entry and never occurs here).
struct Command {
  bool has_extra = false;  // a third byte follows: set exactly when y != 13 and id == 0x0F
  uint8_t extra = 0;
  uint8_t x = 0;  // absolute column (up to 255 after parsing; 0-63 encode)
  uint8_t y = 0;
  uint8_t id = 0;
  bool operator==(const Command&) const = default;
};

struct SideviewError {
  enum class Kind : uint8_t { BadLength, Truncated, Column, TooLong };
  Kind kind = Kind::BadLength;
  std::string text;  // BadLength: "empty", "{} < header", "length byte {} but only {} bytes"
  size_t value = 0;  // Truncated: byte position; Column: the column; TooLong: the byte count

  std::string message() const;
  bool operator==(const SideviewError&) const = default;
};

enum class Cell : uint8_t { Empty = 0, Solid = 1, Breakable = 2, SolidAlt = 3, Passable = 4, Hazard = 5 };
constexpr bool blocks(Cell c) { return c == Cell::Solid || c == Cell::Breakable || c == Cell::SolidAlt || c == Cell::Hazard; }
constexpr bool supports(Cell c) { return c == Cell::Solid || c == Cell::Breakable || c == Cell::SolidAlt; }

// Object sets of `Sideview::grid`: the same id means different things in the palace sets.
inline constexpr uint8_t kSetPalace = 0;  // palace groups A and B (palaces 1-6)
inline constexpr uint8_t kSetGreat = 1;   // the Great Palace group
inline constexpr uint8_t kSetOther = 2;   // every other scene

// 16 floor patterns of two bytes, kept in bank 7 at $C735.
using FloorTable = std::array<uint8_t, 32>;
inline constexpr uint8_t kFloorBank = 7;
inline constexpr uint16_t kFloorTableAddr = 0xC735;

struct GridItem {
  uint8_t x = 0, y = 0, extra = 0;
  bool operator==(const GridItem&) const = default;
};

struct Grid {
  static constexpr size_t kRows = 13, kCols = 64;

  std::array<Cell, kRows * kCols> cells{};  // row-major, row 0 at the top
  size_t width = 16;                        // columns of the scene: 16 per page
  std::vector<uint8_t> small_object_columns;
  std::vector<GridItem> items;      // every command with an extra byte, in command order
  std::optional<uint8_t> elevator;  // column of the last elevator object

  Cell at(size_t x, size_t y) const { return cells[y * kCols + x]; }
  Cell& at(size_t x, size_t y) { return cells[y * kCols + x]; }

  // Rows in [row_begin, row_end) of the column where the player can stand: the cell does not
  // block and it is row 12 or the cell below supports. Empty for a column at or past `width`.
  std::vector<uint8_t> standable_rows(size_t column, size_t row_begin, size_t row_end) const;
  // Columns in [col_begin, col_end) inside `width` whose row-12 cell is Empty.
  std::vector<uint8_t> open_bottom_columns(size_t col_begin, size_t col_end) const;
  // Pages holding an open-bottom column, ascending, each once.
  std::vector<uint8_t> drop_pages() const;
};

struct Parsed;

struct Sideview {
  std::array<uint8_t, 4> header{};  // byte 0 is the stored length; bytes 1-3 pass through
  std::vector<Command> commands;

  // Header byte 1 bits 5-6.
  uint8_t pages() const { return uint8_t(((header[1] >> 5) & 3) + 1); }

  static std::expected<Parsed, SideviewError> parse_with_offsets(std::span<const uint8_t> bytes);
  // The scene's bytes with the length byte recomputed. A command whose `has_extra` disagrees
  // with its y and id, or whose y is 14 or above 15, is a broken invariant.
  std::expected<std::vector<uint8_t>, SideviewError> encode() const;
  // The solidity grid under an object set (0, 1 or 2; larger values count as 2).
  Grid grid(uint8_t object_set, std::span<const uint8_t, 32> floors) const;

  bool operator==(const Sideview&) const = default;
};

struct Parsed {
  Sideview scene;
  std::vector<size_t> offsets;  // each command's first byte, counted from the length byte
};

struct ReadScene {
  Sideview scene;
  std::vector<uint8_t> raw;  // the bytes read: the length byte's count, at least one
};

// The scene at a CPU address of a bank ($C000 and above: the fixed bank).
Result<ReadScene> read_at(const rom::Rom& rom, uint8_t bank, uint16_t addr);

// The floor table at bank 7 $C735.
Result<FloorTable> read_floor_table(const rom::Rom& rom);

}  // namespace vl_rando::sideview
