#pragma once
// Gameplay options: seven groups with their JSON form, equality and identity bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl_base/json.hpp"
#include "vl_core/enh/abilities.hpp"
#include "vl_core/enh/cheats.hpp"
#include "vl_core/enh/enemies.hpp"
#include "vl_core/enh/fixes.hpp"
#include "vl_core/enh/qol.hpp"
#include "vl_core/enh/rando.hpp"
#include "vl_core/enh/text.hpp"

namespace vl_core::enh {

struct EnhError {
  std::string text;
  const std::string& message() const { return text; }
};

struct Enhancements {
  static constexpr std::string_view kJsonName = "Enhancements";
  text::TextHudOpts text;
  qol::QolOpts qol;
  fixes::FixesOpts fixes;
  enemies::EnemyOpts enemies;
  abilities::AbilityOpts abilities;
  rando::RandoOpts rando;
  cheats::CheatOpts cheats;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("text", s.text);
    f("qol", s.qol);
    f("fixes", s.fixes);
    f("enemies", s.enemies);
    f("abilities", s.abilities);
    f("rando", s.rando);
    f("cheats", s.cheats);
  }

  // Errors read "enhancements JSON: {reader's message}".
  static std::expected<Enhancements, EnhError> from_json(std::string_view text);
  // Compact JSON of all seven groups; "{}" if writing fails.
  std::string to_json() const;

  bool operator==(const Enhancements&) const = default;
  bool any_gameplay_active() const { return !identity_bytes().empty(); }
  // Empty when no group is active; else 0x01, then tag letter and bytes of each active group.
  std::vector<uint8_t> identity_bytes() const;
  // Warnings for options that cannot apply to a ROM the randomizer already changed.
  std::vector<std::string> rom_conflicts(bool rom_randomized) const;
};

// What keeps an option off on a ROM.
enum class Refusal : uint8_t {
  Hook,   // the randomizer changed the game code under its fixed-bank hook at `address`
  Patch,  // the bytes its patch checks at `address` (in `bank`) are not the original game's
};

// An option that cannot apply on a ROM, and the address that says why.
struct HookedOption {
  std::string_view group;   // the group's key: "text", "qol", "fixes", "enemies", "abilities", "rando"
  std::string_view option;  // the option's key
  uint16_t address = 0;
  Refusal refusal = Refusal::Hook;
  std::optional<uint8_t> bank = std::nullopt;  // a patch's switchable bank; none for the fixed bank
  bool operator==(const HookedOption&) const = default;
};

// The record inside other JSON documents (configuration and settings files).
vl_base::json::Result read(const vl_base::json::Value& v, Enhancements& e,
                           // any key given twice refused at every level; Known: only a field twice
                           vl_base::json::Repeats repeats = vl_base::json::Repeats::Any);
void write(vl_base::json::Writer& w, const Enhancements& e);

}  // namespace vl_core::enh
