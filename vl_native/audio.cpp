/*
 * Carries 16-bit game samples to the sound device. The producer pushes frames into the FIFO behind
 * SharedAudio; the device pulls through OutputCallback, which takes the input the Resampler needs,
 * interpolates it to the stream rate and copies each result to all channels in the device's sample
 * format. Copies of SharedAudio point at the same state, and the FIFO is reached through locked.
 * open_output_stream picks a configuration, falls back to the device default if that fails, queues
 * silence and only then starts the stream.
 */
#include "vl_native/audio.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "vl_native/audio_alsa.hpp"
#include "vl_native/diag.hpp"

namespace vl_native::audio {

namespace {

// One frame of silence at the higher game rate.
constexpr std::array<std::int16_t, 800> kSilentFrame{};

// A "vl audio: " line on standard error.
void say(std::string_view text) {
  std::string line = fmt::format("vl audio: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The message is already printed when the error is returned, so open_output_stream hands on the
// final failure of build_stream without printing it again.
AudioError fail(std::string text) {
  say(text);
  return AudioError{std::move(text)};
}

}  // namespace

// --- SharedAudio ---

SharedAudio::SharedAudio(std::uint32_t game_rate)
    : s_(std::make_shared<Shared>()), game_rate_(game_rate == 48000 ? 48000 : 44100) {}

// Runs `op` on the FIFO under the mutex or, once the state is poisoned, returns `fallback` without
// running it. `guard` is declared after `lock`, so it is destroyed first, while the mutex is still
// held.
template <class R, class Op>
R SharedAudio::locked(R fallback, Op&& op) const {
  std::lock_guard lock(s_->mutex);
  if (s_->poisoned) return fallback;
  PoisonGuard guard(s_->poisoned);
  return op(s_->fifo);
}

void SharedAudio::push_frame(std::span<const std::int16_t> samples) const {
  locked(0, [&](vl_apu::audio::PcmFifo& q) {
    q.push_frame(samples);
    return 0;
  });
}

std::size_t SharedAudio::trim_oldest(std::size_t maximum) const {
  return locked(std::size_t{0}, [&](vl_apu::audio::PcmFifo& q) -> std::size_t {
    if (q.size() <= maximum) return 0;
    std::size_t excess = q.size() - maximum;
    // `trimmed` is scratch space in the shared state, so it is used under the mutex. With 3000
    // samples queued and a maximum of 2400, 600 are taken out and added to `dropped`.
    s_->trimmed.clear();
    q.consume(excess, s_->trimmed);
    s_->dropped.fetch_add(excess);
    return excess;
  });
}

std::size_t SharedAudio::prime_silence() const {
  if (depth() != 0) return 0;
  return locked(std::size_t{0}, [&](vl_apu::audio::PcmFifo& q) -> std::size_t {
    // depth() has released the mutex by now and a frame may have arrived since, so the size is
    // tested again under this lock.
    if (q.size() != 0) return 0;
    q.push_frame(std::span(kSilentFrame).first(frame_samples()));
    return frame_samples();
  });
}

void SharedAudio::clear() const {
  locked(0, [](vl_apu::audio::PcmFifo& q) {
    q.clear();
    return 0;
  });
}

std::size_t SharedAudio::depth() const {
  // A poisoned state reads as 0, the same as an empty queue.
  return locked(std::size_t{0}, [](vl_apu::audio::PcmFifo& q) { return q.size(); });
}

void SharedAudio::consume(std::size_t n, std::vector<std::int16_t>& out) const {
  // Appends silence without touching the FIFO, so queued samples stay where they are.
  if (silent()) {
    out.resize(out.size() + n, 0);
    return;
  }
  bool taken = locked(false, [&](vl_apu::audio::PcmFifo& q) {
    q.consume(n, out);
    return true;
  });
  // False means the state was poisoned and nothing was taken. The caller still gets n samples, as
  // zeros, counted apart from the FIFO's own underruns.
  if (!taken) {
    s_->lock_misses.fetch_add(n);
    out.resize(out.size() + n, 0);
  }
}

std::uint64_t SharedAudio::underruns() const {
  std::uint64_t fifo = locked(std::uint64_t{0}, [](vl_apu::audio::PcmFifo& q) { return q.underruns; });
  std::uint64_t misses = lock_misses();
  // Saturates instead of wrapping: the sum is computed only when it fits.
  return fifo > std::numeric_limits<std::uint64_t>::max() - misses ? std::numeric_limits<std::uint64_t>::max()
                                                                    : fifo + misses;
}

void SharedAudio::poison_for_tests() const {
  std::lock_guard lock(s_->mutex);
  s_->poisoned = true;
}

// --- Resampler ---

void Resampler::process(std::span<const std::int16_t> input, std::size_t n, std::vector<std::int16_t>& out) {
  // prev, next and phase live on between calls, so consecutive blocks join without a jump; only
  // `read` starts afresh.
  std::size_t read = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Linear interpolation, with phase counting out_rate-ths of an input step. From 44100 to 48000
    // with prev 0 and next 1000, phase 0 gives 0 and phase 44100 gives 918. The 64-bit product is
    // needed because a delta of up to 65535 times such a phase overflows 32 bits.
    std::int64_t delta = std::int64_t(next) - std::int64_t(prev);
    out.push_back(std::int16_t(std::int64_t(prev) + delta * std::int64_t(phase) / std::int64_t(out_rate)));
    phase += in_rate;
    // A loop, because one output step can cross several input samples when the stream rate is
    // lower. When the input runs out, next is kept, so the output settles on the last sample.
    while (phase >= out_rate) {
      phase -= out_rate;
      prev = next;
      if (read < input.size()) next = input[read++];
    }
  }
}

// --- formats ---

SampleFormat f32_format() { return {SampleKind::F32, "FLOAT_LE"}; }
SampleFormat i16_format() { return {SampleKind::I16, "S16_LE"}; }
SampleFormat u16_format() { return {SampleKind::U16, "U16_LE"}; }

// --- the data callback ---

namespace {

template <class T>
T convert(std::int16_t s);
template <>
float convert<float>(std::int16_t s) {
  return std::clamp(float(s) * (1.0f / 32768.0f), -1.0f, 1.0f);
}
template <>
std::int16_t convert<std::int16_t>(std::int16_t s) {
  return s;
}
template <>
std::uint16_t convert<std::uint16_t>(std::int16_t s) {
  // Flips the top bit, moving the signed range up by 32768: -32768 becomes 0, 0 becomes 0x8000 and
  // 32767 becomes 0xFFFF.
  return std::uint16_t(std::uint16_t(s) ^ 0x8000u);
}

template <class T>
constexpr T kSilence = T(0);
template <>
constexpr std::uint16_t kSilence<std::uint16_t> = 0x8000;

}  // namespace

// At least one channel is kept because fill divides by channels_.
OutputCallback::OutputCallback(SharedAudio shared, std::uint32_t stream_rate, std::uint16_t channels)
    : shared_(std::move(shared)),
      resampler_(shared_.game_rate(), stream_rate),
      channels_(std::max<std::size_t>(channels, 1)) {}

template <class T>
void OutputCallback::fill(std::span<T> buffer) {
  std::size_t frames = buffer.size() / channels_;
  // consume appends to its output and process does too, so both buffers must be emptied first;
  // clearing keeps their capacity for the next call.
  input_.clear();
  output_.clear();
  shared_.consume(std::size_t(resampler_.need(frames)), input_);
  resampler_.process(input_, frames, output_);
  // Groups of `channels_` samples get one output sample each; a shorter last group is silent.
  for (std::size_t i = 0, k = 0; i < buffer.size(); ++k) {
    // With 5 values and 2 channels, frames is 2; the third group has k = 2, past the output, so
    // its single value is silence.
    T v = k < output_.size() ? convert<T>(output_[k]) : kSilence<T>;
    for (std::size_t c = 0; c < channels_ && i < buffer.size(); ++c) buffer[i++] = v;
  }
}
template void OutputCallback::fill(std::span<float>);
template void OutputCallback::fill(std::span<std::int16_t>);
template void OutputCallback::fill(std::span<std::uint16_t>);

void OutputCallback::operator()(OutBuffer buffer) {
  std::visit([this](auto span) { fill(span); }, buffer);
}

ErrorCallback stream_error_callback(SharedAudio shared) {
  return [shared = std::move(shared)](std::string_view text) {
    shared.count_stream_error();
    diag::breadcrumb("audio stream error: {}", text);
  };
}

// --- opening the stream ---

std::expected<std::unique_ptr<OutputStream>, AudioError> build_stream(OutputDevice& device,
                                                                      const StreamConfig& config,
                                                                      const SharedAudio& shared) {
  diag::breadcrumb("audio: building a {} Hz, {} ch, {} stream", config.rate, config.channels, config.format.name);
  if (config.format.kind == SampleKind::Unserved) {
    return std::unexpected(fail(fmt::format("unsupported sample format {}", config.format.name)));
  }
  auto stream = device.build_output_stream(config, OutputCallback(shared, config.rate, config.channels),
                                           stream_error_callback(shared));
  if (!stream) return std::unexpected(fail(fmt::format("build output stream: {}", stream.error())));
  return std::move(*stream);
}

namespace {

// The first range (default format first) that encloses the rate.
std::optional<StreamConfig> find_range(const std::vector<ConfigRange>& ranges, std::uint32_t rate,
                                       const SampleFormat& preferred) {
  auto encloses = [rate](const ConfigRange& r) { return r.min_rate <= rate && rate <= r.max_rate; };
  // The first pass accepts only the preferred format, the second takes any, so list order decides
  // only within a pass.
  for (bool any_format : {false, true}) {
    for (const ConfigRange& r : ranges) {
      if (encloses(r) && (any_format || r.format == preferred)) return StreamConfig{rate, r.channels, r.format};
    }
  }
  return std::nullopt;
}

// The candidate configuration other than the default, when the device offers the game rate (or
// the other common rate) with the default channel count.
std::optional<StreamConfig> choose_candidate(OutputDevice& device, const StreamConfig& def, std::uint32_t game_rate) {
  // An empty result is no error: it tells open_output_stream to use the device default.
  if (def.rate == game_rate) return std::nullopt;
  auto ranges = device.supported_output_configs();
  if (!ranges) {
    say(fmt::format("cannot enumerate rates ({}); keeping device default {} Hz", ranges.error(), def.rate));
    return std::nullopt;
  }
  std::erase_if(*ranges, [&](const ConfigRange& r) { return r.channels != def.channels; });
  if (ranges->empty()) return std::nullopt;
  const std::uint32_t preferred = game_rate;
  const std::uint32_t alternate = game_rate == 48000 ? 44100 : 48000;
  std::optional<StreamConfig> found;
  // A rate equal to the default is skipped, as the default is the fallback anyway. For a 44100 Hz
  // game, a 96000 Hz default tries 44100 and then 48000, while a 48000 Hz default tries only
  // 44100.
  if (preferred != def.rate) found = find_range(*ranges, preferred, def.format);
  if (!found && alternate != def.rate) found = find_range(*ranges, alternate, def.format);
  return found;
}

}  // namespace

std::expected<OpenedStream, AudioError> open_output_stream(AudioOutputLayer& layer, const SharedAudio& shared) {
  // Destroyed when this function returns while the stream lives on, so a stream must not refer
  // back to its device.
  std::unique_ptr<OutputDevice> device = layer.default_output_device();
  if (!device) {
    AudioError e{"no default audio output device"};
    say(fmt::format("{} (running silent; check the OS output device)", e.text));
    return std::unexpected(e);
  }
  auto name = device->name();
  std::string shown = name ? *name : fmt::format("<name unavailable: {}>", name.error());
  diag::breadcrumb("audio: host {}, device '{}'", layer.host_name(), shown);

  auto def = device->default_output_config();
  if (!def) return std::unexpected(fail(fmt::format("default output config: {}", def.error())));
  diag::breadcrumb("audio: device default {} Hz, {} ch, {}", def->rate, def->channels, def->format.name);

  std::unique_ptr<OutputStream> stream;
  std::uint32_t device_rate = def->rate;
  if (auto candidate = choose_candidate(*device, *def, shared.game_rate())) {
    auto built = build_stream(*device, *candidate, shared);
    if (built) {
      stream = std::move(*built);
      device_rate = candidate->rate;
    } else {
      say(fmt::format("{} Hz stream failed ({}); retrying device default {} Hz", candidate->rate, built.error().text,
                      def->rate));
    }
  }
  // Reached both when there was no candidate and when it failed; device_rate still holds the
  // default's rate in either case.
  if (!stream) {
    auto built = build_stream(*device, *def, shared);
    if (!built) return std::unexpected(built.error());
    stream = std::move(*built);
  }

  if (device_rate != shared.game_rate()) {
    say(fmt::format("resampling game {} Hz -> device {} Hz", shared.game_rate(), device_rate));
  }
  // Must come before play, so that the first callback finds samples queued instead of an empty
  // FIFO.
  shared.prime_silence();
  diag::breadcrumb("audio: stream built at {} Hz; starting", device_rate);
  if (auto started = stream->play(); !started) {
    stream.reset();
    return std::unexpected(fail(fmt::format("start output stream: {}", started.error())));
  }
  return OpenedStream{std::move(stream), device_rate};
}

std::expected<OpenedStream, AudioError> open_output_stream(const SharedAudio& shared) {
  auto layer = audio_alsa::alsa_layer();
  return open_output_stream(*layer, shared);
}

}  // namespace vl_native::audio
