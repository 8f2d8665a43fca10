#include "vl_apu/audio.hpp"

namespace vl_apu::audio {

void PcmFifo::push_frame(std::span<const std::int16_t> frame) {
  if (frame.empty()) return;
  last = frame.back();
  queue.insert(queue.end(), frame.begin(), frame.end());
  pushed += frame.size();
}

void PcmFifo::consume(std::size_t n, std::vector<std::int16_t>& out) {
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (queue.empty()) {
      ++underruns;
    } else {
      last = queue.front();
      queue.pop_front();
    }
    out.push_back(last);
  }
  consumed += n;
}

void PcmFifo::clear() { queue.clear(); }

}  // namespace vl_apu::audio
