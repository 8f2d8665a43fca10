#pragma once
// The pass "cosmetic": the player's sprite patch, Hero's colours, the sword-beam sprite, enemy
// palette hues and silent music. It draws only from children of its own generator, so its
// options never change the seed's outcome.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vl_rando/ctx.hpp"

namespace vl_rando::cosmetic {

// Where the game keeps Hero's three sprite colours (outline, skin, tunic).
struct PaletteEntry {
  uint8_t bank;
  uint16_t address;
};
inline constexpr std::array<PaletteEntry, 25> kHeroPalettes = {{
    {0, 0xA84A},
    {1, 0x809F}, {1, 0x80AF}, {1, 0x80BF}, {1, 0x80CF},
    {2, 0x809F}, {2, 0x80AF}, {2, 0x80BF}, {2, 0x80CF},
    {3, 0x809F}, {3, 0x80AF}, {3, 0x80BF}, {3, 0x80CF}, {3, 0x80DF},
    {4, 0x809F}, {4, 0x80AF}, {4, 0x80BF}, {4, 0x80CF},
    {5, 0x809F}, {5, 0x80AF}, {5, 0x80BF}, {5, 0x80CF}, {5, 0xBC09},
    {7, 0xC454}, {7, 0xC46C},
}};
inline constexpr uint16_t kTunic = 0x90DA;        // bank 0
inline constexpr uint16_t kShieldTunic = 0x8E8E;  // bank 0

// Colour slots in resolving order.
enum Slot : uint8_t { Outline, Skin, Tunic, Shield };
using Colors = std::array<std::optional<uint8_t>, 4>;  // a code for each slot that is set

struct SpriteReport {
  uint64_t records = 0;
  uint64_t graphics = 0;  // CHR bytes written
  uint64_t palette = 0;   // PRG colour bytes written
  uint64_t kept = 0;      // item-graphics bytes left as they were
  uint64_t ignored = 0;   // bytes a sprite patch may not change

  std::string summary() const;
  bool operator==(const SpriteReport&) const = default;
};

Result<void> apply(Ctx& ctx);

// Applies a sprite patch (an IPS file for the iNES image) to the working ROM: CHR bytes, and
// Hero's colour bytes of the PRG; with `change_item_sprites` off the item tiles stay.
Result<SpriteReport> apply_sprite_ips(Ctx& ctx, std::span<const uint8_t> patch, bool change_item_sprites);

// The 54 codes a Random colour is drawn from: no black and no duplicate of another code.
std::span<const uint8_t> random_color_pool();
// The colour of each set slot, from the options, the current colours and the slots' children.
Result<Colors> resolve_colors(const Ctx& ctx);
// Silences the music engine of bank 6 when it looks as expected; logs a skip line otherwise.
Result<void> disable_music(Ctx& ctx);

}  // namespace vl_rando::cosmetic
