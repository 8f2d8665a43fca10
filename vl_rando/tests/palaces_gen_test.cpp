// The layout builder and the grown styles: the grid rule, attaching, growing, special rooms,
// closing, the post-steps, and a sweep of every style over the invented palaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace vl_rando::palaces::gen {
namespace {

using fixture::room;
using layout::back;
using layout::validate;

// Parts from flag strings; every normal room gets a scene of its own (its index + 1).
Parts parts_of(std::initializer_list<std::string_view> normals, std::string_view entrance = "entrance+R",
               std::string_view boss = "boss+L") {
  Parts p;
  p.entrance = room(entrance, 0x7000);
  p.boss = room(boss, 0x7001);
  uint16_t scene = 1;
  for (std::string_view f : normals) p.normals.push_back(room(f, scene++));
  return p;
}

GrowParams params(GrowStyle s, size_t length = 10) { return {.length = length, .style = s}; }

// A room placed by hand at a cell.
size_t put(Builder& b, std::string_view flags, Pos at) {
  const size_t n = b.rooms.size();
  b.rooms.push_back({.room = room(flags), .pos = at});
  b.cells.set(at, n);
  return n;
}

TEST(PalaceBuilder, FitsNeighbours) {
  const Parts parts = parts_of({});
  struct Case {
    const char* what;
    Pos offset;  // of the neighbour from the cell (5, 5)
    const char* neighbour;
    std::optional<Dir> taken;  // a link of the neighbour already in use
    const char* q;
    bool fits;
  };
  const Pos left{-1, 0}, right{1, 0}, above{0, 1}, below{0, -1};
  const Case cases[] = {
      {"exits face each other", left, "R", {}, "L", true},
      {"neither faces", left, "U", {}, "U", true},
      {"the neighbour's exit meets a wall", left, "R", {}, "U", false},
      {"q's exit meets a wall", left, "U", {}, "L", false},
      {"the neighbour's exit is linked", left, "R", Dir::Right, "L", false},
      {"from the right", right, "L", {}, "R", true},
      {"from the right, a wall", right, "L", {}, "U", false},
      {"from the right, linked", right, "L", Dir::Left, "R", false},
      {"down into up", above, "D", {}, "U", true},
      {"down into a landing", above, "D", {}, "land", false},
      {"up into a room without down", above, "U", {}, "U+R", false},
      {"down, linked", above, "D", Dir::Down, "U", false},
      {"a drop onto a landing without up", above, "drop", {}, "land", true},
      {"a drop onto a landing with up", above, "drop", {}, "U+land", false},
      {"a drop onto a room without landing", above, "drop", {}, "R", false},
      {"down and drop onto up and landing", above, "D+drop", {}, "U+land", true},
      {"down and drop onto up alone", above, "D+drop", {}, "U", false},
      {"a drop, linked", above, "drop", Dir::Drop, "land", false},
      {"up into down", below, "U", {}, "D", true},
      {"up into a drop alone", below, "U", {}, "drop", false},
      {"up and landing under a drop alone", below, "U+land", {}, "drop", false},
      {"a landing under a drop", below, "land", {}, "drop", true},
      {"no landing under a drop", below, "R", {}, "drop", false},
      {"up and landing under down and drop", below, "U+land", {}, "D+drop", true},
      {"down onto no up", below, "R", {}, "D", false},
      {"up, linked", below, "U", Dir::Up, "D", false},
      {"the cell is taken", {0, 0}, "LR", {}, "LR", false},
  };
  rng::Rng rng = rng::Rng::from_seed(1);
  for (const Case& c : cases) {
    Builder b(parts, rng);
    b.start(params(GrowStyle::RandomWalk));
    const size_t n = put(b, c.neighbour, Pos{5, 5} + c.offset);
    if (c.taken) b.rooms[n].link(*c.taken) = 0;
    EXPECT_EQ(b.fits(room(c.q), 5, 5), c.fits) << c.what;
  }

  // Mirror keeps to x >= 0 and puts only rooms open alike on both sides at x = 0.
  struct MirrorCase {
    int32_t x;
    const char* q;
    bool fits;
  };
  const MirrorCase mirror_cases[] = {{-1, "LR", false}, {0, "LR", true}, {0, "L", false}, {0, "UD", true}, {1, "L", true}};
  for (const MirrorCase& c : mirror_cases) {
    Builder b(parts, rng);
    b.start(params(GrowStyle::Mirror));
    EXPECT_EQ(b.fits(room(c.q), c.x, 7), c.fits) << c.x << " " << c.q;
  }
}

// A room with a drop and no down exit drops onto a landing room without up; the layout validates.
TEST(PalaceBuilder, DropOntoLandingWithoutUp) {
  const Parts parts = parts_of({"L+drop", "land+R", "U+land+R"});
  rng::Rng rng = rng::Rng::from_seed(7);
  Builder b(parts, rng);
  b.start(params(GrowStyle::RandomWalk));
  ASSERT_EQ(b.attach(0, Dir::Right, parts.normals[0]), 1u);
  EXPECT_EQ(b.open, (std::vector<Exit>{{1, Dir::Drop}}));
  EXPECT_EQ(b.candidates(Dir::Drop, b.target({1, Dir::Drop})), (std::vector<size_t>{1}));

  Builder taken = b;
  b.attach(1, Dir::Drop, parts.normals[1]);
  ASSERT_EQ(b.place_special(parts.boss), std::optional<size_t>{3});
  EXPECT_TRUE(b.open.empty());
  const Layout l = b.layout();
  EXPECT_EQ(l.rooms[1].link(Dir::Drop), std::optional<size_t>{2});
  EXPECT_EQ(l.rooms[2].pos, (Pos{1, -1}));
  EXPECT_TRUE(validate(l, {0, 2, false}));
  EXPECT_TRUE(validate(l, {0, 1, false}));  // the boss is reached from where it lands

  // The landing with an up exit would link that exit to a room without down.
  taken.attach(1, Dir::Drop, parts.normals[2]);
  ASSERT_TRUE(taken.place_special(parts.boss));
  const auto refused = validate(taken.layout(), {0, 2, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), layout::LayoutError(layout::BadLink{{1, Dir::Down}}));
}

TEST(PalaceBuilder, PairOnceTakesUpOrRightFirst) {
  const Parts parts = parts_of({});
  for (uint64_t seed = 1; seed <= 2; ++seed) {
    rng::Rng rng = rng::Rng::from_seed(seed);
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    for (const char* f : {"D", "U"}) b.rooms.push_back({.room = room(f)});
    b.open = {{1, Dir::Down}, {2, Dir::Up}};  // the Down entry opened first
    const rng::Rng before = rng;
    ASSERT_TRUE(b.pair_once());
    EXPECT_EQ(b.rooms[2].link(Dir::Up), std::optional<size_t>{1});
    EXPECT_EQ(b.rooms[1].link(Dir::Down), std::optional<size_t>{2});
    EXPECT_TRUE(b.open.empty());
    EXPECT_EQ(rng, before);  // one pair: no draw
  }

  // Three pairs, listed by their Up/Right entry: (2, 0), (3, 1), (4, 0); no pair within a room.
  std::set<size_t> seen;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    rng::Rng rng = rng::Rng::from_seed(seed);
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    for (const char* f : {"D+U", "L", "U", "R", "U"}) b.rooms.push_back({.room = room(f)});
    b.open = {{1, Dir::Down}, {2, Dir::Left}, {3, Dir::Up}, {4, Dir::Right}, {5, Dir::Up}, {1, Dir::Up}};
    std::vector<std::pair<size_t, size_t>> pairs;
    b.pairs(pairs);
    ASSERT_EQ(pairs, (std::vector<std::pair<size_t, size_t>>{{2, 0}, {3, 1}, {4, 0}}));
    rng::Rng expect = rng;
    const size_t k = expect.index(3);
    ASSERT_TRUE(b.pair_once());
    EXPECT_EQ(rng, expect);
    const size_t up_room = std::array<size_t, 3>{3, 4, 5}[k], down_room = std::array<size_t, 3>{1, 2, 1}[k];
    const Dir up = k == 1 ? Dir::Right : Dir::Up;
    EXPECT_EQ(b.rooms[up_room].link(up), down_room) << seed;
    EXPECT_EQ(b.rooms[down_room].link(*back(up)), up_room) << seed;
    EXPECT_EQ(b.open.size(), 4u);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 3u);

  // Loopy joins the rooms farthest apart: of (3, Up)-(0, Down) and (1, Up)-(0, Down), the first.
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    rng::Rng rng = rng::Rng::from_seed(seed);
    Builder b(parts_of({}, "entrance+RD"), rng);
    b.start(params(GrowStyle::Loopy));
    for (const char* f : {"LRU", "LR", "LU"}) b.rooms.push_back({.room = room(f)});
    for (size_t i = 0; i < 3; ++i) {
      b.rooms[i].link(Dir::Right) = i + 1;
      b.rooms[i + 1].link(Dir::Left) = i;
    }
    b.open = {{3, Dir::Up}, {1, Dir::Up}, {0, Dir::Down}};
    const rng::Rng before = rng;
    ASSERT_TRUE(b.pair_once());
    EXPECT_EQ(rng, before);
    EXPECT_EQ(b.rooms[3].link(Dir::Up), std::optional<size_t>{0});
    EXPECT_EQ(b.open, (std::vector<Exit>{{1, Dir::Up}}));
  }
}

TEST(PalaceBuilder, AttachOnGrid) {
  const Parts parts = parts_of({});
  rng::Rng rng = rng::Rng::from_seed(3);
  {
    // A room closing a square links to both neighbours.
    Builder b(parts_of({}, "entrance+RD"), rng);
    b.start(params(GrowStyle::RandomWalk));
    b.attach(0, Dir::Right, room("L+D"));
    b.attach(0, Dir::Down, room("U+R"));
    EXPECT_EQ(b.open, (std::vector<Exit>{{1, Dir::Down}, {2, Dir::Right}}));
    EXPECT_EQ(b.attach(2, Dir::Right, room("L+U")), 3u);
    EXPECT_TRUE(b.open.empty());
    EXPECT_EQ(b.rooms[3].pos, (Pos{1, -1}));
    EXPECT_EQ(b.rooms[3].link(Dir::Up), std::optional<size_t>{1});
    EXPECT_EQ(b.rooms[1].link(Dir::Down), std::optional<size_t>{3});
    EXPECT_EQ(b.cells.at({1, -1}), std::optional<size_t>{3});
  }
  {
    // A landing entered from the side under a room whose drop is free takes that drop.
    Builder b(parts, rng);
    b.start(params(GrowStyle::RandomWalk));
    b.attach(0, Dir::Right, room("L+drop+R"));
    b.attach(1, Dir::Right, room("L+D"));
    b.attach(2, Dir::Down, room("U+L"));
    EXPECT_EQ(b.open, (std::vector<Exit>{{1, Dir::Drop}, {3, Dir::Left}}));
    b.attach(3, Dir::Left, room("R+land"));
    EXPECT_EQ(b.rooms[1].link(Dir::Drop), std::optional<size_t>{4});
    EXPECT_TRUE(b.open.empty());
  }
  for (bool on : {false, true}) {
    // The boss's right exit opens only when it leads on.
    Builder b(parts, rng);
    GrowParams p = params(GrowStyle::Reconstructed);
    p.boss_exits_into_palace = on;
    b.start(p);
    b.attach(0, Dir::Right, room("boss+LR"));
    EXPECT_EQ(b.open.size(), on ? 1u : 0u);
    EXPECT_FALSE(b.rooms[1].pos);  // no grid
  }
  {
    // Mirror opens no left exit at x = 0.
    Builder b(parts_of({}, "entrance+U"), rng);
    b.start(params(GrowStyle::Mirror));
    b.attach(0, Dir::Up, room("LRD"));
    EXPECT_EQ(b.open, (std::vector<Exit>{{1, Dir::Right}}));
  }
}

TEST(PalaceBuilder, GrowNormals) {
  {
    const Parts parts = parts_of({"LR"});
    rng::Rng rng = rng::Rng::from_seed(5);
    Builder b(parts, rng);
    b.start(params(GrowStyle::RandomWalk));
    const rng::Rng before = rng;
    EXPECT_TRUE(b.grow_normals(0, 9));
    EXPECT_EQ(rng, before);
    b.open.clear();
    EXPECT_FALSE(b.grow_normals(1, 0));
    EXPECT_EQ(rng, before);
    EXPECT_EQ(b.rooms.size(), 1u);
  }
  {
    // A dead end would leave no exit open: weight 0, never taken even alone.
    const Parts parts = parts_of({"L"});
    rng::Rng rng = rng::Rng::from_seed(5);
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    EXPECT_FALSE(b.grow_normals(1, 0));
    EXPECT_EQ(b.rooms.size(), 1u);
  }
  // A corridor weighs 6 against a branching room's 4.
  const Parts parts = parts_of({"LR", "LRU"});
  size_t corridors = 0;
  constexpr size_t kSeeds = 2000;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    rng::Rng rng = rng::Rng::from_seed(seed);
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    ASSERT_TRUE(b.grow_normals(1, 0));
    corridors += b.rooms[1].room.up ? 0 : 1;
  }
  EXPECT_GT(corridors, kSeeds * 55 / 100);
  EXPECT_LT(corridors, kSeeds * 65 / 100);
}

// A room that would leave fewer exits open than the reserve has weight 0, the first room too: the
// reserve is met by one room at once, or the growth fails.
TEST(PalaceBuilder, RoomsBelowTheReserveAreNeverTaken) {
  struct Case {
    const char* what;
    std::initializer_list<std::string_view> pool;
    size_t count, reserve;
    std::vector<std::string_view> grown;  // the rooms' flags, in order; none: the growth fails
  };
  const Case cases[] = {
      {"a room that reaches the reserve at once is the only choice", {"LR", "LRU", "LRUD"}, 1, 3, {"LRUD"}},
      {"rooms that would reach it only one after the other are not taken", {"LR", "LRU"}, 2, 3, {}},
      {"at the reserve, a dead end is not taken", {"L", "LRUD"}, 2, 3, {"LRUD", "LRUD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parts parts = parts_of(c.pool);
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      rng::Rng rng = rng::Rng::from_seed(seed);
      Builder b(parts, rng);
      b.start(params(GrowStyle::Reconstructed));
      ASSERT_EQ(b.grow_normals(c.count, c.reserve), !c.grown.empty()) << seed;
      if (c.grown.empty()) {
        EXPECT_EQ(b.rooms.size(), 1u);
        continue;
      }
      ASSERT_EQ(b.rooms.size(), c.grown.size() + 1);
      for (size_t i = 0; i < c.grown.size(); ++i) {
        const Room want = room(c.grown[i]);
        const Room& got = b.rooms[i + 1].room;
        EXPECT_EQ(std::tuple(got.left, got.right, got.up, got.down), std::tuple(want.left, want.right, want.up, want.down))
            << seed << " room " << i + 1;
      }
    }
  }
}

// While Loopy grows, neither a dead end nor a drop room (even one with other ways) is a candidate.
TEST(PalaceBuilder, LoopyGrowsNoDeadEndsAndNoDrops) {
  const Parts parts = parts_of({"L", "LR", "drop+LR", "LRU"});
  rng::Rng rng = rng::Rng::from_seed(3);
  Builder b(parts, rng);
  b.start(params(GrowStyle::Loopy));
  EXPECT_EQ(b.candidates(Dir::Right, b.target({0, Dir::Right})), (std::vector<size_t>{1, 3}));
}

TEST(PalaceBuilder, PlaceSpecial) {
  rng::Rng rng = rng::Rng::from_seed(11);
  {
    // The boss and the Thunderbird come in from their left only.
    const Parts parts = parts_of({}, "entrance+RU");
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    EXPECT_EQ(b.special_spots(room("boss+LD")), (std::vector<Exit>{{0, Dir::Right}}));
    EXPECT_EQ(b.special_spots(room("tb+LD")), (std::vector<Exit>{{0, Dir::Right}}));
    EXPECT_EQ(b.special_spots(room("item+LD")), (std::vector<Exit>{{0, Dir::Right}, {0, Dir::Up}}));
    EXPECT_EQ(b.special_spots(room("item+R")), (std::vector<Exit>{}));
  }
  {
    // A bridge with a right exit leads to the boss; one choice each, so nothing is drawn.
    const Parts parts = parts_of({"D", "D+R"}, "entrance+U");
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    const rng::Rng before = rng;
    EXPECT_EQ(b.place_special(parts.boss), std::optional<size_t>{2});
    EXPECT_EQ(rng, before);
    EXPECT_EQ(b.rooms[1].room.sideview_ptr, 2);
    EXPECT_TRUE(b.open.empty());
  }
  {
    // Bridges whose right exits all run into rooms already there: eight of them stay, and the
    // placement fails.
    const Parts parts = parts_of({"UDR"}, "entrance+U");
    Builder b(parts, rng);
    b.start(params(GrowStyle::RandomWalk));
    for (int32_t y = 1; y <= 9; ++y) put(b, "L", {1, y});
    EXPECT_FALSE(b.place_special(parts.boss));
    ASSERT_EQ(b.rooms.size(), 1u + 9u + 8u);
    for (size_t i = 10; i < b.rooms.size(); ++i) EXPECT_EQ(b.rooms[i].link(Dir::Right), std::optional<size_t>{i - 9});
  }
  {
    const Parts parts = parts_of({"D"}, "entrance+U");
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    EXPECT_FALSE(b.place_special(parts.boss));
    EXPECT_EQ(b.rooms.size(), 1u);
  }
}

TEST(PalaceBuilder, Close) {
  {
    const Parts parts = parts_of({"L"}, "entrance");
    rng::Rng rng = rng::Rng::from_seed(2);
    Builder b(parts, rng);
    b.start(params(GrowStyle::Reconstructed));
    const rng::Rng before = rng;
    EXPECT_TRUE(b.close());
    EXPECT_EQ(rng, before);
    EXPECT_FALSE(b.closing);
  }
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    // Without pairs, a drop falls into one of the other landing rooms.
    const Parts parts = parts_of({}, "entrance+drop");
    rng::Rng rng = rng::Rng::from_seed(seed);
    Builder b(parts, rng);
    b.start(params(GrowStyle::Chaos));
    b.rooms[0].room.landing = true;  // never the dropping room itself
    for (const char* f : {"land", "R", "land"}) b.rooms.push_back({.room = room(f)});
    rng::Rng expect = rng;
    const size_t to = expect.index(2) == 0 ? 1 : 3;
    EXPECT_TRUE(b.close());
    EXPECT_EQ(rng, expect);
    EXPECT_EQ(b.rooms[0].link(Dir::Drop), std::optional<size_t>{to});
  }
  for (GrowStyle s : {GrowStyle::Loopy, GrowStyle::Tower}) {
    // A corridor is the best plug there is; after eight of them the close gives up.
    const Parts parts = parts_of({"LR", "LRU"});
    rng::Rng rng = rng::Rng::from_seed(4);
    Builder b(parts, rng);
    b.start(params(s));
    EXPECT_FALSE(b.close()) << label(s);
    EXPECT_EQ(b.rooms.size(), 9u) << label(s);
    EXPECT_TRUE(std::all_of(b.rooms.begin() + 1, b.rooms.end(), [](const Placed& p) { return !p.room.up; }));
  }
}

TEST(PalaceGrow, Sizes) {
  Parts four = parts_of({});
  four.items = {room("item+L"), room("item+L")};
  Parts gated = four;
  gated.thunderbird = room("tb+LR");
  struct Case {
    const char* what;
    GrowParams p;
    const Parts& parts;
    Sizes want;
  };
  const GrowParams mirror20{.length = 20, .style = GrowStyle::Mirror};
  const GrowParams gated30{.length = 30, .thunderbird_gates_boss = true};
  const GrowParams onwards{.length = 15, .boss_exits_into_palace = true};
  const Case cases[] = {
      {"at or below the special rooms, one normal room", {.length = 4}, four, {1, 0, 0, false, false}},
      {"Mirror grows half", mirror20, four, {8, 4, 0, false, false}},
      {"the Thunderbird gates the boss", gated30, gated, {25, 12, 12, true, true}},
      {"a Thunderbird room that does not gate", {.length = 30}, gated, {25, 12, 0, false, false}},
      {"the boss leads on", onwards, four, {11, 5, 5, false, true}},
  };
  for (const Case& c : cases) {
    const Sizes s = sizes(c.p, c.parts);
    EXPECT_EQ((std::tuple{s.normals, s.half, s.first, s.gated, s.split}),
              (std::tuple{c.want.normals, c.want.half, c.want.first, c.want.gated, c.want.split}))
        << c.what;
  }
}

TEST(PalacePost, ChaosAndMirror) {
  {
    // Two Normal rooms with right links: nothing to rewire, nothing drawn.
    Layout l;
    for (const char* f : {"entrance+R", "LR", "LR", "boss+L"}) l.rooms.push_back({.room = room(f)});
    for (size_t i = 0; i < 3; ++i) {
      l.rooms[i].link(Dir::Right) = i + 1;
      l.rooms[i + 1].link(Dir::Left) = i;
    }
    rng::Rng rng = rng::Rng::from_seed(9);
    const rng::Rng before = rng;
    const Layout kept = l;
    chaos(l, rng);
    EXPECT_EQ(rng, before);
    EXPECT_EQ(l, kept);
  }
  {
    // A room at x = 3 with left and up is imaged by the first pool room with right and up.
    Layout l;
    l.rooms.push_back({.room = room("entrance+R"), .pos = Pos{}});
    l.rooms.push_back({.room = room("L+U"), .pos = Pos{3, 2}});
    const std::vector<Room> pool = {room("R"), room("L+U"), room("R+U+drop"), room("R+U", 4), room("R+U", 5)};
    mirror(l, pool);
    ASSERT_EQ(l.rooms.size(), 3u);
    EXPECT_EQ(l.rooms[2].room, pool[3]);
    EXPECT_EQ(l.rooms[2].pos, (Pos{-3, 2}));
  }
  {
    // A right half whose rooms meet the axis at the entrance (row 0) and at a shared room above
    // it (row 1). The image beside the entrance links into it one way, the entrance's left side
    // still leading out; the left half is reached through the shared room.
    Layout l;
    const auto at = [&](const char* f, Pos p) {
      l.rooms.push_back({.room = room(f), .pos = p});
      return l.rooms.size() - 1;
    };
    const size_t entrance = at("entrance+R+U", {0, 0}), corridor = at("LR+U", {1, 0}), turn = at("L+U", {2, 0}),
                 boss = at("boss+D", {2, 1}), shared = at("LR+D", {0, 1}), above = at("L+D", {1, 1});
    const auto two = [&](size_t a, Dir d, size_t b) {
      l.rooms[a].link(d) = b;
      l.rooms[b].link(*back(d)) = a;
    };
    two(entrance, Dir::Right, corridor);
    two(corridor, Dir::Right, turn);
    two(turn, Dir::Up, boss);
    two(entrance, Dir::Up, shared);
    two(shared, Dir::Right, above);
    two(above, Dir::Down, corridor);
    const Layout half = l;
    const std::vector<Room> pool = {room("LR+U"), room("R+U"), room("D"), room("R+D")};
    mirror(l, pool);
    ASSERT_EQ(l.rooms.size(), 10u);
    const size_t beside = 6, beside_above = 9;  // the images of `corridor` and `above`
    EXPECT_EQ(l.rooms[beside].pos, (Pos{-1, 0}));
    EXPECT_EQ(l.rooms[beside_above].pos, (Pos{-1, 1}));
    EXPECT_EQ(l.rooms[beside].link(Dir::Right), std::optional<size_t>{entrance});
    EXPECT_FALSE(l.rooms[entrance].link(Dir::Left));
    EXPECT_EQ(l.rooms[shared].link(Dir::Left), std::optional<size_t>{beside_above});
    EXPECT_EQ(l.rooms[beside_above].link(Dir::Right), std::optional<size_t>{shared});
    EXPECT_EQ(l.rooms[beside_above].link(Dir::Down), std::optional<size_t>{beside});
    EXPECT_EQ(l.rooms[beside].link(Dir::Left), std::optional<size_t>{7});
    EXPECT_EQ(l.rooms[7].link(Dir::Up), std::optional<size_t>{8});
    EXPECT_TRUE(validate(l, {}));
    EXPECT_TRUE(strongly_connected(l));

    // Met at the entrance alone, the left half cannot be reached.
    Layout alone = half;
    alone.rooms.resize(shared);
    alone.rooms[entrance].room = room("entrance+R");
    alone.rooms[entrance].link(Dir::Up).reset();
    alone.rooms[corridor].room = room("LR");
    alone.rooms[corridor].link(Dir::Up).reset();
    mirror(alone, std::vector<Room>{room("LR"), room("R+U"), room("D")});
    ASSERT_EQ(alone.rooms.size(), 7u);
    EXPECT_FALSE(alone.rooms[entrance].link(Dir::Left));
    EXPECT_EQ(validate(alone, {}), std::unexpected(layout::LayoutError{layout::Unreachable{4}}));
  }
  {
    Layout empty;
    mirror(empty, std::vector<Room>{room("LR")});
    EXPECT_TRUE(empty.rooms.empty());
  }
}

// ---- Sweep over the invented palaces ----

const rooms::VanillaPool& pool() {
  static const rooms::VanillaPool p = fixture::pool();
  return p;
}

struct Palace {
  uint8_t number;
  bool boss_exits;
  bool gated;
};
constexpr Palace kSweepPalaces[] = {{1, false, false}, {5, true, false}, {7, false, true}};

GrowParams sweep_params(const Palace& p, GrowStyle s) {
  return {.length = rooms::palace_def(p.number).rooms,
          .palace = p.number,
          .style = s,
          .boss_exits_into_palace = p.boss_exits,
          .thunderbird_gates_boss = p.gated};
}

constexpr std::string_view kPhases[] = {"grow section one", "place item",        "place thunderbird", "place boss",
                                        "close before boss", "grow past boss",   "close",             "close section one",
                                        "grow section two",  "close section two"};

// Grid cells, neighbours and two-way links of one grown layout; `built` is the builder's layout
// before the style's post-step.
void check_shape(const Layout& l, const Layout& built, GrowStyle s, const std::string& where) {
  const bool grid = on_grid(s);
  std::set<Pos> cells;
  for (size_t i = 0; i < l.rooms.size(); ++i) {
    const Placed& p = l.rooms[i];
    ASSERT_EQ(p.pos.has_value(), grid) << where << " room " << i;
    if (!grid) continue;
    EXPECT_TRUE(cells.insert(*p.pos).second) << where << " room " << i << " shares a cell";
    for (Dir d : layout::kDirs) {
      const auto t = p.link(d);
      if (!t) continue;
      ASSERT_LT(*t, l.rooms.size()) << where;
      EXPECT_EQ(l.rooms[*t].cell(), p.cell() + layout::step(d)) << where << " room " << i << " " << name(d);
    }
  }
  // Chaos rewires right links of Normal rooms one-way, and Mirror's image beside the entrance
  // enters it one way (the entrance's left side leads out); everything else is linked both ways.
  const Layout& linked = s == GrowStyle::Chaos ? built : l;
  EXPECT_FALSE(linked.rooms[linked.entrance()].link(Dir::Left)) << where;
  for (size_t i = 0; i < linked.rooms.size(); ++i) {
    for (Dir d : layout::kDirs) {
      const auto t = linked.rooms[i].link(d);
      ASSERT_TRUE(!t || *t < linked.rooms.size()) << where;
      if (t && d == Dir::Right && *t == linked.entrance()) {
        EXPECT_EQ(s, GrowStyle::Mirror) << where << " room " << i;
      } else if (t && d != Dir::Drop) {
        EXPECT_EQ(linked.rooms[*t].link(*back(d)), std::optional<size_t>{i}) << where << " room " << i << " " << name(d);
      }
      if (s == GrowStyle::Chaos && l.rooms[i].link(d) != t) {
        EXPECT_EQ(d, Dir::Right) << where;
        EXPECT_EQ(l.rooms[i].room.role, Role::Normal) << where;
      }
    }
  }
  if (s == GrowStyle::Chaos) {
    EXPECT_EQ(l.rooms.size(), built.rooms.size()) << where;
    if (strongly_connected(built)) {
      EXPECT_TRUE(strongly_connected(l)) << where;
    }
  }
  if (s == GrowStyle::Mirror) {
    for (size_t i = 1; i < built.rooms.size(); ++i) {
      const Placed& p = built.rooms[i];
      EXPECT_GE(p.pos->x, 0) << where;
      if (p.pos->x == 0) {
        EXPECT_EQ(p.room.left, p.room.right) << where << " room " << i;
      }
    }
  }
}

TEST(PalaceGrow, SweepOverStylesAndPalaces) {
  constexpr uint64_t kSeeds = 30;
  std::array<size_t, 8> valid_by_style{}, drops_by_style{};
  for (const Palace& palace : kSweepPalaces) {
    const Parts parts = fixture::parts(pool(), palace.number);
    ASSERT_FALSE(parts.normals.empty());
    const layout::LayoutRules rules{0, 1, palace.gated};
    for (GrowStyle s : kGrowStyles) {
      const GrowParams p = sweep_params(palace, s);
      size_t grown = 0, valid = 0, valid_with_drop = 0;
      for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
        const std::string where = std::string(label(s)) + " palace " + std::to_string(palace.number) + " seed " +
                                  std::to_string(seed);
        rng::Rng rng = rng::Rng::from_seed(seed);
        Builder b(parts, rng);
        const auto got = grow_why(b, p);
        rng::Rng again_rng = rng::Rng::from_seed(seed);
        const auto again = grow_why(p, parts, again_rng);
        EXPECT_EQ(got, again) << where;
        EXPECT_EQ(rng, again_rng) << where;
        if (!got) {
          EXPECT_NE(std::find(std::begin(kPhases), std::end(kPhases), got.error()), std::end(kPhases)) << where;
          continue;
        }
        ++grown;
        EXPECT_EQ(got->name, label(s));
        EXPECT_EQ(got->palace, palace.number);
        check_shape(*got, b.layout(), s, where);
        if (validate(*got, rules)) {
          ++valid;
          valid_with_drop += std::any_of(got->rooms.begin(), got->rooms.end(),
                                         [](const Placed& r) { return r.link(Dir::Drop).has_value(); });
        }
      }
      RecordProperty(std::string(label(s)) + " palace " + std::to_string(palace.number),
                     std::to_string(grown) + " grown, " + std::to_string(valid) + " valid, " +
                         std::to_string(valid_with_drop) + " with a drop");
      EXPECT_GT(grown, 0u) << label(s) << " palace " << int(palace.number);
      valid_by_style[size_t(s)] += valid;
      drops_by_style[size_t(s)] += valid_with_drop;
    }
  }
  // Every style makes valid layouts, and every style that grows drop rooms makes valid ones with
  // drops (Loopy takes no drop room while it grows).
  for (GrowStyle s : kGrowStyles) {
    EXPECT_GT(valid_by_style[size_t(s)], 0u) << label(s);
    if (s != GrowStyle::Loopy) {
      EXPECT_GT(drops_by_style[size_t(s)], 0u) << label(s);
    }
  }
}

// Rooms with only left and right ways leave no way into a boss room entered from above: the
// growth stops there, and no palace without its boss comes out.
TEST(PalaceGrow, BossThatFitsNowhere) {
  const Parts parts = parts_of({"L+R", "L+R", "L+R", "L+R", "L+R", "L+R"}, "entrance+R", "boss+U");
  for (GrowStyle s : kGrowStyles) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      rng::Rng rng = rng::Rng::from_seed(seed);
      const auto got = grow_why(params(s, 4), parts, rng);
      ASSERT_FALSE(got) << label(s) << " seed " << seed;
      EXPECT_EQ(got.error(), "place boss") << label(s) << " seed " << seed;
    }
  }
}

// With the Thunderbird gating the boss, the item rooms come first, then the Thunderbird room and
// the plugs that close section one; what is grown after that lies behind the Thunderbird room,
// the boss with it. (Checked on the builder's rooms: Chaos's rewiring and Mirror's images come
// later, and validation judges those.)
TEST(PalaceGrow, ThunderbirdGatesBoss) {
  Parts parts = fixture::parts(pool(), 7);
  ASSERT_TRUE(parts.thunderbird);
  for (uint8_t p : {1, 5}) parts.items.push_back(fixture::parts(pool(), p).items.at(0));
  // Section one keeps three exits open for two item rooms and the Thunderbird: its first room
  // must branch three ways, which no invented room does.
  parts.normals.push_back(room("LRUD", 0x7100));
  for (GrowStyle s : kGrowStyles) {
    size_t grown = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      rng::Rng rng = rng::Rng::from_seed(seed);
      Builder b(parts, rng);
      if (!grow_why(b, sweep_params({7, false, true}, s))) continue;
      ++grown;
      const Layout built = b.layout();
      const std::string where = std::string(label(s)) + " seed " + std::to_string(seed);
      const size_t bird = *layout::first_of(built.rooms, Role::Thunderbird);
      const size_t boss = *built.boss();
      EXPECT_EQ(built.all(Role::Item).size(), 2u) << where;
      for (size_t i : built.all(Role::Item)) EXPECT_LT(i, bird) << where;
      const auto around = built.reachable_from(built.entrance(), bird);
      const auto behind = std::find(around.begin() + bird + 1, around.end(), false) - around.begin();
      EXPECT_GT(boss, size_t(behind)) << where;
      for (size_t i = size_t(behind); i < built.rooms.size(); ++i) EXPECT_FALSE(around[i]) << where << " room " << i;
    }
    EXPECT_GT(grown, 0u) << label(s);
  }
}

}  // namespace
}  // namespace vl_rando::palaces::gen
