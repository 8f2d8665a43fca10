/*
 * These tests check the zip reader under the BK2 movie parser, from finding the end record through
 * listing the directory to extracting an entry. Real archives come from the zip tool or from
 * Python scripts, and the tests skip when the tool they need is not installed. Damaged archives
 * are made by patching single fields of a good one, so that each error has one cause. Listing
 * comes first, because extract() takes an entry that parse_central() returned; parse_bk2_zip() is
 * run on whole archives as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "vl_verify/movie_bk2.hpp"
#include "vl_verify/tests/zip_tools.hpp"

namespace vl_verify::movie_bk2 {
namespace {

using namespace vl_verify::testing_zip;

// A log of 200 frames in which every third one, starting with the first, is blank and the others
// hold Up and A. The repeated lines compress well, so the zip tool has reason to deflate them.
const std::string kLog = [] {
  std::string s = "[Input]\nLogKey:#Reset|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n";
  for (int i = 0; i < 200; ++i) s += (i % 3 ? "|..|U......A|\n" : "|..|........|\n");
  return s + "[/Input]\n";
}();

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Gives a fixed text on success, so a missing error shows as a plain mismatch and error() is not
// called on a result that holds a value.
template <typename T>
std::string error_of(const std::expected<T, Bk2Error>& r) {
  return r.has_value() ? std::string("(no error)") : r.error().text;
}

// The fixture gives each test its own scratch folder. A skip in SetUp also keeps the test body
// from running.
class ZipTest : public testing::Test {
protected:
  void SetUp() override {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  }
  // One deflated entry "a" and one stored entry "b".
  std::vector<uint8_t> base() {
    // "a" is 29 bytes long when unpacked, a number the size patches rely on. It is written first,
    // so its record is also first in the directory.
    return python_zip(dir_, R"(
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('a', b'hello hello hello hello hello', compress_type=zipfile.ZIP_DEFLATED)
zf.writestr('b', b'stored bytes', compress_type=zipfile.ZIP_STORED)
zf.close()
)");
  }
  ScratchDir dir_;
};

// ---- archives made by the zip tool ----

struct ToolCase {
  const char* name;
  std::vector<std::string> args;
  bool big_file;       // add a 200 KB incompressible file (for splitting)
  int method;          // expected method of "Input Log.txt", -1 when not checked
  std::string error;   // from listing or extracting; empty: the log comes back whole
};

// The split case needs the big file: 200000 bytes do not fit in 64 KB pieces, so out.zip is the
// last of several and its end record names a later disk.
const ToolCase kToolCases[] = {
    {"stored", {"-0"}, false, 0, ""},
    {"deflated", {"-9"}, false, 8, ""},
    {"bzip2", {"-Z", "bzip2"}, false, 12, "zip entry \"Input Log.txt\" uses unsupported method 12"},
    {"encrypted", {"-P", "secret"}, false, 8, "zip entry \"Input Log.txt\" is encrypted"},
    {"multi_disk", {"-0", "-s", "64k"}, true, -1, "multi-disk zip not supported"},
};

class ZipTool : public testing::TestWithParam<ToolCase> {};

TEST_P(ZipTool, ReadsOrRefuses) {
  if (!have_tool("zip")) GTEST_SKIP() << "zip is not installed";
  const auto& c = GetParam();
  ScratchDir dir;
  write(dir.path() / "Input Log.txt", kLog);
  std::vector<std::string> args = {"zip", "-q", "-X"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("out.zip");
  args.push_back("Input Log.txt");
  if (c.big_file) {
    // The fixed seed gives the same noise on every run.
    std::mt19937 gen(7);
    std::string noise(200000, '\0');
    for (char& ch : noise) ch = char(gen());
    write(dir.path() / "noise.bin", noise);
    args.push_back("noise.bin");
  }
  ASSERT_TRUE(run(args, dir.path()));
  const auto zip = read(dir.path() / "out.zip");
  ASSERT_FALSE(zip.empty());

  auto entries = parse_central(zip);
  // Starts as an error, then takes the result of the extraction or the error from listing, so one
  // check below covers both stages.
  std::expected<std::vector<uint8_t>, Bk2Error> data = std::unexpected(Bk2Error{"(not extracted)"});
  if (entries) {
    const CentralEntry* e = find_entry(*entries, "Input Log.txt");
    ASSERT_NE(e, nullptr);
    if (c.method >= 0) {
      EXPECT_EQ(e->method, c.method);
    }
    data = extract(zip, *e);
  } else {
    data = std::unexpected(entries.error());
  }
  if (c.error.empty()) {
    ASSERT_TRUE(data.has_value()) << data.error().text;
    EXPECT_EQ(text_of(*data), kLog);
    // The archive has no Header.txt, which gives an empty header and two warnings but does not
    // stop the movie from loading.
    auto movie = parse_bk2_zip(zip);
    ASSERT_TRUE(movie.has_value()) << movie.error().text;
    EXPECT_EQ(movie->pad1_track().size(), 200u);
    EXPECT_TRUE(movie->header.empty());
    EXPECT_EQ(movie->warnings(),
              (std::vector<std::string>{"Header.txt missing Platform", "Header.txt missing GameName"}));
  } else {
    EXPECT_EQ(error_of(data), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipTool, testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the end record ----

TEST_F(ZipTest, EndRecordSearch) {
  // An end record is 22 bytes and its comment at most 65535, so the search must reach that far
  // back and no further.
  auto good = base();
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    std::string error;  // empty: two entries found
    size_t entries = 2;
  };
  const Case cases[] = {
      {"21_bytes", [] { return std::vector<uint8_t>(21, 0); }, "zip too short for EOCD"},
      {"22_zero_bytes", [] { return std::vector<uint8_t>(22, 0); }, "zip End-of-Central-Directory not found"},
      {"max_comment",
       [&] {
         return python_zip(dir_, R"(
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('a', b'x')
zf.writestr('b', b'y')
zf.comment = b'c' * 65535
zf.close()
)");
       },
       ""},
      {"65535_bytes_after_the_record",
       [&] {
         auto b = good;
         // The comment length in the record still says 0, yet the record is accepted with 65535
         // extra bytes behind it.
         b.resize(b.size() + 65535, 0);
         return b;
       },
       ""},
      {"65536_bytes_after_the_record",
       [&] {
         auto b = good;
         b.resize(b.size() + 65536, 0);
         return b;
       },
       "zip End-of-Central-Directory not found"},
      {"nearer_record_wins",
       [&] {
         // A comment that is itself an end record of an empty archive.
         return python_zip(dir_, R"(
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('a', b'x')
zf.comment = b'PK\x05\x06' + bytes(18)
zf.close()
)");
       },
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto zip = c.make();
    auto r = parse_central(zip);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->size(), c.entries);
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
}

// ---- patched directory fields ----

struct PatchCase {
  const char* name;
  // Gets the offset of the end record and of the first directory record, the one for "a".
  std::function<void(std::vector<uint8_t>& zip, size_t eocd, size_t central)> patch;
  std::string error;  // from listing, then from extracting "a"; empty: "a" extracts
};

// The entry patches change the directory and leave the local header alone, so the method, the
// flags and the sizes that extraction obeys are those of the directory. Sizes must match exactly:
// "a" inflates to 29 bytes, so both 28 and 30 are refused. An error that ends in a space is a
// prefix, because the offset after it depends on the archive.
const PatchCase kPatchCases[] = {
    // The directory size is not used; only the ZIP64 marker value counts.
    {"dir_size_131071", [](auto& z, size_t e, size_t) { put32(z, e + 12, 0x0001FFFF); }, ""},
    {"dir_size_high_half_ffff", [](auto& z, size_t e, size_t) { put32(z, e + 12, 0xFFFF0000); }, ""},
    {"dir_size_zip64", [](auto& z, size_t e, size_t) { put32(z, e + 12, 0xFFFFFFFF); }, "ZIP64 not supported"},
    {"counts_zip64",
     [](auto& z, size_t e, size_t) {
       put16(z, e + 8, 0xFFFF);
       put16(z, e + 10, 0xFFFF);
     },
     "ZIP64 not supported"},
    {"dir_offset_zip64", [](auto& z, size_t e, size_t) { put32(z, e + 16, 0xFFFFFFFF); }, "ZIP64 not supported"},
    {"dir_offset_near_4g", [](auto& z, size_t e, size_t) { put32(z, e + 16, 0xFFFFFFFE); },
     "zip truncated at offset 4294967294"},
    {"dir_offset_off_by_one", [](auto& z, size_t e, size_t c) { put32(z, e + 16, uint32_t(c + 1)); },
     "bad central-directory signature at offset "},
    {"disk_number", [](auto& z, size_t e, size_t) { put16(z, e + 4, 1); }, "multi-disk zip not supported"},
    {"directory_disk", [](auto& z, size_t e, size_t) { put16(z, e + 6, 1); }, "multi-disk zip not supported"},
    {"split", [](auto& z, size_t e, size_t) { put16(z, e + 8, 1); }, "split zip not supported"},
    {"more_entries_than_records",
     [](auto& z, size_t e, size_t) {
       // With two records and a count of 3, the third read lands on the end record, which has
       // another signature.
       put16(z, e + 8, 3);
       put16(z, e + 10, 3);
     },
     "bad central-directory signature at offset "},
    {"entry_csize_zip64", [](auto& z, size_t, size_t c) { put32(z, c + 20, 0xFFFFFFFF); }, "ZIP64 entry not supported"},
    {"entry_usize_zip64", [](auto& z, size_t, size_t c) { put32(z, c + 24, 0xFFFFFFFF); }, "ZIP64 entry not supported"},
    {"entry_offset_zip64", [](auto& z, size_t, size_t c) { put32(z, c + 42, 0xFFFFFFFF); },
     "ZIP64 entry not supported"},
    // The one record sits in the archive comment and ends inside its 16-bit fields.
    {"record_cut_in_its_fields",
     [](auto& z, size_t e, size_t) {
       put16(z, e + 8, 1);
       put16(z, e + 10, 1);
       // Points the directory at the byte after the 22-byte end record, where the nine bytes
       // pushed below begin.
       put32(z, e + 16, uint32_t(e + 22));
       put16(z, e + 20, 9);
       z.resize(e + 22);
       for (int b : {0x50, 0x4B, 1, 2, 20, 0, 20, 0, 0}) z.push_back(uint8_t(b));  // "PK" 1 2, versions, half a flag field
     },
     "zip truncated at offset "},
    {"name_past_the_end", [](auto& z, size_t, size_t c) { put16(z, c + 28, 0xFFFF); },
     "zip truncated in central-directory name"},
    // A compressed size that would wrap a 32-bit end offset.
    {"entry_csize_near_4g", [](auto& z, size_t, size_t c) { put32(z, c + 20, 0xFFFFFFF0); },
     "zip truncated in \"a\""},
    {"entry_offset_outside", [](auto& z, size_t, size_t c) { put32(z, c + 42, 0x7FFFFFFF); },
     "zip truncated at offset 2147483647"},
    {"entry_offset_wrong", [](auto& z, size_t, size_t c) { put32(z, c + 42, 1); }, "bad local-header signature for \"a\""},
    {"entry_method_12", [](auto& z, size_t, size_t c) { put16(z, c + 10, 12); },
     "zip entry \"a\" uses unsupported method 12"},
    {"entry_encrypted", [](auto& z, size_t, size_t c) { z[c + 8] |= 1; }, "zip entry \"a\" is encrypted"},
    {"usize_one_more", [](auto& z, size_t, size_t c) { put32(z, c + 24, 30); },
     "zip entry \"a\" inflated to 29 bytes, directory says 30"},
    {"usize_one_less", [](auto& z, size_t, size_t c) { put32(z, c + 24, 28); },
     "zip entry \"a\" inflated to 29 bytes, directory says 28"},
    {"usize_over_cap", [](auto& z, size_t, size_t c) { put32(z, c + 24, 67108865); },
     "zip entry \"a\" claims 67108865 uncompressed bytes (over the 64 MiB cap)"},
    {"stored_as_if_deflated", [](auto& z, size_t, size_t c) { put16(z, c + 10, 0); },
     "Stored entry \"a\" has csize != usize"},
};

// Joins the skip and base() of ZipTest to the table of patches.
class ZipPatch : public ZipTest, public testing::WithParamInterface<PatchCase> {};

TEST_P(ZipPatch, ListsAndExtracts) {
  auto zip = base();
  ASSERT_FALSE(zip.empty());
  // The offsets are taken before the patch, which may change the very fields that lead to them.
  const size_t e = eocd_of(zip), c = central_of(zip);
  GetParam().patch(zip, e, c);
  auto entries = parse_central(zip);
  std::string error;
  // A patch may be refused by listing or by extraction; either error ends in the same string. When
  // listing succeeds, both names must still be there, even if "a" then fails.
  if (!entries) {
    error = entries.error().text;
  } else {
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "a");
    EXPECT_EQ((*entries)[1].name, "b");
    auto a = extract(zip, (*entries)[0]);
    if (!a)
      error = a.error().text;
    else
      EXPECT_EQ(text_of(*a), "hello hello hello hello hello");
  }
  // An empty text means no error, a trailing space means compare the start, and anything else must
  // match in full.
  const std::string& want = GetParam().error;
  if (want.empty())
    EXPECT_EQ(error, "");
  else if (want.ends_with(' '))
    EXPECT_TRUE(error.starts_with(want)) << error;
  else
    EXPECT_EQ(error, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipPatch, testing::ValuesIn(kPatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipTest, RealZip64EndRecordIsRefused) {
  // Python writes the ZIP64 end record and locator once the entry count passes this limit.
  const auto zip = python_zip(dir_, R"(
zipfile.ZIP_FILECOUNT_LIMIT = 0
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('Input Log.txt', b'|........|')
zf.close()
)");
  ASSERT_FALSE(zip.empty());
  const size_t e = eocd_of(zip);
  // The locator is the 20 bytes before the end record; without this check e - 20 could wrap.
  ASSERT_GE(e, 20u);
  ASSERT_EQ(get32(zip, e - 20), 0x07064b50u);  // only the locator marks it
  EXPECT_EQ(error_of(parse_central(zip)), "ZIP64 not supported");
}

TEST_F(ZipTest, StoredEntriesAndNames) {
  const auto zip = python_zip(dir_, R"(
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('empty', b'')
zf.writestr('dir/Input Log.txt', b'|U.......|')
zf.writestr('input log.txt', b'|.D......|')
zf.writestr('header.TXT', b'Platform NES')
zf.close()
)");
  ASSERT_FALSE(zip.empty());
  auto entries = parse_central(zip);
  ASSERT_TRUE(entries.has_value()) << entries.error().text;
  ASSERT_EQ(entries->size(), 4u);
  // An entry of zero bytes extracts as empty data and is not an error.
  auto empty = extract(zip, (*entries)[0]);
  ASSERT_TRUE(empty.has_value()) << empty.error().text;
  EXPECT_TRUE(empty->empty());
  // No exact "Input Log.txt": the case-blind match wins, never the one inside a folder.
  EXPECT_EQ(find_entry(*entries, "Input Log.txt"), &(*entries)[2]);
  EXPECT_EQ(find_entry(*entries, "Header.txt"), &(*entries)[3]);
  // A name must match whole, so the tail of "Input Log.txt" finds nothing.
  EXPECT_EQ(find_entry(*entries, "Log.txt"), nullptr);
  auto movie = parse_bk2_zip(zip);
  ASSERT_TRUE(movie.has_value()) << movie.error().text;
  // The chosen log holds Down, which is 0x20, while the one in the folder holds Up, so the value
  // shows which entry was read.
  EXPECT_EQ(movie->pad1_track(), (std::vector<uint8_t>{0x20}));
  EXPECT_EQ(movie->platform(), "NES");
  // Names keep their spelling and the order of the directory.
  EXPECT_EQ(movie->entry_names,
            (std::vector<std::string>{"empty", "dir/Input Log.txt", "input log.txt", "header.TXT"}));

  const auto only_folder = python_zip(dir_, R"(
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('dir/Input Log.txt', b'|U.......|')
zf.close()
)");
  // A log that exists only inside a folder counts as missing.
  EXPECT_EQ(error_of(parse_bk2_zip(only_folder)), "zip has no Input Log.txt");
}

TEST_F(ZipTest, BadNameBytesBecomeReplacementCharacters) {
  auto zip = base();
  ASSERT_FALSE(zip.empty());
  // The name starts 46 bytes into the record. Its single byte becomes the three bytes of U+FFFD.
  zip[central_of(zip) + 46] = 0xFF;
  auto entries = parse_central(zip);
  ASSERT_TRUE(entries.has_value()) << entries.error().text;
  EXPECT_EQ((*entries)[0].name, "\xEF\xBF\xBD");
}

// 64 * 1024 * 1024 is 67108864, which must still extract; the patch table refuses one byte more.
// Zero bytes keep the archive small.
TEST_F(ZipTest, SixtyFourMebibytesIsTheLimit) {
  const auto zip = python_zip(dir_, R"(
zf = zipfile.ZipFile('out.zip', 'w')
zf.writestr('big', bytes(67108864), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
zf.close()
)");
  ASSERT_FALSE(zip.empty());
  auto entries = parse_central(zip);
  ASSERT_TRUE(entries.has_value()) << entries.error().text;
  auto big = extract(zip, (*entries)[0]);
  ASSERT_TRUE(big.has_value()) << big.error().text;
  EXPECT_EQ(big->size(), 67108864u);
  EXPECT_EQ(std::count(big->begin(), big->end(), 0), 67108864);
}

TEST(Inflate, CodecErrorsAndShortStreams) {
  struct Case {
    std::vector<uint8_t> data;
    uint64_t size;
    std::string error;
  };
  // In FF FF the low bits mark a final block of the reserved type 3. The stored blocks give their
  // length as 03 00 and its complement as FC FF; when the data stops after "a", the result is a
  // size mismatch, not a codec error. No input at all is fine for size 0. The last case shows that
  // the cap is checked first, as the empty input would otherwise report 0 bytes.
  const Case cases[] = {
      {{0xFF, 0xFF}, 10, "zip entry \"x\" deflate error: invalid block type"},
      {{0x03, 0x00}, 0, ""},                                                  // an empty final block
      {{0x03, 0x00}, 1, "zip entry \"x\" inflated to 0 bytes, directory says 1"},
      {{0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3, ""},                 // a stored block
      {{0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}, 3, "zip entry \"x\" inflated to 1 bytes, directory says 3"},
      {{}, 0, ""},
      {{}, 67108865, "zip entry \"x\" claims 67108865 uncompressed bytes (over the 64 MiB cap)"},
  };
  for (const auto& c : cases) {
    auto r = inflate(c.data, c.size, "x");
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << r.error().text;
    else
      EXPECT_EQ(error_of(r), c.error);
  }
}

TEST(ZipReads, LittleEndianFieldsStayInside) {
  const std::vector<uint8_t> b = {1, 2, 3, 4, 5};
  // Bytes 4 and 5 read low byte first give 0x0504.
  EXPECT_EQ(u16le(b, 3).value_or(0), 0x0504);
  EXPECT_EQ(u32le(b, 1).value_or(0), 0x05040302u);
  EXPECT_EQ(error_of(u16le(b, 4)), "zip truncated at offset 4");
  EXPECT_EQ(error_of(u32le(b, 2)), "zip truncated at offset 2");
  // Adding 4 to this offset wraps around to 2, so a bounds check on the plain sum would let the
  // read through.
  EXPECT_EQ(error_of(u32le(b, 0xFFFFFFFFFFFFFFFEull)), "zip truncated at offset 18446744073709551614");
}

}  // namespace
}  // namespace vl_verify::movie_bk2
