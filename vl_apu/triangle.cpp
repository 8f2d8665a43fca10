/*
 * Handles the triangle's register writes and frame clocks; a high timer write also arms the linear
 * reload that the next quarter clock carries out.
 */
#include "vl_apu/triangle.hpp"

#include "vl_apu/pulse.hpp"

namespace vl_apu::triangle {

void Triangle::write_linear(std::uint8_t v) {
  control = (v & 0x80) != 0;
  linear_reload_value = v & 0x7F;
}

void Triangle::write_timer_lo(std::uint8_t v) {
  timer_period = static_cast<std::uint16_t>((timer_period & 0x700) | v);
}

void Triangle::write_timer_hi(std::uint8_t v) {
  timer_period = static_cast<std::uint16_t>((timer_period & 0x0FF) | ((v & 0x07) << 8));
  pulse::load_length(length, enabled, v);
  linear_reload = true;
}

void Triangle::clock_quarter() {
  if (linear_reload) {
    linear_counter = linear_reload_value;
  } else if (linear_counter != 0) {
    --linear_counter;
  }
  // While control is set a raised flag stays up, so quarter clocks keep reloading instead of
  // counting down.
  if (!control) linear_reload = false;
}

void Triangle::clock_half() { pulse::clock_length(length, control); }

}  // namespace vl_apu::triangle
