#include "vl_launcher/packs.hpp"

#include <gtest/gtest.h>

#include "vl_launcher/tests/scratch.hpp"

namespace vl_launcher::settings {
namespace {

namespace fs = std::filesystem;
using vl_launcher::testing::Scratch;

TEST(Packs, ScanFixture) {
  Scratch t;
  const fs::path p = t / "packs";
  t.put("packs/A/pack.json", "{}");
  t.put("packs/B/B-1.0/pack.json", "{}");
  t.put("packs/C/x/pack.json", "{}");
  t.put("packs/C/y/pack.json", "{}");
  t.put("packs/D/e/f/pack.json", "{}");
  t.put("packs/archive.zip", "PK");
  t.put("packs/Own/pack.json", "{}");
  t.put("packs/Own/sub/pack.json", "{}");
  t.put("packs/Own/sub2/pack.json", "{}");
  t.put("packs/Empty/readme.txt", "");
  std::vector<PackEntry> want = {
      {"A", p / "A"}, {"B", p / "B" / "B-1.0"}, {"Own", p / "Own"}};
  EXPECT_EQ(scan_packs(p), want);
  EXPECT_EQ(scan_packs(t / "missing"), std::vector<PackEntry>{});
  EXPECT_EQ(find_pack_root(p / "C"), std::nullopt);
  EXPECT_EQ(find_pack_root(p / "archive.zip"), std::nullopt);
  EXPECT_EQ(find_pack_root(p / "B"), p / "B" / "B-1.0");
}

TEST(Packs, SortOrder) {
  Scratch t;
  for (const char* n : {"beta", "Alpha", "alpha2"}) t.put(std::string("packs/") + n + "/pack.json", "{}");
  std::vector<std::string> names;
  for (const PackEntry& e : scan_packs(t / "packs")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

TEST(Packs, StableByFullLowercase) {
  // "İ" lowercases fully to "i" and U+0307, which sorts after "i~"; a simple mapping gives "i".
  EXPECT_EQ(pack_sort_key("İ"), "i\xCC\x87");
  EXPECT_EQ(pack_sort_key("ÀB"), "àb");
  std::vector<PackEntry> packs = {{"İ", "1"}, {"Case", "2"}, {"i~", "3"}, {"case", "4"}, {"CASE", "5"}};
  sort_packs(packs);
  std::vector<std::string> names;
  for (const PackEntry& e : packs) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Case", "case", "CASE", "i~", "İ"}));
}

TEST(Packs, InvalidNameBytesShowAsReplacement) {
  Scratch t;
  t.put(std::string("packs/a\xFF") + "/pack.json", "{}");
  auto packs = scan_packs(t / "packs");
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].name, "a\uFFFD");
  EXPECT_EQ(packs[0].root, t / "packs" / "a\xFF");
}

}  // namespace
}  // namespace vl_launcher::settings
