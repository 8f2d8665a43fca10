// The opaque runs of a picture's rows, and the memory they take.
#include "vl_render/row_runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vl_render::pack::RowRuns;
using Runs = std::vector<vl_render::pack::Run>;
using vl_render::png_io::RgbaImage;

// One row per text: '#' opaque, '+' alpha 1 (opaque too: only 0 is clear), '.' clear.
RgbaImage picture(const std::vector<std::string>& rows) {
  const auto w = uint32_t(rows[0].size());
  RgbaImage img{w, uint32_t(rows.size()), std::vector<uint8_t>(rows.size() * w * 4, 9)};
  for (size_t y = 0; y < rows.size(); ++y) {
    for (uint32_t x = 0; x < w; ++x) img.rgba[(y * w + x) * 4 + 3] = rows[y][x] == '#' ? 255 : rows[y][x] == '+' ? 1 : 0;
  }
  return img;
}

Runs runs(const RowRuns& r, uint32_t y) { return {r.row(y).begin(), r.row(y).end()}; }

TEST(RowRuns, EachRowInOrder) {
  const std::vector<std::pair<std::string, Runs>> rows = {
      {"..........", {}},
      {"##########", {{0, 10}}},
      {"#.........", {{0, 1}}},
      {".........#", {{9, 10}}},
      {"#.#.#.#.#.", {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}},
      {".##...###+", {{1, 3}, {6, 10}}},
      {"+#########", {{0, 10}}},
  };
  std::vector<std::string> text;
  for (const auto& [row, _] : rows) text.push_back(row);
  const RowRuns r = RowRuns::of(picture(text));
  for (uint32_t y = 0; y < rows.size(); ++y) EXPECT_EQ(runs(r, y), rows[y].second) << rows[y].first;
}

// The worst rows for their width (every other pixel opaque) and the best (clear or opaque
// throughout): never more than the picture's own bytes and 4.
TEST(RowRuns, NeverLargerThanThePicture) {
  for (const uint32_t w : {1u, 2u, 3u, 4u, 7u, 64u, 65u, 4096u}) {
    SCOPED_TRACE(w);
    std::string alternate, whole(w, '#'), clear(w, '.');
    for (uint32_t x = 0; x < w; ++x) alternate += x % 2 == 0 ? '#' : '.';
    for (const auto& row : {alternate, whole, clear}) {
      const RgbaImage img = picture(std::vector<std::string>(5, row));
      EXPECT_LE(RowRuns::of(img).bytes(), img.rgba.size() + 4);
    }
  }
}

}  // namespace
