#pragma once
// Quality-of-life group.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh {
struct FixedBankHook;
struct GuardedPatch;
}

namespace vl_core::enh::qol {

enum class ContinueFrom : uint8_t { Og, DungeonEntrance, LastTown, Both };
inline constexpr std::string_view kContinueFromNames[] = {"og", "dungeon_entrance", "last_town", "both"};

inline vl_base::json::Result read(const vl_base::json::Value& v, ContinueFrom& c) {
  return vl_base::json::read_enum(v, "ContinueFrom", kContinueFromNames, c);
}
inline void write(vl_base::json::Writer& w, ContinueFrom c) { w.string(kContinueFromNames[size_t(c)]); }

struct QolOpts {
  static constexpr std::string_view kJsonName = "QolOpts";
  ContinueFrom continue_from = ContinueFrom::Og;
  uint8_t gameover_keep_xp_pct = 0;  // above 100 acts as 100
  bool lives_from_dolls = false;
  bool enter_town_from_side = false;
  bool wise_men_restore_mp = false;
  bool no_mp_requirement_for_spells = false;
  bool overworld_softlock_warp = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("continue_from", s.continue_from);
    f("gameover_keep_xp_pct", s.gameover_keep_xp_pct);
    f("lives_from_dolls", s.lives_from_dolls);
    f("enter_town_from_side", s.enter_town_from_side);
    f("wise_men_restore_mp", s.wise_men_restore_mp);
    f("no_mp_requirement_for_spells", s.no_mp_requirement_for_spells);
    f("overworld_softlock_warp", s.overworld_softlock_warp);
  }
  bool active() const { return group::active(*this); }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const QolOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, QolOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const QolOpts& g) { group::write(w, g); }

// The hooks $CA85, $C34F, $CA24, $CB35 and $E771 and the options they serve.
std::span<const FixedBankHook> fixed_bank_hooks();
// The guarded patch (the wise men's container test) and its option.
std::span<const GuardedPatch> guarded_patches();
// Hooks $CA85, $C34F, $CA24, $CB35 and $E771 as the options need them, and
// the wise men's magic-container test.
void install(game::Game& g, const QolOpts& o);
// Magic refill after a spell is learned in a town; the overworld softlock warp.
void end_of_frame(game::Game& g, const QolOpts& o);

// The hooks; each runs the routine it replaced and leaves its exit.
void hook_gameover_choice(game::Game& g);  // $CA85
void hook_restart(game::Game& g);          // $C34F
void hook_die(game::Game& g);              // $CA24
void hook_area_entry(game::Game& g);       // $CB35
void hook_get_item(game::Game& g);         // $E771

}  // namespace vl_core::enh::qol
