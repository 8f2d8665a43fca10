// 6502 reference code of fixed-bank system routines that other benches call
// into (the PRG bank swaps, the sprite hider, the table jumps and the change
// detectors), written from their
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

// The jumps through inline tables ($D382, $D385) and the change detectors
// ($D158-$D1xx).
inline constexpr const char* kDispatch = R"(
.org $D382
JmpToRoutine_073D:
  LDA $073D
PullAddr_JMP:
  ASL A
  TAY
  PLA
  STA $0C
  PLA
  STA $0D
  INY
  LDA ($0C),Y
  STA $0E
  INY
  LDA ($0C),Y
  STA $0F
  JMP ($000E)
)";

inline constexpr const char* kDetect = R"(
.org $D158
LD158_Macro_Select:
  STA $0725
  RTS
LD15C_Dialog_Change:
  LDA $0738
  CMP $0739
  STA $0739
  BNE dialog_changed
  RTS
LD168_Mode_Change:
  LDA $0736
  CMP $0737
  STA $0737
  BNE mode_changed
unchanged:
  RTS
LD174_Stage_Change:
  LDA $076C
  CMP $076D
  STA $076D
  BEQ unchanged
  JSR Remove_All_Sprites
  LDA $076C
  LDY #$00
  STY $073C
  STY $0736
mode_changed:
  LDY #$00
  STY $073B
  STY $0738
dialog_changed:
  LDY #$00
  STY $073D
  RTS
)";

}  // namespace vl_core::tests
