#pragma once
// The opaque runs of each row of a picture, for layers whose cost should follow the pixels they
// cover: a row is walked by its runs, never pixel by pixel.
#include <cstdint>
#include <span>
#include <vector>

#include "vl_render/png_io.hpp"

namespace vl_render::pack {

// Opaque pixels start to end - 1 of a row.
struct Run {
  uint16_t start = 0;
  uint16_t end = 0;
  friend bool operator==(const Run&, const Run&) = default;
};

class RowRuns {
 public:
  RowRuns() = default;
  // Pictures are at most 4096 pixels wide (png_io), so a column fits 16 bits.
  static RowRuns of(const png_io::RgbaImage& image);

  bool empty() const { return first_.empty(); }
  // The runs of row y in order; a row opaque throughout is one run over the whole width.
  std::span<const Run> row(uint32_t y) const {
    const uint32_t at = first_[y];
    if (at & kWhole) return {&whole_, 1};
    return {runs_.data() + at, (first_[y + 1] & ~kWhole) - at};
  }
  // The memory the index holds: never more than the picture's own bytes plus 4.
  size_t bytes() const { return first_.size() * sizeof(uint32_t) + runs_.size() * sizeof(Run); }

 private:
  static constexpr uint32_t kWhole = 0x80000000u;
  std::vector<uint32_t> first_;  // per row and one more: its first run; kWhole: opaque throughout
  std::vector<Run> runs_;        // the rows that are neither clear nor opaque throughout
  Run whole_{};
};

}  // namespace vl_render::pack
