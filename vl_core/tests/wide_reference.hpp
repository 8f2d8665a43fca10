// 6502 reference code of the two overworld routines that widescreen gameplay
// replaces, in bank 0, written from the routines' description in their
// 8-bit form (the game's own, with no margins): $8284 spawns an encounter
// into the first free slot, $841B moves and draws the encounters. The tile
// and attribute tables sit at $8275 and $8281 as the routines read them; the
// contact routine's JSR is at $83C4 (it pushes $83C6). Stubs: $870F (the
// contact routine) and $85D5 (where an encounter starts).
#pragma once

namespace vl_core::tests::wide_ref {

// Test inputs in work RAM.
inline constexpr uint16_t kSpawnKind = 0x0610;  // kind, x, y, life of the next spawn
inline constexpr uint16_t kContactY = 0x0604;   // Y the contact routine leaves
inline constexpr uint16_t kContactC = 0x0605;   // bit 0: the carry it leaves
inline constexpr uint16_t kContactCalls = 0x0606;

inline constexpr const char* kCaller = R"(
.org $C000
  JSR $841B
  JMP $C003
.org $C010
  JSR $8284
  JMP $C013
)";

inline constexpr const char* kBank0 = R"(
; Tiles: kind k, frame f (0 or 2) at $8275 + 4 (k - 1) + f (left) and + 1 (right).
.org $8275
  .db $B0, $B1, $B2, $B3, $B4, $B5, $B6, $B7, $B8, $B9, $BA, $BB
; Attributes of kinds 1-3.
  .db $01, $02, $03

; $8284: the spawn, into the first free slot.
wide_overworld1:
  LDX #$00
spawn_find:
  LDA $82,X
  BEQ spawn_here
  INX
  CPX #$08
  BNE spawn_find
  RTS
spawn_here:
  LDA $0610
  STA $82,X
  LDA $0611
  STA $4E,X
  LDA $0612
  STA $2A,X
  LDA $0613
  STA $050E,X
  RTS

; Contact with Hero, inside the move-and-draw loop.
.org $83C1
contact:
  LDA $70
  PHA
contact_jsr:
  JSR $870F
  PLA
  STA $70
  LDX $80
  BCS no_start
  LDA $0563
  CMP #$04
  BCC no_start
  CMP #$0D
  BEQ no_start
  LDA #$FF
  STA $0748
  LDA $82,X
  CMP #$03
  BNE start_other
  LDA #$01
  STA $0759
  LDA #$00
  STA $075A
  JMP start_common
start_other:
  STA $075A
  LDA #$00
  STA $0759
start_common:
  PLA
  PLA
  LDA #$02
  STA $EE
  INC $07AC
  JMP $85D5
no_start:
  JMP keep_test

.org $841B
wide_L841B:
  LDA $12
  AND #$0F
  BEQ dir_start
  JMP move_draw
dir_start:
  LDX #$07
dir_loop:
  LDA #$00
  STA $056D,X
  STA $0575,X
  LDA $82,X
  BNE dir_kind
  JMP dir_next
dir_kind:
  CMP #$03
  BCS dir_random
  LDA $12
  CMP #$40
  BCC dir_random
  LDA $7F
  SEC
  SBC $2A,X
  CLC
  ADC #$60
  CMP #$E0
  BCC chase_vertical
  LDA $4E,X
  SEC
  SBC $FD
  CMP $0203
  LDA #$01
  BCC chase_h_store
  LDA #$FF
chase_h_store:
  STA $0575,X
  JMP dir_next
chase_vertical:
  LDA $0203
  CLC
  ADC $FD
  SEC
  SBC $4E,X
  SEC
  SBC #$10
  CMP #$E0
  BCC dir_random
  LDA $2A,X
  SEC
  SBC $7F
  CMP #$70
  LDA #$01
  BCC chase_v_store
  LDA #$FF
chase_v_store:
  STA $056D,X
  JMP dir_next
dir_random:
  LDY #$01
  LDA $051B,X
  BPL rnd_dir
  LDY #$FF
rnd_dir:
  AND #$04
  BEQ rnd_vertical
  TYA
  STA $0575,X
  CLC
  ADC $4E,X
  STA $4E,X
  JMP dir_next
rnd_vertical:
  TYA
  STA $056D,X
  CLC
  ADC $2A,X
  STA $2A,X
dir_next:
  DEX
  BMI move_draw
  JMP dir_loop

move_draw:
  LDX #$07
draw_loop:
  STX $80
  LDA $050E,X
  BEQ remove_now
  LDA $82,X
  BNE draw_slot
remove_now:
  JMP remove
draw_slot:
  TXA
  ASL A
  ASL A
  ASL A
  ASL A
  TAY
  LDA $2A,X
  CLC
  ADC $056D,X
  STA $2A,X
  LDA $4E,X
  CLC
  ADC $0575,X
  STA $4E,X
  TXA
  PHA
  PLA
  LDA $12
  LSR A
  LSR A
  AND #$02
  STA $07
  LDA $2A,X
  SEC
  SBC $7F
  STA $0280,Y
  STA $0284,Y
  LDA $4E,X
  SEC
  SBC $FD
  STA $0283,Y
  CLC
  ADC #$08
  STA $0287,Y
  LDA $82,X
  SEC
  SBC #$01
  ASL A
  ASL A
  CLC
  ADC $07
  TAX
  LDA $8275,X
  STA $0281,Y
  LDA $8276,X
  STA $0285,Y
  LDX $80
  LDA $82,X
  CMP #$02
  BNE attr_table
  LDA $07
  BEQ attr_table
  LDA #$42
  BNE attr_store
attr_table:
  LDA $82,X
  TAX
  LDA $8280,X
  LDX $80
attr_store:
  STA $0282,Y
  STA $0286,Y
  LDA $2A,X
  SEC
  SBC $7F
  CMP #100
  BCC keep_test
  CMP #118
  BCS keep_test
  LDA $4E,X
  SEC
  SBC $FD
  CMP #122
  BCC keep_test
  CMP #134
  BCS keep_test
  JMP contact
keep_test:
  LDA $0280,Y
  CMP #$F8
  BCS remove
  LDA $0283,Y
  CMP #$F8
  BCS remove
  JMP draw_next
remove:
  LDA #$00
  STA $82,X
  STA $050E,X
draw_next:
  DEX
  BMI draw_done
  JMP draw_loop
draw_done:
  RTS

; Where an encounter starts: back to the caller's caller.
.org $85D5
  JMP $C003

; The contact routine: Y and the carry as the test asks, its calls counted.
.org $870F
  INC $0606
  LDY $0604
  LDA $0605
  LSR A
  RTS
)";

}  // namespace vl_core::tests::wide_ref
