// Terrain kinds, item identifiers and the requirement algebra.
#include <gtest/gtest.h>

#include <set>

#include "vl_rando/overworld/terrain.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::world {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of their types. The int casts print numbers where a byte would come out as a
// character.
void PrintTo(const Token& t, std::ostream* os) { *os << "(" << int(t.kind) << "," << int(t.value) << ")"; }
// Prints the nesting as it is stored: no alternatives gives "[]", while a single empty alternative
// gives "[[]]". Both always hold but compare unequal, so a failure message has to tell them apart.
void PrintTo(const Requirement& r, std::ostream* os) {
  *os << "[";
  for (const auto& alt : r.alts) {
    *os << "[";
    for (const Token& t : alt) PrintTo(t, os);
    *os << "]";
  }
  *os << "]";
}

namespace {

using I = ItemId;
using R = Requirement;

Token it(ItemId id) { return Token::item(id); }
Token ct(uint8_t n) { return Token::containers(n); }
const Token kNever = Token::never();

TEST(Terrain, EveryCodeHasOneKindAndGlyph) {
  using overworld::terrain::Terrain;
  std::set<char> glyphs;
  for (unsigned c = 0; c < 256; ++c) {
    const auto t = overworld::terrain::from_code(uint8_t(c));
    // Runs through the whole byte range, so codes from 16 up are shown to give no terrain instead
    // of wrapping round to a valid one.
    ASSERT_EQ(t.has_value(), c < 16) << c;
    if (!t) continue;
    EXPECT_EQ(overworld::terrain::code(*t), c);
    glyphs.insert(overworld::terrain::glyph(*t));
    EXPECT_EQ(overworld::terrain::is_ground(*t), c >= 4 && c <= 9) << c;
  }
  // Sixteen distinct glyphs for sixteen codes: a glyph used twice would shrink the set. The map
  // helpers of the reach tests depend on this to turn glyphs back into codes.
  EXPECT_EQ(glyphs.size(), 16u);
  EXPECT_EQ(overworld::terrain::glyph(Terrain::WalkableWater), 'w');
  EXPECT_EQ(overworld::terrain::glyph(Terrain::Bridge), '=');
}

TEST(ItemIds, FromByteNamesAndGroups) {
  int items = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const auto id = ItemId::from_byte(uint8_t(b));
    EXPECT_EQ(id.has_value(), b <= 36 && b != 9 && b != 22) << b;
    if (!id) continue;
    ++items;
    EXPECT_EQ(id->value, b);
    EXPECT_FALSE(id->name().empty()) << b;
  }
  // 0 to 36 is 37 values, less the gaps 9 and 22.
  EXPECT_EQ(items, 35);
  const std::pair<ItemId, std::string_view> names[] = {
      {I::Candle, "Candle"},          {I::MagicKey, "Magic Key"},    {I::Pbag50, "P-Bag (50)"},
      {I::Pbag500, "P-Bag (500)"},    {I::HeartContainer, "Heart Container"}, {I::OneUp, "1-Up"},
      {I::Medicine, "Medicine"},      {I::Upstab, "Upstab"},         {I::BagusNote, "Bagu's Note"},
      {I::Water, "Water"},            {I::Thunder, "Thunder"},       {I::Dash, "Dash"},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(id.name(), name);
  // An ItemId can be built directly from a number that from_byte refuses; its name is then empty.
  EXPECT_EQ(ItemId{9}.name(), "");
  EXPECT_EQ(ItemId{200}.name(), "");

  // The position in kSpells must equal spell_index(), because the container table is indexed by
  // it. Dash is not a spell itself but shares entry 4, so it has the same container cost as Fire.
  for (size_t i = 0; i < kSpells.size(); ++i) EXPECT_EQ(kSpells[i].spell_index(), i);
  EXPECT_EQ(I::Dash.spell_index(), 4);
  EXPECT_FALSE(I::Hammer.spell_index());
  EXPECT_FALSE(I::Dash.is_spell());
  EXPECT_TRUE(I::MagicContainer.is_container() && I::HeartContainer.is_container());
  int small = 0;
  for (uint8_t b = 0; b < kIdLimit; ++b) small += ItemId{b}.is_small();
  EXPECT_EQ(small, 8);
  EXPECT_TRUE(I::SmallKey.is_small() && I::RedJar.is_small() && !I::Candle.is_small());
}

TEST(ItemIds, InventoryCollects) {
  // The fields are item bits, heart containers and magic containers. Hearts go 254, 255, 255 and
  // magic stays at 255, so the counters stop at their limit instead of wrapping to 0. Containers
  // set no item bit, and an empty location changes nothing.
  Inventory inv{0, 254, 255};
  inv.collect(I::MagicContainer);
  inv.collect(I::HeartContainer);
  inv.collect(I::HeartContainer);
  inv.collect(std::nullopt);
  inv.collect(I::Dash);
  EXPECT_EQ(inv, (Inventory{item_bit(I::Dash), 255, 255}));
  // The highest identifier needs bit 36, so the set has to be built with 64-bit shifts.
  EXPECT_EQ(item_bit(ItemId{36}), uint64_t{1} << 36);
}

TEST(Requirements, Constructors) {
  // An empty list means "always" for any() as well as for all(), and zero containers also reduce
  // to no alternatives. with_hard appends its token to the existing alternative, creates one when
  // there is none, and keeps a kind it does not know, such as 7. Nothing is deduplicated here: the
  // doubled Glove stays.
  const std::pair<R, R> cases[] = {
      {R::never(), R{{{kNever}}}},
      {R::item(I::Glove), R{{{it(I::Glove)}}}},
      {R::all({}), R{}},
      {R::all({I::Glove, I::Fairy, I::Glove}), R{{{it(I::Glove), it(I::Fairy), it(I::Glove)}}}},
      {R::any({}), R{}},
      {R::any({I::Jump, I::Fairy}), R{{{it(I::Jump)}, {it(I::Fairy)}}}},
      {R::containers(0), R{}},
      {R::containers(5), R{{{ct(5)}}}},
      {R::item(I::Raft).with_hard(Token::kItem, I::Jump.value), R{{{it(I::Raft), it(I::Jump)}}}},
      {R::always().with_hard(Token::kContainers, 3), R{{{ct(3)}}}},
      {R::always().with_hard(7, 1), R{{{Token{7, 1}}}}},
      {saria_moat(), R{{{it(I::Fairy)}, {it(I::BagusNote)}, {it(I::Jump), it(I::Dash)}}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST(Requirements, Conjunction) {
  const R x{{{it(I::Hammer)}, {it(I::Boots), ct(2)}}};
  struct Case {
    R a, b, want;
  };
  // Traced for "Jump or Fairy" with "Jump or Glove": Jump meets Jump and the token is not added
  // again, Jump meets Glove, then Fairy meets each of the two, giving four alternatives. Two
  // container counts both stay, although 6 implies 5. A Never matches another Never whatever its
  // value, so Token{kNever, 9} adds nothing.
  const Case cases[] = {
      // never with x keeps a Never in every alternative; with always it stays never
      {R::never(), x, R{{{kNever, it(I::Hammer)}, {kNever, it(I::Boots), ct(2)}}}},
      {R::never(), R::always(), R::never()},
      {R::always(), R::never(), R::never()},
      // an empty alternative makes its side always hold
      {R{{{it(I::Candle)}, {}}}, x, x},
      {x, R{{{}, {it(I::Candle)}}}, x},
      {R{{{it(I::Raft)}}}, R{{{it(I::Raft), it(I::Hammer)}}}, R{{{it(I::Raft), it(I::Hammer)}}}},
      {R{{{ct(5)}}}, R{{{ct(6)}}}, R{{{ct(5), ct(6)}}}},
      {R{{{ct(5)}}}, R{{{ct(5)}}}, R{{{ct(5)}}}},
      {R{{{kNever}}}, R{{{Token{Token::kNever, 9}}}}, R{{{kNever}}}},
      // duplicates inside a's alternative stay; b's tokens are added once each
      {R{{{it(I::Glove), it(I::Glove)}}}, R{{{it(I::Glove), it(I::Fairy), it(I::Fairy)}}},
       R{{{it(I::Glove), it(I::Glove), it(I::Fairy)}}}},
      // p x q alternatives, a outer, nothing simplified
      {R::any({I::Jump, I::Fairy}), R::any({I::Jump, I::Glove}),
       R{{{it(I::Jump)}, {it(I::Jump), it(I::Glove)}, {it(I::Fairy), it(I::Jump)}, {it(I::Fairy), it(I::Glove)}}}},
      {R::any({I::Fairy, I::Fairy}), R::item(I::Fairy), R{{{it(I::Fairy)}, {it(I::Fairy)}}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const R a = cases[i].a, b = cases[i].b;
    EXPECT_EQ(R::and_(a, b), cases[i].want) << "case " << i;
    EXPECT_EQ(a, cases[i].a);
    EXPECT_EQ(b, cases[i].b);
  }
}

TEST(Requirements, Without) {
  struct Case {
    R r;
    std::vector<ItemId> drop;
    R want;
  };
  // Dropping Jump from "Glove and Fairy, or Jump" leaves the second alternative empty. It then
  // holds without conditions, so the whole requirement collapses to R{}. An alternative that was
  // empty from the start collapses it too, even when nothing is dropped. Container and Never
  // tokens are left in place.
  const Case cases[] = {
      {R{{{it(I::Glove), ct(3), it(I::Fairy)}}}, {I::Glove}, R{{{ct(3), it(I::Fairy)}}}},
      {R{{{it(I::Glove), it(I::Fairy)}, {it(I::Jump)}}}, {I::Jump}, R{}},
      {R{{{it(I::Glove)}, {}}}, {I::Candle}, R{}},
      {R::never(), {I::Glove}, R::never()},
      {R{{{it(I::Glove)}, {it(I::Fairy), ct(4)}}}, {}, R{{{it(I::Glove)}, {it(I::Fairy), ct(4)}}}},
      {R{}, {I::Glove}, R{}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].r.without(cases[i].drop), cases[i].want) << i;
}

TEST(Requirements, Holds) {
  const SpellContainers spell = kVanillaSpellContainers;  // Fairy 4, Fire (and Dash) 0
  SpellContainers dash_costly = spell;
  // Entry 4 serves Fire and Dash alike, so raising it to 6 closes both at 5 containers.
  dash_costly[4] = 6;
  const ItemSet all = ~ItemSet{0};
  struct Case {
    R r;
    ItemSet items;
    uint8_t magic;
    const SpellContainers* table;
    bool want;
  };
  // One alternative that holds is enough, so an empty one next to a Never still gives true. A
  // token of unknown kind, such as Token{3, 0}, never holds, even with all item bits set and 255
  // containers. At the moat, Jump with Dash passes on 2 containers, while Jump alone fails on 8
  // because the item itself is lacking.
  const Case cases[] = {
      {R::all({}), 0, 0, &spell, true},
      {R::containers(0), 0, 0, &spell, true},
      {R::never(), all, 255, &spell, false},
      {R{{R::Alt{}}}, 0, 0, &spell, true},
      {R{{{kNever}, {}}}, 0, 0, &spell, true},
      {R::item(I::Glove), item_bit(I::Glove), 0, &spell, true},
      {R::item(I::Glove), item_bit(I::Raft), 0, &spell, false},
      // a spell needs its magic containers as well as its bit
      {R::item(I::Fairy), item_bit(I::Fairy), 3, &spell, false},
      {R::item(I::Fairy), item_bit(I::Fairy), 4, &spell, true},
      {R::item(I::Jump), item_bit(I::Jump), 1, &spell, false},
      {R::item(I::Dash), item_bit(I::Dash), 5, &dash_costly, false},
      {R::item(I::Dash), item_bit(I::Dash), 6, &dash_costly, true},
      {R::item(I::Fire), item_bit(I::Fire), 5, &dash_costly, false},
      {R::containers(5), 0, 4, &spell, false},
      {R::containers(5), 0, 5, &spell, true},
      {R{{{Token{3, 0}}}}, all, 255, &spell, false},
      {R::any({I::Jump, I::Fairy}), item_bit(I::Fairy), 4, &spell, true},
      {saria_moat(), item_set({I::Jump, I::Dash}), 2, &spell, true},
      {saria_moat(), item_set({I::Jump}), 8, &spell, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.r.holds(c.items, c.magic, *c.table), c.want) << "case " << i;
    // The Inventory overload must agree with the one taking separate values. Its heart count is 0
    // throughout, so no case here can depend on hearts.
    EXPECT_EQ(c.r.holds(Inventory{c.items, 0, c.magic}, *c.table), c.want) << "case " << i;
  }
}

}  // namespace
}  // namespace vl_rando::world
