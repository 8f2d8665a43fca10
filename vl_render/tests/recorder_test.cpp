// The template-pack recorder: sightings, dominant colours, sheets and their names, the files of a
// template pack, writing them, and finding an enclosing git work tree. Also the CHR pictures.
#include "vl_render/recorder.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vl_render/chr.hpp"
#include "vl_render/fs.hpp"
#include "vl_render/png_io.hpp"
#include "vl_render/template.hpp"
#include "vl_render/tests/compose_fixtures.hpp"

namespace {

using namespace vl_render;
using namespace vl_render::test;
using recorder::Recorder;
using vl_ppu::record::FrameRecord;
using vl_ppu::record::LineRecord;
using vl_ppu::record::SpriteRef;
using vl_ppu::record::TileRef;
namespace stdfs = std::filesystem;

// Line y shows tile (page, tile) in fetch 0, with background colours `bg` in sub-palette 0 and
// sprite colours `sprite` in sprite sub-palette 0.
void show(FrameRecord& rec, int y, uint8_t page, uint8_t tile, pack::Triple bg, uint8_t mask = 0x1E) {
  // The mask is assigned, not merged, so calling this after show_sprite on the same line would
  // drop that line's sprite bit unless the given mask has it. The default 0x1E turns on both
  // background (0x08) and sprites (0x10).
  LineRecord& l = rec.lines[y];
  l.valid = true;
  l.mask = mask;
  l.tiles[0] = TileRef{1, page, tile, 0, 0, 0, 0, 0};
  // Entries 1 to 3 are the colours of sub-palette 0. Entry 0 is the backdrop and not part of a
  // tile's triple, so it is left alone.
  for (int k = 0; k < 3; ++k) l.palette[size_t(1 + k)] = bg[size_t(k)];
}

// Adds one sprite to the frame and makes it the only sprite of line y; a second call for the same
// line appends another sprite but points the line at the new one alone. The sprite bit is merged
// into the mask, so a background set up earlier by show stays on.
void show_sprite(FrameRecord& rec, int y, uint8_t page, uint8_t tile, pack::Triple colours) {
  LineRecord& l = rec.lines[y];
  l.valid = true;
  l.mask |= 0x10;
  for (int k = 0; k < 3; ++k) l.palette[size_t(0x11 + k)] = colours[size_t(k)];
  SpriteRef s;
  s.bank = page;
  s.tile = tile;
  // The index has to be taken before the push, while the size still equals the position the new
  // sprite will get.
  l.sprite_first = uint16_t(rec.sprites.size());
  l.sprite_count = 1;
  rec.sprites.push_back(s);
}

// 128 KiB of CHR: every tile of every page a different pattern.
Bytes chr_bytes(size_t size = 131072) {
  Bytes chr(size);
  for (size_t i = 0; i < chr.size(); ++i) chr[i] = uint8_t(i * 37 + (i >> 9));
  return chr;
}

std::string text_of(const fs::PackFile& f) { return std::string(f.bytes.begin(), f.bytes.end()); }

// --- observe -----------------------------------------------------------------------------------------

TEST(RecorderObserve, FetchesPerLineAndWhatCounts) {
  // Each fetch of the line carries a different tile number, so the number of keys equals the
  // number of fetches counted. With fine scroll 3 the last pixel falls in fetch (255 + 3) / 8 =
  // 32, which makes 33 fetches; with 0 it falls in fetch 31. Mask 0x16 lacks the background bit
  // 0x08.
  struct Case {
    const char* name;
    uint8_t finex;
    uint8_t mask;
    size_t keys;
  } cases[] = {
      {"32 fetches", 0, 0x1E, 32}, {"33 with a fine scroll", 3, 0x1E, 33},
      {"background off", 3, 0x16, 0}, {"rendering off", 0, 0x00, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FrameRecord rec;
    LineRecord& l = rec.lines[7];
    l.valid = true;
    l.mask = k.mask;
    l.finex_start = k.finex;
    // One entry more than any case may count, so the limit has to come from the recorder and not
    // from running out of valid entries.
    for (int t = 0; t < 34; ++t) l.tiles[size_t(t)] = TileRef{1, 2, uint8_t(t), 0, 0, 0, 0, 0};
    rec.lines[8] = l;
    rec.lines[8].valid = false;  // not drawn this frame: nothing counts
    Recorder r;
    r.observe(rec);
    EXPECT_EQ(r.seen().size(), k.keys);
  }
  // Entries without a bank and invalid entries are skipped; counts add up over lines and frames.
  FrameRecord rec;
  show(rec, 0, 1, 9, {1, 2, 3});
  show(rec, 1, 1, 9, {1, 2, 3});
  // Bank 0xFF means no CHR page. This entry and the invalid one after it use tile 4, so counting
  // either would add a key beside tile 9's.
  rec.lines[1].tiles[1] = TileRef{1, 0xFF, 4, 0, 0, 0, 0, 0};
  rec.lines[1].tiles[2] = TileRef{0, 1, 4, 0, 0, 0, 0, 0};
  Recorder r;
  r.observe(rec);
  r.observe(rec);
  ASSERT_EQ(r.seen().size(), 1u);
  // Two lines in each of two observed frames: 2 * 2 = 4.
  EXPECT_EQ(r.seen().begin()->second.count, 4u);
}

// More keys than the recorder keeps at hand: every sighting still lands on its own key.
TEST(RecorderObserve, ManyKeys) {
  FrameRecord rec;
  for (int y = 0; y < 240; ++y) {
    LineRecord& l = rec.lines[y];
    l.valid = true;
    l.mask = 0x08;
    l.palette[1] = uint8_t(y / 64);
    for (int k = 0; k < 32; ++k) l.tiles[size_t(k)] = TileRef{1, uint8_t(y % 8), uint8_t(k + 32 * (y / 8 % 8)), 0, 0, 0, 0, 0};
  }
  Recorder r;
  r.observe(rec);
  // The second pass finds each key already known. A sighting lost or credited to another key would
  // leave a count other than 2, even if the number of keys were right.
  r.observe(rec);
  ASSERT_EQ(r.seen().size(), 240u * 32);
  for (const auto& [key, stats] : r.seen()) ASSERT_EQ(stats.count, 2u) << int(key.page) << "/" << int(key.tile);
}

// Use is not part of the key: the same page, tile and colours seen as background and as sprite
// share one entry, whose counts add up to 2.
TEST(RecorderObserve, UseBecomesBoth) {
  FrameRecord bg, sprite;
  show(bg, 0, 0, 7, {0x0F, 0x16, 0x27});
  show_sprite(sprite, 5, 0, 7, {0x0F, 0x16, 0x27});
  show_sprite(sprite, 6, 0, 8, {0x01, 0x02, 0x03});
  // This must follow show_sprite, which sets the sprite bit. With 0x0E the bit is clear again, so
  // tile 8 leaves no entry although its sprite is in the record.
  sprite.lines[6].mask = 0x0E;  // sprites off on that line
  Recorder r;
  r.observe(bg);
  r.observe(sprite);
  ASSERT_EQ(r.seen().size(), 1u);
  EXPECT_EQ(r.seen().begin()->second.use, recorder::Use::Both);
  // The exact text is pinned, since the same string becomes a file of the pack: colours in decimal
  // (0x16 is 22), one value per line, and a newline at the end.
  EXPECT_EQ(r.seen_json(),
            "[\n  {\n    \"page\": 0,\n    \"tile\": 7,\n    \"colors\": [\n      15,\n      22,\n      39\n    ],\n"
            "    \"count\": 2,\n    \"as\": \"both\"\n  }\n]\n");
  EXPECT_EQ(Recorder().seen_json(), "[]\n");
}

// --- the template pack -----------------------------------------------------------------------------

// A tile seen 10 times in (0x0F, 0x16, 0x27) and 10 times in (0x0F, 0x12, 0x27) takes the lower
// triple as its dominant one; the other gets a colour sheet of its own.
TEST(RecorderPack, DominantTripleAndColourSheet) {
  FrameRecord rec;
  // Tile 5 is a tie of 10 to 10, settled by the lower triple. Tile 8 is the opposite case: (0x11,
  // 0x12, 0x13) wins with 5 sightings against 3 although it is the higher triple, so the count
  // decides before the order does.
  for (int y = 0; y < 10; ++y) show(rec, y, 3, 5, {0x0F, 0x16, 0x27});
  for (int y = 10; y < 20; ++y) show(rec, y, 3, 5, {0x0F, 0x12, 0x27});
  show(rec, 20, 3, 6, {0x0F, 0x16, 0x27});
  for (int y = 21; y < 24; ++y) show(rec, y, 3, 8, {0x01, 0x02, 0x03});
  for (int y = 24; y < 29; ++y) show(rec, y, 3, 8, {0x11, 0x12, 0x13});  // seen more often
  Recorder r;
  r.observe(rec);
  const Bytes chr = chr_bytes();
  const auto files = r.write_pack(chr, 1, "session");
  ASSERT_TRUE(files.has_value()) << files.error().message();
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.path);
  // The order matters to the checks below, which pick files by index: manifest, page sheet, colour
  // sheets by ascending triple, sightings, notice. Tile 6 needs no colour sheet, because its only
  // triple is its dominant one.
  EXPECT_EQ(names, (std::vector<std::string>{"pack.json", "sheets/page03.png", "sheets/page03.c01-02-03.png",
                                              "sheets/page03.c0F-16-27.png", "hdpack-seen.json",
                                              "TEMPLATE-ROM-DERIVED.txt"}));
  // What a recording folder will hold is known before anything is recorded.
  for (const std::string& name : names) EXPECT_TRUE(recorder::may_write(name)) << name;
  for (const char* folder : {".", "sheets"}) EXPECT_TRUE(recorder::may_write(folder)) << folder;
  // The whole path has to match. A sheet name outside its folder or one level too deep, an allowed
  // name with something appended, and a mere beginning of a folder name are all turned down.
  for (const char* name : {"spoiler.txt", "sheets/page03.txt", "sheets/a/page03.png", "page03.png", "pack.json.bad",
                           "sheets/a", "sheet", ".."})
    EXPECT_FALSE(recorder::may_write(name)) << name;
  const std::string manifest = text_of(files->front());
  EXPECT_EQ(manifest.back(), '\n');
  auto m = pack::parse_manifest(manifest);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->format, "vorlen-hdpack");
  EXPECT_EQ(m->name, "session");
  ASSERT_EQ(m->sheets.size(), 3u);
  EXPECT_EQ(m->sheets[0].file, "sheets/page03.png");
  // A page sheet mixes the dominant colours of its tiles, so it names no triple; a colour sheet
  // does.
  EXPECT_EQ(m->sheets[0].colors, std::nullopt);
  EXPECT_EQ(m->sheets[2].colors, (std::vector<uint64_t>{0x0F, 0x16, 0x27}));
  EXPECT_EQ(m->sheets[2].page, 3u);
  EXPECT_EQ(m->sheets[2].layout, "page");

  // The page sheet paints tiles 5 (dominant colours) and 6; the colour sheet only tile 5.
  const auto& master = vl_ppu::palette::kMaster;
  // Page 3 starts at byte 3 * 4096 of the CHR, 256 tiles of 16 bytes each. These values serve only
  // to show further down that tile 5 is not blank, without which its checks would compare nothing
  // but transparent pixels.
  const auto values = chr::tile_subpixels(std::span(chr).subspan(3 * 4096, 4096), 5);
  // Compares one 8x8 cell of a scale 1 sheet with the CHR. Cells lie 16 to a row, so tile 5 starts
  // at x = 40, y = 0. CHR value 0 must be fully transparent, and values 1 to 3 pick colours 0 to 2
  // of the triple. Passing no colours demands an empty cell.
  auto expect_tile = [&](const png_io::RgbaImage& sheet, uint32_t tile, std::optional<pack::Triple> colours) {
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        const auto px = sheet.pixel((tile % 16) * 8 + x, (tile / 16) * 8 + y);
        const uint8_t v = colours ? chr::tile_subpixels(std::span(chr).subspan(3 * 4096, 4096), uint8_t(tile))[y * 8 + x] : 0;
        if (v == 0) {
          EXPECT_EQ(px, (std::array<uint8_t, 4>{0, 0, 0, 0}));
        } else {
          const auto c = master[(*colours)[v - 1]];
          EXPECT_EQ(px, (std::array<uint8_t, 4>{c.r, c.g, c.b, 255}));
        }
      }
    }
  };
  ASSERT_NE(values, (std::array<uint8_t, 64>{}));
  auto page = png_io::decode_png_rgba((*files)[1].bytes);
  auto low = png_io::decode_png_rgba((*files)[2].bytes);
  auto extra = png_io::decode_png_rgba((*files)[3].bytes);
  ASSERT_TRUE(page && low && extra);
  EXPECT_EQ(page->width, 128u);
  expect_tile(*page, 5, pack::Triple{0x0F, 0x12, 0x27});
  expect_tile(*page, 6, pack::Triple{0x0F, 0x16, 0x27});
  // Tile 7 was never shown, so its cell stays empty although the CHR holds a pattern for it.
  expect_tile(*page, 7, std::nullopt);
  expect_tile(*page, 8, pack::Triple{0x11, 0x12, 0x13});
  expect_tile(*low, 8, pack::Triple{0x01, 0x02, 0x03});
  expect_tile(*low, 5, std::nullopt);
  expect_tile(*extra, 5, pack::Triple{0x0F, 0x16, 0x27});
  expect_tile(*extra, 6, std::nullopt);
  expect_tile(*extra, 8, std::nullopt);

  EXPECT_EQ(text_of((*files)[4]), r.seen_json());
  EXPECT_EQ(text_of((*files)[5]),
            "This directory was generated by vorlen from the CHR graphics of your own game ROM. The sheets are "
            "ROM-derived: never commit them to the vorlen repository and never share cells you have not repainted "
            "yourself. Paint over the cells in place (keep the 16x16 grid), then load the directory with --hd-pack. "
            "Delete this file only once every cell you ship is your own art.\n");
}

// Every sheet carries the text chunk, read back by libpng.
TEST(RecorderPack, SheetsCarryTheTemplateTextChunk) {
  FrameRecord rec;
  show(rec, 0, 0, 1, {1, 2, 3});
  Recorder r;
  r.observe(rec);
  const auto files = r.write_pack(chr_bytes(8192), 2, "t");
  ASSERT_TRUE(files.has_value());
  const Bytes& sheet = (*files)[1].bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Read position in the PNG held in memory. The callback below captures nothing, as libpng takes
  // a plain function pointer, so it reaches this through the io pointer.
  struct Source {
    const Bytes* bytes;
    size_t at;
  } src{&sheet, 0};
  png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
  });
  // This stops at the image data, so the text chunk is found only if it was written ahead of the
  // pixels.
  png_read_info(png, info);
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(texts[0].key, "vorlen-template");
  EXPECT_STREQ(texts[0].text, "rendered from ROM CHR; never commit (see LEGAL.md)");
  EXPECT_EQ(texts[0].compression, PNG_TEXT_COMPRESSION_NONE);
  EXPECT_EQ(png_get_image_width(png, info), 256u);  // scale 2
  EXPECT_EQ(png_get_image_height(png, info), 256u);
  png_destroy_read_struct(&png, &info, nullptr);
}

TEST(RecorderPack, PagesScalesAndErrors) {
  // A page needs (page + 1) * 4096 bytes of CHR, hence 131072 for page 31. Page 32 is refused by
  // its number alone: the 262144 bytes given would be enough to hold it.
  struct Case {
    const char* name;
    uint8_t page;
    size_t chr;
    uint32_t scale;
    std::string result;  // the first sheet's name, or the error
  } cases[] = {
      {"page 0", 0, 131072, 1, "sheets/page00.png"},
      {"page 31", 31, 131072, 1, "sheets/page31.png"},
      {"page 32", 32, 262144, 1, "CHR page 32 out of range (0..=31)"},
      {"page 31 of 64 KiB", 31, 65536, 1, "CHR image is 65536 bytes; page 31 needs 131072 bytes"},
      {"scale 8", 1, 8192, 8, "sheets/page01.png"},
      {"scale 0", 1, 8192, 0, "scale 0 out of range (1..=8)"},
      {"scale 9", 1, 8192, 9, "scale 9 out of range (1..=8)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FrameRecord rec;
    // Page 0 is always recorded too, so its sheet comes right after the manifest and the case's
    // own page follows at index 2. For the page 0 case both lines give the same key and there is a
    // single sheet, at index 1.
    show(rec, 0, 0, 1, {1, 2, 3});
    show(rec, 1, k.page, 1, {1, 2, 3});
    Recorder r;
    r.observe(rec);
    const auto files = r.write_pack(chr_bytes(k.chr), k.scale, "t");
    // A case that should fail but succeeds is still caught: the sheet path compared below would
    // not equal the expected error text.
    if (!files) {
      EXPECT_EQ(files.error().message(), k.result);
      continue;
    }
    EXPECT_EQ((*files)[k.page == 0 ? 1 : 2].path, k.result);
    const auto sheet = png_io::decode_png_rgba((*files)[1].bytes);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->width, 128 * k.scale);
  }
  Recorder off;
  FrameRecord dark;
  // Mask 0 overrides the default, so the tile is in the record but rendering is off. The recorder
  // stays empty, and writing then gives an error instead of a pack without sheets.
  show(dark, 3, 0, 1, {1, 2, 3}, 0x00);
  off.observe(dark);
  EXPECT_TRUE(off.empty());
  EXPECT_EQ(off.write_pack(chr_bytes(), 1, "t").error().message(), "nothing to write: no pages selected / recorded");
}

TEST(TemplateEntries, NamesAndManifest) {
  // In file names the page is two decimal digits, so 31 stays 31, while colours are two upper-case
  // hex digits each, with 0 written as 00.
  EXPECT_EQ(template_::page_sheet_entry(3, std::nullopt).file, "sheets/page03.png");
  EXPECT_EQ(template_::page_sheet_entry(31, pack::Triple{0x0F, 0x2A, 0x00}).file, "sheets/page31.c0F-2A-00.png");
  const pack::SheetEntry e = template_::page_sheet_entry(7, pack::Triple{1, 2, 3});
  EXPECT_EQ(e.layout, "page");
  EXPECT_EQ(e.page, 7u);
  // The sheet entry leaves its scale unset; the manifest carries one for the pack.
  EXPECT_EQ(e.scale, std::nullopt);
  EXPECT_EQ(template_::manifest_json(template_::empty_manifest("n", 2)),
            "{\n  \"format\": \"vorlen-hdpack\",\n  \"version\": 1,\n  \"name\": \"n\",\n  \"scale\": 2,\n"
            "  \"sheets\": []\n}\n");
}

// --- CHR pictures ----------------------------------------------------------------------------------

TEST(ChrPictures, SubpixelsAndUpscale) {
  // A tile is 16 bytes, eight rows of low bits and then eight rows of high bits, so tile 2 has its
  // low bits at byte 32 and its high bits at byte 40. Bit 7 is the leftmost pixel. Pixel 0 has
  // both bits and reads 3; pixel 7 has only the high bit and reads 2.
  Bytes page(4096, 0);
  page[16 * 2 + 0] = 0x80;  // tile 2, row 0: the leftmost pixel's low bit
  page[16 * 2 + 8] = 0x81;  // and high bits of the leftmost and rightmost pixels
  page[16 * 2 + 7 + 8] = 0x01;
  const auto v = chr::tile_subpixels(page, 2);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[7], 2);
  EXPECT_EQ(v[63], 2);
  EXPECT_EQ(v[1], 0);
  const chr::Colours colours{{{10, 0, 0}, {0, 20, 0}, {0, 0, 30}}};
  const png_io::RgbaImage img = chr::upscale_tile_rgba(v, colours, 2);
  ASSERT_EQ(img.width, 16u);
  // At scale 2 each CHR pixel covers a 2x2 block, so (1, 1) is still pixel 0, with value 3 and
  // thus the third colour. Column 14 belongs to pixel 7, and column 2 to pixel 1, whose value 0 is
  // transparent.
  EXPECT_EQ(img.pixel(1, 1), (std::array<uint8_t, 4>{0, 0, 30, 255}));
  EXPECT_EQ(img.pixel(14, 0), (std::array<uint8_t, 4>{0, 20, 0, 255}));
  EXPECT_EQ(img.pixel(2, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  // Tile 2 needs bytes 32 to 47, and 40 bytes end in the middle of it. The call ends the process,
  // so it runs in a child process that must exit with 101 and print a matching message.
  EXPECT_EXIT(chr::tile_subpixels(std::span(page).first(40), 2), testing::ExitedWithCode(101), "outside");
}

// --- writing files -----------------------------------------------------------------------------------

struct TempDir {
  // Owned by the object: made on construction, removed with its contents on destruction.
  stdfs::path dir;
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "vl_render_rec_XXXXXX").string();
    // mkdtemp fills in the X's inside the buffer, which is why the template is a writable string.
    // Resolving links gives the folder one spelling that paths can be compared against.
    dir = stdfs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the destructor.
    stdfs::remove_all(dir, ec);
  }
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Any ".." is refused, even in "a/../b", which would end up inside the folder. A leading "./" and
// a doubled slash are accepted. The valid file "first" stands ahead of the path under test, so its
// absence shows that the whole list is checked before writing starts.
TEST(WriteFiles, PlainRelativePathsOnly) {
  struct Case {
    std::string path;
    bool written;
    std::string at;  // where, below the folder
  } cases[] = {
      {"./x", true, "x"},        {"a/b/c.txt", true, "a/b/c.txt"}, {"a//b", true, "a/b"},
      {"..", false, ""},         {"../x", false, ""},               {"a/../b", false, ""},
      {"/abs", false, ""},       {"", false, ""},                   {".", false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    TempDir t;
    const fs::PackFile files[] = {{"first", bytes_of("1")}, {k.path, bytes_of("data")}};
    const auto r = fs::write_files(t.dir, files);
    EXPECT_EQ(stdfs::exists(t.dir / "first"), k.written);  // a refusal comes before any write
    if (!k.written) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().refused);
      EXPECT_EQ(r.error().message(), "refusing to write non-relative path \"" + k.path + "\"");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->size(), 2u);
    // Paths compare by their elements, so for "./x" the returned path must still contain the dot.
    EXPECT_EQ(r->back(), t.dir / k.path);
    std::ifstream in(t.dir / k.at);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "data");
  }
}

TEST(WriteFiles, ReplacesFilesAndReportsSystemErrors) {
  TempDir t;
  const fs::PackFile once[] = {{"sheets/a.png", bytes_of("old")}};
  ASSERT_TRUE(fs::write_files(t.dir, once).has_value());
  const fs::PackFile again[] = {{"sheets/a.png", bytes_of("new")}};
  ASSERT_TRUE(fs::write_files(t.dir, again).has_value());
  std::ifstream in(t.dir / "sheets/a.png");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "new");
  // Exactly one entry: replacing the file leaves no temporary or backup copy beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t.dir / "sheets"), stdfs::directory_iterator()), 1);
  std::ofstream(t.dir / "plain") << "x";
  const fs::PackFile below_a_file[] = {{"plain/x", bytes_of("y")}};
  const auto r = fs::write_files(t.dir, below_a_file);
  ASSERT_FALSE(r.has_value());
  // The path itself is acceptable and fails only because "plain" is a file, so this counts as a
  // system error and not as a refusal. The message has to name the path that is in the way.
  EXPECT_FALSE(r.error().refused);
  EXPECT_NE(r.error().message().find((t.dir / "plain").string()), std::string::npos) << r.error().message();
}

// A write that fails leaves the folder as it found it but for the files it replaced: what it
// made goes again, and pack.json, written last, is still the one that was there.
TEST(WriteFiles, CutShortRemovesWhatItMade) {
  TempDir t;
  const auto text_at = [&](const std::string& rel) {
    std::ifstream in(t.dir / rel);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::ofstream(t.dir / "pack.json") << "old manifest";
  std::ofstream(t.dir / "kept.txt") << "old";
  std::ofstream(t.dir / "blocked") << "a file where a folder is wanted";
  // The manifest is listed first, yet must be written last. By the time "blocked/c.png" fails, a
  // sheet, a replaced file and two nested new folders are on disk, and only the replacement may
  // remain.
  const fs::PackFile files[] = {{"pack.json", bytes_of("new manifest")}, {"sheets/a.png", bytes_of("a")},
                                {"kept.txt", bytes_of("new")},           {"new/deep/b.png", bytes_of("b")},
                                {"blocked/c.png", bytes_of("c")}};
  const auto r = fs::write_files(t.dir / ".", files);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().refused);
  std::vector<std::string> left;
  // The recursive listing includes folders, so an emptied but forgotten "sheets" or "new/deep"
  // would show up. Its order is unspecified, hence the sort.
  for (const auto& e : stdfs::recursive_directory_iterator(t.dir)) left.push_back(stdfs::relative(e.path(), t.dir).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"blocked", "kept.txt", "pack.json"}));
  EXPECT_EQ(text_at("pack.json"), "old manifest");
  EXPECT_EQ(text_at("kept.txt"), "new");
  // The folder itself, when this write made it, goes too; here the last file's own write fails.
  const fs::PackFile more[] = {{"pack.json", bytes_of("m")}, {"sheets/a.png", bytes_of("a")},
                               {std::string(300, 'n'), bytes_of("name too long")}};
  // Neither "fresh" nor "pack" exists yet, so both are made by this call and both must go. The
  // 300-character name is longer than file systems commonly allow, so creating the file fails and
  // not a folder.
  const auto fresh = fs::write_files(t.dir / "fresh" / "pack", more);
  ASSERT_FALSE(fresh.has_value());
  EXPECT_FALSE(stdfs::exists(t.dir / "fresh"));
}

TEST(GitWorktree, NearestFolderWithDotGit) {
  TempDir t;
  stdfs::create_directories(t.dir / "repo/.git");
  stdfs::create_directories(t.dir / "repo/sub/inner");
  // Linked work trees and submodules have a .git file in place of a folder. It makes "inner" the
  // nearest work tree, ahead of "repo" further up.
  std::ofstream(t.dir / "repo/sub/inner/.git") << "gitdir: elsewhere\n";
  stdfs::create_directories(t.dir / "plain");
  EXPECT_EQ(fs::enclosing_git_worktree(t.dir / "repo"), t.dir / "repo");
  EXPECT_EQ(fs::enclosing_git_worktree(t.dir / "repo/sub"), t.dir / "repo");
  // The path need not exist: the search climbs through the missing folders to "repo". This matters
  // for an output folder that is still to be created.
  EXPECT_EQ(fs::enclosing_git_worktree(t.dir / "repo/sub/not/yet"), t.dir / "repo");
  EXPECT_EQ(fs::enclosing_git_worktree(t.dir / "repo/sub/inner/new"), t.dir / "repo/sub/inner");  // a .git file
  // Holds only while the system's temporary directory is not itself inside a git work tree, as the
  // search goes on above the test's own folder.
  EXPECT_EQ(fs::enclosing_git_worktree(t.dir / "plain/new"), std::nullopt);
}

}  // namespace
