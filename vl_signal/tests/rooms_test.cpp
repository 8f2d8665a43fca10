/*
 * Checks how a room key is cut from a request path and how a RoomTable counts the places in a
 * room, with no sockets: the tests pass connection numbers and times in milliseconds by hand. A
 * connection enters through try_admit as a pending entry, then on_id_assigned turns it into a
 * member known by its peer id, or release or expiry drops it. Pending entries and members share
 * the two places of a room, so a place must come back by whichever way its holder goes. The tests
 * also read the table's maps directly, to catch entries left behind.
 */
#include "vl_signal/rooms.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vl_signal {
namespace {

SocketAddr addr(uint16_t port) { return {boost::asio::ip::make_address("127.0.0.1"), port}; }

// The key is what follows the leading slashes, up to the first '?' or '#', whichever comes first.
// It must be 1 to 64 characters long; a dot, a percent sign or a further slash makes the whole
// path invalid instead of being cut off.
TEST(RoomFromPath, Keys) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"/vl-abc", "vl-abc"},
      {"//vl-abc", "vl-abc"},
      {"/vl-abc?x=1#y", "vl-abc"},
      {"/vl-abc#y?x", "vl-abc"},
      {"/abc", "abc"},
      {"/", std::nullopt},
      {std::nullopt, std::nullopt},
      {"/?x", std::nullopt},
      {"/" + std::string(64, 'k'), std::string(64, 'k')},
      {"/" + std::string(65, 'k'), std::nullopt},
      {"/vl-a.b", std::nullopt},
      {"/vl-a%20b", std::nullopt},
      {"/vl-abc/x", std::nullopt},
  };
  for (const auto& c : cases) {
    // This view borrows the text of c.path, so it must not outlive the case; a case without a path
    // passes nullopt on.
    std::optional<std::string_view> path;
    if (c.path) path = *c.path;
    EXPECT_EQ(room_from_path(path), c.key) << c.path.value_or("<none>");
  }
}

TEST(RoomTable, PendingAdmissionsFillTheRoomUntilTheyExpire) {
  struct Step {
    ConnectionId conn;
    std::string path;
    uint64_t now;
    std::optional<Reject> want;  // nullopt: admitted
  };
  // The steps share one table, so their order matters. Connection 3 is refused at 20 and gets into
  // another room at 30. At 20001 the entry of connection 5, made at 10000, is 10001 ms old and no
  // longer counts.
  const std::vector<Step> steps = {
      {1, "/vl-r", 0, std::nullopt},
      {2, "/vl-r", 10, std::nullopt},
      {3, "/vl-r", 20, Reject::RoomFull},
      {3, "/vl-other", 30, std::nullopt},
      {4, "/bad.key", 40, Reject::BadRoom},
      {5, "/vl-r", 9999, Reject::RoomFull},      // connection 1 exactly 9999 ms old: still counts
      {5, "/vl-r", 10000, std::nullopt},         // 1 expires, 2 (9990 ms) still counts
      {6, "/vl-r", 10000, Reject::RoomFull},     // 5 took the freed slot
      {7, "/vl-r", 20001, std::nullopt},         // everything older expired
  };
  RoomTable t;
  for (const auto& s : steps) {
    auto r = t.try_admit(s.conn, s.path, s.now);
    if (s.want)
      EXPECT_EQ(r, std::unexpected(*s.want)) << "connection " << s.conn << " at " << s.now;
    else
      EXPECT_TRUE(r) << "connection " << s.conn << " at " << s.now;
  }
}

TEST(RoomTable, ExpiryThreshold) {
  for (auto [age, counts] : std::vector<std::pair<uint64_t, bool>>{{9999, true}, {10000, false}}) {
    RoomTable t;
    ASSERT_TRUE(t.try_admit(1, "/vl-r", 100));
    ASSERT_TRUE(t.try_admit(2, "/vl-r", 100));
    // Both places were taken at 100, so a third try at 10099 is refused and one at 10100 gets in.
    EXPECT_EQ(t.try_admit(3, "/vl-r", 100 + age).has_value(), !counts) << "age " << age;
  }
  RoomTable t;
  // The clock goes back from 500 to 100 here. A plain unsigned difference would wrap to a huge age
  // and expire connection 1, which the count of two entries would show.
  ASSERT_TRUE(t.try_admit(1, "/vl-r", 500));
  EXPECT_TRUE(t.try_admit(2, "/vl-x", 100)) << "a clock behind the entry counts as age 0";
  EXPECT_EQ(t.pending.size(), 2u);
}

// Once assigned, a place is tied to the peer id and no longer to the connection or the clock. A
// departure returns the room and how many members remain.
TEST(RoomTable, AssignedPeersAndDepartures) {
  RoomTable t;
  ASSERT_TRUE(t.try_admit(1, "/vl-r", 0));
  ASSERT_TRUE(t.try_admit(2, "/vl-r", 0));
  EXPECT_EQ(t.on_id_assigned(1, "a"), "vl-r");
  EXPECT_EQ(t.on_id_assigned(2, "b"), "vl-r");
  EXPECT_EQ(t.on_id_assigned(9, "z"), std::nullopt);
  EXPECT_TRUE(t.pending.empty());
  EXPECT_EQ(t.try_admit(3, "/vl-r", 50000), std::unexpected(Reject::RoomFull)) << "assigned peers never expire";

  EXPECT_EQ(t.on_peer_left("a"), (std::pair<std::string, size_t>{"vl-r", 1}));
  EXPECT_EQ(t.on_peer_left("a"), std::nullopt) << "second departure";
  EXPECT_EQ(t.on_peer_left("z"), std::nullopt);
  EXPECT_EQ(t.on_peer_left("b"), (std::pair<std::string, size_t>{"vl-r", 0}));
  // The last departure removes the room itself, not just its members, so closed rooms do not pile
  // up in the map.
  EXPECT_TRUE(t.rooms.empty());
  EXPECT_TRUE(t.peer_room.empty());
  EXPECT_TRUE(t.try_admit(4, "/vl-r", 50001));
  EXPECT_TRUE(t.try_admit(5, "/vl-r", 50002));
}

// Each connection is counted in the room it asked for. The server keys the table by connection,
// so two upgrades from one source address and port (one to each of two local addresses of a
// server on the wildcard) are two admissions that never meet.
TEST(RoomTable, EachAdmissionIsAssignedToItsOwnConnection) {
  struct Case {
    std::string name;
    std::vector<std::pair<ConnectionId, std::string>> admits;
    std::vector<std::pair<ConnectionId, std::optional<std::string>>> assigns;  // the room returned
    std::map<std::string, std::vector<std::string>> rooms;
  };
  const std::vector<Case> cases = {
      {"one endpoint, two rooms",
       {{1, "/vl-v"}, {2, "/vl-j"}},
       {{1, "vl-v"}, {2, "vl-j"}},
       {{"vl-v", {"peer1"}}, {"vl-j", {"peer2"}}}},
      {"one endpoint, two rooms, the later assigned first",
       {{1, "/vl-v"}, {2, "/vl-j"}},
       {{2, "vl-j"}, {1, "vl-v"}},
       {{"vl-v", {"peer1"}}, {"vl-j", {"peer2"}}}},
      {"assigned twice", {{1, "/vl-v"}}, {{1, "vl-v"}, {1, std::nullopt}}, {{"vl-v", {"peer1"}}}},
      {"never admitted", {{1, "/vl-v"}}, {{2, std::nullopt}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomTable t;
    for (const auto& [conn, path] : c.admits) ASSERT_TRUE(t.try_admit(conn, path, 0));
    // Peer ids are made from the connection number, so the expected rooms are the same in
    // whichever order the assignments come.
    for (const auto& [conn, room] : c.assigns)
      EXPECT_EQ(t.on_id_assigned(conn, fmt::format("peer{}", conn)), room) << "connection " << conn;
    EXPECT_EQ(t.rooms, c.rooms);
  }
  // Each room counts its own connection alone: V takes one more peer and is then full.
  RoomTable t;
  ASSERT_TRUE(t.try_admit(1, "/vl-v", 0));
  ASSERT_TRUE(t.try_admit(2, "/vl-j", 0));
  ASSERT_EQ(t.on_id_assigned(1, "a"), "vl-v");
  EXPECT_TRUE(t.try_admit(3, "/vl-v", 1));
  // Member "a" and the pending connection 3 fill the room.
  EXPECT_EQ(t.try_admit(4, "/vl-v", 2), std::unexpected(Reject::RoomFull));
}

// An admission whose connection can no longer join gives its place back at once, long before it
// would expire; a member's connection has no admission left to give back.
TEST(RoomTable, AReleasedAdmissionFreesItsPlaceAtOnce) {
  RoomTable t;
  ASSERT_TRUE(t.try_admit(1, "/vl-r", 0));
  ASSERT_TRUE(t.try_admit(2, "/vl-r", 0));
  ASSERT_EQ(t.try_admit(3, "/vl-r", 1), std::unexpected(Reject::RoomFull));
  EXPECT_EQ(t.release(1), "vl-r");
  EXPECT_EQ(t.release(1), std::nullopt) << "released twice";
  EXPECT_EQ(t.release(9), std::nullopt) << "never admitted";
  EXPECT_EQ(t.on_id_assigned(1, "late"), std::nullopt) << "a released admission joined";
  EXPECT_TRUE(t.try_admit(3, "/vl-r", 2));

  ASSERT_EQ(t.on_id_assigned(2, "b"), "vl-r");
  EXPECT_EQ(t.release(2), std::nullopt) << "a member's connection";
  // Member "b" and connection 3, still pending, hold both places; had release(2) freed the
  // member's place, connection 4 would get in.
  EXPECT_EQ(t.try_admit(4, "/vl-r", 3), std::unexpected(Reject::RoomFull));
  EXPECT_EQ(t.rooms, (std::map<std::string, std::vector<std::string>>{{"vl-r", {"b"}}}));
  EXPECT_EQ(t.pending.size(), 1u);
}

// A connection holds at most one pending entry: the second admission moves it from vl-a to vl-b,
// so the id goes to the later room.
TEST(RoomTable, SameConnectionReplacesItsPendingEntry) {
  RoomTable t;
  ASSERT_TRUE(t.try_admit(1, "/vl-a", 0));
  ASSERT_TRUE(t.try_admit(1, "/vl-b", 5));
  EXPECT_EQ(t.pending.size(), 1u);
  EXPECT_EQ(t.on_id_assigned(1, "p"), "vl-b");
}

TEST(AddrText, Forms) {
  EXPECT_EQ(addr_text(addr(80)), "127.0.0.1:80");
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(addr_text({boost::asio::ip::make_address("::1"), 3536}), "[::1]:3536");
}

}  // namespace
}  // namespace vl_signal
