// The area entry and exit routines of vl_core::sideview_traps.
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_local.hpp"

namespace vl_core::sideview_traps {

namespace {

// Fixed-bank routines the family calls through the trap table.
constexpr uint16_t kSwapToSavedPrg = 0xFFC9;
constexpr uint16_t kSwapToPrg0 = 0xFFC5;
constexpr uint16_t kRemoveAllSprites = 0xD24C;

// A = $80 and $EB = $80 (a sound request), as the small JSR'd block does.
void request_sound(Game& g) {
  g.cpu.a = 0x80;
  set_nz(g.cpu, 0x80);
  g.ram[ram_map::kSoundRequest3] = 0x80;
}

// X = $0704; $075F = 0 when it is 0; A = 7; game mode 7. Returns its part of
// the cost (12 with the store of $075F, 7 without).
uint64_t enter_next_area(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.x = g.ram[ram_map::kSideExit];
  uint64_t t = 7;
  if (c.x == 0) {
    g.ram[ram_map::kRespawnClass] = 0;
    t = 12;
  }
  c.a = ram_map::mode::kRespawnSetUp;
  set_nz(c, c.a);
  g.ram[ram_map::kGameMode] = ram_map::mode::kRespawnSetUp;
  return t;
}

// Gives enter_next_area() the void signature in_frame<> needs and charges the returned cost here;
// sv_side_exit calls the plain form and adds the cost to its own total.
void enter_next_area_in_frame(Game& g) { g.cpu.cycles += enter_next_area(g) + 18; }

// Connection-table index of the area: $3B + $0561 x 4 + bit 6 of $0561.
uint8_t connection_index(Game& g, uint8_t area) {
  cpu::Cpu& c = g.cpu;
  // Bit 6 is what the second left shift of the area would push into carry, and adc() adds it in.
  // Area 5 on page 2 gives 5 x 4 + 2 = 22.
  set_flag(c, kFlagC, (area & 0x40) != 0);
  return adc(c, static_cast<uint8_t>(area << 2), g.ram[ram_map::kHeroXPage]);
}

// Place-at-start for page p (X = p + 1 on entry and exit).
void place_at_start(Game& g, uint8_t p) {
  g.ram[ram_map::kHeroXLow] = 0x70;
  g.ram[ram_map::kSpawnColumnLeft] = 0x0B;
  g.ram[ram_map::kSpawnColumnRight] = 0x06;
  g.ram[ram_map::kScrollX] = 0;
  g.ram[ram_map::kCameraX] = 0;
  g.ram[ram_map::kHeroXPage] = p;
  g.ram[ram_map::kCameraPage] = p;
  g.ram[ram_map::kSpawnPageLeft] = static_cast<uint8_t>(p - 1);
  g.ram[ram_map::kSpawnPageRight] = static_cast<uint8_t>(p + 1);
}

// The area start of location Y from the entry code $075C: $0701 = its bit 0,
// X = code + 1, Hero placed on page `code`, game mode 18 (12 when bit 7 of
// $6ABD+Y is set), C = that bit.
void start_at_entry_page(Game& g) {
  // Y must still hold the location and kEntryCode must be set before the call, because the page
  // and the mode come from them. The mode written here replaces whatever the caller stored
  // earlier.
  cpu::Cpu& c = g.cpu;
  const uint8_t code = g.ram[ram_map::kEntryCode];
  g.ram[ram_map::kEntryDirection] = code & 1;
  c.x = static_cast<uint8_t>(code + 1);
  place_at_start(g, code);
  const uint16_t flags = static_cast<uint16_t>(0x6ABD + c.y);
  const uint8_t f = bus_read(g, flags);
  const bool special = (f & 0x80) != 0;
  c.a = special ? ram_map::mode::kSpecialAreaStart : ram_map::mode::kAreaStart;
  set_nz(c, c.a);
  set_flag(c, kFlagC, special);
  bus_write(g, ram_map::kGameMode, c.a);
  c.cycles += 78 + (special ? 1 : 0) + page_cross(0x6ABD, c.y);
}

}  // namespace

// --- area entry and exits ----------------------------------------------------------

void sv_get_entry(Game& g) {
  cpu::Cpu& c = g.cpu;
  // The low six bits name the scene and the top two the entry code: 0xC5 gives scene 5, code 3 and
  // direction 1. Bit 5 belongs to the scene but also ends up in carry.
  const uint8_t b = bus_read(g, static_cast<uint16_t>(0x6A7E + c.y));
  routine_common::stack_leftover(g, b);
  g.ram[ram_map::kScene] = b & 0x3F;
  g.ram[ram_map::kEntryCode] = b >> 6;
  c.a = (b >> 6) & 1;
  g.ram[ram_map::kEntryDirection] = c.a;
  set_nzc(c, false, c.a == 0, (b & 0x20) != 0);
  c.cycles += 41 + page_cross(0x6A7E, c.y);
}

void sv_key_entry(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xCB37, kSwapToSavedPrg);
  c.y = g.ram[ram_map::kArea];
  set_nz(c, c.y);
  if (c.y == 0xFF) {
    // The special entry: location 62 is built from the overworld position.
    compare(c, c.y, 0xFF);
    c.cycles += 11;
    c.y = g.ram[ram_map::kRegion];
    const uint64_t threshold_cross = page_cross(0xCB32, c.y);
    c.a = g.ram[ram_map::kOverworldY];
    compare(c, c.a, bus_read(g, static_cast<uint16_t>(0xCB32 + c.y)));
    g.ram[ram_map::kScratch0] = routine_common::carry(c) ? 1 : 0;
    set_flag(c, kFlagC, true);
    // The index is twice (selector - 4), plus one when the overworld Y reached the region's
    // threshold: selector 5 at or past it gives 1 x 2 + 1 = 3. For a selector below 4 the sign bit
    // of the difference is added too, as the carry of the shift.
    const uint8_t m = routine_common::sbc(c, g.ram[ram_map::kEntrySelector], 4);
    set_flag(c, kFlagC, (m & 0x80) != 0);
    c.y = adc(c, static_cast<uint8_t>(m << 1), g.ram[ram_map::kScratch0]);
    const uint64_t area_cross = page_cross(0x8409, c.y);
    c.a = bus_read(g, static_cast<uint16_t>(0x8409 + c.y));
    // 0x3E is 62. The three stores below hit entry 62 of the tables at 0x6A7E, 0x6A00 and 0x6A3F,
    // which sv_entry_body and sv_get_entry read with this Y, so they must be done before the call.
    c.y = 0x3E;
    bus_write(g, 0x6ABC, c.a);
    c.a = g.ram[ram_map::kOverworldY];
    bus_write(g, 0x6A3E, c.a);
    c.a = g.ram[ram_map::kOverworldX];
    bus_write(g, 0x6A7D, c.a);
    set_nz(c, c.a);
    c.cycles += 66 + threshold_cross + area_cross;
    // The body is a nested call here because work remains after it: it can set the respawn class
    // to 4, which is then cleared, and sv_entry_finish runs afterwards with Y still 62, even if
    // the body already ran it.
    in_frame<sv_entry_body>(g, 0xCC3A);
    c.a = 0;
    set_nz(c, 0);
    g.ram[ram_map::kRespawnClass] = 0;
    c.cycles += 6;
    sv_entry_finish(g);
    return;
  }
  const uint8_t kind = g.ram[ram_map::kRegion];
  if (c.y == 0 && kind == 0) {
    set_nzc(c, false, true, true);
    c.cycles += 20;
    sv_entry_body(g);
    return;
  }
  if (kind != 0) {
    set_flag(c, kFlagC, false);
    c.cycles += 16;
  } else {
    set_flag(c, kFlagC, true);
    c.cycles += 19;
  }
  c.a = g.ram[ram_map::kEntryTest1] | g.ram[ram_map::kEntryTest2] | g.ram[ram_map::kEntryTest3];
  set_nz(c, c.a);
  if (c.a != 0) {
    c.cycles += 15;
  } else {
    c.cycles += 31;
    in_frame<request_sound>(g, 0xCB58);
  }
  sv_entry_body(g);
}

void sv_entry_body(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t n = c.y;
  const uint64_t position_cross = page_cross(0x6A3F, n);
  // The top two bits are an offset subtracted from the location: location 30 with byte 0x95 gives
  // 2, so kArea becomes 28. sv_side_exit adds 0 to 3 back when it leaves to the overworld.
  g.ram[ram_map::kScratch0] = bus_read(g, static_cast<uint16_t>(0x6A3F + n)) >> 6;
  set_flag(c, kFlagC, true);
  c.a = routine_common::sbc(c, n, g.ram[ram_map::kScratch0]);
  g.ram[ram_map::kArea] = c.a;
  const uint8_t link = bus_read(g, static_cast<uint16_t>(0x6A00 + n));
  c.a = link;
  set_nz(c, link);
  c.cycles += 34 + position_cross;
  const uint64_t flags_cross = page_cross(0x6ABD, n);

  if (link & 0x80) {
    // A connection to another overworld: the world changes, game mode 0.
    c.a = 0;
    set_nzc(c, false, true, true);
    g.ram[ram_map::kEntryClear] = 0;
    c.cycles += 12;
    in_frame<sv_get_entry>(g, 0xCB77);
    set_flag(c, kFlagC, true);
    const uint8_t d = routine_common::sbc(c, g.ram[ram_map::kArea], 0x2C);
    g.ram[ram_map::kRespawnScene] = d >> 1;
    set_flag(c, kFlagC, true);
    g.ram[ram_map::kRespawnScene2] = routine_common::sbc(c, g.ram[ram_map::kArea], 0x34);
    // The old region has to be saved before kRegion is replaced below.
    g.ram[ram_map::kContinueRegion] = g.ram[ram_map::kRegion];
    const uint8_t b = bus_read(g, static_cast<uint16_t>(0x6ABD + n));
    routine_common::stack_leftover(g, b);
    c.cycles += 49 + flags_cross;
    g.ram[ram_map::kRegion] = b & 3;
    if (b & 3) {
      set_flag(c, kFlagC, false);
      g.ram[ram_map::kRespawnScene] = adc(c, g.ram[ram_map::kRespawnScene], 4);
      c.cycles += 12;
    } else {
      c.cycles += 1;
    }
    // One byte holds the region in bits 0-1 and the world in bits 2-4, so 0x0D means region 1,
    // world 3. World 0 also counts one more world change.
    const uint8_t world = (b >> 2) & 7;
    set_flag(c, kFlagC, (b & 0x02) != 0);
    if (world != 0) {
      g.ram[ram_map::kWorld] = world;
      c.cycles += 17;
    } else {
      g.ram[ram_map::kWorld] = 0;
      routine_common::inc_bus(g, ram_map::kWorldChanges);
      c.cycles += 16 + 6;
    }
    c.a = 0;
    set_nz(c, 0);
    g.ram[ram_map::kGameMode] = ram_map::mode::kWorldChange;
    c.cycles += 12;
    return;
  }

  c.a = g.ram[ram_map::kWorld] | g.ram[ram_map::kRegion] | g.ram[ram_map::kArea];
  set_nz(c, c.a);
  uint64_t d = 16;
  if (c.a != 0) {
    c.a = g.ram[ram_map::kEntryTest2];
    set_nz(c, c.a);
    d = 22;
    if (c.a == 0) {
      c.a = 4;
      set_nz(c, c.a);
      g.ram[ram_map::kRespawnClass] = 4;
      d = 27;
    }
  }
  c.cycles += d + 6;
  // Loads scene, entry code and direction as defaults. The flag tests that follow may overwrite
  // code and direction, so the call must stay ahead of them.
  in_frame<sv_get_entry>(g, 0xCBCF);

  const uint8_t h = bus_read(g, static_cast<uint16_t>(0x6ABD + n));
  c.cycles += 8 + flags_cross;
  c.a = h & 0x60;
  set_nz(c, c.a);
  // Bits 5 and 6 of the flags choose the entry: neither keeps the defaults, bit 5 wins when both
  // are set, and bit 6 alone uses the approach side.
  if (c.a == 0) {
    c.cycles += 1;
  } else if (h & 0x20) {
    g.ram[ram_map::kEntryDirection] = 1;
    c.a = g.ram[ram_map::kRespawnClass];
    compare(c, c.a, 1);
    if (c.a == 1) {
      g.ram[ram_map::kEntryCode] = 1;
      c.cycles += 29;
      in_frame<start_at_entry_page>(g, 0xCC09);
      // start_at_entry_page has just stored a mode of its own, so this one has to be written after
      // it.
      c.a = ram_map::mode::kAreaStartAtEntry;
      set_nz(c, c.a);
      g.ram[ram_map::kGameMode] = ram_map::mode::kAreaStartAtEntry;
      c.cycles += 15;
      return;
    }
    c.cycles += 21;
  } else {
    // Beside the location: the overworld direction picks the entry end.
    const uint8_t e = g.ram[ram_map::kApproachSide];
    // Sides 1 and 4 enter at code 0, sides 2 and 8 at code 3. Bit 0 decides for values below 4,
    // bit 2 for the rest.
    const bool s = e < 4 ? (e & 1) != 0 : (e & 4) != 0;
    set_flag(c, kFlagC, s);
    if (s) {
      g.ram[ram_map::kEntryDirection] = 0;
      g.ram[ram_map::kEntryCode] = 0;
      c.a = 0;
      c.cycles += 11;
    } else {
      g.ram[ram_map::kEntryDirection] = 1;
      g.ram[ram_map::kEntryCode] = 3;
      c.a = 3;
      c.cycles += 12;
    }
    set_nz(c, c.a);
    c.cycles += 13 + (e >= 4 ? 3 : 0) + 4;
  }
  // This step to the next mode holds only if sv_entry_finish does not reach start_at_entry_page,
  // which overwrites the mode.
  routine_common::inc_bus(g, ram_map::kGameMode);
  c.cycles += 9;
  sv_entry_finish(g);
}

// Y is the location. Codes other than 0 and 3 place the hero on that page at once, while codes 0
// and 3, or flag bit 5, go on to the test of bit 7.
void sv_entry_finish(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint16_t flags_at = static_cast<uint16_t>(0x6ABD + c.y);
  const uint64_t cross = page_cross(0x6ABD, c.y);
  const uint8_t f = bus_read(g, flags_at);
  c.cycles += 8 + cross;
  c.a = f & 0x20;
  set_nz(c, c.a);
  const uint8_t code = g.ram[ram_map::kEntryCode];
  if (f & 0x20) {
    c.cycles += 1;
  } else if (code == 0) {
    c.a = 0;
    set_nz(c, 0);
    c.cycles += 7;
  } else {
    c.a = code;
    compare(c, code, 3);
    if (code != 3) {
      // Placed on the page of the entry code.
      c.cycles += 10;
      start_at_entry_page(g);
      return;
    }
    c.cycles += 11;
  }
  const uint8_t again = bus_read(g, flags_at);
  c.cycles += 8 + cross;
  if (again == 0) {
    // The same shift as below: a zero F shifts a zero carry out.
    c.a = 0;
    set_nzc(c, false, true, false);
    c.cycles += 7;
    return;
  }
  c.a = static_cast<uint8_t>(again << 1);
  set_nzc(c, (c.a & 0x80) != 0, c.a == 0, (again & 0x80) != 0);
  if ((again & 0x80) == 0) {
    c.cycles += 7;
    return;
  }
  g.ram[ram_map::kEntryCode] = 1;
  c.cycles += 9;
  start_at_entry_page(g);
}

void sv_go_outside(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.a = 0;
  g.ram[ram_map::kWorldChanges] = 0;
  g.ram[ram_map::kDoorCounter] = 0;
  c.y = g.ram[ram_map::kArea];
  const uint8_t link = bus_read(g, static_cast<uint16_t>(0x6A00 + c.y));
  c.cycles += 20;
  const uint16_t entry_at = static_cast<uint16_t>(0x6A3F + c.y);
  const uint64_t entry_cross = page_cross(0x6A3F, c.y);
  const uint8_t e = bus_read(g, entry_at);
  // A nonzero link is itself the overworld position. A zero link falls back to one of two ROM
  // bytes, chosen by the entry byte.
  uint8_t position = link;
  if (link != 0) {
    c.cycles += 1;
  } else {
    const uint8_t match = g.prg_byte(kOutsideMatchEntry);
    compare(c, e, match);
    c.cycles += 8 + entry_cross;
    if (e == match) {
      position = g.prg_byte(kOutsideMatchPosition);
      c.cycles += 2;
    } else {
      position = g.prg_byte(kOutsideDefaultPosition);
      c.cycles += 6;
    }
  }
  // Bit 7 of a link marks a connection to another world in sv_entry_body, and the top two bits of
  // the entry byte are the area offset, so both are masked off the coordinates.
  g.ram[ram_map::kOverworldY] = position & 0x7F;
  c.a = bus_read(g, entry_at) & 0x3F;
  g.ram[ram_map::kOverworldX] = c.a;
  const uint8_t h = bus_read(g, static_cast<uint16_t>(0x6ABD + c.y));
  c.a = h & 0x40;
  set_nz(c, c.a);
  c.cycles += 22 + entry_cross + page_cross(0x6ABD, c.y);
  if (c.a == 0) {
    c.cycles += 1;
  } else {
    // Beside the location: one step along the direction, or back.
    const uint8_t o = g.ram[ram_map::kApproachSide];
    c.x = o;
    const bool horizontal = o >= 4;
    // The cell is first raised by 1, then lowered by 2 unless w is 1, for a net step of +1 or -1.
    // With link bit 7 set, side 4 gives w = 1 and +1 on 0x73, and side 8 gives w = 2 and -1. With
    // bit 7 clear, w is kObjectFacing instead.
    const uint8_t cell = horizontal ? 0x73 : 0x74;
    routine_common::inc_bus(g, cell);
    c.a = static_cast<uint8_t>(link << 1);
    set_flag(c, kFlagC, (link & 0x80) != 0);
    uint8_t w = g.ram[ram_map::kObjectFacing];
    if (link & 0x80) {
      w = horizontal ? static_cast<uint8_t>(o >> 2) : o;
      if (horizontal) set_flag(c, kFlagC, (o & 0x02) != 0);
    }
    c.x = static_cast<uint8_t>(w - 1);
    set_nz(c, c.x);
    if (w != 1) {
      g.ram[cell] = static_cast<uint8_t>(g.ram[cell] - 2);
      set_nz(c, g.ram[cell]);
    }
    if (horizontal) {
      c.cycles += 9 + ((link & 0x80) ? 26 : 17) + (w == 1 ? 6 : 17);
    } else {
      c.cycles += 8 + (w == 1 ? 22 : 31) + ((link & 0x80) ? 3 : 0);
    }
  }
  c.cycles += 6;
  call_through_table(g, 0xCCFB, kSwapToPrg0);
  routine_common::inc_bus(g, ram_map::kGameMode);
  c.cycles += 15;
}

void sv_side_exit(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xCF4E, kRemoveAllSprites);
  c.cycles += 6;
  call_through_table(g, 0xCF51, kSwapToSavedPrg);
  uint8_t area = g.ram[ram_map::kScene];
  if (g.ram[ram_map::kWorld] != 0) {
    c.cycles += 11;
  } else if (area >= 0x1D) {
    // The first world's areas from $1D on use row 0 of the table.
    area = 0;
    c.cycles += 16;
  } else {
    c.cycles += 15;
  }
  c.a = connection_index(g, area);
  c.y = c.a;
  // The top six bits of the exit byte are a scene and the low two an entry code, so 0x16 means
  // scene 5, code 2. Values from 0xFC up stand for the overworld instead, with the low two bits
  // added to kArea.
  const uint8_t o = bus_read(g, static_cast<uint16_t>(0x6AFC + c.y));
  routine_common::stack_leftover(g, o);
  c.cycles += 22 + page_cross(0x6AFC, c.y);
  compare(c, o, 0xFC);

  if (o >= 0xFC) {
    // To the overworld.
    set_flag(c, kFlagC, false);
    g.ram[ram_map::kArea] = adc(c, o & 3, g.ram[ram_map::kArea]);
    g.ram[ram_map::kSfxPulse1] = 0;
    g.ram[ram_map::kOverworldExit] = 0;
    c.y = 0x90;
    bus_write(g, 0x4000, 0x90);
    c.a = 1;
    c.y = g.ram[ram_map::kWorld];
    set_nz(c, c.y);
    if (c.y == 0) {
      g.ram[ram_map::kOverworldExit] = 4;
      c.y = g.ram[ram_map::kRegion];
      set_nz(c, c.y);
      uint64_t cycles = 67;
      if (c.y == 0) {
        c.y = g.ram[ram_map::kScene];
        set_nz(c, c.y);
        cycles = 73;
        if (c.y == 0) {
          g.ram[ram_map::kOverworldExit] = 0;
          cycles = 76;
        }
      }
      g.ram[ram_map::kGameMode] = ram_map::mode::kLeaveToOverworld;
      c.cycles += cycles;
      return;
    }
    c.cycles += 57;
    in_frame<request_sound>(g, 0xCF8F);
    c.y = 0;
    g.ram[ram_map::kWorld] = 0;
    routine_common::inc_bus(g, ram_map::kWorldChanges);
    c.a = 0;
    set_nz(c, 0);
    g.ram[ram_map::kGameMode] = ram_map::mode::kWorldChange;
    c.cycles += 27;
    return;
  }

  // To the next area.
  g.ram[ram_map::kScene] = o >> 2;
  c.x = g.ram[ram_map::kSideExit];
  uint64_t u = 20;
  if (c.x == 0) {
    g.ram[ram_map::kEntryCode] = o & 3;
    u = 25;
  }
  c.a = o & 1;
  g.ram[ram_map::kEntryDirection] = c.a;
  compare(c, o, 0x90);
  uint64_t v = 15;
  if (o <= 0x8F) {
    const uint8_t doors = g.ram[ram_map::kDoorCounter];
    v = 21;
    if (doors != 0) {
      // The compare with 0x90 left carry clear on this path, and adc() relies on that: a door
      // counter of 2 gives entry code 2 + 4 = 6 and drops to 1.
      g.ram[ram_map::kEntryCode] = adc(c, doors, 4);
      g.ram[ram_map::kDoorCounter] = static_cast<uint8_t>(doors - 1);
      // A counter of 1 with a respawn scene other than 7 sets class 2 and returns before
      // enter_next_area, which could clear the class.
      if (doors == 1) {
        c.a = g.ram[ram_map::kRespawnScene];
        compare(c, c.a, 7);
        if (c.a != 7) {
          c.cycles += u + 61;
          in_frame<request_sound>(g, 0xCFE7);
          g.ram[ram_map::kRespawnClass] = 2;
          c.a = ram_map::mode::kRespawnSetUp;
          set_nz(c, c.a);
          g.ram[ram_map::kGameMode] = ram_map::mode::kRespawnSetUp;
          c.cycles += 21;
          return;
        }
        v = 45;
      } else {
        v = 37;
      }
    }
  }
  const uint64_t t = enter_next_area(g);
  c.cycles += u + v + t + 12;
}

void sv_door_exit(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xCFFE, kSwapToSavedPrg);
  c.a = connection_index(g, g.ram[ram_map::kScene]);
  c.y = c.a;
  const uint16_t door_at = static_cast<uint16_t>(0x8817 + c.y);
  g.ram[ram_map::kScene] = bus_read(g, door_at) >> 2;
  const uint8_t f = bus_read(g, door_at);
  g.ram[ram_map::kEntryCode] = f & 3;
  g.ram[ram_map::kEntryDirection] = f & 1;
  set_flag(c, kFlagC, false);
  // Counter + 4 is the slot X that sv_exit_bookkeeping writes to, the same sum sv_side_exit uses
  // as entry code. The bookkeeping must run before enter_next_area, which reloads X from
  // kSideExit.
  c.a = adc(c, g.ram[ram_map::kDoorCounter], 4);
  c.x = c.a;
  c.cycles += 59 + 2 * page_cross(0x8817, c.y);
  in_frame<sv_exit_bookkeeping>(g, 0xD027);
  in_frame<enter_next_area_in_frame>(g, 0xD02A);
  c.x = static_cast<uint8_t>(g.ram[ram_map::kDoorCounter] - 1);
  set_nz(c, c.x);
  if (g.ram[ram_map::kDoorCounter] != 1) {
    c.cycles += 15;
    return;
  }
  c.a = g.ram[ram_map::kRespawnScene];
  compare(c, c.a, 7);
  if (c.a == 7) {
    c.cycles += 23;
    return;
  }
  // Set after enter_next_area has run, since that can reset the class to 0.
  g.ram[ram_map::kRespawnClass] = 8;
  request_sound(g);
  c.cycles += 33;
}

void sv_elev_exit(Game& g) {
  cpu::Cpu& c = g.cpu;
  c.cycles += 6;
  call_through_table(g, 0xC646, kSwapToSavedPrg);
  const uint8_t area = g.ram[ram_map::kScene];
  set_flag(c, kFlagC, (area & 0x40) != 0);
  // Column 1 of the scene's row, or column 2 when the elevator input is 8: scene 5 gives index 21
  // or 22.
  c.a = adc(c, static_cast<uint8_t>(area << 2), 1);
  const bool following = g.ram[ram_map::kElevatorInput] == 8;
  if (following) c.a = static_cast<uint8_t>(c.a + 1);
  c.y = c.a;
  c.cycles += following ? 20 : 19;
  const uint16_t exit_at = static_cast<uint16_t>(0x6AFC + c.y);
  g.ram[ram_map::kScene] = bus_read(g, exit_at) >> 2;
  const uint8_t u = bus_read(g, exit_at) & 3;
  // Here the low two bits are a page, not an entry code, which is fixed at 4 below. The left page
  // wraps from 0 to 3, while the right one goes from 3 to 4.
  g.ram[ram_map::kHeroXPage] = u;
  g.ram[ram_map::kCameraPage] = u;
  g.ram[ram_map::kSpawnPageRight] = static_cast<uint8_t>(u + 1);
  g.ram[ram_map::kSpawnPageLeft] = static_cast<uint8_t>((u - 1) & 3);
  c.x = 4;
  g.ram[ram_map::kEntryCode] = 4;
  set_nz(c, 4);
  c.cycles += (u != 0 ? 60 : 61) + 2 * page_cross(0x6AFC, c.y);
  in_frame<sv_exit_bookkeeping>(g, 0xC683);
  routine_common::inc_bus(g, ram_map::kExitCounter);
  c.a = 0;
  g.ram[ram_map::kModeRoutine] = 0;
  c.cycles += 9;
  routine_common::inc_bus(g, ram_map::kSceneCount);
  routine_common::inc_bus(g, ram_map::kGameMode);
  c.cycles += 27;
}

// Saves scroll, camera and hero position in slot X of parallel tables. Those from 0x697B to 0x69BA
// lie 7 bytes apart, so an X above 6 would spill into the next one. Pushes and pulls balance, so S
// is unchanged on return.
void sv_exit_bookkeeping(Game& g) {
  cpu::Cpu& c = g.cpu;
  const uint8_t x = c.x;
  auto record = [&g, x](uint16_t table, uint8_t v) {
    bus_write(g, static_cast<uint16_t>(table + x), v);
  };
  record(0x69B3, g.ram[ram_map::kScrollX] & 0xF0);
  record(0x69BA, g.ram[ram_map::kScrollDirection]);
  const uint8_t cam = g.ram[ram_map::kCameraX] & 0xF0;
  record(0x69AC, cam);
  routine_common::push(g, cam);
  // Camera x less $60: its page is the previous one unless the subtraction
  // did not borrow (c1).
  set_flag(c, kFlagC, true);
  // Camera x 0x40 on page 2 gives 0xE0 with a borrow, so columns 0x0F and 0x0E are stored with
  // page 1. From 0x80 it gives 0x20 without a borrow and the page stays 2.
  const uint8_t left = routine_common::sbc(c, cam, 0x60);
  routine_common::push(g, c.p | 0x30);
  record(0x6997, static_cast<uint8_t>((left >> 4) | 1));
  record(0x6982, static_cast<uint8_t>((left >> 4) & 0x0E));
  record(0x69A5, g.ram[ram_map::kCameraPage]);
  // Restores the carry of the subtraction, so that adding 0xFF means -1 after a borrow and 0
  // without one.
  c.p = static_cast<uint8_t>((routine_common::pull(g) & ~cpu::kFlagB) | cpu::kFlagU);
  const uint8_t prev = adc(c, g.ram[ram_map::kCameraPage], 0xFF) & 3;
  record(0x6989, prev);
  record(0x697B, prev);
  const uint8_t a = routine_common::pull(g);
  set_flag(c, kFlagC, false);
  const uint8_t right = adc(c, a, 0x60);
  routine_common::push(g, c.p | 0x30);
  record(0x699E, static_cast<uint8_t>((right & 0xE0) >> 4));
  c.p = static_cast<uint8_t>((routine_common::pull(g) & ~cpu::kFlagB) | cpu::kFlagU);
  // Adds 1 plus the carry of camera x + 0x60: 0x40 on page 2 gives page 3, while 0xC0 overflows to
  // 0x20 and gives 4, masked to 0.
  record(0x6990, adc(c, g.ram[ram_map::kCameraPage], 1) & 3);
  g.ram[ram_map::kExitPage + x] = g.ram[ram_map::kHeroXPage];
  c.a = g.ram[ram_map::kHeroXLow] & 0xF0;
  g.ram[ram_map::kExitX + x] = c.a;
  set_nz(c, c.a);
  c.cycles += kExitBookkeepingCycles;
}

}  // namespace vl_core::sideview_traps
