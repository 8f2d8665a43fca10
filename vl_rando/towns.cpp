/*
 * Applies two optional changes to the towns. set_kasuto_requirement writes the container count to
 * the ROM at once, but its dialog digit goes into the shared text table, so text::flush has to run
 * afterwards. shorten_wizards lets find_shortcuts finish reading the exit tables before it writes
 * the new links. apply runs each step by its flag, logs and skips the error kinds it can live
 * with, and returns the others.
 */
#include "vl_rando/towns.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vl_rando::towns {

namespace {

constexpr uint8_t kFirstWizardRoom = 36, kLastWizardRoom = 46;
constexpr uint8_t kKeptPartner = 45;  // its table-B partner keeps its exit
// Rooms 36 to 46 are 11 rooms and find_shortcuts yields at most one entry for each, so a full
// count means no room was missed.
constexpr size_t kShortcuts = 11;
constexpr uint8_t kFirstTarget = 1, kLastTarget = 24;

bool is_exit(uint8_t b) { return b != 0 && b < 0xFC; }
// The low two bits are the slot: 149 = 37 * 4 + 1 is room 37, slot 1.
uint8_t room_of(uint8_t b) { return uint8_t(b >> 2); }

Result<std::array<uint8_t, 4>> exits(const rom::Rom& rom, uint16_t table, uint8_t room) {
  std::array<uint8_t, 4> out{};
  for (uint8_t k = 0; k < 4; ++k) {
    auto b = rom.read_cpu(kBank, uint16_t(table + 4 * room + k));
    if (!b) return std::unexpected(RandoError(b.error()));
    out[k] = *b;
  }
  return out;
}

Result<void> write_byte(rom::Rom& rom, uint16_t addr, uint8_t value) {
  const uint8_t b[1] = {value};
  if (auto w = rom.write_cpu(kBank, addr, b); !w) return std::unexpected(RandoError(w.error()));
  return {};
}

}  // namespace

Result<void> set_kasuto_requirement(Ctx& ctx, uint8_t count) {
  if (count < 1 || count > 8)
    return std::unexpected(RandoError(RandoError::Kind::Ownership, fmt::format("bad container count {}", count)));
  auto now = ctx.rom.read_cpu(7, kKasutoThreshold);
  if (!now) return std::unexpected(RandoError(now.error()));
  // After a successful call the byte holds the new count, so a second call fails here unless that
  // count was 7.
  if (*now != 7)
    return std::unexpected(
        RandoError::rom(fmt::format("New Kasuto threshold at ${:04X} is {}, expected 7", kKasutoThreshold, *now)));
  auto table = text::table(ctx);
  if (!table) return std::unexpected(std::move(table.error()));
  text::TextTable& t = **table;
  const text::Message before = t.messages[kKasutoMessage];
  // An earlier change may already have set the flag, so the rollback below restores it rather than
  // clearing it.
  const bool was_dirty = t.dirty;
  text::Message line = before;
  auto digit =
      std::find_if(line.begin(), line.end(), [](uint8_t b) { return b >= text::kDigit0 && b <= text::kDigit0 + 9; });
  if (digit == line.end()) return std::unexpected(RandoError(RandoError::Kind::Text, "New Kasuto line has no digit"));
  *digit = uint8_t(text::kDigit0 + count);
  if (auto set = t.set_bytes(kKasutoMessage, line); !set) return set;
  const uint8_t b[1] = {count};
  if (auto w = ctx.rom.write_cpu(7, kKasutoThreshold, b); !w) {
    // The dialog must not state a count the game does not ask for.
    t.messages[kKasutoMessage] = before;
    t.dirty = was_dirty;
    return std::unexpected(RandoError(w.error()));
  }
  ctx.state.kasuto_containers = count;
  return {};
}

Result<std::vector<Shortcut>> find_shortcuts(const rom::Rom& rom) {
  std::vector<Shortcut> out;
  for (uint8_t i = kFirstWizardRoom; i <= kLastWizardRoom; ++i) {
    auto a = exits(rom, kTableA, i);
    if (!a) return std::unexpected(std::move(a.error()));
    const uint8_t r = room_of((*a)[0]);
    if (r == i) continue;
    auto ra = exits(rom, kTableA, r);
    if (!ra) return std::unexpected(std::move(ra.error()));
    auto rb = exits(rom, kTableB, r);
    if (!rb) return std::unexpected(std::move(rb.error()));
    // Needs no is_exit test: rooms 36 to 46 take the bytes 144 to 187, clear of the values that
    // are no exits.
    const auto to_i = [&](uint8_t b) { return room_of(b) == i; };
    // Room r qualifies as the stop to cut out only if one of its exits, in either table, leads
    // back to room i.
    if (std::none_of(ra->begin(), ra->end(), to_i) && std::none_of(rb->begin(), rb->end(), to_i)) continue;
    for (uint8_t t = kFirstTarget; t <= kLastTarget; ++t) {
      auto row = exits(rom, kTableB, t);
      if (!row) return std::unexpected(std::move(row.error()));
      // Here r can be 0 or 63, which the bytes that are no exits would match too, hence the
      // is_exit test.
      auto hit = std::find_if(row->begin(), row->end(), [&](uint8_t b) { return is_exit(b) && room_of(b) == r; });
      if (hit == row->end()) continue;
      out.push_back({i, t, uint8_t(hit - row->begin())});
      break;
    }
  }
  return out;
}

Result<size_t> shorten_wizards(rom::Rom& rom) {
  auto found = find_shortcuts(rom);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->size() != kShortcuts)
    return std::unexpected(
        RandoError::rom(fmt::format("town tables look unusual: only {} wizard shortcuts found", found->size())));
  // For room 36, target 5 and slot 2, the table-B byte at 0x8817 + 22 becomes 144 and the table-A
  // byte at 0x871B + 144 becomes 22, so the two lead to each other directly.
  for (const Shortcut& s : *found) {
    if (s.room != kKeptPartner)
      if (auto w = write_byte(rom, uint16_t(kTableB + 4 * s.target + s.slot), uint8_t(s.room * 4)); !w)
        return std::unexpected(std::move(w.error()));
    if (auto w = write_byte(rom, uint16_t(kTableA + 4 * s.room), uint8_t(s.target * 4 + s.slot)); !w)
      return std::unexpected(std::move(w.error()));
  }
  return kShortcuts;
}

Result<void> apply(Ctx& ctx) {
  const flags::TownFlags& f = ctx.flags.towns;
  if (f.randomize_new_kasuto_jar_requirements) {
    // Drawn before the ROM is checked, so a skipped step uses up the same draw as a successful
    // one.
    const uint8_t count = uint8_t(ctx.rng.index(3) + 5);
    if (auto done = set_kasuto_requirement(ctx, count); done) {
      ctx.spoiler.line("Towns", fmt::format("New Kasuto basement: {} magic containers", count));
    } else if (done.error().kind == RandoError::Kind::Rom || done.error().kind == RandoError::Kind::Text) {
      ctx.log(fmt::format("towns: New Kasuto requirement skipped: {}", done.error().message()));
    } else {
      return done;
    }
  }
  if (f.shorten_wizards) {
    if (auto n = shorten_wizards(ctx.rom); n) {
      ctx.spoiler.line("Towns", fmt::format("Shorter wizard visits: {} rooms rewired", *n));
    } else if (n.error().kind == RandoError::Kind::Rom) {
      ctx.log(fmt::format("towns: wizard shortcuts skipped: {}", n.error().message()));
    } else {
      return std::unexpected(std::move(n.error()));
    }
  }
  return {};
}

}  // namespace vl_rando::towns
