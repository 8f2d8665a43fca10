// Growing a palace in phases: section one with the first item rooms, the Thunderbird and the boss,
// and, when the boss leads on or the Thunderbird gates it, a second section grown from there.
#include <algorithm>

#include "vl_rando/palaces/gen.hpp"

namespace vl_rando::palaces::gen {

std::string_view label(GrowStyle s) {
  constexpr std::string_view kLabels[] = {"Reconstructed", "Loopy",      "Chaos", "Random walk",
                                          "Vanilla-weighted", "Sequential", "Tower", "Mirror"};
  return kLabels[size_t(s)];
}

Sizes sizes(const GrowParams& p, const Parts& parts) {
  Sizes s;
  const size_t specials = parts.items.size() + (parts.thunderbird ? 1 : 0) + 2;
  s.normals = p.length > specials ? p.length - specials : 0;
  if (p.style == GrowStyle::Mirror) s.normals /= 2;  // the images make up the other half
  s.normals = std::max<size_t>(s.normals, 1);
  s.half = s.normals / 2;
  s.gated = parts.thunderbird && p.thunderbird_gates_boss;
  s.split = s.gated || p.boss_exits_into_palace;
  s.first = s.split ? s.half : 0;
  return s;
}

Sections sections(const GrowParams& p, const Parts& parts) {
  const Sizes s = sizes(p, parts);
  const size_t n = parts.items.size();
  const size_t early = s.gated ? n : (n + 1) / 2;
  Sections out;
  out.early_items = early;
  out.one = {s.normals - s.first,
             s.gated ? n + 1 : (parts.thunderbird ? 1 : 0) + early + (s.split ? 0 : n / 2) + 1};
  if (s.gated)
    out.two = {s.half, 1};
  else if (p.boss_exits_into_palace)
    out.two = {std::max<size_t>(s.half, 1), n + 1 - early};
  return out;
}

bool reserves_reachable(const GrowParams& p, const Parts& parts) {
  // A section grows from the exits of the room it starts at, but the side that room is entered
  // from; its first room must leave the reserve open, and only a pool room that can be entered
  // through one of those exits can be attached.
  const auto reachable = [&](const Room& from, Section sec) {
    if (sec.rooms == 0) return true;
    const size_t need = std::max<size_t>(sec.reserve, 1);
    size_t open = 0;
    for (Dir d : exits_of(from)) open += d != Dir::Left;
    for (const Room& q : parts.normals)
      for (Dir d : exits_of(from))
        if (d != Dir::Left && layout::can_enter(q, d) && open + exit_count(q) >= need + 1) return true;
    return false;
  };
  // The entrance's left side leads out; the Thunderbird and boss rooms are entered from their left.
  const Sections sec = sections(p, parts);
  if (!reachable(parts.entrance, sec.one)) return false;
  if (!sec.two) return true;
  const bool gated = sizes(p, parts).gated;
  Room gate = gated ? *parts.thunderbird : parts.boss;
  gate.right = gate.right || !gated;  // a boss that leads on opens its right side
  return reachable(gate, *sec.two);
}

namespace {

// Moves the room's entries out of `open`, keeping their order.
std::vector<Exit> take_exits_of(std::vector<Exit>& open, size_t room) {
  std::vector<Exit> out;
  for (const Exit& e : open)
    if (e.room == room) out.push_back(e);
  std::erase_if(open, [&](const Exit& e) { return e.room == room; });
  return out;
}

std::optional<std::string_view> grow_phases(Builder& b, const GrowParams& p) {
  const Parts& parts = b.parts();
  const Sizes s = sizes(p, parts);
  const Sections sec = sections(p, parts);
  const size_t n = parts.items.size();
  const size_t early = sec.early_items;
  const auto place_items = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!b.place_special(parts.items[i])) return false;
    return true;
  };

  if (!b.grow_normals(sec.one.rooms, sec.one.reserve)) return "grow section one";
  if (!place_items(0, early)) return "place item";

  if (!s.gated) {
    if (parts.thunderbird && !b.place_special(*parts.thunderbird)) return "place thunderbird";
    Room boss = parts.boss;
    if (p.boss_exits_into_palace) boss.right = true;
    const auto at = b.place_special(boss);
    if (!at) return "place boss";
    if (!p.boss_exits_into_palace) {
      if (!place_items(early, n)) return "place item";
      if (!b.close()) return "close";
      return std::nullopt;
    }
    std::vector<Exit> beyond = take_exits_of(b.open, *at);
    if (!b.close()) return "close before boss";
    b.open.assign(beyond.begin(), beyond.end());
    if (!b.grow_normals(sec.two->rooms, sec.two->reserve)) return "grow past boss";
    if (!place_items(early, n)) return "place item";
    if (!b.close()) return "close";
    return std::nullopt;
  }

  const auto bird = b.place_special(*parts.thunderbird);
  if (!bird) return "place thunderbird";
  std::vector<Exit> beyond = take_exits_of(b.open, *bird);
  if (!b.close()) return "close section one";
  b.open.assign(beyond.begin(), beyond.end());
  if (!b.grow_normals(sec.two->rooms, sec.two->reserve)) return "grow section two";
  if (!b.place_special(parts.boss)) return "place boss";
  if (!b.close()) return "close section two";
  return std::nullopt;
}

}  // namespace

std::expected<Layout, std::string_view> grow_why(Builder& b, const GrowParams& p) {
  b.start(p);
  if (const auto failed = grow_phases(b, p)) return std::unexpected(*failed);
  Layout l = b.layout();
  if (p.style == GrowStyle::Chaos) chaos(l, b.rng());
  if (p.style == GrowStyle::Mirror) mirror(l, b.parts().normals);
  return l;
}

std::expected<Layout, std::string_view> grow_why(const GrowParams& p, const Parts& parts, rng::Rng& rng) {
  Builder b(parts, rng);
  return grow_why(b, p);
}

}  // namespace vl_rando::palaces::gen
