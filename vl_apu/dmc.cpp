/*
 * Plays delta-modulated samples: register writes describe a sample, set_enabled starts or stops
 * it, and step moves it along. The reader fills the one-byte buffer before the output unit runs,
 * so a byte fetched in a step can sound in that same step. Start and length writes take effect
 * only at the next restart.
 */
#include "vl_apu/dmc.hpp"

namespace vl_apu::dmc {

std::uint8_t SilentSource::read_byte(std::uint16_t) { return 0; }

PrgSource::PrgSource(std::span<const std::uint8_t> prg) : prg_(prg.begin(), prg.end()) {}

std::uint8_t PrgSource::read_byte(std::uint16_t addr) {
  std::size_t offset = 0;
  if (addr < 0x8000) {
    return 0;
  } else if (addr < 0xC000) {
    offset = addr - 0x8000u;
  } else {
    // With 32 KiB, $C000 maps to offset 0x4000; with 16 KiB the base is 0, so both halves read the
    // same bytes.
    const std::size_t base = prg_.size() >= 0x4000 ? prg_.size() - 0x4000 : 0;
    offset = base + (addr - 0xC000u);
  }
  return offset < prg_.size() ? prg_[offset] : 0;
}

void Dmc::write_control(std::uint8_t v) {
  irq_enable = (v & 0x80) != 0;
  loop = (v & 0x40) != 0;
  rate_index = v & 0x0F;
  if (!irq_enable) irq_flag = false;
}

void Dmc::write_level(std::uint8_t v) { output_level = v & 0x7F; }

void Dmc::write_start(std::uint8_t v) { sample_start = static_cast<std::uint16_t>(0xC000 + v * 64); }

void Dmc::write_length(std::uint8_t v) { sample_length = static_cast<std::uint16_t>(v * 16 + 1); }

void Dmc::set_enabled(bool on) {
  enable = on;
  if (on) {
    // Enabling during playback leaves the current sample running; only a finished one starts over.
    if (bytes_remaining == 0) restart();
  } else {
    bytes_remaining = 0;
    irq_flag = false;
  }
}

void Dmc::restart() {
  current_address = sample_start;
  bytes_remaining = sample_length;
}

// A 1 raises the level by 2 up to 127, a 0 lowers it by 2 down to 0.
void Dmc::apply_bit() {
  if (!silence) {
    if ((shift_register & 1) != 0) {
      // A level of 126 stays put, since adding 2 would pass 127.
      if (output_level <= 125) output_level = static_cast<std::uint8_t>(output_level + 2);
    } else if (output_level >= 2) {
      output_level = static_cast<std::uint8_t>(output_level - 2);
    }
    shift_register >>= 1;
  }
  --bits_remaining;
}

void Dmc::step(DmcSource& src) {
  if (bytes_remaining != 0 && !buffer_full) {
    buffer = src.read_byte(current_address);
    buffer_full = true;
    // The address wraps from $FFFF to $8000.
    current_address = current_address == 0xFFFF ? 0x8000 : static_cast<std::uint16_t>(current_address + 1);
    if (--bytes_remaining == 0) {
      if (loop) {
        restart();
      } else if (irq_enable) {
        irq_flag = true;
      }
    }
  }

  if (bits_remaining != 0) {
    apply_bit();
    return;
  }
  // New output cycle of 8 bits, fed from the buffer; an empty buffer makes it silent.
  bits_remaining = 8;
  const bool had_byte = buffer_full;
  buffer_full = false;
  if (!had_byte) {
    silence = true;
    // No bit is used up here, so the count stays at 8; the modulo of 9 in idle_steps matches this.
    return;
  }
  silence = false;
  shift_register = buffer;
  apply_bit();
}

}  // namespace vl_apu::dmc
