// What stays of each written palace: a record per room for later passes and the world update,
// and the palace's lines in the spoiler.
#include <fmt/format.h>

#include <algorithm>

#include "vl_rando/palaces.hpp"

namespace vl_rando::palaces {

// Entry j of the result describes l.rooms[j], and spoil relies on that when it turns a link's room
// index into a map number. A written room is matched by palace and layout index together, because
// write_group can return the rooms of several layouts in one list and the index starts again at 0
// in each layout.
std::vector<RoomInfo> room_records(const Layout& l, uint8_t palace, std::span<const write::WrittenRoom> written) {
  std::vector<RoomInfo> out;
  out.reserve(l.rooms.size());
  for (size_t j = 0; j < l.rooms.size(); ++j) {
    const layout::Placed& p = l.rooms[j];
    const Room& r = p.room;
    const auto w = std::find_if(written.begin(), written.end(),
                                [&](const write::WrittenRoom& w) { return w.palace == palace && w.index == j; });
    RoomInfo info;
    info.scene_addr = w != written.end() ? w->scene : r.sideview_ptr;
    // write_group looks for an extra byte in the scenes of other roles too, where it may be a key,
    // so the offset is passed on for Item rooms alone.
    if (r.role == Role::Item && w != written.end()) info.item_offset = w->item_offset;
    info.enemy_addr = r.enemy_ptr;
    info.from_palace = r.palace;
    info.from_room = r.room;
    info.role = uint8_t(r.role);
    info.bank = rooms::tables(r.group).bank;
    // Slot 0 is also a real slot, so a 0 here means something only after assign_maps has run.
    info.map = p.map.value_or(0);
    out.push_back(info);
  }
  return out;
}

void spoil(spoiler::Spoiler& s, const Layout& l, std::span<const RoomInfo> records, uint8_t palace) {
  std::string items;
  for (const RoomInfo& r : records) {
    if (Role(r.role) != Role::Item) continue;
    items += fmt::format("{}map {}", items.empty() ? "" : ", ", r.map);
  }
  s.line(kSpoilerSection, fmt::format("Palace {}: {} rooms, style {}{}, item rooms: {}", palace, l.rooms.size(), l.name,
                                      l.boss_exits_into_palace ? ", boss room continues" : "",
                                      items.empty() ? "none" : items));
  for (size_t j = 0; j < l.rooms.size() && j < records.size(); ++j) {
    const RoomInfo& r = records[j];
    const auto to = [&](layout::Dir d) -> std::string {
      const auto t = l.rooms[j].link(d);
      // Links hold layout indices, while the spoiler shows map numbers. A missing link, or a
      // target without a record, prints as "-".
      return t && *t < records.size() ? fmt::format("{}", records[*t].map) : "-";
    };
    s.line(kSpoilerSection,
           fmt::format("  P{} map {:2} {:<9} from P{} map {:2}  L {} R {} U {} D {} drop {}", palace, r.map,
                       rooms::name(Role(r.role)), r.from_palace, r.from_room, to(layout::Dir::Left),
                       to(layout::Dir::Right), to(layout::Dir::Up), to(layout::Dir::Down), to(layout::Dir::Drop)));
  }
}

PalaceInfo palace_info(const Layout& l, std::vector<RoomInfo> records, uint8_t palace) {
  uint16_t needs = 0;
  // A palace needs whatever at least one of its rooms needs: one room with 0x02 and another with
  // 0x04 give 0x06, listed as "jump" and "fairy".
  for (const layout::Placed& p : l.rooms) needs |= p.room.needs.mask;
  PalaceInfo info;
  info.style_label = l.name;
  info.rooms = std::move(records);
  for (std::string_view n : rooms::Needs{needs}.names()) info.needs.emplace_back(n);
  info.palace = palace;
  info.boss_exits = l.boss_exits_into_palace;
  return info;
}

}  // namespace vl_rando::palaces
