#include "vl_testkit/picture_cart.hpp"

#include <span>

#include "vl_testkit/cart.hpp"

namespace vl_testkit::picture_cart {

namespace {

// The program at $C000 of the fixed bank.
const uint8_t kProgram[] = {
    0x78,                              // C000 reset: SEI
    0xD8,                              // C001 CLD
    0xA2, 0xFF,                        // C002 LDX #$FF
    0x9A,                              // C004 TXS
    0xA9, 0x00,                        // C005 LDA #$00
    0x8D, 0x00, 0x20,                  // C007 STA $2000
    0x8D, 0x01, 0x20,                  // C00A STA $2001
    0x2C, 0x02, 0x20,                  // C00D vw1: BIT $2002
    0x10, 0xFB,                        // C010 BPL vw1
    0x2C, 0x02, 0x20,                  // C012 vw2: BIT $2002
    0x10, 0xFB,                        // C015 BPL vw2
    0xA9, 0x3F,                        // C017 LDA #$3F
    0x8D, 0x06, 0x20,                  // C019 STA $2006
    0xA9, 0x00,                        // C01C LDA #$00
    0x8D, 0x06, 0x20,                  // C01E STA $2006
    0xA2, 0x00,                        // C021 LDX #$00
    0xBD, 0xFB, 0xC0,                  // C023 pal: LDA paltab,X
    0x8D, 0x07, 0x20,                  // C026 STA $2007
    0xE8,                              // C029 INX
    0xE0, 0x20,                        // C02A CPX #$20
    0xD0, 0xF5,                        // C02C BNE pal
    0xA9, 0x20,                        // C02E LDA #$20
    0x8D, 0x06, 0x20,                  // C030 STA $2006
    0xA9, 0x00,                        // C033 LDA #$00
    0x8D, 0x06, 0x20,                  // C035 STA $2006
    0xA0, 0x00,                        // C038 LDY #$00
    0xA2, 0x00,                        // C03A LDX #$00
    0x8A,                              // C03C nt0: TXA
    0x29, 0x03,                        // C03D AND #$03
    0x8D, 0x07, 0x20,                  // C03F STA $2007
    0xE8,                              // C042 INX
    0xD0, 0xF7,                        // C043 BNE nt0
    0xC8,                              // C045 INY
    0xC0, 0x03,                        // C046 CPY #$03
    0xD0, 0xF2,                        // C048 BNE nt0
    0x8A,                              // C04A nt0b: TXA
    0x29, 0x03,                        // C04B AND #$03
    0x8D, 0x07, 0x20,                  // C04D STA $2007
    0xE8,                              // C050 INX
    0xE0, 0xC0,                        // C051 CPX #$C0
    0xD0, 0xF5,                        // C053 BNE nt0b
    0xA9, 0xE4,                        // C055 LDA #$E4
    0xA2, 0x40,                        // C057 LDX #$40
    0x8D, 0x07, 0x20,                  // C059 at0: STA $2007
    0xCA,                              // C05C DEX
    0xD0, 0xFA,                        // C05D BNE at0
    0xA9, 0x21,                        // C05F LDA #$21
    0x8D, 0x06, 0x20,                  // C061 STA $2006
    0xA9, 0xE0,                        // C064 LDA #$E0
    0x8D, 0x06, 0x20,                  // C066 STA $2006
    0xA9, 0x01,                        // C069 LDA #$01
    0xA2, 0x20,                        // C06B LDX #$20
    0x8D, 0x07, 0x20,                  // C06D row15: STA $2007
    0xCA,                              // C070 DEX
    0xD0, 0xFA,                        // C071 BNE row15
    0xA9, 0x24,                        // C073 LDA #$24
    0x8D, 0x06, 0x20,                  // C075 STA $2006
    0xA9, 0x00,                        // C078 LDA #$00
    0x8D, 0x06, 0x20,                  // C07A STA $2006
    0xA9, 0x04,                        // C07D LDA #$04
    0xA0, 0x04,                        // C07F LDY #$04
    0xA2, 0x00,                        // C081 LDX #$00
    0x8D, 0x07, 0x20,                  // C083 nt1: STA $2007
    0xE8,                              // C086 INX
    0xD0, 0xFA,                        // C087 BNE nt1
    0x88,                              // C089 DEY
    0xD0, 0xF7,                        // C08A BNE nt1
    0xA9, 0x27,                        // C08C LDA #$27
    0x8D, 0x06, 0x20,                  // C08E STA $2006
    0xA9, 0xC0,                        // C091 LDA #$C0
    0x8D, 0x06, 0x20,                  // C093 STA $2006
    0xA9, 0x55,                        // C096 LDA #$55
    0xA2, 0x40,                        // C098 LDX #$40
    0x8D, 0x07, 0x20,                  // C09A at1: STA $2007
    0xCA,                              // C09D DEX
    0xD0, 0xFA,                        // C09E BNE at1
    0xA9, 0xFF,                        // C0A0 LDA #$FF
    0xA2, 0x00,                        // C0A2 LDX #$00
    0x9D, 0x00, 0x02,                  // C0A4 oamc: STA $0200,X
    0xE8,                              // C0A7 INX
    0xD0, 0xFA,                        // C0A8 BNE oamc
    0xBD, 0x1B, 0xC1,                  // C0AA oams: LDA sprtab,X
    0x9D, 0x00, 0x02,                  // C0AD STA $0200,X
    0xE8,                              // C0B0 INX
    0xE0, 0x10,                        // C0B1 CPX #$10
    0xD0, 0xF5,                        // C0B3 BNE oams
    0x2C, 0x02, 0x20,                  // C0B5 frame: BIT $2002
    0x10, 0xFB,                        // C0B8 BPL frame
    0xA9, 0x02,                        // C0BA LDA #$02
    0x8D, 0x14, 0x40,                  // C0BC STA $4014
    0xA9, 0x00,                        // C0BF LDA #$00
    0x8D, 0x05, 0x20,                  // C0C1 STA $2005
    0x8D, 0x05, 0x20,                  // C0C4 STA $2005
    0xA9, 0x08,                        // C0C7 LDA #$08
    0x8D, 0x00, 0x20,                  // C0C9 STA $2000
    0xA9, 0x1E,                        // C0CC LDA #$1E
    0x8D, 0x01, 0x20,                  // C0CE STA $2001
    0xE6, 0x12,                        // C0D1 INC $12
    0x2C, 0x02, 0x20,                  // C0D3 s0c: BIT $2002
    0x70, 0xFB,                        // C0D6 BVS s0c
    0xA9, 0x00,                        // C0D8 LDA #$00
    0x85, 0x10,                        // C0DA STA $10
    0x85, 0x11,                        // C0DC STA $11
    0xE6, 0x10,                        // C0DE s0s: INC $10
    0xD0, 0x02,                        // C0E0 BNE s0x
    0xE6, 0x11,                        // C0E2 INC $11
    0x2C, 0x02, 0x20,                  // C0E4 s0x: BIT $2002
    0x50, 0xF5,                        // C0E7 BVC s0s
    0xA9, 0x2B,                        // C0E9 LDA #$2B
    0x8D, 0x05, 0x20,                  // C0EB STA $2005
    0xA9, 0x00,                        // C0EE LDA #$00
    0x8D, 0x05, 0x20,                  // C0F0 STA $2005
    0xA9, 0x09,                        // C0F3 LDA #$09
    0x8D, 0x00, 0x20,                  // C0F5 STA $2000
    0x4C, 0xB5, 0xC0,                  // C0F8 JMP frame
    0x0F, 0x01, 0x11, 0x21, 0x0F, 0x06, 0x16, 0x26, 0x0F, 0x09, 0x19, 0x29, 0x0F, 0x02, 0x12, 0x22, // C0FB paltab: .db $0F,$01,$11,$21,$0F,$06,$16,$26,$0F,$09,$19,$29,$0F,$02,$12,$22
    0x0F, 0x14, 0x24, 0x34, 0x0F, 0x17, 0x27, 0x37, 0x0F, 0x1A, 0x2A, 0x3A, 0x0F, 0x0C, 0x1C, 0x2C, // C10B .db $0F,$14,$24,$34,$0F,$17,$27,$37,$0F,$1A,$2A,$3A,$0F,$0C,$1C,$2C
    0x77, 0x01, 0x00, 0x80, 0x31, 0x02, 0x01, 0x3C, 0x95, 0x02, 0xC2, 0xC8, 0xB3, 0x01, 0x23, 0xDC, // C11B sprtab: .db $77,$01,$00,$80,$31,$02,$01,$3C,$95,$02,$C2,$C8,$B3,$01,$23,$DC
};

// Background tiles at $0000: 0 blank, 1 solid (1), 2 halves (2 | 3),
// 3 a box (3), 4 bands (2 over 1). Sprite tiles at $1000: 1 a diamond (1
// outside, 3 inside), 2 a flag (1 top-left, 3 below), asymmetric for flips.
std::vector<uint8_t> make_chr() {
  std::vector<uint8_t> chr(8192, 0);
  auto tile = [&](int base, int n, const uint8_t (&lo)[8], const uint8_t (&hi)[8]) {
    for (int r = 0; r < 8; ++r) {
      chr[base + n * 16 + r] = lo[r];
      chr[base + n * 16 + r + 8] = hi[r];
    }
  };
  tile(0, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0, 0, 0, 0, 0});
  tile(0, 2, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  tile(0, 3, {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF},
       {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF});
  tile(0, 4, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
  tile(0x1000, 1, {0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18},
       {0x00, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x00, 0x00});
  tile(0x1000, 2, {0xFF, 0xC0, 0xA0, 0x90, 0x88, 0x84, 0x82, 0x81},
       {0x00, 0x00, 0x00, 0x00, 0x88, 0x84, 0x82, 0x81});
  return chr;
}

}  // namespace

std::vector<uint8_t> split_scroll_rom() {
  vl_testkit::cart::Cart cart(8, 1);
  cart.vertical(true);
  cart.put_fixed(0xC000, std::span<const uint8_t>(kProgram));
  cart.vectors(0xC000, 0xC000, 0xC000);
  cart.chr() = make_chr();
  return cart.ines();
}

std::vector<uint8_t> pad_log_rom() {
  static const uint8_t kPadLog[] = {
      0xA9, 0x01,        // C180 LDA #$01
      0x8D, 0x16, 0x40,  // C182 STA $4016
      0xA9, 0x00,        // C185 LDA #$00
      0x8D, 0x16, 0x40,  // C187 STA $4016
      0xA2, 0x08,        // C18A LDX #$08
      0xAD, 0x16, 0x40,  // C18C bit: LDA $4016
      0x4A,              // C18F LSR A
      0x26, 0x00,        // C190 ROL $00
      0xAD, 0x17, 0x40,  // C192 LDA $4017
      0x4A,              // C195 LSR A
      0x26, 0x01,        // C196 ROL $01
      0xCA,              // C198 DEX
      0xD0, 0xF1,        // C199 BNE bit
      0xAC, 0x00, 0x63,  // C19B LDY $6300
      0xA5, 0x00,        // C19E LDA $00
      0x99, 0x00, 0x60,  // C1A0 STA $6000,Y
      0xA5, 0x01,        // C1A3 LDA $01
      0x99, 0x00, 0x61,  // C1A5 STA $6100,Y
      0xEE, 0x00, 0x63,  // C1A8 INC $6300
      0xD0, 0x03,        // C1AB BNE done
      0xEE, 0x01, 0x63,  // C1AD INC $6301
      0x4C, 0xB5, 0xC0,  // C1B0 done: JMP frame
  };
  vl_testkit::cart::Cart cart(8, 1);
  cart.vertical(true);
  cart.put_fixed(0xC000, std::span<const uint8_t>(kProgram));
  cart.put_fixed(0xC0F8, {0x4C, 0x80, 0xC1});  // the frame loop's end goes by the pad log
  cart.put_fixed(0xC180, std::span<const uint8_t>(kPadLog));
  cart.vectors(0xC000, 0xC000, 0xC000);
  cart.chr() = make_chr();
  return cart.ines();
}

}  // namespace vl_testkit::picture_cart
