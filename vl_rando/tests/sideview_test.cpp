// Side-view scenes: parsing with its errors, encoding with page entries and its limits, the read
// from a ROM bank, and the solidity grid under the three object sets.
#include <gtest/gtest.h>

#include <string>

#include "vl_rando/rng.hpp"
#include "vl_rando/sideview.hpp"
#include "vl_testkit/cart.hpp"

namespace vl_rando::sideview {
namespace {

using Bytes = std::vector<uint8_t>;

// Reports a parse error without stopping, since gtest's ASSERT macros need a function returning
// void. The caller then gets an empty Parsed, so the error message comes before any mismatch that
// follows from it.
Parsed parse(const Bytes& b) {
  auto p = Sideview::parse_with_offsets(b);
  if (!p) ADD_FAILURE() << p.error().message();
  return p.value_or(Parsed{});
}

Bytes encode(const Sideview& s) {
  auto e = s.encode();
  if (!e) ADD_FAILURE() << e.error().message();
  return e.value_or(Bytes{});
}

Command obj(uint8_t x, uint8_t y, uint8_t id) { return {false, 0, x, y, id}; }
Command item(uint8_t x, uint8_t y, uint8_t extra) { return {true, extra, x, y, 0x0F}; }

// The page count sits in bits 5 and 6 of the second header byte as count minus one, so 4 pages
// give 0x60. The length byte is left 0 because encode works it out.
Sideview scene(uint8_t pages, uint8_t floor, std::vector<Command> commands) {
  return {{0, uint8_t((pages - 1) << 5), floor, 0}, std::move(commands)};
}

TEST(SideviewParse, Errors) {
  Bytes overflow = {40, 0, 0, 0};  // 18 objects 15 columns apart: 270
  for (int i = 0; i < 18; ++i) overflow.insert(overflow.end(), {0x3F, 0x10});
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // Bounds come from the length byte, not from the vector: in "second command cut" the final 9 is
  // present at index 9, but L is 9, so the item starting at byte 7 has no third byte. The reported
  // position is where the command starts, not the byte that is lacking.
  const Case cases[] = {
      {"no bytes", {}, "bad sideview length: empty"},
      {"length below the header", {3}, "bad sideview length: 3 < header"},
      {"fewer bytes than the length", {10, 0, 0, 0, 0, 0, 0, 0}, "bad sideview length: length byte 10 but only 8 bytes"},
      {"id byte would be byte L", {5, 0, 0, 0, 0x30}, "sideview command truncated at byte 4"},
      {"extra byte would be byte L", {6, 0, 0, 0, 0x30, 0x0F}, "sideview command truncated at byte 4"},
      {"second command cut", {9, 0, 0, 0, 0x31, 0x0F, 7, 0x32, 0x0F, 9}, "sideview command truncated at byte 7"},
      {"column past 255", overflow, "sideview column 255 out of range"},
  };
  for (const Case& c : cases) {
    auto p = Sideview::parse_with_offsets(c.bytes);
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error().message(), c.message) << c.what;
    EXPECT_EQ(RandoError(p.error()).message(), "ROM: " + c.message) << c.what;
  }
}

TEST(SideviewParse, Scenes) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<Command> commands;
    std::vector<size_t> offsets;
  };
  // The high nibble of a first byte is the row and the low nibble the step from the previous
  // column, so 0x35 then 0x93 give columns 5 and 5 + 3 = 8. Row 14 marks a page entry: 0xE6 has
  // low bits 2, setting column 32, and 0xF2 then lands on 34. Page entries yield no command, so
  // the offsets skip them, as in {4, 8}.
  const Case cases[] = {
      {"header only", {4, 0x60, 0x81, 0x07}, {}, {}},
      {"page entry whose second byte would be byte L", {5, 0, 0, 0, 0xE1}, {}, {}},
      {"deltas add up", {8, 0, 0, 0, 0x35, 0x10, 0x93, 0x21}, {obj(5, 3, 0x10), obj(8, 9, 0x21)}, {4, 6}},
      {"a page entry sets the column from its two low bits",
       {10, 0, 0, 0, 0x3F, 0x10, 0xE6, 0x55, 0xF2, 0x50},
       {obj(15, 3, 0x10), obj(34, 15, 0x50)},
       {4, 8}},
      {"two page entries in a row", {10, 0, 0, 0, 0xE3, 0x00, 0xE1, 0x00, 0x21, 0x10}, {obj(17, 2, 0x10)}, {8}},
      {"item carries a third byte, a floor change with id $0F does not",
       {9, 0, 0, 0, 0xD2, 0x0F, 0x31, 0x0F, 0x07},
       {obj(2, 13, 0x0F), item(3, 3, 7)},
       {4, 6}},
      {"a bottom-row $0F carries one too", {7, 0, 0, 0, 0xF0, 0x0F, 0x12}, {{true, 0x12, 0, 15, 0x0F}}, {4}},
      {"bytes past L are ignored", {6, 0, 0, 0, 0x10, 0x20, 0x31}, {obj(0, 1, 0x20)}, {4}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.bytes);
    EXPECT_EQ(p.scene.commands, c.commands) << c.what;
    EXPECT_EQ(p.offsets, c.offsets) << c.what;
    EXPECT_TRUE(std::equal(p.scene.header.begin(), p.scene.header.end(), c.bytes.begin())) << c.what;
  }
  // A scene of only a header encodes back to itself.
  EXPECT_EQ(encode(parse({4, 0x60, 0x81, 0x07}).scene), (Bytes{4, 0x60, 0x81, 0x07}));
}

TEST(SideviewEncode, PageEntriesAndLimits) {
  // Columns 20 and then 18: a page entry before each.
  EXPECT_EQ(encode(scene(2, 0, {obj(20, 3, 0x10), obj(18, 5, 0x21)})),
            (Bytes{12, 0x20, 0, 0, 0xE1, 0x00, 0x34, 0x10, 0xE1, 0x00, 0x52, 0x21}));
  // 15 columns on need none, 16 do; an item keeps its third byte; the length byte is recomputed.
  Sideview s = scene(4, 3, {obj(0, 1, 0x10), obj(15, 1, 0x10), item(31, 9, 4), obj(40, 13, 0x0F)});
  // A stale length must not survive encoding. The result starts with 15: 4 header bytes, three
  // plain commands of 2, one item of 3 and a page entry of 2. Column 31 is 16 past 15, so the
  // entry moves to 16 and the item stores the remaining 15 as 0x9F.
  s.header[0] = 99;
  EXPECT_EQ(encode(s), (Bytes{15, 0x60, 3, 0, 0x10, 0x10, 0x1F, 0x10, 0xE1, 0x00, 0x9F, 0x0F, 4, 0xD9, 0x0F}));

  // Column 63 is the last of four 16-column pages. The error names 64, so the object at 63 was
  // accepted, although the header here gives the scene one page.
  auto column = scene(1, 0, {obj(63, 0, 0x10), obj(64, 0, 0x10)}).encode();
  ASSERT_FALSE(column);
  EXPECT_EQ(column.error().message(), "sideview column 64 out of range");

  Sideview full = scene(1, 0, std::vector<Command>(126, obj(0, 1, 0x10)));  // 4 + 252 bytes
  auto too_long = full.encode();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "sideview of 256 bytes exceeds 255");
  full.commands.pop_back();
  EXPECT_EQ(encode(full).size(), 254u);
}

TEST(SideviewEncode, CommandsThatCannotBeEncodedAreBrokenInvariants) {
  const Command bad[] = {
      {true, 5, 3, 2, 0x10},    // an extra byte on an id that carries none
      {true, 5, 3, 13, 0x0F},   // on a floor change
      {false, 0, 3, 2, 0x0F},   // an item without its extra byte
      {false, 0, 3, 14, 0x10},  // row 14 is a page entry
  };
  // Limits such as the column and the total size come back as errors, but a malformed Command ends
  // the process with code 101. EXPECT_EXIT runs the statement in a child process, so the loop goes
  // on to the next command.
  for (const Command& c : bad)
    EXPECT_EXIT((void)scene(1, 0, {c}).encode(), testing::ExitedWithCode(101), "cannot be encoded") << int(c.y);
}

TEST(SideviewEncode, RandomScenesRoundTrip) {
  rng::Rng r = rng::Rng::from_seed(38);
  for (int round = 0; round < 300; ++round) {
    Sideview s = scene(uint8_t(r.range(1, 4)), uint8_t(r.index(256)), {});
    s.header[3] = uint8_t(r.index(256));
    // The worst case is a page entry of 2 bytes plus an item of 3 for each command: 4 + 40 * 5 =
    // 204 bytes, which still fits the length byte.
    const size_t n = r.index(41);  // at most 40 commands of 5 bytes
    for (size_t i = 0; i < n; ++i) {
      // Row 14 is left out because its first byte would read back as a page entry. Rows 13 and 15
      // stay in, since they change how the id is interpreted.
      constexpr uint8_t kRows[] = {0, 1, 5, 9, 12, 13, 15};
      Command c = obj(uint8_t(r.index(64)), kRows[r.index(std::size(kRows))], uint8_t(r.chance(1, 4) ? 0x0F : r.index(256)));
      // Decided from the finished id, because the plain random draw can also give 0x0F. A mismatch
      // here would make encode end the test process, as the invariant test shows.
      c.has_extra = c.y != 13 && c.id == 0x0F;
      if (c.has_extra) c.extra = uint8_t(r.index(256));
      s.commands.push_back(c);
    }
    const Bytes bytes = encode(s);
    const Parsed back = parse(bytes);
    EXPECT_EQ(back.scene.commands, s.commands) << round;
    // Compared apart from the rest of the header: s still has length 0, while the parsed scene
    // carries the encoded length.
    EXPECT_EQ(back.scene.header[0], bytes.size());
    EXPECT_TRUE(std::equal(s.header.begin() + 1, s.header.end(), back.scene.header.begin() + 1));
    EXPECT_EQ(encode(back.scene), bytes) << round;
  }
}

// ---------------------------------------------------------------------------------------------
// The grid

constexpr FloorTable kFloors = {
    0x60, 0x02,  // 0: rows 0-1 and 11
    0x00, 0x06,  // 1: rows 10-11
    0x7E, 0x7E,  // 2: rows 0-11
    0x81, 0x81,  // 3: unused bits only
};

char symbol(Cell c) {
  switch (c) {
    case Cell::Empty: return '.';
    case Cell::Solid: return '#';
    case Cell::Breakable: return 'B';
    case Cell::SolidAlt: return 'S';
    case Cell::Passable: return '=';
    case Cell::Hazard: return '^';
  }
  return '?';
}

// Columns [x0, x1) of a row as text.
std::string row(const Grid& g, size_t y, size_t x0 = 0, size_t x1 = 16) {
  std::string s;
  for (size_t x = x0; x < x1; ++x) s += symbol(g.at(x, y));
  return s;
}
// Rows [y0, y1) of a column as text, top first.
std::string column(const Grid& g, size_t x, size_t y0 = 0, size_t y1 = 13) {
  std::string s;
  for (size_t y = y0; y < y1; ++y) s += symbol(g.at(x, y));
  return s;
}

TEST(SideviewGrid, FloorPass) {
  // Pattern bits give rows 0-11, row 12 is always solid, unused bits do nothing.
  EXPECT_EQ(column(scene(1, 0, {}).grid(0, kFloors), 0), "##.........##");
  EXPECT_EQ(column(scene(1, 1, {}).grid(0, kFloors), 5), "..........###");
  EXPECT_EQ(column(scene(1, 3, {}).grid(0, kFloors), 5), "............#");
  // The low bits of 0x82 choose floor 2 and its top bit clears rows 0 and 1, which that floor's
  // pattern would fill.
  EXPECT_EQ(column(scene(1, 0x82, {}).grid(0, kFloors), 5), "..###########");  // open top
  // A change applies from its own column; the grid is 64 columns whatever the width.
  const Grid g = scene(1, 0, {obj(4, 13, 0x01), obj(6, 13, 0x82)}).grid(0, kFloors);
  EXPECT_EQ(g.width, 16u);
  // Columns 0-3 keep floor 0, 4-5 use floor 1 with nothing at the top, and from 6 on floor 2
  // applies with its top open. Row 0 therefore looks the same across the second change, and row 2
  // at columns 60-63 is what shows floor 2 reaching the end of the grid.
  EXPECT_EQ(row(g, 0, 0, 8), "####....");
  EXPECT_EQ(row(g, 1, 0, 8), "####....");
  EXPECT_EQ(row(g, 10, 0, 8), "....####");
  EXPECT_EQ(row(g, 2, 60, 64), "####");
  // A change at the column of the object before it is skipped.
  const Grid skip = scene(1, 0, {obj(4, 3, 0x05), obj(4, 13, 0x01)}).grid(0, kFloors);
  // Floor 1 would fill row 10 and clear row 0 from column 4. Neither happens, so floor 0 stays in
  // force after the skipped change too.
  EXPECT_EQ(row(skip, 10, 0, 8), "........");
  EXPECT_EQ(row(skip, 0, 0, 8), "########");
  EXPECT_EQ(scene(3, 0, {}).grid(0, kFloors).width, 48u);
}

TEST(SideviewGrid, ObjectsBySet) {
  // Floor 2 fills rows 0-11 (to show what is cut out), floor 3 only row 12 (what is added).
  struct Case {
    const char* what;
    Command c;
    uint8_t set, floor;
    size_t y;            // rows y and y + 1 shown, columns 0-15
    const char* rows[2];
  };
  // Set 0 is the palace, 1 the Great Palace and 2 the other scenes. The low nibble of the larger
  // ids is the extent minus one: $75 covers 6 columns, 2 to 7, and vertical $B3 covers rows 5-8,
  // so its case looks at row 8 and the untouched row 9. Lava from $12 is checked at rows 9 and 10
  // to catch its upper edge.
  const Case cases[] = {
      {"$75 palace: two rows Empty", obj(2, 5, 0x75), 0, 2, 5, {"##......########", "##......########"}},
      {"$75 other: one row Solid", obj(2, 5, 0x75), 2, 3, 5, {"..######........", "................"}},
      {"$75 Great Palace: one row Solid", obj(2, 5, 0x75), 1, 3, 5, {"..######........", "................"}},
      {"$93 palace: two rows Passable", obj(2, 5, 0x93), 0, 3, 5, {"..====..........", "..====.........."}},
      {"$43 palace: SolidAlt", obj(2, 5, 0x43), 0, 3, 5, {"..SSSS..........", "................"}},
      {"$63 Great Palace: SolidAlt", obj(2, 5, 0x63), 1, 3, 5, {"..SSSS..........", "................"}},
      {"$63 palace: two rows Solid", obj(2, 5, 0x63), 0, 3, 5, {"..####..........", "..####.........."}},
      {"$21 palace: Breakable", obj(2, 5, 0x21), 0, 3, 5, {"..BB............", "................"}},
      {"$B1 Great Palace: two rows Breakable", obj(2, 5, 0xB1), 1, 3, 5, {"..BB............", "..BB............"}},
      {"$B1 other: two rows Solid", obj(2, 5, 0xB1), 2, 3, 5, {"..##............", "..##............"}},
      {"$B3 palace: vertical Empty", obj(2, 5, 0xB3), 0, 2, 8, {"##.#############", "################"}},
      {"$D3 Great Palace: vertical Empty", obj(2, 5, 0xD3), 1, 2, 5, {"##.#############", "##.#############"}},
      {"$D3 other: vertical Solid", obj(2, 5, 0xD3), 2, 3, 8, {"..#.............", "................"}},
      {"bottom $12 palace: a gap all the way up", obj(2, 15, 0x12), 0, 0, 11, {"##...###########", "##...###########"}},
      {"bottom $12 Great Palace: lava rows 10-12", obj(2, 15, 0x12), 1, 0, 9, {"................", "..^^^..........."}},
      {"bottom $22 palace: lava rows 11-12", obj(2, 15, 0x22), 0, 0, 10, {"................", "##^^^###########"}},
      {"bottom $62: nothing", obj(2, 15, 0x62), 0, 0, 11, {"################", "################"}},
      {"small 6 Great Palace: column Empty", obj(3, 7, 0x06), 1, 0, 0, {"###.############", "###.############"}},
      {"small 6 palace: nothing drawn", obj(3, 7, 0x06), 0, 0, 0, {"################", "################"}},
      {"an item draws nothing", item(3, 0, 1), 1, 0, 0, {"################", "################"}},
  };
  for (const Case& c : cases) {
    const Grid g = scene(4, c.floor, {c.c}).grid(c.set, kFloors);
    EXPECT_EQ(row(g, c.y), c.rows[0]) << c.what;
    EXPECT_EQ(row(g, c.y + 1), c.rows[1]) << c.what;
  }
}

TEST(SideviewGrid, Records) {
  const std::vector<Command> cs = {obj(1, 3, 0x05), obj(2, 3, 0x06), item(4, 9, 3), obj(5, 15, 0x50),
                                   obj(9, 15, 0x5F), obj(10, 13, 0x0F), item(11, 15, 8), obj(12, 4, 0x07)};
  struct Case {
    uint8_t set;
    std::vector<uint8_t> small;
  };
  // Ids 5 and 6 count as small objects in set 0, id 5 alone in set 1 and neither in set 2; id 7 is
  // recorded in no set. Items and the elevator must come out the same for the three sets.
  for (const Case& c : {Case{0, {1, 2}}, Case{1, {1}}, Case{2, {}}}) {
    const Grid g = scene(1, 0, cs).grid(c.set, kFloors);
    EXPECT_EQ(g.small_object_columns, c.small) << int(c.set);
    // The $0F at row 13, column 10, is a floor change, so it is missing from the items, while the
    // bottom-row one at column 11 is kept.
    EXPECT_EQ(g.items, (std::vector<GridItem>{{4, 9, 3}, {11, 15, 8}}));
    EXPECT_EQ(g.elevator, 9);  // the last one
  }
  EXPECT_EQ(scene(1, 0, {}).grid(0, kFloors).elevator, std::nullopt);

  // Objects reaching past column 63 or row 12 are cut there.
  const Grid cut = scene(4, 3, {obj(62, 3, 0x15), obj(20, 11, 0xD5), obj(63, 12, 0x61)}).grid(2, kFloors);
  // $15 at column 62 is six cells wide and would run to column 67; 62 and 63 are drawn.
  EXPECT_EQ(row(cut, 3, 58, 64), "....##");
  EXPECT_EQ(column(cut, 20, 10), ".##");
  EXPECT_EQ(row(cut, 12, 60, 64), "####");
}

TEST(SideviewGrid, Queries) {
  // Two pages: a gap at columns 4-5 (page 0) and 20 (page 1), a Passable column 26, a platform.
  const Grid g = scene(2, 0, {obj(4, 15, 0x11), obj(20, 15, 0x10), obj(26, 12, 0x90), obj(8, 6, 0x10)}).grid(0, kFloors);
  EXPECT_EQ(g.open_bottom_columns(0, 64), (std::vector<uint8_t>{4, 5, 20}));
  EXPECT_EQ(g.open_bottom_columns(5, 21), (std::vector<uint8_t>{5, 20}));
  EXPECT_EQ(g.drop_pages(), (std::vector<uint8_t>{0, 1}));
  // A row is listed when its cell is clear and the one below is solid: the platform at row 6 gives
  // 5, and floor 0's solid row 11 gives 10.
  EXPECT_EQ(g.standable_rows(8, 0, 13), (std::vector<uint8_t>{5, 10}));
  EXPECT_EQ(g.standable_rows(8, 6, 13), (std::vector<uint8_t>{10}));
  EXPECT_EQ(g.standable_rows(4, 0, 13), (std::vector<uint8_t>{12}));  // a clear bottom row counts
  EXPECT_EQ(g.standable_rows(26, 0, 13), (std::vector<uint8_t>{10, 12}));  // Passable: no gap
  EXPECT_EQ(g.standable_rows(32, 0, 13), (std::vector<uint8_t>{}));   // past the width
  // A page with many open columns is listed once; open columns past the width do not count.
  const Grid wide = scene(1, 0, {obj(0, 15, 0x1F), obj(16, 15, 0x1F)}).grid(0, kFloors);
  EXPECT_EQ(wide.drop_pages(), (std::vector<uint8_t>{0}));
  EXPECT_EQ(wide.open_bottom_columns(10, 20).size(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Reading from the ROM

TEST(SideviewRead, FromBanks) {
  const Bytes bytes = {8, 0x20, 0, 0, 0x35, 0x10, 0x93, 0x21};
  vl_testkit::cart::Cart c;
  c.put(4, 0x8A00, bytes);
  c.put_fixed(0xC100, bytes);
  c.put(4, 0x8B00, {0x00});
  c.put(4, 0x8B10, {0x06, 0, 0, 0, 0x30, 0x0F});
  // The length byte 0x10 asks for 16 bytes. In bank 7, $FFFC is PRG offset 0x1C000 + 0x3FFC =
  // 0x1FFFC, four bytes before the end at 0x20000.
  c.put_fixed(0xFFFC, {0x10, 0, 0, 0});
  Bytes body = c.prg();
  // The body continues past the PRG with 0x20000 zero bytes, so the read at $FFFC has bytes after
  // it and must be refused by the PRG limit, not by the end of the body.
  body.resize(body.size() + 0x20000);
  auto rom = rom::Rom::from_body(body);
  ASSERT_TRUE(rom);

  // Addresses from $C000 up belong to the fixed bank, so banks 4 and 0 must read the same scene at
  // $C100.
  for (auto [bank, addr] : {std::pair<uint8_t, uint16_t>{4, 0x8A00}, {4, 0xC100}, {0, 0xC100}}) {
    auto s = read_at(*rom, bank, addr);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->raw, bytes);
    EXPECT_EQ(s->scene.commands, (std::vector<Command>{obj(5, 3, 0x10), obj(8, 9, 0x21)}));
  }
  struct Case {
    uint8_t bank;
    uint16_t addr;
    std::string message;
  };
  const Case cases[] = {
      {8, 0x8A00, "ROM: bank 8 does not exist (PRG has 8 banks)"},
      {4, 0x7FFF, "ROM: $7FFF is not a PRG address"},
      {4, 0x8B00, "ROM: bad sideview length: 0 < header"},  // a length byte of 0 reads one byte
      {4, 0x8B10, "ROM: sideview command truncated at byte 4"},
      {7, 0xFFFC, "ROM: PRG range 0x1FFFC+16 out of range"},
  };
  for (const Case& k : cases) {
    auto s = read_at(*rom, k.bank, k.addr);
    ASSERT_FALSE(s) << k.message;
    EXPECT_EQ(s.error().message(), k.message);
    EXPECT_EQ(s.error().kind, RandoError::Kind::Rom);
  }
}

}  // namespace
}  // namespace vl_rando::sideview
