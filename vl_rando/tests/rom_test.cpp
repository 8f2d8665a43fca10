/*
 * Tests the ROM image that the passes share. A body is split into PRG and CHR, and a bank with a
 * CPU address is translated to a PRG offset, with $C000 and up going to the last bank. A write is
 * checked against its bounds, then compared with the owner of each byte, and then claims those
 * bytes for the writer set beforehand; conflicts are recorded without refusing the write.
 * Allocation hands out free ranges by writer and bank, and neither writes nor claims. Most tests
 * run tables of cases against a synthetic body.
 */
#include "vl_rando/rom.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <variant>

namespace vl_rando::rom {
namespace {

// Whole body sizes, named after their PRG part: 0x20000 or 0x40000 bytes of PRG, followed by
// 0x20000 of CHR in both.
constexpr size_t k128 = 0x40000, k256 = 0x60000;

// A synthetic body: every byte differs from its neighbours.
std::vector<uint8_t> body(size_t size) {
  std::vector<uint8_t> b(size);
  // The shifted terms tell equal positions in different pages apart: b[0] is 0 and b[0x100] is 1.
  // Without i >> 16, bytes 0x10000 apart would be the same and a read from the wrong bank could
  // pass.
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + (i >> 8) + (i >> 16));
  return b;
}

Rom rom(size_t size = k128) {
  auto r = Rom::from_body(body(size));
  if (!r) ADD_FAILURE() << r.error().message();
  return *r;
}

TEST(Rom, FromBody) {
  // The sizes must match exactly. The last one is 16 bytes too long, as a body with its iNES
  // header still attached would be.
  const std::pair<size_t, const char*> bad[] = {
      {0, "unexpected ROM body size 0 (want 262144 or 393216)"},
      {k128 - 1, "unexpected ROM body size 262143 (want 262144 or 393216)"},
      {k128 + 16, "unexpected ROM body size 262160 (want 262144 or 393216)"},
  };
  for (const auto& [size, text] : bad) {
    auto r = Rom::from_body(body(size));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), text);
  }
  Rom small = rom(k128);
  EXPECT_EQ(small.prg.size(), 0x20000u);
  EXPECT_EQ(small.chr.size(), 0x20000u);
  // CHR begins right after PRG, at 0x20000 in the small body and 0x40000 in the big one.
  EXPECT_EQ(small.chr[0], body(k128)[0x20000]);
  EXPECT_TRUE(small.expansion_free.banks.empty());
  EXPECT_EQ(small.pools.size(), 6u);  // shared, the hooks' bytes, asm_features, overworld, hints, palaces
  Rom big = rom(k256);
  EXPECT_EQ(big.banks(), 16u);
  EXPECT_EQ(big.chr[0], body(k256)[0x40000]);
  ASSERT_EQ(big.expansion_free.banks.size(), 7u);
  // Banks 8 to 14 are free from end to end. Bank 15 is not among them because it is the one seen
  // at $C000 in this size. The end of a span is exclusive.
  for (uint8_t bank = 8; bank <= 14; ++bank)
    EXPECT_EQ(big.expansion_free.banks[bank], (std::vector<Span>{{0x8000, 0xC000}})) << int(bank);
}

TEST(Rom, Reads) {
  using Expect = std::variant<uint32_t, const char*>;  // PRG offset read, or the error
  struct Case {
    const char* name;
    size_t size;
    std::function<Result<uint8_t>(const Rom&)> read;
    Expect expect;
  };
  // For $C000 and up the bank argument does not matter, even a missing bank 200: $C123 is 0x20000
  // - 0x4000 + 0x123 = 0x1C123. With 256 KiB the same window moves to 0x3C000. Below $C000 the
  // bank counts and has to exist.
  const Case cases[] = {
      {"fixed bank from bank 3", k128, [](const Rom& r) { return r.read_cpu(3, 0xC123); }, 0x1C123u},
      {"fixed bank from bank 0", k128, [](const Rom& r) { return r.read_cpu(0, 0xC123); }, 0x1C123u},
      {"fixed bank ignores a missing bank", k128, [](const Rom& r) { return r.read_cpu(200, 0xFFFF); }, 0x1FFFFu},
      {"fixed bank of 256 KiB", k256, [](const Rom& r) { return r.read_cpu(0, 0xC000); }, 0x3C000u},
      {"switchable bank", k128, [](const Rom& r) { return r.read_cpu(2, 0x8001); }, 0x8001u},
      {"last switchable byte", k128, [](const Rom& r) { return r.read_cpu(6, 0xBFFF); }, 0x1BFFFu},
      {"bank 8 of 8", k128, [](const Rom& r) { return r.read_cpu(8, 0x8000); },
       "bank 8 does not exist (PRG has 8 banks)"},
      {"bank 15 of 16", k256, [](const Rom& r) { return r.read_cpu(15, 0xBFFF); }, 0x3FFFFu},
      {"below $8000", k128, [](const Rom& r) { return r.read_cpu(0, 0x7FFF); }, "$7FFF is not a PRG address"},
      {"zero page", k128, [](const Rom& r) { return r.read_cpu(0, 0x0012); }, "$0012 is not a PRG address"},
      {"read last", k128, [](const Rom& r) { return r.read(0x1FFFF); }, 0x1FFFFu},
      {"read past", k128, [](const Rom& r) { return r.read(0x20000); }, "PRG offset 0x20000 out of range"},
  };
  const std::vector<uint8_t> b128 = body(k128), b256 = body(k256);
  const Rom r128 = rom(k128), r256 = rom(k256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.read(c.size == k128 ? r128 : r256);
    if (auto* offset = std::get_if<uint32_t>(&c.expect)) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The expected byte is taken from the body by offset, so the table states where a read lands
      // and not what value is there.
      EXPECT_EQ(*got, (c.size == k128 ? b128 : b256)[*offset]);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), std::get<const char*>(c.expect));
    }
  }
  auto offset = r128.cpu_offset(5, 0xBAE7);
  ASSERT_TRUE(offset.has_value());
  // Bank 5 starts at 5 * 0x4000 = 0x14000, and $BAE7 lies 0x3AE7 into its window, together
  // 0x17AE7.
  EXPECT_EQ(*offset, 0x17AE7u);
}

TEST(Rom, ReadSlice) {
  const Rom r = rom();
  // An empty slice is allowed exactly at the end. The last two cases would pass a check that adds
  // offset and length without care: 0xFFFFFFFF + 2 wraps to 1 in 32 bits, and 0x10 plus the
  // largest size wraps to 15 in 64 bits.
  const std::tuple<uint32_t, size_t, const char*> cases[] = {
      {0x1FFFF, 1, nullptr},
      {0x20000, 0, nullptr},
      {0x1FFFF, 2, "PRG range 0x1FFFF+2 out of range"},
      {0, 0x20001, "PRG range 0x0+131073 out of range"},
      {0xFFFFFFFF, 2, "PRG range 0xFFFFFFFF+2 out of range"},
      {0x10, std::numeric_limits<size_t>::max(), "PRG range 0x10+18446744073709551615 out of range"},
  };
  for (const auto& [offset, len, error] : cases) {
    auto got = r.read_slice(offset, len);
    if (error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->size(), len);
    }
  }
}

TEST(Rom, Writes) {
  struct Case {
    const char* name;
    std::function<Result<void>(Rom&)> write;
    std::optional<uint32_t> offset;  // where the two bytes 0xA1 0xA2 land
    const char* error;
  };
  const uint8_t two[] = {0xA1, 0xA2};
  // A CPU write must stay inside its 16 KiB window, because the byte after $BFFF belongs to the
  // fixed bank and not to the next PRG offset. The window is tested before the bank, so bank 9 at
  // $BFFF reports the crossing.
  const Case cases[] = {
      {"crosses the switchable window", [&](Rom& r) { return r.write_cpu(2, 0xBFFF, two); }, {},
       "write at $BFFF+2 crosses the bank window"},
      {"ends the switchable window", [&](Rom& r) { return r.write_cpu(2, 0xBFFE, two); }, 0xBFFEu, nullptr},
      {"crosses the end of memory", [&](Rom& r) { return r.write_cpu(0, 0xFFFF, two); }, {},
       "write at $FFFF+2 crosses the bank window"},
      {"ends the fixed window", [&](Rom& r) { return r.write_cpu(0, 0xFFFE, two); }, 0x1FFFEu, nullptr},
      {"window is checked before the bank", [&](Rom& r) { return r.write_cpu(9, 0xBFFF, two); }, {},
       "write at $BFFF+2 crosses the bank window"},
      {"missing bank", [&](Rom& r) { return r.write_cpu(9, 0x8000, two); }, {},
       "bank 9 does not exist (PRG has 8 banks)"},
      {"not PRG", [&](Rom& r) { return r.write_cpu(0, 0x6000, two); }, {}, "$6000 is not a PRG address"},
      {"offset write", [&](Rom& r) { return r.write(0x1FFFE, two); }, 0x1FFFEu, nullptr},
      {"offset write past the end", [&](Rom& r) { return r.write(0x1FFFF, two); }, {},
       "PRG write 0x1FFFF+2 out of range"},
      {"offset write far past", [&](Rom& r) { return r.write(0xFFFFFFFF, two); }, {},
       "PRG write 0xFFFFFFFF+2 out of range"},
      {"CHR write past the end", [&](Rom& r) { return r.write_chr(0x1FFFF, two); }, {},
       "CHR write 0x1FFFF+2 out of range"},
  };
  const Rom fresh = rom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own copy, so ownership from one write cannot show up in the next.
    Rom r = fresh.clone();
    r.set_writer("start");
    auto got = c.write(r);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      // A refused write leaves nothing behind: neither bytes nor owner tags may change, even where
      // the first of the two bytes would have fitted.
      EXPECT_EQ(r.prg, fresh.prg);
      EXPECT_EQ(r.chr, fresh.chr);
      EXPECT_EQ(r.prg_owner, fresh.prg_owner);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(r.prg[*c.offset], 0xA1);
      EXPECT_EQ(r.prg[*c.offset + 1], 0xA2);
      EXPECT_EQ(r.write_runs(), (std::vector<WriteRun>{{"start", *c.offset, 2, false}}));
    }
  }
  Rom r = fresh.clone();
  r.set_writer("cosmetic");
  ASSERT_TRUE(r.write_chr(0x1FFFE, two).has_value());
  EXPECT_EQ(r.chr[0x1FFFF], 0xA2);
  // The last member tells CHR runs from PRG runs, since both count offsets from 0.
  EXPECT_EQ(r.write_runs(), (std::vector<WriteRun>{{"cosmetic", 0x1FFFE, 2, true}}));
}

// A write by one writer: at a CPU address of a bank, or at a CHR offset.
struct Step {
  const char* writer;  // nullptr: no current writer
  int bank;            // -1: CHR, `addr` is the offset
  uint32_t addr;
  size_t len = 1;
};

TEST(Rom, Conflicts) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> conflicts;
  };
  // A byte conflicts when another writer already owns it, unless that pair is allowed there in
  // that order. In "just past the allowance" the write covers 0x17AEE and 0x17AEF, and only the
  // second is outside. In the Great Palace case items takes 0x17EFF, palaces takes it back and is
  // reported, and items may then follow again without a report: a conflicting write still becomes
  // the owner.
  const Case cases[] = {
      {"own bytes", {{"start", 5, 0x9000, 4}, {"start", 5, 0x9000, 4}}, {}},
      {"spells after start on the spells-known bytes", {{"start", 5, 0xBAE7, 8}, {"spells", 5, 0xBAE7, 8}}, {}},
      {"start after spells there",
       {{"spells", 5, 0xBAE7}, {"start", 5, 0xBAE7}},
       {"PRG byte 0x17AE7 written by spells and then by start"}},
      {"just past the allowance",
       {{"start", 5, 0xBAEE, 2}, {"spells", 5, 0xBAEE, 2}},
       {"PRG byte 0x17AEF written by start and then by spells"}},
      {"the same area in another bank",
       {{"start", 4, 0xBAE7}, {"spells", 4, 0xBAE7}},
       {"PRG byte 0x13AE7 written by start and then by spells"}},
      {"stats after spells on the cost table", {{"spells", 0, 0x8D7B, 0x40}, {"stats", 0, 0x8D7B, 0x40}}, {}},
      {"items inside palace space", {{"palaces", 4, 0x83DC, 0x2D}, {"items", 4, 0x83DC, 0x2D}}, {}},
      {"order matters inside Great Palace space",
       {{"palaces", 5, 0xBDA1}, {"items", 5, 0xBEFF}, {"palaces", 5, 0xBEFF}, {"items", 5, 0xBEFF}},
       {"PRG byte 0x17EFF written by items and then by palaces"}},
      {"items outside palace space",
       {{"palaces", 4, 0x83DB, 2}, {"items", 4, 0x83DB, 2}},
       {"PRG byte 0x103DB written by palaces and then by items"}},
      {"items in the hints pool of bank 4",
       {{"palaces", 4, 0x9FC0}, {"items", 4, 0x9FC0}},
       {"PRG byte 0x11FC0 written by palaces and then by items"}},
      {"ascending order inside one write",
       {{"start", 1, 0x8001}, {"spells", 1, 0x8000}, {"items", 1, 0x8000, 2}},
       {"PRG byte 0x4000 written by spells and then by items", "PRG byte 0x4001 written by start and then by items"}},
      {"offset zero", {{"start", 0, 0x8000}, {"items", 0, 0x8000}}, {"PRG byte 0x0 written by start and then by items"}},
      {"fixed bank", {{"start", 0, 0xC000}, {"items", 3, 0xC000}},
       {"PRG byte 0x1C000 written by start and then by items"}},
      {"CHR", {{"start", -1, 0x10}, {"cosmetic", -1, 0x10}}, {"CHR byte 0x10 written by start and then by cosmetic"}},
      {"CHR is not PRG", {{"start", -1, 0x17AE7}, {"spells", -1, 0x17AE7}},
       {"CHR byte 0x17AE7 written by start and then by spells"}},
      {"no writer leaves bytes unowned", {{nullptr, 2, 0x8000, 4}, {"items", 2, 0x8000, 4}}, {}},
      {"no writer keeps the old owner", {{"start", 2, 0x8000}, {nullptr, 2, 0x8000}, {"items", 2, 0x8000}},
       {"PRG byte 0x8000 written by start and then by items"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rom r = rom();
    for (const Step& s : c.steps) {
      if (s.writer) {
        r.set_writer(s.writer);
      } else {
        // Tag 0 means nobody. Such a write changes the bytes but neither claims them nor checks
        // their owner, so an earlier owner stays on record.
        r.writer = 0;
      }
      // The same value is written every time, which shows that conflicts depend on ownership and
      // not on whether a byte really changed.
      std::vector<uint8_t> data(s.len, 0xEE);
      auto w = s.bank < 0 ? r.write_chr(s.addr, data) : r.write_cpu(uint8_t(s.bank), uint16_t(s.addr), data);
      ASSERT_TRUE(w.has_value()) << w.error().message();
    }
    std::vector<std::string> got;
    for (const WriteConflict& w : r.conflicts) got.push_back(w.message());
    EXPECT_EQ(got, c.conflicts);
  }
}

TEST(Rom, ConflictDetails) {
  Rom r = rom();
  r.set_writer("start");
  // All 100 bytes are taken over, but the list stops at its limit. The last entry kept is offset
  // 63, so the first 64 conflicts survive and later ones are dropped.
  ASSERT_TRUE(r.write(0, std::vector<uint8_t>(100, 1)).has_value());
  r.set_writer("items");
  ASSERT_TRUE(r.write(0, std::vector<uint8_t>(100, 2)).has_value());
  ASSERT_EQ(r.conflicts.size(), kMaxConflicts);
  EXPECT_EQ(r.conflicts.back(), (WriteConflict{"start", "items", 63, false}));
  ASSERT_TRUE(r.write(200, std::vector<uint8_t>(1, 2)).has_value());
  EXPECT_EQ(r.conflicts.size(), kMaxConflicts);

  // A tag without a name shows as "?".
  Rom q = rom();
  // Tag 9 was never handed out, which the public calls would not produce; the message must still
  // be built without reading past the writer list.
  q.prg_owner[5] = 9;
  q.set_writer("hints");
  ASSERT_TRUE(q.write(5, std::vector<uint8_t>{0}).has_value());
  ASSERT_EQ(q.conflicts.size(), 1u);
  EXPECT_EQ(q.conflicts[0].message(), "PRG byte 0x5 written by ? and then by hints");
}

TEST(Rom, SharedWriteAllowed) {
  // Each allowance is tested on its first and last byte and just outside. The cost table's 0x40
  // bytes, for example, run from 0x0D7B to 0x0DBA, so 0x0DBB is refused. Writer names have to
  // match in full, the order is fixed, and the same offset in CHR gets no allowance.
  const std::tuple<Area, uint32_t, const char*, const char*, bool> cases[] = {
      {Area::Prg, 0x17AE7, "start", "spells", true},
      {Area::Prg, 0x17AEE, "start", "spells", true},
      {Area::Prg, 0x17AEF, "start", "spells", false},
      {Area::Prg, 0x17AE6, "start", "spells", false},
      {Area::Prg, 0x17AE7, "spells", "start", false},
      {Area::Chr, 0x17AE7, "start", "spells", false},
      {Area::Prg, 0x0D7B, "spells", "stats", true},
      {Area::Prg, 0x0DBA, "spells", "stats", true},
      {Area::Prg, 0x0DBB, "spells", "stats", false},
      {Area::Prg, 0x0D7B, "stats", "spells", false},
      {Area::Prg, 0x103DC, "palaces", "items", true},
      {Area::Prg, 0x10408, "palaces", "items", true},
      {Area::Prg, 0x10409, "palaces", "items", false},
      {Area::Prg, 0x17DA1, "palaces", "items", true},
      {Area::Prg, 0x17EFF, "palaces", "items", true},
      {Area::Prg, 0x17F00, "palaces", "items", false},
      {Area::Prg, 0x103DC, "items", "palaces", false},
      {Area::Prg, 0x103DC, "palaces", "item", false},
      {Area::Chr, 0x103DC, "palaces", "items", false},
  };
  for (const auto& [area, offset, earlier, later, allowed] : cases)
    EXPECT_EQ(shared_write_allowed(area, offset, earlier, later), allowed)
        << offset << " " << earlier << " -> " << later;
}

TEST(Rom, RangeCoverage) {
  // The end address is exclusive. Offsets are accepted without knowing the PRG size, so a
  // fixed-bank range covers two places: $D39A is 0x139A into the bank, at 0x1C000 + 0x139A or
  // 0x3C000 + 0x139A. A range in a switchable bank covers one, which is why 0x3BAE7, the same
  // address in bank 14, is refused for bank 5.
  const std::tuple<uint8_t, uint32_t, uint32_t, uint32_t, bool> cases[] = {
      {7, 0xD39A, 0xD3CA, 0x1D39A, true},  // fixed bank of a 128 KiB PRG
      {7, 0xD39A, 0xD3CA, 0x3D39A, true},  // ... and of a 256 KiB one
      {7, 0xD39A, 0xD3CA, 0x3D3C9, true},
      {7, 0xD39A, 0xD3CA, 0x1D3CA, false},
      {7, 0xD39A, 0xD3CA, 0x1D399, false},
      {7, 0xD39A, 0xD3CA, 0x2D39A, false},
      {0, 0xAA40, 0xBF70, 0x2A40, true},
      {0, 0xAA40, 0xBF70, 0x3F70, false},
      {5, 0xBAE7, 0xBAEF, 0x17AE7, true},
      {5, 0xBAE7, 0xBAEF, 0x3BAE7, false},
  };
  for (const auto& [bank, start, end, offset, covered] : cases)
    EXPECT_EQ(prg_range_covers(bank, start, end, offset), covered) << int(bank) << " " << offset;
}

TEST(Rom, AllocVanilla) {
  using Expect = std::variant<uint16_t, const char*>;
  struct Request {
    const char* writer;
    uint8_t bank;
    size_t len;
    Expect expect;
  };
  struct Case {
    const char* name;
    // Run in order on one ROM, so each request sees what the earlier ones took.
    std::vector<Request> requests;
  };
  // The first range with enough room wins, the writer's own pool before the shared one. In "first
  // fitting range", 30 bytes at $D39A leave 3 before the hook at $D3BB; 8 bytes go to $D3BF,
  // leaving 3 there; the next 8 must move on to $FEAA; and the final 3 fit the gap at $D3B8. A
  // length of 2^32 is in the table because it would turn into 0 if cut to 32 bits.
  const Case cases[] = {
      {"shared bank 0", {{"asm_features", 0, 10, uint16_t(0xAA40)}, {"asm_features", 0, 10, uint16_t(0xAA4A)}}},
      {"own pool first, no shared range in bank 4",
       {{"hints", 4, 16, uint16_t(0x9FC0)},
        {"hints", 4, 16, uint16_t(0x9FD0)},
        {"hints", 4, 16, uint16_t(0x9FE0)},
        {"hints", 4, 16, uint16_t(0x9FF0)},
        {"hints", 4, 16, "no vanilla free space for 16 bytes in bank 4"}}},
      {"own pool, then shared", {{"hints", 0, 1, uint16_t(0xAA40)}, {"hints", 5, 64, uint16_t(0xBF20)}}},
      {"another writer's pool is not used", {{"items", 4, 1, "no vanilla free space for 1 bytes in bank 4"}}},
      {"reserved space is never handed out",
       {{"palaces", 4, 1, "no vanilla free space for 1 bytes in bank 4"},
        {"overworld", 1, 1, "no vanilla free space for 1 bytes in bank 1"}}},
      // The free bytes under the hooks at $D3BB and $D3BE split the first fixed-bank padding.
      {"no writer uses the shared pool",
       {{nullptr, 7, 33, uint16_t(0xD39A)},
        {nullptr, 7, 2, uint16_t(0xD3BC)},
        {nullptr, 7, 11, uint16_t(0xD3BF)},
        {nullptr, 7, 39, "no vanilla free space for 39 bytes in bank 7"},
        {nullptr, 7, 38, uint16_t(0xFEAA)},
        {nullptr, 7, 1, "no vanilla free space for 1 bytes in bank 7"}}},
      {"first fitting range", {{"start", 7, 30, uint16_t(0xD39A)}, {"start", 7, 8, uint16_t(0xD3BF)},
                               {"start", 7, 8, uint16_t(0xFEAA)}, {"start", 7, 3, uint16_t(0xD3B8)}}},
      {"an allocation that would reach a hook's byte goes past it",
       {{"drops", 7, 34, uint16_t(0xFEAA)},
        {"drops", 7, 12, uint16_t(0xD39A)},
        {"drops", 7, 22, "no vanilla free space for 22 bytes in bank 7"}}},
      {"whole range", {{"start", 0, 5424, uint16_t(0xAA40)}, {"start", 0, 1, "no vanilla free space for 1 bytes in bank 0"}}},
      {"zero length", {{"start", 0, 0, "no vanilla free space for 0 bytes in bank 0"}}},
      {"2^32 bytes", {{"start", 0, size_t(1) << 32, "no vanilla free space for 4294967296 bytes in bank 0"}}},
      {"missing bank", {{"start", 200, 1, "no vanilla free space for 1 bytes in bank 200"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rom r = rom();
    for (const Request& q : c.requests) {
      if (q.writer) {
        r.set_writer(q.writer);
      } else {
        // Without a writer there is no own pool to look in, so the request goes to the shared
        // ranges.
        r.writer = 0;
      }
      auto got = r.alloc_vanilla(q.bank, q.len);
      if (auto* addr = std::get_if<uint16_t>(&q.expect)) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, *addr);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), std::get<const char*>(q.expect));
      }
    }
    EXPECT_TRUE(r.write_runs().empty());  // allocation neither writes nor claims
  }
}

TEST(Rom, FreeSpaceMerges) {
  struct Case {
    const char* name;
    std::vector<Span> adds;
    std::vector<Span> result;
  };
  // Spans are half-open, and an empty or reversed one is dropped. Those that touch or overlap are
  // joined, so a later request can use the combined length. In "bridging", $8008 to $8028 overlaps
  // both neighbours and turns three spans into one.
  const Case cases[] = {
      {"empty range ignored", {{0x9000, 0x9000}, {0x9010, 0x9000}}, {}},
      {"sorted", {{0x9000, 0x9010}, {0x8000, 0x8010}}, {{0x8000, 0x8010}, {0x9000, 0x9010}}},
      {"touching", {{0x8010, 0x8020}, {0x8000, 0x8010}}, {{0x8000, 0x8020}}},
      {"overlapping", {{0x8000, 0x8018}, {0x8010, 0x8020}}, {{0x8000, 0x8020}}},
      {"contained", {{0x8000, 0x8100}, {0x8010, 0x8020}}, {{0x8000, 0x8100}}},
      {"bridging", {{0x8000, 0x8010}, {0x8020, 0x8030}, {0x8008, 0x8028}}, {{0x8000, 0x8030}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeSpace f;
    for (const Span& s : c.adds) f.free(3, uint16_t(s.start), s.end);
    if (c.result.empty()) {
      EXPECT_TRUE(f.banks[3].empty());
    } else {
      EXPECT_EQ(f.banks[3], c.result);
    }
  }
}

TEST(Rom, ClaimedRanges) {
  // Owners come in three kinds, reserved, pool and shared, and the kind is part of the lookup:
  // "hints" has two ranges as a pool and none as reserved.
  auto palaces = claimed_ranges(Owner::reserved("palaces"));
  ASSERT_EQ(palaces.size(), 19u);
  EXPECT_EQ(palaces.front(), (ClaimedRange{4, 0x83DC, 0x8409}));
  EXPECT_EQ(palaces.back(), (ClaimedRange{5, 0xBDA1, 0xBF00}));
  EXPECT_EQ(claimed_ranges(Owner::pool("hints")),
            (std::vector<ClaimedRange>{{4, 0x9FC0, 0xA000}, {5, 0xBF20, 0xBF60}}));
  EXPECT_TRUE(claimed_ranges(Owner::reserved("hints")).empty());
  EXPECT_EQ(claimed_ranges(Owner::shared()).size(), 5u);
  EXPECT_EQ(claimed_ranges(Owner::reserved("asm_features")).size(), 7u);
  // The single bytes at $D3BB and $D3BE are kept as reserved ranges of their own, which is what
  // splits the padding in the allocation test.
  EXPECT_EQ(claimed_ranges(Owner::reserved(std::string(kHookBytesOwner))),
            (std::vector<ClaimedRange>{{7, 0xD3BB, 0xD3BC}, {7, 0xD3BE, 0xD3BF}}));
  // Fixes the size of the whole table, so adding or removing a range has to be done knowingly,
  // here as well.
  EXPECT_EQ(free_range_table().size(), 37u);
}

TEST(Rom, PrgFromInes) {
  // The input is an offset in the unexpanded file: 16 header bytes come off, and anything in the
  // last 16 KiB follows the fixed bank to the end of a larger PRG. So 0x1C010 gives 0x1C000, or
  // 0x3C000 with 256 KiB, while 0x1C00F is one byte below that bank and stays put. The header and
  // everything from 0x20010 on are refused.
  const std::tuple<size_t, size_t, std::optional<uint32_t>> cases[] = {
      {k128, 0x10, 0u},
      {k128, 0x1C00F, 0x1BFFFu},
      {k128, 0x1C010, 0x1C000u},
      {k256, 0x1C010, 0x3C000u},
      {k256, 0x1C00F, 0x1BFFFu},
      {k128, 0x2000F, 0x1FFFFu},
      {k256, 0x2000F, 0x3FFFFu},
      {k128, 0x0F, {}},
      {k128, 0x0, {}},
      {k128, 0x20010, {}},
  };
  const Rom r128 = rom(k128), r256 = rom(k256);
  for (const auto& [size, f, want] : cases) {
    auto got = (size == k128 ? r128 : r256).prg_from_ines(f);
    if (want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *want) << f;
    } else {
      ASSERT_FALSE(got.has_value()) << f;
      EXPECT_EQ(got.error().message(), fmt::format("file offset 0x{:X} is not a vanilla PRG byte", f));
    }
  }
}

TEST(Rom, WriteRuns) {
  Rom r = rom();
  EXPECT_TRUE(r.write_runs().empty());
  r.set_writer("start");
  ASSERT_TRUE(r.write(0x10, std::vector<uint8_t>(4, 1)).has_value());
  ASSERT_TRUE(r.write_chr(0, std::vector<uint8_t>(2, 1)).has_value());
  r.set_writer("items");
  // Takes over 0x12 and 0x13 from "start", whose run of four shrinks to two. Runs show the current
  // owner of each byte, not the history of writes.
  ASSERT_TRUE(r.write(0x12, std::vector<uint8_t>(4, 1)).has_value());
  ASSERT_TRUE(r.write(0x0, std::vector<uint8_t>(1, 1)).has_value());
  r.writer = 0;
  ASSERT_TRUE(r.write(0x100, std::vector<uint8_t>(4, 1)).has_value());
  // Sorted by offset with PRG ahead of CHR, whatever the order of writing. The bytes at 0x100 had
  // no writer and give no run.
  EXPECT_EQ(r.write_runs(), (std::vector<WriteRun>{{"items", 0, 1, false},
                                                    {"start", 0x10, 2, false},
                                                    {"items", 0x12, 4, false},
                                                    {"start", 0, 2, true}}));
}

TEST(Rom, WriterTags) {
  Rom r = rom();
  // Tags are handed out from 1 in order of first use, and asking again returns the same tag. 0
  // stays free for "no writer".
  EXPECT_EQ(r.writer_tag("start"), 1);
  EXPECT_EQ(r.writer_tag("palaces"), 2);
  EXPECT_EQ(r.writer_tag("start"), 1);
  r.set_writer("palaces");
  EXPECT_EQ(r.writer, 2);
  EXPECT_EQ(r.writer_name(0), "?");
  EXPECT_EQ(r.writer_name(3), "?");
  EXPECT_EQ(r.writer_name(2), "palaces");
}

TEST(RomDeathTest, BrokenInvariants) {
  Rom r = rom();
  // claim does not return an error: a range beyond the area ends the process with code 101, so
  // callers must have checked the bounds already. Two bytes from 0x1FFFF reach one past the end of
  // CHR.
  EXPECT_EXIT(r.claim(Area::Chr, 0x1FFFF, 2), testing::ExitedWithCode(101), "outside CHR");
  // Since tag 0 means no writer, 256 names would need a tag of 256. The loop runs in a child
  // process, so r is unchanged here.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 256; ++i) r.writer_tag("w" + std::to_string(i));
      },
      testing::ExitedWithCode(101), "fewer than 256 writers");
}

TEST(Rom, CloneIsDeep) {
  Rom a = rom();
  a.set_writer("start");
  Rom b = a.clone();
  // The clone gets a new writer, a write and an allocation. None of them may reach the original,
  // which keeps its byte, its single writer name and its first free address, $AA40.
  b.set_writer("items");
  ASSERT_TRUE(b.write(0, std::vector<uint8_t>{0x55}).has_value());
  ASSERT_TRUE(b.alloc_vanilla(0, 4).has_value());
  EXPECT_NE(a.prg[0], 0x55);
  EXPECT_EQ(a.prg_owner[0], 0);
  EXPECT_EQ(a.writers.size(), 1u);
  EXPECT_EQ(*a.alloc_vanilla(0, 4), 0xAA40);
}

TEST(Rom, ApplyAsm) {
  asm_::Assembled patch;
  // Chunks are written in order and the first failure stops the rest. The first chunk stays in the
  // image, so after an error the ROM is partly patched; the chunk at $8010 is never reached.
  patch.chunks = {{0x8000, {1, 2}}, {0xBFFF, {3, 4}}, {0x8010, {5}}};
  Rom r = rom();
  r.set_writer("asm_features");
  auto got = r.apply_asm(1, patch);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "write at $BFFF+2 crosses the bank window");
  EXPECT_EQ(r.prg[0x4000], 1);
  EXPECT_EQ(r.prg[0x4001], 2);
  EXPECT_NE(r.prg[0x4010], 5);

  // A patch for bank 1 may also hold a chunk at $C000, which goes to the fixed bank at 0x1C000.
  // The third chunk overwrites part of the first.
  patch.chunks = {{0x8000, {1, 2}}, {0xC000, {3}}, {0x8000, {9}}};
  Rom q = rom();
  q.set_writer("asm_features");
  ASSERT_TRUE(q.apply_asm(1, patch).has_value());
  EXPECT_EQ(q.prg[0x4000], 9);  // later chunks win
  EXPECT_EQ(q.prg[0x1C000], 3);
}

TEST(Rom, InesHeader) {
  // Byte 4 is the number of 16 KiB PRG banks and byte 5 that of 8 KiB CHR banks. Between the two
  // headers only byte 4 changes, from 0x08 to 0x10.
  EXPECT_EQ(ines_header(8, 16),
            (std::array<uint8_t, 16>{0x4E, 0x45, 0x53, 0x1A, 0x08, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ines_header(16, 16),
            (std::array<uint8_t, 16>{0x4E, 0x45, 0x53, 0x1A, 0x10, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vl_rando::rom
