#include "vl_signal/rooms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl_signal {
namespace {

SocketAddr addr(uint16_t port) { return {boost::asio::ip::make_address("127.0.0.1"), port}; }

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
    std::optional<std::string_view> path;
    if (c.path) path = *c.path;
    EXPECT_EQ(room_from_path(path), c.key) << c.path.value_or("<none>");
  }
}

TEST(RoomTable, PendingAdmissionsFillTheRoomUntilTheyExpire) {
  struct Step {
    uint16_t port;
    std::string path;
    uint64_t now;
    std::optional<Reject> want;  // nullopt: admitted
  };
  const std::vector<Step> steps = {
      {1, "/vl-r", 0, std::nullopt},
      {2, "/vl-r", 10, std::nullopt},
      {3, "/vl-r", 20, Reject::RoomFull},
      {3, "/vl-other", 30, std::nullopt},
      {4, "/bad.key", 40, Reject::BadRoom},
      {5, "/vl-r", 9999, Reject::RoomFull},      // port 1 exactly 9999 ms old: still counts
      {5, "/vl-r", 10000, std::nullopt},         // port 1 expires, port 2 (9990 ms) still counts
      {6, "/vl-r", 10000, Reject::RoomFull},     // port 5 took the freed slot
      {7, "/vl-r", 20001, std::nullopt},         // everything older expired
  };
  RoomTable t;
  for (const auto& s : steps) {
    auto r = t.try_admit(addr(s.port), s.path, s.now);
    if (s.want)
      EXPECT_EQ(r, std::unexpected(*s.want)) << "port " << s.port << " at " << s.now;
    else
      EXPECT_TRUE(r) << "port " << s.port << " at " << s.now;
  }
}

TEST(RoomTable, ExpiryThreshold) {
  for (auto [age, counts] : std::vector<std::pair<uint64_t, bool>>{{9999, true}, {10000, false}}) {
    RoomTable t;
    ASSERT_TRUE(t.try_admit(addr(1), "/vl-r", 100));
    ASSERT_TRUE(t.try_admit(addr(2), "/vl-r", 100));
    EXPECT_EQ(t.try_admit(addr(3), "/vl-r", 100 + age).has_value(), !counts) << "age " << age;
  }
  RoomTable t;
  ASSERT_TRUE(t.try_admit(addr(1), "/vl-r", 500));
  EXPECT_TRUE(t.try_admit(addr(2), "/vl-x", 100)) << "a clock behind the entry counts as age 0";
  EXPECT_EQ(t.pending.size(), 2u);
}

TEST(RoomTable, AssignedPeersAndDepartures) {
  RoomTable t;
  ASSERT_TRUE(t.try_admit(addr(1), "/vl-r", 0));
  ASSERT_TRUE(t.try_admit(addr(2), "/vl-r", 0));
  EXPECT_EQ(t.on_id_assigned(addr(1), "a"), "vl-r");
  EXPECT_EQ(t.on_id_assigned(addr(2), "b"), "vl-r");
  EXPECT_EQ(t.on_id_assigned(addr(9), "z"), std::nullopt);
  EXPECT_TRUE(t.pending.empty());
  EXPECT_EQ(t.try_admit(addr(3), "/vl-r", 50000), std::unexpected(Reject::RoomFull)) << "assigned peers never expire";

  EXPECT_EQ(t.on_peer_left("a"), (std::pair<std::string, size_t>{"vl-r", 1}));
  EXPECT_EQ(t.on_peer_left("a"), std::nullopt) << "second departure";
  EXPECT_EQ(t.on_peer_left("z"), std::nullopt);
  EXPECT_EQ(t.on_peer_left("b"), (std::pair<std::string, size_t>{"vl-r", 0}));
  EXPECT_TRUE(t.rooms.empty());
  EXPECT_TRUE(t.peer_room.empty());
  EXPECT_TRUE(t.try_admit(addr(4), "/vl-r", 50001));
  EXPECT_TRUE(t.try_admit(addr(5), "/vl-r", 50002));
}

TEST(RoomTable, SameAddressReplacesItsPendingEntry) {
  RoomTable t;
  ASSERT_TRUE(t.try_admit(addr(1), "/vl-a", 0));
  ASSERT_TRUE(t.try_admit(addr(1), "/vl-b", 5));
  EXPECT_EQ(t.pending.size(), 1u);
  EXPECT_EQ(t.on_id_assigned(addr(1), "p"), "vl-b");
}

TEST(AddrText, Forms) {
  EXPECT_EQ(addr_text(addr(80)), "127.0.0.1:80");
  EXPECT_EQ(addr_text({boost::asio::ip::make_address("::1"), 3536}), "[::1]:3536");
}

}  // namespace
}  // namespace vl_signal
