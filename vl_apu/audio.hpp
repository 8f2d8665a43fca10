// First-in first-out queue of mono 16-bit samples between emulation and the
// audio device. No locking: the owner wraps it in a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vl_apu::audio {

struct PcmFifo {
  std::uint64_t underruns = 0;     // samples handed out while the queue was empty
  std::uint64_t pushed = 0;
  std::uint64_t consumed = 0;      // real and repeated
  std::int16_t last = 0;           // repeated on underrun

  // Appends one frame of samples; an empty frame changes nothing.
  void push_frame(std::span<const std::int16_t> frame);

  // Appends exactly n samples to `out`, repeating `last` once the queue runs dry.
  void consume(std::size_t n, std::vector<std::int16_t>& out);

  // Empties the queue; `last` and the counters stay.
  void clear();

  std::size_t size() const { return count_; }

 private:
  // A ring, oldest first from head_: it grows only when a push outruns it, so a queue whose
  // depth stays bounded stops allocating.
  std::vector<std::int16_t> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vl_apu::audio
