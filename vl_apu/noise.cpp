#include "vl_apu/noise.hpp"

namespace vl_apu::noise {

void Noise::write_control(std::uint8_t v) {
  halt = (v & 0x20) != 0;
  env.constant = (v & 0x10) != 0;
  env.period = v & 0x0F;
}

void Noise::write_period(std::uint8_t v) {
  mode = (v & 0x80) != 0;
  period_index = v & 0x0F;
}

void Noise::write_length(std::uint8_t v) {
  pulse::load_length(length, enabled, v);
  env.start = true;
}

}  // namespace vl_apu::noise
