// 6502 reference code of the overworld, title and boot families, written
// from the routines' description alone: each routine at its ROM address,
// each JSR placed where the return address it pushes says and each patchable
// immediate at its address, so that branch and page-crossing costs follow
// from where the code lies. Code the description gives no address fills free
// space; "fill" marks cycles added to reach a described figure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vl_core/ram_map.hpp"
#include "vl_core/tests/bank7_reference.hpp"
#include "vl_core/tests/bench_setup.hpp"
#include "vl_core/tests/sideview_reference.hpp"

namespace vl_core::tests::outer_ref {

using sideview_ref::kStubRecords;
using sideview_ref::stub;

// Stubs: the bank-1 routines the trampolines call ($8368, $879B, $83A1, in
// the overworld bank), the title family's hand-overs ($EC02 after the respawn
// pose, $CF26 the save) and the name-table eraser $D266 (its fixed-bank trap
// is taken out for the cases).
enum Stub : unsigned { k8368, k879B, k83A1, kEC02, kCF26, kD266, kStubCount };

inline constexpr uint8_t kOverworldBank = 1;

// --- overworld ------------------------------------------------------------------------

// Bank 1: the terrain lookup at $83CF and the three stand-ins.
inline std::string overworld_bank() {
  return stub(0x8368, k8368) + stub(0x879B, k879B) + stub(0x83A1, k83A1) + R"(
.org $83C8
limit_outside:
  LDA #$0C
  STA $02
  RTS
.org $83CF
bank1_overworld_limit_check:
  LDA $00
  CMP #$40
  BCS limit_outside
  LDA $01
  SEC
  SBC #$1E
  STA $04
  CMP #$4B
  BCS limit_outside
  JSR limit_row
  INC $00
  LDA #$00
  STA $03
  LDX #$03
limit_decode:
  LDA ($0E),Y
  AND #$0F
  STA $02
  LDA ($0E),Y
  LSR A
  LSR A
  LSR A
  LSR A
  SEC
  ADC $03
  STA $03
  CMP $00
  BCS limit_rts
  INY
  JMP limit_decode    ; no page-crossing cost
limit_rts:
  RTS
; The row's address from the table at $6000 (A = Y = (y - $1E) x 2).
limit_row:
  ASL A
  TAY
  LDA $6000,Y
  STA $0E
  LDA $6001,Y
  STA $0F
  LDY #$00
  RTS
)";
}

inline constexpr const char* kOverworld = R"(
; The hammer's tables: choppable run bytes, their replacements, and the
; location-table index and value for entries 2 and 3.
.org $DF5E
  .byte $14, $25, $36, $47
  .byte $1A, $2B, $3C, $4D
  .byte $11, $22
  .byte $55, $66

; The name-table address of overworld row $75, column $76.
.org $DF01
LDF01:
  LDA $75
  JSR LDF3F
  STA $01
  LSR A
  LSR A
  ORA #$20
  STA $00
  TYA
  ASL A
  ASL A
  ASL A
  ASL A
  ORA $01
  STA $0A
  STA $77
  LSR A
  AND #$08
  ORA $00
  STA $79
  LDA #$10
  STA $7D
  INC $7E             ; fill (10)
  DEC $7E
  LDA $01
  LSR A
  ROR A
  ROR A
  AND #$C0
  STA $01
  LDA $76
  ASL A
  AND #$1E
  ORA $01
  STA $7A
  LDA #$00
  STA $7E
  RTS

; A / 15: subtract until it borrows.
.org $DF3F
LDF3F:
  LDY #$00
  SEC
ldf3f_loop:
  SBC #$0F
  BCC ldf3f_done
  INY
  BCS ldf3f_loop
ldf3f_done:
  ADC #$0F
  RTS

.org $DF79
bank7_forest_chop_with_hammer:
  JSR $83CF
chop_try:
  LDA ($0E),Y
  CMP $DF5E,X
  BEQ chop_match
  DEX
  BPL chop_try
  INX
  STX $0725
chop_rts:
  RTS
chop_match:
  TXA
  BEQ chop_write
  LDA $0706
  CMP #$02
  BNE chop_rts
  CPX #$03
  BNE chop_sound
  LDA $04
  CMP #$31            ; $DF9C
  BNE chop_rts
  LDA $00
  CMP #$22            ; $DFA2
  BNE chop_rts
  LDA #$A1            ; $DFA6
  STA $0305
  LDA #$B2            ; $DFAB
  STA $0306
  LDA #$C3            ; $DFB0
  STA $030A
  LDA #$D4            ; $DFB5
  STA $030B
chop_sound:
  LDA #$10
  STA $EB
chop_write:
  LDA $DF62,X
  STA ($0E),Y
  CPX #$02
  BCC chop_done
  DEX
  DEX
  LDY $DF66,X
  LDA $DF68,X
  STA $6A00,Y
chop_done:
  RTS

LDFD2:
  JSR SwapToSavedPRG
  JSR bank7_forest_chop_with_hammer
  JMP SwapToPRG0

.org $DFEF
bank7_Overworld_Boundaries__Mountain_or_Water_Bank_1:
  JSR SwapToSavedPRG
  JSR $83CF
  JMP SwapToPRG0
bank7_Check_for_Hidden_Palace_spot_Bank_1:
  JSR SwapToSavedPRG
  JSR $8368
  JMP SwapToPRG0
LE001:
  JSR SwapToSavedPRG
  LDA ($0E),Y
  AND #$0F
  STA $02
  LDA ($0E),Y
  LSR A
  LSR A
  LSR A
  LSR A
  SEC
  ADC $03
  STA $03
  PHA
  JSR SwapToPRG0
  PLA
  RTS
bank7_Turn_Palaces_into_Stone_Bank_1:
  JSR SwapToSavedPRG
  JSR $879B
  JMP SwapToPRG0
LE024:
  JSR SwapToSavedPRG
  JSR $83A1
  JMP SwapToPRG0
)";

// --- title, lives, death and game over ------------------------------------------------

inline constexpr const char* kTitle = R"(
.org $C33C
bank7_code7:
  LDA #$05
  JSR SwapPRG
  JSR SwapCHR
  LDA #$80
  STA $0100
  LDA #$00
  STA $076C
  RTS

.org $C358
bank7_Reset_Number_of_Lives__to_3_:
  LDA #$03            ; $C359: the number of lives
  STA $0700
  INC $0760
LC360:
  INC $076C
  RTS

.org $C3A5
bank7_code10:
  LDA #$0C
  STA $0725
  LDA #$00
  STA $0760
  INC $0726
  JMP lives_dialog
bank7_Load_Lives_Remaining_Screen:
  LDA $076E
  JSR SwapCHR
  JSR $D266
  LDY #$13
lives_text:
  LDA $6958,Y
  STA $0302,Y
  DEY
  BPL lives_text
  LDY #$07
lives_row:
  LDA $07A1,Y
  STA $0305,Y
  DEY
  BPL lives_row
  LDA $0700
  SEC
  SBC #$30
  STA $0314
  LDA #$70
  STA $0501
lives_dialog:
  INC $0738
  RTS
LC3E6:
  LDA #$00
  STA $0726
  BEQ lives_dialog
LC3ED:
  LDA $0501
  BNE respawn_pose
  INC $0736
respawn_pose:
  LDA #$50
  STA $29
  LDA #$78
  STA $CC
  LDA #$03
  STA $80
  LDA #$01
  STA $9F
  LSR A
  STA $C8
  STA $13
  STA $11
  STA $90
  JMP $EC02

.org $C41E
bank7_code11:
  LDA $0501
  BNE respawn_wait
  LDA #$02
  LDY $0707
  BEQ respawn_four
  CPY #$03
  BCS respawn_class
  LDY $056B
  CPY #$07
  BNE respawn_class
respawn_four:
  LDA #$04
respawn_class:
  STA $075F
  LDA #$01
  STA $076C
  STA $076D
  LDA #$07
  STA $0736
respawn_wait:
  JMP respawn_pose

.org $CA1B
LCA1B:
  JSR JmpToRoutine_073D
  .word $CA6C, $CA72, $CA85
bank7_code16:
  LDX #$01
die_refill:
  JSR LCB18_fill_hp_or_mp_to_full__provide_x_register__maybe
  DEX
  BPL die_refill
  LDA #$00
  STA $074C
  STA $0524
  STA $0525
  STA $DE
  STA $048D
  LDY #$05
die_clear:
  STA $05C3,Y
  DEY
  BPL die_clear
  DEC $0700
  BNE LCA6C
  LDA #$02
  STA $E9
  LDA #$F0
  STA $0501
  INC $0726
  INC $073D
  LDA #$09
  JSR LD158_Macro_Select
  LDA #$00
  STA $0775
  STA $0776
  STA $0756
  STA $0755
  RTS
LCA6C:
  LDA #$06
  STA $076C
  RTS
LCA72:
  LDA #$00
  STA $0726
  LDA $F7
  AND #$10
  BNE gameover_wait_go
  LDA $0501
  BNE LCA6C + 5       ; its RTS
gameover_wait_go:
  JMP LCF05
LCA85:
  LDA $F7
  AND #$30
  ASL A
  ASL A
  STA $00
  LDA $0744
  AND #$30
  ASL A
  ASL A
  CMP $00
  BEQ choice_rts
  BIT $00
  BVS choice_start
  BMI choice_select
  NOP                 ; fill
choice_rts:
  RTS
choice_start:
  LDA $079F
  CMP #$FF
  BEQ choice_count
  INC $079F
choice_count:
  LDA #$00
  LDX #$0F
choice_clear:
  STA $E0,X
  DEX
  BNE choice_clear
  STA $E0
  LDY #$C0
choice_clear_high:
  STA $0700,Y
  INY
  BNE choice_clear_high
  LDA $0488
  BNE choice_save
  LDA #$00
  STA $0775
  STA $0776
  STA $0756
  STA $0755
  JSR choice_area
  CMP #$0F
  BNE choice_elsewhere
  NOP                 ; fill
  JMP choice_lives
  .byte $EA, $EA, $EA
choice_lives:
  JSR bank7_Reset_Number_of_Lives__to_3_
  LDA #$00
  STA $0561
  STA $0701
  STA $075C
  LDA #$01
  LDY #$02
  BNE choice_stage
choice_select:
  LDA #$10
  STA $EF
  LDY #$06
choice_text:              ; the loop's branch crosses into page $CB
  LDA $6974,Y
  STA $0308,Y
  DEY
  BPL choice_text
  LDA $0488
  EOR #$01
  STA $0488
  ASL A
  TAY
  LDA #$FA
  STA $0305,Y
  RTS
choice_stage:
  STA $076C
  STY $075F
  RTS

.org $CB18
LCB18_fill_hp_or_mp_to_full__provide_x_register__maybe:
  LDA $0783,X
  ASL A
  ASL A
  ASL A
  ASL A
  ASL A
  SEC
  SBC #$01
  STA $0773,X
  RTS

.org $CF05
LCF05:
  INC $0736
  RTS
.org $CF21
LCF21_SaveGameWhenChooseSAVEwhenDead__maybe:
  LDA #$05
  JSR SwapPRG
)";

// The continue-or-save choice's far parts (after $CB18's code).
inline constexpr const char* kChoiceTail = R"(
.org $CB30
choice_elsewhere:
  LDA #$00
  LDY #$01
  JMP choice_stage
choice_save:
  LDA #$40
  STA $07B0
  NOP                 ; fill (11)
  NOP
  NOP
  NOP
  JMP choice_saved
choice_saved:
  JMP LCF05
; $0706 x 5 + $0707.
choice_area:
  LDA $0706
  ASL A
  ASL A
  CLC
  ADC $0706
  CLC
  ADC $0707
  NOP                 ; fill (6)
  NOP
  NOP
  RTS
)";

// --- boot ---------------------------------------------------------------------------------

// The dispatch tables: entries lead to title routines (a chain of traps) or
// to the $CF26 stub.
inline constexpr const char* kBoot = R"(
.org $C2CA
LC2CA:
  LDY #$00
  STY $0727
  STY $0729
  JSR LD174_Stage_Change
  JSR PullAddr_JMP
  .word $C360, $CA6C, $C3E6, $CF26, $C360, $CA6C, $C3E6
bank7_code5:
  JSR LD168_Mode_Change
  JSR PullAddr_JMP
  .word $C360, $CA6C, $C3E6, $CF26, $C360, $CA6C, $C3E6, $CF26, $C360, $CA6C, $C3E6, $CF26, $C360
  .word $CA6C, $C3E6, $CF26, $C360, $CA6C, $C3E6, $CF26, $C360, $CA6C, $C3E6, $CF26, $C360
bank7_code6:
  JSR LD168_Mode_Change
  JSR PullAddr_JMP
  .word $CA6C, $C360, $CF26, $C3E6, $CA6C, $C360, $CF26, $C3E6, $CA6C, $C360, $CF26, $C3E6
)";

inline std::string stubs() { return stub(0xEC02, kEC02) + stub(0xCF26, kCF26) + stub(0xD266, kD266); }

// The fixed bank of the overworld bench.
inline std::string overworld_image() { return std::string(kMmc1) + kOverworld; }

// The fixed bank of the title and boot bench.
inline std::string title_image() {
  return std::string(kMmc1) + kSprites + kDispatch + kDetect + stubs() + kTitle + kChoiceTail + kBoot;
}

// --- bench helpers ------------------------------------------------------------------------

// The case's set-up after the patterns (stub records clear).
inline bench_setup::Setup state(std::vector<bench_setup::Setup> more) {
  std::vector<bench_setup::Setup> s{bench_setup::pattern_state(kStubRecords, kStubCount)};
  s.insert(s.end(), more.begin(), more.end());
  return bench_setup::all(std::move(s));
}

inline uint8_t stub_calls(const vl_core::game::Game& g, unsigned k) { return g.ram[kStubRecords + 8 * k + 4]; }

// The overworld bank mapped at $8000 (fixed-last mode) and saved in $0769,
// as while Hero walks the overworld.
inline bench_setup::Setup overworld_mapped() {
  return [](vl_core::game::Game& g) {
    g.mmc1.control = 0x0C;
    g.mmc1.prg = kOverworldBank;
    g.sync_prg_window();
    g.ram[ram_map::kSavedBank] = kOverworldBank;
  };
}

// A map in battery RAM: row r's address at $6000 + 2r, the rows' run bytes
// from `at` on (each row given whole).
inline bench_setup::Setup map_rows(uint16_t at, const std::vector<std::vector<uint8_t>>& rows) {
  return [=](vl_core::game::Game& g) {
    uint16_t address = at;
    for (size_t r = 0; r < rows.size(); ++r) {
      g.battery_ram[2 * r] = static_cast<uint8_t>(address & 0xFF);
      g.battery_ram[2 * r + 1] = static_cast<uint8_t>(address >> 8);
      for (uint8_t b : rows[r]) g.battery_ram[(address++) - 0x6000] = b;
    }
  };
}

}  // namespace vl_core::tests::outer_ref
