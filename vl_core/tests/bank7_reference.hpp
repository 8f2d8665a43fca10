// 6502 reference code of fixed-bank system routines that other benches call
// into (the PRG bank swaps and the sprite hider), written from their
// description as the bank-7 bench checks them.
#pragma once

namespace vl_core::tests {

inline constexpr const char* kMmc1 = R"(
.org $FF9D
ConfigureMMC1:
  STA $8000
  LSR A
  STA $8000
  LSR A
  STA $8000
  LSR A
  STA $8000
  LSR A
  STA $8000
  RTS
SwapCHR:
  STA $A000
  LSR A
  STA $A000
  LSR A
  STA $A000
  LSR A
  STA $A000
  LSR A
  STA $A000
  RTS
SwapToPRG0:
  LDA #$00
  BEQ SwapPRG
SwapToSavedPRG:
  LDA $0769
SwapPRG:
  STA $E000
  LSR A
  STA $E000
  LSR A
  STA $E000
  LSR A
  STA $E000
  LSR A
  STA $E000
  RTS
)";

inline constexpr const char* kSprites = R"(
.org $D24C
Remove_All_Sprites:
  LDY #$00
  BEQ sprites_from_y
Remove_All_Sprites_except_Sprite0:
  LDY #$04
sprites_from_y:
  LDA #$F8
sprite:
  STA $0200,Y
  INY
  INY
  INY
  INY
  BNE sprite
  RTS
)";

}  // namespace vl_core::tests
