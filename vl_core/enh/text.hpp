#pragma once
// Text group: dialogue speed and the Shield spell's name.
#include <cstdint>
#include <span>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh {
struct GuardedPatch;
}

namespace vl_core::enh::text {

struct TextHudOpts {
  static constexpr std::string_view kJsonName = "TextHudOpts";
  uint8_t dialogue_speed = 0;  // 1-5 faster; above 5 acts as 5
  bool protect_spell_name = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("dialogue_speed", s.dialogue_speed);
    f("protect_spell_name", s.protect_spell_name);
  }
  bool active() const { return group::active(*this); }
  bool operator==(const TextHudOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, TextHudOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const TextHudOpts& g) { group::write(w, g); }

// Patches the dialogue timing and the Shield spell's name, each byte only
// where the ROM holds the expected one.
void install(game::Game& g, const TextHudOpts& o);

// The guarded patches (the four timing bytes together, the spell name) and
// their options.
std::span<const GuardedPatch> guarded_patches();

}  // namespace vl_core::enh::text
