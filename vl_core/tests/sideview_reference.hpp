// 6502 reference code of the side-view family (probes, hazards, objects,
// area entry and exits), written from the routines' description alone: each
// routine at its ROM address, each JSR placed where the return address it
// pushes says, so that branch and page-crossing costs follow from where the
// code lies. Code that the description gives no address fills free space.
//
// Where the described cost is more than this code spends, the difference is
// filled ("fill": NOPs, or a jump to the next instruction); where no code with
// the described effects can reach the described cost, the benches state the
// difference and why.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "vl_core/tests/bank7_reference.hpp"

namespace vl_core::tests::sideview_ref {

// Stubs stand in for the routines the family calls by address. Stub k keeps
// A, X, Y and P at the call in $0600 + 8k .. + 3, counts its calls in + 4 and
// returns with A = the byte at + 5 (N and Z from it), C and V as they were.
inline constexpr uint16_t kStubRecords = 0x0600;

// A call overwrites the record of the one before, so only the count in + 4 tells of earlier calls,
// and that byte wraps to 0 after 256. The order matters: stores leave the flags alone, so A, X and
// Y go first, then PHP and PLA copy P through A before INC changes N and Z. PHP pushes bits 4 and
// 5 as ones, so they are set in the recorded P. The last LDA loads the result, and X and Y go back
// unchanged. Example: k = 2 uses $0610-$0615, with X in $0611 and the result byte in $0615. The
// code takes 21 bytes from address.
inline std::string stub(uint16_t address, unsigned k) {
  const unsigned r = kStubRecords + 8 * k;
  return fmt::format(R"(
.org ${:04X}
  STA ${:04X}
  STX ${:04X}
  STY ${:04X}
  PHP
  PLA
  STA ${:04X}
  INC ${:04X}
  LDA ${:04X}
  RTS
)",
                     address, r, r + 1, r + 2, r + 3, r + 4, r + 5);
}

// A stub with room for 16 bytes: A and P kept, C set on return.
inline std::string short_stub(uint16_t address, unsigned k) {
  // The record keeps the layout of stub(), so + 1 and + 2 are never written here: for k = 0 the
  // bytes in use are $0600 and $0603-$0605. The locked door loses nothing by that, because it does
  // TAX just before JSR $C295 and the saved A equals X. P is saved before SEC, so it still shows
  // the carry the caller came in with. Leaving out STX, STY and their operands brings the code to
  // 16 bytes, $C295-$C2A4. The 21 bytes of stub() would run to $C2A9 and overlap the stub at
  // $C2A6.
  const unsigned r = kStubRecords + 8 * k;
  return fmt::format(R"(
.org ${:04X}
  STA ${:04X}
  PHP
  PLA
  STA ${:04X}
  INC ${:04X}
  LDA ${:04X}
  SEC
  RTS
)",
                     address, r, r + 3, r + 4, r + 5);
}

// The callees: $C295 (the door opens; it returns with C set), $C2A6 (may the
// item appear), $DE40 (the shared end of the enemy routines), $DEC8 (the
// vertical move), $E2EF (Hero is hit), $E371 (knock-back). $DD47, where the
// locked door hands over, is the end of $DD3D's code (A = 0, $B6+X = 0).
enum Stub : unsigned { kC295, kC2A6, kDE40, kDEC8, kE2EF, kE371, kStubCount };

// The enumerator picks the record and the address picks the place, so reordering Stub moves the
// records but not the code; the six of them fill $0600-$062F. The result byte steers the caller in
// one place: the item routine compares what $C2A6 returns with 0, so $060D = 0 ends it without an
// item and any other value lets the item appear. $DE40 is reached by JSR from the locked door but
// by JMP from the elevator, and $E2EF by JMP, so after a JMP the stub's RTS returns straight to
// the caller of the routine under test. $E371 is entered with A = 0, taken from Y.
inline std::string stubs() {
  return short_stub(0xC295, kC295) + stub(0xC2A6, kC2A6) + stub(0xDE40, kDE40) + stub(0xDEC8, kDEC8) +
         stub(0xE2EF, kE2EF) + stub(0xE371, kE371);
}

// --- probes, hazards and exits ($DFC5-$E1D8) -------------------------------------------

inline constexpr const char* kProbes = R"(
; The map probe. Both branches to the out-of-map end cross into page $E0.
.org $DFC5
sv_collision_test:
  STY $0C
  LDA $4D,X
  CLC
  ADC $EAA0,Y
  STA $0E
  LDA $3B,X
  ADC #$00
  CMP #$04
  BCS collision_outside
  TAY
  LDA $0E
  LSR A
  LSR A
  LSR A
  LSR A
  CLC
  ADC $EAE0,Y
  STA $0E
  LDA $EAE4,Y
  STA $0F
  LDY $0C
  LDA $29,X
  ADC $EAC0,Y
  AND #$F0
  STA $02
  TAY
  CMP #$D0
  BCS collision_outside
  LDA ($0E),Y
  STA a:$03
  CLC
  RTS
collision_outside:
  LDA #$40
  STA $03
  BIT $06B1
  RTS

.org $E076
lava_side:
  JMP sv_side_probes
bank7_Related_to_Hero_falling_in_Lava_Water:
  LDX #$00
  STX $A7
  LDA #$01
  STA $01
  LDY #$07
  JSR probe_from_base
  LDA $03
  STA $0D
  LDA #$01
  STA $01
  LDY #$05
  JSR probe_from_base
  LDY #$1D
  JSR sv_collision_test
  LDA #$00
  STA $0752
  LDA $03
  CMP $8520
  BNE lava_not_b5
  LDA #$01
  STA $E9
  LDA #$10
  STA $050C
  INC $B5
  RTS
lava_not_b5:
  CMP $8521
  BEQ lava_deep
  CMP $8522
  BNE lava_block
lava_deep:
  LDY $29
  CPY #$A5
  BCC lava_block
  LDY #$20
  STY $0752
lava_block:
  CMP $851F
  BEQ lava_break
  CMP $851A
  BEQ lava_door
  CMP $851C
  BEQ lava_door
  CMP $851B
  BEQ lava_door
  CMP $851D
  BNE lava_side
  LDA $17
  BNE lava_side
  INC $070E
lava_rts:
  RTS
lava_door:
  LDA $F7
  AND #$08
  BEQ lava_side
  LDA $0479
  BNE lava_rts
  INC $075B
  LDA #$16
  JMP exit_mode
.org $E0FC
lava_break:
  LDA #$8F
  LDY $02
  STA ($0E),Y
  JSR block_slot
  LDA #$81
  STA $041A,X
  LDA #$02
  STA a:$ED
  LDA $29
  AND #$F0
  ADC #$1F            ; C is set by the equal compare: + $20
  STA $0429,X
  LDA $4D
  ADC #$0F
  AND #$F0
  STA $0424,X
  LDA $3B
  ADC #$00
  STA $041F,X
  LDX #$00
  RTS

.org $E12B
sv_side_probes:
  LDA $5F
  LSR A
  CLC
  ADC $13
  STA $00
  PHA
  LDA #$00
  STA $01
  JSR LE1BE
  PLA
  CLC
  ADC #$02
  ADC $13
  STA $00
  LDA #$00
  STA $01
  JSR LE1BE
  LDA $B5
  CMP #$01
  BNE side_rts
  LDA $0503
  BNE sv_fall_check
  LDA $C8
  LDY $0728
  BEQ LE16F
  AND #$09
  BEQ side_rts
  LSR A
  LSR A
  LSR A
  TAY
  INY
  CPY $5F
  BNE side_rts
  TYA
  ORA $A7
  STA $A7
side_rts:
  RTS
LE16F:
  AND #$06
  BEQ fall_gate
  AND #$04
  BEQ edge_page
  INC $3B
edge_page:
  LDA #$00
  STA $13
  STA $0759
  STA $075A
  STA $70
  LDA #$10
exit_mode:
  STA $0736
sv_exit_kill:
  INC $0726
  LDX #$05
kill_all:
  LDA $B6,X
  BEQ kill_next
  JSR LDD3D
  INC $B6,X
kill_next:
  DEX
  BPL kill_all
  LDX $10
kill_rts:
  RTS
fall_gate:
  NOP                 ; fill: the screen-edge gate's 7 cycles to the fall check
sv_fall_check:
  LDA $13
  BEQ fall_high
  LDA $29
  CMP #$E4
  BCS fall_out
fall_high:
  LDA $19
  CMP #$02
  BCC kill_rts
fall_out:
  LDA #$00
  STA $13
  INC $0736
  BCS sv_exit_kill
; Hero's first two probe runs enter here: $00 = Y + $13, then LE1BE.
probe_from_base:
  TYA
  CLC
  ADC $13
  STA $00
LE1BE:
  LDY $00
  JSR sv_collision_test
  JSR $850C
  BCC probe_miss
  LDY $00
  LDA $E04E,Y
  ORA $A7,X
  STA $A7,X
  RTS
probe_miss:
  DEC $00
  DEC $01
  BPL LE1BE
  RTS

block_slot:
  LDX #$04
block_find:
  LDA $041A,X
  BEQ block_found
  DEX
  BPL block_find
  INX
block_found:
  TYA
  STA $042E,X
  LDA $0E
  STA $0433,X
  LDA $0F
  STA $0438,X
  RTS
)";

// --- objects ----------------------------------------------------------------------------

inline constexpr const char* kObjects = R"(
.org $C9A5
LC9A5:
  LDX #$05
item_slot:
  LDA $B6,X
  BEQ item_free
  DEX
  BPL item_slot
  INX
item_free:
  STX $10
  LDA $0717
  STA $3C,X
  TAX
  JSR $C2A6
  LDX $10
  CMP #$00
  BEQ item_none
  SEC
  ROR $BC,X
  LDA $0730
  PHA
  ASL A
  ASL A
  ASL A
  ASL A
  ORA #$03
  STA $4E,X
  PLA
  AND #$F0
  CLC
  ADC #$20
  STA $2A,X
  LDA #$01
  STA $1A,X
  STA $B6,X
  STA $A1,X
  STA $057E,X
  LDY $072F
  LDA ($D4),Y
  STA $AF,X
item_none:
  RTS

; The search's "next entry" continuations sit below the tables (their
; branches cross into page $D5).
.org $D5E0
spawn_other_page:
  INY
  JMP spawn_search
spawn_other_column:
  NOP                 ; fill: the 58 of a pass that fails on the column
  INY
  INY
  JMP spawn_search

.org $D603
bank7_code22:
  LDA $0759
  BNE gate_rts
  LDA $071F
  LSR A
  EOR #$01
  TAX
  LDA $0732
  CMP $0733
  BCC LD625
  CMP #$02
  BEQ gate_two
  CPX #$01
  BEQ LD625
gate_rts:
  RTS
gate_two:
  CPX #$00
  BEQ LD625
  RTS
LD625:
  LDA $0732,X
  STA $00
  LDA $0734,X
  STA $01
  LDX $10
  LDY #$01
spawn_search:
  TYA
  LDY #$00
  CMP ($D6),Y
  BCS spawn_end
  TAY
  INY
  LDA ($D6),Y
  ROL A
  ROL A
  ROL A
  AND #$03
  CMP $00
  BNE spawn_other_page
  DEY
  LDA ($D6),Y
  AND #$0F
  CMP $01
  BNE spawn_other_column
  LDA ($D6),Y
  ASL A
  BCS spawn_gone
  NOP                 ; fill
spawn_gone:
  BCC spawn_do
spawn_end:
  RTS
spawn_do:
  INC $B6,X
  PHA
  SEC
  ROR A
  STA ($D6),Y
  PLA
  STY $02
  LSR A
  LSR A
  LSR A
  LSR A
  LSR A
  AND #$07
  TAY
  LDA $D5FB,Y
  STA $2A,X
  LDY $02
  STY $BC,X
  LDA $00
  STA $3C,X
  LDA $01
  ASL A
  ASL A
  ASL A
  ASL A
  STA $4E,X
  INY
  LDA ($D6),Y
  AND #$3F
  STA $A1,X
  LDA #$01
  STA $1A,X
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  LDA $D5F9,Y
  STA $71,X
  LDA #$00
  STA $040E,X
  STA $AF,X
  STA $81,X
  STA $043E,X
  STA $057E,X
  STA $0444,X
  STA $04A0,X
  LDY $A1,X
  LDA $6D21,Y
  STA $C2,X
  TYA
  ASL A
  TAY
  LDA $6D45,Y
  STA $0E
  LDA $6D46,Y
  STA $0F
  JMP ($000E)
.org $D6C1
bank7_Hero_Collision_Detection:
  LDA $A8,X
  AND #$10
  BEQ hero_clear
  JMP $E2EF
hero_clear:
  RTS

.org $D8C2
bank7_Enemy_Routines1_Elevator:
  LDA $A8,X
  AND #$10
  BEQ elevator_stay
  STA $0754
  LDA #$00
  STA $0479
  STA $057D
  LDA $0743
  LSR A
  LSR A
  TAY
  LDA $D8BF,Y
  STA $057E,X
  LDA $0743
  BEQ elevator_ride
  LDA $A7
  AND #$0C
  CMP $0743
  BEQ elevator_bottom
  LDA #$20
  STA $EF
  JSR $DEC8
elevator_ride:
  LDA $2A,X
  CLC
  ADC #$08
  STA $29
elevator_bottom:
  LDA $2A,X
  CMP #$D8
  BCC elevator_stay
  LDA #$70
  STA $4D
  LDA #$0B
  STA $0734
  LDA #$06
  STA $0735
  LDA #$00
  STA $FD
  STA $072C
  LDA #$13
  JMP exit_mode
elevator_stay:
  JMP $DE40

.org $D991
bank7_Enemy_Routines1_Locked_Door:
  JSR $DE40
  LDY $AF,X
  BEQ door_closed
  INC $AF,X
  CPY #$11
  BNE door_rts
  LDA #$F0
  STA $87
  LDA $4E,X
  STA $54
  LDA $3C,X
  STA $42
  LDA #$AC
  STA $30
  LDA #$01
  STA $20
  STA $EF
  LDA #$00
  STA $DE
  JMP $DD47
door_closed:
  LDA $A8,X
  AND #$10
  BEQ door_untouched
  STA $05E7
  LDA $13
  BNE door_face
  STA $05
  STA $0B
  TYA
  JSR $E371
door_face:
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  INY
  TYA
  EOR #$03
  STA $05E7
  LDA $078C
  BNE door_open
  LDA $0793
  BEQ door_rts
  DEC $0793
door_open:
  LDA $3C,X
  TAX
  JSR $C295
  LDX $10
  LDA #$80
  STA $EC
  STA $DE
  LDA #$00
  STA $70
  STA $057D
  INC $AF,X
door_rts:
  RTS
door_untouched:
  STA $05E7
  RTS

.org $DC91
bank7_Determine_Enemy_Facing_Direction_relative_to_Hero:
  LDY #$01
  LDA $4D
  ADC #$08
  PHA
  LDA $3B
  ADC #$00
  STA $0E
  PLA
  SEC
  SBC $4E,X
  STA $0F
  LDA $0E
  SBC $3C,X
  BPL facing_right
  INY
facing_right:
  STY $60,X
  DEY
  RTS

.org $DD3D
LDD3D:
  LDY $BC,X
  BMI kill_unlisted
  LDA ($D6),Y
  AND #$7F
  STA ($D6),Y
kill_unlisted:        ; $DD47, the object removal
  LDA #$00
  STA $B6,X
  RTS

.org $DE6C
LDE6C:
  LDA $A1,X
  CMP #$13
  BEQ despawn_rts
  CMP #$03
  BCC despawn_rts
  LDA #$01
  STA $0F
  LDA $072C
  SEC
  SBC #$60
  STA $01
  LDA $072A
  SBC #$00
  STA $00
  LDA $072D
  CLC
  ADC #$60
  STA $03
  LDA $072B
  ADC #$02
  STA $02
  INC $C8,X           ; fill (12 cycles, RAM unchanged)
  DEC $C8,X
  LDY $3C,X
  INY
  LDA $4E,X
  CMP $01
  TYA
  SBC $00
  BMI despawn_kill
  LDA $C8,X           ; fill
  NOP
  LDA $4E,X
  CMP $03
  TYA
  SBC $02
  BMI despawn_rts
despawn_kill:
  JSR LDD3D
despawn_rts:
  RTS
)";

// --- area entry and exits ---------------------------------------------------------------

inline constexpr const char* kEntry = R"(
.org $CB35
bank7_code17:
  JSR SwapToSavedPRG
  LDY $0748
  CPY #$FF
  BNE entry_normal
  JMP entry_special
entry_normal:
  LDA $0706
  BNE entry_kind
  CPY #$00
  BEQ sv_entry_body
entry_kind:
  LDA $07AA
  ORA $07AC
  ORA $07AD
  BNE sv_entry_body
  JSR sound_80
sv_entry_body:
  LDA $6A3F,Y
  CLC
  ROL A
  ROL A
  ROL A
  AND #$03
  STA $00
  TYA
  SEC
  SBC $00
  STA $0748
  LDA $6A00,Y
  BPL body_area
  LDA #$00
  STA $07DB
  JSR bank7_Get_Area_Code__Enter_Code_and_Direction
  LDA $0706
  STA $070A
  LDA $0748
  SEC
  SBC #$34
  STA $056C
  CLC
  ADC #$08
  LSR A
  STA $056B
  NOP                 ; fill
  NOP
  LDA $6ABD,Y
  PHA
  AND #$03
  STA $0706
  BEQ body_kind0
  LDA $056B
  CLC
  ADC #$04
  STA $056B
body_kind0:
  PLA
  LSR A
  LSR A
  AND #$07
  STA $0707
  BNE body_world
  INC $0709
body_world:
  LDA #$00
  STA $0736
  RTS
.org $CBB8
body_area:
  LDA $0707
  ORA $0706
  ORA $0748
  BEQ body_entry
  LDA $07AC
  BNE body_entry
  LDA #$04
  STA $075F
body_entry:
  JSR bank7_Get_Area_Code__Enter_Code_and_Direction
  LDA $6ABD,Y
  AND #$60
  BEQ body_next
  AND #$20
  BNE body_flagged
  LDA $0562
  CMP #$04
  BCC body_side_bit
  LSR A
  LSR A
body_side_bit:
  AND #$01
  EOR #$01
  STA $0701
  BEQ body_face_in
  LDA #$03
body_face_in:
  STA $075C
body_next:
  INC $0736
  JMP sv_entry_finish
; Only this branch back to body_next crosses a page.
body_flagged:
  LDA #$01
  STA $0701
  LDA $075F
  CMP #$01
  BNE body_next
.org $CC04
body_place:
  STA $075C
  JSR place_from_a
  LDA #$11
  STA $0736
  BNE body_rts
body_rts:
  RTS

.org $CE00
entry_special:
  LDY $0706
  LDA $73
  CMP $CB32,Y
  LDA #$00
  ROL A
  STA $00
  LDA $0563
  JMP entry_special_area
.org $CC1F
entry_special_area:
  SEC
  SBC #$04
  ASL A
  ADC $00
  TAY
  LDA $8409,Y
  LDY #$3E
  STA $6ABC
  LDA $73
  STA $6A3E
  LDA $74
  STA $6A7D
  JSR sv_entry_body
  LDA #$00
  STA $075F
sv_entry_finish:
  LDA $6ABD,Y
  AND #$20
  BNE finish_flagged
  LDA $075C
  BEQ finish_flagged
  CMP #$03
  BEQ finish_flagged
; Place-at-start for page p = A: $3B = $072A = p, $0732 = p - 1,
; $0733 = p + 1 = X.
place_from_a:
  NOP                 ; fill
  STA $3B
  STA $072A
  TAX
  DEX
  STX $0732
  INX
  INX
  STX $0733
  AND #$01
  STA $0701
  LDA #$70
  STA $4D
  LDA #$0B
  STA $0734
  LDA #$06
  STA $0735
  LDA #$00
  STA $FD
  STA $072C
  LDA $6ABD,Y
  ASL A
  LDA #$12
  BCC place_mode
  LDA #$0C
place_mode:
  STA $0736
  RTS
finish_flagged:
  LDA $6ABD,Y
  ASL A
  BCC finish_rts
  LDA #$01
  STA $075C
  JMP place_from_a
finish_rts:
  RTS

.org $CC97
bank7_Get_Area_Code__Enter_Code_and_Direction:
  LDA $6A7E,Y
  PHA
  AND #$3F
  STA $0561
  PLA
  ROL A
  ROL A
  ROL A
  AND #$03
  STA $075C
  AND #$01
  STA $0701
  RTS
outside_default:
  LDA #$05            ; the position constant at $CCB0
  BNE outside_position
bank7_go_outside:
  LDA #$00
  STA $0709
  STA $075B
  LDY $0748
  LDA $6A00,Y
  BNE outside_position
  LDA #$22            ; the entry constant at $CCC4
  CMP $6A3F,Y
  BNE outside_default
  LDA #$33            ; the position constant at $CCCB
outside_position:
  AND #$7F
  STA $73
  LDA $6A3F,Y
  AND #$3F
  STA $74
  LDA $6ABD,Y
  AND #$40
  BEQ outside_done
  LDX $0562
  CPX #$04
  BCS outside_row
  INC $74
  LDA $6A00,Y
  ASL A
  LDX $5F
  BCC outside_col_side
  LDX $0562
outside_col_side:
  DEX
  BEQ outside_done
  DEC $74
  DEC $74
outside_done:
  JSR SwapToPRG0
  JMP outside_mode
outside_row:
  INC $73
  LDA $6A00,Y
  ASL A
  LDX $5F
  BCC outside_row_side
  LDA $0562
  LSR A
  LSR A
  TAX
outside_row_side:
  DEX
  BEQ outside_done
  DEC $73
  DEC $73
  JMP outside_done
outside_mode:
  INC $0736
  RTS

.org $C644
bank7_take_elevator_exit:
  JSR SwapToSavedPRG
  LDA $0561
  ASL A
  ASL A
  ADC #$01
  LDY $0743
  CPY #$08
  BNE elev_exit_row
  ADC #$00
elev_exit_row:
  TAY
  LDA $6AFC,Y
  LSR A
  LSR A
  STA $0561
  LDA $6AFC,Y
  AND #$03
  STA $3B
  STA $072A
  TAX
  INX
  STX $0733
  DEX
  DEX
  BPL elev_exit_left
  LDX #$03
elev_exit_left:
  STX $0732
  LDX #$04
  STX $075C
  NOP                 ; fill
  NOP
  NOP
  NOP
.org $C681
  JSR sv_exit_bookkeeping
  INC $0705
  LDA #$00
  STA $073D
  INC $0726
  INC $0736
  RTS

.org $CF4C
bank7_take_side_exit:
  JSR Remove_All_Sprites
  JSR SwapToSavedPRG
  LDA $0561
  LDY $0707
  BNE side_exit_row
  CMP #$1D
  BCC side_exit_row
  LDA #$00
side_exit_row:
  ASL A
  ASL A
  ADC $3B
  TAY
  LDA $6AFC,Y
  PHA
  CMP #$FC
  PLA
  BCC side_exit_area
  AND #$03
  CLC
  ADC $0748
  STA $0748
  LDA #$00
  STA $07FF
  STA $05E9
  LDY #$90
  STY $4000
  LDA #$01
  LDY $0707
  BEQ side_exit_first
  BEQ side_exit_first ; fill (Z is clear)
  JSR sound_80
  JMP side_exit_world ; fill
side_exit_door2:
  DEC $075B
exit_to_area:
  LDX $0704
  BNE exit_to_area_mode
  LDA #$00
  STA $075F
exit_to_area_mode:
  LDA #$07
  STA $0736
  RTS
.org $CFB1
side_exit_area:
  PHA
  LDX $0704
  BNE side_exit_keep
  AND #$03
  STA $075C
side_exit_keep:
  AND #$01
  STA $0701
  PLA
  LSR A
  LSR A
  STA $0561
  CMP #$24            ; o of $90 or more
  BCS exit_to_area
  LDA $075B
  BEQ exit_to_area
  ADC #$04
  STA $075C
  EOR #$05
  BNE side_exit_door2
  LDA #$00
  STA $075B
  LDA $056B
  CMP #$07
  BEQ exit_to_area
  JSR sound_80
  JMP side_exit_one   ; fill
side_exit_one:
  LDA #$02
  STA $075F
  LDA #$07
  STA $0736
  RTS

; The first world's end to the overworld, and the other worlds' tail.
.org $CF20
side_exit_first:
  NOP                 ; fill
  JMP side_exit_first_kind
side_exit_first_kind:
  LDY #$04
  STY $05E9
  LDY $0706
  BNE side_exit_out
  LDY $0561
  BNE side_exit_out
  STY $05E9
side_exit_out:
  STA $0736
  RTS
.org $CE60
side_exit_world:
  LDY #$00
  STY $0707
  INC $0709
  LDA #$00
  STA $0736
  RTS

.org $CFFC
bank7_take_door_exit:
  JSR SwapToSavedPRG
  LDA $0561
  ASL A
  ASL A
  ADC $3B
  TAY
  LDA $8817,Y
  LSR A
  LSR A
  STA $0561
  LDA $8817,Y
  AND #$03
  STA $075C
  AND #$01
  STA $0701
  CMP #$00            ; fill
  LDA $075B
  CLC
  ADC #$04
  TAX
  JSR sv_exit_bookkeeping
  JSR exit_to_area
  LDX $075B
  DEX
  BNE door_exit_rts
  LDA $056B
  CMP #$07
  BEQ door_exit_rts
  LDA #$08
  STA $075F
  LDA #$80
  STA $EB
door_exit_rts:
  RTS

sound_80:
  LDA #$80
  STA $EB
  RTS

sv_exit_bookkeeping:
  LDA $FD
  AND #$F0
  STA $69B3,X
  LDA $071F
  STA $69BA,X
  LDA $072C
  AND #$F0
  STA $69AC,X
  PHA
  SEC
  SBC #$60
  PHP
  LSR A
  LSR A
  LSR A
  LSR A
  ORA #$01
  STA $6997,X
  AND #$0E
  STA $6982,X
  LDA $072A
  STA $69A5,X
  PLP
  ADC #$FF
  AND #$03
  STA $6989,X
  STA $697B,X
  PLA
  CLC
  ADC #$60
  PHP
  AND #$E0
  LSR A
  LSR A
  LSR A
  LSR A
  STA $699E,X
  PLP
  LDA $072A
  ADC #$01
  AND #$03
  STA $6990,X
  LDA $3B
  STA $05CC,X
  LDA $4D
  AND #$F0
  STA $05D3,X
  RTS
)";

// The mapped area bank: the tile classifier at $850C (its CMP abs,Y opcode
// at $8516), the tile codes $851A-$8522, the special entries' area bytes at
// $8409 and the door exits at $8817. Table contents are test values.
inline constexpr uint8_t kAreaBank = 3;
// Both classifiers start at $850C because LE1BE calls that fixed address and acts only on the
// carry that comes back. In area_bank() ten bytes of code precede the compare, which puts its
// opcode $D9 at $8516; in kOtherArea that address holds $EA. The tile codes in area_bank() follow
// the RTS without an .org of their own, so adding or removing an instruction there would shift
// both the opcode and the codes at $851A-$8522, which the lava routine reads by absolute address.
inline constexpr uint8_t kOtherAreaBank = 5;  // a classifier of other code ($8516 is not $D9)

// Thresholds sit across a page boundary: tiles $80-$BF compare with $8600.
inline constexpr uint16_t kThresholds = 0x85FE;

// The three ROLs bring the tile's top two bits down to bits 1-0, and DEY turns that group into an
// index. Group 1 ($40-$7F) compares with $85FE, group 2 with $85FF and group 3 with $8600. Group 0
// gives Y = $FF and reads $85FE + $FF = $86FD, so that .org must move with kThresholds. Carry set
// means the tile is at or above its threshold. Tile $61 meets $50 and is a hit; $40, the
// out-of-map tile, misses; $8F, left by a broken block, is below $90 and misses. Groups 0 and 3
// cross a page, which costs CMP one more cycle. Y is destroyed, so LE1BE reloads it.
inline std::string area_bank() {
  return fmt::format(R"(
.org $8409
  .byte $05, $0B, $12, $23, $34, $05, $16, $27, $38, $09, $1A, $2B, $3C, $0D, $1E, $2F
.org $850C
  PHA
  CLC
  ROL A
  ROL A
  ROL A
  AND #$03
  TAY
  DEY
  PLA
  CMP ${:04X},Y
  RTS
  ; door 1, door 3, door 2, $851D (counted tile), $851E, block, $8520, $8521, $8522
  .byte $61, $63, $62, $64, $65, $66, $67, $68, $69
.org ${:04X}
  .byte $50, $90, $C8
.org $86FD
  .byte $F0
.org $8817
  .byte $0D, $12, $23, $36, $05, $1A, $2B, $3C, $0E, $11, $20, $33, $04, $19, $2A, $3F
)",
                     kThresholds, kThresholds);
}

// One limit serves for every tile, so the results differ from area_bank(): $35 and the out-of-map
// tile $40 are hits here and misses there. The store leaves the last tile tested in $0650, clear
// of the stub records, which makes each call visible in RAM; sv_collision_test returns with the
// tile still in A, which is what gets stored. Y is left as it was. The code ends with RTS at
// $8511, and the $EA bytes behind it fill $8512-$8518 and are not reached from the entry. No tile
// codes, thresholds or door exits are defined here, so the lava and door-exit routines need the
// other image.
inline constexpr const char* kOtherArea = R"(
.org $850C
  STA $0650
  CMP #$30
  RTS
  .byte $EA, $EA, $EA, $EA, $EA, $EA, $EA
)";

// Fixed-bank tables the routines read (test values).
inline constexpr const char* kTables = R"(
.org $CB32
  .byte $40, $20, $60
.org $D5F9
  .byte $08, $F8
  .byte $30, $48, $60, $78, $90, $A8, $C0, $D0
.org $D8BF
  .byte $11, $22, $33
.org $E04E
  .byte $01, $02, $04, $08, $10, $20, $40, $80, $01, $02, $04, $08, $10, $20, $40, $80
  .byte $01, $02, $04, $08, $10, $20, $40, $80, $01, $02, $04, $08, $10, $20, $40, $80
.org $EAA0
  .byte $00, $04, $08, $0C, $10, $02, $06, $0E, $03, $05, $07, $09, $0B, $0D, $0F, $01
  .byte $00, $10, $08, $18, $F8, $F0, $04, $0C, $14, $1C, $20, $28, $30, $38, $40, $0F
.org $EAC0
  .byte $00, $08, $10, $18, $20, $28, $30, $38, $04, $0C, $14, $1C, $24, $2C, $34, $3C
  .byte $00, $F8, $F0, $40, $48, $50, $58, $60, $68, $70, $78, $80, $88, $90, $98, $20
.org $EAE0
  .byte $00, $40, $F8, $10
  .byte $60, $61, $62, $64
)";

// The parts must be assembled as one source because they use each other's labels: the elevator in
// kObjects jumps to exit_mode in kProbes, which calls LDD3D in kObjects. The area banks stay out,
// since both of them define $850C. The std::string in front is needed, as two const char* cannot
// be added. Three tables end right where code begins: $CB32 before $CB35, $D5F9 before $D603,
// $D8BF before $D8C2; one more byte in any of them would overlap a routine. Map example: $4D =
// $FC, $3B = 0, $29 = $50, probe 2: x = $FC + $08 carries into page 1, column 0, and row $60 gives
// $6140 + $60 = $61A0.
inline std::string fixed_image() {
  return std::string(kMmc1) + kSprites + stubs() + kProbes + kObjects + kEntry + kTables;
}

}  // namespace vl_core::tests::sideview_ref
