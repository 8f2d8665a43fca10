/*
 * Tests how a pack becomes the tables a renderer uses, and how it is refused. Some tests write
 * PNGs and a pack.json into a temporary folder and call load_pack_dir; others pass a reader
 * function to HdPack::load, or a ready record to HdPack::from_manifest, which lets them count
 * reads and set small caps. A refusal is checked by its exact message and often its kind, so
 * wording is part of the contract. Images are made in memory with known alpha, since alpha decides
 * which cells count as opaque or empty. Limits are mostly tested in pairs, at the bound and one
 * past it.
 */
#include "vl_render/pack.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "vl_base/hash.hpp"
#include "vl_render/fs.hpp"
#include "vl_testkit/pack_names.hpp"

namespace stdfs = std::filesystem;
using namespace vl_render::pack;
using vl_render::fs::load_pack_dir;
using vl_render::png_io::encode_png_rgba;
using K = PackErrorKind;
using vl_testkit::pack_names::folders;
using vl_testkit::pack_names::frames_json;

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a w x h picture whose alpha comes from the callback, while red and green hold the
// pixel's own column and row, so a misplaced pixel shows in its colour.
Bytes png(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t x, uint32_t y)>& alpha) {
  // The cast makes the whole product size_t arithmetic; the largest picture made here, 4096 x
  // 4096, needs 67108864 bytes.
  Bytes rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Four bytes a pixel, rows from the top: pixel (12, 3) of a 128-wide picture starts at (3 *
      // 128 + 12) * 4 = 1584.
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      // Columns and rows past 255 wrap, so column 256 has red 0 again.
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = alpha(x, y);
    }
  auto file = encode_png_rgba(w, h, rgba);
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. On
  // failure the caller gets empty bytes and its own checks go on.
  EXPECT_TRUE(file);
  return file ? *file : Bytes{};
}

Bytes opaque(uint32_t w, uint32_t h) {
  return png(w, h, [](uint32_t, uint32_t) { return uint8_t(255); });
}

// A 128 x 128 page sheet: tile 0 opaque, tile 1 with one opaque pixel, tile 2 half transparent
// alpha (below the default threshold), every other tile transparent.
Bytes page_sheet() {
  return png(128, 128, [](uint32_t x, uint32_t y) -> uint8_t {
    // This comes first, so the tests on x below apply only to the top row of cells, tiles 0 to 15.
    if (y >= 8) return 0;
    // 200 passes the default threshold of 128 but not the 255 that TablesOfALoadedPack sets, which
    // is how that test sees the threshold applied.
    if (x < 8) return 200;
    // Tile 1 covers columns 8 to 15, so this is column 4, row 3 within the cell.
    if (x == 12 && y == 3) return 255;
    if (x >= 16 && x < 24) return 100;
    return 0;
  });
}

// Copies just the characters, with no terminating zero, so file sizes in the cap tests equal the
// string's length.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A fresh folder for one pack.
struct PackDir {
  stdfs::path dir;
  stdfs::path outside;  // a sibling folder, not part of the pack
  PackDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may change
    // and not a literal.
    std::string tmpl = (stdfs::temp_directory_path() / "vl_render_pack_XXXXXX").string();
    // Links in the temporary path are resolved here, and the expected messages are built from the
    // result.
    dir = stdfs::canonical(::mkdtemp(tmpl.data()));
    // The name begins with the pack folder's whole path, so a check that compared only leading
    // characters would take this folder for part of the pack.
    outside = dir.string() + "-outside";
    stdfs::create_directories(outside);
  }
  // The error_code forms keep remove_all from reporting a file system error by exception, which
  // must not leave a destructor. Links inside the pack are removed as links and not followed. Pass
  // a PackDir by reference, since a copy would delete the same folders when it ends.
  ~PackDir() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    stdfs::remove_all(outside, ec);
  }
  // Creates the parent folders of a nested name and truncates a file that is already there. Tests
  // rely on the latter to replace pack.json and load the same folder again.
  void put(const std::string& rel, const Bytes& bytes) const {
    const stdfs::path p = dir / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

// Builds a one-line manifest around the members under test: a rest of "sheets":[] with scale "2"
// gives {"version":1,"name":"t","scale":2,"sheets":[]}, and an empty rest leaves out the comma
// too. The scale is text, so a case can pass a number as large as 18446744073709551615. Doubled
// braces are fmt's way to write one brace.
std::string manifest(std::string_view rest, std::string_view scale = "1") {
  return fmt::format(R"({{"version":1,"name":"t","scale":{}{}{}}})", scale, rest.empty() ? "" : ",", rest);
}

// One pack that must not load, with the refusal it must give.
struct Broken {
  const char* name;
  std::string manifest;  // empty: no pack.json
  K kind;
  std::string message;  // "{dir}" stands for the pack folder; "…" at the end: a prefix
  // Runs after the common files and pack.json are written, so it can add links, pipes or large
  // files beside them. Cases that need none leave it out.
  std::function<void(const PackDir&)> setup = {};
};

// Each case starts from the same four images and breaks one rule. free.png is 32 x 16, so at scale
// 1 a cell at x=25 ends at 33 and is refused, and a bottom bleed of 1 under a cell at y=8 ends at
// 17. odd.png is 255 wide where a page sheet at scale 2 needs 16 * 8 * 2 = 256.
TEST(PackLoad, BrokenPacks) {
  const std::string page = R"({"file":"page.png","page":0})";
  const std::string free = R"({"file":"free.png"})";
  // Gives a full 64-entry palette with one entry replaced, so that the count is right and only
  // that entry can be refused. The other entries are black.
  auto palette_with = [&](int index, const std::string& entry) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += (i ? "," : "") + (i == index ? entry : std::string("\"#000000\""));
    return "\"palette\":[" + s + "]";
  };
  // The message names the place in pack.json by list and index, so it depends on the order within
  // the case's lists. For [1,64,99] the first bad colour, 64, is named. The cell at
  // y=18446744073709551615 tests the bounds sum: adding 8 in 64 bits would wrap to 7 and seem to
  // fit. In the duplicate cases both definitions are named, the earlier first, and a page sheet's
  // cell counts as a definition just as a tile entry does.
  const Broken cases[] = {
      // Reading
      {"no pack.json", "", K::Read, "cannot read \"pack.json\": {dir}/pack.json: No such file or directory"},
      {"missing sheet", manifest(R"("sheets":[{"file":"./nope.png"}])"), K::Read,
       "cannot read \"nope.png\": {dir}/nope.png: No such file or directory"},
      {"missing palette", manifest(R"("palette":"pal\\x.pal")"), K::Read,
       "cannot read \"pal/x.pal\": {dir}/pal/x.pal: No such file or directory"},
      {"sheet linked outside", manifest(R"("sheets":[{"file":"out.png"}])"), K::Read,
       "cannot read \"out.png\": {dir}/out.png: outside the pack folder",
       [](const PackDir& d) {
         // The target exists and can be read, so the refusal comes from where it lies and not from
         // a missing file.
         std::ofstream(d.outside / "x.png") << "x";
         stdfs::create_symlink(d.outside / "x.png", d.dir / "out.png");
       }},
      {"folder linked outside", manifest(R"("layers":[{"file":"sub/x.png"}])"), K::Read,
       "cannot read \"sub/x.png\": {dir}/sub/x.png: outside the pack folder",
       [](const PackDir& d) {
         // Here the link is the folder and the last part of the name is an ordinary file, so
         // looking at the last part alone would not find it.
         std::ofstream(d.outside / "x.png") << "x";
         stdfs::create_directory_symlink(d.outside, d.dir / "sub");
       }},
      {"pack.json linked outside", "", K::Read, "cannot read \"pack.json\": {dir}/pack.json: outside the pack folder",
       [](const PackDir& d) {
         // The manifest outside is a valid one and the case's own manifest is empty, so the loop
         // writes no pack.json and the link can take that name.
         std::ofstream(d.outside / "pack.json") << manifest("");
         stdfs::create_symlink(d.outside / "pack.json", d.dir / "pack.json");
       }},
      {"folder as a sheet", manifest(R"("sheets":[{"file":"sub"}])"), K::Read,
       "cannot read \"sub\": {dir}/sub: not a regular file",
       [](const PackDir& d) { stdfs::create_directory(d.dir / "sub"); }},
      {"pipe as a sheet", manifest(R"("sheets":[{"file":"fifo"}])"), K::Read,
       "cannot read \"fifo\": {dir}/fifo: not a regular file",
       [](const PackDir& d) { ASSERT_EQ(::mkfifo((d.dir / "fifo").c_str(), 0600), 0); }},
      {"control character", manifest(R"("sheets":[{"file":"a\u0001.png"}])"), K::Read,
       "cannot read \"a\\u{1}.png\": \"{dir}/a\\u{1}.png\": control character in path",
       [](const PackDir& d) { std::ofstream(d.dir / "a\x01.png") << "x"; }},
      {"C1 control character", manifest(R"("sheets":[{"file":"a\u0085.png"}])"), K::Read,
       "cannot read \"a\\u{85}.png\": \"{dir}/a\\u{85}.png\": control character in path"},
      {"file over 64 MiB", manifest(R"("sheets":[{"file":"big.png"}])"), K::Read,
       "cannot read \"big.png\": {dir}/big.png: file too large (67108865 bytes, at most 67108864)",
       [](const PackDir& d) {
         // One byte is written and the file is then stretched to (64 << 20) + 1 = 67108865 bytes,
         // one more than the reader takes. The contents are no PNG, but the size must be refused
         // first.
         std::ofstream(d.dir / "big.png") << "x";
         stdfs::resize_file(d.dir / "big.png", (64u << 20) + 1);
       }},
      // The manifest itself
      {"array", "[]", K::Json, "pack.json: invalid JSON: invalid length 0, expected struct PackManifest with 13 elements…"},
      {"number", "5", K::Json, "pack.json: invalid JSON: invalid type: integer `5`, expected struct PackManifest…"},
      {"missing name", R"({"version":1,"scale":1})", K::Json, "pack.json: invalid JSON: missing field `name`…"},
      {"clip", manifest(R"("actor_clips":[{"character":"hero","name":"idle","fps":0,"frames":[]}])"), K::Json,
       "pack.json: invalid JSON: actor_clips hero/idle: fps must be 1..240 and frames 1..4096"},
      {"format", manifest(R"("format":"vorlen-hdpack2")"), K::Format,
       "pack.json: \"format\" is \"vorlen-hdpack2\", expected \"vorlen-hdpack\""},
      {"version", R"({"version":2,"name":"t","scale":1})", K::Version,
       "pack.json: \"version\" is 2; this build reads version 1"},
      {"scale 0", manifest("", "0"), K::Scale, "pack.json: \"scale\" is 0; must be an integer 1..=8"},
      {"scale 9", manifest("", "9"), K::Scale, "pack.json: \"scale\" is 9; must be an integer 1..=8"},
      {"huge scale", manifest("", "18446744073709551615"), K::Scale,
       "pack.json: \"scale\" is 18446744073709551615; must be an integer 1..=8"},
      {"alpha threshold", manifest(R"("alpha_threshold":256)"), K::AlphaThreshold,
       "pack.json: \"alpha_threshold\" is 256; must be 0..=255"},
      // Paths
      {"sheet path", manifest(R"("sheets":[{"file":"a/../x.png"}])"), K::Path,
       "pack.json sheets[0] (\"a/../x.png\"): path \"a/../x.png\" must be relative to pack.json without \"..\""},
      {"palette path", manifest(R"("palette":"/etc/p.pal")"), K::Path,
       "pack.json palette: path \"/etc/p.pal\" must be relative to pack.json without \"..\""},
      {"layer path", manifest(R"("layers":[{"file":"C:\\x.png"}])"), K::Path,
       "pack.json layers[0] (\"C:\\x.png\"): path \"C:\\x.png\" must be relative to pack.json without \"..\""},
      // Sheet rules
      {"groups", manifest(R"("groups":[])"), K::SheetRule, "pack.json groups: \"groups\" must be a JSON object"},
      {"page layout without page", manifest(R"("sheets":[{"file":"page.png","layout":"page"}])"), K::SheetRule,
       "pack.json sheets[0] (\"page.png\"): layout \"page\" needs a \"page\" number"},
      {"free layout with page", manifest(R"("sheets":[{"file":"page.png","layout":"free","page":0}])"), K::SheetRule,
       "pack.json sheets[0] (\"page.png\"): layout \"free\" must not set \"page\"; place cells with tiles[]"},
      {"unknown layout", manifest(R"("sheets":[{"file":"page.png","layout":"grid"}])"), K::SheetRule,
       "pack.json sheets[0] (\"page.png\"): unknown layout \"grid\" (expected \"page\" or \"free\")"},
      // Pages and tiles
      {"sheet page", manifest(R"("sheets":[{"file":"page.png","page":32}])"), K::Page,
       "pack.json sheets[0] (\"page.png\"): page 32 out of range (0..=31)"},
      {"tile page", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":99999999999,"tile":0,"sheet":0,"x":0,"y":0}])"),
       K::Page, "pack.json tiles[0]: page 99999999999 out of range (0..=31)"},
      {"tile number", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":256,"sheet":0,"x":0,"y":0}])"),
       K::Tile, "pack.json tiles[0]: tile 256 out of range (0..=255)"},
      {"background tile page",
       manifest(R"("layers":[{"file":"free.png","when":{"background_tile":{"x":0,"y":0,"page":40,"tile":0}}}])"), K::Page,
       "pack.json layers[0] (\"free.png\").when.background_tile: page 40 out of range (0..=31)"},
      {"background tile number",
       manifest(R"("layers":[{"file":"free.png","when":{"background_tile":{"x":0,"y":0,"page":0,"tile":300}}}])"), K::Tile,
       "pack.json layers[0] (\"free.png\").when.background_tile: tile 300 out of range (0..=255)"},
      {"over tile page", manifest(R"("layers":[{"file":"free.png","depth":"front","over_tiles":[{"page":32,"tile":0}]}])"),
       K::Page, "pack.json layers[0] (\"free.png\"): page 32 out of range (0..=31)"},
      {"over tile number", manifest(R"("layers":[{"file":"free.png","depth":"front","over_tiles":[[1,256]]}])"), K::Tile,
       "pack.json layers[0] (\"free.png\"): tile 256 out of range (0..=255)"},
      // Colours
      {"two colours", manifest(R"("sheets":[{"file":"free.png","colors":[1,2]}])"), K::Colors,
       "pack.json sheets[0] (\"free.png\"): \"colors\" has 2 values; expected 3 NES colour indices"},
      {"four colours", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"colors":[1,2,3,4]}])"),
       K::Colors, "pack.json tiles[0]: \"colors\" has 4 values; expected 3 NES colour indices"},
      {"colour 64", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0,"colors":[1,64,99]}])"),
       K::Colors, "pack.json tiles[0]: colour 64 is not an NES colour index (0..=63)"},
      {"background tile colours",
       manifest(R"("layers":[{"file":"free.png","when":{"background_tile":[0,0,0,0,[1,2,70]]}}])"), K::Colors,
       "pack.json layers[0] (\"free.png\").when.background_tile: colour 70 is not an NES colour index (0..=63)"},
      {"sheet scale", manifest(R"("sheets":[{"file":"free.png","scale":2}])"), K::SheetScale,
       "pack.json sheets[0] (\"free.png\"): sheet scale 2 does not match pack scale 1"},
      // Images
      {"not a PNG", manifest(R"("sheets":[{"file":"bad.png"}])"), K::Png, "bad.png: not a readable PNG: …"},
      {"layer not a PNG", manifest(R"("layers":[{"file":"bad.png"}])"), K::Png, "bad.png: not a readable PNG: …"},
      {"page sheet size", manifest(R"("sheets":[{"file":"odd.png","page":1}])", "2"), K::PageSheetSize,
       "sheets[0] (\"odd.png\"): page sheet is 255x256 px; at scale 2 it must be 256x256 (16x16 cells of 16 px)"},
      // Tile entries
      {"sheet index", manifest(R"("sheets":[)" + free + "," + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":2,"x":0,"y":0}])"),
       K::TileSheet, "pack.json tiles[0]: sheet index 2 out of range (2 sheets listed)"},
      {"sheet name with ..", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":"x/../free.png","x":0,"y":0}])"),
       K::TileSheet, "pack.json tiles[0]: sheet \"x/../free.png\" is not listed in sheets[]"},
      {"sheet name unknown", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":"page.png","x":0,"y":0}])"),
       K::TileSheet, "pack.json tiles[0]: sheet \"page.png\" is not listed in sheets[]"},
      {"cell one pixel out", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":25,"y":0}])"),
       K::CellBounds, "pack.json tiles[0]: cell at x=25, y=0 (8x8 px) does not fit inside \"free.png\" (32x16 px)"},
      {"cell far out",
       manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":18446744073709551615}])"),
       K::CellBounds,
       "pack.json tiles[0]: cell at x=0, y=18446744073709551615 (8x8 px) does not fit inside \"free.png\" (32x16 px)"},
      {"page cell then tile", manifest(R"("sheets":[)" + page + "," + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":1,"x":0,"y":0}])"),
       K::Duplicate,
       "page 0 tile 0 (any palette) is defined twice: by sheets[0] (\"page.png\") cell 0 (col 0, row 0) and by "
       "tiles[0] (\"free.png\" x=0, y=0)"},
      {"two tiles, one triple",
       manifest(R"("sheets":[{"file":"free.png","colors":[1,2,3]}],"tiles":[{"page":1,"tile":2,"sheet":0,"x":0,"y":0},
                  {"page":1,"tile":2,"sheet":"free.png","x":8,"y":0}])"),
       K::Duplicate,
       "page 1 tile 2 (colors [1, 2, 3]) is defined twice: by tiles[0] (\"free.png\" x=0, y=0) and by "
       "tiles[1] (\"free.png\" x=8, y=0)"},
      // Palettes
      {"palette file size", manifest(R"("palette":"./pal.pal")"), K::Palette,
       "pack.json palette: pal.pal: .pal file is 191 bytes; expected 192 (64 RGB triples) or 1536 (512 triples)",
       [](const PackDir& d) { d.put("pal.pal", Bytes(191)); }},
      {"inline count", manifest(R"("palette":["#000000"])"), K::Palette,
       "pack.json palette: inline palette has 1 entries; expected 64"},
      {"inline hex", manifest(palette_with(5, "\"#12345G\"")), K::Palette,
       "pack.json palette: entry 5: \"#12345G\" is not a #RRGGBB colour"},
      {"inline fraction", manifest(palette_with(6, "[1.5,0,0]")), K::Palette,
       "pack.json palette: entry 6: channels must be integers 0..=255"},
      {"inline negative", manifest(palette_with(7, "[0,-1,0]")), K::Palette,
       "pack.json palette: entry 7: channels must be integers 0..=255"},
      {"inline 256", manifest(palette_with(63, "[0,0,256]")), K::Palette,
       "pack.json palette: entry 63: channels must be integers 0..=255"},
      {"inline two channels", manifest(palette_with(0, "[0,0]")), K::Palette,
       "pack.json palette: entry 0: expected \"#RRGGBB\" or [r, g, b]"},
      {"inline other kind", manifest(palette_with(1, "{}")), K::Palette,
       "pack.json palette: entry 1: expected \"#RRGGBB\" or [r, g, b]"},
      {"sprite alpha", manifest(R"("sprite_alpha":"both")"), K::SpriteAlpha,
       "pack.json: \"sprite_alpha\" is \"both\", expected \"nes\" or \"art\""},
      // Bleed
      {"bleed count", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":8,"y":0,"bleed":[1,1,1]}])"),
       K::Bleed, "pack.json tiles[0]: bleed has 3 values, expected [left, top, right, bottom]"},
      {"bleed value", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":8,"y":0,"bleed":[0,9,0,0]}])"),
       K::Bleed, "pack.json tiles[0]: bleed value 9 out of range (0..=8)"},
      {"bleed past the left edge", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":8,"bleed":[1,0,0,0]}])"),
       K::Bleed,
       "pack.json tiles[0]: bleed [1, 0, 0, 0] around the cell at x=0, y=8 does not fit inside \"free.png\" (32x16 px)"},
      {"bleed past the bottom", manifest(R"("sheets":[)" + free + R"(],"tiles":[{"page":0,"tile":0,"sheet":0,"x":8,"y":8,"bleed":[0,0,0,1]}])"),
       K::Bleed,
       "pack.json tiles[0]: bleed [0, 0, 0, 1] around the cell at x=8, y=8 does not fit inside \"free.png\" (32x16 px)"},
      // Layers
      {"depth", manifest(R"("layers":[{"file":"free.png","depth":"middle"}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): unknown depth \"middle\" (expected \"back\" or \"front\")"},
      {"scroll", manifest(R"("layers":[{"file":"free.png","scroll":101}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): scroll 101 out of range (0..=100)"},
      {"background tile place", manifest(R"("layers":[{"file":"free.png","when":{"background_tile":[0,240,0,0]}}])"),
       K::LayerRule, "pack.json layers[0] (\"free.png\"): when.background_tile coordinates require x 0..=255, y 0..=239"},
      {"over tiles on a back layer", manifest(R"("layers":[{"file":"free.png","over_tiles":[[0,0]]}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): \"over_tiles\" needs depth \"front\""},
      {"x", manifest(R"("layers":[{"file":"free.png","x":65537}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): x 65537 out of range"},
      {"y", manifest(R"("layers":[{"file":"free.png","y":-65537}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): y -65537 out of range"},
      {"world", manifest(R"("layers":[{"file":"free.png","when":{"world":256}}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): when.world 256 out of range (0..=255)"},
      {"scene", manifest(R"("layers":[{"file":"free.png","when":[1,2,1000]}])"), K::LayerRule,
       "pack.json layers[0] (\"free.png\"): when.scene 1000 out of range (0..=255)"},
  };
  // The order matters: common images, then pack.json, then setup, then the load. A new folder for
  // each case keeps links and files of one case out of the next.
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    PackDir d;
    d.put("page.png", page_sheet());
    d.put("free.png", opaque(32, 16));
    d.put("odd.png", opaque(255, 256));
    d.put("bad.png", text("not a png"));
    if (!c.manifest.empty()) d.put("pack.json", text(c.manifest));
    if (c.setup) c.setup(d);
    auto r = load_pack_dir(d.dir);
    // error() may be read only when there is no value, so a pack that loads by mistake must stop
    // the test at this point.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    std::string want = c.message;
    // Replaces the first {dir} only; the messages hold at most one. The 5 is the length of that
    // mark.
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, d.dir.string());
    const std::string ellipsis = "…";
    if (want.ends_with(ellipsis)) {
      // size() counts bytes, and the ellipsis is three bytes in UTF-8, so the whole mark is
      // removed before the prefixes are compared. This form is for messages that end in the JSON
      // or PNG reader's own details.
      want.resize(want.size() - ellipsis.size());
      EXPECT_EQ(r.error().message().substr(0, want.size()), want) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), want);
    }
  }
}

// Text of pack.json in a refusal is cut: a value past its first 64 characters, a path past the
// longest that names a file; then the whole length.
TEST(PackLoad, LongManifestTextIsCut) {
  // 100000 is past both limits, 64 for values and 4096 for paths. x stands for values and p for
  // paths, so a message cut at the wrong limit is easy to tell.
  const std::string xs(100000, 'x'), ps(100000, 'p');
  // The closing quote comes before the ellipsis, and the number is the full length and not the
  // length of what was cut.
  const std::string x64 = "\"" + xs.substr(0, 64) + "\"\u2026 (100000 bytes)";
  const std::string p4096 = "\"" + ps.substr(0, 4096) + "\"\u2026 (100000 bytes)";
  // The pack folder's path and a long name in it, as the reader shows them.
  auto in_dir = [](const PackDir& d, const std::string& name) {
    // The cut applies to folder and name joined, so the folder's length takes from the part of the
    // name that is shown, and the count is the folder's length + 1 + the name's.
    const std::string whole = d.dir.string() + "/" + name;
    return whole.substr(0, 4096) + fmt::format("\u2026 ({} bytes)", whole.size());
  };
  std::string palette;
  // Only entry 5 is the long one; the other 63 are valid, so the count check passes and the entry
  // itself is reported.
  for (int i = 0; i < 64; ++i) palette += std::string(i ? "," : "") + (i == 5 ? "\"" + xs + "\"" : "\"#000000\"");
  struct Case {
    const char* name;
    std::string manifest;
    // A function, because some messages contain the pack folder's path, which is known only once
    // the loop has made the folder.
    std::function<std::string(const PackDir&)> message;
  } cases[] = {
      {"format", manifest(R"("format":")" + xs + "\""),
       [&](const PackDir&) { return "pack.json: \"format\" is " + x64 + ", expected \"vorlen-hdpack\""; }},
      {"sprite alpha", manifest(R"("sprite_alpha":")" + xs + "\""),
       [&](const PackDir&) { return "pack.json: \"sprite_alpha\" is " + x64 + ", expected \"nes\" or \"art\""; }},
      {"layout", manifest(R"("sheets":[{"file":"free.png","layout":")" + xs + "\"}]"),
       [&](const PackDir&) {
         return "pack.json sheets[0] (\"free.png\"): unknown layout " + x64 + " (expected \"page\" or \"free\")";
       }},
      {"depth", manifest(R"("layers":[{"file":"free.png","depth":")" + xs + "\"}]"),
       [&](const PackDir&) {
         return "pack.json layers[0] (\"free.png\"): unknown depth " + x64 + " (expected \"back\" or \"front\")";
       }},
      {"inline hex", manifest("\"palette\":[" + palette + "]"),
       [&](const PackDir&) { return "pack.json palette: entry 5: " + x64 + " is not a #RRGGBB colour"; }},
      {"clip name", manifest(R"("actor_clips":[{"character":")" + xs + R"(","name":"idle","fps":0,"frames":[]}])"),
       [&](const PackDir&) {
         // A clip is named without quotes as character/name, and each part is cut by itself: the
         // long character is shortened while "/idle" stays whole.
         return "pack.json: invalid JSON: actor_clips " + xs.substr(0, 64) +
                "\u2026 (100000 bytes)/idle: fps must be 1..240 and frames 1..4096";
       }},
      {"sheet name", manifest(R"("sheets":[{"file":"free.png"}],"tiles":[{"page":0,"tile":0,"sheet":")" + ps +
                              R"(","x":0,"y":0}])"),
       [&](const PackDir&) { return "pack.json tiles[0]: sheet " + p4096 + " is not listed in sheets[]"; }},
      {"layer path", manifest(R"("layers":[{"file":"/)" + ps.substr(1) + "\"}]"),
       [&](const PackDir&) {
         // The leading slash counts, so 1 + 4095 characters are shown out of 1 + 99999. The path
         // appears twice in this message, once to name the layer and once as the fault.
         const std::string shown = "\"/" + ps.substr(0, 4095) + "\"\u2026 (100000 bytes)";
         return "pack.json layers[0] (" + shown + "): path " + shown + " must be relative to pack.json without \"..\"";
       }},
      {"missing sheet", manifest(R"("sheets":[{"file":")" + ps + "\"}]"),
       [&](const PackDir& d) {
         return "cannot read " + p4096 + ": " + in_dir(d, ps) + ": name too long (100000 bytes, at most 1024)";
       }},
      {"control character", manifest(R"("sheets":[{"file":")" + ps.substr(1) + R"(\u0001"}])"),
       [&](const PackDir& d) {
         // The control character is the last of the 100000 bytes, well past the part that is
         // shown, so the check must look at the whole name and not at the shortened one.
         const std::string shown = in_dir(d, ps.substr(1) + "\x01");
         // This message quotes the path, so the text from in_dir is split after 4096 bytes to put
         // the closing quote before the ellipsis.
         return "cannot read " + p4096 + ": \"" + shown.substr(0, 4096) + "\"" + shown.substr(4096) +
                ": control character in path";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackDir d;
    d.put("free.png", opaque(32, 16));
    d.put("pack.json", text(c.manifest));
    auto r = load_pack_dir(d.dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message(d));
    // The longest of these shows a path twice, about 8192 bytes plus the wording, which stays
    // under 12288.
    EXPECT_LT(r.error().message().size(), 3 * 4096u);
  }
}

// pack.json has a cap of its own, named in the refusal; the pack's images keep the larger one.
TEST(PackLoad, ManifestCap) {
  PackDir d;
  std::string at_cap = manifest(R"("sheets":[{"file":"big.png"}])");
  // Trailing spaces are allowed after a JSON value, so the manifest stays valid while the file is
  // exactly as large as the cap lets it be.
  at_cap.resize(vl_render::fs::kMaxManifestFile, ' ');
  d.put("pack.json", text(at_cap));
  // One byte larger than a manifest may be. If images were held to the manifest's cap, this would
  // fail with K::Read and not with K::Png.
  d.put("big.png", Bytes(vl_render::fs::kMaxManifestFile + 1, 'x'));
  auto r = load_pack_dir(d.dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::Png) << r.error().message();  // read whole, then refused as no PNG
  // A single space more is enough to be refused, though the JSON is still valid. put replaces the
  // earlier file, and the image stays as it was.
  d.put("pack.json", text(at_cap + " "));
  r = load_pack_dir(d.dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::Read);
  EXPECT_EQ(r.error().message(), fmt::format("cannot read \"pack.json\": {}/pack.json: file too large ({} bytes, at most {})",
                                             d.dir.string(), vl_render::fs::kMaxManifestFile + 1,
                                             vl_render::fs::kMaxManifestFile));
}

// Gives the values a loaded pack has when pack.json says nothing: threshold 128, sprite alpha Nes,
// and no palette, author, images, layers or clips. A null threshold counts as left out, and not as
// 0.
TEST(PackLoad, SmallestManifestIsAnEmptyPack) {
  PackDir d;
  d.put("pack.json", text(R"({"version":1,"name":"Empty","scale":3,"alpha_threshold":null})"));
  auto r = load_pack_dir(d.dir);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->name, "Empty");
  EXPECT_EQ(r->scale, 3u);
  EXPECT_EQ(r->alpha_threshold, 128);
  EXPECT_EQ(r->sprite_alpha, SpriteAlpha::Nes);
  EXPECT_FALSE(r->palette);
  EXPECT_FALSE(r->author);
  EXPECT_TRUE(r->images.empty());
  EXPECT_TRUE(r->layers.empty());
  EXPECT_TRUE(r->clips.empty());
  // The slot table has its full size even for an empty pack, so code can index it by page * 256 +
  // tile without asking first whether the pack has tiles.
  ASSERT_EQ(r->slots.size(), kSlotCount);
  for (const TileSlot& s : r->slots) EXPECT_TRUE(s.variants.empty() && !s.default_cell);
  EXPECT_EQ(r->tile_count, 0u);
  EXPECT_EQ(r->variant_count, 0u);
  EXPECT_EQ(r->max_bleed_y, 0);
}

// The frame loop walks every layer each frame: a pack may list at most kMaxLayers of them, far
// more than the 64 a frame can plan.
TEST(PackLoad, LayerCountLimit) {
  // The first round loads exactly at the limit and the second has one layer more, so a comparison
  // that is off by one fails in one of them.
  for (const size_t count : {kMaxLayers, kMaxLayers + 1}) {
    SCOPED_TRACE(count);
    std::string layers;
    // The final layer has a name of its own, so the second round can tell that the refusal names
    // the layer at index 1024 and not an earlier one.
    for (size_t i = 0; i < count; ++i) layers += i + 1 < count ? R"({"file":"a.png"},)" : R"({"file":"last.png"})";
    PackDir d;
    d.put("a.png", opaque(2, 2));
    d.put("last.png", opaque(2, 2));
    d.put("pack.json", text(manifest(R"("layers":[)" + layers + "]")));
    auto r = load_pack_dir(d.dir);
    if (count == kMaxLayers) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->layers.size(), kMaxLayers);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PackErrorKind::LayerRule);
    // The number is written out, so a change of kMaxLayers needs this text changed, and the test
    // below too.
    EXPECT_EQ(r.error().message(), "pack.json layers[1024] (\"last.png\"): more than 1024 layers");
  }
}

// Past the limit the reader keeps one layer more than the loader takes, so the loader names the
// same first layer over it however many follow; each one is still read, and its fault reported.
TEST(PackLoad, LayersPastTheLimitAreCheckedButNotKept) {
  std::string layers;
  // Makes entries 0.png to 1523.png, each with a comma after it, so a last entry must follow to
  // complete the list. With that one the manifest has 1525 layers.
  for (size_t i = 0; i < kMaxLayers + 500; ++i)
    layers += fmt::format(R"({{"file":"{}.png"}},)", i);
  const auto parsed = parse_manifest(manifest(R"("layers":[)" + layers + R"({"file":"end.png"}])"));
  ASSERT_TRUE(parsed) << parsed.error();
  // 1025 entries are kept, indexes 0 to 1024. The one extra is what lets the loader see that the
  // limit was passed and name that layer.
  ASSERT_EQ(parsed->layers.size(), kMaxLayers + 1);
  EXPECT_EQ(parsed->layers.back().file, "1024.png");

  // None of the named images exists in this folder. The refusal is still about the count, so the
  // limit is checked before a layer's image is read.
  PackDir d;
  d.put("pack.json", text(manifest(R"("layers":[)" + layers + R"({"file":"end.png"}])")));
  auto r = load_pack_dir(d.dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "pack.json layers[1024] (\"1024.png\"): more than 1024 layers");

  // The fault is in the entry at index 1524, long after the reader has stopped keeping layers, so
  // entries that are dropped must still be parsed.
  const auto bad = parse_manifest(manifest(R"("layers":[)" + layers + R"({"file":7}])"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), ::testing::HasSubstr("invalid type: integer `7`, expected a string"));
}

// Loads one pack that uses nearly every feature and checks the tables built from it. The sheets
// give some files twice under other spellings, and the tiles refer to sheets both by index and by
// name, so image numbers, default cells and variants depend on how names are matched. Adding a
// sheet or tile to the JSON shifts the indexes and the counts checked below.
TEST(PackLoad, TablesOfALoadedPack) {
  PackDir d;
  d.put("sheets/page.png", page_sheet());
  d.put("free.png", opaque(32, 16));
  d.put("back.png", opaque(4, 4));
  d.put("actors/a.png", opaque(2, 2));
  // The larger of the two palette file sizes, 512 triples. The bytes count up and wrap at 256, so
  // colour 63 starts at byte 63 * 3 = 189, which gives the {189, 190, 191} expected below.
  Bytes pal(1536);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i);
  d.put("pal.pal", pal);
  stdfs::create_symlink(d.dir / "free.png", d.dir / "alias.png");  // a link that stays inside
  d.put("pack.json", text(R"({
    "format": "vorlen-hdpack", "version": 1, "name": "P", "author": "A", "scale": 1, "alpha_threshold": 255,
    "palette": "pal.pal", "sprite_alpha": "art", "groups": {"g": [1]},
    "sheets": [
      {"file": "sheets/page.png", "page": 5},
      {"file": "free.png", "colors": [9, 8, 7]},
      {"file": "./free.png"},
      {"file": "sheets\\page.png", "layout": "page", "page": 6, "colors": [1, 2, 3]},
      {"file": "alias.png"}
    ],
    "tiles": [
      {"page": 5, "tile": 2, "sheet": 2, "x": 24, "y": 8, "bleed": [1, 0, 0, 0]},
      {"page": 5, "tile": 2, "sheet": 2, "x": 0, "y": 2, "colors": [0, 0, 1], "bleed": [0, 2, 0, 1]},
      {"page": 5, "tile": 2, "sheet": ".\\free.png", "x": 8, "y": 0},
      {"page": 31, "tile": 255, "sheet": "alias.png", "x": 0, "y": 0, "brightness": 1.5}
    ],
    "layers": [
      {"file": "back.png", "x": 65536, "y": -65536, "scroll": 0, "repeat_x": true,
       "when": {"world": 1, "region": 2, "scene": 255, "background_tile": {"x": 255, "y": 239, "page": 31, "tile": 255}}},
      {"file": "free.png", "depth": "front", "over_tiles": [[3, 4], [1, 9], [3, 4], [1, 2]]},
      {"file": "back.png"}
    ],
    "actor_clips": [{"character": "hero", "name": "idle", "fps": 60, "frames": [{"file": "actors/a.png", "pivot": [1, 2]}]}]
  })"));
  auto r = load_pack_dir(d.dir);
  ASSERT_TRUE(r) << r.error().message();
  const HdPack& p = *r;
  EXPECT_EQ(p.author, "A");
  EXPECT_EQ(p.alpha_threshold, 255);
  EXPECT_EQ(p.sprite_alpha, SpriteAlpha::Art);
  ASSERT_TRUE(p.palette);
  EXPECT_EQ(p.palette->colours[63], (vl_render::palette::Rgb{189, 190, 191}));
  ASSERT_TRUE(p.groups);
  EXPECT_EQ(p.groups->kind, vl_base::json::Kind::Object);

  // Each distinct file once, in order of first use; the link is a file of its own name.
  EXPECT_EQ(p.image_files, (std::vector<std::string>{"sheets/page.png", "free.png", "alias.png", "back.png"}));
  ASSERT_EQ(p.images.size(), 4u);
  // Threshold 255: the page sheet's alpha-200 tile 0 becomes transparent.
  EXPECT_EQ(p.images[0].rgba[3], 0);

  // Page 5 from the page sheet: with threshold 255 only tile 1's single pixel is left.
  const TileSlot& t51 = p.slots[5 * 256 + 1];
  ASSERT_TRUE(t51.default_cell);
  // The cell is at x=8 because tile 1 is the second cell of the row. One visible pixel among
  // transparent ones makes it neither opaque nor empty, so both flags are false.
  EXPECT_EQ(*t51.default_cell, (CellRef{0, 8, 0, {0, 0, 0, 0}, false, false}));
  // A page sheet's cell with nothing visible defines no tile. That is also why tiles[0] can define
  // page 5 tile 2 without a duplicate: the sheet's own cell there is transparent.
  EXPECT_FALSE(p.slots[5 * 256 + 0].default_cell);
  // Page 6, the same image under another name and a triple.
  ASSERT_EQ(p.slots[6 * 256 + 1].variants.size(), 1u);
  EXPECT_EQ(p.slots[6 * 256 + 1].variants[0].first, (Triple{1, 2, 3}));
  EXPECT_EQ(p.slots[6 * 256 + 1].variants[0].second.image, 0);

  // Page 5 tile 2: the default from the first tile entry, two variants in triple order.
  const TileSlot& t52 = p.slots[5 * 256 + 2];
  ASSERT_TRUE(t52.default_cell);
  // tiles[0] gives the sheet by index 2, the entry without colours, so it becomes the default and
  // not a variant. Its image is 1, as ./free.png is the same file as free.png.
  EXPECT_EQ(*t52.default_cell, (CellRef{1, 24, 8, {1, 0, 0, 0}, true, false}));
  ASSERT_EQ(t52.variants.size(), 2u);
  EXPECT_EQ(t52.variants[0].first, (Triple{0, 0, 1}));
  EXPECT_EQ(t52.variants[0].second, (CellRef{1, 0, 2, {0, 2, 0, 1}, true, false}));
  EXPECT_EQ(t52.variants[1].first, (Triple{9, 8, 7}));  // by name: the first sheet of that file, with its triple
  // Image 2 is alias.png. Its pixels equal those of free.png, but the link keeps an entry under
  // its own name.
  EXPECT_EQ(p.slots[31 * 256 + 255].default_cell->image, 2);
  // Three defaults: page 5 tile 1 from the sheet, page 5 tile 2 and page 31 tile 255 from the tile
  // list.
  EXPECT_EQ(p.tile_count, 3u);
  // Three variants: page 6 tile 1 with the sheet's triple, and the two of page 5 tile 2.
  EXPECT_EQ(p.variant_count, 3u);
  // Only top and bottom bleeds count. The largest is the 2 in [0, 2, 0, 1]; the left bleed of the
  // other entry plays no part.
  EXPECT_EQ(p.max_bleed_y, 2);

  ASSERT_EQ(p.layers.size(), 3u);
  const Layer& l0 = p.layers[0];
  EXPECT_EQ(l0.image, 3);
  // 65536 and -65536 are the outermost places a layer may have; BrokenPacks shows that one more in
  // either direction is refused.
  EXPECT_EQ(l0.x, 65536);
  EXPECT_EQ(l0.y, -65536);
  EXPECT_EQ(l0.scroll, 0);
  EXPECT_TRUE(l0.repeat_x);
  EXPECT_FALSE(l0.front);
  EXPECT_EQ(l0.world, 1);
  EXPECT_EQ(l0.region, 2);
  EXPECT_EQ(l0.scene, 255);
  EXPECT_EQ(l0.background_tile, (BackgroundTile{255, 239, 31, 255, std::nullopt}));
  const Layer& l1 = p.layers[1];
  EXPECT_EQ(l1.image, 1);  // shares the sheet's image
  EXPECT_TRUE(l1.front);
  // The layer gives no scroll, and 100 is the default. The layer before it sets 0, which must stay
  // 0 and not be taken for absent.
  EXPECT_EQ(l1.scroll, 100);
  EXPECT_FALSE(l1.world);
  // The list is sorted by page, then tile, and the repeated [3, 4] is kept once.
  EXPECT_EQ(l1.over_tiles, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 2}, {1, 9}, {3, 4}}));
  EXPECT_EQ(p.layers[2].image, 3);
  // Row runs for the images a layer names, a sheet's included; none for the others.
  ASSERT_EQ(p.layer_runs.size(), 4u);
  EXPECT_TRUE(p.layer_runs[0].empty());
  EXPECT_TRUE(p.layer_runs[2].empty());
  // Row 15 is the last of the 16, and as the image is opaque it is a single run over the full
  // width of 32.
  EXPECT_EQ(std::vector<vl_render::pack::Run>(p.layer_runs[1].row(15).begin(), p.layer_runs[1].row(15).end()), (std::vector<vl_render::pack::Run>{{0, 32}}));
  EXPECT_EQ(p.layer_runs[3].row(0).size(), 1u);

  ASSERT_EQ(p.clips.size(), 1u);
  // The frame's picture is held by the clip itself, so actors/a.png is not among the four images
  // counted above.
  EXPECT_EQ(p.clips[0].frames[0].image.width, 2u);
}

// An inline palette's colours land channel by channel; "when" numbers left out stay absent.
TEST(PackLoad, InlinePaletteColoursAndPartialWhen) {
  PackDir d;
  d.put("back.png", opaque(4, 4));
  // Both ways to write a colour stand side by side, and no two channels within an entry are equal,
  // so swapped channels would show.
  std::string entries = R"([1, 2, 3], "#A0B1C2", [250, 0, 17])";
  // Fills entries 3 to 63, as an inline palette must have 64.
  for (int i = 3; i < 64; ++i) entries += ", \"#000000\"";
  d.put("pack.json", text(manifest(R"("palette":[)" + entries + R"(],"layers":[{"file":"back.png","when":{"region":7}}])")));
  auto r = load_pack_dir(d.dir);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->palette);
  EXPECT_EQ(r->palette->colours[0], (vl_render::palette::Rgb{1, 2, 3}));
  EXPECT_EQ(r->palette->colours[1], (vl_render::palette::Rgb{0xA0, 0xB1, 0xC2}));
  EXPECT_EQ(r->palette->colours[2], (vl_render::palette::Rgb{250, 0, 17}));
  EXPECT_EQ(r->palette->colours[63], (vl_render::palette::Rgb{0, 0, 0}));
  ASSERT_EQ(r->layers.size(), 1u);
  EXPECT_EQ(r->layers[0].region, 7);
  // Absent is not the same as 0: a world of 0 would be a condition, while a missing one leaves the
  // world out of it.
  EXPECT_FALSE(r->layers[0].world);
  EXPECT_FALSE(r->layers[0].scene);
}

// The flags describe the 8 x 8 cell and not the bleed around it. Tile 0 has a right bleed of 1
// that takes in column 8, which is transparent, and it still counts as opaque.
TEST(PackLoad, CellFlagsFromTheCellSquareOnly) {
  PackDir d;
  // Column 0..7 opaque, 8..15 transparent but one pixel, 16..23 transparent.
  d.put("s.png", png(24, 8, [](uint32_t x, uint32_t y) -> uint8_t { return x < 8 || (x == 9 && y == 7) ? 255 : 0; }));
  d.put("pack.json", text(manifest(R"("sheets":[{"file":"s.png"}],"tiles":[
      {"page":0,"tile":0,"sheet":0,"x":0,"y":0,"bleed":[0,0,1,0]},
      {"page":0,"tile":1,"sheet":0,"x":8,"y":0},
      {"page":0,"tile":2,"sheet":0,"x":16,"y":0,"bleed":[1,0,0,0]}])")));
  auto r = load_pack_dir(d.dir);
  ASSERT_TRUE(r) << r.error().message();
  struct Want {
    bool opaque, empty;
  };
  const Want want[] = {{true, false}, {false, false}, {false, true}};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    // The tiles are all on page 0, so the slot index is the tile number itself.
    const auto& cell = r->slots[size_t(t)].default_cell;
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->opaque, want[t].opaque);
    // Tile 2 has no visible pixel and yet has a cell, marked empty. A tile entry keeps its cell in
    // that case, unlike a cell taken from a page sheet.
    EXPECT_EQ(cell->empty, want[t].empty);
  }
}

// load needs no folder, only a function from a name to bytes or an error text, and it asks that
// function for pack.json by itself.
TEST(PackLoad, ThroughAnyReader) {
  const std::string json = manifest(R"("sheets":[{"file":"a.png"}],"tiles":[{"page":0,"tile":0,"sheet":0,"x":0,"y":0}])");
  const Bytes image = opaque(8, 8);
  std::vector<std::string> asked;
  Reader reader = [&](const std::string& rel) -> std::expected<Bytes, std::string> {
    asked.push_back(rel);
    if (rel == "pack.json") return text(json);
    if (rel == "a.png") return image;
    return std::unexpected(std::string("nothing here"));
  };
  auto r = HdPack::load(reader);
  ASSERT_TRUE(r) << r.error().message();
  // The list is compared whole and in order, so a second read of a.png, or a read of something
  // else, fails as well.
  EXPECT_EQ(asked, (std::vector<std::string>{"pack.json", "a.png"}));
  EXPECT_EQ(r->tile_count, 1u);
}

TEST(PackLoad, DecodedSheetsAndLayersAreCapped) {
  PackDir d;
  // 4096 x 4096 pixels of 4 bytes are 67108864 bytes, or 64 MiB, so eight of them make up the 512
  // MiB.
  const Bytes big = opaque(4096, 4096);
  std::string sheets;
  for (int i = 0; i < 8; ++i) {
    d.put(fmt::format("s{}.png", i), big);
    sheets += fmt::format("{}{{\"file\":\"s{}.png\"}}", i ? "," : "", i);
  }
  // Has the same bytes as the sheets but a name of its own, so it is decoded and counted again.
  d.put("l.png", big);
  // Eight images of 64 MiB reach the cap exactly; a ninth distinct one goes over it.
  d.put("pack.json", text(manifest("\"sheets\":[" + sheets + "],\"layers\":[{\"file\":\"s0.png\"}]")));
  // The layer names s0.png, which is already loaded, so it adds nothing to the total.
  ASSERT_TRUE(load_pack_dir(d.dir));
  d.put("pack.json", text(manifest("\"sheets\":[" + sheets + "],\"layers\":[{\"file\":\"l.png\"}]")));
  auto r = load_pack_dir(d.dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::Png);
  EXPECT_EQ(r.error().message(), "l.png: decoded sheets and layers exceed 512 MiB");
}

TEST(PackLoad, AtMost65535DistinctImages) {
  const Bytes tiny = opaque(1, 1);
  // Answers each name with the same 1 x 1 picture. Distinct images are therefore told apart by
  // name, and the test needs no files on disk.
  Reader reader = [&](const std::string&) -> std::expected<Bytes, std::string> { return tiny; };
  PackManifest m;
  m.version = 1;
  m.name = "many";
  m.scale = 1;
  for (size_t i = 0; i < kMaxImages; ++i) m.sheets.push_back(SheetEntry{fmt::format("s{}.png", i), {}, {}, {}, {}});
  // With the image table full, a layer can still use an image that is in it. This entry also makes
  // the layer added in the second case below layers[1].
  m.layers.push_back(LayerEntry{"s0.png", {}, {}, 0, 0, {}, false, {}});  // an image already loaded
  auto full = HdPack::from_manifest(m, reader);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->images.size(), kMaxImages);
  EXPECT_EQ(full->images.back().width, 1u);

  struct Case {
    std::function<void(PackManifest&)> change;
    K kind;
    std::string message;
  };
  const Case cases[] = {
      {[](PackManifest& pm) { pm.sheets.push_back(SheetEntry{"more.png", {}, {}, {}, {}}); }, K::SheetRule,
       "pack.json sheets[65535] (\"more.png\"): too many distinct sheet files"},
      {[](PackManifest& pm) { pm.layers.push_back(LayerEntry{"more.png", {}, {}, 0, 0, {}, false, {}}); }, K::LayerRule,
       "pack.json layers[1] (\"more.png\"): too many distinct image files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A copy for each case, so the extra sheet of the first does not reach the second.
    PackManifest more = m;
    c.change(more);
    auto r = HdPack::from_manifest(more, reader);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace

namespace {

// A reader over named bytes that counts what it is asked for.
struct CountingReader {
  std::map<std::string, Bytes> files;
  std::map<std::string, int> reads;
  // The returned function holds a pointer to this object, so the object must stay alive and in
  // place for as long as the reader is used.
  Reader reader() {
    return [this](const std::string& rel) -> std::expected<Bytes, std::string> {
      // Counted before the lookup, so a request for a name that is not there shows in the counts
      // too.
      ++reads[rel];
      if (auto it = files.find(rel); it != files.end()) return it->second;
      return std::unexpected(std::string("nothing here"));
    };
  }
};

// A PNG signature, a header chunk declaring w x h RGBA pixels and an empty image-data chunk.
Bytes header_only(uint32_t w, uint32_t h) {
  // Eight signature bytes, then the first chunk's length as four bytes, 13, and its type.
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG numbers have the highest byte first, so 4097 is written as 0, 0, 16, 1.
  for (const uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
  // Bit depth 8 and colour type 6, which is RGBA, then zero for compression, filter and interlace.
  // With the two sizes that makes the 13 bytes declared above.
  b.insert(b.end(), {8, 6, 0, 0, 0});
  // Appends the checksum of the bytes from the given place to the end. A chunk's checksum covers
  // its type and data but not its length. It is computed before the first push_back, which may
  // move the buffer the span looks into.
  auto crc = [&](size_t from) {
    const uint32_t c = vl_base::hash::crc32(std::span(b).subspan(from));
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(c >> shift));
  };
  // The type starts after 8 signature bytes and 4 length bytes. The checksum must be right, or a
  // decoder could refuse the header for that and not for what it declares.
  crc(12);
  b.insert(b.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});  // empty image data
  // Here the checksum covers the four letters of the type alone, as the chunk has no data.
  crc(b.size() - 4);
  return b;
}

// The record that manifest("") would give when parsed, for tests that call from_manifest and so
// skip the JSON reader.
PackManifest bare() {
  PackManifest m;
  m.version = 1;
  m.name = "t";
  m.scale = 1;
  return m;
}

}  // namespace

// However many sheets and layers name a file, under whatever spelling, it is read and decoded once.
TEST(PackLoad, AFileNamedManyTimesIsReadOnce) {
  CountingReader r;
  r.files = {{"a.png", opaque(8, 8)}, {"b.png", opaque(2, 2)}};
  PackManifest m = bare();
  m.sheets = {SheetEntry{"a.png", {}, {}, {}, {}}, SheetEntry{"./a.png", {}, {}, {}, {}}};
  // Goes through three spellings in turn: a.png, b.png and .\a.png. With the two sheets, a.png is
  // named in three different ways.
  for (size_t i = 0; i < kMaxLayers; ++i)
    m.layers.push_back(LayerEntry{i % 3 == 0 ? "a.png" : i % 3 == 1 ? "b.png" : ".\\a.png", {}, {}, 0, 0, {}, false, {}});
  auto p = HdPack::from_manifest(m, r.reader());
  ASSERT_TRUE(p) << p.error().message();
  // The map holds the names as the reader received them. A request for ./a.png would appear as a
  // key of its own, so names are brought to one form before the reader is asked.
  EXPECT_EQ(r.reads, (std::map<std::string, int>{{"a.png", 1}, {"b.png", 1}}));
  EXPECT_EQ(p->images.size(), 2u);
}

// Other names of one file (links, as the file key tells) and clip frames named again, or naming
// a sheet's file, read it once; each name keeps an image of its own, the first one's pixels.
TEST(PackLoad, OtherNamesOfAFileReadItOnce) {
  CountingReader r;
  r.files = {{"a.png", opaque(8, 8)}, {"f.png", opaque(2, 2)}};
  // Says that link.png is the same file as a.png. The reader has no entry called link.png, so the
  // load succeeds only if that name is served from the bytes already read for a.png.
  const FileKey key = [](const std::string& rel) { return rel == "link.png" ? std::string("a.png") : rel; };
  PackManifest m = bare();
  m.sheets = {SheetEntry{"a.png", {}, {}, {}, {}}, SheetEntry{"link.png", {}, {}, {}, {}}};
  for (const char* file : {"link.png", "a.png", "link.png"})
    m.layers.push_back(LayerEntry{file, {}, {}, 0, 0, {}, false, {}});
  // Three frames name one file in two spellings but have different pivots, so sharing the picture
  // must not merge the frames.
  m.actor_clips.push_back(vl_render::actors::ActorClipEntry{
      "hero", "idle", 60, false, {{"f.png", {0, 0}}, {"./f.png", {1, 1}}, {"f.png", {2, 2}}}});
  m.actor_clips.push_back(
      vl_render::actors::ActorClipEntry{"hero", "walk", 60, false, {{"f.png", {3, 3}}, {"link.png", {4, 4}}}});
  auto p = HdPack::from_manifest(m, r.reader(), {}, key);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(r.reads, (std::map<std::string, int>{{"a.png", 1}, {"f.png", 1}}));
  // Both names are listed, though they are one file. f.png is not, because only sheets and layers
  // have entries here.
  EXPECT_EQ(p->image_files, (std::vector<std::string>{"a.png", "link.png"}));
  ASSERT_EQ(p->images.size(), 2u);
  EXPECT_EQ(p->images[1].rgba, p->images[0].rgba);
  ASSERT_EQ(p->clips.size(), 2u);
  ASSERT_EQ(p->clips[0].frames.size(), 3u);
  for (const auto& frame : p->clips[0].frames) EXPECT_EQ(frame.image.width, 2u);
  EXPECT_EQ(p->clips[0].frames[2].pivot, (std::array<float, 2>{2, 2}));
  ASSERT_EQ(p->clips[1].frames.size(), 2u);
  EXPECT_EQ(p->clips[1].frames[0].pivot, (std::array<float, 2>{3, 3}));
  EXPECT_EQ(p->clips[1].frames[1].image.rgba, p->images[0].rgba);

  // The copies count towards the decoded cap as the first did.
  auto capped = HdPack::from_manifest(m, r.reader(), LoadCaps{kMaxReadBytes, 8 * 8 * 4}, key);
  ASSERT_FALSE(capped);
  // a.png decodes to 8 * 8 * 4 = 256 bytes and fills the cap exactly. The copy made for link.png
  // needs another 256, so it is the one named.
  EXPECT_EQ(capped.error().message(), "link.png: decoded sheets and layers exceed 256 bytes");
}

// Every file read through the reader counts towards one total, palette and clip frames included.
// The file that takes it past the cap is refused with the cap
// named, before it is decoded: "junk" is no PNG, yet no decoder's message shows.
TEST(PackLoad, TotalReadIsCapped) {
  const Bytes sheet = opaque(8, 8), frame = opaque(1, 1), junk(1000, 'x');
  // Sizes are taken from the encoded files, so the caps below stay exact to the byte whatever the
  // encoder produces.
  const uint64_t s = sheet.size(), f = frame.size(), j = junk.size();
  auto layer = [](std::string file) { return LayerEntry{std::move(file), {}, {}, 0, 0, {}, false, {}}; };
  // A cap that is a whole number of MiB is shown in that unit, others in bytes, so the caller
  // passes the cap as text.
  auto over = [](std::string_view file, std::string_view cap) {
    return fmt::format("cannot read \"{}\": files read for the pack exceed {} in total", file, cap);
  };
  struct Case {
    const char* name;
    std::function<void(PackManifest&)> add;  // to a pack of one sheet, "s.png"
    uint64_t cap;
    K kind;
    std::string message;  // empty: not the cap's
  };
  // The first two cases differ by one byte of cap: at s + j the junk is read and fails as a PNG,
  // at s + j - 1 it is refused for its size. For the palette a cap of 999 is enough, since the
  // file alone has 1000 bytes.
  const Case cases[] = {
      {"a layer at the cap", [&](PackManifest& m) { m.layers.push_back(layer("junk")); }, s + j, K::Png, ""},
      {"a layer past it", [&](PackManifest& m) { m.layers.push_back(layer("junk")); }, s + j - 1, K::Read,
       over("junk", fmt::format("{} bytes", s + j - 1))},
      {"a layer past 1 MiB", [&](PackManifest& m) { m.layers.push_back(layer("big")); }, 1 << 20, K::Read,
       over("big", "1 MiB")},
      {"the palette past it", [&](PackManifest& m) { m.palette = PaletteSpec{std::string("junk")}; }, j - 1, K::Read,
       over("junk", fmt::format("{} bytes", j - 1))},
      {"a second frame", [&](PackManifest& m) {
         // g.png holds the same bytes as f.png, but its different name makes it a second read. The
         // sheet and the first frame fit, and the second frame goes one byte over. A fault in a
         // clip comes with the clip's name in front and the kind Json.
         m.actor_clips.push_back(vl_render::actors::ActorClipEntry{"hero", "idle", 60, false, {{"f.png", {0, 0}}, {"g.png", {0, 0}}}});
       }, s + 2 * f - 1, K::Json,
       fmt::format("pack.json: invalid JSON: actor_clips hero/idle: g.png: files read for the pack exceed {} bytes in total",
                   s + 2 * f - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingReader r;
    // big is sized so that with the sheet it comes to 1048577 bytes, one more than 1 MiB.
    r.files = {{"s.png", sheet}, {"f.png", frame}, {"g.png", frame}, {"junk", junk}, {"big", Bytes((1 << 20) - s + 1, 'x')}};
    PackManifest m = bare();
    m.sheets.push_back(SheetEntry{"s.png", {}, {}, {}, {}});
    c.add(m);
    // The decoded cap keeps its normal value, so only the total read can cause the refusal.
    auto p = HdPack::from_manifest(m, r.reader(), LoadCaps{c.cap, kMaxDecodedBytes});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, c.kind) << p.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(p.error().message(), c.message);
    }
  }
}

// A picture whose header alone would take the decoded total past the cap is refused before the
// decoder runs: these files hold a header and no pixels. A side over the largest is still the
// decoder's refusal.
TEST(PackLoad, DeclaredSizeChecksTheDecodedCap) {
  // 2 * 2 * 4 = 16 bytes for the sheet, and 4 * 4 * 4 = 64 for the largest layer that still fits.
  const LoadCaps caps{kMaxReadBytes, 16 + 64};  // the 2 x 2 sheet, then 64 bytes more
  struct Case {
    Bytes layer;
    K kind;
    std::string message;
  };
  // 4 x 5 declares 80 bytes where 64 are left. 4 x 4 declares exactly 64, so the decoder gets to
  // run and finds no pixels. 4097 x 1 would pass the cap too, with 16388 bytes, but the limit on a
  // side is what must be reported.
  const Case cases[] = {
      {header_only(4, 5), K::Png, "l.png: decoded sheets and layers exceed 80 bytes"},
      {header_only(4, 4), K::Png, "l.png: not a readable PNG: …"},  // within the cap: decoded, and cut short
      {header_only(4097, 1), K::Png, "l.png: image is 4097x1; sheets may be at most 4096x4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CountingReader r;
    r.files = {{"s.png", opaque(2, 2)}, {"l.png", c.layer}};
    PackManifest m = bare();
    m.sheets.push_back(SheetEntry{"s.png", {}, {}, {}, {}});
    m.layers.push_back(LayerEntry{"l.png", {}, {}, 0, 0, {}, false, {}});
    auto p = HdPack::from_manifest(m, r.reader(), caps);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, c.kind);
    std::string want = c.message;
    if (want.ends_with("…")) {
      want.resize(want.size() - std::string_view("…").size());
      EXPECT_TRUE(p.error().message().starts_with(want)) << p.error().message();
    } else {
      EXPECT_EQ(p.error().message(), c.message);
    }
  }
}

// A folder as deep as a name may go, named by many frames and by layers at every depth, loads;
// a name longer or deeper than that is refused with its bound, although its file is there.
TEST(PackLoad, DeepNamesAndNamesPastTheirBound) {
  PackDir d;
  const std::string deepest = folders(31) + "f.png";  // 32 parts
  d.put(deepest, opaque(1, 1));
  // The deepest file is named 500 times, so following so many deep names must not add up to a
  // refusal.
  std::vector<std::string> frames(500, deepest), layers;
  for (size_t depth = 0; depth < 32; ++depth) {
    // One file for each depth, from g0.png in the pack folder itself to g31.png under 31 folders,
    // each used by a frame and by a layer.
    frames.push_back(folders(depth) + fmt::format("g{}.png", depth));
    d.put(frames.back(), opaque(2, 1));
    layers.push_back(fmt::format("{{\"file\":\"{}\"}}", frames.back()));
  }
  const auto pack_of = [](const std::string& frames, const std::string& layers) {
    return text(manifest(fmt::format(R"("layers":[{}],"actor_clips":[{{"character":"hero","name":"idle","fps":60,"frames":[{}]}}])",
                                     layers, frames)));
  };
  d.put("pack.json", pack_of(frames_json(frames), fmt::format("{}", fmt::join(layers, ","))));
  auto r = load_pack_dir(d.dir);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->clips.size(), 1u);
  // The 500 repeats and the 32 files of the loop.
  EXPECT_EQ(r->clips[0].frames.size(), 532u);
  EXPECT_EQ(r->clips[0].frames[0].image.width, 1u);
  // The files in the loop are 2 pixels wide and the repeated one is 1, so the two widths show that
  // the frames kept their order.
  EXPECT_EQ(r->clips[0].frames[531].image.width, 2u);
  EXPECT_EQ(r->layers.size(), 32u);

  const std::string too_deep = folders(32) + "f.png";  // 33 parts
  std::string too_long;
  // Four folders of 250 letters with their slashes are 1004 bytes, and 21 more make 1025. The name
  // is split like this because file systems limit a single part, commonly to 255 bytes, and the
  // file must really exist.
  for (int i = 0; i < 4; ++i) too_long += std::string(250, char('a' + i)) + "/";
  too_long += std::string(1025 - too_long.size(), 'e');
  ASSERT_EQ(too_long.size(), 1025u);
  d.put(too_deep, opaque(1, 1));
  d.put(too_long, opaque(1, 1));
  // deep/f.png has just two parts as written, but the link leads through 255 folders. The bound on
  // parts must therefore also be applied while links are followed.
  stdfs::create_directory_symlink(folders(255), d.dir / "deep");
  d.put(folders(255) + "f.png", opaque(1, 1));
  struct Case {
    std::string frame, layer;  // one of them
    std::string message;       // "{dir}" stands for the pack folder, "{name}" for the name
  };
  const std::string name_deep = "name too deep (33 parts, at most 32)";
  const Case cases[] = {
      {too_deep, "", "pack.json: invalid JSON: actor_clips hero/idle: {name}: {dir}/{name}: " + name_deep},
      {"", too_deep, "cannot read \"{name}\": {dir}/{name}: " + name_deep},
      {"", too_long, "cannot read \"{name}\": {dir}/{name}: name too long (1025 bytes, at most 1024)"},
      {"deep/f.png", "", "pack.json: invalid JSON: actor_clips hero/idle: {name}: {dir}/{name}: "
                         "name too deep (more than 256 parts with its links followed)"},
  };
  for (const Case& c : cases) {
    const std::string& name = c.frame.empty() ? c.layer : c.frame;
    SCOPED_TRACE(name.substr(0, 40));
    // Each case adds its one name to the lists that loaded above, so that name is the only thing
    // that can be refused.
    std::vector<std::string> more = frames;
    if (!c.frame.empty()) more.push_back(c.frame);
    std::string more_layers = fmt::format("{}", fmt::join(layers, ","));
    if (!c.layer.empty()) more_layers += fmt::format(",{{\"file\":\"{}\"}}", c.layer);
    d.put("pack.json", pack_of(frames_json(more), more_layers));
    auto refused = load_pack_dir(d.dir);
    ASSERT_FALSE(refused);
    std::string want = c.message;
    // Replaces each mark as often as it occurs, as {name} appears twice. The search starts from
    // the beginning each time, so a replacement must not contain its own mark, or the loop would
    // not end.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{dir}", d.dir.string()}, {"{name}", name}})
      for (size_t at; (at = want.find(from)) != std::string::npos;) want.replace(at, from.size(), to);
    EXPECT_EQ(refused.error().message(), want);
  }
}

// Clip frames in distinct files, each read and decoded: eight of 64 MiB reach the clips' decoded
// cap, and a ninth whose header declares more pixels is refused on its header's word, before its
// body (which does not decode) is looked at.
TEST(PackLoad, ClipFrameRefusedOnItsHeader) {
  PackDir d;
  const Bytes big = opaque(4096, 4096);
  std::vector<std::string> frames;
  for (int i = 0; i < 8; ++i) {
    frames.push_back(fmt::format("f{}.png", i));
    d.put(frames.back(), big);
  }
  // Declares a single pixel, 4 bytes, which is enough to go past a cap that is already full.
  d.put("last.png", header_only(1, 1));
  const auto clip_of = [](const std::vector<std::string>& files) {
    return text(manifest(fmt::format(R"("actor_clips":[{{"character":"hero","name":"idle","fps":60,"frames":[{}]}}])",
                                     frames_json(files))));
  };
  d.put("pack.json", clip_of({"last.png"}));  // within the cap: the decoder's refusal
  auto alone = load_pack_dir(d.dir);
  ASSERT_FALSE(alone);
  // Shows that last.png by itself does reach the decoder and fails there. Without this, the
  // refusal below could not be told from a plain decoding fault.
  EXPECT_TRUE(alone.error().message().starts_with("pack.json: invalid JSON: actor_clips hero/idle: last.png: not a readable PNG"))
      << alone.error().message();
  frames.push_back("last.png");
  d.put("pack.json", clip_of(frames));
  auto past = load_pack_dir(d.dir);
  ASSERT_FALSE(past);
  // Names no clip and no file, as the total belongs to all clips together. The eight frames before
  // it are 8 * 64 MiB, exactly the 512 MiB.
  EXPECT_EQ(past.error().message(), "pack.json: invalid JSON: actor_clips: decoded frames exceed 512 MiB");
}

// A cell's four bleeds are its own: each fits to the pixel on its own side, one pixel more on any
// side is refused, and each is scaled on its own side of the cell.
TEST(PackLoad, FourDifferentBleeds) {
  PackDir d;
  // At scale 2 the cell at (2, 4) is 16 px; bleeds 1, 2, 3, 4 reach 2 px left, 4 up, 6 right
  // and 8 down: the sheet is 24 x 28 px.
  d.put("s.png", opaque(24, 28));
  // The second argument sets the pack's scale to 2, so an 8-pixel cell takes 16 pixels of the
  // sheet.
  const auto with_bleed = [](const std::string& bleed) {
    return text(manifest(R"("sheets":[{"file":"s.png"}],"tiles":[{"page":0,"tile":0,"sheet":0,"x":2,"y":4,"bleed":)" +
                             bleed + "}]",
                         "2"));
  };
  d.put("pack.json", with_bleed("[1,2,3,4]"));
  auto r = load_pack_dir(d.dir);
  ASSERT_TRUE(r) << r.error().message();
  const auto& cell = r->slots[0].default_cell;
  ASSERT_TRUE(cell);
  // The cell keeps the bleeds as pack.json gives them, in unscaled pixels, and max_bleed_y is
  // unscaled as well: the larger of top 2 and bottom 4.
  EXPECT_EQ(cell->bleed, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(r->max_bleed_y, 4);
  const CellPixels px = r->cell_pixels(*cell);
  // The result points at the pack's own image, so it can be used only as long as the pack is
  // there.
  EXPECT_EQ(px.image, &r->images[0]);
  // cell_pixels does the scaling: bleeds 1, 2, 3, 4 become 2, 4, 6, 8 and the cell's size 16,
  // while x and y are already sheet pixels and stay as they are.
  EXPECT_EQ((std::array<uint32_t, 7>{px.x, px.y, px.bleed_left, px.bleed_top, px.bleed_right, px.bleed_bottom, px.size}),
            (std::array<uint32_t, 7>{2, 4, 2, 4, 6, 8, 16}));
  // Each adds one on a single side and so needs two sheet pixels more than there are: 4 to the
  // left of x=2, 6 above y=4, a right edge at 2 + 16 + 8 = 26 of 24, and a bottom edge at 4 + 16 +
  // 10 = 30 of 28.
  for (const char* bleed : {"[2,2,3,4]", "[1,3,3,4]", "[1,2,4,4]", "[1,2,3,5]"}) {
    SCOPED_TRACE(bleed);
    d.put("pack.json", with_bleed(bleed));
    auto over = load_pack_dir(d.dir);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, K::Bleed);
  }
}
