/*
 * Builds IPS patches byte by byte in memory and checks what the parser makes of them: either the
 * exact list of records or the exact error message. Small helpers join literal pieces into a
 * patch, so that a table of cases can spell out each record's fields. A second group of patches,
 * too large to write out, is generated to probe the limit on the total size of the expanded
 * records, from exactly at the limit to far beyond it. No patch is applied to an image here.
 */
#include "vl_rando/ips.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl_rando::ips {
namespace {

// The view carries its length, so the text's terminating zero does not end up in the patch.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Ips, Parse) {
  // A null error means the parse must succeed and give exactly these records; otherwise the
  // message is compared and the records stay unused.
  struct Case {
    const char* name;
    std::vector<uint8_t> patch;
    std::vector<Record> records;
    const char* error;
  };
  const auto P = bytes("PATCH"), E = bytes("EOF");
  // A record is a 3-byte offset and a 2-byte size, high byte first, then the data. Size 0 marks a
  // run: a 2-byte count and one value, so 00 04 7F stands for four bytes of 0x7F. The offset
  // 0x454F46 spells "EOF", which is why a record there cannot be told from the end marker.
  const Case cases[] = {
      {"header and end only", cat({P, E}), {}, nullptr},
      {"bytes after the end marker", cat({P, E, {1, 2, 3, 4, 5, 6, 7}}), {}, nullptr},
      {"one data record", cat({P, {0x01, 0x02, 0x03, 0x00, 0x02, 0xAA, 0xBB}, E}), {{0x010203, {0xAA, 0xBB}}}, nullptr},
      {"run-length record", cat({P, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x7F}, E}),
       {{0x10, {0x7F, 0x7F, 0x7F, 0x7F}}}, nullptr},
      {"run of 0", cat({P, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x7F}, E}), {{0x10, {}}}, nullptr},
      {"longest run", cat({P, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01}, E}),
       {{0, std::vector<uint8_t>(65535, 1)}}, nullptr},
      {"records keep their order and repeats",
       cat({P, {0, 0, 5, 0, 1, 9}, {0, 0, 1, 0, 1, 8}, {0, 0, 5, 0, 1, 7}, E}),
       {{5, {9}}, {1, {8}}, {5, {7}}}, nullptr},
      {"offset 0x454F46 reads as the end", cat({P, E, {0x00, 0x01, 0x02}}), {}, nullptr},
      {"too short", bytes("PATCHEO"), {}, "not an IPS patch (missing PATCH header)"},
      {"wrong magic", cat({bytes("PATCX"), E}), {}, "not an IPS patch (missing PATCH header)"},
      {"no end marker after a record", cat({P, {0, 0, 1, 0, 1, 0xAA}}), {}, "truncated record"},
      {"two bytes after a record", cat({P, {0, 0, 1, 0, 1, 0xAA}, bytes("EO")}), {}, "truncated record"},
      {"record head cut short", cat({P, {0, 0, 1, 0}}), {}, "truncated record"},
      {"data cut short", cat({P, {0, 0, 1, 0, 4, 1, 2, 3}}), {}, "truncated data"},
      {"run-length record cut short", cat({P, {0, 0, 1, 0, 0, 0, 4}}), {}, "truncated RLE record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.patch);
    if (c.error) {
      // Stops the test here, since error() may only be read when the result holds no value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.records);
    }
  }
}

// Run-length records of the longest run, then one run of `last` bytes.
std::vector<uint8_t> runs(size_t longest, size_t last) {
  std::vector<uint8_t> p = bytes("PATCH");
  auto run = [&](size_t n) {
    // Offset 0 and size 0, then the count in two bytes, so n must not exceed 0xFFFF. Each record
    // takes 8 bytes of patch whatever its count.
    const uint8_t rec[] = {0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n), 0x55};
    p.insert(p.end(), std::begin(rec), std::end(rec));
  };
  for (size_t i = 0; i < longest; ++i) run(0xFFFF);
  if (last) run(last);
  const auto e = bytes("EOF");
  p.insert(p.end(), e.begin(), e.end());
  return p;
}

TEST(Ips, RecordBytesHaveABudget) {
  constexpr size_t kBudget = size_t{16} << 20;
  // The tests compute with their own figure; a changed limit stops the build here instead of
  // shifting the boundary unnoticed.
  static_assert(kExpansionBudget == kBudget);
  // 16777216 / 65535 gives 256 full runs and a rest of 256 bytes, so the patch at the limit has
  // 257 records.
  const size_t full = kBudget / 0xFFFF, rest = kBudget % 0xFFFF;
  auto at_budget = parse(runs(full, rest));
  ASSERT_TRUE(at_budget.has_value()) << at_budget.error().message();
  EXPECT_EQ(at_budget->size(), full + 1);

  // One byte more, and a 1 MiB patch made only of the longest runs (about 8.6 GB expanded).
  for (const auto& patch : {runs(full, rest + 1), runs((size_t{1} << 20) / 8, 0)}) {
    auto r = parse(patch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "patch expands past 16 MiB");
  }
  // Data records count too.
  std::vector<uint8_t> data = bytes("PATCH");
  // The loop runs full + 1 = 257 times, which makes 16842495 data bytes, 65279 over the limit.
  for (size_t i = 0; i <= full; ++i) {
    const uint8_t head[] = {0, 0, 0, 0xFF, 0xFF};
    data.insert(data.end(), std::begin(head), std::end(head));
    data.insert(data.end(), 0xFFFF, 0x66);
  }
  // The end marker makes the patch complete, so that its size is the only thing left to refuse.
  for (char c : std::string_view("EOF")) data.push_back(uint8_t(c));
  auto r = parse(data);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "patch expands past 16 MiB");
}

}  // namespace
}  // namespace vl_rando::ips
