// Synthetic mapper-1 iNES images for tests: 8 PRG banks (128 KiB) by default,
// code and data placed at CPU addresses in a chosen bank.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vl_testkit::cart {

inline constexpr size_t kPrgBankBytes = 16384;
inline constexpr size_t kChrBankBytes = 8192;

class Cart {
 public:
  // PRG banks of 16 KiB filled with `fill`; CHR banks of 8 KiB (0: none).
  explicit Cart(size_t prg_banks = 8, size_t chr_banks = 0, uint8_t fill = 0xFF);

  size_t prg_banks() const { return prg_.size() / kPrgBankBytes; }
  uint8_t last_bank() const { return static_cast<uint8_t>(prg_banks() - 1); }

  // Bytes at a CPU address ($8000-$FFFF) of a PRG bank: the offset within the
  // bank is address AND $3FFF, so $C000-$FFFF of the last bank is the fixed
  // bank of the power-on mapping.
  Cart& put(uint8_t bank, uint16_t address, std::span<const uint8_t> bytes);
  Cart& put(uint8_t bank, uint16_t address, std::initializer_list<uint8_t> bytes);
  // The same in the last bank.
  Cart& put_fixed(uint16_t address, std::initializer_list<uint8_t> bytes);
  Cart& put_fixed(uint16_t address, std::span<const uint8_t> bytes);

  // NMI, reset and IRQ/BRK vectors at $FFFA-$FFFF of the last bank.
  Cart& vectors(uint16_t nmi, uint16_t reset, uint16_t irq);

  // Header flags: vertical mirroring (byte 6 bit 0), a 512-byte trainer.
  Cart& vertical(bool on);
  Cart& trainer(bool on);

  std::vector<uint8_t>& prg() { return prg_; }
  std::vector<uint8_t>& chr() { return chr_; }

  // The whole file: 16-byte header, trainer (zeros), PRG, CHR.
  std::vector<uint8_t> ines() const;

 private:
  std::vector<uint8_t> prg_;
  std::vector<uint8_t> chr_;
  bool vertical_ = false;
  bool trainer_ = false;
};

}  // namespace vl_testkit::cart
