/*
 * These tests pin the byte layout of a snapshot and the separate checks made when one is created,
 * encoded and decoded. Most start from game_save(), a record that passes the checks of create,
 * then change a field or patch the encoded bytes. Patched files get a new CRC, because the decoder
 * checks the CRC before the fields and would otherwise report only that. Tables of cases pair each
 * change with the exact error text. Byte offsets in the tables hold for the encoded game_save(),
 * so a change to that record moves them.
 */
#include "vl_verify/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "vl_base/hash.hpp"

namespace vl_verify::snapshot {
namespace {

// Bytes climb by 7 from the seed and wrap at 256: seed 2 gives 2, 9, 16, and index 37 gives 261,
// stored as 5. Different seeds and lengths make a mix-up between sections show.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// The smallest record create accepts apart from its two strings: RAM and WRAM at their required
// sizes and the optional blobs empty.
Snapshot game_save() {
  auto s = Snapshot::create(pattern(2048, 1), pattern(8192, 2), {}, {}, {}, {}, "game-start", "live-save", 1234,
                            1234);
  EXPECT_TRUE(s.has_value());
  return *s;
}

// Fills every optional section with its own length and pattern. The fields are set after create,
// so its checks do not see them.
Snapshot full_record() {
  Snapshot s = game_save();
  s.layout = true;
  s.ppu = pattern(300, 3);
  s.apu = pattern(40, 4);
  s.mapper = pattern(5, 5);
  s.input_history = pattern(999, 6);
  s.label = "boss-dark-hero";
  s.source_movie = "movies/run \xC3\xA9.bk2";
  // Eight different bytes, so a lost or swapped byte shows after a round trip.
  s.frame_raw = 0x0123456789ABCDEFull;
  s.frame_logic = 77;
  s.oracle_blob = pattern(17, 8);
  return s;
}

// Fails the running test when the encoder refuses, and returns an empty vector so that the caller
// can go on. The error text is read only in the failing case.
std::vector<uint8_t> encoded(const Snapshot& s) {
  auto bytes = s.encode();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text;
  return bytes.value_or(std::vector<uint8_t>{});
}

void fix_crc(std::vector<uint8_t>& b) {
  // The CRC covers everything except its own last four bytes, which hold it with the low byte
  // first. The buffer must have at least four bytes, or the size subtraction wraps.
  const uint32_t crc = vl_base::hash::crc32(std::span(b).first(b.size() - 4));
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = uint8_t(crc >> (8 * i));
}

// Appends room for the CRC and fills it, so a body of 8 bytes becomes a file of 12.
std::vector<uint8_t> with_crc(std::vector<uint8_t> body) {
  body.resize(body.size() + 4);
  fix_crc(body);
  return body;
}

TEST(Snapshot, GameSaveStateIsExactly10327BytesAndRoundTrips) {
  const Snapshot s = game_save();
  EXPECT_EQ(s.version, 2);
  EXPECT_FALSE(s.layout);
  EXPECT_TRUE(s.oracle_blob.empty());
  const auto bytes = encoded(s);
  // The sum is 12 bytes of magic, version and layout, 4 + 2048 for RAM, 4 + 8192 for WRAM, 16 for
  // four empty counts, 4 + 10 for the label, 4 + 9 for the source, 16 for the two frame numbers, 4
  // for the empty oracle count and 4 for the CRC.
  EXPECT_EQ(bytes.size(), 10327u);
  auto back = Snapshot::decode(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(*back, s);
}

TEST(Snapshot, EveryFieldRoundTripsInBothVersions) {
  for (uint16_t version : {1, 2}) {
    SCOPED_TRACE(version);
    Snapshot s = full_record();
    s.version = version;
    // Version 1 has no place for the oracle blob, and the encoder refuses a record that still
    // holds one.
    if (version == 1) s.oracle_blob.clear();
    const auto bytes = encoded(s);
    auto back = Snapshot::decode(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_EQ(*back, s);
    // Encoding the decoded record again must give the same bytes, so a version 1 file stays
    // version 1.
    EXPECT_EQ(encoded(*back), bytes);
  }
}

TEST(Snapshot, VersionOneIsFourBytesShorter) {
  Snapshot s = game_save();
  const size_t v2 = encoded(s).size();
  s.version = 1;
  const auto v1 = encoded(s);
  // The four bytes are the oracle count, which version 2 writes even for an empty blob.
  EXPECT_EQ(v1.size() + 4, v2);
  // The 19 bytes are the texts "game-start" (10) and "live-save" (9).
  EXPECT_EQ(encoded(game_save()).size() - 19, 10308u);  // the smallest version-2 file
  auto back = Snapshot::decode(v1);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_TRUE(back->oracle_blob.empty());
  EXPECT_EQ(encoded(*back), v1);
}

TEST(Snapshot, AnyChangedByteFailsTheCrcFirst) {
  const auto good = encoded(full_record());
  // The places are the magic, the version, the RAM count, the WRAM bytes, the last byte before the
  // CRC and the last byte of the CRC itself.
  for (size_t at : {size_t(0), size_t(8), size_t(12), size_t(5000), good.size() - 5, good.size() - 1}) {
    auto bad = good;
    bad[at] ^= 0x40;
    auto r = Snapshot::decode(bad);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_EQ(r.error().text, "CRC32 mismatch") << at;
  }
}

// The file is a function, so its bytes are built while the test runs, and a failed check in a
// builder is reported by that test.
struct DecodeCase {
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  std::string error;
};

// A record changed after its checks, so the encoder writes what the decoder must refuse.
std::vector<uint8_t> encode_changed(const std::function<void(Snapshot&)>& change) {
  Snapshot s = game_save();
  change(s);
  // This works because the encoder does not check blob sizes, UTF-8 or whether the label is known.
  return encoded(s);
}

// A valid file with its bytes patched and the CRC recomputed.
std::vector<uint8_t> patched(size_t at, std::vector<uint8_t> bytes) {
  auto f = encoded(game_save());
  // The bytes overwrite in place and must fit before the CRC; the file keeps its length.
  std::copy(bytes.begin(), bytes.end(), f.begin() + at);
  fix_crc(f);
  return f;
}

// A valid file cut to `keep` bytes before the CRC.
std::vector<uint8_t> cut(size_t keep) {
  auto f = encoded(full_record());
  f.resize(keep);
  return with_crc(f);
}

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// In the encoded game_save() the RAM count is at 12, the WRAM count at 16 + 2048 = 2064, the input
// history count at 10272 and the label count at 10276. A count over its limit is refused by its
// value, before the missing bytes matter; a count at the limit goes on to the next check, which is
// truncation or the exact RAM and WRAM size. The cuts from the end subtract the CRC (4) and the
// oracle section (4 + 17 = 21), so 4 more bytes stop halfway through the 8-byte frame_logic.
const DecodeCase kDecodeCases[] = {
    {"eleven_bytes", [] { return std::vector<uint8_t>(11, 0); }, "too short"},
    {"magic_only", [] { return with_crc({'V', 'L', 'S', 'N', 'A', 'P', '0', '1'}); }, "truncated snapshot in version"},
    {"bad_magic", [] { return patched(0, {'V', 'L', 'S', 'N', 'A', 'P', '0', '2'}); }, "bad magic"},
    {"version_0", [] { return patched(8, {0, 0}); }, "unsupported version 0"},
    {"version_3", [] { return patched(8, {3, 0}); }, "unsupported version 3"},
    {"layout_2", [] { return patched(10, {2, 0}); }, "bad layout 2"},
    {"ram_count_over_limit", [] { return patched(12, le32(65537)); }, "ram too large: 65537"},
    {"ram_count_at_limit_is_read",
     [] { return encode_changed([](Snapshot& s) { s.ram.resize(65536); }); }, "bad ram/wram size"},
    {"ram_2047", [] { return encode_changed([](Snapshot& s) { s.ram.resize(2047); }); }, "bad ram/wram size"},
    {"wram_8193", [] { return encode_changed([](Snapshot& s) { s.wram.resize(8193); }); }, "bad ram/wram size"},
    {"wram_count_over_limit", [] { return patched(16 + 2048, le32(0xFFFFFFFF)); }, "wram too large: 4294967295"},
    {"ppu_over_limit", [] { return encode_changed([](Snapshot& s) { s.ppu.resize(65537); }); }, "ppu too large: 65537"},
    {"mapper_over_limit", [] { return encode_changed([](Snapshot& s) { s.mapper.resize(70000); }); },
     "mapper too large: 70000"},
    {"input_history_over_limit",
     [] { return encode_changed([](Snapshot& s) { s.input_history.resize(4194305); }); },
     "input_history too large: 4194305"},
    {"input_history_count_at_limit_then_truncated", [] { return patched(10272, le32(4194304)); },
     "truncated snapshot in input_history"},
    {"label_not_utf8", [] { return encode_changed([](Snapshot& s) { s.label = "game\xFF"; }); }, "label not UTF-8"},
    {"source_not_utf8", [] { return encode_changed([](Snapshot& s) { s.source_movie = "\xC3"; }); },
     "source_movie not UTF-8"},
    {"label_count_over_limit", [] { return patched(10276, le32(4097)); }, "label too large: 4097"},
    {"oracle_over_limit", [] { return encode_changed([](Snapshot& s) { s.oracle_blob.resize(65537); }); },
     "oracle_blob too large: 65537"},
    {"extra_byte_before_crc",
     [] {
       auto f = encoded(game_save());
       // The new byte goes in front of the old CRC, so it follows the last field and is left over
       // once all of them are read.
       f.insert(f.end() - 4, 0);
       fix_crc(f);
       return f;
     },
     "trailing bytes"},
    {"cut_in_ram_count", [] { return cut(14); }, "truncated snapshot in ram"},
    {"cut_in_ram_bytes", [] { return cut(100); }, "truncated snapshot in ram"},
    {"cut_in_frame_logic", [] { return cut(encoded(full_record()).size() - 4 - 21 - 4); },
     "truncated snapshot in frame_logic"},
    {"cut_in_oracle_count", [] { return cut(encoded(full_record()).size() - 4 - 17 - 2); },
     "truncated snapshot in oracle_blob"},
    {"cut_in_oracle_bytes", [] { return cut(encoded(full_record()).size() - 4 - 1); },
     "truncated snapshot in oracle_blob"},
};

class SnapshotDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(SnapshotDecode, Fails) {
  auto r = Snapshot::decode(GetParam().file());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, GetParam().error);
  // display() puts "snapshot: " in front of the plain text.
  EXPECT_EQ(r.error().display(), "snapshot: " + GetParam().error);
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, SnapshotDecode, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Create refuses a label that is not in the list, while the decoder asks only for valid UTF-8
// within the length limit. A file with another label therefore still opens.
TEST(Snapshot, DecoderDoesNotCheckTheLabel) {
  auto f = encode_changed([](Snapshot& s) { s.label = "not-a-milestone"; });
  auto r = Snapshot::decode(f);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->label, "not-a-milestone");
}

// The change function gets valid arguments by reference and spoils the ones its case is about.
struct CreateCase {
  const char* name;
  std::function<void(std::vector<uint8_t>& ram, std::vector<uint8_t>& wram, std::vector<uint8_t>& ppu,
                     std::vector<uint8_t>& apu, std::vector<uint8_t>& mapper, std::vector<uint8_t>& history,
                     std::string& label)>
      change;
  std::string error;  // empty: accepted
};

// Where a case spoils two arguments, the error names the one checked first: RAM before the label,
// PPU before APU. Labels are matched exactly, without trimming or folding case, and the error
// quotes them with escapes.
const CreateCase kCreateCases[] = {
    {"defaults", [](auto&, auto&, auto&, auto&, auto&, auto&, auto&) {}, ""},
    {"ram_2047", [](auto& r, auto&, auto&, auto&, auto&, auto&, auto&) { r.resize(2047); }, "ram is 2047 bytes, want 2048"},
    {"wram_0", [](auto&, auto& w, auto&, auto&, auto&, auto&, auto&) { w.clear(); }, "wram is 0 bytes, want 8192"},
    {"ppu_at_limit", [](auto&, auto&, auto& p, auto&, auto&, auto&, auto&) { p.resize(65536); }, ""},
    {"ppu_over", [](auto&, auto&, auto& p, auto&, auto&, auto&, auto&) { p.resize(65537); }, "ppu blob too large: 65537"},
    {"apu_over", [](auto&, auto&, auto&, auto& a, auto&, auto&, auto&) { a.resize(65537); }, "apu blob too large: 65537"},
    {"mapper_over", [](auto&, auto&, auto&, auto&, auto& m, auto&, auto&) { m.resize(65537); },
     "mapper blob too large: 65537"},
    {"ppu_checked_before_apu",
     [](auto&, auto&, auto& p, auto& a, auto&, auto&, auto&) {
       p.resize(65537);
       a.resize(65538);
     },
     "ppu blob too large: 65537"},
    {"history_at_limit", [](auto&, auto&, auto&, auto&, auto&, auto& h, auto&) { h.resize(4194304); }, ""},
    {"history_over", [](auto&, auto&, auto&, auto&, auto&, auto& h, auto&) { h.resize(4194305); },
     "input_history too large: 4194305"},
    {"label_capitals", [](auto&, auto&, auto&, auto&, auto&, auto&, auto& l) { l = "GAME-START"; },
     "unknown label \"GAME-START\""},
    {"label_padded", [](auto&, auto&, auto&, auto&, auto&, auto&, auto& l) { l = " ending\n"; },
     "unknown label \" ending\\n\""},
    {"sizes_before_label",
     [](auto& r, auto&, auto&, auto&, auto&, auto&, auto& l) {
       r.clear();
       l = "x";
     },
     "ram is 0 bytes, want 2048"},
};

class SnapshotCreate : public testing::TestWithParam<CreateCase> {};

TEST_P(SnapshotCreate, ChecksInOrder) {
  // These defaults pass by themselves, so an error comes from the change made by the case.
  std::vector<uint8_t> ram(2048), wram(8192), ppu, apu, mapper, history;
  std::string label = "ending";
  GetParam().change(ram, wram, ppu, apu, mapper, history, label);
  auto r = Snapshot::create(ram, wram, ppu, apu, mapper, history, label, "src", 1, 2);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->version, SNAPSHOT_VERSION);
    EXPECT_EQ(r->ppu, ppu);
    EXPECT_EQ(r->input_history.size(), history.size());
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotCreate, testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The encoder checks the version, the oracle blob of version 1 and the length of both strings,
// where 4096 bytes pass and 4097 do not.
TEST(Snapshot, EncoderRefusals) {
  struct Case {
    std::function<void(Snapshot&)> change;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {[](Snapshot& s) { s.version = 0; }, "unsupported version 0"},
      {[](Snapshot& s) { s.version = 3; }, "unsupported version 3"},
      {[](Snapshot& s) {
         s.version = 1;
         s.oracle_blob = {1};
       },
       "v1 snapshot with non-empty oracle_blob: set version = SNAPSHOT_VERSION"},
      {[](Snapshot& s) { s.label.assign(4096, 'a'); }, ""},
      {[](Snapshot& s) { s.label.assign(4097, 'a'); }, "string field too long"},
      {[](Snapshot& s) { s.source_movie.assign(4097, 'a'); }, "string field too long"},
      {[](Snapshot& s) { s.ppu.resize(70000); }, ""},  // blob sizes are the decoder's business
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh record, so changes do not add up.
    Snapshot s = game_save();
    c.change(s);
    auto r = s.encode();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(Snapshot, MilestoneLabels) {
  // The set drops duplicates, so 42 is the number of different labels.
  std::set<std::string_view> labels;
  for (const auto& m : MILESTONES) {
    labels.insert(m.label);
    EXPECT_EQ(m.when, "any");
    EXPECT_FALSE(m.description.empty());
    EXPECT_TRUE(label_is_known(m.label));
  }
  EXPECT_EQ(labels.size(), 42u);
  EXPECT_EQ(MILESTONES.front().label, "boot-title");
  EXPECT_EQ(MILESTONES[2].description, "Game started, North Palace area loaded");
  EXPECT_EQ(MILESTONES.back().label, "ending");
  // Only exact labels are known: a capital, a trailing space or a trailing line feed is enough to
  // miss.
  for (std::string_view other : {"", "Ending", "ending ", "palace7-enter", "boss-dark-hero\n"})
    EXPECT_FALSE(label_is_known(other)) << other;
}

}  // namespace
}  // namespace vl_verify::snapshot
