#pragma once
// Palace rooms for layout tests and benchmarks: hand-made rooms from a flag string, the image and
// room pool of vl_testkit's invented palaces, and the parts of a grown palace taken from them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/rom.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::palaces::fixture {

using rooms::Needs;
using rooms::Role;
using rooms::Room;

// "+"-separated words: letters of L, R, U, D for those exits; "drop", "land" (a drop landing),
// "elev"; a role "entrance", "boss", "item", "tb" (else Normal). "L+drop", "land+R", "boss+L".
// The scene and enemy list identities are given apart.
inline Room room(std::string_view flags, uint16_t scene = 0, uint16_t enemies = 0) {
  Room r;
  r.sideview_ptr = scene;
  r.enemy_ptr = enemies;
  while (!flags.empty()) {
    const size_t plus = flags.find('+');
    const std::string_view w = flags.substr(0, plus);
    flags = plus == std::string_view::npos ? std::string_view{} : flags.substr(plus + 1);
    if (w == "drop") {
      r.drop = true;
      r.drop_exit = 1;
    } else if (w == "land") {
      r.landing = true;
    } else if (w == "elev") {
      r.elevator = true;
    } else if (w == "entrance") {
      r.role = Role::Entrance;
    } else if (w == "boss") {
      r.role = Role::Boss;
    } else if (w == "item") {
      r.role = Role::Item;
    } else if (w == "tb") {
      r.role = Role::Thunderbird;
    } else {
      for (char c : w) {
        switch (c) {
          case 'L': r.left = true; break;
          case 'R': r.right = true; break;
          case 'U': r.up = true; break;
          case 'D': r.down = true; break;
          default: std::fprintf(stderr, "room flags: unknown word\n"); std::abort();
        }
      }
    }
  }
  return r;
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "palace fixture: %s\n", what.c_str());
  std::abort();
}

// The image of an invented layout (the default one unless given), its writer "palaces".
inline rom::Rom rom_of(const vl_testkit::rando_rom::Layout& l = vl_testkit::rando_rom::default_layout()) {
  auto rom = rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build(l)));
  if (!rom) fail(rom.error().message());
  rom->set_writer("palaces");
  return std::move(*rom);
}

inline rooms::VanillaPool pool_of(const rom::Rom& rom) {
  auto p = rooms::VanillaPool::read(rom);
  if (!p) fail(p.error().message());
  return std::move(*p);
}

// The pool of the invented palaces.
inline rooms::VanillaPool pool() { return pool_of(rom_of()); }

// The needs a normal room of a grown palace may have, palace 1 first.
inline constexpr uint16_t kAllowedNeeds[7] = {
    Needs::Key,
    Needs::Key | Needs::Jump,
    Needs::Key | Needs::Glove | Needs::Downstab | Needs::Upstab,
    Needs::Key | Needs::Jump | Needs::Fairy,
    Needs::Key | Needs::Jump | Needs::Fairy,
    Needs::Key | Needs::Jump | Needs::Fairy | Needs::Glove,
    Needs::Key | Needs::Jump | Needs::Fairy | Needs::Glove | Needs::Downstab | Needs::Upstab,
};

// A grown palace's parts as the palaces pass makes them with its default options: the palace's own
// entrance, boss, item room (palaces 1-6) and Thunderbird (7); normal rooms of its group kind
// whose needs it allows, each scene and enemy list once. `any_needs` lifts the needs limit.
inline gen::Parts parts(const rooms::VanillaPool& pool, uint8_t palace, bool any_needs = false) {
  gen::Parts out;
  const auto own = [&](Role role) -> std::optional<Room> {
    for (const rooms::RoomKey& k : pool.by_palace[palace - 1])
      if (pool.rooms.at(k).role == role) return pool.rooms.at(k);
    return std::nullopt;
  };
  out.entrance = *own(Role::Entrance);
  out.boss = *own(Role::Boss);
  if (palace == 7) {
    out.thunderbird = own(Role::Thunderbird);
  } else if (auto item = own(Role::Item)) {
    out.items.push_back(*item);
  }
  const uint16_t allowed = any_needs ? uint16_t(~Needs::Reflect) : kAllowedNeeds[palace - 1];
  for (const auto& [key, r] : pool.rooms) {
    if ((key.group == rooms::Group::Gp) != (palace == 7) || r.role != Role::Normal) continue;
    if (r.needs.mask & ~allowed) continue;
    const bool seen = std::any_of(out.normals.begin(), out.normals.end(), [&](const Room& q) {
      return q.sideview_ptr == r.sideview_ptr && q.enemy_ptr == r.enemy_ptr;
    });
    if (!seen) out.normals.push_back(r);
  }
  return out;
}

}  // namespace vl_rando::palaces::fixture
