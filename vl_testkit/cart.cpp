/*
 * Builds an iNES image in memory. PRG and CHR start as filled vectors, the put calls write bytes
 * over them by bank and CPU address, and ines() joins header and contents into a fresh vector. A
 * later put overwrites an earlier one. Bad arguments print a message and abort, so a test never
 * goes on with a broken image.
 */
#include "vl_testkit/cart.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vl_testkit::cart {

Cart::Cart(size_t prg_banks, size_t chr_banks, uint8_t fill)
    : prg_(prg_banks * kPrgBankBytes, fill), chr_(chr_banks * kChrBankBytes, 0) {
  // The header holds each count in one byte, hence 255. With no PRG bank, last_bank() would wrap
  // to 255.
  if (prg_banks == 0 || prg_banks > 255 || chr_banks > 255) {
    std::fprintf(stderr, "Cart: bad bank counts %zu/%zu\n", prg_banks, chr_banks);
    std::abort();
  }
}

Cart& Cart::put(uint8_t bank, uint16_t address, std::span<const uint8_t> bytes) {
  const size_t off = bank * kPrgBankBytes + (address & 0x3FFF);
  // Bytes may end exactly at the bank's end: $FFFA gives offset $3FFA, and six bytes reach $4000.
  // One more would run into the next bank or past the vector.
  if (address < 0x8000 || bank >= prg_banks() || (address & 0x3FFF) + bytes.size() > kPrgBankBytes) {
    std::fprintf(stderr, "Cart::put: %zu bytes at bank %u $%04X do not fit\n", bytes.size(),
                 static_cast<unsigned>(bank), static_cast<unsigned>(address));
    std::abort();
  }
  std::copy(bytes.begin(), bytes.end(), prg_.begin() + static_cast<std::ptrdiff_t>(off));
  return *this;
}

Cart& Cart::put(uint8_t bank, uint16_t address, std::initializer_list<uint8_t> bytes) {
  return put(bank, address, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

Cart& Cart::put_fixed(uint16_t address, std::initializer_list<uint8_t> bytes) {
  return put(last_bank(), address, bytes);
}

Cart& Cart::put_fixed(uint16_t address, std::span<const uint8_t> bytes) {
  return put(last_bank(), address, bytes);
}

Cart& Cart::vectors(uint16_t nmi, uint16_t reset, uint16_t irq) {
  return put_fixed(0xFFFA, {static_cast<uint8_t>(nmi), static_cast<uint8_t>(nmi >> 8),
                            static_cast<uint8_t>(reset), static_cast<uint8_t>(reset >> 8),
                            static_cast<uint8_t>(irq), static_cast<uint8_t>(irq >> 8)});
}

Cart& Cart::vertical(bool on) {
  vertical_ = on;
  return *this;
}

Cart& Cart::trainer(bool on) {
  trainer_ = on;
  return *this;
}

std::vector<uint8_t> Cart::ines() const {
  // Byte 6 has the low half of mapper number 1 in its high four bits; with vertical mirroring and
  // a trainer it becomes $15.
  std::vector<uint8_t> out = {'N', 'E', 'S', 0x1A, static_cast<uint8_t>(prg_banks()),
                              static_cast<uint8_t>(chr_.size() / kChrBankBytes),
                              static_cast<uint8_t>(0x10 | (vertical_ ? 1 : 0) | (trainer_ ? 4 : 0)),
                              0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (trainer_) out.resize(out.size() + 512, 0);
  out.insert(out.end(), prg_.begin(), prg_.end());
  out.insert(out.end(), chr_.begin(), chr_.end());
  return out;
}

}  // namespace vl_testkit::cart
