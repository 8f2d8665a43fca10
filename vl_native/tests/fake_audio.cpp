/*
 * Stands in for a sound device: the layer hands out a device that refers back to it, the device
 * answers from the layer's fields, and a stream that gets built keeps its callbacks and registers
 * itself as the layer's current one. The layer must outlive its devices and streams, since both
 * reach back into it.
 */
#include "vl_native/tests/fake_audio.hpp"

#include <algorithm>

namespace vl_native::fake_audio {

// A newer stream may have replaced this one in the layer, so the pointer is cleared only if it
// still names this stream.
FakeStream::~FakeStream() {
  if (layer->stream == this) layer->stream = nullptr;
}

std::expected<void, std::string> FakeStream::play() {
  if (!layer->play_error.empty()) return std::unexpected(layer->play_error);
  playing = true;
  failed = false;
  return {};
}

std::expected<void, std::string> FakeStream::pause() {
  playing = false;
  return {};
}

namespace {

class FakeDevice : public audio::OutputDevice {
 public:
  explicit FakeDevice(FakeLayer& layer) : layer_(layer) {}
  std::expected<std::string, std::string> name() override { return layer_.name; }
  std::expected<audio::StreamConfig, std::string> default_output_config() override { return layer_.default_config; }
  std::expected<std::vector<audio::ConfigRange>, std::string> supported_output_configs() override {
    ++layer_.enumerations;
    return layer_.ranges;
  }
  std::expected<std::unique_ptr<audio::OutputStream>, std::string> build_output_stream(
      const audio::StreamConfig& config, audio::DataCallback data, audio::ErrorCallback error) override {
    // Logged before the rate check, so refused builds are in the list too.
    layer_.builds.push_back(config);
    if (std::ranges::find(layer_.failing_rates, config.rate) != layer_.failing_rates.end()) {
      return std::unexpected(std::string("device busy"));
    }
    auto s = std::make_unique<FakeStream>(layer_);
    s->config = config;
    s->data = std::move(data);
    s->error = std::move(error);
    // A view only: the caller owns the stream.
    layer_.stream = s.get();
    return s;
  }

 private:
  FakeLayer& layer_;
};

}  // namespace

std::unique_ptr<audio::OutputDevice> FakeLayer::default_output_device() {
  if (!has_device) return nullptr;
  return std::make_unique<FakeDevice>(*this);
}

}  // namespace vl_native::fake_audio
