/*
 * Turns a scene's bytes into a list of commands and back, and draws that list onto the solidity
 * grid. Reading starts at the length byte, which sets how much of the bank is copied and parsed;
 * page entries are folded into absolute columns on the way in and put back by the encoder only
 * where a column step needs one. Drawing runs over the commands twice, first for the floor and
 * then for the objects on top, so later objects overwrite earlier cells. The row and page queries
 * work on the finished grid and stop at the scene's width.
 */
#include "vl_rando/sideview.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/fatal.hpp"

namespace vl_rando::sideview {

namespace {

constexpr uint8_t kPageNibble = 14;
constexpr uint8_t kFloorChange = 13;
constexpr uint8_t kBottomRow = 15;
constexpr uint8_t kItemId = 0x0F;
constexpr size_t kMaxBytes = 255;
constexpr size_t kLastRow = Grid::kRows - 1;  // row 12, the bottom

std::unexpected<SideviewError> fail(SideviewError::Kind kind, size_t value, std::string text = {}) {
  return std::unexpected(SideviewError{kind, std::move(text), value});
}

// Parser and encoder share this rule, so both agree on where the next command starts. A floor
// change with id 0x0F stays two bytes: there the low nibble picks pattern 15.
constexpr bool carries_extra(uint8_t y, uint8_t id) { return y != kFloorChange && id == kItemId; }

// Sets a cell when it lies in the grid; objects reaching past it are cut silently.
void put(Grid& g, size_t x, size_t y, Cell c) {
  if (x < Grid::kCols && y < Grid::kRows) g.at(x, y) = c;
}

// The floor pattern of one column: rows from (open top ? 2 : 0) to 11 from the pattern's bits
// (bit 6 - r of the first byte for rows 0-5, bit 12 - r of the second for rows 6-11), row 12
// always solid. Clear bits leave the cell alone.
void fill_floor(Grid& g, size_t x, std::span<const uint8_t, 32> floors, uint8_t pattern, bool open_top) {
  if (x >= Grid::kCols) return;
  // Callers mask the pattern to 0-15, so the highest index is 31. Bits 7 and 0 of either byte are
  // not looked at: a first byte of 0x41 sets row 0 alone.
  const uint8_t hi = floors[2 * pattern], lo = floors[2 * pattern + 1];
  for (size_t r = open_top ? 2 : 0; r < kLastRow; ++r) {
    const bool set = r <= 5 ? (hi >> (6 - r)) & 1 : (lo >> (12 - r)) & 1;
    if (set) g.at(x, r) = Cell::Solid;
  }
  g.at(x, kLastRow) = Cell::Solid;
}

// Value of a large object by its high nibble, per palace object set.
constexpr Cell kPalaceValues[16] = {Cell::Empty, Cell::Solid,     Cell::Breakable, Cell::Solid,
                                    Cell::SolidAlt, Cell::Solid,  Cell::Solid,     Cell::Empty,
                                    Cell::Breakable, Cell::Passable, Cell::Breakable, Cell::Empty,
                                    Cell::Empty,    Cell::Empty,  Cell::Empty,     Cell::Empty};
// The same high nibble can have opposite effects: 0x93 draws two rows of four Passable cells in
// the palace set, but here its value is Empty and it erases what was there.
constexpr Cell kGreatValues[16] = {Cell::Empty, Cell::Solid,     Cell::Breakable, Cell::Solid,
                                   Cell::Solid, Cell::Solid,     Cell::SolidAlt,  Cell::Solid,
                                   Cell::Solid, Cell::Empty,     Cell::Passable,  Cell::Breakable,
                                   Cell::Breakable, Cell::Empty, Cell::Empty,     Cell::Empty};

void large_object(Grid& g, const Command& c, uint8_t set) {
  const size_t n = (c.id & 0x0F) + 1u;
  const uint8_t hi = c.id >> 4;
  // Shapes: palace set 0 has one-row objects to hi 5, two-row ones to hi 10, vertical ones
  // above; sets 1 and 2 have one-row objects to hi 7 and two-row ones to hi 12.
  const uint8_t last_h1 = set == kSetPalace ? 5 : 7;
  const uint8_t last_h2 = set == kSetPalace ? 10 : 12;
  const Cell value = set == kSetPalace ? kPalaceValues[hi] : set == kSetGreat ? kGreatValues[hi] : Cell::Solid;
  if (hi > last_h2) {
    for (size_t r = c.y; r < c.y + n; ++r) put(g, c.x, r, value);
    return;
  }
  const size_t h = hi <= last_h1 ? 1 : 2;
  for (size_t x = c.x; x < c.x + n; ++x)
    for (size_t r = c.y; r < c.y + h; ++r) put(g, x, r, value);
}

void bottom_object(Grid& g, const Command& c, uint8_t set) {
  const size_t n = (c.id & 0x0F) + 1u;
  const uint8_t hi = c.id >> 4;
  if (hi == 5) {
    g.elevator = c.x;
  } else if (hi == 1 && set != kSetGreat) {
    // A bottomless gap: the whole column height.
    for (size_t x = c.x; x < c.x + n; ++x)
      for (size_t r = 0; r < Grid::kRows; ++r) put(g, x, r, Cell::Empty);
  } else if (hi >= (set == kSetGreat ? 1 : 2) && hi <= 4) {
    // Great Palace hazards reach one row higher. Id 0x23 at column 8 fills columns 8-11, in rows
    // 10-12 there and in rows 11-12 in the other sets.
    const size_t top = set == kSetGreat ? 10 : 11;
    for (size_t x = c.x; x < c.x + n; ++x)
      for (size_t r = top; r < Grid::kRows; ++r) put(g, x, r, Cell::Hazard);
  }
}

void small_object(Grid& g, const Command& c, uint8_t set) {
  if (set == kSetPalace && (c.id == 5 || c.id == 6)) {
    g.small_object_columns.push_back(c.x);
  } else if (set == kSetGreat && c.id == 5) {
    g.small_object_columns.push_back(c.x);
  } else if (set == kSetGreat && c.id == 6) {
    // Clearing row 12 as well makes this column count in open_bottom_columns, unless a later
    // object fills the cell again.
    for (size_t r = 0; r < Grid::kRows; ++r) put(g, c.x, r, Cell::Empty);
  }
}

}  // namespace

std::string SideviewError::message() const {
  switch (kind) {
    case Kind::BadLength: return fmt::format("bad sideview length: {}", text);
    case Kind::Truncated: return fmt::format("sideview command truncated at byte {}", value);
    case Kind::Column: return fmt::format("sideview column {} out of range", value);
    case Kind::TooLong: return fmt::format("sideview of {} bytes exceeds 255", value);
  }
  return text;
}

std::expected<Parsed, SideviewError> Sideview::parse_with_offsets(std::span<const uint8_t> bytes) {
  using K = SideviewError::Kind;
  if (bytes.empty()) return fail(K::BadLength, 0, "empty");
  const size_t len = bytes[0];
  if (len < 4) return fail(K::BadLength, 0, fmt::format("{} < header", len));
  if (bytes.size() < len)
    return fail(K::BadLength, 0, fmt::format("length byte {} but only {} bytes", len, bytes.size()));

  Parsed out;
  std::copy_n(bytes.begin(), 4, out.scene.header.begin());
  size_t i = 4, column = 0;
  while (i < len) {
    const uint8_t a = bytes[i];
    if (a >> 4 == kPageNibble) {
      // A page entry sets the column outright instead of adding to it, so later steps count from
      // the page's start: 0xE2 moves to column 32. As the last entry it has no effect.
      i += 2;
      if (i >= len) break;
      column = (a & 3u) * 16;
      continue;
    }
    if (i + 1 >= len) return fail(K::Truncated, i);
    column += a & 0x0F;
    if (column > 255) return fail(K::Column, 255);
    Command c{.x = uint8_t(column), .y = uint8_t(a >> 4), .id = bytes[i + 1]};
    size_t size = 2;
    if (carries_extra(c.y, c.id)) {
      if (i + 2 >= len) return fail(K::Truncated, i);
      c.has_extra = true;
      c.extra = bytes[i + 2];
      size = 3;
    }
    out.scene.commands.push_back(c);
    out.offsets.push_back(i);
    i += size;
  }
  return out;
}

std::expected<std::vector<uint8_t>, SideviewError> Sideview::encode() const {
  using K = SideviewError::Kind;
  std::vector<uint8_t> out(header.begin(), header.end());
  unsigned prev = 0;
  for (const Command& c : commands) {
    // The page number has to fit two bits, as the parser masks it with 3; column 64 would come
    // back as 0.
    if (c.x >= 64) return fail(K::Column, c.x);
    // A flag that disagrees with y and id, or a y that is no object row, would come out as bytes
    // that parse as other commands.
    if (c.y == kPageNibble || c.y > kBottomRow || c.has_extra != carries_extra(c.y, c.id))
      vl_base::fatal(fmt::format("sideview command at column {} (y {}, id {:#04x}, extra flag {}) cannot be encoded",
                                 c.x, c.y, c.id, c.has_extra));
    // The nibble reaches 15 columns forward and none back. From 5 to 37 the step of 32 needs 0xE2
    // 0x00; prev becomes 32 and the command stores 5. Going back from 20 to 18 emits 0xE1 0x00 and
    // stores 2.
    if (c.x < prev || c.x - prev > 15) {
      out.push_back(uint8_t(0xE0 | (c.x >> 4)));
      out.push_back(0x00);
      prev = c.x & 0x30u;
    }
    out.push_back(uint8_t(c.y << 4 | (c.x - prev)));
    out.push_back(c.id);
    if (c.has_extra) out.push_back(c.extra);
    prev = c.x;
  }
  if (out.size() > kMaxBytes) return fail(K::TooLong, out.size());
  out[0] = uint8_t(out.size());
  return out;
}

Grid Sideview::grid(uint8_t object_set, std::span<const uint8_t, 32> floors) const {
  const uint8_t set = std::min<uint8_t>(object_set, kSetOther);
  Grid g;
  g.width = size_t(16) * pages();

  // Floor pass: each command's column takes the pattern in force after it; a command left of
  // the cursor (a floor change included) is skipped.
  uint8_t pattern = header[2] & 0x0F;
  bool open_top = header[2] & 0x80;
  size_t k = 0;
  for (const Command& c : commands) {
    // k is the next column without a floor, and each column is filled once. After an object at
    // column 20, k is 21, so a floor change at 20 further down the list is skipped and the old
    // pattern goes on.
    if (c.x < k) continue;
    for (; k < c.x && k < Grid::kCols; ++k) fill_floor(g, k, floors, pattern, open_top);
    if (c.y == kFloorChange) {
      pattern = c.id & 0x0F;
      open_top = c.id & 0x80;
    }
    if (k < Grid::kCols) fill_floor(g, k++, floors, pattern, open_top);
  }
  // The last pattern runs on to column 63 even when the scene is narrower; the queries use width
  // to leave those columns out.
  for (; k < Grid::kCols; ++k) fill_floor(g, k, floors, pattern, open_top);

  for (const Command& c : commands) {
    if (c.y == kFloorChange) continue;
    // Tested before the row, so an item in row 15 lands in items and not in bottom_object. Items
    // leave the cells unchanged.
    if (c.has_extra) {
      g.items.push_back({c.x, c.y, c.extra});
    } else if (c.y == kBottomRow) {
      bottom_object(g, c, set);
    } else if (c.y <= kLastRow) {
      if (c.id < 0x10)
        small_object(g, c, set);
      else
        large_object(g, c, set);
    }
  }
  return g;
}

std::vector<uint8_t> Grid::standable_rows(size_t column, size_t row_begin, size_t row_end) const {
  std::vector<uint8_t> out;
  if (column >= width) return out;
  // The test for row 12 comes first because at(column, 13) would read past the last row of cells.
  for (size_t r = row_begin; r < row_end && r <= kLastRow; ++r)
    if (!blocks(at(column, r)) && (r == kLastRow || supports(at(column, r + 1)))) out.push_back(uint8_t(r));
  return out;
}

std::vector<uint8_t> Grid::open_bottom_columns(size_t col_begin, size_t col_end) const {
  std::vector<uint8_t> out;
  for (size_t c = col_begin; c < col_end && c < width; ++c)
    if (at(c, kLastRow) == Cell::Empty) out.push_back(uint8_t(c));
  return out;
}

std::vector<uint8_t> Grid::drop_pages() const {
  std::vector<uint8_t> out;
  for (uint8_t c : open_bottom_columns(0, width))
    if (out.empty() || out.back() != c >> 4) out.push_back(uint8_t(c >> 4));
  return out;
}

Result<ReadScene> read_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  auto len = rom.read_cpu(bank, addr);
  if (!len) return std::unexpected(RandoError(len.error()));
  auto offset = rom.cpu_offset(bank, addr);
  if (!offset) return std::unexpected(RandoError(offset.error()));
  // A length of 0 still reads one byte, so the parser sees it and reports the bad length instead
  // of an empty input.
  auto bytes = rom.read_slice(*offset, std::max<size_t>(*len, 1));
  if (!bytes) return std::unexpected(RandoError(bytes.error()));
  auto parsed = Sideview::parse_with_offsets(*bytes);
  if (!parsed) return std::unexpected(RandoError(parsed.error()));
  return ReadScene{std::move(parsed->scene), std::vector<uint8_t>(bytes->begin(), bytes->end())};
}

Result<FloorTable> read_floor_table(const rom::Rom& rom) {
  FloorTable t{};
  for (size_t i = 0; i < t.size(); ++i) {
    auto b = rom.read_cpu(kFloorBank, uint16_t(kFloorTableAddr + i));
    if (!b) return std::unexpected(RandoError(b.error()));
    t[i] = *b;
  }
  return t;
}

}  // namespace vl_rando::sideview
