#pragma once
// An output layer for tests: a scripted device whose streams hand their callbacks to the test.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vl_native/audio.hpp"

namespace vl_native::fake_audio {

class FakeLayer;

// Calls nothing by itself: the test drives the callbacks.
struct FakeStream : audio::OutputStream {
  explicit FakeStream(FakeLayer& layer) : layer(&layer) {}
  ~FakeStream() override;
  std::expected<void, std::string> play() override;
  std::expected<void, std::string> pause() override;
  bool stopped() const override { return failed; }

  FakeLayer* layer;
  audio::StreamConfig config;
  audio::DataCallback data;
  audio::ErrorCallback error;
  bool playing = false;
  bool failed = false;  // what stopped() says: the test sets it
};

class FakeLayer : public audio::AudioOutputLayer {
 public:
  std::string host_name() override { return "Fake"; }
  std::unique_ptr<audio::OutputDevice> default_output_device() override;

  bool has_device = true;
  std::expected<std::string, std::string> name = std::string("fake out");
  std::expected<audio::StreamConfig, std::string> default_config = audio::StreamConfig{48000, 2, audio::f32_format()};
  std::expected<std::vector<audio::ConfigRange>, std::string> ranges = std::vector<audio::ConfigRange>{};
  std::vector<std::uint32_t> failing_rates;  // builds at these rates fail with "device busy"
  std::string play_error;                    // when set, play fails with it

  std::vector<audio::StreamConfig> builds;  // every build asked for, in order
  int enumerations = 0;
  FakeStream* stream = nullptr;  // the last stream built while it lives
};

}  // namespace vl_native::fake_audio
