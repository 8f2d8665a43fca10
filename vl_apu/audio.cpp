/*
 * Implements the sample queue as a ring buffer: pushes write behind the newest sample, reads
 * advance the head, and reads from an empty queue repeat `last` and count an underrun.
 */
#include "vl_apu/audio.hpp"

#include <algorithm>

namespace vl_apu::audio {

void PcmFifo::push_frame(std::span<const std::int16_t> frame) {
  if (frame.empty()) return;
  last = frame.back();
  if (count_ + frame.size() > ring_.size()) {
    std::vector<std::int16_t> grown(std::max({ring_.size() * 2, count_ + frame.size(), std::size_t{4096}}));
    // Unrolls the ring so the oldest sample lands at index 0, which is why head_ is reset below.
    // While the ring has no storage count_ is 0, so the modulo by 0 is never reached.
    for (std::size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(grown);
    head_ = 0;
  }
  std::size_t tail = (head_ + count_) % ring_.size();
  for (std::int16_t s : frame) {
    ring_[tail] = s;
    if (++tail == ring_.size()) tail = 0;
  }
  count_ += frame.size();
  pushed += frame.size();
}

void PcmFifo::consume(std::size_t n, std::vector<std::int16_t>& out) {
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (count_ == 0) {
      ++underruns;
    } else {
      last = ring_[head_];
      if (++head_ == ring_.size()) head_ = 0;
      --count_;
    }
    out.push_back(last);
  }
  consumed += n;
}

void PcmFifo::clear() {
  head_ = 0;
  count_ = 0;
}

}  // namespace vl_apu::audio
