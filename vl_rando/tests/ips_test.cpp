#include "vl_rando/ips.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl_rando::ips {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Ips, Parse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> patch;
    std::vector<Record> records;
    const char* error;
  };
  const auto P = bytes("PATCH"), E = bytes("EOF");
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
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.records);
    }
  }
}

}  // namespace
}  // namespace vl_rando::ips
