#pragma once
// Room admission: at most two peers per room, counting admissions still waiting for an identifier.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_signal {

using SocketAddr = boost::asio::ip::tcp::endpoint;

inline constexpr size_t kPeersPerRoom = 2;
inline constexpr uint64_t kPendingMs = 9999;  // a pending admission older than this no longer counts
inline constexpr size_t kMaxRoomKey = 64;

enum class Reject : uint8_t { BadRoom, RoomFull };
std::string_view reject_name(Reject r);

// "127.0.0.1:80" or "[::1]:80".
std::string addr_text(const SocketAddr& a);

// The room key of a request path: leading "/" skipped, cut at "?" or "#", 1-64 of A-Z a-z 0-9 - _.
std::optional<std::string> room_from_path(std::optional<std::string_view> path);

// A connection's own key, given by the server to each connection it serves and shared by no
// other, whatever their addresses: one client can reach several local addresses of a server on
// the wildcard from one source address and port.
using ConnectionId = uint64_t;

struct PendingAdmission {
  std::string room;
  uint64_t since_ms = 0;
};

struct RoomTable {
  std::map<std::string, std::vector<std::string>> rooms;
  std::map<ConnectionId, PendingAdmission> pending;
  std::map<std::string, std::string> peer_room;

  std::expected<std::string, Reject> try_admit(ConnectionId conn, std::optional<std::string_view> path,
                                               uint64_t now_ms);
  // The room of the connection's admission, now counted as a member; nothing when none waits for it.
  std::optional<std::string> on_id_assigned(ConnectionId conn, const std::string& id);
  // Drops the admission of a connection that can no longer join: its room, nothing when none waits.
  std::optional<std::string> release(ConnectionId conn);
  // The room and the number of peers left in it.
  std::optional<std::pair<std::string, size_t>> on_peer_left(const std::string& id);
};

}  // namespace vl_signal
