/*
 * Connects the audio output interfaces to ALSA and runs the thread that feeds the sound card. The
 * device's two queries and the stream builder open a PCM handle of their own through open_pcm; a
 * query closes its handle on return, while build_output_stream negotiates the hardware and
 * software parameters and then moves the handle into a PlaybackThread. That thread alternates
 * between filling one period through the data callback and writing it to its PcmPort. The
 * controlling side and the thread share state_ and idle_ under one mutex, and play and pause touch
 * the port only once idle_ says that the thread has let go of it.
 */
#include "vl_native/audio_alsa.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_base/text.hpp"
#include "vl_native/diag.hpp"

namespace vl_native::audio_alsa {

using audio::SampleFormat;
using audio::SampleKind;

namespace {

// --- the playback thread's constants ---

// Longest wait for room in the buffer before the stop and pause requests are looked at again.
constexpr int kWaitMs = 100;

// --- ALSA mapping ---

constexpr const char* kDevice = "default";
// A fixed buffer stands for the device's default (some plugins default to seconds): a period of
// about 10 ms, a buffer of about 40 ms, in microseconds.
constexpr unsigned kPeriodUs = 10000;
// Four periods per buffer: at 48000 Hz this asks for 1920 frames in periods of 480. Both times are
// requests, and the device may settle on others nearby.
constexpr unsigned kBufferUs = 40000;
constexpr unsigned kMaxChannels = 8;

// ALSA's messages (normally printed on standard error) as log lines.
void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  // A longer message is cut by vsnprintf to 511 characters and the terminator.
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The text may name a device or a file from the player's configuration.
  std::string msg = fmt::format("alsa: {} ({}:{} {})", vl_base::text::quote_bounded(text, "", sizeof text),
                                file ? file : "?", line, function ? function : "?");
  // An err of 0 means that the message carries no error code, so nothing is appended.
  if (err != 0) msg += fmt::format(": {}", snd_strerror(err));
  diag::write_line(msg);
}

std::string alsa_text(std::string_view what, int err) { return fmt::format("{}: {}", what, snd_strerror(err)); }

// Formats outside the three served ones keep ALSA's own name under Unserved, so they can still be
// listed and named in messages.
SampleFormat format_of(snd_pcm_format_t f) {
  switch (f) {
    case SND_PCM_FORMAT_S16_LE: return audio::i16_format();
    case SND_PCM_FORMAT_FLOAT_LE: return audio::f32_format();
    case SND_PCM_FORMAT_U16_LE: return audio::u16_format();
    default: {
      const char* name = snd_pcm_format_name(f);
      return {SampleKind::Unserved, name ? name : fmt::format("format {}", int(f))};
    }
  }
}

// The reverse of format_of for the three served kinds. Unserved has no ALSA counterpart because
// only its name was kept.
snd_pcm_format_t alsa_format(SampleKind kind) {
  switch (kind) {
    case SampleKind::F32: return SND_PCM_FORMAT_FLOAT_LE;
    case SampleKind::I16: return SND_PCM_FORMAT_S16_LE;
    case SampleKind::U16: return SND_PCM_FORMAT_U16_LE;
    case SampleKind::Unserved: break;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

struct PcmCloser {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;
struct HwFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using Hw = std::unique_ptr<snd_pcm_hw_params_t, HwFree>;

// Nonblocking mode makes the open fail at once on a busy device instead of waiting for it. It also
// makes a write to a full buffer return -EAGAIN, which play_period turns into a wait of limited
// length so that stop and pause requests are noticed.
std::expected<Pcm, std::string> open_pcm() {
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, kDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) return std::unexpected(alsa_text(fmt::format("open PCM \"{}\"", kDevice), err));
  return Pcm(pcm);
}

// The full configuration space with ALSA's own rate conversion switched off: our resampler is the
// only one.
std::expected<Hw, std::string> any_params(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&raw); err < 0) return std::unexpected(alsa_text("hw params", err));
  // Owned from here on, so the error return below frees it too.
  Hw hw(raw);
  if (int err = snd_pcm_hw_params_any(pcm, hw.get()); err < 0) return std::unexpected(alsa_text("hw params", err));
  snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 0);
  return hw;
}

// The set calls of ALSA narrow a parameter space in place, so trying out one value needs a copy if
// the wider space is to be used again.
Hw copy_params(const snd_pcm_hw_params_t* from) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (snd_pcm_hw_params_malloc(&raw) < 0) vl_base::fatal("out of memory for ALSA hw params");
  snd_pcm_hw_params_copy(raw, from);
  return Hw(raw);
}

// Formats the space offers, in ALSA's order.
std::vector<snd_pcm_format_t> formats_of(const snd_pcm_hw_params_t* hw) {
  // When the mask cannot be allocated the list stays empty, which default_output_config reports as
  // no format offered and supported_output_configs as no ranges.
  snd_pcm_format_mask_t* mask = nullptr;
  std::vector<snd_pcm_format_t> out;
  if (snd_pcm_format_mask_malloc(&mask) < 0) return out;
  snd_pcm_hw_params_get_format_mask(const_cast<snd_pcm_hw_params_t*>(hw), mask);
  for (int f = 0; f <= int(SND_PCM_FORMAT_LAST); ++f) {
    if (snd_pcm_format_mask_test(mask, snd_pcm_format_t(f))) out.push_back(snd_pcm_format_t(f));
  }
  snd_pcm_format_mask_free(mask);
  return out;
}

// --- the PCM under a playback thread ---

class AlsaPort : public PcmPort {
 public:
  explicit AlsaPort(Pcm pcm) : pcm_(std::move(pcm)) {}
  long write(const void* frames, std::size_t count) override {
    // The count and the result are in frames, not samples or bytes, and the result may be smaller
    // than the count.
    return snd_pcm_writei(pcm_.get(), frames, snd_pcm_uframes_t(count));
  }
  int wait(int timeout_ms) override { return snd_pcm_wait(pcm_.get(), timeout_ms); }
  // The last argument keeps ALSA from printing the reason itself. snd_pcm_recover deals with
  // interrupts, underruns and suspends and hands other errors back unchanged, so those count as
  // failed recoveries.
  int recover(int err) override { return snd_pcm_recover(pcm_.get(), err, 1); }
  int drop() override { return snd_pcm_drop(pcm_.get()); }
  int prepare() override { return snd_pcm_prepare(pcm_.get()); }
  std::string error_text(int err) const override { return snd_strerror(err); }

 private:
  Pcm pcm_;
};

// --- device and layer ---

class AlsaDevice : public audio::OutputDevice {
 public:
  // Holds only the name, not an open PCM, so a query leaves nothing open that could block the
  // later build_output_stream on a device that admits one user.
  explicit AlsaDevice(std::string name) : name_(std::move(name)) {}

  std::expected<std::string, std::string> name() override { return name_; }

  // 2 channels if allowed; the first of S16_LE, FLOAT_LE, U16_LE offered, else the first offered;
  // 48000 Hz, else 44100 Hz, else the highest rate.
  std::expected<audio::StreamConfig, std::string> default_output_config() override {
    auto pcm = open_pcm();
    if (!pcm) return std::unexpected(pcm.error());
    auto hw = any_params(pcm->get());
    if (!hw) return std::unexpected(hw.error());
    snd_pcm_t* p = pcm->get();
    unsigned channels = 2;
    // Without stereo the smallest channel count on offer is taken.
    if (snd_pcm_hw_params_test_channels(p, hw->get(), channels) < 0) {
      if (int err = snd_pcm_hw_params_get_channels_min(hw->get(), &channels); err < 0) {
        return std::unexpected(alsa_text("channels", err));
      }
    }
    // Fixing the channel count first limits the format and rate tests below to what works together
    // with it. The same goes for the format before the rate.
    if (int err = snd_pcm_hw_params_set_channels(p, hw->get(), channels); err < 0) {
      return std::unexpected(alsa_text("channels", err));
    }
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    for (snd_pcm_format_t f : {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_U16_LE}) {
      if (snd_pcm_hw_params_test_format(p, hw->get(), f) == 0) {
        format = f;
        break;
      }
    }
    // Reached with none of the three served formats accepted. The first one offered is still
    // reported, so the caller learns its name instead of getting a bare failure.
    if (format == SND_PCM_FORMAT_UNKNOWN) {
      auto offered = formats_of(hw->get());
      if (offered.empty()) return std::unexpected(std::string("no sample format offered"));
      format = offered.front();
    }
    if (int err = snd_pcm_hw_params_set_format(p, hw->get(), format); err < 0) {
      return std::unexpected(alsa_text("format", err));
    }
    unsigned rate = 0;
    for (unsigned r : {48000u, 44100u}) {
      if (snd_pcm_hw_params_test_rate(p, hw->get(), r, 0) == 0) {
        rate = r;
        break;
      }
    }
    // A device that offers only 8000 to 32000 Hz, for example, ends up with 32000.
    if (rate == 0) {
      int dir = 0;
      if (int err = snd_pcm_hw_params_get_rate_max(hw->get(), &rate, &dir); err < 0) {
        return std::unexpected(alsa_text("rate", err));
      }
    }
    return audio::StreamConfig{rate, std::uint16_t(channels), format_of(format)};
  }

  // One range per channel count (1 to 8) and format.
  std::expected<std::vector<audio::ConfigRange>, std::string> supported_output_configs() override {
    auto pcm = open_pcm();
    if (!pcm) return std::unexpected(pcm.error());
    auto hw = any_params(pcm->get());
    if (!hw) return std::unexpected(hw.error());
    snd_pcm_t* p = pcm->get();
    std::vector<audio::ConfigRange> out;
    for (unsigned ch = 1; ch <= kMaxChannels; ++ch) {
      // Narrowed for this channel count only; the next round starts again from the full space in
      // hw.
      Hw with_ch = copy_params(hw->get());
      // A refused combination is left out of the list and does not fail the query.
      if (snd_pcm_hw_params_set_channels(p, with_ch.get(), ch) < 0) continue;
      for (snd_pcm_format_t f : formats_of(with_ch.get())) {
        Hw with_f = copy_params(with_ch.get());
        if (snd_pcm_hw_params_set_format(p, with_f.get(), f) < 0) continue;
        unsigned lo = 0, hi = 0;
        int lo_dir = 0, hi_dir = 0;
        if (snd_pcm_hw_params_get_rate_min(with_f.get(), &lo, &lo_dir) < 0) continue;
        if (snd_pcm_hw_params_get_rate_max(with_f.get(), &hi, &hi_dir) < 0) continue;
        // An open end (dir not 0) excludes the rate given.
        if (lo_dir > 0) ++lo;
        // The test for 0 keeps the unsigned value from wrapping. With both ends open, 44100 to
        // 48000 becomes 44101 to 47999.
        if (hi_dir < 0 && hi > 0) --hi;
        // Excluding open ends can leave nothing: 48000 to 48000 with an open lower end becomes
        // 48001 to 48000.
        if (lo > hi) continue;
        out.push_back({std::uint16_t(ch), lo, hi, format_of(f)});
      }
    }
    return out;
  }

  std::expected<std::unique_ptr<audio::OutputStream>, std::string> build_output_stream(
      const audio::StreamConfig& config, audio::DataCallback data, audio::ErrorCallback error) override {
    auto pcm = open_pcm();
    if (!pcm) return std::unexpected(pcm.error());
    auto hw = any_params(pcm->get());
    if (!hw) return std::unexpected(hw.error());
    snd_pcm_t* p = pcm->get();
    snd_pcm_hw_params_t* h = hw->get();
    if (int err = snd_pcm_hw_params_set_access(p, h, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0) {
      return std::unexpected(alsa_text("interleaved access", err));
    }
    if (int err = snd_pcm_hw_params_set_format(p, h, alsa_format(config.format.kind)); err < 0) {
      return std::unexpected(alsa_text(fmt::format("format {}", config.format.name), err));
    }
    if (int err = snd_pcm_hw_params_set_channels(p, h, config.channels); err < 0) {
      return std::unexpected(alsa_text(fmt::format("{} channels", config.channels), err));
    }
    // The exact rate or an error, never a near one: the data callback resamples to the configured
    // rate, so a device running at another would play at the wrong pitch.
    if (int err = snd_pcm_hw_params_set_rate(p, h, config.rate, 0); err < 0) {
      return std::unexpected(alsa_text(fmt::format("rate {} Hz", config.rate), err));
    }
    // The near calls overwrite these with the times chosen. The buffer is settled first, and the
    // period is then fitted into it.
    unsigned buffer_us = kBufferUs, period_us = kPeriodUs;
    if (int err = snd_pcm_hw_params_set_buffer_time_near(p, h, &buffer_us, nullptr); err < 0) {
      return std::unexpected(alsa_text("buffer time", err));
    }
    if (int err = snd_pcm_hw_params_set_period_time_near(p, h, &period_us, nullptr); err < 0) {
      return std::unexpected(alsa_text("period time", err));
    }
    // Installs the chosen parameters on the PCM; the software parameters below can only be set
    // after this.
    if (int err = snd_pcm_hw_params(p, h); err < 0) return std::unexpected(alsa_text("hw params", err));
    snd_pcm_uframes_t period = 0;
    int dir = 0;
    // The period actually granted, in frames, sizes the thread's buffer. A period of 0 would leave
    // the thread nothing to write and so nothing to wait for, hence the error, with -EINVAL
    // standing in because the call itself reported none.
    if (int err = snd_pcm_hw_params_get_period_size(h, &period, &dir); err < 0 || period == 0) {
      return std::unexpected(alsa_text("period size", err < 0 ? err : -EINVAL));
    }
    snd_pcm_sw_params_t* sw = nullptr;
    if (int err = snd_pcm_sw_params_malloc(&sw); err < 0) return std::unexpected(alsa_text("sw params", err));
    // Each step runs only if the ones before it succeeded, so err keeps the first failure and sw
    // is freed in one place on either outcome.
    int err = snd_pcm_sw_params_current(p, sw);
    // Output starts by itself once one full period is queued, and the wait in play_period ends
    // when there is room for a period; no explicit start call is made.
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(p, sw, period);
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(p, sw, period);
    if (err >= 0) err = snd_pcm_sw_params(p, sw);
    snd_pcm_sw_params_free(sw);
    if (err < 0) return std::unexpected(alsa_text("sw params", err));
    return std::make_unique<PlaybackThread>(std::make_unique<AlsaPort>(std::move(*pcm)), config.format.kind,
                                            config.channels, std::size_t(period), std::move(data),
                                            std::move(error));
  }

 private:
  std::string name_;
};

class AlsaLayer : public audio::AudioOutputLayer {
 public:
  std::string host_name() override { return "ALSA"; }
  std::unique_ptr<audio::OutputDevice> default_output_device() override {
    // Opened only to see whether the device exists and to read its name. The name belongs to the
    // handle and is copied into the AlsaDevice before the handle closes.
    auto pcm = open_pcm();
    if (!pcm) return nullptr;
    const char* name = snd_pcm_name(pcm->get());
    return std::make_unique<AlsaDevice>(name ? name : kDevice);
  }
};

}  // namespace

std::unique_ptr<audio::AudioOutputLayer> alsa_layer() {
  // The handler is global to the process, so one installation serves later layers too.
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { snd_lib_error_set_handler(alsa_message); });
  return std::make_unique<AlsaLayer>();
}

// --- PlaybackThread ---

PlaybackThread::PlaybackThread(std::unique_ptr<PcmPort> port, SampleKind kind, std::uint16_t channels,
                               std::size_t period_frames, audio::DataCallback data, audio::ErrorCallback error)
    : port_(std::move(port)),
      channels_(std::max<std::size_t>(channels, 1)),
      period_frames_(period_frames),
      data_(std::move(data)),
      error_(std::move(error)) {
  // Interleaved samples: 480 frames of 2 channels need 960 elements.
  const std::size_t n = period_frames_ * channels_;
  switch (kind) {
    case SampleKind::F32: buffer_ = std::vector<float>(n); break;
    case SampleKind::I16: buffer_ = std::vector<std::int16_t>(n); break;
    case SampleKind::U16: buffer_ = std::vector<std::uint16_t>(n); break;
    case SampleKind::Unserved: vl_base::fatal("playback thread for an unserved sample format");
  }
  // Started last, because run uses the port, the buffer and both callbacks at once.
  thread_ = std::thread([this] { run(); });
}

PlaybackThread::~PlaybackThread() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Stopping;
    // Lets play_period leave a half-written period. Without it the join below would wait for the
    // rest of the period to be written.
    keep_playing_ = false;
  }
  wake_.notify_all();
  thread_.join();
  // After the join no other thread uses the port.
  port_->drop();
}

std::expected<void, std::string> PlaybackThread::play() {
  std::unique_lock lock(mutex_);
  if (state_ == State::Playing) return {};
  // A new thread sets idle_ only when it first reaches its paused loop, so a play right after
  // construction waits here for that moment.
  idle_cv_.wait(lock, [this] { return idle_; });
  // A PCM that was dropped or has failed must be prepared before it takes frames again. If this
  // fails, the state stays Paused and play can be tried again.
  if (int err = port_->prepare(); err < 0) return std::unexpected(port_->error_text(err));
  state_ = State::Playing;
  keep_playing_ = true;
  stopped_ = false;
  wake_.notify_all();
  return {};
}

std::expected<void, std::string> PlaybackThread::pause() {
  std::unique_lock lock(mutex_);
  // Also the way out when a failed recovery has already paused the stream.
  if (state_ != State::Playing) return {};
  state_ = State::Paused;
  keep_playing_ = false;
  wake_.notify_all();
  // The thread may be inside a write or wait without the lock. Dropping the PCM before it is idle
  // would pull the buffer away under that call.
  idle_cv_.wait(lock, [this] { return idle_; });
  if (int err = port_->drop(); err < 0) return std::unexpected(port_->error_text(err));
  return {};
}

void PlaybackThread::run() {
  vl_base::set_thread_name("vl-audio");
  pthread_setname_np(pthread_self(), "vl-audio");
  std::unique_lock lock(mutex_);
  for (;;) {
    // A loop and not a single test, since a condition variable can wake without a change of state.
    while (state_ == State::Paused) {
      idle_ = true;
      idle_cv_.notify_all();
      wake_.wait(lock);
    }
    if (state_ == State::Stopping) break;
    // Cleared while the lock is still held, so pause cannot see a stale true once the period has
    // begun. The lock is then released so that requests get through during the period.
    idle_ = false;
    lock.unlock();
    bool ok = play_period();
    lock.lock();
    // Only a stream still meant to play is turned to Paused. Overwriting Stopping here would send
    // the thread back to waiting and the destructor's join would never end.
    if (!ok && state_ == State::Playing) {
      state_ = State::Paused;
      keep_playing_ = false;
      stopped_ = true;
    }
  }
  idle_ = true;
  idle_cv_.notify_all();
}

bool PlaybackThread::recover(int err) {
  std::string what = err == -EPIPE      ? std::string("buffer underrun")
                     : err == -ESTRPIPE ? std::string("stream suspended")
                                        : port_->error_text(err);
  // The first report goes out before the attempt, so an error that recovery cures is counted and
  // logged too.
  error_(what);
  if (int r = port_->recover(err); r < 0) {
    error_(fmt::format("could not recover from {}: {}", what, port_->error_text(r)));
    return false;
  }
  return true;
}

bool PlaybackThread::play_period() {
  return std::visit(
      [this](auto& buffer) {
        using T = typename std::decay_t<decltype(buffer)>::value_type;
        // The callback runs once per period and fills the whole buffer, whatever number of writes
        // it then takes.
        data_(std::span<T>(buffer));
        const T* at = buffer.data();
        std::size_t left = period_frames_;
        // The flag only shortens the loop, while the real state is read under the mutex, so
        // relaxed order is enough. What is left of the period is discarded.
        while (left > 0 && keep_playing_.load(std::memory_order_relaxed)) {
          long r = port_->write(at, left);
          if (r > 0) {
            // The pointer moves in samples and the remainder counts frames: after 200 of 480
            // stereo frames it has moved 400 samples and 280 frames are left.
            at += std::size_t(r) * channels_;
            left -= std::size_t(r);
            continue;
          }
          // A write of 0 frames is treated as a full buffer, which leads to a wait instead of a
          // busy loop.
          int err = r == 0 ? -EAGAIN : int(r);
          if (err == -EINTR) continue;
          if (err == -EAGAIN) err = port_->wait(kWaitMs);
          // A wait that times out or finds room gives 0 or more and leads to another write. After
          // a recovery the loop also goes on with the same unwritten frames.
          if (err < 0 && err != -EAGAIN && !recover(err)) return false;
        }
        return true;
      },
      buffer_);
}

}  // namespace vl_native::audio_alsa
