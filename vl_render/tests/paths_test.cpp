/*
 * Checks how pack paths are normalised, how file system paths are resolved through symlinks, and
 * how palettes are read from raw bytes and from hex text. The tables pair an input with an
 * optional result, and an empty optional means the call has to refuse that input. The tests share
 * no data; the path resolving one changes the process's current directory and builds a temporary
 * tree, so it puts the directory back before its last assertions and removes the tree at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vl_render/fs.hpp"
#include "vl_render/pack.hpp"
#include "vl_render/palette.hpp"

namespace stdfs = std::filesystem;
using vl_render::palette::MasterPalette;
using vl_render::palette::Rgb;

namespace {

TEST(NormalizeRelPath, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // "ab:c" and the accented case both have their colon at byte offset 2, so a test on bytes could
  // not tell them apart. A ".." is refused even where it would stay inside the root, as in
  // "a/../x", while "..." is an ordinary name.
  const Case cases[] = {
      {"a\\b/./c//d", "a/b/c/d"},
      {"sheets/page00.png", "sheets/page00.png"},
      {"./x.png", "x.png"},
      {"a/b/", "a/b"},
      {"ab:c", "ab:c"},
      {"/abs.png", std::nullopt},
      {"\\abs.png", std::nullopt},
      {"C:x", std::nullopt},
      {"a:b", std::nullopt},
      {"\xC3\xA9:b", std::nullopt},  // the second character, not byte, is the colon
      {"../x", std::nullopt},
      {"a/../x", std::nullopt},
      {"a\\..\\x", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./././/", std::nullopt},
      {"a", "a"},
      {"...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vl_render::pack::normalize_rel_path(c.in), c.out);
  }
}

TEST(ResolvePath, ExistingPartCanonicalThenMissingNamesAsWritten) {
  // The temporary directory may itself be a symlink, so it is made canonical first; otherwise the
  // expected paths would differ from the resolved ones.
  const stdfs::path base = stdfs::canonical(stdfs::temp_directory_path()) /
                           ("vl_render_resolve_" + std::to_string(::getpid()));
  stdfs::remove_all(base);
  stdfs::create_directories(base / "real" / "sub");
  stdfs::create_directory_symlink(base / "real", base / "link");
  struct Case {
    stdfs::path in;
    stdfs::path out;
  };
  const Case cases[] = {
      {base / "link" / "sub", base / "real" / "sub"},
      {base / "link" / "new" / "deeper", base / "real" / "new" / "deeper"},
      {base / "link" / "." / "sub" / ".." / "x", base / "real" / "x"},
      {base / "link" / "new" / ".." / "other", base / "real" / "other"},
      {base / "link" / "sub" / "..", base / "real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.string());
    auto r = vl_render::fs::resolve_path(c.in);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.out);
  }
  const stdfs::path old = stdfs::current_path();
  stdfs::current_path(base / "link");
  auto rel = vl_render::fs::resolve_path("sub/missing");
  // Restored before the assertion, which leaves the function when it fails.
  stdfs::current_path(old);
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, base / "real" / "sub" / "missing");
  stdfs::remove_all(base);
}

TEST(PalBytes, SizesAndTriples) {
  std::vector<uint8_t> bytes(1536);
  // Values wrap at 256, but the first 192 bytes equal their index, so colour i is {3i, 3i + 1, 3i
  // + 2} and colour 63 starts at 189.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  auto big = MasterPalette::from_pal_bytes(bytes);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->colours[0], (Rgb{0, 1, 2}));
  EXPECT_EQ(big->colours[63], (Rgb{189, 190, 191}));
  auto small = MasterPalette::from_pal_bytes(std::span(bytes).first(192));
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, *big);
  for (size_t n : {0, 191, 193, 1535, 1537}) {
    auto r = MasterPalette::from_pal_bytes(std::vector<uint8_t>(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              ".pal file is " + std::to_string(n) + " bytes; expected 192 (64 RGB triples) or 1536 (512 triples)");
  }
}

TEST(HexColour, Table) {
  struct Case {
    const char* in;
    std::optional<Rgb> out;
  };
  // The hash is optional and exactly six digits must follow; a leading space or plus sign, which
  // lenient number parsers accept, is refused.
  const Case cases[] = {
      {"#1a2B3c", Rgb{0x1A, 0x2B, 0x3C}}, {"1A2B3C", Rgb{0x1A, 0x2B, 0x3C}}, {"#000000", Rgb{0, 0, 0}},
      {"ffFFff", Rgb{255, 255, 255}},     {"#12345", std::nullopt},          {"#12345G", std::nullopt},
      {"##123456", std::nullopt},         {"#1234567", std::nullopt},        {"", std::nullopt},
      {"#", std::nullopt},                {" 123456", std::nullopt},         {"+12345", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = MasterPalette::parse_hex_color(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "\"" + std::string(c.in) + "\" is not a #RRGGBB colour");
    }
  }
}

TEST(BuiltinPalette, IsThePictureUnitTable) {
  const MasterPalette p = MasterPalette::builtin();
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(p.colours[i], vl_ppu::palette::kMaster[i]);
}

}  // namespace
