/*
 * Tests the ROM gate from header stripping up to loading from disk, without needing a game image.
 * A patterned body stands in for the ROM, and its own digests form the identity that accepts it;
 * checks against the real identity are expected to fail. Cases sit in tables that one loop runs
 * through, and the load test writes its rows to a temporary directory.
 */
#include "vl_assets/rom.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_base/hash.hpp"

using namespace vl_assets::rom;

namespace {

// Spelled out instead of built from kUsaBody, so a changed constant there fails the message tests.
const std::string kUsaHint =
    "Expected No-Intro USA dump: body CRC32 BA322865, body SHA1 11333adb723a5975e0ecca3aee8f4747aa8d2d26.";

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // i * 7 alone repeats every 256 bytes; adding i / 256 makes neighbouring blocks differ, so v[0]
  // is 0 and v[256] is 1. The data starts 0, 7, 14 and so never looks like a header.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 256);
  return v;
}

std::vector<uint8_t> with_header(const std::vector<uint8_t>& body) {
  // The nine bytes not listed are zero. The gate looks only at the first four.
  const uint8_t header[kHeaderSize] = {'N', 'E', 'S', 0x1A, 8, 16, 0x10};
  std::vector<uint8_t> file(kHeaderSize + body.size());
  std::copy_n(header, kHeaderSize, file.begin());
  std::copy(body.begin(), body.end(), file.begin() + kHeaderSize);
  return file;
}

// A synthetic body and the identity that makes it pass.
struct Accepted {
  std::vector<uint8_t> body = pattern(kBodySize);
  std::string sha = vl_base::hash::to_hex(vl_base::hash::sha1(body));
  // Members initialise in declaration order, so body and sha must come before id. id.sha1_hex is a
  // view into sha: a copy of this struct would still point at the original's string, so keep the
  // object in place while id is used.
  Identity id{vl_base::hash::crc32(body), sha};
};

}  // namespace

TEST(StripInesHeader, OnlyAFullHeaderWithTheMagicIsRemoved) {
  struct Case {
    const char* name;
    size_t size;
    bool magic;
    uint8_t first;
    // Bytes left after stripping: a full image drops from 262160 to 262144, 15 bytes with the
    // magic stay 15, and a bare 16-byte header leaves 0.
    size_t want;
  } cases[] = {
      {"full image", kFileSize, true, 'N', kBodySize},
      {"other first byte", kFileSize, true, 'X', kFileSize},
      {"no magic", kFileSize, false, 'N', kFileSize},
      {"15 bytes with magic", 15, true, 'N', 15},
      {"16 bytes with magic", 16, true, 'N', 0},
      {"3 bytes", 3, false, 'N', 3},
      {"empty", 0, false, 'N', 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> file = pattern(c.size);
    if (c.magic) std::copy_n("NES\x1A", 4, file.begin());
    // Written after the magic, so the row with 'X' spoils one byte of an otherwise valid header.
    // The size guard keeps the empty row from being indexed.
    if (c.size > 0) file[0] = c.first;
    auto out = strip_ines_header(file);
    EXPECT_EQ(out.size(), c.want) << c.name;
    // Equal end pointers show that bytes were dropped from the front only and that the result is a
    // view into file, not a copy.
    EXPECT_EQ(out.data() + out.size(), file.data() + file.size()) << c.name;
  }
}

TEST(VerifyBody, ChecksSizeThenCrcThenSha) {
  Accepted ok;
  std::vector<uint8_t> flipped = ok.body;
  // One flipped bit keeps the size right, so the CRC-32 has to catch it.
  flipped[100000] ^= 0x01;
  // The CRC-32 is the right one, which lets the check get as far as the SHA-1.
  Identity wrong_sha{ok.id.crc32, "0000000000000000000000000000000000000000"};
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    Identity id;
    const char* digest;  // nullptr: passes, "": size error
    bool no_header = false;  // a size error that says the 16 bytes in front are no iNES header
  } cases[] = {
      {"accepted", ok.body, ok.id, nullptr},
      {"short", pattern(3), ok.id, ""},
      {"header left on", with_header(ok.body), ok.id, ""},
      {"a header's size more, with no header", pattern(kFileSize), ok.id, "", true},
      {"one byte changed", flipped, ok.id, "CRC32"},
      {"sha differs", ok.body, wrong_sha, "SHA1"},
      {"real identity", ok.body, kUsaBody, "CRC32"},
  };
  for (const auto& c : cases) {
    auto r = verify_body(c.body, c.id);
    if (!c.digest) {
      // The streamed text is evaluated only when the expectation fails, which is when error() may
      // be read.
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      continue;
    }
    // ASSERT leaves the test here, because reading error() from a success is undefined.
    ASSERT_FALSE(r.has_value()) << c.name;
    if (*c.digest == 0) {
      auto* e = std::get_if<SizeMismatch>(&r.error().kind);
      ASSERT_NE(e, nullptr) << c.name;
      // verify_body() strips nothing itself, so the row with its header left on reports all 262160
      // bytes.
      EXPECT_EQ(e->actual, c.body.size()) << c.name;
      EXPECT_EQ(e->expected, kBodySize) << c.name;
      EXPECT_EQ(e->no_header, c.no_header) << c.name;
    } else {
      auto* e = std::get_if<DigestMismatch>(&r.error().kind);
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->digest, c.digest) << c.name;
    }
  }
}

TEST(VerifyBody, MessagesAreExact) {
  struct Case {
    std::vector<uint8_t> file;
    std::string want;
  } cases[] = {
      {pattern(3),
       "ROM has unexpected size: got 3 bytes, want a 262144-byte body (headerless) or a 262160-byte file "
       "(16-byte iNES header + body). " +
           kUsaHint},
      // A file of the headered size whose first bytes are no iNES header: said, since the size
      // alone is one the message asks for.
      {pattern(kFileSize),
       "ROM has unexpected size: got 262160 bytes, but the first 16 are not an iNES header (which begins with "
       "\"NES\" and $1A); want a 262144-byte body (headerless) or a 262160-byte file (16-byte iNES header + "
       "body). " +
           kUsaHint},
      {with_header(std::vector<uint8_t>(kBodySize, 0)),
       "ROM CRC32 mismatch: got E20EEA22, want BA322865. This does not look like the supported game (USA, "
       "No-Intro). Expected body CRC32 BA322865 and body SHA1 11333adb723a5975e0ecca3aee8f4747aa8d2d26 "
       "(verify against the header-stripped image; a 16-byte iNES header is stripped automatically when "
       "present)."},
  };
  for (const auto& c : cases) {
    // Stripping first, as load_body() does, brings the headered row down to 262144 bytes and on to
    // the CRC-32, while the headerless 262160 bytes stay whole and fail on size.
    auto r = verify_body(strip_ines_header(c.file));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(VerifyBody, ShaMessageNamesBothDigestTexts) {
  Accepted ok;
  // Only the SHA-1 is wrong, so the CRC-32 check passes first.
  Identity id{ok.id.crc32, "ffffffffffffffffffffffffffffffffffffffff"};
  auto r = verify_body(ok.body, id);
  ASSERT_FALSE(r.has_value());
  // The wanted SHA-1 appears twice, in the mismatch and in the hint; the CRC-32 appears only in
  // the hint.
  EXPECT_EQ(r.error().message(),
            fmt::format("ROM SHA1 mismatch: got {0}, want {1}. This does not look like the supported game (USA, "
                        "No-Intro). Expected body CRC32 {2:08X} and body SHA1 {1} (verify against the "
                        "header-stripped image; a 16-byte iNES header is stripped automatically when present).",
                        ok.sha, id.sha1_hex, id.crc32));
}

TEST(Sha1, DigestAndHex) {
  // Known SHA-1 results, which check the hash independently; Accepted takes its digests from the
  // same hash code it tests with.
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> in{reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()};
    EXPECT_EQ(sha1_hex(in), c.hex);
    auto d = sha1_digest(in);
    EXPECT_EQ(vl_base::hash::to_hex(d), c.hex);
  }
}

TEST(LoadBody, ReadsStripsAndChecks) {
  Accepted ok;
  auto dir = std::filesystem::path(testing::TempDir()) / "vl_assets_rom_test";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;  // empty with `missing`: no file at all
    bool missing;
    const char* error;  // nullptr: the body comes back
  } cases[] = {
      {"headered", with_header(ok.body), false, nullptr},
      {"headerless", ok.body, false, nullptr},
      {"too short", pattern(3), false, "ROM has unexpected size: got 3 bytes,"},
      {"too long", pattern(kFileSize + 1), false, "ROM has unexpected size: got 262161 bytes,"},
      {"too long with a header", with_header(pattern(kBodySize + 1)), false,
       "ROM has unexpected size: got 262145 bytes,"},
      {"a header too many", with_header(pattern(kFileSize)), false, "ROM has unexpected size: got 262160 bytes, want"},
      {"no header at its size", pattern(kFileSize), false,
       "ROM has unexpected size: got 262160 bytes, but the first 16 are not an iNES header"},
      {"changed", with_header(std::vector<uint8_t>(kBodySize, 0)), false, "ROM CRC32 mismatch: got E20EEA22,"},
      {"missing", {}, true, "read "},
  };
  for (const auto& c : cases) {
    auto path = dir / c.name;
    // A failed ASSERT skips the cleanup at the end, so a file may remain from an earlier run; the
    // missing row needs it gone.
    std::filesystem::remove(path);
    if (!c.missing) {
      ASSERT_TRUE(vl_base::file::write_file(path, c.file).has_value()) << c.name;
    }
    // Oversized rows: 262161 bytes without a header are reported as they are, 262161 with one as
    // 262145, and 262176 with one as 262160, without the remark about a missing header.
    auto r = load_body(path, ok.id);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      // Headered and headerless files must both yield the same bare body.
      EXPECT_EQ(*r, ok.body) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      // Searching from position 0 can match only at the start, so a row gives just the opening of
      // its message.
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.name << ": " << r.error().message();
    }
  }
  std::filesystem::remove_all(dir);
}
