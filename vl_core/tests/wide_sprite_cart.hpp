// A synthetic enemy-drawing routine at $EF11 for the margin-sprite tests: it
// starts with the LDA $040E,X the observer stands for, then copies entries
// from work RAM into the OAM page at an offset, each entry's tile from a
// ROM table at $EF70 (so that a PRG patch changes what it draws). With
// RAM $0622 set it loops forever when OAM entry 0 has y $F8 (as the
// shadow's OAM starts), while the main console returns.
#pragma once

#include <cstdint>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/cart.hpp"

namespace vl_core::tests::wide_sprite_cart {

inline constexpr uint16_t kOamOffset = 0x0620;
inline constexpr uint16_t kByteCount = 0x0621;
inline constexpr uint16_t kHangFlag = 0x0622;
inline constexpr uint16_t kEntries = 0x0630;  // y, (unused), attributes, x
inline constexpr uint16_t kTileTable = 0xEF70;

inline constexpr const char* kDrawRoutine = R"(
.org $EF11
  LDA $040E,X
  LDA $0622
  BEQ draw_start
  LDA $0200
  CMP #$F8
  BEQ hang
draw_start:
  LDY #$00
  LDX $0620
draw:
  LDA $0630,Y
  STA $0200,X
  LDA $EF70,Y
  STA $0201,X
  LDA $0632,Y
  STA $0202,X
  LDA $0633,Y
  STA $0203,X
  INX
  INX
  INX
  INX
  INY
  INY
  INY
  INY
  CPY $0621
  BNE draw
  RTS
hang:
  JMP hang
.org $EF70
  .db $11, 0, 0, 0, $12, 0, 0, 0, $13, 0, 0, 0, $14, 0, 0, 0
  .db $15, 0, 0, 0, $16, 0, 0, 0, $17, 0, 0, 0, $18, 0, 0, 0
)";

// The cartridge: 8 PRG banks, the routine in the fixed bank, `chr` as its
// one 8 KiB CHR bank (zeros when empty).
inline vl_core::game::Game draw_game(const std::vector<uint8_t>& chr = {}) {
  vl_testkit::cart::Cart c(8, 1);
  auto code = vl_rando::asm_::assemble(kDrawRoutine);
  if (code) {
    for (const auto& chunk : code->chunks) c.put_fixed(chunk.start, chunk.bytes);
  }
  if (!chr.empty()) std::copy(chr.begin(), chr.end(), c.chr().begin());
  return *vl_core::game::Game::from_ines(c.ines());
}

// One drawn OAM entry.
struct Drawn {
  uint8_t y, attributes, x;
};

// What the next call of the routine draws, from OAM byte `offset` on.
inline void set_draw(vl_core::game::Game& g, uint8_t offset, const std::vector<Drawn>& entries) {
  g.ram[kOamOffset] = offset;
  g.ram[kByteCount] = static_cast<uint8_t>(4 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    g.ram[kEntries + 4 * i] = entries[i].y;
    g.ram[kEntries + 4 * i + 2] = entries[i].attributes;
    g.ram[kEntries + 4 * i + 3] = entries[i].x;
  }
}

// Enemy slot `slot` at 16-bit room x `enemy`, the camera at `camera`, the
// routine's 8-bit screen x ($00CD) at $80; X = slot; side view.
inline void set_enemy(vl_core::game::Game& g, uint8_t slot, int enemy, int camera) {
  g.ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  g.ram[ram_map::kEnemyXPage + slot] = static_cast<uint8_t>(enemy >> 8);
  g.ram[ram_map::kEnemyXLow + slot] = static_cast<uint8_t>(enemy);
  g.ram[ram_map::kCameraPage] = static_cast<uint8_t>(camera >> 8);
  g.ram[ram_map::kCameraX] = static_cast<uint8_t>(camera);
  g.ram[ram_map::kEnemyScreenX] = 0x80;
  g.cpu.x = slot;
}

}  // namespace vl_core::tests::wide_sprite_cart
