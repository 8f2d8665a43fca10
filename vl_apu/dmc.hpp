// Delta-modulation channel and the source it fetches sample bytes from.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vl_apu::dmc {

// NTSC rates in CPU cycles.
inline constexpr std::array<std::uint16_t, 16> RATES = {
    428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54,
};

// Where sample bytes come from. The channel never touches the CPU bus.
class DmcSource {
 public:
  virtual ~DmcSource() = default;
  virtual std::uint8_t read_byte(std::uint16_t addr) = 0;
};

// Every read gives 0.
class SilentSource final : public DmcSource {
 public:
  std::uint8_t read_byte(std::uint16_t addr) override;
};

// A copy of the cartridge's whole PRG: $8000-$BFFF reads its first 16 KiB and
// $C000-$FFFF its last 16 KiB, whatever the mapper has switched in.
class PrgSource final : public DmcSource {
 public:
  explicit PrgSource(std::span<const std::uint8_t> prg);
  std::uint8_t read_byte(std::uint16_t addr) override;

 private:
  std::vector<std::uint8_t> prg_;
};

struct Dmc {
  bool buffer_full = false;
  std::uint8_t buffer = 0;
  std::uint16_t timer_counter = 0;
  std::uint16_t sample_start = 0xC000;
  std::uint16_t sample_length = 1;
  std::uint16_t current_address = 0xC000;
  std::uint16_t bytes_remaining = 0;
  bool irq_enable = false;
  bool loop = false;
  bool silence = true;
  bool irq_flag = false;
  bool enable = false;  // bit 4 of $4015
  std::uint8_t rate_index = 0;
  std::uint8_t output_level = 0;  // 0-127
  std::uint8_t shift_register = 0;
  std::uint8_t bits_remaining = 0;

  void write_control(std::uint8_t v);  // $4010
  void write_level(std::uint8_t v);    // $4011
  void write_start(std::uint8_t v);    // $4012
  void write_length(std::uint8_t v);   // $4013
  void set_enabled(bool on);           // bit 4 of $4015

  // Clocked every CPU cycle; the reader and output unit run once every rate + 1
  // clocks. True when they did.
  bool clock(DmcSource& src) {
    if (timer_counter != 0) {
      --timer_counter;
      return false;
    }
    timer_counter = RATES[rate_index];
    step(src);
    return true;
  }

  // Memory reader, then the output unit.
  void step(DmcSource& src);

  std::uint8_t output() const { return output_level; }

  // Nothing to fetch, nothing buffered and a silent output cycle: the level holds
  // and only the bit count moves until a $4015 write restarts the sample.
  bool idle() const { return bytes_remaining == 0 && !buffer_full && silence; }
  // k steps of an idle channel: the bit count runs down, and each step at 0 starts
  // another silent cycle of 8.
  void idle_steps(std::uint32_t k) {
    if (k <= bits_remaining) {
      bits_remaining = static_cast<std::uint8_t>(bits_remaining - k);
    } else {
      bits_remaining = static_cast<std::uint8_t>(8 - (k - bits_remaining - 1) % 9);
    }
  }

  friend bool operator==(const Dmc&, const Dmc&) = default;

 private:
  void restart();
  void apply_bit();
};

}  // namespace vl_apu::dmc
