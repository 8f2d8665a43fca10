// Item identifiers, inventories and requirements.
#include <algorithm>

#include "vl_rando/world.hpp"

namespace vl_rando::world {

namespace {

// Turns collected items into an inventory and tests requirements against it. Collected ids become
// bits of a set or container counts, and a requirement is an OR of alternatives, each an AND of
// tokens. Requirement::holds walks the alternatives and leaves each single decision to
// Token::holds, which for spells also looks up a container count through spell_index. The builders
// and combinators return new values and leave their inputs unchanged.
constexpr std::array<std::string_view, kIdLimit> kNames = {
    "Candle",      "Glove",       "Raft",          "Boots",           "Flute",     "Cross",
    "Hammer",      "Magic Key",   "Small Key",     "",                "P-Bag (50)", "P-Bag (100)",
    "P-Bag (200)", "P-Bag (500)", "Magic Container", "Heart Container", "Blue Jar",  "Red Jar",
    "1-Up",        "Child",       "Trophy",        "Medicine",        "",          "Upstab",
    "Downstab",    "Bagu's Note", "Mirror",        "Water",           "Shield",    "Jump",
    "Life",        "Fairy",       "Fire",          "Reflect",         "Spell",     "Thunder",
    "Dash",
};

}  // namespace

std::string_view ItemId::name() const { return value < kIdLimit ? kNames[value] : std::string_view{}; }

std::optional<uint8_t> ItemId::spell_index() const {
  if (is_spell()) return uint8_t(value - ItemId::Shield.value);
  if (*this == ItemId::Dash) return uint8_t{4};
  return std::nullopt;
}

bool ItemId::is_small() const {
  return std::find(kSmallItems.begin(), kSmallItems.end(), *this) != kSmallItems.end();
}

void Inventory::collect(std::optional<ItemId> id) {
  if (!id) return;
  if (*id == ItemId::MagicContainer) {
    // Stops at 255 because the byte would otherwise wrap to 0 and undo requirements that already
    // held.
    if (magic < 255) ++magic;
  } else if (*id == ItemId::HeartContainer) {
    if (hearts < 255) ++hearts;
  } else {
    items |= item_bit(*id);
  }
}

bool Token::holds(ItemSet items, uint8_t magic, const SpellContainers& spell) const {
  switch (kind) {
    case kItem: {
      const ItemId id{value};
      if (!has_item(items, id)) return false;
      const auto index = id.spell_index();
      // Owning a spell is not enough: with the vanilla table Jump (id 29, index 1) needs 2 magic
      // containers, so it fails at magic 1.
      return !index || magic >= spell[*index];
    }
    case kContainers: return magic >= value;
    default: return false;
  }
}

Requirement Requirement::all(const std::vector<ItemId>& ids) {
  // Gives no alternatives instead of one empty one; both always hold, but the defaulted == tells
  // them apart.
  if (ids.empty()) return always();
  Alt alt;
  for (ItemId id : ids) alt.push_back(Token::item(id));
  return {{std::move(alt)}};
}

Requirement Requirement::any(const std::vector<ItemId>& ids) {
  Requirement r;
  for (ItemId id : ids) r.alts.push_back({Token::item(id)});
  return r;
}

Requirement Requirement::containers(uint8_t n) {
  if (n == 0) return always();
  return {{{Token::containers(n)}}};
}

bool Requirement::always_holds() const {
  return alts.empty() || std::any_of(alts.begin(), alts.end(), [](const Alt& a) { return a.empty(); });
}

Requirement Requirement::and_(const Requirement& a, const Requirement& b) {
  // These two exits are needed: an empty side would make the product below empty, which reads as
  // always and would lose the other side.
  if (a.always_holds()) return b;
  if (b.always_holds()) return a;
  Requirement r;
  r.alts.reserve(a.alts.size() * b.alts.size());
  for (const Alt& x : a.alts) {
    for (const Alt& y : b.alts) {
      // [Fairy] or [Jump, Dash] combined with [Jump] gives [Fairy, Jump] or [Jump, Dash], with
      // Jump not repeated.
      Alt alt = x;
      for (const Token& t : y)
        if (std::find(alt.begin(), alt.end(), t) == alt.end()) alt.push_back(t);
      r.alts.push_back(std::move(alt));
    }
  }
  return r;
}

Requirement Requirement::with_hard(uint8_t kind, uint8_t value) const {
  return and_(*this, Requirement{{{Token{kind, value}}}});
}

Requirement Requirement::without(const std::vector<ItemId>& ids) const {
  Requirement r;
  for (const Alt& alt : alts) {
    Alt kept;
    for (const Token& t : alt) {
      // The kind is tested first because the value byte is shared: a count of 4 containers would
      // otherwise match Flute, id 4.
      const bool drop = t.kind == Token::kItem &&
                        std::find(ids.begin(), ids.end(), ItemId{t.value}) != ids.end();
      if (!drop) kept.push_back(t);
    }
    if (kept.empty()) return always();
    r.alts.push_back(std::move(kept));
  }
  return r;
}

bool Requirement::holds(ItemSet items, uint8_t magic, const SpellContainers& spell) const {
  // With no alternatives the loop would fall through to false, the opposite of what an empty list
  // means.
  if (alts.empty()) return true;
  for (const Alt& alt : alts) {
    bool ok = true;
    for (const Token& t : alt) {
      if (!t.holds(items, magic, spell)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

Requirement saria_moat() {
  return {{{Token::item(ItemId::Fairy)}, {Token::item(ItemId::BagusNote)},
           {Token::item(ItemId::Jump), Token::item(ItemId::Dash)}}};
}

}  // namespace vl_rando::world
