/*
 * Scans a picture's alpha once and stores, per row, the stretches of pixels with non-zero alpha,
 * so that layers can skip clear pixels.
 */
#include "vl_render/row_runs.hpp"

#include "vl_render/pack.hpp"

namespace vl_render::pack {

RowRuns RowRuns::of(const png_io::RgbaImage& image) {
  RowRuns r;
  const uint32_t w = image.width;
  r.whole_ = {0, static_cast<uint16_t>(w)};
  r.first_.reserve(size_t{image.height} + 1);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* alpha = image.rgba.data() + size_t{y} * w * 4 + 3;
    const auto at = static_cast<uint32_t>(r.runs_.size());
    for (uint32_t x = 0; x < w;) {
      while (x < w && alpha[4 * x] == 0) ++x;
      const uint32_t start = x;
      while (x < w && alpha[4 * x] != 0) ++x;
      if (x > start) r.runs_.push_back({static_cast<uint16_t>(start), static_cast<uint16_t>(x)});
    }
    // A fully opaque row keeps only the kWhole flag, and row() answers with whole_. In a row 4
    // pixels wide, alphas 0, 9, 9, 0 store the run 1 to 3.
    const bool whole = r.runs_.size() == at + 1 && r.runs_.back() == r.whole_;
    if (whole) r.runs_.pop_back();
    r.first_.push_back(whole ? at | kWhole : at);
  }
  r.first_.push_back(static_cast<uint32_t>(r.runs_.size()));
  r.runs_.shrink_to_fit();
  return r;
}

std::vector<RowRuns> index_layer_images(std::span<const png_io::RgbaImage> images, std::span<const Layer> layers) {
  std::vector<RowRuns> runs(images.size());
  for (const Layer& layer : layers) {
    // Images shared by several layers are indexed once; unused ones stay empty.
    if (runs[layer.image].empty()) runs[layer.image] = RowRuns::of(images[layer.image]);
  }
  return runs;
}

}  // namespace vl_render::pack
