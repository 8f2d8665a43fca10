// The palace layout model on small hand-made layouts: open exits, bad links, walks, distances and
// validation with its order of checks.
#include <gtest/gtest.h>

#include <string>

#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace vl_rando::palaces::layout {
namespace {

// A layout from flag-string rooms (see `fixture::room`) and links given one by one.
struct Make {
  Layout l;
  // Each string becomes one room, and its place in the list is the index that two, one and the
  // expected results use. The boss_exits flag decides whether an unlinked right side of the boss
  // room counts as an open exit.
  explicit Make(std::initializer_list<std::string_view> rooms, bool boss_exits = false) {
    for (std::string_view f : rooms) l.rooms.push_back({.room = fixture::room(f)});
    l.boss_exits_into_palace = boss_exits;
  }
  // a's exit d and the back link of b.
  Make& two(size_t a, Dir d, size_t b) {
    // Both rooms must exist already. The result of back is dereferenced unchecked, so d needs an
    // opposite direction; the tests set drops, which are one-way, with one instead.
    l.rooms[a].link(d) = b;
    l.rooms[b].link(*back(d)) = a;
    return *this;
  }
  // Sets the forward link only and checks nothing, so a test can also link a side that has no exit
  // in the room's flags. That is how the bad-link cases are made. Returns the same object, so
  // calls chain.
  Make& one(size_t a, Dir d, size_t b) {
    l.rooms[a].link(d) = b;
    return *this;
  }
};

// Flattens a result to text, so that a table row can state the kind of error and its room,
// direction or distance in one string. std::visit needs an overload for every alternative, so a
// new kind of LayoutError does not compile here until Show handles it.
std::string outcome(const std::expected<void, LayoutError>& r) {
  if (r) return "ok";
  struct Show {
    std::string operator()(const OpenExit& e) const { return "OpenExit " + at(e.exit); }
    std::string operator()(const BadLink& e) const { return "BadLink " + at(e.exit); }
    std::string operator()(const Unreachable& e) const { return "Unreachable " + std::to_string(e.room); }
    std::string operator()(const ThunderbirdBypass&) const { return "ThunderbirdBypass"; }
    std::string operator()(const BossTooClose& e) const { return "BossTooClose " + std::to_string(e.distance); }
    std::string operator()(const BossBypass&) const { return "BossBypass"; }
    std::string operator()(const DropStrands& e) const { return "DropStrands " + std::to_string(e.room); }
    std::string operator()(const Missing& e) const { return "Missing " + e.what; }
    static std::string at(Exit e) { return std::to_string(e.room) + " " + std::string(name(e.dir)); }
  };
  return std::visit(Show{}, r.error());
}

// A layout with several faults must report the one that is checked first, so some rows carry two
// faults on purpose. Moving a check inside validate shows up as a different string in those rows.
TEST(PalaceLayout, Validate) {
  // The values are, in order, the least distance of the boss, the drop rule from 0 to 2, and
  // whether the Thunderbird must gate the boss.
  const LayoutRules plain{}, any_drop{0, 2, false}, drop_to_boss{0, 1, false}, gated{0, 2, true};
  // Five rooms between the entrance and the boss.
  Make chain({"entrance+R", "LR", "LR", "LR", "LR", "boss+L"});
  // Links 0-1, 1-2 and so on up to 4-5, which puts the boss in room 5 at distance 5. The two
  // distance rows sit on either side of that limit: 5 wanted passes, 6 wanted fails.
  for (size_t i = 0; i < 5; ++i) chain.two(i, Dir::Right, i + 1);
  // A drop from room 1 lands in room 2, from where only the boss is reached.
  Make to_boss({"entrance+R", "L+drop", "land+R", "boss+L"});
  // Room 2 has no link back to room 1, so whoever drops can go on only to the boss in room 3. Rule
  // 0 rejects this and names room 1, where the drop starts, while rule 1 accepts it.
  to_boss.two(0, Dir::Right, 1).one(1, Dir::Drop, 2).two(2, Dir::Right, 3);
  // The same drop into a room that leads nowhere.
  Make stranded({"entrance+R", "LR+drop", "boss+L", "land"});
  // Room 3 has no links at all, and the boss is reached without it through rooms 1 and 2. So only
  // rule 2 lets this drop pass.
  stranded.two(0, Dir::Right, 1).two(1, Dir::Right, 2).one(1, Dir::Drop, 3);

  struct Case {
    const char* what;
    Layout layout;
    LayoutRules rules;
    std::string want;
  };
  // The chained calls return a reference to a temporary Make. That is sound here because the
  // layout is copied into the row before the temporary ends; keeping the reference itself would
  // leave it dangling.
  const Case cases[] = {
      {"a lone boss is unreachable, not missing", Make({"entrance", "boss"}).l, plain, "Unreachable 1"},
      {"no boss comes first, even without entrance", Make({"LR", "item"}).l, plain, "Missing boss"},
      {"no entrance", Make({"boss"}).l, plain, "Missing entrance"},
      {"the entrance's left leads out", Make({"entrance+LR", "boss+L"}).two(0, Dir::Right, 1).l, plain, "ok"},
      {"the boss's right leads out", Make({"entrance+R", "boss+LR"}).two(0, Dir::Right, 1).l, plain, "ok"},
      {"the boss's right leads on", Make({"entrance+R", "boss+LR"}, true).two(0, Dir::Right, 1).l, plain,
       "OpenExit 1 Right"},
      {"open exits before bad links", Make({"entrance+RU", "boss+L"}).two(0, Dir::Right, 1).one(1, Dir::Up, 0).l,
       plain, "OpenExit 0 Up"},
      {"a link without the exit", Make({"entrance+R", "boss+L"}).two(0, Dir::Right, 1).one(1, Dir::Up, 0).l, plain,
       "BadLink 1 Up"},
      {"a drop into a room without landing",
       Make({"entrance+R+drop", "boss+L"}).two(0, Dir::Right, 1).one(0, Dir::Drop, 1).l, any_drop, "BadLink 0 Drop"},
      {"a drop onto a landing", Make({"entrance+R+drop", "boss+L+land"}).two(0, Dir::Right, 1).one(0, Dir::Drop, 1).l,
       plain, "ok"},
      {"up into an elevator room", Make({"entrance+RU", "boss+L+elev"}).two(0, Dir::Right, 1).one(0, Dir::Up, 1).l,
       plain, "ok"},
      {"up into a room without down", Make({"entrance+RU", "boss+L"}).two(0, Dir::Right, 1).one(0, Dir::Up, 1).l,
       plain, "BadLink 0 Up"},
      {"down into an elevator room",
       Make({"entrance+RD", "boss+L+elev"}).two(0, Dir::Right, 1).one(0, Dir::Down, 1).l, plain, "ok"},
      {"the way on past the boss is also reached around it",
       Make({"entrance+RD", "boss+LR", "LU"}, true).two(0, Dir::Right, 1).two(1, Dir::Right, 2).two(0, Dir::Down, 2).l,
       plain, "BossBypass"},
      {"the way on past the boss", Make({"entrance+R", "boss+LR", "L"}, true).two(0, Dir::Right, 1).two(1, Dir::Right, 2).l,
       plain, "ok"},
      {"the boss reached around the Thunderbird",
       Make({"entrance+RD", "tb+LR", "boss+LU"}).two(0, Dir::Right, 1).two(1, Dir::Right, 2).two(0, Dir::Down, 2).l,
       gated, "ThunderbirdBypass"},
      {"the same when the Thunderbird does not gate",
       Make({"entrance+RD", "tb+LR", "boss+LU"}).two(0, Dir::Right, 1).two(1, Dir::Right, 2).two(0, Dir::Down, 2).l,
       plain, "ok"},
      {"gated without a Thunderbird room", Make({"entrance+R", "boss+L"}).two(0, Dir::Right, 1).l, gated, "ok"},
      {"boss at distance 5, 5 wanted", chain.l, {5, 0, false}, "ok"},
      {"boss at distance 5, 6 wanted", chain.l, {6, 0, false}, "BossTooClose 5"},
      {"a drop to the boss's side, rule 0", to_boss.l, plain, "DropStrands 1"},
      {"a drop to the boss's side, rule 1", to_boss.l, drop_to_boss, "ok"},
      {"a drop into nowhere, rule 1", stranded.l, drop_to_boss, "DropStrands 1"},
      {"a drop into nowhere, rule 2", stranded.l, any_drop, "ok"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(outcome(validate(c.layout, c.rules)), c.want) << c.what;
}

TEST(PalaceLayout, Queries) {
  // 0 entrance -> 1 -> 2 (drop) -> 3; room 4 only leads into 1.
  Make m({"entrance+LR", "LR+drop", "L+U", "land", "boss+D"});
  // Going up from room 2 leads to the boss in room 4, and two also sets the way down again. The
  // drop into room 3 has no return.
  m.two(0, Dir::Right, 1).two(1, Dir::Right, 2).one(1, Dir::Drop, 3).two(2, Dir::Up, 4);
  const Layout& l = m.l;

  EXPECT_EQ(l.open_exits(), (std::vector<Exit>{}));
  Layout opened = l;
  // The room keeps its drop exit but loses the link, which is what makes an exit open.
  opened.rooms[1].link(Dir::Drop).reset();
  opened.rooms[4].room.right = true;  // the boss's right leads out
  // This side has no link either, yet neither list below contains it: the entrance's left is never
  // reported, whatever the boss flag says.
  opened.rooms[0].room.left = true;
  EXPECT_EQ(opened.open_exits(), (std::vector<Exit>{{1, Dir::Drop}}));
  opened.boss_exits_into_palace = true;
  EXPECT_EQ(opened.open_exits(), (std::vector<Exit>{{1, Dir::Drop}, {4, Dir::Right}}));

  EXPECT_EQ(l.reachable_from(0), (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(l.reachable_from(3), (std::vector<bool>{false, false, false, true, false}));  // a drop is one-way
  // The second argument is a room that may not be entered. Every path from room 0 runs through
  // room 1, so blocking it leaves the entrance alone.
  EXPECT_EQ(l.reachable_from(0, 1), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(l.reachable_from(2, 2), (std::vector<bool>(5, false)));  // a blocked start reaches nothing
  // Counted in links from the entrance: the boss takes 0, 1, 2, 4 and so has distance 3, while
  // rooms 2 and 3 both lie one link behind room 1.
  EXPECT_EQ(l.distances(), (std::vector<size_t>{0, 1, 2, 2, 3}));
  Layout cut = l;
  cut.rooms[1].link(Dir::Drop).reset();
  // The drop was the only way into room 3, so its entry holds the marker instead of a distance.
  EXPECT_EQ(cut.distances()[3], kUnreached);

  EXPECT_EQ(l.all(Role::Normal), (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(l.all(Role::Item), (std::vector<size_t>{}));
  EXPECT_EQ(l.boss(), std::optional<size_t>{4});
  // Without an Entrance room, room 0 stands in for it.
  Layout headless = l;
  // The role decides, not the position: with the role moved to room 2 the answer is 2, and with no
  // such role left it falls back to 0.
  headless.rooms[0].room.role = Role::Normal;
  headless.rooms[2].room.role = Role::Entrance;
  EXPECT_EQ(headless.entrance(), 2u);
  headless.rooms[2].room.role = Role::Normal;
  EXPECT_EQ(headless.entrance(), 0u);
}

TEST(PalaceLayout, BadLinksInOrder) {
  // Every kind of misfit; the list runs by room, then by direction.
  Make m({"entrance+LRUD+drop", "R", "L", "U", "D", "boss"});
  // Each target lacks the side it would be entered by: room 2 has no right, room 1 no left, room 3
  // no down, room 4 no up, and room 5 no landing.
  m.one(0, Dir::Left, 2).one(0, Dir::Right, 1).one(0, Dir::Up, 3).one(0, Dir::Down, 4).one(0, Dir::Drop, 5);
  // Here the fault is at the start of the link: room 0 does have a right side, but the boss room
  // has no left exit.
  m.one(5, Dir::Left, 0);
  EXPECT_EQ(m.l.bad_links(), (std::vector<Exit>{{0, Dir::Left}, {0, Dir::Right}, {0, Dir::Up}, {0, Dir::Down},
                                                 {0, Dir::Drop}, {5, Dir::Left}}));
  Make fine({"entrance+LRUD+drop", "L", "R", "D", "U", "land"});
  // The same five links, now to rooms with the matching side. None has a link back, so a one-way
  // link alone does not count as bad.
  fine.one(0, Dir::Left, 2).one(0, Dir::Right, 1).one(0, Dir::Up, 3).one(0, Dir::Down, 4).one(0, Dir::Drop, 5);
  EXPECT_EQ(fine.l.bad_links(), (std::vector<Exit>{}));
}

}  // namespace
}  // namespace vl_rando::palaces::layout
