// Fixed-bank system routines: registration, each routine's exit state and
// cycles through the trap table, and the repeated controller read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "vl_core/bank7/bank7_dispatch.hpp"
#include "vl_core/bank7/bank7_input.hpp"
#include "vl_core/bank7/bank7_mmc1.hpp"
#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_ppu/state.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
using vl_core::bank7_traps::bank7_trap_list;
using vl_core::bank7_traps::register_bank7_traps;

using Ram = std::array<uint8_t, 2048>;

// Bits of the 6502 status register. U is bit 5, which has no flag behind it, so each expected P
// below carries it as 1.
constexpr uint8_t N = 0x80, V = 0x40, U = 0x20, D = 0x08, I = 0x04, Z = 0x02, C = 0x01;
constexpr uint8_t kP = V | U | D | I;  // entry flags of most cases: V, D and I set

// Reads a name table byte by its PPU address. The address goes through the mirroring in force at
// the time of the call, so a case has to choose its mirroring before it writes and keep it until
// the check.
uint8_t vram(const Game& g, uint16_t addr) {
  return g.ppu.unit.nt_ram[vl_ppu::state::nt_index(g.ppu.unit.mirroring, addr)];
}

// The queue pointer, low byte in $00 and high byte in $01. After a drain it is expected to rest on
// the $FF that ended the queue, not behind it.
uint16_t pointer(const Game& g) { return static_cast<uint16_t>(g.ram[0] | (g.ram[1] << 8)); }

// Compares by value and returns the differing addresses in ascending order. A byte that was
// rewritten with the value it already held does not appear.
std::vector<uint16_t> changed(const Ram& before, const Ram& after) {
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) out.push_back(i);
  }
  return out;
}

// Stores the bytes at consecutive addresses from at. Nothing wraps or checks the end, so the last
// byte must still lie below $0800.
void put(Game& g, uint16_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) g.ram[at++] = b;
}

// --- registration ---------------------------------------------------------------

struct Entry {
  std::string_view name;
  uint16_t address;
  // The charge stored with the trap, which is the cost of the shortest path. What a longer path
  // costs is added by the routine itself.
  uint64_t cycles;
};

// Rows stand in the order of bank7_trap_list(), since the test compares index by index. The
// charges follow from 6502 instruction times: ConfigureMMC1 is five STA of 4, four LSR of 2 and an
// RTS of 6, so 20 + 8 + 6 = 34. SwapToPRG0 adds LDA # (2) and a taken BEQ (3) for 39, and
// SwapToSavedPRG adds an absolute LDA (4) for 38.
constexpr Entry kExpected[] = {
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

TEST(Bank7Registration, ListOrderAndTableEntries) {
  const auto list = bank7_trap_list();
  // Must stop the test on a mismatch, because the loops below use the list's size to index
  // kExpected.
  ASSERT_EQ(list.size(), std::size(kExpected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(list[i].name, kExpected[i].name);
    EXPECT_EQ(list[i].address, kExpected[i].address);
    EXPECT_EQ(list[i].cycles, kExpected[i].cycles);
  }

  // The second half looks at the same rows after registration, through lookups by address, and
  // adds what the list comparison leaves out: the bank and the handler that ended up in the table.
  Game g;
  register_bank7_traps(g);
  EXPECT_EQ(g.traps.size(), std::size(kExpected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    const auto* info = g.traps.get(kExpected[i].address);
    // A failed lookup ends the test here, as the next lines dereference info.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, kExpected[i].name);
    EXPECT_EQ(info->address, kExpected[i].address);
    EXPECT_EQ(info->cycles, kExpected[i].cycles);
    EXPECT_EQ(info->bank, std::optional<uint8_t>(7));
    EXPECT_EQ(info->handler, list[i].handler);
    EXPECT_TRUE(g.traps.is_trapped(kExpected[i].address));
  }
}

// Serves as a distinct handler to register. It is not fired in the test that uses it.
void other_handler(Game&) {}

// The table keeps one entry per address, and the last registration wins. The foreign entries use
// bank 0 and still share the slot with the bank 7 ones, so the size stays at the number of
// expected rows.
TEST(Bank7Registration, EarlierTrapsReplacedLaterOnesWin) {
  Game g;
  g.traps.register_with_cycles("earlier", 0, 0xD346, other_handler, 1);
  register_bank7_traps(g);
  g.traps.register_with_cycles("later", 0, 0xD158, other_handler, 2);
  EXPECT_EQ(g.traps.get(0xD346)->name, "Controllers_Input");
  EXPECT_EQ(g.traps.get(0xD158)->name, "later");
  EXPECT_EQ(g.traps.size(), std::size(kExpected));
}

// --- routines through the trap table ----------------------------------------------

struct Regs {
  // s is the low byte of the stack address in page 1: with s = $FD the next push goes to $01FD.
  uint8_t a, x, y, s, p;
  // Lets one EXPECT_EQ compare the five registers together.
  friend bool operator==(const Regs&, const Regs&) = default;
};

// googletest uses this to print a mismatch as register values in hex.
std::ostream& operator<<(std::ostream& os, const Regs& r) {
  return os << fmt::format("A={:02X} X={:02X} Y={:02X} S={:02X} P={:02X}", r.a, r.x, r.y, r.s, r.p);
}

struct TrapCase {
  const char* name;
  uint16_t address;
  Regs entry;
  // Runs after the entry registers are loaded and before the RAM snapshot, so what it writes does
  // not count as a change made by the routine.
  void (*setup)(Game&);
  uint64_t cycles;  // charge and path extras
  // A routine that returns normally leaves s at its entry value, because the pull of the return
  // address is not part of this state. The table jumps do pull it themselves, so their s goes from
  // $FB to $FD.
  Regs exit;
  // Empty when the routine ends in a return; otherwise the address where execution goes on.
  std::optional<uint16_t> continue_at;
  void (*check)(const Game& g, const Ram& before);
};

void no_setup(Game&) {}
// Demands exactly this set of changed bytes. The addresses must be given in ascending order,
// because changed() returns them that way and the vectors are compared element by element.
void only(const Game& g, const Ram& before, std::initializer_list<uint16_t> addrs) {
  EXPECT_EQ(changed(before, g.ram), std::vector<uint16_t>(addrs));
}

void fill_name_tables(Game& g) {
  g.ppu.unit.set_mirroring(2);  // vertical: $2000 and $2400 are different pages
  // $5A differs from both erase values, $F4 and $00, so an untouched byte cannot pass for an
  // erased one.
  g.ppu.unit.nt_ram.fill(0x5A);
}

// An erased table has 960 tile bytes of $F4 followed by 64 attribute bytes of $00. Mismatches are
// counted and reported once, so a wrong table gives one failure and not up to 1024.
void expect_name_table(const Game& g, uint16_t base, bool erased) {
  unsigned wrong = 0;
  for (unsigned i = 0; i < 0x400; ++i) {
    const uint8_t want = !erased ? 0x5A : (i < 960 ? 0xF4 : 0x00);
    if (vram(g, static_cast<uint16_t>(base + i)) != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << fmt::format("name table ${:04X}", base);
}

void fill_ram(Game& g) { g.ram.fill(0xA5); }

// Expects $00-$DF and $0300-$04FF to be zero, and $0500-$07FF as well when upper_pages is set. The
// bytes from $E0 to $02FF, the stack page among them, must keep the $A5 of fill_ram.
void expect_cleared(const Game& g, bool upper_pages) {
  for (unsigned a = 0; a < 0x800; ++a) {
    uint8_t want = 0xA5;
    if (a < 0xE0 || (a >= 0x300 && a < 0x500) || (upper_pages && a >= 0x500)) want = 0;
    // Tested last so that it overrides the zero: the first byte of each queue must hold the end
    // marker $FF, at which a drain stops at once.
    if (a == ram_map::kPpuQueue || a == ram_map::kPpuQueue2) want = 0xFF;
    ASSERT_EQ(g.ram[a], want) << fmt::format("${:04X}", a);
  }
}

void sprites_setup(Game& g) {
  for (unsigned i = 0x200; i < 0x300; ++i) g.ram[i] = 0x11;
}

void expect_sprites(const Game& g, bool keep0) {
  for (unsigned i = 0x200; i < 0x300; ++i) {
    // With keep0, $0200 keeps its $11 while $0204, $0208 and so on up to $02FC become $F8.
    const bool y_byte = (i & 3) == 0 && !(keep0 && i == 0x200);
    ASSERT_EQ(g.ram[i], y_byte ? 0xF8 : 0x11) << fmt::format("${:04X}", i);
  }
}

// Each row gives the trap address, entry registers, setup, total cycles, exit registers,
// continuation and a check. Many entry P values carry flags that the routine has to clear, so a
// handler that forgets to update P fails on the register comparison.
const TrapCase kCases[] = {
    // MMC1 serial writes.
    {"configure_mmc1 with A=$80 resets, then 4 writes of bit 0 = 0", 0xFF9D,
     {0x80, 0x11, 0x22, 0xFD, kP | C}, no_setup, 34, {0x08, 0x11, 0x22, 0xFD, kP}, {},
     [](const Game& g, const Ram& before) {
       // $80 has bit 7 set, so the first write resets the shift register and delivers no data bit.
       // The shifted values $40, $20, $10 and $08 then each deliver a 0, which leaves four bits
       // waiting for a fifth write.
       EXPECT_EQ(g.mmc1.count, 4);
       EXPECT_EQ(g.mmc1.shift, 0);
       only(g, before, {});
     }},
    {"configure_mmc1 vertical mirroring", 0xFF9D, {0x0E, 0, 0, 0xFD, kP | N}, no_setup, 34,
     {0x00, 0, 0, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) {
       // Five writes send $0E low bit first as 0, 1, 1, 1, 0, and the fifth one commits the
       // register. Its low two bits are 2, vertical mirroring.
       EXPECT_EQ(g.mmc1.control, 0x0E);
       EXPECT_EQ(g.ppu.unit.mirroring, 2);
     }},
    {"swap_chr", 0xFFB1, {0x1F, 0, 0, 0xFD, kP}, no_setup, 34, {0x01, 0, 0, 0xFD, kP | C}, {},
     [](const Game& g, const Ram&) { EXPECT_EQ(g.mmc1.chr0, 0x1F); }},
    {"swap_prg", 0xFFCC, {0x03, 0, 0, 0xFD, kP}, no_setup, 34, {0x00, 0, 0, 0xFD, kP | Z}, {},
     [](const Game& g, const Ram&) { EXPECT_EQ(g.mmc1.prg, 3); }},
    {"swap_to_saved_prg", 0xFFC9, {0xAA, 1, 2, 0xFD, kP | N | C},
     [](Game& g) { g.ram[ram_map::kSavedBank] = 6; }, 38, {0x00, 1, 2, 0xFD, kP | Z}, {},
     [](const Game& g, const Ram&) { EXPECT_EQ(g.mmc1.prg, 6); }},
    {"swap_to_prg0", 0xFFC5, {0x77, 1, 2, 0xFD, kP | C},
     [](Game& g) {
       // Starts from another bank so that the 0 expected afterwards must come from the routine.
       // The field is set directly and not by serial writes, hence the explicit call to bring the
       // window in line.
       g.mmc1.prg = 5;
       g.sync_prg_window();
     },
     39, {0x00, 1, 2, 0xFD, kP | Z}, {}, [](const Game& g, const Ram&) { EXPECT_EQ(g.mmc1.prg, 0); }},

    // Controllers (pad bytes: A 0x01 .. Right 0x80; RAM bytes reversed).
    {"capture_controller", 0xD367, {0x55, 0x66, 0x77, 0xFD, kP},
     [](Game& g) {
       g.ports.pad1 = 0x09;  // A, Start
       g.ports.pad2 = 0x80;  // Right
       g.ram[ram_map::kNewButtons2] = 0x01;   // its bit 0 is the last one rotated out
     },
     235, {0x00, 0x00, 0x77, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) {
       // The read order reverses the byte: A (bit 0) lands in bit 7 and Start (bit 3) in bit 4, so
       // $09 becomes $90.
       EXPECT_EQ(g.ram[ram_map::kNewButtons], 0x90);
       EXPECT_EQ(g.ram[ram_map::kNewButtons2], 0x01);
       // Eight reads have emptied the pad's shift register, and ones were shifted in behind the
       // buttons.
       EXPECT_EQ(g.ports.shift1, 0xFF);
       EXPECT_EQ(g.ports.shift2, 0xFF);
       EXPECT_FALSE(g.ports.strobe);
       // The second player's byte is written too, but it held $01 before and gets $01 again, so it
       // is not among the changes.
       only(g, before, {0xF5});
     }},
    {"read_controllers, two agreeing reads", 0xD346, {0x55, 0x66, 0x77, 0xFD, kP},
     [](Game& g) {
       g.ports.pad1 = 0x09;  // read $90
       g.ports.pad2 = 0x03;  // read $C0
       g.ram[ram_map::kHeldButtons] = 0x80;   // A held
       g.ram[ram_map::kHeldButtons2] = 0x40;   // B held
     },
     557, {0x10, 0xFF, 0x90, 0xFD, kP | N | C}, {},
     [](const Game& g, const Ram&) {
       // A button counts as new when it is in this read and was not held before: $90 without $80
       // gives $10 here, and $C0 without $40 gives $80 for the second pad.
       EXPECT_EQ(g.ram[ram_map::kNewButtons], 0x10);
       EXPECT_EQ(g.ram[ram_map::kHeldButtons], 0x90);
       EXPECT_EQ(g.ram[ram_map::kNewButtons2], 0x80);
       EXPECT_EQ(g.ram[ram_map::kHeldButtons2], 0xC0);
       // The first capture is kept here for comparison with the second.
       EXPECT_EQ(g.ram[ram_map::kScratch0], 0x90);
       EXPECT_EQ(g.ram[0x1FD], 0xD3);  // the second JSR's return address stays
       EXPECT_EQ(g.ram[0x1FC], 0x4F);
     }},

    // Memory clearing.
    {"reset_memory_ranges", 0xD281, {0x12, 0x34, 0x56, 0xFD, kP | N}, fill_ram, 15294,
     {0x00, 0xFF, 0x56, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) { expect_cleared(g, true); }},
    {"clear_0300_04ff_and_zeropage", 0xD29C, {0x12, 0x34, 0x56, 0xFD, kP}, fill_ram, 7605,
     {0x00, 0xFF, 0x56, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) { expect_cleared(g, false); }},
    {"remove_all_sprites", 0xD24C, {0x00, 0x44, 0x33, 0xFD, kP | C}, sprites_setup, 1036,
     {0xF8, 0x44, 0x00, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) { expect_sprites(g, false); }},
    {"remove_sprites_keep_sprite0 leaves $0200", 0xD250, {0x00, 0x44, 0x33, 0xFD, kP},
     sprites_setup, 1017, {0xF8, 0x44, 0x00, 0xFD, kP | Z}, {},
     [](const Game& g, const Ram&) { expect_sprites(g, true); }},

    // Name tables.
    {"fill_screen $24", 0xD2BE, {0x24, 0x11, 0x22, 0xFD, kP | N}, fill_name_tables, 9641,
     {0, 0, 0, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) {
       // The entry value of A is the high byte of the table, so $24 erases $2400 and must leave
       // $2000 alone.
       expect_name_table(g, 0x2400, true);
       expect_name_table(g, 0x2000, false);
       EXPECT_EQ(g.ppu.unit.ctrl, 0x30);
       only(g, before, {});
     }},
    {"erase_name_table_1", 0xD261, {0x99, 0x11, 0x22, 0xFD, kP}, fill_name_tables, 9646,
     {0, 0, 0, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) {
       expect_name_table(g, 0x2400, true);
       expect_name_table(g, 0x2000, false);
     }},
    {"erase_name_table_0", 0xD263, {0x99, 0x11, 0x22, 0xFD, kP}, fill_name_tables, 9644,
     {0, 0, 0, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) {
       expect_name_table(g, 0x2000, true);
       expect_name_table(g, 0x2400, false);
     }},
    {"erase_both_name_tables", 0xD266, {0x99, 0x11, 0x22, 0xFD, kP | N},
     [](Game& g) {
       fill_name_tables(g);
       // Nonzero values make the clearing of these bytes visible to the change list in the check.
       put(g, ram_map::kScrollY, {0x33, 0x33});
       g.ram[ram_map::kNameTablesErased] = 0x33;
       g.ram[ram_map::kModeRoutine] = 0x04;
     },
     19336, {0, 0, 0, 0xFD, kP | C}, {},
     [](const Game& g, const Ram& before) {
       expect_name_table(g, 0x2000, true);
       expect_name_table(g, 0x2400, true);
       // This increment also decides the final Z: $04 to $05 leaves it clear, and in the next case
       // $FF to $00 sets it.
       EXPECT_EQ(g.ram[ram_map::kModeRoutine], 0x05);
       EXPECT_EQ(g.ppu.unit.fine_x, 0);
       EXPECT_FALSE(g.ppu.unit.w);
       EXPECT_EQ(g.ram[0x1FD], 0xD2);  // the second JSR's return address
       EXPECT_EQ(g.ram[0x1FC], 0x6D);
       only(g, before, {ram_map::kScrollY, ram_map::kScrollX, 0x1FC, 0x1FD, ram_map::kModeRoutine, ram_map::kNameTablesErased});
     }},
    {"erase_both_name_tables, $073D wraps", 0xD266, {0x99, 0x11, 0x22, 0xFD, kP},
     [](Game& g) { g.ram[ram_map::kModeRoutine] = 0xFF; }, 19336, {0, 0, 0, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) { EXPECT_EQ(g.ram[ram_map::kModeRoutine], 0x00); }},

    // The PPU update queue.
    {"drain: end marker at once", 0xD2EC, {0x12, 0x34, 0x56, 0xFD, kP},
     [](Game& g) { put(g, ram_map::kScratch0, {0x00, 0x03}), put(g, 0x300, {0xFF}); }, 18,
     {0xFF, 0x34, 0x00, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) { only(g, before, {}); }},
    {"drain: count 0 copies 256 bytes, wrapping into the entry", 0xD2EC,
     {0x12, 0x34, 0x56, 0xFD, kP},
     [](Game& g) {
       // A queue record is the PPU address high byte first, a control byte and the data. The low
       // six bits of the control byte are the count, and 0 stands for 256. Each copied byte costs
       // 18 cycles, and the last 18 of the sum are the registered charge.
       g.ppu.unit.set_mirroring(2);
       put(g, ram_map::kScratch0, {0x00, 0x03});
       put(g, 0x300, {0x20, 0x00, 0x00, 0xFF});
       // Varied filler, so that a byte copied from a wrong offset shows up.
       for (unsigned i = 0x304; i < 0x400; ++i) g.ram[i] = static_cast<uint8_t>(i * 7);
     },
     16 + 52 + 4 + 3 + 256 * 18 + 14 + 18, {0xFF, 0x00, 0x00, 0xFD, U | D | I | Z | C}, {},
     [](const Game& g, const Ram&) {
       EXPECT_EQ(pointer(g), 0x0303);
       // The 8-bit offset runs from 3 to 255, which covers the 253 bytes $0303-$03FF, and then
       // wraps to 0. The last three bytes are therefore the record's own header, $20 $00 $00, and
       // the offset ends at 3 again, which puts the pointer at $0303.
       for (unsigned i = 0; i < 253; ++i) {
         ASSERT_EQ(vram(g, static_cast<uint16_t>(0x2000 + i)), g.ram[0x303 + i]) << i;
       }
       EXPECT_EQ(vram(g, 0x20FD), 0x20);
       EXPECT_EQ(vram(g, 0x20FE), 0x00);
       EXPECT_EQ(vram(g, 0x20FF), 0x00);
       EXPECT_EQ(g.ram[0x1FD], 0x00);  // the control byte shifted left, left in the stack page
     }},
    {"drain: a jump to $FF does not end the queue", 0xD2EC, {0x12, 0x34, 0x56, 0xFD, kP},
     [](Game& g) {
       put(g, ram_map::kScratch0, {0x00, 0x03});
       // $4C makes the record a jump, with the target low byte first: the queue goes on at $0310.
       put(g, 0x300, {0x4C, 0x10, 0x03});
       // The byte at a jump target is taken as an address and not tested for the end marker. PPU
       // addresses have 14 bits, so $FF00 means $3F00. Control $42 is the repeat bit $40 with a
       // count of 2, and the $FF after the data ends the queue.
       put(g, 0x310, {0xFF, 0x00, 0x42, 0x11, 0xFF});  // $3F00, repeat 2
     },
     44 + 52 + 4 + 6 + 2 * 17 + 14 + 18, {0xFF, 0x00, 0x00, 0xFD, U | D | I | Z | C}, {},
     [](const Game& g, const Ram&) {
       EXPECT_EQ(pointer(g), 0x0314);
       EXPECT_EQ(g.ppu.unit.palette[0], 0x11);
       EXPECT_EQ(g.ppu.unit.palette[1], 0x11);
       // The count of 2 stops before this entry.
       EXPECT_EQ(g.ppu.unit.palette[2], 0x00);
     }},
    {"drain: advance past a page increments $01", 0xD2EC, {0x12, 0x34, 0x56, 0xFD, kP},
     [](Game& g) {
       g.ppu.unit.set_mirroring(2);
       // The record takes four bytes, so the pointer goes from $03FC to $0400. The carry into $01
       // makes the advance cost 21 cycles where the cases without a carry have 14.
       put(g, ram_map::kScratch0, {0xFC, 0x03});
       put(g, 0x3FC, {0x21, 0x00, 0x01, 0x55, 0xFF});
     },
     16 + 52 + 4 + 3 + 18 + 21 + 18, {0xFF, 0x00, 0x00, 0xFD, U | D | I | Z | C}, {},
     [](const Game& g, const Ram&) {
       EXPECT_EQ(pointer(g), 0x0400);
       EXPECT_EQ(vram(g, 0x2100), 0x55);
     }},
    {"drain: reads across a page, step of 32", 0xD2EC, {0x12, 0x34, 0x56, 0xFD, kP},
     [](Game& g) {
       g.ppu.unit.set_mirroring(2);
       // Bit 7 of control $82 asks for steps of 32, which sets bit 2 in the PPU control value: $10
       // becomes $14. That value goes to the PPU, while the shadow in RAM keeps $10.
       g.ram[ram_map::kPpuCtrlShadow] = 0x10;  // the control shadow
       put(g, ram_map::kScratch0, {0xFF, 0x03});
       // With the pointer at $03FF, all but the first byte of the record lie in the next page.
       // Each such read costs one more cycle: two for the header and one for each of the two data
       // bytes.
       put(g, 0x3FF, {0x21, 0x00, 0x82, 0x66, 0x67, 0xFF});
     },
     16 + (52 + 2) + 3 + 3 + 2 * (18 + 1) + 21 + 18, {0xFF, 0x00, 0x00, 0xFD, U | D | I | Z | C},
     {},
     [](const Game& g, const Ram&) {
       EXPECT_EQ(pointer(g), 0x0404);
       EXPECT_EQ(vram(g, 0x2100), 0x66);
       EXPECT_EQ(vram(g, 0x2120), 0x67);
       EXPECT_EQ(vram(g, 0x2101), 0x00);
       EXPECT_EQ(g.ppu.unit.ctrl, 0x14);
       EXPECT_EQ(g.ram[ram_map::kPpuCtrlShadow], 0x10);
     }},
    {"drain: jump from the end of a page, then a repeat", 0xD2EC, {0x12, 0x34, 0x56, 0xFD, kP},
     [](Game& g) {
       g.ppu.unit.set_mirroring(2);
       // The opposite of the case before: the shadow has the step bit set and control $43 has bit
       // 7 clear, so the PPU must receive $10.
       g.ram[ram_map::kPpuCtrlShadow] = 0x14;
       put(g, ram_map::kScratch0, {0xFE, 0x03});
       // The jump's high byte lies at $0400, across the page, which is the extra cycle in 44 + 1.
       put(g, 0x3FE, {0x4C, 0x20, 0x03});
       put(g, 0x320, {0x22, 0x00, 0x43, 0x99, 0xFF});
     },
     (44 + 1) + 52 + 4 + 6 + 3 * 17 + 14 + 18, {0xFF, 0x00, 0x00, 0xFD, U | D | I | Z | C}, {},
     [](const Game& g, const Ram&) {
       // A repeat record has one data byte whatever its count, so the pointer moves by four, from
       // $0320 to $0324.
       EXPECT_EQ(pointer(g), 0x0324);
       EXPECT_EQ(vram(g, 0x2200), 0x99);
       EXPECT_EQ(vram(g, 0x2202), 0x99);
       EXPECT_EQ(vram(g, 0x2203), 0x00);
       EXPECT_EQ(g.ppu.unit.ctrl, 0x10);
       // Control $43 shifted left once is $86, left behind in the stack page.
       EXPECT_EQ(g.ram[0x1FD], 0x86);
     }},
    {"drain: the pointer advance sets V", 0xD2EC, {0x12, 0x34, 0x56, 0xFD, U | I},
     [](Game& g) {
       g.ppu.unit.set_mirroring(2);
       // Adding 4 to the pointer's low byte $7C gives $80. As signed numbers that is 124 + 4
       // overflowing to -128, so V is set although it was clear on entry.
       put(g, ram_map::kScratch0, {0x7C, 0x03});
       put(g, 0x37C, {0x21, 0x00, 0x41, 0x77, 0xFF});
     },
     16 + 52 + 4 + 6 + 17 + 14 + 18, {0xFF, 0x00, 0x00, 0xFD, V | U | I | Z | C}, {},
     [](const Game& g, const Ram&) {
       EXPECT_EQ(pointer(g), 0x0380);
       EXPECT_EQ(vram(g, 0x2100), 0x77);
     }},

    // Side-view attribute column; the table at $FD80 is in the cartridge.
    {"load_sideview_palette", 0xFD82, {0x12, 0x34, 0x5C, 0xFD, kP},
     [](Game& g) {
       g.ppu.unit.set_mirroring(2);
       g.ram[ram_map::kAttributeColumnX] = 3;     // X = 1: table byte 2
       g.ram[ram_map::kAttributeLow] = 0x25;  // 5 - 2 = 3 -> $C0
       g.ram[ram_map::kAttributeHigh] = 0x20;
       g.ram[ram_map::kAttributeClear] = 9;
       put(g, ram_map::kAttributeColumn, {1, 2, 3, 4, 5, 6, 7});
     },
     386, {0xFF, 0x07, 0x5C, 0xFD, U | D | I | N | C}, {},
     [](const Game& g, const Ram&) {
       // Attribute tables have eight bytes per row, so a step of 8 goes straight down one column.
       // The seven values fill $23C8 to $23F8, and each source byte is cleared once used.
       for (unsigned k = 0; k < 7; ++k) {
         EXPECT_EQ(vram(g, static_cast<uint16_t>(0x23C8 + 8 * k)), k + 1) << k;
         EXPECT_EQ(g.ram[ram_map::kAttributeColumn + k], 0);
       }
       // The address is advanced before each write, so the top row of the column is skipped.
       EXPECT_EQ(vram(g, 0x23C0), 0);
       // The address stays here high byte first, the reverse of the order that pointer() reads.
       EXPECT_EQ(g.ram[ram_map::kScratch0], 0x23);
       EXPECT_EQ(g.ram[0x01], 0xF8);
       EXPECT_EQ(g.ram[ram_map::kAttributeClear], 0);
       // $5C is the entry value of Y, which also survives in Y itself.
       EXPECT_EQ(g.ram[ram_map::kAttributeDone], 0x5C);
     }},

    // Jump tables; the caller's JSR at $C010 returns to $C012.
    {"jump_indexed_table with A=$80 reads entry 0", 0xD385, {0x80, 0x09, 0x09, 0xFB, kP},
     [](Game& g) { put(g, 0x1FC, {0x12, 0xC0}); }, 43, {0xC1, 0x09, 0x02, 0xFD, kP | N | C},
     0xC123,
     [](const Game& g, const Ram& before) {
       // The return address $C012 is the last byte of the JSR, so the table starts one byte later.
       // Doubling A = $80 drops its top bit into the carry and leaves offset 0; the entry at $C013
       // and $C014 is $C123.
       EXPECT_EQ(g.ram[0x0C], 0x12);
       EXPECT_EQ(g.ram[0x0D], 0xC0);
       EXPECT_EQ(g.ram[ram_map::kColumnPointer], 0x23);
       EXPECT_EQ(g.ram[ram_map::kColumnPointer + 1], 0xC1);
       // The two stack bytes were pulled, not overwritten, so they are not among the changes.
       only(g, before, {0x0C, 0x0D, ram_map::kColumnPointer, ram_map::kColumnPointer + 1});
     }},
    // The 6502 would take one more cycle for the second (zp),Y read crossing
    // into the next page; the routine charges none.
    {"jump_indexed_table across a page: no extra cycle", 0xD385, {0x00, 0x09, 0x09, 0xFB, kP},
     [](Game& g) { put(g, 0x1FC, {0xFE, 0xC0}); }, 43, {0xC4, 0x09, 0x02, 0xFD, kP | N}, 0xC456,
     [](const Game&, const Ram&) {}},
    {"jump_routine_073d", 0xD382, {0x00, 0x09, 0x09, 0xFB, kP},
     [](Game& g) {
       put(g, 0x1FC, {0x12, 0xC0});
       // Index 2 doubles to 4, so the routine reads $C017 and $C018 and jumps to $E000.
       g.ram[ram_map::kModeRoutine] = 2;
     },
     47, {0xE0, 0x09, 0x06, 0xFD, kP | N}, 0xE000, [](const Game&, const Ram&) {}},
    {"jump_indexed_table into a trapped routine chains", 0xD385, {0x01, 0x09, 0x09, 0xFB, kP},
     [](Game& g) { put(g, 0x1FC, {0x12, 0xC0}); }, 43 + 10, {0xD1, 0x09, 0x04, 0xFD, kP | N},
     {},
     [](const Game& g, const Ram&) { EXPECT_EQ(g.ram[ram_map::kPpuMacro], 0xD1); }},

    // Change detectors.
    {"mode unchanged", 0xD168, {0x00, 0x09, 0x09, 0xFD, kP | N},
     [](Game& g) { put(g, ram_map::kGameMode, {ram_map::mode::kOverworld, ram_map::mode::kOverworld, 9, 9, 9, 9, 9, 9}); }, 20,
     {0x05, 0x09, 0x09, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) { only(g, before, {}); }},
    {"mode changed", 0xD168, {0x00, 0x09, 0x09, 0xFD, kP | N},
     [](Game& g) { put(g, ram_map::kGameMode, {ram_map::mode::kOverworld, ram_map::mode::kSideView, 9, 9, 9, 9, 9, 9}); }, 37,
     {0x05, 0x09, 0x00, 0xFD, kP | Z}, {},
     [](const Game& g, const Ram& before) { only(g, before, {ram_map::kLastGameMode, ram_map::kDialogState, ram_map::kModeClear1, ram_map::kModeRoutine}); }},
    {"dialog unchanged", 0xD15C, {0x00, 0x09, 0x09, 0xFD, kP},
     [](Game& g) { put(g, ram_map::kDialogState, {0x80, 0x80, 9, 9, 9, 9}); }, 20,
     {0x80, 0x09, 0x09, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) { only(g, before, {}); }},
    {"dialog changed", 0xD15C, {0x00, 0x09, 0x09, 0xFD, kP},
     [](Game& g) { put(g, ram_map::kDialogState, {0x80, 0x01, 9, 9, 9, 9}); }, 27,
     {0x80, 0x09, 0x00, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) { only(g, before, {ram_map::kLastDialogState, ram_map::kModeRoutine}); }},
    {"boot stage unchanged", 0xD174, {0x00, 0x09, 0x09, 0xFD, kP},
     [](Game& g) { put(g, ram_map::kBootStage, {2, 2}); }, 21, {0x02, 0x09, 0x09, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram& before) { only(g, before, {}); }},
    {"boot stage changed", 0xD174, {0x00, 0x09, 0x09, 0xFD, kP},
     [](Game& g) {
       sprites_setup(g);
       // Fills $0736 to $073C with nonzero values, so that the clears in that range can be seen.
       put(g, ram_map::kGameMode, {9, 9, 9, 9, 9, 9, 9});
       // The current stage, then the copy from the last check. They differ, which starts the
       // change path.
       put(g, ram_map::kBootStage, {3, 2});
     },
     21 + 1071, {0x03, 0x09, 0x00, 0xFD, kP | Z | C}, {},
     [](const Game& g, const Ram&) {
       expect_sprites(g, false);
       for (uint16_t a : {ram_map::kModeClear2, ram_map::kGameMode, ram_map::kModeClear1, ram_map::kDialogState, ram_map::kModeRoutine}) EXPECT_EQ(g.ram[a], 0) << a;
       // The copy of the game mode is left alone while the mode itself is cleared, so the two now
       // differ for a later mode check.
       EXPECT_EQ(g.ram[ram_map::kLastGameMode], 9);
       EXPECT_EQ(g.ram[ram_map::kLastBootStage], 3);
       // $D181 is the last byte of the JSR to the sprite hider. The address remains in the stack
       // page after that call has returned.
       EXPECT_EQ(g.ram[0x1FD], 0xD1);
       EXPECT_EQ(g.ram[0x1FC], 0x81);
     }},
    {"store_ppu_macro_selector", 0xD158, {0x37, 0x01, 0x02, 0xFD, kP | N | C}, no_setup, 10,
     {0x37, 0x01, 0x02, 0xFD, kP | N | C}, {},
     [](const Game& g, const Ram& before) {
       // A store sets no flags, so the N and C given on entry must come out unchanged.
       EXPECT_EQ(g.ram[ram_map::kPpuMacro], 0x37);
       only(g, before, {ram_map::kPpuMacro});
     }},
};

Cart bank7_cart() {
  Cart c;
  c.put_fixed(0xFD80, {0x00, 0x02});  // side-view column offsets
  // Table for a return address of $C012: $C123, then $D158, which is itself trapped and gives the
  // chaining case, then $E000.
  c.put_fixed(0xC013, {0x23, 0xC1, 0x58, 0xD1, 0x00, 0xE0});
  // Table for a return address of $C0FE. The entry $C456 has its low byte at $C0FF and its high
  // byte at $C100, on either side of a page boundary.
  c.put_fixed(0xC0FF, {0x56, 0xC4});
  return c;
}

// Runs each row on a machine of its own, so no case depends on what another one left behind. The
// order inside the loop matters: registers, setup, snapshot, trap.
TEST(Bank7Routines, ExitStateAndCycles) {
  const Cart cart = bank7_cart();
  for (const TrapCase& t : kCases) {
    SCOPED_TRACE(t.name);
    auto g = load(cart);
    register_bank7_traps(*g);
    g->cpu.a = t.entry.a;
    g->cpu.x = t.entry.x;
    g->cpu.y = t.entry.y;
    g->cpu.s = t.entry.s;
    g->cpu.p = t.entry.p;
    // A nonzero start tells a handler that adds its cycles from one that overwrites the counter.
    g->cpu.cycles = 1000;
    t.setup(*g);
    // Taken after setup, so that the difference shows the routine's own writes.
    const Ram before = g->ram;
    // Fires the trap through the table, so the registered charge is added along with the extras of
    // the path. cont tells whether execution goes on at next.
    const auto [cont, next] = g->fire_trap(t.address);
    EXPECT_EQ(g->cpu.cycles - 1000, t.cycles);
    EXPECT_EQ((Regs{g->cpu.a, g->cpu.x, g->cpu.y, g->cpu.s, g->cpu.p}), t.exit);
    // Holds for the table jumps as well: their target is reported through next, not through
    // pending_exit.
    EXPECT_EQ(g->cpu.pending_exit, vl_core::traps::TrapExit::ret());
    EXPECT_EQ(cont, t.continue_at.has_value());
    if (t.continue_at) {
      EXPECT_EQ(next, *t.continue_at);
    }
    t.check(*g, before);
  }
}

// A JSR to the jump-table routine from interpreted code: the table follows
// the JSR and execution goes on at the entry.
TEST(Bank7Routines, JumpTableAfterARealJsr) {
  auto g = load(machine_test::cart_with({0xA9, 0x01,              // LDA #1
                                         0x20, 0x85, 0xD3,        // JSR $D385
                                         0x00, 0xC1, 0x40, 0xC2}));  // .word $C100, $C240
  register_bank7_traps(*g);
  g->reset();
  ASSERT_EQ(g->cpu.pc, 0xC000);
  // Executes LDA #1, which selects the second table entry. Cycles and stack pointer are recorded
  // after it, so they cover the JSR alone.
  ASSERT_FALSE(vl_core::cpu::step_instruction(*g));
  const uint64_t c0 = g->cpu.cycles;
  const uint8_t s0 = g->cpu.s;
  // One step covers both the JSR and the trapped routine behind it, so the program counter is
  // already at the table entry.
  ASSERT_FALSE(vl_core::cpu::step_instruction(*g));
  EXPECT_EQ(g->cpu.pc, 0xC240);
  // The JSR pushes two bytes and the routine pulls both, so nothing will return to the table.
  EXPECT_EQ(g->cpu.s, s0);
  EXPECT_EQ(g->cpu.cycles - c0, 6u + 43u);
  EXPECT_EQ(g->ram[0x0C], 0x04);  // the JSR's last byte
  EXPECT_EQ(g->ram[0x0D], 0xC0);
}

// --- the repeated controller read ----------------------------------------------------

struct Feed {
  std::vector<uint8_t> pads;  // player 1's pad at each capture
  // Captures served so far, which shows how many reads the routine made.
  unsigned used = 0;
};

// Called with the index of the capture, counted from 0, to set the pad for it. A routine that
// reads more often than the script provides fails the assertion before the vector is indexed out
// of range.
void feed_pads(Game& g, unsigned capture, void* context) {
  auto* f = static_cast<Feed*>(context);
  ASSERT_LT(capture, f->pads.size());
  g.ports.pad1 = f->pads[capture];
  f->used = capture + 1;
}

struct RepeatCase {
  const char* name;
  std::vector<uint8_t> pads;
  // Passes after the first. Each pass makes two captures, so pads needs 2 * (repeats + 1) entries.
  unsigned repeats;
  uint8_t held;  // $F7 after: the last pass's read, reversed
};

// A pass is accepted when its own two reads agree. For {1, 2, 2, 2} the first pass differs and the
// second agrees on $02, which gives one repeat and a reversed value of $40.
const RepeatCase kRepeats[] = {
    {"agreeing reads", {0x01, 0x01}, 0, 0x80},
    {"one differing pair", {0x01, 0x02, 0x02, 0x02}, 1, 0x40},
    // The second and third reads agree, but a pass compares only its own two.
    {"agreement across passes does not count", {0x01, 0x02, 0x02, 0x04, 0x04, 0x04}, 2, 0x20},
    {"three passes", {0x01, 0x02, 0x01, 0x02, 0x10, 0x10}, 2, 0x08},
};

TEST(Bank7Input, RepeatedReadsAddTheirCyclesAtTheEnd) {
  for (const RepeatCase& r : kRepeats) {
    SCOPED_TRACE(r.name);
    Game g;
    Feed f{r.pads};
    g.cpu.cycles = 500;
    vl_core::bank7_input::read_controllers_fed(g, feed_pads, &f);
    // Called directly there is no registered charge, so the counter moves by the repeats alone,
    // and by 0 when the first two reads agree.
    EXPECT_EQ(g.cpu.cycles - 500, r.repeats * vl_core::bank7_input::kRepeatedReadCycles);
    EXPECT_EQ(f.used, 2 * (r.repeats + 1));
    EXPECT_EQ(g.ram[ram_map::kHeldButtons], r.held);
    EXPECT_EQ(g.ram[ram_map::kNewButtons], r.held);  // nothing was held before
    EXPECT_EQ(g.cpu.y, r.held);
  }
}

// A trap handler receives just the machine, so the script for the wrapper below has to be
// reachable from outside its parameters.
Feed g_feed;
void read_with_feed(Game& g) { vl_core::bank7_input::read_controllers_fed(g, feed_pads, &g_feed); }

// Through a trap with the registered charge: 557 + 497 for one repeat.
TEST(Bank7Input, TwoDifferingReadsThroughTheTable) {
  Game g;
  register_bank7_traps(g);
  const auto* info = g.traps.get(0xD346);
  ASSERT_NE(info, nullptr);
  // Takes over the slot of the real routine but keeps its charge, so the total is the same as for
  // the registered handler with this pad sequence.
  g.traps.register_with_cycles("read with feed", 7, 0xD346, read_with_feed, info->cycles);
  g_feed = Feed{{0x01, 0x03, 0x03, 0x03}};
  g.cpu.cycles = 0;
  g.fire_trap(0xD346);
  EXPECT_EQ(g.cpu.cycles, 557u + 497u);
  // The second pass agrees on $03, A and B, which reversed is $C0.
  EXPECT_EQ(g.ram[ram_map::kNewButtons], 0xC0);
}

// Called directly, a routine adds only the cycles of its path: the change
// detectors their extra on a change, the others nothing.
struct DirectCase {
  const char* name;
  void (*routine)(Game&);
  // Written to at and at + 1. The detectors compare the two bytes; for the saved bank the first
  // one is the bank number.
  std::array<uint8_t, 2> value_and_copy;
  uint16_t at;
  // The extra over the registered charge. A mode change takes 37 cycles against the 20 charged, so
  // 17; a stage change takes 1092 against 21, so 1071, which includes the 1036 of the sprite hider
  // it calls.
  uint64_t cycles;
};

const DirectCase kDirect[] = {
    {"mode unchanged", vl_core::bank7_dispatch::detect_game_mode_change, {ram_map::mode::kOverworld, ram_map::mode::kOverworld}, ram_map::kGameMode, 0},
    {"mode changed", vl_core::bank7_dispatch::detect_game_mode_change, {ram_map::mode::kOverworld, ram_map::mode::kSideView}, ram_map::kGameMode, 17},
    {"boot stage changed", vl_core::bank7_dispatch::detect_boot_stage_change, {1, 0}, ram_map::kBootStage, 1071},
    {"boot stage unchanged", vl_core::bank7_dispatch::detect_boot_stage_change, {1, 1}, ram_map::kBootStage, 0},
    {"saved PRG bank", vl_core::bank7_mmc1::swap_to_saved_prg, {3, 0}, ram_map::kSavedBank, 0},
};

// Guards against counting twice: a routine that added its base cost itself would be charged again
// when it runs through the trap table.
TEST(Bank7Direct, OnlyPathCycles) {
  for (const DirectCase& d : kDirect) {
    SCOPED_TRACE(d.name);
    Game g;
    g.ram[d.at] = d.value_and_copy[0];
    g.ram[d.at + 1] = d.value_and_copy[1];
    g.cpu.cycles = 77;
    d.routine(g);
    EXPECT_EQ(g.cpu.cycles - 77, d.cycles);
    EXPECT_EQ(g.cpu.pending_exit, vl_core::traps::TrapExit::ret());
  }
}

// A queue that jumps back into itself never reaches its end marker: a broken
// machine, which ends the program instead of hanging it.
TEST(Bank7QueueDeathTest, EndlessQueueEndsTheProgram) {
  Game g;
  register_bank7_traps(g);
  put(g, ram_map::kScratch0, {0x00, 0x03});
  // One record writes $AA to $2100 and moves the pointer to $0304, where a jump leads back to
  // $0300, so the $FF is never met.
  put(g, 0x300, {0x21, 0x00, 0x01, 0xAA, 0x4C, 0x00, 0x03});
  // googletest runs the statement in a child process, so the exit does not end the test program.
  // The expected text is a regular expression, which is why the dollar sign is escaped; $0304 is
  // the address of the jump record.
  EXPECT_EXIT(g.fire_trap(0xD2EC), testing::ExitedWithCode(101), "ppu queue drain at \\$0304: no end marker");
}

}  // namespace
