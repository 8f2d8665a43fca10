// 6502 reference code of the player and enemy families, written from the
// routines' description alone: each routine at its ROM address, each JSR
// placed where the return address it pushes says, each patchable immediate at
// its address, so that branch and page-crossing costs follow from where the
// code lies. Code the description gives no address fills free space.
//
// Where the described cost is more than this code spends, the difference is
// filled ("fill": NOPs, or a jump to the next instruction); where no code with
// the described effects reaches the described cost, the benches state the
// difference and why.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vl_core/ram_map.hpp"
#include "vl_core/tests/bench_setup.hpp"
#include "vl_core/tests/sideview_reference.hpp"

namespace vl_core::tests::player_enemy_ref {

using sideview_ref::kStubRecords;
using sideview_ref::stub;

// Stubs stand in for the ROM code the routines hand over to (records as the
// side-view stubs keep them: A, X, Y, P at the call, a call count, the A they
// return). $E187/$E18A are the ROM's own code: the game mode store and the
// exit kill that runs into the kill-all loop at $E18F.
enum Stub : unsigned { kDE40, kDA47, kD750, kD773, kD848, kD3E9, kE771, kStubCount };

// Returns assembly text for seven hand-over points, joined into one string that fixed_image() puts
// in front of the routines. The routines reach these points by plain numbers: the flyer jumps to
// $D750 and $D773, the walker to $DA47, the shooter calls $D848, the death check branches to
// $D3E9, the sword's item path branches to $E771, and $DE40 is the end shared by the enemy
// routines. A routine that starts leaving for another address needs a new enumerator in front of
// kStubCount and a new term here. Otherwise the jump runs into whatever bytes lie there and no
// record shows that it was taken.
inline std::string stubs() {
  // Each address must stand beside the enumerator that carries its name, because the enumerator is
  // the record number under which the benches look the call up. A swapped pair would still
  // assemble, and the calls would then be counted for the wrong target. The order of the terms
  // does not matter, but the order of the enumerators does: kDE40 is 0 and kE771 is 6, which makes
  // kStubCount 7 as long as it stays last. With eight bytes to a record, the seven records take 56
  // bytes from kStubRecords on.
  return stub(0xDE40, kDE40) + stub(0xDA47, kDA47) + stub(0xD750, kD750) + stub(0xD773, kD773) +
         stub(0xD848, kD848) + stub(0xD3E9, kD3E9) + stub(0xE771, kE771);
}

// --- player routines -------------------------------------------------------------------

inline constexpr const char* kMoves = R"(
; Gravity: y moves by the whole pixels of the velocity, then the fraction
; increment's carry raises the velocity; at the limit the fraction drops.
.org $D19B
bank7_applyGravityMotion:
  LDY #$00
  LDA $057D,X
  BPL gravity_down
  DEY
gravity_down:
  CLC
  ADC $29,X
  STA $29,X
  TYA
  ADC $19,X
  STA $19,X
  LDA $03E6,X
  CLC
  ADC $00
  STA $03E6,X
  LDA $057D,X
  ADC #$00
  STA $057D,X
  CMP $02
  BNE gravity_rts
  LDA #$00
  STA $03E6,X
  NOP                 ; fill
  JMP gravity_rts
gravity_rts:
  NOP                 ; fill
  NOP
  RTS

; The move along one axis: $01 = v x 16, $00 = v / 16 with the sign in the
; high nibble, $02 = Y = the sign byte; fraction, position, high byte.
.org $D1CE
bank7_XY_Movements_Routine:
  LDY #$00
  LDA $70,X
  BPL xy_pos
  DEY
xy_pos:
  STY $02
  ASL A
  ASL A
  ASL A
  ASL A
  STA $01
  LDA $70,X
  LSR A
  LSR A
  LSR A
  LSR A
  CPY #$00
  BEQ xy_sign
  ORA #$F0
xy_sign:
  STA $00
  NOP                 ; fill (11)
  NOP
  NOP
  NOP
  JMP xy_fill
xy_fill:
  LDA $03D6,X
  CLC
  ADC $01
  STA $03D6,X
  PHP
  LDA $4D,X
  ADC $00
  STA $4D,X
  LDA $3B,X
  ADC $02
  STA $3B,X
  PLP
  LDA $00
  ADC #$00
  RTS

.org $D3CC
bank7_check_if_hero_died_0494__herodeath:
  LDA $0494
  BEQ $D3E9
  LDX $050C
  BNE $D3E9
  STX $0494
  INX
  STX $EC
  LDA #$02
  STA $076C
  LDA #$00
  STA $2001
  JMP $E18A
)";

// Class 2 at life level 3 gives index 2 x 8 + 3 = 19, so the damage is $15. Inverting it and
// adding with the carry set subtracts it: life $30 becomes $1B. Life equal to the damage ends at 0
// with the carry still set, so only a borrow raises $0494. The recoil index is the side (1 or 2),
// plus 2 when $00 is set: 1 and 2 read $E8 and $18, 3 and 4 read $D0 and $30. Callers must
// therefore set $00 first. $60,X is saved around the facing call because that call overwrites it.
inline constexpr const char* kHits = R"(
.org $E290
hit_locked:
  JMP hit_lock_fill   ; fill (10)
hit_lock_fill:
  JMP hit_lock_fill2
hit_lock_fill2:
  NOP
  NOP
  RTS

.org $E2AE
; damage to Hero by class x 8 + life level (classes 8 and up read the code after it)
  .byte $06, $11, $1C, $27, $32, $3D, $48, $53, $5E, $08, $13, $1E, $29, $34, $3F, $4A
  .byte $55, $60, $0A, $15, $20, $2B, $36, $41, $4C, $57, $01, $0C, $17, $22, $2D, $38
  .byte $43, $4E, $59, $03, $0E, $19, $24, $2F, $3A, $45, $50, $5B, $05, $10, $1B, $26
  .byte $31, $3C, $47, $52, $5D, $07, $12, $1D, $28, $33, $3E, $49, $54, $5F, $09, $14
  .byte $1F

.org $E2EF
bank7_Hero_Hit_Routine:
  LDY $A1,X
  LDA $6DF9,Y
  AND #$0F
  STA $0C
  LDA $0518
  BNE hit_locked
  LDA #$04            ; $E2FE: the drain amount
  CPY #$05            ; $E300: the type with its own amount
  BNE hit_amount
  LDA #$09            ; $E304: that type's amount
hit_amount:
  STA $0D
  LDA $6DD5,Y
  AND #$10
  BEQ hit_drain
  LDA $0D
  NOP                 ; fill: the drain path's 5
hit_drain:
  STA $05E8
  LDA #$01
  STA $E9
  STA $00
  JSR bank7_Set_Heros_Recoil
  LDA $074F
  ORA #$40
  STA $074F
  LDA $0C
  ASL A
  ASL A
  ASL A
  ADC $0779
  TAY
  LDA $E2AE,Y
  LDY $070F
  BEQ hit_full
  LSR A
hit_full:
  STA $0C
  EOR #$FF
  SEC
  ADC $0774
  BCS hit_alive
  LDA #$00
  INC $0494
  SEC
  NOP                 ; fill
hit_alive:
  STA $0774
  LDA #$20
  STA $050C
  LDA #$04
  STA $0518
  LDA #$00
  STA $0400
  LDA $A7
  AND #$FB
  STA $A7
  LDA #$FE
  STA $057D
  RTS

.org $E36B
  .byte $F0, $10      ; enemy knock-back by side
  .byte $E8, $18      ; Hero's recoil by side
  .byte $D0, $30      ; ... with $00 set

.org $E371
bank7_code37:
  LDA #$00
  STA $00
  LDA $0B
  BNE code37_face
  LDA #$18
  STA $0502
  JSR bank7_Set_Heros_Recoil
code37_face:
  LDA $60,X
  PHA
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  PLA
  STA $60,X
  LDA $E36B,Y
  LDY $040E,X
  BEQ code37_store
  ASL A
code37_store:
  STA $043E,X
  NOP                 ; fill
  NOP
  RTS

.org $E399
bank7_Set_Heros_Recoil:
  LDA $A7
  AND #$03
  STA $0D
  LDA $60,X
  PHA
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  PLA
  STA $60,X
  INY
  CPY $0D
  BEQ recoil_rts
  LDA $00
  BEQ recoil_weak
  INY
  INY
recoil_weak:
  LDA $E36C,Y
  STA $70
recoil_rts:
  RTS

.org $E556
  .byte $E4, $1C      ; Hero's knock-back after a projectile hit
bank7_code39:
  LDA $0710
  BNE code39_front
  LDA $A1,X
  CMP #$17
  BCS code39_body
code39_front:
  JSR check_shield_e5f3
  JSR bank7_code45
  JSR bank7_idem__maybe
  BCC code39_body
  LDA #$02
  STA $EC
  LDA #$00
  STA $0B
  JMP bank7_code37
code39_body:
  JSR check_shield_e5f3
  JSR bank7_code43
  JSR bank7_idem__maybe
  BCC code39_rts
  JSR bank7_Hero_Hit_Routine
  BCC code39_rts
  LDA $0444,X
  CMP #$02
  BCC code39_rts
  ASL $057D
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  LDA $E556,Y
  STA $70
code39_rts:
  RTS

.org $E5F3
check_shield_e5f3:
  LDY $91,X
  LDA $0210,Y
  CLC
  ADC #$09
  STA $05
  LDA #$01
  STA $07
  LDA #$0E
  STA $06
  LDA $0213,Y
  STA $04
  ADC #$0E
  BCS shield_clip
  NOP                 ; fill
  JMP shield_rts
shield_rts:
  RTS
shield_clip:
  LDA $04
  EOR #$FF
  STA $06
  JMP shield_rts      ; fill
)";

// The sword: pl_sword_hit, the deflection and the items. $E6E8 (the
// projectile's disintegration) lies in the middle.
inline constexpr const char* kSword = R"(
.org $E654
sword_deflect_le654:
  JMP deflect_body
.org $E66C
  .byte $01, $02, $03, $04, $06, $08, $0C, $10   ; sword damage by attack level

.org $E677
bank7_Sword_Hit_Detection_maybe__probably_part_of_it_at_least:
  LDA $0480
  CMP #$F8
  BEQ sword_clear_a
  LDY $A1,X
  LDA $6E41,Y
  AND #$10
  BNE sword_clear_b
  LDA $B6,X
  CMP #$01
  BNE sword_clear_c
  JSR bank7_code44
  LDA #$00
  STA $0B
  LDY $A1,X
  CPY #$13
  BEQ sword_13
  CPY #$02
  BEQ sword_2
  JSR enemy_box
  JSR bank7_idem__maybe
  BCC sword_clear_d
  LDY $A1,X
  LDA $6DD5,Y
  AND #$20
  BNE sword_deflect_le654
  LDA #$00
  CPY #$01
  BNE sword_m
  LDA $040E,X
  BEQ sword_m_item
  JMP sword_stunned   ; fill (13)
sword_m_item:
  JMP sword_m         ; fill: m = 227 for items
sword_2:
  CLC
  RTS
sword_13:
  NOP                 ; fill
  RTS
; "clear": $A8+X loses bit 5; entries with their paths' fills.
sword_clear_d:
  JMP sword_clear
sword_clear_a:
sword_clear_b:
sword_clear_c:
  NOP
sword_clear:
  LDA $A8,X
  AND #$DF
  STA $A8,X
  RTS
sword_m:
  LDA $80
  CMP #$08
  BNE sword_p4
  LDA $29
  CMP $2A,X
  BCC sword_clear_e
  LDA #$00
  STA $057D
  BEQ sword_p22
sword_p4:
  JMP sword_swing     ; fill
sword_clear_e:
  JMP sword_clear_e_fill
.org $E6E8
LE6E8_projectile_disintegrate:
  LDA #$00
  STA a:$7D,Y
  LDA #$F2
  STA a:$8D,Y
  RTS
sword_p22:
  NOP                 ; fill: p = 22
  NOP
sword_swing:
  LDA $A8,X
  AND #$20
  BNE sword_again
  LDA $A8,X
  ORA #$20
  STA $A8,X
  LDA $80
  CMP #$09
  BNE sword_v26
  LDA #$FE
  STA $057D
  NOP                 ; fill: v = 36
  JMP sword_v26
sword_v26:
  LDY $0777
  LDA #$30
  STA $040E,X
  LDA #$10
  STA $ED
  LDA $C2,X
  SEC
  SBC $E66C,Y
  STA $C2,X
  BEQ sword_dies
  BCC sword_dies
  LDA $A1,X
  CMP #$01
  BEQ sword_item
  LDY $80
  CPY #$09
  BEQ sword_bounced
  JMP sword_knock_fill
sword_dies:
  LDA $A1,X
  CMP #$01
  BEQ sword_item
  JMP sword_dies_fill
sword_item:
  JMP sword_item_fill
sword_again:
  JMP sword_again_fill
.org $E747
sword_knock:
  JSR bank7_code37
sword_survives:
  SEC
  RTS
sword_bounced:
  JMP sword_bounced_fill
.org $E755
sword_item_le755:
  LDA $AF,X
  AND #$7F
  CMP #$08
  BCC item_keep
  CMP #$0E
  BCC $E771
  CMP #$10
  BEQ $E771
  CMP #$11
  BEQ $E771
item_keep:
  LDA #$00
  STA $040E,X
  STA $ED
  RTS

; The enemy's box (box index x 4 into $E8FA-$E8FD), clipped at x = 255.
.org $E7A0
enemy_box:
  LDA $6E1D,Y
  ASL A
  ASL A
  TAY
  LDA $E8FA,Y
  CLC
  ADC $CD
  STA $04
  LDA $E8FB,Y
  STA $06
  LDA $E8FC,Y
  CLC
  ADC $2A,X
  STA $05
  LDA $E8FD,Y
  STA $07
  LDA $04
  CLC
  ADC $06
  BCC enemy_box_rts
  LDA $04
  EOR #$FF
  STA $06
enemy_box_rts:
  RTS

; Fills of the sword's paths, out of line.
.org $E7D0
deflect_body:
  NOP                 ; fill (7)
  NOP
  JMP deflect_drop
deflect_drop:
  PLA
  PLA
  LDA #$02
  STA $EC
  LDA #$00
  STA $0B
  LDA $80
  CMP #$09
  BNE deflect_knock
  LDA #$FE
  STA $057D
  RTS
deflect_knock:
  JMP bank7_code37
sword_stunned:
  NOP                 ; (13)
  NOP
  NOP
  NOP
  NOP
  CLC
  RTS
sword_again_fill:
  NOP                 ; (16)
  NOP
  NOP
  NOP
  NOP
  JMP sword_again_rts
sword_again_rts:
  RTS
sword_clear_e_fill:
  NOP                 ; (26)
  NOP
  NOP
  NOP
  NOP
  NOP
  NOP
  NOP
  NOP
  NOP
  JMP sword_clear
sword_knock_fill:
  NOP                 ; (13)
  NOP
  NOP
  NOP
  NOP
  JMP sword_knock
sword_bounced_fill:
  NOP                 ; (16)
  NOP
  NOP
  NOP
  NOP
  JMP sword_survives
sword_dies_fill:
  NOP                 ; (19)
  NOP
  NOP
  NOP
  NOP
  JMP sword_dies_fill2
sword_dies_fill2:
  JMP $E880
sword_item_fill:
  JMP sword_item_fill2  ; (12)
sword_item_fill2:
  JMP sword_item_fill3
sword_item_fill3:
  JMP sword_item_le755
)";

// The builders leave one box in $00-$03 (x, y, width, height), and bank7_idem__maybe compares it
// with the box in $04-$07. On each axis it takes second minus first plus the second size, modulo
// 256, and hits when that is no larger than both sizes together. With x $80 width $10 against x
// $90 width $0C, $1C meets $1C and counts as a hit; x $91 gives $1D and misses. The answer is the
// carry of the last CMP, so nothing between it and the RTS may change the carry. LDX $10 reloads
// the slot number for the caller.
inline constexpr const char* kBoxes = R"(
.org $E971
  .byte $04, $0C      ; shield box y offset by box row
  .byte $10, $08      ; shield box height
bank7_code43:
  LDA $CC
  CLC
  ADC #$09
  STA $00
  LDA #$0D
  STA $02
  LDY $17
  LDA $29
  CLC
  ADC $E971,Y
  STA $01
  LDA $E973,Y
  STA $03
  LDA $00
  ADC $02
  BCC shieldbox_rts
  LDA #$F6
  SBC $CC
  STA $02
shieldbox_rts:
  RTS

.org $E99C
  .byte $F2, $0C      ; sword x offset: right of Hero, left of Hero
  .byte $06, $02      ; sword y offset: standing, crouched
  .byte $04, $0A      ; sword height
bank7_code44:
  LDY #$00
  LDA $047E
  PHA
  CMP $CC
  BCS sword_right
  INY
sword_right:
  PLA
  CLC
  ADC $E99C,Y
  STA $00
  LDA #$10            ; $E9B5: the sword's width
  STA $02
  LDY #$00
  LDA $80
  CMP #$08
  BEQ sword_low
  CMP #$09
  BNE sword_row
sword_low:
  INY
sword_row:
  LDA $0480
  CLC
  ADC $E99E,Y
  STA $01
  LDA $E9A0,Y
  STA $03
  RTS

.org $E9D4
  .byte $03, $F8      ; body x offset by facing
  .byte $0A, $12      ; body y offset by box row
bank7_code45:
  LDY $9F
  DEY
  LDA $E9D4,Y
  CLC
  ADC $CC
  CLC
  ADC #$08
  STA $00
  LDA #$05
  STA $02
  LDY $17
  LDA $29
  CLC
  ADC $E9D6,Y
  STA $01
  LDA #$0C
  STA $03
  RTS

bank7_idem__maybe:
  LDA $05
  SEC
  SBC $01
  CLC
  ADC $07
  STA $0F
  LDA $07
  CLC
  ADC $03
  CMP $0F
  BCC overlap_none
  LDA $04
  SEC
  SBC $00
  CLC
  ADC $06
  STA $0F
  LDA $06
  CLC
  ADC $02
  CMP $0F
  BCC overlap_miss
  NOP                 ; fill (22)
  NOP
  NOP
  NOP
  NOP
  NOP
  NOP
  NOP
  JMP overlap_hit2
overlap_hit2:
  JMP overlap_x
overlap_miss:
  NOP                 ; fill (18)
  NOP
  NOP
  NOP
  NOP
  NOP
  JMP overlap_miss2
overlap_miss2:
  JMP overlap_x
overlap_none:
  NOP                 ; fill (7)
  NOP
  JMP overlap_x
overlap_x:
  LDX $10
  RTS

.org $EBB0
  .byte $00, $01, $02, $01, $00, $FF, $FE, $FF   ; fairy bobbing
bank7_code47:
  LDA $C8
  AND #$06
  BNE fairy_rts
  LDA $12
  AND #$38
  LSR A
  LSR A
  LSR A
  TAY
  LDA $29
  ADC #$08
  ADC $EBB0,Y
  STA $0208
  LDA $CC
  ADC #$0C
  STA $020B
  LDA $12
  LSR A
  AND #$02
  ORA #$68
  STA $0209
  LDY #$01
  LDA $050C
  BEQ fairy_attr
  LSR A
  AND #$03
  TAY
fairy_attr:
  STY $020A
fairy_rts:
  RTS
)";

// --- enemy routines --------------------------------------------------------------------

inline constexpr const char* kEnemies = R"(
.org $D6A0
flyer_trigger:
  LDA $051B,X
  AND #$1F
  ORA $C9
  BNE flyer_wait
  INC $AF,X
  LDA $AF,X
  JMP flyer_turn

.org $D6C0
hero_clear:
  RTS
bank7_Hero_Collision_Detection:
  LDA $A8,X
  AND #$10
  BEQ hero_clear
  JMP $E2EF
bank7_enemy_every_frame_routine:
  LDA $A1,X
  ASL A
  TAY
  LDA $6D8D,Y
  STA $0E
  LDA $6D8E,Y
  STA $0F
  JMP ($000E)
  .byte $F0, $10      ; $D6DB: the flyer's drop and rise velocities
  .byte $08, $F8      ; $D6DD: its x velocities by side
bank7_Enemy_Routines1_Deeler:
  JSR bank7_Enemy_Stops_when_Hit
  JSR bank7_Hero_Collision_Detection
  LDA $AF,X
  BPL flyer_face
  JMP $D750
flyer_face:
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  LDA $AF,X
  BNE flyer_turn
  LDA $0F
  ADC #$40
  AND #$FF
  BPL flyer_trigger
flyer_wait:
  LDA $D6DD,Y
  STA $71,X
  JSR bank7_Simple_Horizontal_Movement
  JMP flyer_tail
; Phases 1 and 2: Y = phase / 2, and at the turning height the next phase.
flyer_turn:
  LSR A
  TAY
  LDA $2A,X
  CMP $05DC,Y
  BNE flyer_kind
  CPY #$01
  BEQ flyer_end
  INC $AF,X
  LDA $AF,X
  BNE flyer_turn
flyer_end:
  LDA #$00
  STA $AF,X
  JMP $DE40
flyer_kind:
  LDA $A1,X
  CMP #$0E
  BNE flyer_move
  LDA $2A,X
  CMP #$8E
  BCC flyer_move
  JMP flyer_land
.org $D744
flyer_move:
  LDA $D6DB,Y
  STA $057E,X
  JSR bank7_Simple_Vertical_Movement
flyer_tail:
  JMP $DE40
.org $D788
flyer_land:
  LDA $AF,X
  LSR A
  ORA #$80
  STA $AF,X
  LDA #$00
  STA $71,X
  LDA #$20
  STA $057E,X
  STA $0504,X
  JMP $D773

.org $D888
bank7_Enemy_Routines1_Octorok:
  JSR bank7_Enemy_Stops_when_Hit
  JSR $D848
  RTS                 ; the rest of the shooter's ROM code

.org $D8BF
  .byte $11, $22, $33 ; elevator velocities by input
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
  JSR bank7_Simple_Vertical_Movement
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
  JMP $E187
elevator_stay:
  JMP $DE40

.org $D991
bank7_Enemy_Routines1_Locked_Door:
  JSR $DE40
  RTS                 ; the rest of the door's ROM code

.org $D9FD
stun_free:
  RTS
  .byte $E0, $20      ; $D9FE: the walker's jump x velocity by side
.org $DA02
bank7_Enemy_Stops_when_Hit:
  LDA $040E,X
  BEQ stun_free       ; across a page
  PLA
  PLA
  JMP $DE40
bank7_Enemy_Routines1_Bot:
  JSR bank7_Enemy_Stops_when_Hit
  LDA $A8,X
  AND #$04
  BEQ walker_tail
  LDA $051B,X
  ASL A
  BNE walker_tail
  LDA #$E5
  STA $057E,X
  JSR bank7_Determine_Enemy_Facing_Direction_relative_to_Hero
  LDA $D9FE,Y
  STA $71,X
walker_tail:
  JMP $DA47

.org $DB51
  .byte $E0, $20      ; projectile x velocity by facing 1, 2
.org $DBCE
bank7_Spawn_New_Projectile:
  LDY #$05
  JSR slot_scan_body
  BCS projectile_rts
  LDA #$04
  STA a:$87,Y
  LDA $4E,X
  STA a:$54,Y
  LDA $3C,X
  STA a:$42,Y
  LDA $2A,X
  STA a:$30,Y
  LDA $60,X
  STA a:$66,Y
  TAX
  LDA $DB50,X
  STA a:$77,Y
  LDX $10
  NOP                 ; fill
projectile_rts:
  RTS
.org $DBFB
bank7_spawn_new_bubble_or_rock:
  LDY #$03
slot_scan_body:
  LDA a:$87,Y
  BEQ slot_take
  DEY
  BPL slot_scan_body  ; across a page
  SEC
  RTS
.org $DC15
bank7_Enemy_Routines1_Raising_Bubbles:
  INC $AF,X
  LDA $AF,X
  AND #$1F
  BNE generator_rts
  JSR bank7_spawn_new_bubble_or_rock
  BCS generator_rts
  LDA #$02
  STA a:$87,Y
  LDA $072C
  ADC $051B,X
  AND #$F0
  STA a:$54,Y
  LDA $072A
  ADC #$00
  STA a:$42,Y
  LDA #$E0
  STA a:$30,Y
  LDA #$E4
  STA $0584,Y
generator_rts:
  RTS
.org $DC50
slot_take:
  LDA #$01
  STA a:$20,Y
  STA a:$66,Y
  LDA #$00
  STA $0584,Y
  CLC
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

; Removal: $DD34 is the listed-kill test that runs into $DD3D.
.org $DD34
death_unlist:
  LDY $A1,X
  LDA $6E41,Y
  AND #$40
  BEQ bank7_remove_enemy_or_item
LDD3D:
  LDY $BC,X
  BMI bank7_remove_enemy_or_item
  LDA ($D6),Y
  AND #$7F
  STA ($D6),Y
bank7_remove_enemy_or_item:
  LDA #$00
  STA $B6,X
  RTS

.org $DDC0
  .byte $00, $02, $05, $0A, $14, $1E, $32, $46, $64, $96, $C8, $2C, $90, $F4, $58, $BC
.org $DDDC
  .byte $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $01, $01, $01, $02, $02
bank7_monster_death_give_exp:
  LDA $0414,X
  BMI LDE20           ; across a page
  TAY
  LDA $0756
  CLC
  ADC $DDC0,Y
  STA $0756
  LDA $0755
  ADC $DDDC,Y
  STA $0755
  LDY $A1,X
  LDA $6E1D,Y
  CMP #$FF
  BNE death_exp_listed
  LDA #$70            ; $DE0F: x of the fixed drop
  STA $4E,X
  LSR A
  STA $2A,X
  JSR LDE20
  LDA #$0B            ; $DE19: its item kind
  STA $AF,X
  RTS
death_exp_listed:
  JMP death_unlist
LDE20:
  JSR death_unlist
  LDA #$02
  STA $EF
  LDA $048E,X
  STA $AF,X
  LDA #$FF
  STA $BC,X
  LDA #$01
  STA $B6,X
  STA $A1,X
  LSR A
  STA $057E,X
  STA $C2,X
  RTS

.org $DEB8
bank7_Simple_Horizontal_Movement:
  INX
  JSR bank7_XY_Movements_Routine
  DEX
  RTS
bank7_Gravity:
  JSR bank7_Simple_Vertical_Movement
  INC $057E,X
  INC $057E,X
  RTS
bank7_Simple_Vertical_Movement:
  INX
  JSR vertical_move
  DEX
  RTS
vertical_move:
  LDY #$00
  LDA $057D,X
  BPL vertical_pos
  DEY
vertical_pos:
  STY $02
  ASL A
  ASL A
  ASL A
  ASL A
  STA $01
  LDA $057D,X
  LSR A
  LSR A
  LSR A
  LSR A
  CPY #$00
  BEQ vertical_sign
  ORA #$F0
vertical_sign:
  STA $00
  NOP                 ; fill (9)
  NOP
  NOP
  JMP vertical_fill
vertical_fill:
  LDA $03E6,X
  CLC
  ADC $01
  STA $03E6,X
  PHP
  LDA $29,X
  ADC $00
  STA $29,X
  LDA $19,X
  ADC $02
  STA $19,X
  PLP
  LDA $00
  ADC #$00
  RTS

.org $E187
  STA $0736
  INC $0726
  LDX #$05
bank7_KillAllMonsters:
  LDA $B6,X
  BEQ kill_next
  JSR LDD3D
  INC $B6,X
kill_next:
  DEX
  BPL bank7_KillAllMonsters
  LDX $10
  RTS

.org $E870
  .byte $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $1A, $1B, $1C, $1D, $1E, $1F
bank7_monster_death:
  LDY $A1,X
  LDA $6DD5,Y
  AND #$0F
  STA $0414,X
  LDA $6DF9,Y
  AND #$C0
  BEQ death_dying
  LSR A
  LSR A
  LSR A
  LSR A
  LSR A
  LSR A
  TAX
  TAY
  INC $05DE,X
  LDA $05DE,X
  CMP #$03            ; $E8A0: kills per drop
  BNE death_dying
  LDA #$00
  STA $05DE,X
  LDX $10
  ROR $0414,X
  LDA $051B,X
  AND #$07
  CPY #$02
  BNE death_kind
  ORA #$08
death_kind:
  TAY
  LDA $E870,Y
  STA $048E,X
death_dying:
  LDX $10
  LDA #$25
  STA $0504,X
  LDA #$00
  STA $043E,X
  LDA #$02
  STA $B6,X
  LDA #$04
  STA $EF
  SEC
  RTS

.org $E8EB
bank7_Change_Enemy_Facing_Direction_and_X_Velocity:
  LDA $60,X
  EOR #$03
  STA $60,X
  LDA $71,X
  EOR #$FF
  TAY
  INY
  STY $71,X
  RTS
  ; $E8FA: enemy boxes (x offset, width, y offset, height) by box index
  .byte $02, $0C, $04, $18,  $00, $10, $00, $10,  $F0, $20, $08, $08,  $04, $08, $F8, $20
)";

// Battery-RAM tables the cases fill: behaviour routines $6D8D + 2 type,
// flags $6DD5, damage class and drop group $6DF9, box index $6E1D, and
// $6E41 (bit 4 sword-proof, bit 6 listed kill).
inline std::string fixed_image() {
  // The pieces must be assembled as one text, since they use each other's labels: kHits calls the
  // box builders in kBoxes, and kSword jumps to bank7_code37 in kHits. Each constant opens with
  // its own .org, so its place does not depend on what precedes it. Blocks must still not grow
  // into their neighbours. The twelve bytes at $D744 end exactly where the stub at $D750 begins,
  // and the death check from $D3CC fills the 29 bytes up to the stub at $D3E9. stubs() comes first
  // also because it is a std::string; two const char* constants cannot be added.
  return stubs() + kMoves + kHits + kSword + kBoxes +
         kEnemies;
}

// --- bench helpers ------------------------------------------------------------------

// The case's set-up after the patterns (stub records clear).
inline bench_setup::Setup state(std::vector<bench_setup::Setup> more) {
  // The pattern goes in as the first element and the case's own steps are appended behind it, so a
  // value the case sets stands over the pattern's value for the same address. Putting `more` first
  // would let the pattern wipe out what the case prepared. An empty `more` is fine and leaves only
  // the pattern. Passing kStubCount ties the clearing to the enum, so a stub added in front of
  // that enumerator is covered without a change here. The combined list is local and is moved into
  // the setup that is returned, so nothing refers back to it.
  std::vector<bench_setup::Setup> s{bench_setup::pattern_state(kStubRecords, kStubCount)};
  s.insert(s.end(), more.begin(), more.end());
  return bench_setup::all(std::move(s));
}

// Reads how often stub k was called. A record is eight bytes, with A, X, Y and P in bytes 0 to 3
// and the count in byte 4, so kE771, which is 6, is read at kStubRecords + 52. The layout is the
// one the side-view stubs write, and the 8 and the 4 here must change together with it. The count
// is a single byte and cannot tell 256 calls from none. k is not checked: kStubCount or anything
// above it reads RAM behind the last record.
inline uint8_t stub_calls(const vl_core::game::Game& g, unsigned k) { return g.ram[kStubRecords + 8 * k + 4]; }

// Hero at page 1, x $80; the object in `slot` right of him (the facing
// routine's Y = 1) or left of him (Y = 0).
inline bench_setup::Setup sides(uint8_t slot, bool right) {
  using bench_setup::at;
  // Both objects are on page 1, so the low bytes alone decide the side. The facing routine
  // subtracts the object's x from Hero's x plus 8. For an object at $C0, $0188 - $01C0 is
  // negative, so it stores 2 in $60,X and returns Y = 1; for $20, $0188 - $0120 = $68 gives 1 and
  // Y = 0. It adds the caller's carry too, but one pixel changes neither result. The positions
  // also decide the flyer's range test on $0F: $C8 + $40 wraps to $08 and passes, while $68 + $40
  // has bit 7 set and makes it wait.
  return bench_setup::all(
      {at(ram_map::kHeroXPage, 1), at(ram_map::kHeroXLow, 0x80), at(ram_map::kEnemyXPage + slot, 1), at(ram_map::kEnemyXLow + slot, right ? 0xC0 : 0x20)});
}

}  // namespace vl_core::tests::player_enemy_ref
