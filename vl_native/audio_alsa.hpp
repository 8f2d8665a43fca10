#pragma once
// The ALSA output layer, and the playback thread it runs over a PCM.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vl_native/audio.hpp"

namespace vl_native::audio_alsa {

// Host "ALSA", device PCM "default". ALSA's own messages go to the diagnostic log.
std::unique_ptr<audio::AudioOutputLayer> alsa_layer();

// The device side of a playback thread. Results follow ALSA: frames written or 0 and up on
// success, a negative errno on failure (-EAGAIN: the buffer is full, -EPIPE: underrun, -ESTRPIPE:
// suspended).
class PcmPort {
 public:
  virtual ~PcmPort() = default;
  virtual long write(const void* frames, std::size_t count) = 0;
  // Waits up to timeout_ms for room in the buffer.
  virtual int wait(int timeout_ms) = 0;
  // Brings the PCM back after an underrun or a suspend.
  virtual int recover(int err) = 0;
  // Stops at once, dropping what is buffered.
  virtual int drop() = 0;
  virtual int prepare() = 0;
  virtual std::string error_text(int err) const = 0;
};

// A stream's thread "vl-audio": fills one period through the data callback and writes it, for as
// long as the stream plays. Underruns and suspends are reported once through the error callback
// and recovered in place; a failed recovery stops the output until the next play. Built paused;
// dropping it joins the thread.
class PlaybackThread : public audio::OutputStream {
 public:
  PlaybackThread(std::unique_ptr<PcmPort> port, audio::SampleKind kind, std::uint16_t channels,
                 std::size_t period_frames, audio::DataCallback data, audio::ErrorCallback error);
  ~PlaybackThread() override;

  std::expected<void, std::string> play() override;
  std::expected<void, std::string> pause() override;
  bool stopped() const override { return stopped_.load(); }

 private:
  enum class State : std::uint8_t { Paused, Playing, Stopping };
  void run();
  // One period into the PCM; false when the PCM could not be recovered.
  bool play_period();
  // Reports the error and recovers; false when recovery failed.
  bool recover(int err);

  std::unique_ptr<PcmPort> port_;
  std::size_t channels_;
  std::size_t period_frames_;
  std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>> buffer_;
  audio::DataCallback data_;
  audio::ErrorCallback error_;

  std::mutex mutex_;
  std::condition_variable wake_;     // the state changed
  std::condition_variable idle_cv_;  // the thread stopped touching the PCM
  State state_ = State::Paused;
  bool idle_ = false;
  std::atomic<bool> keep_playing_{false};  // read inside a period, to leave it early
  std::atomic<bool> stopped_{false};       // a recovery failed; cleared by play
  std::thread thread_;
};

}  // namespace vl_native::audio_alsa
