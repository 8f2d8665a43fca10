/*
 * Checks which bytes load_slot copies out of a battery RAM image, and what it leaves alone when
 * the image is short or the index is out of range. Each table row builds an image of a given size,
 * fills both outputs with a marker byte and compares them whole with the expected bytes, so a
 * partial copy shows too. Header and block are judged apart: an image ending between them gives
 * the header and still returns false.
 */
#include "vl_core/save_format.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "vl_core/ram.hpp"

using namespace vl_core::save_format;

namespace {

std::vector<uint8_t> image(size_t n) {
  std::vector<uint8_t> v(n);
  // Mixing in the high byte makes bytes $100 apart differ, so a copy from the wrong page cannot
  // pass.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i ^ (i >> 8));
  return v;
}

constexpr uint8_t kUntouched = 0xEE;

}  // namespace

TEST(LoadSlot, CopiesWhatTheImageHolds) {
  // CPU addresses of each slot's first header and block byte.
  constexpr uint16_t header_at[] = {0x7402, 0x7434, 0x7466};
  constexpr uint16_t block_at[] = {0x749A, 0x757A, 0x765A};
  struct Case {
    const char* name;
    size_t size;
    uint8_t index;
    bool ok;
    bool header_copied;
  } cases[] = {
      {"slot 1", vl_core::ram::kBatteryRamBytes, 0, true, true},
      {"slot 2", vl_core::ram::kBatteryRamBytes, 1, true, true},
      {"slot 3", vl_core::ram::kBatteryRamBytes, 2, true, true},
      {"index 3", vl_core::ram::kBatteryRamBytes, 3, false, false},
      {"index 255", vl_core::ram::kBatteryRamBytes, 255, false, false},
      {"empty", 0, 0, false, false},
      {"ends inside the header", 0x7433 - 0x6000, 0, false, false},
      {"ends at the header's end", 0x7434 - 0x6000, 0, false, true},
      {"ends inside the block", 0x7579 - 0x6000, 0, false, true},
      {"ends at the block's end", 0x757A - 0x6000, 0, true, true},
      {"ends inside slot 3's block", 0x7739 - 0x6000, 2, false, true},
      {"ends at slot 3's block end", 0x773A - 0x6000, 2, true, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> img = image(c.size);
    std::array<uint8_t, kHeaderSize> header;
    std::array<uint8_t, kBlockSize> block;
    header.fill(kUntouched);
    block.fill(kUntouched);
    EXPECT_EQ(load_slot(img, c.index, header, block), c.ok) << c.name;

    std::array<uint8_t, kHeaderSize> want_header;
    std::array<uint8_t, kBlockSize> want_block;
    want_header.fill(kUntouched);
    want_block.fill(kUntouched);
    if (c.header_copied) {
      for (size_t i = 0; i < kHeaderSize; ++i) want_header[i] = img[header_at[c.index] - 0x6000 + i];
    }
    // An image one byte short of the block must leave the whole block at the marker, not copy the
    // part that is there.
    if (c.ok) {
      for (size_t i = 0; i < kBlockSize; ++i) want_block[i] = img[block_at[c.index] - 0x6000 + i];
    }
    EXPECT_EQ(header, want_header) << c.name;
    EXPECT_EQ(block, want_block) << c.name;
  }
}
