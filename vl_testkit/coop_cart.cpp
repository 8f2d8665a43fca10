/*
 * Assembles a small 6502 cartridge from five texts and boots a console on it. The texts meet at
 * fixed addresses and in zero page: the Hero update moves $4D and $29 and derives $CC, the contact
 * test compares the position with an enemy's, and the display turns $29 and $CC into sprite
 * entries in page 2, which the next NMI sends off by DMA. build() must come first, since console()
 * takes its bytes.
 */
#include "vl_testkit/coop_cart.hpp"

#include <fmt/format.h>

#include "vl_core/routines/families.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/cart.hpp"

namespace vl_testkit::coop_cart {

namespace {

// The fixed bank: start-up, the game loop, the NMI handler, the bank
// switches at $FFC5/$FFC9/$FFCC (five serial writes, as the fixed-bank
// routines do them), the player routines' tables and the vectors. The loop
// waits about 2,600 cycles after each NMI, so that Hero's frame runs after
// the end of vertical blank and long before the frame's end: no call of a
// native routine without ROM code here ever straddles a frame milestone.
constexpr const char* kProgram = R"(
.org $F000
reset:
  SEI
  CLD
  LDX #$FF
  TXS
  LDA #11
  STA $0736
  LDA #1
  STA $B5
  STA $9F
  STA $B6
  LDA #$40
  STA $4D
  LDA #$A0
  STA $29
  STA $2A
  LDA #$F8
  STA $0480
  LDA #4
  STA $0784
  LDA #$7F
  STA $0774
  LDA #20
  STA $0500
  LDA #2
  STA $0769
  LDA #3
  STA $A1
  LDA #$C0
  STA $4E
  LDA #$18
  STA $2001
  LDA #$80
  STA $2000
main:
  LDA $0600
  BEQ main
  LDA #0
  STA $0600
  LDY #2
wait:
  LDX #0
wait_inner:
  DEX
  BNE wait_inner
  DEY
  BNE wait
  JSR frame
  JMP main

nmi:
  PHA
  LDA #$02
  STA $4014
  INC $12
  INC $0600
  PLA
irq:
  RTI

frame:
  JSR $D346
  LDA $0736
  CMP #11
  BEQ side_view
  RTS
side_view:
  LDA $050C
  BEQ hurt_done
  DEC $050C
hurt_done:
  LDA $0500
  CMP #20
  BNE lock_done
  LDA $0518
  BEQ lock_done
  DEC $0518
lock_done:
  JSR $FFC5
  JSR $903A
  JSR $FFC9
  JSR $D5A7
  LDX #5
enemies:
  STX $0620
  JSR $E4D9
  LDX $0620
  JSR $D6C1
  LDX $0620
  JSR $E677
  LDX $0620
  DEX
  BPL enemies
  JSR $EBF0
  RTS

.org $E2AE
  .byte $40, $40, $40, $40, $40, $40, $40, $40

; Knock-back ($E36B) and recoil ($E36D) velocities, the projectile
; knock-back, sword damage by level, enemy box 0, the shield box rows, the
; sword box offsets with the width immediate at $E9B5, the body box offsets.
.org $E36B
  .byte $10, $F0, $E0, $20, $D0, $30
.org $E556
  .byte $E0, $20
.org $E66C
  .byte $02, $02, $02, $02, $02, $02, $02, $02
.org $E8FA
  .byte $00, $10, $00, $10
.org $E971
  .byte $04, $04, $08, $08
.org $E99C
  .byte $08, $F8, $04, $00, $04, $10
.org $E9B5
  .byte $10
.org $E9D4
  .byte $04, $04, $08, $08

.org $FFC5
  LDA #$00
  BEQ swap_prg
  LDA $0769
swap_prg:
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

.org $FFFA
  .word nmi, reset, irq
)";

constexpr const char* kUpdateBody = R"(
.org $D5A7
  LDX #2
timers:
  LDA $0501,X
  BEQ timer_done
  DEC $0501,X
timer_done:
  DEX
  BPL timers
  LDA $29
  STA $0610
  RTS
)";

// $3B/$4D is a 16-bit x, high byte first. Going right, the carry shows as $4D reaching 0 after
// INC; going left, the borrow must be tested before DEC, so $0100 becomes $00FF.
constexpr const char* kHeroUpdate = R"(
.org $903A
  LDA $F7
  AND #$01
  BEQ no_right
  INC $4D
  BNE no_right
  INC $3B
no_right:
  LDA $F7
  AND #$02
  BEQ no_left
  LDA $4D
  BNE left_low
  DEC $3B
left_low:
  DEC $4D
no_left:
  LDA $F7
  AND #$08
  BEQ no_up
  INC $0630
no_up:
  LDA $0479
  BEQ grounded
  LDA $29
  CLC
  ADC #4
  STA $29
grounded:
  LDA $4D
  SEC
  SBC $072C
  STA $CC
  RTS
)";

// Each distance is made absolute: a borrow leaves carry clear, so EOR #$FF and ADC #1 negate the
// difference. Hero at $40 and an enemy at $C0 give $80, which is 16 or more, so they are apart; 15
// still touches. The x test takes low bytes alone.
constexpr const char* kContactTest = R"(
.org $E4D9
  LDA $B6,X
  CMP #1
  BNE apart
  LDA $4D
  SEC
  SBC $4E,X
  BCS dx_done
  EOR #$FF
  ADC #1
dx_done:
  CMP #16
  BCS apart
  LDA $29
  SEC
  SBC $2A,X
  BCS dy_done
  EOR #$FF
  ADC #1
dy_done:
  CMP #16
  BCS apart
  LDA $A8,X
  ORA #$10
  STA $A8,X
  RTS
apart:
  LDA $A8,X
  AND #$EF
  STA $A8,X
  RTS
)";

// Y counts the sprites and X steps by 4 through their entries, two sprites to a row. Sprite 5 gets
// y = $29 + 16, tile 5 and x = $CC + 8, written from $021C on.
constexpr const char* kDisplay = R"(
.org $EBF0
  LDX #0
  LDY #0
sprite:
  TYA
  LSR A
  ASL A
  ASL A
  ASL A
  CLC
  ADC $29
  STA $0208,X
  TYA
  STA $0209,X
  LDA $9F
  STA $020A,X
  TYA
  AND #1
  ASL A
  ASL A
  ASL A
  CLC
  ADC $CC
  STA $020B,X
  INX
  INX
  INX
  INX
  INY
  CPY #8
  BNE sprite
  RTS
)";

// Each non-empty chunk is copied to its own .org address. Assembly errors come back with `what` in
// front, but a chunk that does not fit its bank aborts in Cart::put.
std::expected<void, std::string> place(cart::Cart& c, uint8_t bank, std::string_view source,
                                       std::string_view what) {
  auto code = vl_rando::asm_::assemble(source);
  if (!code) return std::unexpected(fmt::format("{}: {}", what, code.error().text()));
  for (const auto& chunk : code->chunks) {
    if (!chunk.bytes.empty()) c.put(bank, chunk.start, chunk.bytes);
  }
  return {};
}

}  // namespace

Sources default_sources() { return {kUpdateBody, kHeroUpdate, kContactTest, kDisplay}; }

std::expected<std::vector<uint8_t>, std::string> build(const Sources& sources) {
  cart::Cart c;
  const uint8_t fixed = c.last_bank();
  // Each text is assembled by itself, so labels are not shared between them; the program calls the
  // others by number. A replacement must therefore keep its .org address.
  for (auto [source, what] : {std::pair{std::string_view(kProgram), "program"},
                              {sources.update_body, "update body"},
                              {sources.contact_test, "contact test"},
                              {sources.display, "display"}}) {
    if (auto r = place(c, fixed, source, what); !r) return std::unexpected(r.error());
  }
  // The program calls $903A after its $FFC5 entry has written bank 0 to the mapper, so this text
  // goes there and not into the fixed bank.
  if (auto r = place(c, 0, sources.hero_update, "hero update"); !r) return std::unexpected(r.error());
  return c.ines();
}

std::unique_ptr<vl_core::game::Game> console(std::span<const uint8_t> ines, bool coop) {
  auto g = vl_core::game::Game::from_ines(ines);
  if (!g) return nullptr;
  auto out = std::make_unique<vl_core::game::Game>(std::move(*g));
  vl_core::families::register_native_families(*out);
  if (coop) out->set_coop(true);
  out->reset();
  return out;
}

}  // namespace vl_testkit::coop_cart
