/*
 * Keeps a room's places in two stages. try_admit reserves one in pending, then on_id_assigned
 * turns it into a membership or release gives it up; on_peer_left ends a membership. peer_room
 * mirrors rooms by peer id, so both must change together. The table has no lock, so callers must
 * serialise their calls.
 */
#include "vl_signal/rooms.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vl_signal {

namespace {

bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string_view reject_name(Reject r) { return r == Reject::BadRoom ? "BadRoom" : "RoomFull"; }

std::string addr_text(const SocketAddr& a) {
  if (a.address().is_v6()) return fmt::format("[{}]:{}", a.address().to_string(), a.port());
  return fmt::format("{}:{}", a.address().to_string(), a.port());
}

std::optional<std::string> room_from_path(std::optional<std::string_view> path) {
  std::string_view p = path.value_or("");
  while (p.starts_with('/')) p.remove_prefix(1);
  // Cutting before the checks keeps a query out of the length limit: "/vl-abc?x=1" gives "vl-abc".
  // A later "/" or a "%" fails key_char, so "/a/b" is refused and nothing is percent-decoded.
  if (size_t cut = p.find_first_of("?#"); cut != std::string_view::npos) p = p.substr(0, cut);
  if (p.empty() || p.size() > kMaxRoomKey || !std::all_of(p.begin(), p.end(), key_char)) return std::nullopt;
  return std::string(p);
}

std::expected<std::string, Reject> RoomTable::try_admit(ConnectionId conn, std::optional<std::string_view> path,
                                                        uint64_t now_ms) {
  // Expired admissions are swept only here, before the count, so they can't keep a newcomer out.
  std::erase_if(pending, [&](const auto& entry) {
    uint64_t since = entry.second.since_ms;
    // A now_ms earlier than since counts as age 0; the unsigned subtraction would otherwise wrap
    // and expire a fresh admission. Age 9999 stays, 10000 goes.
    return (now_ms > since ? now_ms - since : 0) > kPendingMs;
  });
  auto key = room_from_path(path);
  if (!key) return std::unexpected(Reject::BadRoom);
  auto room = rooms.find(*key);
  size_t members = room == rooms.end() ? 0 : room->second.size();
  size_t waiting = std::count_if(pending.begin(), pending.end(), [&](const auto& e) { return e.second.room == *key; });
  // One member and one waiting admission already make 2, so a third connection gets RoomFull
  // before either handshake result is known.
  if (members + waiting >= kPeersPerRoom) return std::unexpected(Reject::RoomFull);
  pending[conn] = PendingAdmission{*key, now_ms};
  return *key;
}

std::optional<std::string> RoomTable::on_id_assigned(ConnectionId conn, const std::string& id) {
  // Taking the entry out of pending as the member is added keeps the room's total unchanged. If
  // the entry was swept, nothing is recorded.
  auto key = release(conn);
  if (!key) return std::nullopt;
  rooms[*key].push_back(id);
  peer_room[id] = *key;
  return key;
}

std::optional<std::string> RoomTable::release(ConnectionId conn) {
  auto it = pending.find(conn);
  if (it == pending.end()) return std::nullopt;
  std::string key = std::move(it->second.room);
  pending.erase(it);
  return key;
}

std::optional<std::pair<std::string, size_t>> RoomTable::on_peer_left(const std::string& id) {
  // A second call for the same id finds nothing and changes nothing.
  auto it = peer_room.find(id);
  if (it == peer_room.end()) return std::nullopt;
  std::string key = std::move(it->second);
  peer_room.erase(it);
  size_t remaining = 0;
  if (auto room = rooms.find(key); room != rooms.end()) {
    std::erase(room->second, id);
    remaining = room->second.size();
    // Empty rooms are erased, so the map grows only with rooms in use; try_admit reads a missing
    // room as 0 members.
    if (remaining == 0) rooms.erase(room);
  }
  return std::pair{std::move(key), remaining};
}

}  // namespace vl_signal
