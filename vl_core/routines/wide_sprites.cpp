/*
 * Finds the sprites that belong in the widescreen margins during side view. A trapped enemy draw
 * is replayed in the shadow, and what falls beside the picture is appended to `collected` with a
 * 16-bit x. At OAM DMA that list, which may span several draws, is sorted into `latched` and
 * emptied, so `latched` keeps one frame's catch while the next builds up. The main console itself
 * goes through nothing but the load the trap replaces.
 */
#include "vl_core/routines/wide_sprites.hpp"

#include <algorithm>
#include <array>

#include "vl_core/ram_map.hpp"
#include "vl_core/routines/routine_common.hpp"
#include "vl_core/routines/wide_gameplay.hpp"

namespace vl_core::wide_sprites {

namespace {

constexpr std::string_view kObserverName = "wide_display_observer";
constexpr uint8_t kLastDrawnY = 0xEE;  // OAM y above this is off the picture
constexpr size_t kOamEntries = 64;
constexpr size_t kCollectReserve = 8 * kOamEntries;

void clear_lists(MarginSpriteState& m) {
  m.collected.clear();
  m.latched.clear();
}

// Runs the draw routine in the shadow from the main console's state with an
// empty OAM page; true when it came back within the limit.
bool run_shadow_draw(Game& g) {
  auto& shadow = g.margin_sprite_state.shadow;
  Game& s = shadow.load_from(g);
  s.ram[ram_map::kAttackBits] &= 0xF0;
  // $F8 lies above kLastDrawnY, so an entry the draw leaves alone is skipped by collect even
  // though its other three bytes are old.
  for (size_t i = 0; i < kOamEntries; ++i) s.ram[ram_map::kSpriteBuffer + 4 * i] = 0xF8;
  const uint8_t level = s.cpu.s;
  // Stands in for a caller's JSR: with S = $F0 the two bytes leave S at $EE, and the routine's
  // final RTS brings it back to $F0. run_to_level stops there, before anything at the popped
  // address is fetched.
  s.ram[0x100 | s.cpu.s] = 0xFF;
  s.ram[0x100 | static_cast<uint8_t>(s.cpu.s - 1)] = 0xFF;
  s.cpu.s = static_cast<uint8_t>(s.cpu.s - 2);
  s.cpu.pc = kObserverAddress;
  return !shadow.run_to_level(level, kShadowInstructionLimit).has_value();
}

void collect(Game& g) {
  const auto& r = g.ram;
  const uint8_t x = g.cpu.x;
  const int enemy = r[ram_map::kEnemyXPage + x] * 256 + r[ram_map::kEnemyXLow + x];
  const int camera = r[ram_map::kCameraPage] * 256 + r[ram_map::kCameraX];
  const int e = enemy - camera;
  const auto& oam = g.margin_sprite_state.shadow.get()->ram;
  for (size_t i = 0; i < kOamEntries; ++i) {
    const uint8_t* o = &oam[ram_map::kSpriteBuffer + 4 * i];
    if (o[0] > kLastDrawnY) continue;
    // The offset from the enemy is taken modulo 256 as a signed byte: with e = 272, kEnemyScreenX
    // $10 and an OAM x of $08 it is -8, giving sx = 264.
    const int sx = e + static_cast<int8_t>(o[3] - r[ram_map::kEnemyScreenX]);
    // 249 is the first x at which an 8-pixel sprite reaches past column 255 (249 + 7 = 256).
    if ((sx >= -168 && sx <= -1) || (sx >= 249 && sx <= 415)) {
      g.margin_sprite_state.collected.push_back(
          {static_cast<uint8_t>(4 * i), MarginSprite{static_cast<int16_t>(sx), o[0], o[1], o[2]}});
    }
  }
}

}  // namespace

void set_enabled(Game& g, bool on) {
  auto& m = g.margin_sprite_state;
  clear_lists(m);
  if (on == m.enabled) return;
  m.enabled = on;
  if (!on) {
    m.shadow.drop();
    g.traps.unregister(kObserverAddress);
    return;
  }
  m.shadow.create(g);
  m.collected.reserve(kCollectReserve);
  m.latched.reserve(kOamEntries);
  g.traps.register_with_cycles(kObserverName, routine_common::kFixedBank, kObserverAddress, observer,
                               kObserverCharge);
}

void observer(Game& g) {
  auto& m = g.margin_sprite_state;
  if (g.ram[ram_map::kGameMode] == ram_map::mode::kSideView && m.shadow.exists()) {
    if (run_shadow_draw(g)) {
      collect(g);
    } else {
      ++m.failures;
    }
  }
  cpu::Cpu& c = g.cpu;
  c.a = g.ram[ram_map::kEnemyStun + c.x];
  routine_common::set_nz(c, c.a);
  routine_common::continue_at(g, kObserverContinue);
}

void on_oam_dma(Game& g) {
  auto& m = g.margin_sprite_state;
  if (!m.enabled) return;
  // A counting sort by key: stable, and without a scratch allocation.
  std::array<uint16_t, kOamEntries + 1> first{};
  // Counts go one place up, so that after the running sum first[s] is where OAM slot s starts:
  // slots 2, 0, 2 give start 0 for slot 0 and start 1 for slot 2.
  for (const KeyedSprite& k : m.collected) ++first[(k.first >> 2) + 1];
  for (size_t i = 1; i <= kOamEntries; ++i) first[i] = static_cast<uint16_t>(first[i] + first[i - 1]);
  m.latched.resize(m.collected.size());
  for (const KeyedSprite& k : m.collected) m.latched[first[k.first >> 2]++] = k.second;
  m.collected.clear();
}

void margin_sprites_into(const Game& g, vl_ppu::wide::Margins& margins) {
  const auto& latched = g.margin_sprite_state.latched;
  const auto& w = g.wide_state;
  margins.sprites.assign(latched.begin(), latched.end());
  margins.sprites.insert(margins.sprites.end(), w.frame_sprites.begin(), w.frame_sprites.begin() + std::min<size_t>(w.frame_len, w.frame_sprites.size()));
}

}  // namespace vl_core::wide_sprites

namespace vl_core::game {

void Game::set_margin_sprites(bool on) { wide_sprites::set_enabled(*this, on); }

void Game::margin_sprites_into(vl_ppu::wide::Margins& margins) const {
  wide_sprites::margin_sprites_into(*this, margins);
}

void on_oam_dma(Game& g) {
  wide_sprites::on_oam_dma(g);
  wide_gameplay::latch_at_oam_dma(g);
}

}  // namespace vl_core::game
