/*
 * Unpacks and repacks the run-length coded overworld maps, and patches the game to load maps of a
 * larger fixed size. decode() and encode() share one format: each byte holds the run length less
 * one in its high half and the terrain in its low half, and no run crosses a row. Both also report
 * which byte holds a tile, so that single tiles can be found in the stream. apply_size_patch() is
 * separate from them and changes only the ROM.
 */
#include "vl_rando/overworld/map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <string>

namespace vl_rando::overworld::map {

namespace {

// The order must follow index(Cont). Two continents share each bank and differ in their pointer
// address, 0x8508 or 0x850A.
constexpr std::array<ContInfo, 4> kInfo = {{
    {"West Realm", 1, 0x8508, 0x861F, 75, Terrain::Mountain},
    {"Death Mountain", 1, 0x850A, 0xA0FC, 60, Terrain::Mountain},
    {"East Realm", 2, 0x8508, 0x861F, 75, Terrain::Water},
    {"Maze Island", 2, 0x850A, 0xA0FC, 60, Terrain::Water},
}};

// The row-pointer builder's `lda #>buffer`, bank 0.
constexpr uint16_t kRowPointerOp = 0x87F7;
constexpr uint8_t kLdaImmediate = 0xA9;
constexpr uint8_t kNop = 0xEA;

}  // namespace

const ContInfo& info(Cont c) { return kInfo[index(c) & 3]; }

Result<Decoded> decode(std::span<const uint8_t> stream, size_t rows, Terrain fill) {
  Decoded d;
  // Rows past the requested count keep the fill terrain and a byte_of of kNone.
  d.grid.fill(fill);
  d.byte_of.fill(kNone);
  size_t pos = 0;
  const size_t n = std::min(rows, kRows);
  for (size_t r = 0; r < n; ++r) {
    size_t col = 0;
    while (col < kCols) {
      if (pos >= stream.size()) return std::unexpected(RandoError::rom(fmt::format("overworld map ends in row {}", r)));
      const uint8_t b = stream[pos];
      // 0x39 is four tiles of terrain 9. A run has at least one tile, so the loop always moves
      // forward.
      const size_t run = size_t(b >> 4) + 1;
      if (col + run > kCols)
        return std::unexpected(RandoError::rom(fmt::format("overworld map run crosses the end of row {}", r)));
      const Terrain t = static_cast<Terrain>(b & 0x0F);
      for (size_t c = col; c < col + run; ++c) {
        d.grid[cell(r, c)] = t;
        d.byte_of[cell(r, c)] = uint16_t(pos);
      }
      ++pos;
      col += run;
    }
  }
  d.used = pos;
  return d;
}

// Each tile in singles gets a byte of its own, with its offset reported at the same index. A tile
// outside the map keeps kNone, and so does a repeat of an earlier entry.
Encoded encode(const Grid& grid, std::span<const Tile> singles) {
  std::bitset<kCells> single;
  for (const Tile& t : singles)
    if (t.row < kRows && t.col < kCols) single.set(cell(t.row, t.col));
  Encoded out;
  out.offsets.assign(singles.size(), kNone);
  // Worst case one byte a cell; the result is kept, so reserving it is the output's own room.
  out.bytes.reserve(kCells);
  for (size_t r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < kCols;) {
      const Terrain t = grid[cell(r, c)];
      if (single[cell(r, c)]) {
        for (size_t k = 0; k < singles.size(); ++k)
          if (singles[k].row == r && singles[k].col == c) {
            out.offsets[k] = uint16_t(out.bytes.size());
            break;
          }
        out.bytes.push_back(terrain::code(t));
        ++c;
        continue;
      }
      size_t len = 1;
      while (len < 16 && c + len < kCols && grid[cell(r, c + len)] == t && !single[cell(r, c + len)]) ++len;
      // Runs stop at 16 tiles, the most four bits can hold: 20 tiles of terrain 4 become 0xF4 and
      // 0x34.
      out.bytes.push_back(uint8_t((len - 1) << 4 | terrain::code(t)));
      c += len;
    }
  }
  return out;
}

// Copies five pages and then 128 bytes, 1408 in all, to $7A00-$7F7F. Y is back at 0 when the page
// loop ends, which the half loop relies on. The $7A must match the base that apply_size_patch()
// gives the row-pointer builder.
const std::string_view kLoaderSource = R"(; X = region; the map pointer pair sits at $8508 + {0, 2}.
  ldx $0706
  lda $CD27,x
  tax
  lda $8508,x
  sta $02
  lda $8509,x
  sta $03
  lda #$00
  sta $04
  tay
  lda #$7A
  sta $05
  ldx #$05
page:
  lda ($02),y
  sta ($04),y
  iny
  bne page
  inc $03
  inc $05
  dex
  bne page
half:
  lda ($02),y
  sta $7F00,y
  iny
  bpl half
  ldy #$00
  jmp $CDF5
)";

Result<void> apply_size_patch(rom::Rom& rom) {
  const std::string source = fmt::format(".org ${:04X}\n{}", kLoaderAt, kLoaderSource);
  auto assembled = asm_::assemble(source);
  if (!assembled) return std::unexpected(RandoError(assembled.error()));
  std::vector<uint8_t> bytes = assembled->bytes();
  if (bytes.size() > kLoaderRoom)
    return std::unexpected(
        RandoError::plain(fmt::format("map loader patch is {} bytes, room for {}", bytes.size(), kLoaderRoom)));
  // Fills the rest of the room so that no old instructions remain behind the new loader. The
  // loader ends in a jump and does not run into the padding.
  bytes.resize(kLoaderRoom, kNop);
  if (auto w = rom.write_cpu(7, kLoaderAt, bytes); !w) return std::unexpected(RandoError(w.error()));
  auto op = rom.read_cpu(0, kRowPointerOp);
  if (!op) return std::unexpected(RandoError(op.error()));
  // Only the operand after this opcode is replaced, so the opcode is checked first to be sure the
  // byte belongs to the expected instruction.
  if (*op != kLdaImmediate) return std::unexpected(RandoError::rom("unexpected row-pointer builder"));
  const uint8_t high = kPatchedBase >> 8;
  if (auto w = rom.write_cpu(0, kRowPointerOp + 1, std::span(&high, 1)); !w)
    return std::unexpected(RandoError(w.error()));
  return {};
}

}  // namespace vl_rando::overworld::map
