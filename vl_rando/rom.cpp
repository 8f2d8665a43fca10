/*
 * Holds the PRG and CHR bytes of the ROM and records which writer last changed each byte. Writes
 * check their range, copy the bytes and then claim them; the claim compares old and new owner and
 * records a conflict unless the allowance table permits that pair in that order. Free space comes
 * from one fixed table, which fills the pools that alloc_vanilla hands out and also serves the
 * ownership queries. Addresses arrive as bank plus CPU address and become PRG offsets in
 * cpu_offset, where $C000 and up means the last bank of the current ROM.
 */
#include "vl_rando/rom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "vl_base/fatal.hpp"
#include "vl_base/text.hpp"

namespace vl_rando::rom {

namespace {

using vl_base::text::hex0x;
using K = Owner::Kind;

// Both sizes include the CHR part: 0x40000 - 0x20000 leaves 128 KiB of PRG, and 0x60000 - 0x20000
// leaves 256 KiB.
constexpr size_t kBody128 = 0x40000;
constexpr size_t kBody256 = 0x60000;
constexpr size_t kChrSize = 0x20000;
constexpr uint8_t kFixedBank = 7;  // the fixed bank of the 128 KiB layout

constexpr std::string_view kRoomPad = "palace room data padding";
constexpr std::string_view kGpPad = "Great Palace room data padding";
constexpr std::string_view kTrampoline = "knockback trampoline";
constexpr std::string_view kPadding = "fixed-bank padding between two routines";

// Starts are inclusive, ends exclusive, both as CPU addresses. The single reserved bytes at $D3BB
// and $D3BE split the padding around them on purpose: shared spans on either side do not touch, so
// they are not merged and no allocation can run across a hook byte.
constexpr FreeRange kFreeRanges[] = {
    {K::Shared, "", "bank 0 padding after the overworld code and tables, up to the reset stub", 0, 0xAA40, 0xBF70},
    {K::Shared, "", kPadding, 7, 0xD39A, 0xD3BB},
    {K::Reserved, kHookBytesOwner, "the level-up gate hook's free byte (the game program hooks it)", 7, 0xD3BB,
     0xD3BC},
    {K::Shared, "", kPadding, 7, 0xD3BC, 0xD3BE},
    {K::Reserved, kHookBytesOwner, "the jump rule hook's free byte (the game program hooks it)", 7, 0xD3BE, 0xD3BF},
    {K::Shared, "", kPadding, 7, 0xD3BF, 0xD3CA},
    {K::Shared, "", "fixed-bank padding before the bank-switch helpers", 7, 0xFEAA, 0xFED0},
    {K::Reserved, "asm_features", "knockback trampoline (bank 0 goes on to call the handler)", 0, 0xBFEC, 0xBFF9},
    {K::Reserved, "asm_features", kTrampoline, 1, 0xBFEC, 0xBFF2},
    {K::Reserved, "asm_features", kTrampoline, 2, 0xBFEC, 0xBFF2},
    {K::Reserved, "asm_features", kTrampoline, 3, 0xBFEC, 0xBFF2},
    {K::Reserved, "asm_features", kTrampoline, 4, 0xBFEC, 0xBFF2},
    {K::Reserved, "asm_features", kTrampoline, 5, 0xBFEC, 0xBFF2},
    {K::Reserved, "asm_features", kTrampoline, 6, 0xBFEC, 0xBFF2},
    {K::Reserved, "overworld", "West Realm map at $B470, Death Mountain map at $B9F0", 1, 0xB470, 0xBF70},
    {K::Reserved, "overworld", "East Realm map at $B470, Maze Island map at $B9F0", 2, 0xB470, 0xBF70},
    {K::Pool, "hints", "last 64 bytes of the bank 4 padding before $A000", 4, 0x9FC0, 0xA000},
    {K::Pool, "hints", "bank 5 padding before the Great Palace palette at $BF60", 5, 0xBF20, 0xBF60},
    {K::Reserved, "palaces", kRoomPad, 4, 0x83DC, 0x8409},
    {K::Reserved, "palaces", kRoomPad, 4, 0x84F0, 0x8500},
    {K::Reserved, "palaces", kRoomPad, 4, 0x870E, 0x871B},
    {K::Reserved, "palaces", kRoomPad, 4, 0x8817, 0x88A0},
    {K::Reserved, "palaces", kRoomPad, 4, 0x8EC3, 0x8FB7},
    {K::Reserved, "palaces", "palace room data padding (the last 64 bytes go to hints)", 4, 0x9EE0, 0x9FC0},
    {K::Reserved, "palaces", kRoomPad, 4, 0xA1E3, 0xA1F8},
    {K::Reserved, "palaces", kRoomPad, 4, 0xA3FB, 0xA440},
    {K::Reserved, "palaces", kRoomPad, 4, 0xA539, 0xA610},
    {K::Reserved, "palaces", kRoomPad, 4, 0xA765, 0xA7AB},
    {K::Reserved, "palaces", kGpPad, 5, 0x84C2, 0x84D0},
    {K::Reserved, "palaces", kGpPad, 5, 0x84E0, 0x84F0},
    {K::Reserved, "palaces", kGpPad, 5, 0x84F4, 0x8500},
    {K::Reserved, "palaces", kGpPad, 5, 0x8705, 0x871B},
    {K::Reserved, "palaces", kGpPad, 5, 0x8891, 0x88A0},
    {K::Reserved, "palaces", kGpPad, 5, 0x8B31, 0x8B50},
    {K::Reserved, "palaces", kGpPad, 5, 0x93AE, 0x9400},
    {K::Reserved, "palaces", kGpPad, 5, 0xA54F, 0xA5AF},
    {K::Reserved, "palaces", kGpPad, 5, 0xBDA1, 0xBF00},
};

// Gives the key of the pools map. Rows with equal kind and name fall into one pool, so the shared
// rows end up together whatever their bank.
Owner owner_of(const FreeRange& r) { return {r.kind, std::string(r.owner)}; }

// The areas two writers may both write, in one order only.
struct Allowance {
  enum class Kind : uint8_t { PrgRange, ChrRange, OwnerRows };
  std::string_view earlier, later;
  Kind kind;
  uint8_t bank;           // PrgRange
  uint32_t start, end;    // PrgRange (CPU addresses), ChrRange (offsets)
  std::string_view rows;  // OwnerRows: the named owner of free-range rows
};

constexpr Allowance kAllowances[] = {
    // The save template's spells-known bytes: start sets them by spell, then the spell menu
    // permutation moves each byte to its spell's new slot.
    {"start", "spells", Allowance::Kind::PrgRange, 5, 0xBAE7, 0xBAEF, {}},
    // The spell cost table: spells moves the rows into menu order, stats rescales them.
    {"spells", "stats", Allowance::Kind::PrgRange, 0, 0x8D7B, 0x8DBB, {}},
    // Item bytes inside room data that palaces copied into its own space; items fills them in.
    {"palaces", "items", Allowance::Kind::OwnerRows, 0, 0, 0, "palaces"},
};

}  // namespace

// Tells whether a PRG offset lies in a CPU address range of a bank. There is no Rom to ask for its
// size, so a fixed-bank range is tried both as bank 7 and as bank 15: $D39A matches 0x1D39A and
// 0x3D39A. For other banks the window starts at $8000, so $8D7B in bank 0 is offset 0xD7B.
bool prg_range_covers(uint8_t bank, uint32_t start, uint32_t end, uint32_t offset) {
  auto covers = [&](int64_t base) {
    int64_t o = int64_t(offset);
    return o >= base && o < base + (int64_t(end) - int64_t(start));
  };
  if (bank == kFixedBank) {
    int64_t in_bank = int64_t(start) - 0xC000;
    return covers(in_bank + 7 * int64_t(kBankSize)) || covers(in_bank + 15 * int64_t(kBankSize));
  }
  return covers(int64_t(start) - 0x8000 + int64_t(bank) * int64_t(kBankSize));
}

namespace {

std::optional<Error> range_error(size_t offset, size_t len, size_t size, std::string_view what) {
  // Subtracting after the first test keeps the sum from overflowing. Offset 0x1FFFF with length 2
  // in 0x20000 bytes fails because only 1 byte is left; length 0 exactly at the end is accepted.
  if (offset <= size && len <= size - offset) return std::nullopt;
  return Error{fmt::format("{} {}+{} out of range", what, hex0x(offset), len)};
}

}  // namespace

std::span<const FreeRange> free_range_table() { return kFreeRanges; }

// Lists the table rows of one owner, in table order and unmerged. Allocations do not shrink the
// result, since it comes from the fixed table and not from the pools.
std::vector<ClaimedRange> claimed_ranges(const Owner& owner) {
  std::vector<ClaimedRange> out;
  for (const FreeRange& r : kFreeRanges)
    if (owner_of(r) == owner) out.push_back({r.bank, r.start, r.end});
  return out;
}

// The pair has to match in this order; the reverse order finds no entry and stays a conflict. For
// example, start and then spells at PRG 0x17AE7 is allowed, because $BAE7 in bank 5 is 0x14000 +
// 0x3AE7.
bool shared_write_allowed(Area area, uint32_t offset, std::string_view earlier, std::string_view later) {
  for (const Allowance& a : kAllowances) {
    if (a.earlier != earlier || a.later != later) continue;
    switch (a.kind) {
      case Allowance::Kind::PrgRange:
        if (area == Area::Prg && prg_range_covers(a.bank, a.start, a.end, offset)) return true;
        break;
      case Allowance::Kind::ChrRange:
        if (area == Area::Chr && offset >= a.start && offset < a.end) return true;
        break;
      case Allowance::Kind::OwnerRows:
        if (area != Area::Prg) break;
        // The allowance holds no range itself; it covers whichever non-shared rows carry the named
        // owner, so a new row for that owner is included without a change here.
        for (const FreeRange& r : kFreeRanges)
          if (r.kind != K::Shared && r.owner == a.rows && prg_range_covers(r.bank, r.start, r.end, offset))
            return true;
        break;
    }
  }
  return false;
}

std::string WriteConflict::message() const {
  return fmt::format("{} byte {} written by {} and then by {}", chr ? "CHR" : "PRG", hex0x(offset), first, second);
}

// The counts are in the iNES units of 16 KiB for PRG and 8 KiB for CHR, so 128 KiB of each is 8
// and 16.
std::array<uint8_t, 16> ines_header(uint8_t prg_units, uint8_t chr_units) {
  return {'N', 'E', 'S', 0x1A, prg_units, chr_units, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Keeps each bank's list sorted, without overlaps and without empty spans, which alloc_vanilla
// relies on for its first-fit search. Spans that merely touch are joined as well, since ends are
// exclusive: $8000-$8100 and $8100-$8200 become one span that can hold a block of 0x200 bytes.
void FreeSpace::free(uint8_t bank, uint16_t start, uint32_t end) {
  if (start >= end) return;
  std::vector<Span>& list = banks[bank];
  list.push_back({start, end});
  std::sort(list.begin(), list.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> merged;
  for (const Span& s : list) {
    if (!merged.empty() && s.start <= merged.back().end) {
      // The larger end wins, because a span that lies inside the previous one must not shorten it.
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  list = std::move(merged);
}

// Expects the body without its iNES header, PRG first and CHR after it; the size alone decides the
// layout.
Result<Rom> Rom::from_body(std::span<const uint8_t> body) {
  if (body.size() != kBody128 && body.size() != kBody256)
    return std::unexpected(
        Error{fmt::format("unexpected ROM body size {} (want {} or {})", body.size(), kBody128, kBody256)});
  size_t prg_size = body.size() - kChrSize;
  Rom r;
  r.prg.assign(body.begin(), body.begin() + prg_size);
  r.chr.assign(body.begin() + prg_size, body.end());
  // Tag 0 means that no writer has claimed the byte.
  r.prg_owner.assign(r.prg.size(), 0);
  r.chr_owner.assign(r.chr.size(), 0);
  for (const FreeRange& row : kFreeRanges) r.pools[owner_of(row)].free(row.bank, row.start, row.end);
  // Only the 256 KiB layout has these banks. Bank 15 is left out because it is the last one, which
  // cpu_offset uses for $C000 and up.
  if (body.size() == kBody256)
    for (uint8_t bank = 8; bank <= 14; ++bank) r.expansion_free.free(bank, 0x8000, 0xC000);
  return r;
}

// Returns the existing tag of a name or registers a new one. A tag is the index plus 1, which
// keeps 0 free for "no writer", and it has to fit the one-byte owner maps, hence the limit of 255
// names.
uint8_t Rom::writer_tag(std::string_view name) {
  for (size_t i = 0; i < writers.size(); ++i)
    if (writers[i] == name) return uint8_t(i + 1);
  if (writers.size() >= 255) vl_base::fatal("fewer than 256 writers");
  writers.emplace_back(name);
  return uint8_t(writers.size());
}

std::string_view Rom::writer_name(uint8_t tag) const {
  if (tag == 0 || tag > writers.size()) return "?";
  return writers[tag - 1];
}

Result<uint8_t> Rom::read(uint32_t offset) const {
  if (offset >= prg.size()) return std::unexpected(Error{fmt::format("PRG offset {} out of range", hex0x(offset))});
  return prg[offset];
}

Result<std::span<const uint8_t>> Rom::read_slice(uint32_t offset, size_t len) const {
  if (auto e = range_error(offset, len, prg.size(), "PRG range")) return std::unexpected(*e);
  return std::span<const uint8_t>(prg).subspan(offset, len);
}

size_t Rom::last_bank_start() const { return prg.size() < kBankSize ? 0 : prg.size() - kBankSize; }

// Ignores `bank` from $C000 up, so even a bank that does not exist gives no error there. With 128
// KiB of PRG the last bank starts at 0x1C000, so $D4D4 becomes 0x1D4D4; with 256 KiB it becomes
// 0x3D4D4.
Result<uint32_t> Rom::cpu_offset(uint8_t bank, uint16_t addr) const {
  if (addr >= 0xC000) return uint32_t(last_bank_start() + (addr - 0xC000));
  if (addr >= 0x8000) {
    if (bank >= banks())
      return std::unexpected(Error{fmt::format("bank {} does not exist (PRG has {} banks)", bank, banks())});
    return uint32_t(bank * kBankSize + (addr - 0x8000));
  }
  return std::unexpected(Error{fmt::format("${:04X} is not a PRG address", addr)});
}

Result<uint8_t> Rom::read_cpu(uint8_t bank, uint16_t addr) const {
  auto offset = cpu_offset(bank, addr);
  if (!offset) return std::unexpected(offset.error());
  return read(*offset);
}

Result<void> Rom::write(uint32_t offset, std::span<const uint8_t> bytes) {
  // The check comes before the copy, so a refused write changes neither bytes nor ownership.
  if (auto e = range_error(offset, bytes.size(), prg.size(), "PRG write")) return std::unexpected(*e);
  std::copy(bytes.begin(), bytes.end(), prg.begin() + offset);
  claim(Area::Prg, offset, bytes.size());
  return {};
}

Result<void> Rom::write_cpu(uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  // The bytes behind $BFFF in PRG belong to the next bank, not to what the CPU sees at $C000. A
  // write of 4 bytes at $BFFE would end at $C002 and is therefore refused.
  size_t window_end = addr < 0xC000 ? 0xC000 : 0x10000;
  if (size_t(addr) + bytes.size() > window_end)
    return std::unexpected(
        Error{fmt::format("write at ${:04X}+{} crosses the bank window", addr, bytes.size())});
  auto offset = cpu_offset(bank, addr);
  if (!offset) return std::unexpected(offset.error());
  return write(*offset, bytes);
}

Result<void> Rom::write_chr(uint32_t offset, std::span<const uint8_t> bytes) {
  if (auto e = range_error(offset, bytes.size(), chr.size(), "CHR write")) return std::unexpected(*e);
  std::copy(bytes.begin(), bytes.end(), chr.begin() + offset);
  claim(Area::Chr, offset, bytes.size());
  return {};
}

// Writes the chunks in order and stops at the first error; chunks before it stay written. One bank
// serves the whole patch, though chunks at $C000 and up still go to the last bank.
Result<void> Rom::apply_asm(uint8_t bank, const asm_::Assembled& patch) {
  for (const asm_::Chunk& c : patch.chunks) {
    if (auto r = write_cpu(bank, c.start, c.bytes); !r) return r;
  }
  return {};
}

// Gives the bytes to the current writer and reports those that another writer held. With writer 0
// it leaves ownership alone, so such writes are not tracked.
void Rom::claim(Area area, uint32_t offset, size_t len) {
  std::vector<uint8_t>& owner = area == Area::Prg ? prg_owner : chr_owner;
  // The public writes have already checked the range, so getting here means a mistake in the
  // program, not bad input.
  if (offset > owner.size() || len > owner.size() - offset)
    vl_base::fatal(fmt::format("claim of {}+{} outside {}", hex0x(offset), len, area == Area::Prg ? "PRG" : "CHR"));
  if (writer == 0) return;
  std::vector<std::pair<uint32_t, uint8_t>> overwritten;
  for (size_t i = offset; i < offset + len; ++i) {
    // The old tag must be saved before it is replaced. Only the latest owner is remembered, so a
    // third writer is compared with the second and not with the first.
    if (owner[i] != 0 && owner[i] != writer) overwritten.emplace_back(uint32_t(i), owner[i]);
    owner[i] = writer;
  }
  std::string_view later = writer_name(writer);
  for (const auto& [at, previous] : overwritten) {
    std::string_view earlier = writer_name(previous);
    if (shared_write_allowed(area, at, earlier, later)) continue;
    // The cap limits the report only; ownership has been updated above for the whole range.
    if (conflicts.size() < kMaxConflicts)
      conflicts.push_back({std::string(earlier), std::string(later), at, area == Area::Chr});
  }
}

// Takes the first span that is long enough, from the current writer's own pool before the shared
// one. With the hints pool of bank 4 untouched, a request for 40 bytes by hints returns $9FC0 and
// leaves $9FE8-$A000, 24 bytes. A length of 0 fails like one that does not fit. The bytes are not
// claimed here; that happens when they are written.
Result<uint16_t> Rom::alloc_vanilla(uint8_t bank, size_t len) {
  std::vector<Owner> order;
  if (writer != 0 && writer <= writers.size()) order.push_back(Owner::pool(writers[writer - 1]));
  order.push_back(Owner::shared());
  if (len != 0 && len < (size_t(1) << 32)) {
    for (const Owner& o : order) {
      auto pool = pools.find(o);
      if (pool == pools.end()) continue;
      auto ranges = pool->second.banks.find(bank);
      if (ranges == pool->second.banks.end()) continue;
      std::vector<Span>& list = ranges->second;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->end - it->start < len) continue;
        uint16_t at = uint16_t(it->start);
        // An exact fit removes the span, so no empty one stays in the list.
        if (it->end - it->start == len) {
          list.erase(it);
        } else {
          it->start += uint32_t(len);
        }
        return at;
      }
    }
  }
  return std::unexpected(Error{fmt::format("no vanilla free space for {} bytes in bank {}", len, bank)});
}

// Translates a file offset of the 128 KiB layout, header included, to the current PRG. The fixed
// bank starts at 16 + 0x1C000 = 0x1C010 in that file and is moved to wherever the last bank is
// now: 0x1D4E4 gives 0x1D4D4 at 128 KiB and 0x3D4D4 at 256 KiB.
Result<uint32_t> Rom::prg_from_ines(size_t f) const {
  if (f < 16 || f >= 0x20010)
    return std::unexpected(Error{fmt::format("file offset {} is not a vanilla PRG byte", hex0x(f))});
  if (f >= 0x1C010) return uint32_t(f - 0x1C010 + last_bank_start());
  return uint32_t(f - 16);
}

// Cuts both owner maps into the longest stretches with one tag and leaves out the unclaimed ones,
// PRG runs before CHR runs. Neighbouring writes by one writer come out as a single run, and
// overwritten bytes appear under their last writer.
std::vector<WriteRun> Rom::write_runs() const {
  std::vector<WriteRun> runs;
  auto cut = [&](const std::vector<uint8_t>& owner, bool is_chr) {
    for (size_t i = 0; i < owner.size();) {
      size_t j = i;
      while (j < owner.size() && owner[j] == owner[i]) ++j;
      if (owner[i] != 0 && owner[i] <= writers.size())
        runs.push_back({writers[owner[i] - 1], uint32_t(i), uint32_t(j - i), is_chr});
      i = j;
    }
  };
  cut(prg_owner, false);
  cut(chr_owner, true);
  return runs;
}

}  // namespace vl_rando::rom
