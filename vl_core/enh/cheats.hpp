/*
 * Holds the cheat switches and hands them to the shared group helpers for JSON, the activity test
 * and the identity bytes, while a frame-end function applies them to a game.
 */
#pragma once
// Cheats group.
#include <cstdint>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh::cheats {

struct CheatOpts {
  static constexpr std::string_view kJsonName = "CheatOpts";
  bool invincible = false;
  bool infinite_magic = false;
  bool infinite_lives = false;
  bool max_stats = false;

  // Self may be const or not, so one list serves callbacks that look at the fields and callbacks
  // that set them.
  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("invincible", s.invincible);
    f("infinite_magic", s.infinite_magic);
    f("infinite_lives", s.infinite_lives);
    f("max_stats", s.max_stats);
  }
  bool active() const { return group::active(*this); }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const CheatOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, CheatOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const CheatOpts& g) { group::write(w, g); }

// Cheats install nothing; they work at the frame end only.
void end_of_frame(game::Game& g, const CheatOpts& o);

}  // namespace vl_core::enh::cheats
