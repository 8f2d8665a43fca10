#pragma once
// Audio output: the sample queue shared between the stepping thread and the output thread, the
// game-rate to device-rate resampler, and the opening of the output stream through an output
// layer (ALSA in the program, a fake in tests).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_apu/audio.hpp"

namespace vl_native::audio {

struct AudioError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const AudioError&, const AudioError&) = default;
};

// Sets `flag` when the scope is left by an exception: a queue whose lock was held while an
// operation failed halfway is never trusted again.
class PoisonGuard {
 public:
  explicit PoisonGuard(bool& flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) flag_ = true;
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  bool& flag_;
  int exceptions_;
};

// Handle of the sample queue; copies share one queue, flag and counters. The mutex is held for one
// FIFO operation at a time.
class SharedAudio {
 public:
  // 48000 Hz for 48000, else 44100 Hz.
  explicit SharedAudio(std::uint32_t game_rate);

  std::uint32_t game_rate() const { return game_rate_; }
  // One video frame of samples: the rate / 60 (800 or 735).
  std::size_t frame_samples() const { return game_rate_ / 60; }
  // The queue's working maximum, 8 frames (6400 or 5880 samples).
  std::size_t queue_cap() const { return 8 * frame_samples(); }

  void push_frame(std::span<const std::int16_t> samples) const;
  // Drops the oldest samples above `maximum`; returns how many (also added to `dropped`).
  std::size_t trim_oldest(std::size_t maximum) const;
  // One frame of zeros into an empty queue; returns the samples pushed.
  std::size_t prime_silence() const;
  // Empties the queue; its counters stay.
  void clear() const;
  std::size_t depth() const;
  // Appends exactly n samples for the output thread: zeros while silent or poisoned, else the
  // queue's samples with the last one repeated when it runs dry.
  void consume(std::size_t n, std::vector<std::int16_t>& out) const;
  // The FIFO's underruns plus lock_misses, saturating.
  std::uint64_t underruns() const;

  bool silent() const { return s_->silent.load(std::memory_order_relaxed); }
  void set_silent(bool on) const { s_->silent.store(on, std::memory_order_relaxed); }
  std::uint64_t lock_misses() const { return s_->lock_misses.load(); }
  std::uint64_t dropped() const { return s_->dropped.load(); }
  std::uint64_t stream_errors() const { return s_->stream_errors.load(); }
  void count_stream_error() const { s_->stream_errors.fetch_add(1); }

  // Test seam: marks the queue as left behind by a failed holder.
  void poison_for_tests() const;

 private:
  struct Shared {
    std::mutex mutex;
    bool poisoned = false;
    vl_apu::audio::PcmFifo fifo;
    std::vector<std::int16_t> trimmed;  // trim's throw-away list, reused
    std::atomic<bool> silent{false};
    std::atomic<std::uint64_t> lock_misses{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> stream_errors{0};
  };
  // Runs op on the FIFO under the lock; `fallback` when poisoned.
  template <class R, class Op>
  R locked(R fallback, Op&& op) const;

  std::shared_ptr<Shared> s_;
  std::uint32_t game_rate_;
};

// Linear-interpolation rate converter with an integer phase; rates of 0 count as 1.
struct Resampler {
  Resampler(std::uint64_t in, std::uint64_t out) : in_rate(in ? in : 1), out_rate(out ? out : 1) {}

  // Appends exactly n samples; input past its end repeats the last one read.
  void process(std::span<const std::int16_t> input, std::size_t n, std::vector<std::int16_t>& out);
  // Input samples that producing n outputs steps over.
  std::uint64_t need(std::size_t n) const { return (n * in_rate + phase) / out_rate; }

  std::uint64_t in_rate;
  std::uint64_t out_rate;
  std::uint64_t phase = 0;  // below out_rate between calls
  std::int16_t prev = 0;
  std::int16_t next = 0;
};

// Sample formats as the output layer names them; three are served.
enum class SampleKind : std::uint8_t { F32, I16, U16, Unserved };
struct SampleFormat {
  SampleKind kind = SampleKind::Unserved;
  std::string name;
  friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};
SampleFormat f32_format();
SampleFormat i16_format();
SampleFormat u16_format();

struct StreamConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Rates min..max, both included, for one channel count and format.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format;
};

// A device buffer of interleaved samples in the stream's format.
using OutBuffer = std::variant<std::span<float>, std::span<std::int16_t>, std::span<std::uint16_t>>;
using DataCallback = std::function<void(OutBuffer)>;
using ErrorCallback = std::function<void(std::string_view)>;

// A playing or paused output stream; dropping it stops its thread and releases both callbacks.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
  virtual std::expected<void, std::string> pause() = 0;
  // The device failed and could not be brought back: nothing plays until the next play().
  virtual bool stopped() const = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::expected<std::string, std::string> name() = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config() = 0;
  // In the device's order.
  virtual std::expected<std::vector<ConfigRange>, std::string> supported_output_configs() = 0;
  // A paused stream at exactly the configuration's rate, the device's default buffer size.
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const StreamConfig& config, DataCallback data, ErrorCallback error) = 0;
};

class AudioOutputLayer {
 public:
  virtual ~AudioOutputLayer() = default;
  virtual std::string host_name() = 0;
  // Null without a default output device.
  virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
};

// The data callback's state: pulls from the queue, resamples from the game rate to the stream
// rate, converts and copies the mono value into every channel.
class OutputCallback {
 public:
  OutputCallback(SharedAudio shared, std::uint32_t stream_rate, std::uint16_t channels);
  void operator()(OutBuffer buffer);
  template <class T>
  void fill(std::span<T> buffer);

 private:
  SharedAudio shared_;
  Resampler resampler_;
  std::size_t channels_;
  std::vector<std::int16_t> input_;   // taken from the queue, reused
  std::vector<std::int16_t> output_;  // resampled, reused
};

// Counts the error in stream_errors and writes the breadcrumb "audio stream error: {}".
ErrorCallback stream_error_callback(SharedAudio shared);

struct OpenedStream {
  std::unique_ptr<OutputStream> stream;
  std::uint32_t device_rate = 0;
};

std::expected<std::unique_ptr<OutputStream>, AudioError> build_stream(OutputDevice& device,
                                                                      const StreamConfig& config,
                                                                      const SharedAudio& shared);

// Opens and starts the default output device's stream, choosing its rate; prints the "vl audio: "
// lines and breadcrumbs itself. The stream is playing; the queue holds at least a silent frame.
std::expected<OpenedStream, AudioError> open_output_stream(AudioOutputLayer& layer,
                                                           const SharedAudio& shared);
// The same through ALSA.
std::expected<OpenedStream, AudioError> open_output_stream(const SharedAudio& shared);

}  // namespace vl_native::audio
