#pragma once
// Run-time randomizer group. Values are kept as read; limits apply where they are used.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh {
struct FixedBankHook;
}

namespace vl_core::enh::rando {

struct RandoOpts {
  static constexpr std::string_view kJsonName = "RandoOpts";
  uint64_t seed = 0;
  uint8_t start_attack = 0;
  uint8_t start_magic = 0;
  uint8_t start_life = 0;
  uint8_t start_spells = 0;
  uint16_t start_items = 0;
  uint8_t start_containers_heart = 0;
  uint8_t start_containers_magic = 0;
  int8_t enemy_hp_pct = 0;
  int8_t enemy_dmg_pct = 0;
  int8_t xp_pct = 0;
  int8_t level_cost_pct = 0;
  int8_t spell_cost_pct = 0;
  uint8_t palette_rando = 0;
  bool item_shuffle = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("seed", s.seed);
    f("start_attack", s.start_attack);
    f("start_magic", s.start_magic);
    f("start_life", s.start_life);
    f("start_spells", s.start_spells);
    f("start_items", s.start_items);
    f("start_containers_heart", s.start_containers_heart);
    f("start_containers_magic", s.start_containers_magic);
    f("enemy_hp_pct", s.enemy_hp_pct);
    f("enemy_dmg_pct", s.enemy_dmg_pct);
    f("xp_pct", s.xp_pct);
    f("level_cost_pct", s.level_cost_pct);
    f("spell_cost_pct", s.spell_cost_pct);
    f("palette_rando", s.palette_rando);
    f("item_shuffle", s.item_shuffle);
  }
  // The seed alone activates nothing.
  bool active() const {
    RandoOpts unseeded = *this;
    unseeded.seed = 0;
    return group::active(unseeded);
  }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const RandoOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, RandoOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const RandoOpts& g) { group::write(w, g); }

// The hook over a routine of the fixed bank ($E771) and its option.
std::span<const FixedBankHook> fixed_bank_hooks();
// Applies the patch list of the PRG as the earlier groups left it, then,
// for a shuffle that moves an item, hooks $E771 with get_item_hook.
void install(game::Game& g, const RandoOpts& o);
// The new-file set-up: start levels, spells, items, containers (with full
// bars) and the next level's experience, in each frame that holds a new file.
void end_of_frame(game::Game& g, const RandoOpts& o);

// $E771: hands over the shuffled item of slot $0010 mod 6 (bit 7 kept) and
// puts the slot's byte back afterwards unless the routine changed it.
void get_item_hook(game::Game& g);

// The options with every value limited as it is used: levels and containers
// at most 8, start_items AND 0x3FF, percentages -25..25, palette_rando at most 2.
RandoOpts limited(const RandoOpts& o);

// v varied by pct (limited, not 0): between half of pct and pct percent, as
// the draw picks, rounded to nearest and at most `max`.
uint32_t vary(uint32_t v, int pct, uint64_t pick, uint32_t max);
// A colour rotated by step + 1 among the twelve hues; greys and values from
// 0x40 up stay.
uint8_t recolour(uint8_t colour, uint8_t step);

struct Patch {
  size_t offset = 0;
  std::vector<uint8_t> bytes;
  friend bool operator==(const Patch&, const Patch&) = default;
};
using Patches = std::vector<Patch>;

// Appends (offset, bytes) when they lie inside the PRG and differ from it.
void push_if_changed(Patches& out, std::span<const uint8_t> prg, size_t offset, std::span<const uint8_t> bytes);
// The varied tables and recoloured palettes of a PRG, in order: hit points,
// damage, experience, level costs, spell costs, palettes.
Patches prg_patches(std::span<const uint8_t> prg, const RandoOpts& o);

// Entry i: the item given where the game gives item i.
using Placement = std::array<uint8_t, 8>;
inline constexpr Placement kIdentityPlacement{0, 1, 2, 3, 4, 5, 6, 7};
// Whether, owning `owned` (bit i = item i), every place can be reached.
bool reaches_every_place(const Placement& p, uint8_t owned);
// The shuffle of the items not owned at the start: the first of 4096
// seeded shuffles that reaches every place, else (and without item_shuffle)
// the identity. Allocates nothing.
Placement item_placement(const RandoOpts& o);

// Whether the RAM holds a new save file: levels, experience, spells,
// containers, items and thrusts as the PRG's starting values at 0x17AE3
// (the fixed values of ram_is_new_file with a shorter PRG), and $07A0 0.
bool ram_is_new_file_for(std::span<const uint8_t> ram, std::span<const uint8_t> prg);
bool ram_is_new_file(std::span<const uint8_t> ram);

}  // namespace vl_core::enh::rando
