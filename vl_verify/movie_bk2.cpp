/*
 * Reads a BizHawk movie from the bytes of its ZIP archive: parse_bk2_zip lists the central
 * directory, picks the log and header entries by name, extracts them and hands their text to the
 * line parsers. Offsets and sizes come from the file itself, so they are tested against the
 * archive before data is read through them. Failures travel as std::expected values, and the first
 * one ends the parse. Between log lines, LogReader keeps the current log key and the two tables
 * derived from it. The Bk2Movie methods then answer from the parsed header and frames.
 */
#include "vl_verify/movie_bk2.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "vl_base/text.hpp"
#include "vl_verify/text_util.hpp"
#include "vl_verify/utf8.hpp"

namespace vl_verify::movie_bk2 {

using vl_base::text::debug_quote_bounded;
namespace tu = vl_verify::text_util;

namespace {

constexpr uint32_t kEocdSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kInflateInput = 32768;

std::unexpected<Bk2Error> fail(std::string text) { return std::unexpected(Bk2Error{std::move(text)}); }

// Compares width with the space left instead of adding it to offset, so a huge offset cannot wrap
// round and pass. In 10 bytes, offset 8 with width 2 fits and offset 9 with width 2 does not.
bool lies_inside(std::span<const uint8_t> zip, uint64_t offset, uint64_t width) {
  return offset <= zip.size() && width <= zip.size() - offset;
}

// Has no bounds check: callers test the range first or know that the record fits. It goes from the
// highest byte down, so the bytes 34 12 read with width 2 give 0x1234.
uint32_t read_le(std::span<const uint8_t> zip, uint64_t offset, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | zip[size_t(offset) + i];
  return v;
}

}  // namespace

std::expected<uint16_t, Bk2Error> u16le(std::span<const uint8_t> zip, uint64_t offset) {
  if (!lies_inside(zip, offset, 2)) return fail(fmt::format("zip truncated at offset {}", offset));
  return uint16_t(read_le(zip, offset, 2));
}

std::expected<uint32_t, Bk2Error> u32le(std::span<const uint8_t> zip, uint64_t offset) {
  if (!lies_inside(zip, offset, 4)) return fail(fmt::format("zip truncated at offset {}", offset));
  return read_le(zip, offset, 4);
}

// Finds the end record by scanning backwards, checks that it describes a plain single-disk
// archive, then walks the directory it points to. A record that counts no entries gives an empty
// vector, not an error.
std::expected<std::vector<CentralEntry>, Bk2Error> parse_central(std::span<const uint8_t> zip) {
  const size_t n = zip.size();
  if (n < kEocdSize) return fail("zip too short for EOCD");
  // The archive comment after the record has a 16-bit length, so the record cannot start earlier
  // than this. In an archive shorter than the search range the scan goes down to offset 0.
  const size_t lowest = n > kEocdSearch ? n - kEocdSearch : 0;
  std::optional<size_t> eocd;
  for (size_t p = n - kEocdSize;; --p) {
    if (read_le(zip, p, 4) == kEocdSig) {
      eocd = p;
      break;
    }
    // Tested here and not in the loop header, because p is unsigned: when lowest is 0, a further
    // decrement would wrap to a huge offset.
    if (p == lowest) break;
  }
  if (!eocd) return fail("zip End-of-Central-Directory not found");
  const size_t e = *eocd;
  // The record is wholly inside the archive: it starts at most 22 bytes before the end.
  const uint16_t disk = uint16_t(read_le(zip, e + 4, 2));
  const uint16_t cd_disk = uint16_t(read_le(zip, e + 6, 2));
  const uint16_t on_disk = uint16_t(read_le(zip, e + 8, 2));
  const uint16_t total = uint16_t(read_le(zip, e + 10, 2));
  const uint32_t cd_size = read_le(zip, e + 12, 4);
  const uint32_t cd_offset = read_le(zip, e + 16, 4);
  if (disk != 0 || cd_disk != 0) return fail("multi-disk zip not supported");
  if (on_disk != total) return fail("split zip not supported");
  // ZIP64 puts 0xFFFF/0xFFFFFFFF in these fields and a locator record just before this one.
  const bool locator = e >= 20 && read_le(zip, e - 20, 4) == kZip64LocatorSig;
  if (total == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF || locator)
    return fail("ZIP64 not supported");

  std::vector<CentralEntry> entries;
  // The count is only the file's claim. An entry takes at least 46 bytes, so a 460-byte archive
  // reserves room for 10 entries at most, whatever the count says.
  entries.reserve(std::min<size_t>(total, n / kCentralSize));
  // Kept in 64 bits so that adding lengths to a 32-bit offset cannot wrap; the reads below then
  // refuse a position past the end.
  uint64_t pos = cd_offset;
  for (uint32_t i = 0; i < total; ++i) {
    auto sig = u32le(zip, pos);
    if (!sig) return std::unexpected(sig.error());
    if (*sig != kCentralSig) return fail(fmt::format("bad central-directory signature at offset {}", pos));
    uint16_t fields16[5];
    // Flags, method, and the lengths of the name, the extra field and the comment.
    const uint64_t at16[5] = {pos + 8, pos + 10, pos + 28, pos + 30, pos + 32};
    for (int k = 0; k < 5; ++k) {
      auto v = u16le(zip, at16[k]);
      if (!v) return std::unexpected(v.error());
      fields16[k] = *v;
    }
    uint32_t fields32[3];
    // Compressed size, uncompressed size and local header offset.
    const uint64_t at32[3] = {pos + 20, pos + 24, pos + 42};
    for (int k = 0; k < 3; ++k) {
      auto v = u32le(zip, at32[k]);
      if (!v) return std::unexpected(v.error());
      fields32[k] = *v;
    }
    CentralEntry entry;
    // Only recorded here. The refusal is in extract, so an encrypted entry that nobody reads does
    // not make the whole archive fail.
    entry.encrypted = (fields16[0] & 1) != 0;
    entry.method = fields16[1];
    entry.compressed_size = fields32[0];
    entry.uncompressed_size = fields32[1];
    entry.local_header_offset = fields32[2];
    if (entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
        entry.local_header_offset == 0xFFFFFFFF)
      return fail("ZIP64 entry not supported");
    const uint64_t name_len = fields16[2];
    if (!lies_inside(zip, pos + kCentralSize, name_len)) return fail("zip truncated in central-directory name");
    entry.name = utf8::lossy(zip.subspan(size_t(pos + kCentralSize), size_t(name_len)));
    entries.push_back(std::move(entry));
    // The name, extra field and comment follow the fixed part. With a name of 10 bytes, 4 bytes of
    // extra field and no comment, the next record starts 60 bytes on.
    pos += kCentralSize + name_len + fields16[3] + fields16[4];
  }
  return entries;
}

// Takes sizes and method from the directory entry and uses the local header only to find where the
// data starts.
std::expected<std::vector<uint8_t>, Bk2Error> extract(std::span<const uint8_t> zip, const CentralEntry& entry) {
  const std::string name = debug_quote_bounded(entry.name);
  if (entry.encrypted) return fail(fmt::format("zip entry {} is encrypted", name));
  const uint64_t off = entry.local_header_offset;
  auto sig = u32le(zip, off);
  if (!sig) return std::unexpected(sig.error());
  if (*sig != kLocalSig) return fail(fmt::format("bad local-header signature for {}", name));
  // The lengths are read again because the local extra field may differ in length from the one in
  // the directory. A header at 100 with an 8-byte name and no extra field puts the data at 100 +
  // 30 + 8 = 138.
  auto name_len = u16le(zip, off + 26);
  if (!name_len) return std::unexpected(name_len.error());
  auto extra_len = u16le(zip, off + 28);
  if (!extra_len) return std::unexpected(extra_len.error());
  const uint64_t start = off + kLocalSize + *name_len + *extra_len;
  if (!lies_inside(zip, start, entry.compressed_size)) return fail(fmt::format("zip truncated in {}", name));
  const auto data = zip.subspan(size_t(start), entry.compressed_size);
  switch (entry.method) {
    case 0:
      // Stored bytes are copied as they are, so the two sizes must agree. The copy cannot be
      // larger than the archive, since its range was tested above.
      if (entry.compressed_size != entry.uncompressed_size)
        return fail(fmt::format("Stored entry {} has csize != usize", name));
      return std::vector<uint8_t>(data.begin(), data.end());
    case 8:
      return inflate(data, entry.uncompressed_size, entry.name);
    default:
      return fail(fmt::format("zip entry {} uses unsupported method {}", name, entry.method));
  }
}

// Decodes into one buffer until the stream ends, the buffer is full, the input runs out or nothing
// moves any more. Each of these leads to the size test at the end; only a codec error returns from
// inside the loop.
std::expected<std::vector<uint8_t>, Bk2Error> inflate(std::span<const uint8_t> compressed, uint64_t uncompressed_size,
                                                      std::string_view entry_name) {
  const std::string name = debug_quote_bounded(entry_name);
  // Tested before the allocation below, which reserves the claimed size in one go.
  if (uncompressed_size > kMaxEntrySize)
    return fail(fmt::format("zip entry {} claims {} uncompressed bytes (over the 64 MiB cap)", name,
                            uncompressed_size));
  z_stream zs{};
  auto codec_error = [&](int ret) {
    return fail(fmt::format("zip entry {} deflate error: {}", name, zs.msg ? zs.msg : zError(ret)));
  };
  // Negative window bits select raw deflate without zlib header or checksum, the form ZIP entries
  // use; 15 is the largest window. Once this succeeds, each return has to be preceded by
  // inflateEnd.
  if (int ret = inflateInit2(&zs, -15); ret != Z_OK) return codec_error(ret);

  // One byte past the claim lets an over-long stream show up in the size check.
  const size_t cap = size_t(uncompressed_size) + 1;
  std::vector<uint8_t> out;
  out.reserve(cap);  // whole at once: growing would copy it and hold twice the claim
  size_t fed = 0;
  int stalls = 0;
  for (;;) {
    // A new chunk is offered only when zlib has used up the last one, or unread bytes would be
    // lost. The const_cast is needed because next_in is by default a pointer to non-const; zlib
    // only reads through it.
    if (zs.avail_in == 0 && fed < compressed.size()) {
      const size_t chunk = std::min(kInflateInput, compressed.size() - fed);
      zs.next_in = const_cast<Bytef*>(compressed.data() + fed);
      zs.avail_in = uInt(chunk);
      fed += chunk;
    }
    const size_t used = out.size();
    // At most 256 KiB a turn and never past cap. It is at least 1, since cap is at least 1 and the
    // loop stops once out reaches it.
    const size_t room = std::min<size_t>(cap - used, size_t(1) << 18);
    out.resize(used + room);
    zs.next_out = out.data() + used;
    zs.avail_out = uInt(room);
    const uInt in_before = zs.avail_in;
    const int ret = ::inflate(&zs, Z_NO_FLUSH);
    // Cuts off the part zlib left unfilled, so that out.size() is again the number of bytes
    // decoded so far.
    out.resize(used + (room - zs.avail_out));
    if (ret == Z_STREAM_END) break;
    // Z_BUF_ERROR only says that this call could not move on; the tests below decide whether
    // another turn can help.
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      auto err = codec_error(ret);
      inflateEnd(&zs);
      return err;
    }
    // The extra byte was filled, so the stream holds more than the claim. With a claim of 10 the
    // loop stops at 11 bytes, and the size test rejects them.
    if (out.size() == cap) break;
    const bool input_left = zs.avail_in > 0 || fed < compressed.size();
    if (!input_left && out.size() == used) break;  // the stream ends early
    const bool progress = out.size() != used || zs.avail_in != in_before;
    // Three turns in a row that neither use input nor make output end the loop, so it cannot spin
    // for ever.
    stalls = progress ? 0 : stalls + 1;
    if (stalls > 2) break;
  }
  inflateEnd(&zs);
  if (out.size() != uncompressed_size)
    return fail(fmt::format("zip entry {} inflated to {} bytes, directory says {}", name, out.size(),
                            uncompressed_size));
  return out;
}

// Two passes, so that an exact name wins even when a looser match comes earlier: with "header.txt"
// listed before "Header.txt", asking for "Header.txt" returns the second. The pointer aims into
// `entries` and holds only while that vector is unchanged; it is null when nothing matches.
const CentralEntry* find_entry(const std::vector<CentralEntry>& entries, std::string_view name) {
  for (const auto& e : entries) {
    if (e.name == name) return &e;
  }
  for (const auto& e : entries) {
    if (tu::iequals(e.name, name)) return &e;
  }
  return nullptr;
}

// ---- header and input log ----

Bk2Frame Bk2Frame::from(const frame_list::Stored& s) {
  return Bk2Frame{s.number, {s.pads.begin(), s.pads.end()}, s.line, s.pads.empty() ? uint8_t(0) : s.pads.front(),
                  s.tag};
}

namespace {

using vl_base::text::utf8_next;

std::string_view drop_bom(std::string_view text) {
  if (text.size() > 2 && text.starts_with(tu::kBom)) text.remove_prefix(tu::kBom.size());
  return text;
}

// The text when it is valid UTF-8, else its reading with replacement characters, kept in `store`.
std::string_view valid_text(std::string_view text, std::string& store) {
  // The result views either the caller's text or `store`, so both must outlive it.
  if (vl_base::text::utf8_valid(text)) return text;
  store = utf8::lossy(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return store;
}

// Default cell order: Up, Down, Left, Right, Start, Select, B, A.
constexpr std::array<uint8_t, 8> kDefaultBits = {4, 5, 6, 7, 3, 2, 1, 0};

// Any glyph other than these four counts as pressed; the letter is not compared with the button's
// name.
bool cell_pressed(char32_t c) { return c != '.' && c != ' ' && c != '-' && c != '_'; }

// The non-empty pieces of a frame line between its bars.
class Fields {
 public:
  // Empty pieces drop out, so "|..|........|" gives two fields despite its outer bars.
  explicit Fields(std::string_view line) : pieces_(line, "|") {}
  std::optional<std::string_view> next() {
    while (auto piece = pieces_.next())
      if (!piece->empty()) return piece;
    return std::nullopt;
  }

 private:
  tu::Pieces pieces_;
};

// The console buttons a log key names, as kinds; the names themselves are read again only for a
// message.
struct ConsoleNames {
  enum Kind : uint8_t { Other, Reset, Power };
  std::vector<Kind> kinds;
  std::string_view group;  // where the names are; empty for the defaults

  // The i-th name in ASCII lower case.
  std::string name(size_t i) const {
    // Skips blank names just as console_names_for does, so that i counts the same names as the
    // index into `kinds`.
    for (tu::Pieces pieces(group, "|"); auto piece = pieces.next();) {
      const auto trimmed = tu::trim(*piece);
      if (trimmed.empty()) continue;
      if (i-- == 0) return tu::ascii_lower(trimmed);
    }
    return {};
  }
};

// Takes the first non-blank "#" group of the key as the console's. The key "#Reset|Power|#P1 Up|"
// gives Reset, Power; no key, or one with only blank groups, gives the default Power, Reset. Empty
// `kinds` tells frame_line that there is no console field to look for.
ConsoleNames console_names_for(const std::optional<std::string>& log_key) {
  const ConsoleNames defaults{{ConsoleNames::Power, ConsoleNames::Reset}, {}};
  if (!log_key) return defaults;
  std::optional<std::string_view> group;
  for (tu::Pieces groups(*log_key, "#"); auto g = groups.next();) {
    if (!tu::trim(*g).empty()) {
      group = *g;
      break;
    }
  }
  if (!group) return defaults;
  ConsoleNames names{{}, *group};
  for (tu::Pieces pieces(*group, "|"); auto piece = pieces.next();) {
    auto name = tu::trim(*piece);
    if (name.empty()) continue;
    auto bare = name.substr(std::min(name.find_first_not_of('#'), name.size()));
    if (bare.size() >= 3 && bare[0] == 'P') {
      // Looks for "P", digits and a space. In "P1 Up" d stops at 2, on the space, so it is a
      // player's button; in "Power" d stays 1 and the name is kept.
      size_t d = 1;
      while (d < bare.size() && bare[d] >= '0' && bare[d] <= '9') ++d;
      if (d > 1 && d < bare.size() && bare[d] == ' ') return {};  // a player group: no console buttons
    }
    names.kinds.push_back(tu::iequals(name, "reset")   ? ConsoleNames::Reset
                          : tu::iequals(name, "power") ? ConsoleNames::Power
                                                       : ConsoleNames::Other);
  }
  return names;
}

// "#P1 Right" loses its "#", its last word is "Right", and the result is bit 7. A name whose last
// word is no known button, or that has no word, gives nullopt.
std::optional<uint8_t> button_bit(std::string_view key_name) {
  // A name made only of "#" gives npos, which substr would answer with an exception; the min turns
  // it into an empty name.
  auto bare = key_name.substr(std::min(key_name.find_first_not_of('#'), key_name.size()));
  // The last white-space-separated word.
  std::string_view word;
  for (size_t p = 0; p < bare.size();) {
    size_t start = p;
    char32_t c = utf8_next(bare, p);
    if (vl_base::text::is_white_space(c)) continue;
    size_t end = p;
    // q tries the next character and end follows only when it is not white space, so the word
    // stops right before the gap.
    while (end < bare.size()) {
      size_t q = end;
      if (vl_base::text::is_white_space(utf8_next(bare, q))) break;
      end = q;
    }
    word = bare.substr(start, end - start);
    p = end;
  }
  static constexpr std::pair<std::string_view, uint8_t> kWords[] = {
      {"a", 0}, {"b", 1}, {"select", 2}, {"start", 3}, {"up", 4}, {"down", 5}, {"left", 6}, {"right", 7}};
  for (const auto& [w, bit] : kWords) {
    if (tu::iequals(word, w)) return bit;
  }
  return std::nullopt;
}

// The log key's names (split at "|", empty ones kept), each name's button bit read once, when
// first asked for: a key is read once however many frame lines use it.
class KeyNames {
 public:
  // One name more than there are bars, since empty names count as well: "a|b|" has 3.
  explicit KeyNames(std::string_view key) : count_(size_t(std::ranges::count(key, '|')) + 1), pieces_(key, "|") {}
  size_t count() const { return count_; }
  // The bit the i-th name (i below count()) gives cell `cell` of its field.
  uint8_t bit(size_t i, size_t cell) {
    while (bits_.size() <= i) bits_.push_back(button_bit(*pieces_.next()).value_or(kNone));
    // A name that is no known button keeps the default meaning of its place in the field, so cell
    // must be below 8.
    return bits_[i] == kNone ? kDefaultBits[cell] : bits_[i];
  }

 private:
  static constexpr uint8_t kNone = 0xFF;
  size_t count_;
  tu::Pieces pieces_;
  std::vector<uint8_t> bits_;
};

// The state carried from one log line to the next. Both tables are built from log.log_key by the
// first frame line that needs them, and they hold views into that string.
struct LogReader {
  Bk2InputLog log;
  bool started = false;
  std::optional<ConsoleNames> console_names;
  std::optional<KeyNames> key_names;
  std::vector<uint8_t> pads;  // the line's, reused line to line

  // Has to run before log_key is replaced, or the tables would view the old string's characters.
  // The next frame line builds them afresh.
  void forget() {
    console_names.reset();
    key_names.reset();
  }

  // Walks the fields several times instead of storing them: to count them, to choose the cell
  // mapping and to pack the pads. Without a log key, "|5|.r|U.......|" gives frame number 5,
  // console 0x01 from the second cell, and one pad of 0x10. A line with no non-empty field
  // succeeds without adding a frame.
  std::expected<void, std::string> frame_line(std::string_view line, uint32_t number) {
    // The first two fields and the count of all.
    std::string_view first_fields[2];
    size_t fields = 0;
    for (Fields all(line); auto f = all.next(); ++fields)
      if (fields < 2) first_fields[fields] = *f;
    if (fields == 0) return {};
    std::optional<uint64_t> frame_number;
    size_t at = 0;
    // A lone field is never taken for a frame number, since it has to be the pad. If the first
    // field does not parse as a number, at stays 0 and that field is looked at as console or pad.
    if (fields >= 2) {
      if (auto v = tu::parse_unsigned(tu::trim(first_fields[0]), UINT64_MAX)) {
        frame_number = *v;
        at = 1;
      }
    }
    if (!console_names) console_names = console_names_for(log.log_key);
    const auto& kinds = console_names->kinds;
    // The console field is known by its width: as many cells as there are console names, with
    // another field after it. With two names, ".." qualifies and "........" does not. The test on
    // at + 1 also makes sure that first_fields[at] was filled.
    const bool has_console =
        !kinds.empty() && at + 1 < fields && tu::char_count(first_fields[at]) == kinds.size();
    const size_t pad_start = at + (has_console ? 1 : 0);
    uint8_t console = 0;
    if (has_console) {
      const std::string_view field = first_fields[at];
      // i counts characters while p counts bytes. The width test above keeps i inside `kinds`.
      for (size_t i = 0, p = 0; p < field.size(); ++i) {
        if (!cell_pressed(utf8_next(field, p))) continue;
        if (kinds[i] == ConsoleNames::Reset)
          console |= kConsoleReset;
        else if (kinds[i] == ConsoleNames::Power)
          console |= kConsolePower;
        else
          return std::unexpected(fmt::format("Input Log line {}: console button {} is not modeled", number,
                                             debug_quote_bounded(console_names->name(i))));
      }
    }
    if (pad_start >= fields) return std::unexpected(fmt::format("Input Log line {}: frame line has no pad fields", number));

    // Cell mapping: the fields from the console field on take the key's names in turn, when the
    // key has enough of them for all.
    if (log.log_key && !key_names) key_names.emplace(*log.log_key);
    bool mapped = false;
    if (key_names) {
      size_t cells = 0;
      Fields all(line);
      for (size_t k = 0; auto f = all.next(); ++k)
        if (k >= at) cells += tu::char_count(*f);
      // Also keeps name + i below count() in the loop that follows, which KeyNames::bit needs and
      // does not test itself.
      mapped = cells <= key_names->count();
    }

    pads.clear();
    Fields all(line);
    size_t name = 0;  // the running position in the key's names
    for (size_t k = 0; auto f = all.next(); ++k) {
      if (k < at) continue;
      const size_t cells = tu::char_count(*f);
      if (k >= pad_start) {
        if (cells < 8)
          return std::unexpected(fmt::format("Input Log line {}: pad field {} has {} cells, want >= 8", number,
                                             debug_quote_bounded(*f), cells));
        uint8_t pad = 0;
        size_t p = 0;
        for (size_t i = 0; i < 8; ++i) {
          const uint8_t bit = mapped ? key_names->bit(name + i, i) : kDefaultBits[i];
          if (cell_pressed(utf8_next(*f, p))) pad |= uint8_t(1u << bit);
        }
        pads.push_back(pad);
      }
      // Counts all cells, also those of the console field and those past the eighth, so that the
      // next field meets its own names. After a two-cell console field the first pad starts at
      // name 2.
      name += cells;
    }
    log.frames.push({frame_number, pads, number, console});
    return {};
  }
};

}  // namespace

HeaderPairs parse_header_txt(std::string_view text) {
  std::string store;
  const std::string_view valid = drop_bom(valid_text(text, store));
  HeaderPairs out;
  // A pair costs at most its line and one byte; the one added here covers a last line without a
  // line end, such as "a", stored in two bytes.
  out.reserve(valid.size() + 1);
  for (tu::Pieces lines(valid, "\r\n"); auto raw = lines.next();) {
    auto line = tu::trim(*raw);
    if (!line.empty()) out.push_back(tu::key_value(line));
  }
  return out;
}

// Frame lines are taken even before "[Input]" or "LogKey:" has been seen; `started` only decides
// what ends the log. The first bad frame line fails the whole log.
std::expected<Bk2InputLog, std::string> parse_input_log(std::string_view text) {
  std::string store;
  LogReader r;
  uint32_t number = 0;
  for (tu::Pieces lines(drop_bom(valid_text(text, store)), "\n"); auto raw = lines.next();) {
    // Counted before blank lines are skipped, so that messages give the line's place in the file.
    ++number;
    if (raw->ends_with('\r')) raw->remove_suffix(1);
    auto line = tu::trim(*raw);
    if (line.empty()) continue;
    // Has to come before the bracket test below, which it would match too, leaving `started` unset
    // or ending the log.
    if (tu::iequals(line, "[Input]")) {
      r.started = true;
      continue;
    }
    if (line.starts_with('[') && line.ends_with(']')) {
      if (r.started) break;
      continue;
    }
    if (tu::istarts_with(line, "LogKey:")) {
      r.forget();
      // A later key replaces this one for the lines after it; frames already read keep their pads,
      // which were packed with the earlier key.
      r.log.log_key = std::string(tu::trim(line.substr(7)));
      r.started = true;
      continue;
    }
    if (line.starts_with('|')) {
      if (auto ok = r.frame_line(line, number); !ok) return std::unexpected(ok.error());
      continue;
    }
    // Other text ends the log once frames have been read; before the first frame it is skipped.
    if (r.started && !r.log.frames.empty()) break;
  }
  // A member is not moved on return by itself; without std::move the whole log would be copied.
  return std::move(r.log);
}

namespace {

// Only a view: the vector has to live until the parser that reads it has returned.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// The log is required and the header is not: without "Header.txt" movie.header stays empty. A
// header entry that is present but cannot be extracted or is not UTF-8 still fails the whole
// movie.
std::expected<Bk2Movie, Bk2Error> parse_bk2_zip(std::span<const uint8_t> file) {
  auto entries = parse_central(file);
  if (!entries) return std::unexpected(entries.error());
  Bk2Movie movie;
  for (const auto& e : *entries) movie.entry_names.push_back(e.name);

  const CentralEntry* log_entry = find_entry(*entries, "Input Log.txt");
  if (!log_entry) return fail("zip has no Input Log.txt");
  {
    // The log's text goes before the header's is read.
    auto log_bytes = extract(file, *log_entry);
    if (!log_bytes) return std::unexpected(log_bytes.error());
    if (auto fault = utf8::check(*log_bytes)) return fail("Input Log.txt is not UTF-8: " + fault->describe());
    auto log = parse_input_log(as_text(*log_bytes));
    if (!log) return fail(log.error());
    movie.input = std::move(*log);
  }

  if (const CentralEntry* header_entry = find_entry(*entries, "Header.txt")) {
    auto header_bytes = extract(file, *header_entry);
    if (!header_bytes) return std::unexpected(header_bytes.error());
    if (auto fault = utf8::check(*header_bytes)) return fail("Header.txt is not UTF-8: " + fault->describe());
    movie.header = parse_header_txt(as_text(*header_bytes));
  }
  return movie;
}

MovieTrack Bk2Movie::pad1_track() const { return input.frames.store().first_pads(); }

std::optional<std::string> Bk2Movie::platform() const {
  // The first matching key wins. A key without a value gives an empty string, not nullopt.
  for (const auto& [k, v] : header) {
    if (tu::iequals(k, "platform")) return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> Bk2Movie::game_name() const {
  // One pass, a header may hold millions of pairs.
  std::optional<std::string_view> spaced;
  for (const auto& [k, v] : header) {
    if (tu::iequals(k, "gamename")) return std::string(v);
    // Only remembered, since a "GameName" further on takes precedence. The view points into the
    // header's buffer and not into the iterator, so it survives the next step of the loop.
    if (!spaced && tu::iequals(k, "game name")) spaced = v;
  }
  if (spaced) return std::string(*spaced);
  return std::nullopt;
}

namespace {

bool name_looks_like_vl_usa(const std::optional<std::string>& name) {
  return name && !tu::ascii_lower(*name).empty();
}

}  // namespace

bool Bk2Movie::rom_name_looks_like_vl_usa() const { return name_looks_like_vl_usa(game_name()); }

std::vector<std::string> Bk2Movie::warnings() const {
  std::vector<std::string> out;
  if (auto p = platform(); !p)
    out.push_back("Header.txt missing Platform");
  else if (!tu::iequals(*p, "nes"))
    out.push_back(fmt::format("Platform {} is not NES", debug_quote_bounded(*p)));
  if (auto g = game_name(); !g)
    out.push_back("Header.txt missing GameName");
  else if (!name_looks_like_vl_usa(g))
    out.push_back(fmt::format("GameName {} does not look like the supported game", debug_quote_bounded(*g)));
  if (!input.frames.empty()) {
    size_t resets = 0, powers = 0;
    // Reads the tags straight from the store, with no Bk2Frame and its vector of pads built for
    // each frame. A frame with both bits set counts once as reset and once as power.
    for (auto c = input.frames.store().cursor(); !c.done();) {
      const uint8_t console = c.next().tag;
      resets += (console & kConsoleReset) != 0;
      powers += (console & kConsolePower) != 0;
    }
    if (resets) out.push_back(fmt::format("{} Reset press(es) present; lockstep does not model reset", resets));
    if (powers) out.push_back(fmt::format("{} Power press(es) present; replay must power-cycle there", powers));
  }
  return out;
}

}  // namespace vl_verify::movie_bk2
