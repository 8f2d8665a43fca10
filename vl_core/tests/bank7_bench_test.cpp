// The fixed-bank native routines against 6502 reference code written from
// their description: same entry state, called through a JSR once with the
// trap and once as ROM code (table off, and the one routine untrapped).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/trap_audit.hpp"
#include "vl_testkit/trap_bench.hpp"
#include "vl_core/tests/bank7_reference.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_testkit::trap_bench::Bench;
using vl_testkit::trap_bench::Call;
using vl_testkit::trap_bench::Outcome;
using vl_testkit::trap_bench::Path;
using vl_core::tests::kMmc1;
using vl_core::tests::kSprites;
using vl_core::tests::kDetect;
using vl_core::tests::kDispatch;

// --- reference code -------------------------------------------------------------


constexpr const char* kInput = R"(
.org $D346
Controllers_Input:
  JSR Controllers_Input_Capture
  LDA $F5
  STA $00
  JSR Controllers_Input_Capture
  LDA $F5
  CMP $00
  BNE Controllers_Input
  LDX #$01
held:
  LDA $F5,X
  TAY
  EOR $F7,X
  AND $F5,X
  STA $F5,X
  STY $F7,X
  DEX
  BPL held
  RTS
Controllers_Input_Capture:
  LDX #$01
  STX $4016
  DEX
  STX $4016
  LDX #$08
capture_bit:
  LDA $4016
  LSR A
  ROL $F5
  LDA $4017
  LSR A
  ROL $F6
  DEX
  BNE capture_bit
  RTS
)";

// Erase_Name_Table_0 ($D263) would overlap these two; it has its own image.
constexpr const char* kNameTables = R"(
.org $D261
Erase_Name_Table_1:
  LDA #$24
  JMP Fill_Screen_F4
.org $D266
Erase_Name_Tables_0and1:
  JSR erase_1
  LDA #$20
  JSR erase_0
  LDA #$00
  STA $FC
  STA $FD
  STA $0746
  STA $2005
  STA $2005
  INC $073D
  RTS
.org $E000
erase_1:
  LDA #$24
  JMP Fill_Screen_F4
erase_0:
  LDA #$20
  JMP Fill_Screen_F4
)";

// Five bytes, $D263-$D267: the LDA takes two and the JMP three. In the main image $D263 is the JMP
// of the $D261 routine and $D266 starts the routine that erases both tables, so this chunk can be
// assembled only without them.
constexpr const char* kNameTable0 = R"(
.org $D263
Erase_Name_Table_0:
  LDA #$20
  JMP Fill_Screen_F4
)";

// The reading that fits the addresses and all three charges: $D261 loads
// $24 and runs on into a bare JMP at $D263, whose callers load A.
constexpr const char* kNameTablesFit = R"(
.org $D261
Erase_Name_Table_1:
  LDA #$24
Erase_Name_Table_0:
  JMP Fill_Screen_F4
Erase_Name_Tables_0and1:
  JSR Erase_Name_Table_1
  LDA #$20
  JSR Erase_Name_Table_0
  LDA #$00
  STA $FC
  STA $FD
  STA $0746
  STA $2005
  STA $2005
  INC $073D
  RTS
)";

// Starting at X = 0, DEX wraps to $FF and the loop ends on returning to 0, so a page loop clears
// 256 bytes. The zero-page loop compares with $FF instead, in order to include $00; it covers $DF
// down to $00 and leaves $E0-$FF alone. X is then $FF, which is what $0302 and $0363 receive.
// Pages 1 and 2 are not touched, so the return address survives. A call at $D29C enters halfway,
// and a call at $D281 falls through into it.
constexpr const char* kClear = R"(
.org $D281
Reset_Memory_Ranges:
  LDA #$00
  TAX
page7:
  STA $0700,X
  DEX
  BNE page7
  LDA #$00
  TAX
page6:
  STA $0600,X
  DEX
  BNE page6
  LDA #$00
  TAX
page5:
  STA $0500,X
  DEX
  BNE page5
Set_Memory_300_4FF_and_00_DF_to_Zero:
  LDA #$00
  TAX
page4:
  STA $0400,X
  DEX
  BNE page4
  LDA #$00
  TAX
page3:
  STA $0300,X
  DEX
  BNE page3
  LDX #$DF
zero_page:
  STA $00,X
  DEX
  CPX #$FF
  BNE zero_page
  STX $0302
  STX $0363
  RTS
)";

// Fills 1024 bytes from A * 256: three rounds of 256 plus 192 make 960 tiles of $F4, then Y runs
// on from $C0 to 0 for 64 zero attribute bytes. The read of $2002 resets the address latch before
// the two $2006 writes, and $30 in $2000 selects step 1 with NMI off. fill_done is also the exit
// of the queue drain, whose BEQ targets this RTS, so kDrain needs kFill in the same image.
constexpr const char* kFill = R"(
.org $D2BE
Fill_Screen_F4:
  LDY $2002
  LDY #$30
  STY $2000
  LDY #$00
  STA $2006
  STY $2006
  LDX #$03
  LDA #$F4
tiles:
  STA $2007
  DEY
  BNE tiles
  DEX
  BNE tiles
last_tiles:
  STA $2007
  INY
  CPY #$C0
  BNE last_tiles
  LDA #$00
attributes:
  STA $2007
  INY
  BNE attributes
fill_done:
  RTS
)";

// Laid out from $D2EC without gaps it ends at $D346; the branch to the entry
// code and the branch back to the top cross the $D300 page boundary.
constexpr const char* kDrain = R"(
.org $D2EC
LD2EC_PPU_Queue_Drain:
  LDY #$00
  LDA ($00),Y
  CMP #$FF
  BEQ fill_done
  CMP #$4C
  BNE entry
  INY
  LDA ($00),Y
  TAX
  INY
  LDA ($00),Y
  STA $01
  STX $00
  LDY #$00
  LDA ($00),Y
entry:
  LDX $2002
  STA $2006
  INY
  LDA ($00),Y
  STA $2006
  INY
  LDA ($00),Y
  ASL A
  PHA
  LDA $FF
  ORA #$04
  BCS control
  AND #$FB
control:
  STA $2000
  PLA
  ASL A
  BCC count
  INY
  ORA #$02
count:
  LSR A
  LSR A
  TAX
data:
  BCS same_byte
  INY
same_byte:
  LDA ($00),Y
  STA $2007
  DEX
  BNE data
  INY
  TYA
  CLC
  ADC $00
  STA $00
  BCC LD2EC_PPU_Queue_Drain
  INC $01
  JMP LD2EC_PPU_Queue_Drain
)";

// Writes seven attribute bytes, one row (8 bytes) apart, and clears each source byte after use.
// With $071E = $05, $0720 = $00 and $071D = $20 the column is ($05 - $02) >> 2 = 0, so $01 starts
// at $C0 and $00 at $23. The 8 is added before the first write, so the addresses run from $23C8 to
// $23F8 and the top attribute row is skipped.
constexpr const char* kSideview = R"(
.org $FD80
  .byte $02, $0A
code52_Sideview_Palette:
  LDA $0720
  LSR A
  TAX
  LDA $071E
  AND #$1F
  SEC
  SBC $FD80,X
  LSR A
  LSR A
  ORA #$C0
  STA $01
  LDA $071D
  ORA #$03
  STA $00
  LDX #$00
  STX $07AE
column:
  LDA $2002
  LDA $00
  STA $2006
  LDA $01
  CLC
  ADC #$08
  STA $2006
  STA $01
  LDA $0471,X
  STA $2007
  LDA #$00
  STA $0471,X
  INX
  CPX #$07
  BNE column
  LDA #$FF
  STY $03A3
  RTS
)";

// One source text, so that labels resolve across the chunks: the name table code jumps to
// Fill_Screen_F4 and the drain branches to fill_done. kNameTable0 stays out because its addresses
// are taken here.
std::string main_image() {
  return std::string(kMmc1) + kInput + kDispatch + kDetect + kSprites + kNameTables + kClear +
         kFill + kDrain + kSideview;
}

// A JSR to the routine at $C000; the call is back at $C003.
std::string jsr_stub(uint16_t routine) {
  // The JMP to itself parks the CPU at $C003 once the routine has returned. The JSR costs 6
  // cycles, which is why a case's cost is 6 above the registered charge.
  return fmt::format(".org $C000\n  JSR ${:04X}\n  JMP $C003\n", routine);
}

// --- cases ----------------------------------------------------------------------

using Setup = vl_testkit::trap_bench::Setup;
using vl_testkit::trap_bench::all;
using vl_testkit::trap_bench::joined;
using vl_testkit::trap_bench::pattern_ram;
using vl_testkit::trap_bench::ram;
using vl_testkit::trap_bench::regs;
using OnWrite = std::function<void(Game&, size_t, uint16_t, uint8_t)>;

struct Case {
  // `image` and `caller` are not parameters; a case that needs another layout or its own calling
  // code assigns them after construction.
  Case(std::string n, uint16_t r, uint64_t c, int64_t extra, std::string w, Setup s, OnWrite o = {})
      : name(std::move(n)), routine(r), cost(c), rom_extra(extra), why(std::move(w)), setup(std::move(s)),
        on_write(std::move(o)) {}

  std::string name;
  uint16_t routine = 0;
  // Native cycles from the stub's JSR until the call is back, by the
  // routine's stated charge and path cycles.
  uint64_t cost = 0;
  // What the reference code spends beyond `cost`: nonzero only where the
  // stated charge and the 6502 code it describes disagree.
  int64_t rom_extra = 0;
  std::string why;  // the disagreement, when rom_extra is not 0
  Setup setup;
  // Called with the console, the index of the traced write, its address and its value, so a case
  // can change inputs in the middle of a routine.
  OnWrite on_write;
  std::string image = main_image();
  std::string caller;  // calling code; empty: a JSR stub to the routine
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void poke(Game& g, uint16_t address, std::initializer_list<uint8_t> bytes) {
  // The mask folds the address into the 2 KiB of RAM, so bytes that run past $07FF go on at $0000,
  // as the console's mirrors do.
  for (uint8_t b : bytes) g.ram[address++ & 0x7FF] = b;
}

// Picture unit in vertical blank, rendering on, with a half-written address.
void ppu_busy(Game& g) {
  g.ppu.unit.status = 0x80;
  g.ppu.unit.mask = 0x1E;
  g.ppu.unit.ctrl = 0x84;  // increment 32, NMI on
  // With the latch half written, a routine that skipped the $2002 read would have its first $2006
  // write taken as the low address byte, and the $1234 left in t would show in the result.
  g.ppu.unit.w = true;
  g.ppu.unit.t = 0x1234;
}

// The beam moving through the picture (from line 100) with rendering off.
void mid_frame(Game& g) {
  // Three dots pass per CPU cycle and a line has 341 dots, so the frame is made to have begun
  // 34100 dots before the entry cycle.
  g.ppu.frame_start_dot = 3 * vl_testkit::trap_bench::kEntryCycle - 100 * 341;
  g.ppu.unit.mask = 0;
  g.ppu.unit.status = 0;
}

// The queue pointer in $00/$01, the PPU control shadow in $FF.
Setup queue(uint16_t pointer, uint8_t shadow, std::vector<std::pair<uint16_t, std::vector<uint8_t>>> parts) {
  // Captures by value, since the setup runs long after the arguments are gone. Parts are written
  // in order with masked addresses, while the pointer in $00/$01 is stored unmasked, as the
  // routine will read it.
  return [=](Game& g) {
    g.ram[0] = static_cast<uint8_t>(pointer);
    g.ram[1] = static_cast<uint8_t>(pointer >> 8);
    g.ram[ram_map::kPpuCtrlShadow] = shadow;
    for (const auto& [at, bytes] : parts) {
      uint16_t a = at;
      for (uint8_t b : bytes) g.ram[a++ & 0x7FF] = b;
    }
  };
}

Setup mmc1(uint8_t shift, uint8_t count, uint8_t control, uint8_t prg) {
  return [=](Game& g) {
    g.mmc1.shift = shift;
    g.mmc1.count = count;
    g.mmc1.control = control;
    g.mmc1.prg = prg;
    // The fields were set without a bus write, so the window must be synced by hand or the CPU
    // would go on reading through the former bank selection.
    g.sync_prg_window();
  };
}

Setup pads(uint8_t p1, uint8_t p2, bool strobe = false) {
  return [=](Game& g) {
    g.ports.pad1 = p1;
    g.ports.pad2 = p2;
    g.ports.strobe = strobe;
    // Leftover bits in both shift registers: a capture that did not reload them from the pads by
    // strobing would read these instead.
    g.ports.shift1 = 0x5A;
    g.ports.shift2 = 0xC3;
  };
}

// Changes pad 1 just before the given traced writes take effect.
OnWrite pad1_at(std::vector<std::pair<size_t, uint8_t>> changes) {
  return [=](Game& g, size_t index, uint16_t, uint8_t) {
    // Indices count from 0 over the traced writes of the whole call, and several changes may be
    // listed for one run.
    for (const auto& [at, pad] : changes) {
      if (at == index) g.ports.pad1 = pad;
    }
  };
}

constexpr uint8_t kP = 0x24;          // I and bit 5
constexpr uint8_t kPAll = 0xEF;       // N V bit5 D I Z C
constexpr uint8_t kPVDC = 0x6D;       // V bit5 D I C

// Costs are the stub's 6 cycles plus the registered charge: 34 + 6 = 40 for the plain writers, 39
// + 6 = 45 at $FFC5 and 38 + 6 = 44 at $FFC9.
std::vector<Case> mmc1_cases() {
  std::vector<Case> v;
  // $80 and $FF have bit 7 set, so the first of the five serial writes resets the MMC1 shift
  // register instead of loading a bit; the other values load five bits.
  for (uint8_t a : {0x80, 0x00, 0x0F, 0x0E, 0x1F, 0x13, 0xFF}) {
    v.push_back({fmt::format("configure A={:02X}", a), 0xFF9D, 40, 0, "", regs(a, 0x11, 0x22, kPVDC)});
  }
  // The shift register already holds two bits, so the third write of the routine completes a
  // register and the remaining two start a new one. Both paths have to leave the same leftovers.
  v.push_back({"configure after two stray writes", 0xFF9D, 40, 0, "",
               all({regs(0x0C, 1, 2, kP), mmc1(0x18, 2, 0x0F, 3)})});
  for (uint8_t a : {0x05, 0x1F, 0x80, 0xFF}) {
    v.push_back({fmt::format("swap CHR A={:02X}", a), 0xFFB1, 40, 0, "", regs(a, 0, 0, kPAll)});
  }
  for (uint8_t a : {0x00, 0x03, 0x07, 0x1F, 0x85}) {
    v.push_back({fmt::format("swap PRG A={:02X}", a), 0xFFCC, 40, 0, "", regs(a, 9, 9, kP)});
  }
  v.push_back({"swap PRG in 32 KiB mode", 0xFFCC, 40, 0, "",
               all({regs(0x04, 0, 0, kP), mmc1(0, 0, 0x00, 6)})});
  for (uint8_t p : {kP, kPAll}) {
    v.push_back({fmt::format("swap to PRG 0, P={:02X}", p), 0xFFC5, 45, 0, "",
                 all({regs(0x44, 3, 4, p), mmc1(0, 0, 0x0C, 5)})});
  }
  for (uint8_t saved : {0x00, 0x03, 0x07, 0x85}) {
    v.push_back({fmt::format("swap to saved PRG {:02X}", saved), 0xFFC9, 44, 0, "",
                 all({regs(0x99, 0, 0, kPVDC), ram(ram_map::kSavedBank, {saved})})});
  }
  return v;
}

std::vector<Case> input_cases() {
  std::vector<Case> v;
  struct Pads {
    uint8_t p1, p2, old_f6;
    bool strobe;
  };
  for (Pads p : std::initializer_list<Pads>{
           {0x00, 0x00, 0x00, false}, {0x01, 0x80, 0x01, false}, {0xFF, 0x00, 0xFE, true},
           {0xA5, 0x5A, 0x81, false}}) {
    // The old $F6 matters for the exit flags: eight ROLs push its eight bits out, bit 0 last, and
    // nothing after that changes carry. So the routine returns C = old $F6 bit 0: clear for $00
    // and $FE, set for $01 and $81.
    v.push_back({fmt::format("capture pads {:02X} {:02X}", p.p1, p.p2), 0xD367, 241, 0, "",
                 all({regs(0x77, 0x66, 0x55, kPVDC), pads(p.p1, p.p2, p.strobe),
                      ram(ram_map::kNewButtons, {0x3C, p.old_f6})})});
  }
  struct Held {
    uint8_t p1, p2, held1, held2;
  };
  for (Held h : std::initializer_list<Held>{
           {0x00, 0x00, 0x00, 0x00}, {0x09, 0x00, 0x00, 0x00}, {0x09, 0x81, 0x90, 0x81},
           {0xFF, 0xFF, 0x0F, 0xF0}}) {
    // The stale bytes in $F5, $F6 and $00 have to be overwritten. New presses are those down now
    // but not before: if $F5 reads $99 and $F7 held $90, ($99 EOR $90) AND $99 leaves $09 in $F5,
    // and $99 becomes the held value. One pass costs 557 + 6 = 563.
    v.push_back({fmt::format("read pads {:02X} {:02X} held {:02X} {:02X}", h.p1, h.p2, h.held1, h.held2),
                 0xD346, 563, 0, "",
                 all({regs(0x10, 0x20, 0x30, kP), pads(h.p1, h.p2), ram(ram_map::kNewButtons, {0xAA, 0xBB, h.held1, h.held2}),
                      ram(ram_map::kScratch0, {0xEE})})});
  }
  // Writes 0-3 strobe the first two reads; the pad changes before the
  // second read's falling strobe, so the loop takes a third and fourth read.
  v.push_back({"read pads that change between two reads", 0xD346, 563 + 497, 0, "",
               all({regs(0, 0, 0, kP), pads(0x01, 0x02), ram(ram_map::kHeldButtons, {0x80, 0x00})}), pad1_at({{3, 0x81}})});
  // A pass of two reads makes four strobe writes. The change at write 3 spoils the first pass and
  // the one at write 7 the second, so the third pass is the first to agree. A spoiled pass costs
  // 497: two captures with their JSRs (2 * 241), 12 for the loads, store and compare, and 3 for
  // the taken branch.
  v.push_back({"read pads that change twice", 0xD346, 563 + 2 * 497, 0, "",
               all({regs(0, 0, 0, kP), pads(0x10, 0x00), ram(ram_map::kHeldButtons, {0x00, 0x00})}),
               pad1_at({{3, 0x30}, {7, 0x31}})});
  return v;
}

std::vector<Case> memory_cases() {
  std::vector<Case> v;
  // Two stack levels, because the clearing loops must leave page 1 and the return address alone
  // wherever S points. 15294 + 6 = 15300 from the top, 7605 + 6 = 7611 from the second entry.
  for (uint8_t s : {0xFD, 0x30}) {
    v.push_back({fmt::format("reset memory ranges, S={:02X}", s), 0xD281, 15300, 0, "",
                 all({pattern_ram, regs(0x12, 0x34, 0x56, kPVDC), [s](Game& g) { g.cpu.s = s; }})});
    v.push_back({fmt::format("clear $0300-$04FF and zero page, S={:02X}", s), 0xD29C, 7611, 0, "",
                 all({pattern_ram, regs(0x12, 0x34, 0x56, kPAll), [s](Game& g) { g.cpu.s = s; }})});
  }
  for (uint8_t y : {0x00, 0x37}) {
    v.push_back({fmt::format("remove all sprites, Y={:02X}", y), 0xD24C, 1042, 0, "",
                 all({pattern_ram, regs(0x01, 0x02, y, kPVDC)})});
    v.push_back({fmt::format("remove sprites but sprite 0, Y={:02X}", y), 0xD250, 1023, 0, "",
                 all({pattern_ram, regs(0x01, 0x02, y, kP)})});
  }
  return v;
}

// The registered 9644 is the fill's 9641 plus 3, while the $20 eraser written out spends 9641 + 5
// = 9646; hence the rom_extra of 2 wherever that eraser runs as ROM code.
const std::string kErase0Why =
    "setting A = $20 and reaching the fill costs LDA #$20 (2) and JMP (3): 5 cycles over the fill, "
    "the charge has 3";

std::vector<Case> name_table_cases() {
  std::vector<Case> v;
  struct Fill {
    uint8_t a;
    bool busy;
    uint8_t mirroring;
  };
  // The start need not be a table boundary: $2300 + $3FF = $26FF runs on into the next table, and
  // $3F00 starts in the palette. The mirroring values vary where those writes land.
  for (Fill f : std::initializer_list<Fill>{
           {0x20, false, 2}, {0x24, true, 3}, {0x28, true, 2}, {0x2C, false, 3}, {0x23, true, 2}, {0x3F, false, 2}}) {
    v.push_back({fmt::format("fill screen at {:02X}00{}", f.a, f.busy ? ", latch half written" : ""), 0xD2BE,
                 9647, 0, "",
                 all({regs(f.a, 0x55, 0x66, kPVDC), [f](Game& g) {
                        if (f.busy) ppu_busy(g);
                        g.ppu.unit.mirroring = f.mirroring;
                      }})});
  }
  v.push_back({"fill screen at 2400 mid-frame, rendering off", 0xD2BE, 9647, 0, "",
               all({regs(0x24, 0, 0, kP), mid_frame})});
  v.push_back({"erase both name tables mid-frame, rendering off", 0xD266, 19342, 2,
               "the second table's frame runs the $20 eraser: " + kErase0Why,
               all({regs(0x24, 0, 0, kP), mid_frame})});
  v.push_back({"erase name table 1", 0xD261, 9652, 0, "", all({regs(0x00, 1, 2, kPAll), ppu_busy})});
  for (uint8_t p : {kP, kPAll}) {
    Case c{fmt::format("erase name table 0, P={:02X}", p), 0xD263, 9650, 2, kErase0Why,
           all({regs(0x24, 1, 2, p), ppu_busy})};
    c.image = std::string(kFill) + kNameTable0;
    v.push_back(c);
  }
  // With A = $20 and N, Z clear at entry the bare JMP leaves what the
  // native leaves, at the stated charges.
  struct Fit {
    uint16_t routine;
    uint64_t charge;
  };
  // In this layout the charges add up with no gap: 3 + 9641 = 9644 for the bare JMP, 2 + 3 + 9641
  // = 9646 with the load, and 6 + 9646 + 2 + 6 + 9644 + 32 = 19336 for both tables, the 32 being
  // the stores, the INC and the RTS at the end.
  for (Fit f : std::initializer_list<Fit>{{0xD263, 9644}, {0xD266, 19336}, {0xD261, 9646}}) {
    Case c{fmt::format("name tables, layout reading, {:04X}", f.routine), f.routine, 6 + f.charge, 0, "",
           all({pattern_ram, regs(0x20, 1, 2, kP), ppu_busy})};
    c.image = std::string(kFill) + kNameTablesFit;
    v.push_back(c);
  }
  // The INC of $073D sets the flags the routine returns with: $7F becomes $80 and sets N, $FF
  // becomes $00 and sets Z, $00 becomes $01 and clears both.
  for (uint8_t counter : {0x00, 0x7F, 0xFF}) {
    v.push_back({fmt::format("erase both name tables, $073D={:02X}", counter), 0xD266, 19342, 2,
                 "the second table's frame runs the $20 eraser: " + kErase0Why,
                 all({pattern_ram, regs(0x99, 1, 2, kP), ppu_busy, ram(ram_map::kModeRoutine, {counter})})});
  }
  return v;
}

// Plain entries (not reached by a $4C jump) cost one more cycle each for the
// page-crossing branch to the entry code, and every pointer advance without
// a carry one more for the page-crossing branch back to the top.
std::string drain_why(int plain, int advances) {
  return fmt::format("{} plain entries and {} advances without carry, one page-crossing branch cycle each",
                     plain, advances);
}

// A queue entry is address high, address low, control, data. Control bit 7 selects step 32, bit 6
// repeats one byte, and the low six bits are the count: $C5 repeats one byte five times at step
// 32. The repeat choice travels in carry, which the data loop does not change. $FF in place of an
// entry ends the queue, and $4C with a low and a high byte moves the pointer.
std::vector<Case> drain_cases() {
  std::vector<Case> v;
  using Q = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;
  // A case states its plain entries and carry-free advances separately; their sum is the expected
  // gap, and a sum of 0 leaves the reason empty.
  auto add = [&](std::string name, uint64_t cost, int plain, int advances, Setup s) {
    int extra = plain + advances;
    v.push_back({std::move(name), 0xD2EC, cost, extra, extra ? drain_why(plain, advances) : "", std::move(s)});
  };
  add("empty queue", 24, 0, 0, all({regs(0x11, 0x5A, 0x77, kPVDC), queue(0x0300, 0x10, Q{{0x0300, {0xFF}}})}));
  add("copy 3 bytes, step 1", 167, 1, 1,
      all({regs(0, 0x5A, 0, kP), ppu_busy, queue(0x0300, 0x10, Q{{0x0300, {0x21, 0x00, 0x03, 0x11, 0x22, 0x33, 0xFF}}})}));
  add("repeat 5 times, step 32", 200, 1, 1,
      all({regs(0, 0, 0, kPAll), queue(0x0300, 0x04, Q{{0x0300, {0x20, 0x10, 0xC5, 0xAB, 0xFF}}})}));
  // A count of 0 makes X wrap, giving 256 bytes. Y starts at 2 and after 256 increments is back at
  // 2, so the last INY makes it 3 and the next entry is read at $0303, the same $FF that was
  // copied as the first data byte. The cost is 113 + 256 * 18 = 4721.
  add("count 0 copies 256 bytes", 4721, 1, 1, all({regs(0, 0, 0, kP), [](Game& g) {
        g.ram[0] = 0x00;
        g.ram[1] = 0x03;
        g.ram[ram_map::kPpuCtrlShadow] = 0x00;
        for (int i = 0; i < 256; ++i) g.ram[0x300 + i] = static_cast<uint8_t>(0x40 + i);
        poke(g, 0x0300, {0x22, 0x00, 0x00, 0xFF});  // the next entry starts 3 bytes on
      }}));
  // The first byte at a jump target goes straight to the entry code without the tests for $FF and
  // $4C, so here $FF is an address high byte and the $FF after the data ends the queue.
  add("jump to a place starting with $FF", 177, 0, 1,
      all({regs(0, 0, 0, kP), queue(0x0300, 0x00,
                                    Q{{0x0300, {0x4C, 0x10, 0x04}}, {0x0410, {0xFF, 0x05, 0x02, 0xAA, 0xBB, 0xFF}}})}));
  add("jump from pointer low byte $FE", 160, 0, 1,
      all({regs(0, 0, 0, kP), queue(0x03FE, 0x00,
                                    Q{{0x03FE, {0x4C, 0x00, 0x05}}, {0x0500, {0x21, 0x40, 0x01, 0x77, 0xFF}}})}));
  // Both operand loads of the jump cross a page here, one more than with low byte $FE, but step 32
  // takes a branch that is one cycle shorter, so the total is 160 again.
  add("jump from pointer low byte $FF", 160, 0, 1,
      all({regs(0, 0, 0, kP), queue(0x02FF, 0x80,
                                    Q{{0x02FF, {0x4C, 0x00, 0x06}}, {0x0600, {0x23, 0xC0, 0x81, 0x55, 0xFF}}})}));
  add("pointer advance into the next page", 210, 1, 0,
      all({regs(0, 0, 0, kP),
           queue(0x03F8, 0x00, Q{{0x03F8, {0x20, 0x00, 0x05, 1, 2, 3, 4, 5}}, {0x0400, {0xFF}}})}));
  // Data starts at $03FF, so three of the four loads cross into $04xx at one cycle each, and the
  // advance carries: 6 + 16 + 52 + 4 + 4 * 18 + 3 + 3 + 21 + 18 = 195.
  add("copy across a page", 195, 1, 0,
      all({regs(0, 0, 0, kP),
           queue(0x03FC, 0x00, Q{{0x03FC, {0x20, 0x40, 0x04, 9, 8, 7, 6}}, {0x0403, {0xFF}}})}));
  add("repeat byte across a page", 177, 1, 0,
      all({regs(0, 0, 0, kP), queue(0x03FD, 0x00, Q{{0x03FD, {0x20, 0x00, 0x43, 0x99}}, {0x0401, {0xFF}}})}));
  add("address and control bytes across a page", 141, 1, 0,
      all({regs(0, 0, 0, kP), queue(0x02FF, 0x00, Q{{0x02FF, {0x24, 0x00, 0x01, 0x5A, 0xFF}}})}));
  // The shadow's bit 2 is replaced entry by entry: $94 goes to $2000 as $90 for the first entry,
  // $94 for the second (control $82, step 32) and $90 for the third. The NMI bit passes through
  // unchanged.
  add("three entries, shadow with bit 2 and NMI", 433, 3, 3,
      all({regs(0, 0, 0, kP), ppu_busy,
           queue(0x0300, 0x94,
                 Q{{0x0300, {0x21, 0x00, 0x02, 0x01, 0x02, 0x21, 0x20, 0x82, 0x03, 0x04, 0x3F, 0x00, 0x44, 0x0F,
                             0xFF}}})}));
  // The sum in order: the stub's JSR, the fetch and tests of a plain entry, the fixed part of the
  // entry code, step 1 (step 32 would be 3), repeat (a copy would be 3), 17 for each byte written,
  // an advance without carry, and the end of the queue.
  add("repeat count 0 writes 256 times", 6 + 16 + 52 + 4 + 6 + 256 * 17 + 14 + 18, 1, 1,
      all({regs(0, 0, 0, kP), queue(0x0300, 0x00, Q{{0x0300, {0x20, 0x00, 0x40, 0x5C, 0xFF}}})}));
  // The control byte and both data bytes lie past the page end, so the fixed part is 53 instead of
  // 52 and a copied byte 19 instead of 18. An advance with carry costs 21, since it goes through
  // INC $01 and the JMP.
  add("address and control bytes from pointer low byte $FE", 6 + 16 + 53 + 4 + 3 + 2 * 19 + 21 + 18, 1, 0,
      all({regs(0, 0, 0, kP), queue(0x02FE, 0x00, Q{{0x02FE, {0x25, 0x00, 0x02, 0x0A, 0x0B, 0xFF}}})}));
  // 44 replaces the 16 of a plain entry: the operand fetch, the new pointer and the load of the
  // first byte at the target, here $4C taken as an address high byte.
  add("jump to a place starting with $4C", 6 + 44 + 52 + 4 + 3 + 18 + 14 + 18, 0, 1,
      all({regs(0, 0, 0, kP), queue(0x0300, 0x00,
                                    Q{{0x0300, {0x4C, 0x20, 0x03}}, {0x0320, {0x4C, 0x10, 0x01, 0x42, 0xFF}}})}));
  add("three entries mid-frame, rendering off", 433, 3, 3,
      all({regs(0, 0, 0, kP), mid_frame,
           queue(0x0300, 0x10,
                 Q{{0x0300, {0x21, 0x00, 0x02, 0x01, 0x02, 0x21, 0x20, 0x82, 0x03, 0x04, 0x3F, 0x00, 0x44, 0x0F,
                             0xFF}}})}));
  // Pointer $60F0 is offset $0F0 of the battery RAM, which starts at $6000; the native must read
  // the queue through the CPU's memory map and not just from work RAM.
  add("queue in battery RAM", 149, 1, 1, all({regs(0, 0, 0, kP), [](Game& g) {
        const uint8_t bytes[] = {0x22, 0x10, 0x02, 0x12, 0x34, 0xFF};
        for (size_t i = 0; i < sizeof bytes; ++i) g.battery_ram[0x0F0 + i] = bytes[i];
        g.ram[0] = 0xF0;
        g.ram[1] = 0x60;
      }}));
  // Control $0C switches 16 KiB at $8000 and keeps the last bank at $C000, so with PRG register 2
  // the pointer $8000 reads the start of bank 2.
  add("queue in a switchable PRG bank", 149, 1, 1, all({regs(0, 0, 0, kP), mmc1(0, 0, 0x0C, 2), [](Game& g) {
        const uint8_t bytes[] = {0x20, 0x80, 0x02, 0x66, 0x77, 0xFF};
        for (size_t i = 0; i < sizeof bytes; ++i) g.prg[2 * vl_core::game::kPrgBankBytes + i] = bytes[i];
        g.ram[0] = 0x00;
        g.ram[1] = 0x80;
      }}));
  return v;
}

// The 384 cycles are 44 before the loop, 7 * 47 - 1 = 328 in it and 12 after it. The charge lies
// above that, so the expected rom_extra is negative.
const std::string kSideviewWhy =
    "the described code (absolute loads, zero-page $00/$01, loop of 47 cycles) spends 384, the charge is 386";

std::vector<Case> sideview_cases() {
  std::vector<Case> v;
  struct Col {
    uint8_t x1e, x20, x1d, y, p;
  };
  // $071E counts with its low five bits, so $F3 works as $13 and $40 as 0. $0720 is halved to pick
  // the table byte: 0 and 1 take $02, 2 and 3 take $0A. In the third case $00 - $0A = $F6, two
  // shifts give $3D, ORA makes $FD, and the first added 8 wraps the low byte to $05.
  for (Col c : std::initializer_list<Col>{{0x05, 0x00, 0x20, 0x5C, kP},
                                          {0x1F, 0x01, 0x24, 0x00, kPVDC},
                                          {0x00, 0x02, 0x28, 0xFF, kPAll},
                                          {0xF3, 0xFF, 0x2C, 0x12, kP},
                                          {0x40, 0x03, 0x23, 0x80, kP}}) {
    v.push_back({fmt::format("attribute column $071E={:02X} $0720={:02X} $071D={:02X}", c.x1e, c.x20, c.x1d),
                 0xFD82, 392, -2, kSideviewWhy,
                 all({pattern_ram, regs(0x33, 0x44, c.y, c.p), ppu_busy,
                      ram(ram_map::kAttributeHigh, {c.x1d, c.x1e, 0x00, c.x20}),
                      ram(ram_map::kAttributeColumn, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})})});
  }
  v.push_back({"attribute column mid-frame, rendering off", 0xFD82, 392, -2, kSideviewWhy,
               all({regs(0, 0, 0x21, kP), mid_frame, ram(ram_map::kAttributeHigh, {0x24, 0x0C, 0x00, 0x01}),
                    ram(ram_map::kAttributeColumn, {1, 2, 3, 4, 5, 6, 7})})});
  return v;
}

// The caller at `at`: JSR routine, then the inline table of `targets`; the
// landing pads store A at $0600 + k and return to the stub.
std::string dispatch_caller(uint16_t at, uint16_t routine, int targets, uint16_t chained = 0) {
  // JSR pushes the address of its own last byte, so the table begins one past the pushed address.
  // The caller is itself a subroutine: the routine consumes the inner return address, and a
  // landing pad's RTS returns to the stub.
  std::string s = fmt::format(".org $C000\n  JSR caller\n  JMP $C003\n.org ${:04X}\ncaller:\n  JSR ${:04X}\n", at,
                              routine);
  for (int k = 0; k < targets; ++k) {
    // Entry 1 can be sent to a real routine instead of a pad; pad1 is still assembled but the
    // table no longer names it.
    if (k == 1 && chained) {
      s += fmt::format("  .word ${:04X}\n", chained);
    } else {
      s += fmt::format("  .word pad{}\n", k);
    }
  }
  s += ".org $C300\n";
  for (int k = 0; k < targets; ++k) s += fmt::format("pad{}:\n  STA ${:04X}\n  RTS\n", k, 0x0600 + k);
  return s;
}

std::vector<Case> dispatch_cases() {
  std::vector<Case> v;
  // Stub JSR 6, caller JSR 6, landing STA 4 and RTS 6.
  constexpr uint64_t kAround = 22;
  const std::string cross1 = "the (zp),Y load of the target's high byte crosses a page: 1 cycle";
  const std::string cross2 = "both (zp),Y loads cross a page: 2 cycles";
  struct D {
    uint16_t caller;
    uint8_t index;
    uint8_t p;
    int extra;
  };
  // Doubling the index drops bit 7, so $80 and $81 act as 0 and 1. The page cases follow from the
  // pushed address: the caller at $C0FC pushes $C0FE, so entry 0 lies at $C0FF and $C100 and one
  // load crosses; the caller at $C0FB pushes $C0FD, so entry 1 lies at $C100 and $C101 and both
  // cross.
  for (D d : std::initializer_list<D>{{0xC040, 0, kP, 0},
                                      {0xC040, 1, kPAll, 0},
                                      {0xC040, 2, kPVDC, 0},
                                      {0xC040, 0x80, kP, 0},
                                      {0xC040, 0x81, kP, 0},
                                      {0xC0FC, 0, kP, 1},
                                      {0xC0FB, 1, kP, 2}}) {
    const std::string why = d.extra == 1 ? cross1 : d.extra == 2 ? cross2 : "";
    Case c{fmt::format("jump table at {:04X}, A={:02X}", d.caller + 3, d.index), 0xD385, kAround + 43, d.extra, why,
           regs(d.index, 0x12, 0x34, d.p)};
    c.caller = dispatch_caller(d.caller, 0xD385, 3);
    v.push_back(c);
    Case r{fmt::format("routine index table at {:04X}, $073D={:02X}", d.caller + 3, d.index), 0xD382,
           kAround + 47, d.extra, why, all({regs(0x5A, 0x12, 0x34, d.p), ram(ram_map::kModeRoutine, {d.index})})};
    r.caller = dispatch_caller(d.caller, 0xD382, 3);
    v.push_back(r);
  }
  // Index $7F: Y runs $FF, then wraps to 0, so the target's high byte is
  // the JSR's own high byte ($D3) and its low byte lies 255 bytes on.
  for (uint16_t routine : {0xD385, 0xD382}) {
    const bool by_index = routine == 0xD382;
    Case w{fmt::format("{} with index $7F", by_index ? "routine index table" : "jump table"), routine,
           kAround + (by_index ? 47 : 43), 1, "the (zp),Y load of the low byte at pointer + $FF crosses a page: 1 cycle",
           all({regs(by_index ? 0x00 : 0x7F, 0, 0, kP), ram(ram_map::kModeRoutine, {0x7F})})};
    // The pushed address is $C042. The low byte comes from $C042 + $FF = $C141, set to $A0 here,
    // and the high byte from $C042 itself, the $D3 of the JSR, so the jump lands at $D3A0, where
    // the store to $0610 marks the arrival.
    w.caller = dispatch_caller(0xC040, routine, 1) + ".org $C141\n  .byte $A0\n.org $D3A0\n  STA $0610\n  RTS\n";
    v.push_back(w);
  }
  // Entry 1 is the macro-selector routine: the chain runs into it and its
  // RTS returns to the stub (12 around: stub JSR and caller JSR).
  Case chained{"jump table into a trapped routine", 0xD385, 12 + 43 + 10, 0, "", regs(0x01, 0, 0, kP)};
  chained.caller = dispatch_caller(0xC040, 0xD385, 3, 0xD158);
  v.push_back(chained);
  return v;
}

// The unchanged path costs the registered charge plus the JSR: 26 for mode and dialog, 27 for the
// boot stage. A change adds 17, 7 and 1071 cycles in that order. A watched value and its copy are
// adjacent in RAM, so one `ram` call sets both.
std::vector<Case> detect_cases() {
  std::vector<Case> v;
  struct Pair {
    uint8_t now, copy;
  };
  // Equal, larger, smaller and bit 7 apart: the comparison must react to a difference in either
  // direction, and the pairs leave different flags behind.
  const auto pairs = std::initializer_list<Pair>{{0x05, 0x05}, {0x0B, 0x05}, {0x05, 0x0B}, {0x80, 0x00}, {0x00, 0x00}};
  for (Pair p : pairs) {
    const bool change = p.now != p.copy;
    v.push_back({fmt::format("mode {:02X} after {:02X}", p.now, p.copy), 0xD168, change ? 43u : 26u, 0, "",
                 all({pattern_ram, regs(0x99, 0x88, 0x77, kPVDC), ram(ram_map::kGameMode, {p.now, p.copy})})});
    v.push_back({fmt::format("dialog {:02X} after {:02X}", p.now, p.copy), 0xD15C, change ? 33u : 26u, 0, "",
                 all({pattern_ram, regs(0x99, 0x88, 0x77, kPAll), ram(ram_map::kDialogState, {p.now, p.copy})})});
    v.push_back({fmt::format("boot stage {:02X} after {:02X}", p.now, p.copy), 0xD174, change ? 1098u : 27u, 0,
                 "", all({pattern_ram, regs(0x99, 0x88, 0x77, kP), ram(ram_map::kBootStage, {p.now, p.copy})})});
  }
  for (uint8_t a : {0x00, 0x80, 0x3C}) {
    v.push_back({fmt::format("macro selector A={:02X}", a), 0xD158, 16, 0, "",
                 all({pattern_ram, regs(a, 1, 2, kPVDC)})});
  }
  return v;
}

// Runs while the test suite is being instantiated, before a test body starts, and gathers the
// groups in a fixed order, which sets the index passed to case_name.
std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (auto group : {mmc1_cases, input_cases, memory_cases, name_table_cases, drain_cases, sideview_cases,
                    dispatch_cases, detect_cases}) {
    auto more = group();
    v.insert(v.end(), more.begin(), more.end());
  }
  return v;
}

// One bench per image, built once.
const Bench& bench_for(const std::string& image) {
  static std::map<std::string, std::unique_ptr<Bench>> benches;
  auto& slot = benches[image];
  if (!slot) {
    auto made = Bench::make(image);
    if (!made) {
      // An image that does not assemble fails the current test and gets a bench with just the
      // stub, so a valid reference can still be returned. That bench stays in the map, so later
      // cases with the same image run on it without repeating the message.
      ADD_FAILURE() << made.error();
      made = Bench::make(jsr_stub(0xC000));
    }
    slot = std::make_unique<Bench>(std::move(*made));
  }
  return *slot;
}

class Bank7Bench : public ::testing::TestWithParam<Case> {};

// Three checks a case: native cycles equal the stated cost, the final state and bus writes agree
// with interpreted code, and the cycle gap is exactly rom_extra. The gap is checked for equality,
// so a charge that moves closer to the ROM code fails as well until the case is updated.
TEST_P(Bank7Bench, NativeMatchesReferenceCode) {
  const Case& c = GetParam();
  const std::string image = c.image + (c.caller.empty() ? jsr_stub(c.routine) : c.caller);
  const Bench& bench = bench_for(image);
  Call call;
  call.routine = c.routine;
  call.setup = c.setup;
  call.on_write = c.on_write;

  const Outcome native = bench.run(call, Path::Trapped);
  EXPECT_EQ(native.cycles, c.cost) << "native cycles against the stated charge";
  for (Path path : {Path::TableOff, Path::Untrapped}) {
    SCOPED_TRACE(path == Path::TableOff ? "table off" : "routine untrapped");
    const Outcome rom = bench.run(call, path);
    // Guards against a comparison of the native routine with itself: if the trap still fired on
    // this path, the step counts would be equal and the other checks would pass trivially.
    EXPECT_GT(rom.steps, native.steps) << "the reference code was not interpreted";
    const auto diffs = vl_testkit::trap_bench::differences(native, rom);
    EXPECT_TRUE(diffs.empty()) << joined(diffs);
    // The counters are unsigned and the gap can be -2, so both are made signed before subtracting.
    EXPECT_EQ(static_cast<int64_t>(rom.cycles) - static_cast<int64_t>(native.cycles), c.rom_extra)
        << "reference code " << rom.cycles << " cycles, native " << native.cycles
        << (c.why.empty() ? "" : "; expected gap: " + c.why);
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return vl_testkit::trap_bench::case_test_name(info.index, info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Routines, Bank7Bench, ::testing::ValuesIn(all_cases()), case_name);

// --- the bench itself --------------------------------------------------------------

// Edge cases whose expected results are stated outright, checked on the native
// run so that a bench agreeing with a wrong routine still fails.
TEST(Bank7BenchStated, ExitStatesOfNamedEdgeCases) {
  const Bench& bench = bench_for(main_image() + jsr_stub(0xFF9D));
  Call call;
  call.routine = 0xFF9D;
  call.setup = regs(0x80, 0, 0, kP);
  const Outcome out = bench.run(call, Path::Trapped);
  ASSERT_TRUE(out.error.empty()) << out.error;
  using W = vl_testkit::trap_bench::BusWrite;
  // Four right shifts between five writes turn $80 into $08. The last one shifts a 0 out of $10,
  // which is why carry, Z and N are expected clear.
  EXPECT_EQ(out.writes, (std::vector<W>{{0x8000, 0x80}, {0x8000, 0x40}, {0x8000, 0x20}, {0x8000, 0x10}, {0x8000, 0x08}}));
  EXPECT_EQ(out.game->cpu.a, 0x08);
  EXPECT_EQ(out.game->cpu.p & 0x83, 0x00);  // N, Z, C clear

  const Bench& drain = bench_for(main_image() + jsr_stub(0xD2EC));
  call.routine = 0xD2EC;
  call.setup = all({regs(0x11, 0x5A, 0x77, kPVDC), queue(0x0300, 0x10, {{uint16_t{0x0300}, std::vector<uint8_t>{0xFF}}})});
  const Outcome empty = drain.run(call, Path::Trapped);
  EXPECT_EQ(empty.cycles, 6u + 18u);
  EXPECT_EQ(empty.game->cpu.a, 0xFF);
  // X keeps its entry value, because the routine returns before the entry code loads X from $2002;
  // Y is 0 from the first instruction and A is the $FF just read.
  EXPECT_EQ(empty.game->cpu.x, 0x5A);
  EXPECT_EQ(empty.game->cpu.y, 0x00);
  EXPECT_EQ(empty.game->cpu.p, (kPVDC & ~0x80) | 0x03);  // V kept, Z and C set
  EXPECT_EQ(empty.game->ram[0], 0x00);
  EXPECT_EQ(empty.game->ram[1], 0x03);
}

// The reference code's labels sit at the registered addresses.
TEST(Bank7BenchStated, ReferenceLabelsAtRoutineAddresses) {
  auto main = vl_rando::asm_::assemble(main_image());
  ASSERT_TRUE(main) << main.error().text();
  auto nt0 = vl_rando::asm_::assemble(std::string(kFill) + kNameTable0);
  ASSERT_TRUE(nt0) << nt0.error().text();
  for (const auto& t : vl_core::bank7_traps::bank7_trap_list()) {
    // Labels in the reference code carry the same names as the trap list. A name the main image
    // lacks is looked up in the separate $D263 image.
    auto at = main->symbol(t.name);
    if (!at) at = nt0->symbol(t.name);
    ASSERT_TRUE(at) << t.name;
    EXPECT_EQ(*at, t.address) << t.name;
  }
  // No two chunks overlap; the drain runs exactly up to the controller read,
  // the fill up to the drain.
  std::map<uint16_t, size_t> ends;
  // Keyed by start address, so the loop below visits the chunks in address order and needs to
  // compare a chunk with its predecessor alone.
  for (const auto& chunk : main->chunks) ends[chunk.start] = chunk.start + chunk.bytes.size();
  size_t last_end = 0;
  for (const auto& [start, end] : ends) {
    EXPECT_GE(start, last_end) << fmt::format("chunk at ${:04X} overlaps", start);
    last_end = end;
  }
  // The exact fit also supports the cycle figures: the page-crossing branches expected in the
  // drain cases depend on where its code lies around $D300.
  EXPECT_EQ(ends[0xD2EC], 0xD346u);
  EXPECT_EQ(ends[0xD2BE], 0xD2ECu);
  EXPECT_EQ(ends[0xD281], 0xD2BEu);
}

struct Registered {
  const char* name;
  uint16_t address;
  uint64_t cycles;
};

// Charges without the stub's JSR. Where the cost depends on data the figure is a base: 18 for the
// drain is an empty queue, and the change detectors are listed with their unchanged path, with the
// rest counted as path cycles.
constexpr Registered kRegistered[] = {
    {"ConfigureMMC1", 0xFF9D, 34},
    {"SwapCHR", 0xFFB1, 34},
    {"SwapToPRG0", 0xFFC5, 39},
    {"SwapToSavedPRG", 0xFFC9, 38},
    {"SwapPRG", 0xFFCC, 34},
    {"Controllers_Input", 0xD346, 557},
    {"Controllers_Input_Capture", 0xD367, 235},
    {"Reset_Memory_Ranges", 0xD281, 15294},
    {"Set_Memory_300_4FF_and_00_DF_to_Zero", 0xD29C, 7605},
    {"Remove_All_Sprites", 0xD24C, 1036},
    {"Remove_All_Sprites_except_Sprite0", 0xD250, 1017},
    {"Erase_Name_Table_1", 0xD261, 9646},
    {"Erase_Name_Table_0", 0xD263, 9644},
    {"Erase_Name_Tables_0and1", 0xD266, 19336},
    {"Fill_Screen_F4", 0xD2BE, 9641},
    {"LD2EC_PPU_Queue_Drain", 0xD2EC, 18},
    {"code52_Sideview_Palette", 0xFD82, 386},
    {"JmpToRoutine_073D", 0xD382, 47},
    {"PullAddr_JMP", 0xD385, 43},
    {"LD168_Mode_Change", 0xD168, 20},
    {"LD174_Stage_Change", 0xD174, 21},
    {"LD158_Macro_Select", 0xD158, 10},
    {"LD15C_Dialog_Change", 0xD15C, 20},
};

TEST(Bank7BenchStated, RegistrationOrderNamesAddressesChargesAndBank) {
  const auto list = vl_core::bank7_traps::bank7_trap_list();
  ASSERT_EQ(list.size(), std::size(kRegistered));
  Game g;
  vl_core::bank7_traps::register_bank7_traps(g);
  // Together with the lookups below this shows that the list registers nothing extra and that no
  // two entries share an address.
  EXPECT_EQ(g.traps.size(), std::size(kRegistered));
  for (size_t i = 0; i < list.size(); ++i) {
    const Registered& want = kRegistered[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(list[i].name, want.name);
    EXPECT_EQ(list[i].address, want.address);
    EXPECT_EQ(list[i].cycles, want.cycles);
    const auto* info = g.traps.get(want.address);
    // Stops the test on a missing trap, since the lines after it dereference the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, want.name);
    EXPECT_EQ(info->address, want.address);
    EXPECT_EQ(info->cycles, want.cycles);
    EXPECT_EQ(info->bank, std::optional<uint8_t>(7));
    EXPECT_EQ(info->handler, list[i].handler);
  }
}

// A bench that compares a wrong routine with its reference must say so.
TEST(Bank7BenchStated, DifferencesNameWhatDiffers) {
  const Bench& bench = bench_for(main_image() + jsr_stub(0xD158));
  Call call;
  call.routine = 0xD158;
  call.setup = regs(0x3C, 0, 0, kP);
  Outcome a = bench.run(call, Path::Trapped);
  Outcome b = bench.run(call, Path::TableOff);
  // Agreement first, so that the messages checked below can come only from the changes planted
  // next.
  EXPECT_TRUE(vl_testkit::trap_bench::differences(a, b).empty());
  b.game->ram[0x0100 + 0xFB] ^= 1;  // a stack byte below S
  b.game->ppu.unit.palette[3] ^= 1;
  b.game->mmc1.count = 3;
  b.writes.push_back({0x2006, 0x21});
  // The fifth change must stay silent: ElementsAre demands exactly four messages in this order, so
  // a comparison that reported the beam line would fail here.
  b.game->ppu.unit.beam_line = 12;  // masked
  const auto diffs = vl_testkit::trap_bench::differences(a, b);
  EXPECT_THAT(diffs, ::testing::ElementsAre(::testing::HasSubstr("RAM $01FB"), ::testing::HasSubstr("MMC1 count"),
                                            ::testing::HasSubstr("palette $3F03"),
                                            ::testing::HasSubstr("bus writes differ from #0")));
}

// --- audit against the game ---------------------------------------------------------

struct AuditRun {
  vl_testkit::trap_audit::Report audit;
  // Compares the two consoles' RAM after the last frame, not frame by frame.
  bool same_ram = false;
  uint64_t cycles_on = 0;
  uint64_t cycles_off = 0;
};

// Runs the image twice from reset, once with every fixed-bank trap audited
// and once with the table off; pad(frame) gives player 1's pad byte.
AuditRun audit_run(std::span<const uint8_t> ines, int frames, const std::function<uint8_t(int)>& pad) {
  AuditRun run;
  auto loaded = Game::from_ines(ines);
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message();
    return run;
  }
  Game on = *loaded;
  vl_testkit::trap_audit::Audit audit;
  // `on` gets its traps through the audit wrapper, while `off` gets them plainly and then has the
  // table disabled. Both are copies of one loaded console and are reset after registration, so
  // they start alike.
  EXPECT_TRUE(audit.wrap<&vl_core::bank7_traps::bank7_trap_list>(on));
  Game off = *loaded;
  vl_core::bank7_traps::register_bank7_traps(off);
  off.traps.enabled = false;
  on.reset();
  off.reset();
  for (int frame = 0; frame < frames; ++frame) {
    // pad is called twice for a frame, so it must depend on the frame number alone; a function
    // with its own state would feed the consoles different input.
    on.step(pad(frame));
    off.step(pad(frame));
  }
  run.audit = audit.report;
  run.same_ram = on.ram == off.ram;
  run.cycles_on = on.cpu.cycles;
  run.cycles_off = off.cpu.cycles;
  return run;
}

TEST(Bank7BenchAudit, AttractModeTrappedCallsMatchRomCode) {
  const char* path = std::getenv("VL_ROM");
  // An unset and an empty variable both skip the test, so the suite runs without a ROM.
  if (!path || !*path) GTEST_SKIP() << "VL_ROM not set";
  auto bytes = vl_base::file::read_file(path, 1 << 20);
  ASSERT_TRUE(bytes) << bytes.error().message();
  ASSERT_EQ(vl_core::bank7_traps::bank7_trap_list().size(), 23u);
  const AuditRun run = audit_run(*bytes, 3000, [](int) { return uint8_t{0}; });
  // Empty failure and gap lists would prove nothing if no trap had been reached.
  EXPECT_GT(run.audit.calls, 0u);
  EXPECT_TRUE(run.audit.failures.empty()) << joined(run.audit.failures);
  EXPECT_TRUE(run.audit.gaps.empty()) << run.audit.gap_text();
  std::string counts;
  for (const auto& [address, n] : run.audit.per_routine) counts += fmt::format(" ${:04X}:{}", address, n);
  RecordProperty("calls", counts);
  // Whole runs may drift apart where a native access at its entry cycle meets the
  // beam differently; that is reported, not failed.
  RecordProperty("whole_run_ram", run.same_ram ? "same" : "differs");
  RecordProperty("whole_run_cycles", fmt::format("{} vs {}", run.cycles_on, run.cycles_off));
}

// The audit itself, on a synthetic game whose NMI handler calls routines of
// every kind each frame.
constexpr const char* kAuditGame = R"(
.org $C100
reset:
  SEI
  LDX #$FF
  TXS
  LDX #$00
queue_bytes:
  LDA queue,X
  STA $0300,X
  INX
  CPX #10
  BNE queue_bytes
  LDA #$80
  STA $2000
idle:
  JMP idle
nmi:
  LDA #$80
  STA $FF
  LDA #$00
  STA $00
  LDA #$03
  STA $01
  JSR LD2EC_PPU_Queue_Drain
  JSR Controllers_Input
  LDA $F5
  STA $0736
  JSR LD168_Mode_Change
  LDA $F7
  STA $076C
  JSR LD174_Stage_Change
  LDA $F7
  AND #$01
  JSR JmpToRoutine_073D
  .word first, second
first:
  INC $073D
second:
  LDA $0769
  JSR SwapPRG
  JSR Remove_All_Sprites_except_Sprite0
  RTI
queue:
  .byte $21, $00, $42, $07, $3F, $01, $02, $16, $30, $FF
.org $FFFA
  .word nmi, reset, reset
)";

TEST(Bank7BenchAudit, AuditOfASyntheticGame) {
  auto bench = Bench::make(main_image() + kAuditGame);
  ASSERT_TRUE(bench) << bench.error();
  // The pad byte changes every seven frames, from $00 up to $88 at frame 56, so the mode and stage
  // routines, which are fed from the controller bytes, meet both changed and unchanged values.
  AuditRun run = audit_run(bench->ines(), 60, [](int frame) { return uint8_t(frame / 7 * 0x11); });
  EXPECT_TRUE(run.audit.failures.empty()) << joined(run.audit.failures);
  // Seven audited routines per frame once the NMI runs.
  EXPECT_GE(run.audit.calls, 50u * 7u);
  for (uint16_t address : {0xD2EC, 0xD346, 0xD168, 0xD174, 0xD382, 0xFFCC, 0xD250}) {
    EXPECT_TRUE(run.audit.per_routine.contains(address)) << fmt::format("${:04X}", address);
  }
  // The queue's two plain entries and two advances without carry: the
  // page-crossing branch cycles the drain's charge leaves out.
  using Gaps = std::map<uint16_t, std::map<int64_t, uint64_t>>;
  // The queue repeats $07 twice (control $42), then copies $16 and $30 (control $02), the same in
  // each call. So the gap of 4 must occur as often as the drain was called, and a gap in another
  // routine fails the comparison.
  EXPECT_EQ(run.audit.gaps, (Gaps{{0xD2EC, {{4, run.audit.per_routine[0xD2EC]}}}})) << run.audit.gap_text();
  // Asserted here, unlike in the run with a real ROM, where a difference is only recorded.
  EXPECT_TRUE(run.same_ram);
}

}  // namespace
