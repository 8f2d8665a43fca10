/*
 * Turns a save state into one byte string and back. create checks sizes and the label before it
 * builds a record; encode writes the fields in a fixed order and ends with a checksum over all the
 * bytes before it. decode checks length, checksum and magic first, then walks the same order with
 * a Cursor that stops short of the checksum. The order is written out in both encode and decode,
 * so a change to one needs the same change in the other. The first failure ends the call and comes
 * back as a SnapshotError.
 */
#include "vl_verify/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vl_base/bytes.hpp"
#include "vl_base/hash.hpp"
#include "vl_base/text.hpp"
#include "vl_core/ram.hpp"  // the work-RAM size alone: a constant, nothing to link

namespace vl_verify::snapshot {

using vl_base::bytes::put_le16;
using vl_base::bytes::put_le32;
using vl_base::bytes::put_le64;
using vl_core::ram::kRamBytes;

// create refuses a label that is not in this table, so renaming or removing a row stops new
// snapshots under the old label, while decode does not consult the table. Keep the row count equal
// to the array size: missing rows would be filled with empty strings, and an empty label would
// then count as known.
const std::array<Milestone, 42> MILESTONES = {{
    {"boot-title", "Title screen up, press Start pending", "any"},
    {"file-select", "File-select cursor on empty slot", "any"},
    {"game-start", "Game started, North Palace area loaded", "any"},
    {"first-overworld-step", "First overworld step taken from start", "any"},
    {"town-rauru-enter", "Enter Rauru (Shield spell town)", "any"},
    {"town-ruto-enter", "Enter Ruto (Jump spell town)", "any"},
    {"town-saria-enter", "Enter Saria (Life spell town)", "any"},
    {"town-mido-enter", "Enter Mido (Fairy spell town)", "any"},
    {"town-nabooru-enter", "Enter Nabooru (Fire spell town)", "any"},
    {"town-darunia-enter", "Enter Darunia (Reflect spell town)", "any"},
    {"town-new-kasuto-enter", "Enter New Kasuto (Spell spell town)", "any"},
    {"town-old-kasuto-enter", "Enter Old Kasuto (Thunder spell town)", "any"},
    {"spell-shield", "Shield spell learned in Rauru", "any"},
    {"spell-jump", "Jump spell learned in Ruto", "any"},
    {"spell-life", "Life spell learned in Saria", "any"},
    {"spell-fairy", "Fairy spell learned in Mido", "any"},
    {"spell-fire", "Fire spell learned in Nabooru", "any"},
    {"spell-reflect", "Reflect spell learned in Darunia", "any"},
    {"spell-spell", "Spell spell learned in New Kasuto", "any"},
    {"spell-thunder", "Thunder spell learned in Old Kasuto", "any"},
    {"skill-downstab", "Downward thrust learned in Mido basement", "any"},
    {"skill-upstab", "Upward thrust learned in Darunia", "any"},
    {"item-candle", "Candle picked up (Parapa Palace)", "any"},
    {"item-glove", "Glove picked up (Midoro Palace)", "any"},
    {"item-raft", "Raft picked up (Island Palace)", "any"},
    {"item-magic-key", "Magic key picked up", "any"},
    {"palace1-enter", "Enter palace 1", "any"},
    {"boss-horsehead", "Horsehead boss room (palace 1)", "any"},
    {"palace2-enter", "Enter palace 2", "any"},
    {"boss-helmethead", "Helmethead boss room (palace 2)", "any"},
    {"palace3-enter", "Enter palace 3", "any"},
    {"boss-rebonack", "Rebonack boss room (palace 3)", "any"},
    {"palace4-enter", "Enter palace 4", "any"},
    {"boss-carock", "Carock boss room (palace 4)", "any"},
    {"palace5-enter", "Enter palace 5", "any"},
    {"boss-gooma", "Gooma boss room (palace 5)", "any"},
    {"palace6-enter", "Enter palace 6", "any"},
    {"boss-barba", "Barba boss room (palace 6)", "any"},
    {"great-palace-enter", "Enter the Great Palace", "any"},
    {"boss-thunderbird", "Thunderbird boss room (Great Palace)", "any"},
    {"boss-dark-hero", "Dark Hero final fight", "any"},
    {"ending", "Ending sequence after Dark Hero", "any"},
}};

bool label_is_known(std::string_view label) {
  return std::any_of(MILESTONES.begin(), MILESTONES.end(), [&](const Milestone& m) { return m.label == label; });
}

namespace {

// std::unexpected converts into a std::expected of another value type, so functions with different
// results can all return this.
std::unexpected<SnapshotError> fail(std::string text) { return std::unexpected(SnapshotError{std::move(text)}); }

// A template so that byte vectors and strings share one layout: a four-byte count, then the raw
// bytes. The string "abc" becomes 03 00 00 00 61 62 63. On failure nothing has been appended.
template <typename Bytes>
std::expected<void, SnapshotError> put_counted(std::vector<uint8_t>& out, std::string_view field, const Bytes& b) {
  // The count field holds 32 bits; without this test the cast below would cut a larger size and
  // the reader would lose its place.
  if (b.size() > std::numeric_limits<uint32_t>::max()) return fail(fmt::format("{} too large: {}", field, b.size()));
  put_le32(out, uint32_t(b.size()));
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  out.insert(out.end(), p, p + b.size());
  return {};
}

// Builds the number from the last byte down to the first: 34 12 gives 0x12, then 0x1234. The
// result holds at most eight bytes; callers pass 2, 4 or 8.
uint64_t read_le(std::span<const uint8_t> b) {
  uint64_t v = 0;
  // The test comes before the decrement, so index 0 is still read and an empty span gives 0
  // without the index wrapping.
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

}  // namespace

// The other reads all end up here. It returns a view into the data, not a copy, and leaves the
// position unchanged when it fails.
std::expected<std::span<const uint8_t>, SnapshotError> Cursor::take(std::string_view field, size_t n) {
  // Comparing n with the bytes left avoids an overflow in pos_ + n, and the first test keeps the
  // unsigned subtraction from wrapping. With position 10, end 12 and n 4, 4 > 2 fails.
  if (pos_ > end_ || n > end_ - pos_) return fail(fmt::format("truncated snapshot in {}", field));
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::expected<uint16_t, SnapshotError> Cursor::u16(std::string_view field) {
  auto b = take(field, 2);
  // The error is wrapped again because take returns a different expected type.
  if (!b) return std::unexpected(b.error());
  return uint16_t(read_le(*b));
}

std::expected<uint32_t, SnapshotError> Cursor::u32(std::string_view field) {
  auto b = take(field, 4);
  if (!b) return std::unexpected(b.error());
  return uint32_t(read_le(*b));
}

std::expected<uint64_t, SnapshotError> Cursor::u64(std::string_view field) {
  auto b = take(field, 8);
  if (!b) return std::unexpected(b.error());
  return read_le(*b);
}

// Returns an owned copy. If the count can be read but the bytes are short, the position stays just
// after the count.
std::expected<std::vector<uint8_t>, SnapshotError> Cursor::bytes(std::string_view field, size_t limit) {
  auto count = u32(field);
  if (!count) return std::unexpected(count.error());
  if (*count > limit) return fail(fmt::format("{} too large: {}", field, *count));
  auto b = take(field, *count);
  if (!b) return std::unexpected(b.error());
  return std::vector<uint8_t>(b->begin(), b->end());
}

std::expected<std::string, SnapshotError> Cursor::string(std::string_view field) {
  auto b = bytes(field, kStringLimit);
  if (!b) return std::unexpected(b.error());
  std::string s(b->begin(), b->end());
  if (!vl_base::text::utf8_valid(s)) return fail(fmt::format("{} not UTF-8", field));
  return s;
}

std::expected<Snapshot, SnapshotError> Snapshot::create(std::vector<uint8_t> ram, std::vector<uint8_t> wram,
                                                        std::vector<uint8_t> ppu, std::vector<uint8_t> apu,
                                                        std::vector<uint8_t> mapper,
                                                        std::vector<uint8_t> input_history, std::string label,
                                                        std::string source_movie, uint64_t frame_raw,
                                                        uint64_t frame_logic) {
  if (ram.size() != kRamBytes) return fail(fmt::format("ram is {} bytes, want {}", ram.size(), kRamBytes));
  if (wram.size() != kWramSize) return fail(fmt::format("wram is {} bytes, want {}", wram.size(), kWramSize));
  // Pointers keep the loop from copying the vectors; the names go into the message.
  const std::pair<std::string_view, const std::vector<uint8_t>*> blobs[] = {
      {"ppu", &ppu}, {"apu", &apu}, {"mapper", &mapper}};
  for (const auto& [name, blob] : blobs) {
    if (blob->size() > kBlobLimit) return fail(fmt::format("{} blob too large: {}", name, blob->size()));
  }
  if (input_history.size() > kInputHistoryLimit)
    return fail(fmt::format("input_history too large: {}", input_history.size()));
  if (!label_is_known(label)) return fail(fmt::format("unknown label {}", vl_base::text::debug_quote_bounded(label)));
  // The checks above read the arguments, so the moves below have to come after them.
  Snapshot s;
  s.version = SNAPSHOT_VERSION;
  s.layout = false;
  s.ram = std::move(ram);
  s.wram = std::move(wram);
  s.ppu = std::move(ppu);
  s.apu = std::move(apu);
  s.mapper = std::move(mapper);
  s.input_history = std::move(input_history);
  s.label = std::move(label);
  s.source_movie = std::move(source_movie);
  s.frame_raw = frame_raw;
  s.frame_logic = frame_logic;
  return s;
}

// Writes the record's own version, so a decoded version 1 snapshot is written as version 1 again,
// without the last blob.
std::expected<std::vector<uint8_t>, SnapshotError> Snapshot::encode() const {
  if (version != 1 && version != 2) return fail(fmt::format("unsupported version {}", version));
  // Version 1 has no field for this blob, so going on would drop its bytes silently.
  if (version == 1 && !oracle_blob.empty())
    return fail("v1 snapshot with non-empty oracle_blob: set version = SNAPSHOT_VERSION");
  std::vector<uint8_t> out;
  // Room for the magic, 4 bytes of version and layout, nine 4-byte counts, the contents, two
  // 8-byte counters and the 4-byte checksum. Version 1 uses one count fewer.
  out.reserve(kMagic.size() + 4 + 9 * 4 + ram.size() + wram.size() + ppu.size() + apu.size() + mapper.size() +
              input_history.size() + label.size() + source_movie.size() + 16 + oracle_blob.size() + 4);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put_le16(out, version);
  put_le16(out, layout ? 1 : 0);
  const std::pair<std::string_view, const std::vector<uint8_t>*> blobs[] = {
      {"ram", &ram}, {"wram", &wram}, {"ppu", &ppu}, {"apu", &apu}, {"mapper", &mapper},
      {"input_history", &input_history}};
  // These six must keep the order in which decode reads its memories and then its parts.
  for (const auto& [name, blob] : blobs) {
    if (auto r = put_counted(out, name, *blob); !r) return std::unexpected(r.error());
  }
  for (const std::string* s : {&label, &source_movie}) {
    // decode applies the same limit, so a longer string would give a file that cannot be read
    // back.
    if (s->size() > kStringLimit) return fail("string field too long");
    if (auto r = put_counted(out, "string", *s); !r) return std::unexpected(r.error());
  }
  put_le64(out, frame_raw);
  put_le64(out, frame_logic);
  if (version == 2) {
    if (auto r = put_counted(out, "oracle_blob", oracle_blob); !r) return std::unexpected(r.error());
  }
  // The checksum is computed before its own four bytes are appended, so it covers everything
  // except itself.
  put_le32(out, vl_base::hash::crc32(out));
  return out;
}

std::expected<Snapshot, SnapshotError> Snapshot::decode(std::span<const uint8_t> bytes) {
  // 12 is the 8-byte magic plus the 4-byte checksum. With fewer than 4 bytes the subtraction below
  // would wrap, and with fewer than 8 the magic comparison would run past the data.
  if (bytes.size() < 12) return fail("too short");
  const size_t body = bytes.size() - 4;
  // Comes before the field checks, so a damaged byte is reported as a checksum mismatch and not as
  // some odd field value.
  if (vl_base::hash::crc32(bytes.first(body)) != uint32_t(read_le(bytes.subspan(body)))) return fail("CRC32 mismatch");
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return fail("bad magic");

  // Starts after the magic and ends at body, so no field can take bytes from the checksum.
  Cursor c(bytes, kMagic.size(), body);
  Snapshot s;
  auto version = c.u16("version");
  if (!version) return std::unexpected(version.error());
  if (*version != 1 && *version != 2) return fail(fmt::format("unsupported version {}", *version));
  s.version = *version;
  auto layout = c.u16("layout");
  if (!layout) return std::unexpected(layout.error());
  // Values other than 0 and 1 are refused, so the bool below loses nothing and encode writes the
  // same field again.
  if (*layout > 1) return fail(fmt::format("bad layout {}", *layout));
  s.layout = *layout == 1;

  struct BlobField {
    std::string_view name;
    std::vector<uint8_t>* out;
    size_t limit;
  };
  // The limit here only caps the count; the exact sizes are tested after the loop. A ram count of
  // 100 is therefore read and then refused as a bad size.
  const BlobField memories[] = {{"ram", &s.ram, kBlobLimit}, {"wram", &s.wram, kBlobLimit}};
  for (const auto& f : memories) {
    auto b = c.bytes(f.name, f.limit);
    if (!b) return std::unexpected(b.error());
    *f.out = std::move(*b);
  }
  if (s.ram.size() != kRamBytes || s.wram.size() != kWramSize) return fail("bad ram/wram size");

  const BlobField parts[] = {{"ppu", &s.ppu, kBlobLimit},
                             {"apu", &s.apu, kBlobLimit},
                             {"mapper", &s.mapper, kBlobLimit},
                             {"input_history", &s.input_history, kInputHistoryLimit}};
  for (const auto& f : parts) {
    auto b = c.bytes(f.name, f.limit);
    if (!b) return std::unexpected(b.error());
    *f.out = std::move(*b);
  }
  // The label gets a length and UTF-8 check here but is not looked up in MILESTONES, so a file
  // with a label outside the table still loads.
  const std::pair<std::string_view, std::string*> texts[] = {{"label", &s.label}, {"source_movie", &s.source_movie}};
  for (const auto& [name, out] : texts) {
    auto t = c.string(name);
    if (!t) return std::unexpected(t.error());
    *out = std::move(*t);
  }
  const std::pair<std::string_view, uint64_t*> counters[] = {{"frame_raw", &s.frame_raw},
                                                             {"frame_logic", &s.frame_logic}};
  for (const auto& [name, out] : counters) {
    auto v = c.u64(name);
    if (!v) return std::unexpected(v.error());
    *out = *v;
  }
  // A version 1 file ends after the counters, and oracle_blob stays empty, as encode requires for
  // that version.
  if (s.version == 2) {
    auto b = c.bytes("oracle_blob", kBlobLimit);
    if (!b) return std::unexpected(b.error());
    s.oracle_blob = std::move(*b);
  }
  // Bytes left between the last field and the checksum are an error, for example a version 1 file
  // that carries an extra blob.
  if (c.pos() != c.end()) return fail("trailing bytes");
  return s;
}

}  // namespace vl_verify::snapshot
