/*
 * Turns a pack.json and the files it names into an HdPack, stopping with a PackError at the first
 * thing it refuses. HdPack::load reads and parses the manifest; from_manifest then checks the
 * header values, palette, sheets, tiles and layers, fills the slot table and loads the actor
 * clips. One Loader carries the state these steps share: decoded images, byte totals held against
 * the caps, and the cells claimed so far. Tiles refer to sheets, so all sheets are handled first,
 * and cells and layers hold image indices, so the image list may only grow while loading.
 */
#include "vl_render/pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "vl_base/text.hpp"

namespace vl_render::pack {

std::string shown_path(std::string_view text, std::string_view mark) {
  return vl_base::text::quote_bounded(text, mark, vl_base::text::kPathChars);
}

// Gives one spelling to paths that differ only in slashes and "." segments: ".\art//a.png" becomes
// "art/a.png". The result is the key under which images are found again. A ".." is refused, not
// resolved, so "art/../a.png" fails although it would stay inside the folder, and a path with no
// name left in it fails too.
std::optional<std::string> normalize_rel_path(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!s.empty() && s[0] == '/') return std::nullopt;
  if (!s.empty()) {
    // A drive letter: the second character (not byte) is a colon.
    const auto lead = uint8_t(s[0]);
    // The top bits of a UTF-8 lead byte give the length of the first character: 0xC3 starts with
    // 110, so the character takes 2 bytes and the colon is looked for at s[2]. A byte that cannot
    // lead a character counts as one.
    const size_t first = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    if (s.size() > first && s[first] == ':') return std::nullopt;
  }
  std::string out;
  size_t start = 0;
  // With <= an empty string or a trailing slash gives one last empty segment, which is skipped.
  // The loop ends because start then becomes size + 1.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    const std::string_view seg(s.data() + start, end - start);
    // Only a whole segment of two dots is refused; a name such as "a..b" passes.
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(seg);
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

using png_io::RgbaImage;
using Fail = std::unexpected<PackError>;

Fail fail(PackErrorKind kind, std::string text) { return Fail(PackError{kind, std::move(text)}); }

// A cap as its messages show it: "512 MiB", or bytes.
std::string cap_text(uint64_t n) {
  // Only whole mebibytes are shortened: 536870912 shows as "512 MiB", while 1572864 shows as
  // bytes, so the message never rounds a cap.
  if (n >= (1ull << 20) && n % (1ull << 20) == 0) return fmt::format("{} MiB", n >> 20);
  return fmt::format("{} bytes", n);
}

Fail path_error(const std::string& label, const std::string& written) {
  return fail(PackErrorKind::Path,
              fmt::format("pack.json {}: path {} must be relative to pack.json without \"..\"", label,
                          shown_path(written)));
}

// The range is tested on the 64-bit value before it is narrowed; a page of 256 cast first would
// pass as page 0.
std::expected<uint8_t, PackError> check_page(uint64_t page, const std::string& label) {
  if (page > kLastPage)
    return fail(PackErrorKind::Page, fmt::format("pack.json {}: page {} out of range (0..={})", label, page, kLastPage));
  return uint8_t(page);
}

std::expected<uint8_t, PackError> check_tile(uint64_t tile, const std::string& label) {
  if (tile > 255) return fail(PackErrorKind::Tile, fmt::format("pack.json {}: tile {} out of range (0..=255)", label, tile));
  return uint8_t(tile);
}

// A missing list gives an empty optional, which in a cell's key stands for any palette. The three
// values keep their written order, so [1, 2, 3] and [3, 2, 1] are different keys.
std::expected<std::optional<Triple>, PackError> parse_colors(const std::optional<std::vector<uint64_t>>& colors,
                                                             const std::string& label) {
  if (!colors) return std::optional<Triple>{};
  if (colors->size() != 3)
    return fail(PackErrorKind::Colors, fmt::format("pack.json {}: \"colors\" has {} values; expected 3 NES colour indices",
                                                   label, colors->size()));
  Triple t{};
  for (size_t i = 0; i < 3; ++i) {
    if ((*colors)[i] > 63)
      return fail(PackErrorKind::Colors,
                  fmt::format("pack.json {}: colour {} is not an NES colour index (0..=63)", label, (*colors)[i]));
    t[i] = uint8_t((*colors)[i]);
  }
  return t;
}

// A missing list means no bleed on any side. The values are in unscaled pixels, in the order left,
// top, right, bottom; callers multiply them by the pack scale.
std::expected<std::array<uint8_t, 4>, PackError> parse_bleed(const std::optional<std::vector<uint64_t>>& bleed,
                                                             const std::string& label) {
  std::array<uint8_t, 4> out{};
  if (!bleed) return out;
  if (bleed->size() != 4)
    return fail(PackErrorKind::Bleed, fmt::format("pack.json {}: bleed has {} values, expected [left, top, right, bottom]",
                                                  label, bleed->size()));
  for (size_t i = 0; i < 4; ++i) {
    if ((*bleed)[i] > kMaxBleed)
      return fail(PackErrorKind::Bleed,
                  fmt::format("pack.json {}: bleed value {} out of range (0..={})", label, (*bleed)[i], kMaxBleed));
    out[i] = uint8_t((*bleed)[i]);
  }
  return out;
}

// Both flags start true and each pixel can only clear one of them, so a square with both clear and
// solid pixels ends with both false.
struct Scan {
  bool opaque = true;
  bool empty = true;
};

// Looks at the alpha of the size x size square at (x, y) only.
Scan scan_cell(const RgbaImage& img, uint32_t x, uint32_t y, uint32_t size) {
  // The square must lie inside the image, as nothing here checks it: page sheets have their exact
  // size verified first, and tiles their cell bounds.
  Scan s;
  for (uint32_t row = y; row < y + size; ++row) {
    // The row offset is computed in size_t so that a large image cannot overflow 32 bits. In an
    // image 256 pixels wide, x 16 in row 8 starts at byte (8 * 256 + 16) * 4 = 8256.
    const uint8_t* p = img.rgba.data() + (size_t(row) * img.width + x) * 4;
    for (uint32_t col = 0; col < size; ++col, p += 4) {
      if (p[3] == 0)
        s.opaque = false;
      else
        s.empty = false;
    }
  }
  return s;
}

using CellKey = std::tuple<uint8_t, uint8_t, std::optional<Triple>>;

// The label is kept beside the cell only so that a second definition can name the first one in its
// error.
struct Registered {
  CellRef cell;
  std::string label;
};

// The path is the normalized one, which is what a tile's sheet name is compared with. The colours
// apply to each tile of the sheet that sets none of its own.
struct Sheet {
  std::string path;
  uint16_t image;
  std::optional<Triple> colors;
};

// State that exists only while one pack loads.
struct Loader {
  // The reader and the file key are held by reference, so a Loader must not outlive the call that
  // was given them.
  const Reader& reader;
  LoadCaps caps;
  const FileKey& file_key;
  uint8_t threshold = 128;
  uint64_t read_total = 0;
  std::vector<RgbaImage> images{};
  std::vector<std::string> files{};
  std::map<std::string, uint16_t> by_path{};
  std::map<std::string, uint16_t> by_file{};  // the file_key of each image read
  // Bytes of pixels held, four per pixel, copies included; compared with caps.decoded_bytes.
  uint64_t decoded = 0;
  // An ordered map, so the slot table is later filled by page, tile and colours, whatever order
  // the manifest lists them in.
  std::map<CellKey, Registered> cells{};

  // The reader, each file's bytes counted towards the pack's total.
  std::expected<std::vector<uint8_t>, std::string> read(const std::string& rel) {
    auto bytes = reader(rel);
    if (!bytes) return bytes;
    // Bytes are counted after the reader returns them, so the file that crosses the cap has been
    // read but is not handed on.
    read_total += bytes->size();
    if (read_total > caps.read_bytes)
      return std::unexpected(fmt::format("files read for the pack exceed {} in total", cap_text(caps.read_bytes)));
    return bytes;
  }
  Reader counted() {
    // The returned reader captures this Loader, so it may be used only while the Loader stays
    // alive and in place.
    return [this](const std::string& rel) { return read(rel); };
  }

  // Each distinct file is read and decoded once; alpha is reduced to 0 or 255.
  std::expected<uint16_t, PackError> image(const std::string& rel, PackErrorKind limit_kind, const std::string& label,
                                           std::string_view limit_message) {
    // A known path is answered before the image limit is tested, so a pack at the limit can still
    // reuse its images.
    if (auto it = by_path.find(rel); it != by_path.end()) return it->second;
    // The limit also protects add, which stores indices in 16 bits.
    if (images.size() >= kMaxImages) return fail(limit_kind, fmt::format("pack.json {}: {}", label, limit_message));
    const auto over_cap = [&] {
      return fail(PackErrorKind::Png,
                  fmt::format("{}: decoded sheets and layers exceed {}", shown_path(rel, ""),
                              cap_text(caps.decoded_bytes)));
    };
    // Another name of a file already read (a link): an image of its own name, copied.
    const std::string key = file_key ? file_key(rel) : rel;
    if (auto it = by_file.find(key); it != by_file.end()) {
      const RgbaImage& first = images[it->second];
      // The copy costs no second read, so read_total stays, but it does take memory and is
      // therefore counted as decoded.
      decoded += uint64_t(first.width) * first.height * 4;
      if (decoded > caps.decoded_bytes) return over_cap();
      // The copy is made before add appends to images. Passing the reference on would be wrong,
      // since growing the vector can move the image it refers to.
      return add(rel, key, RgbaImage(first));
    }
    auto bytes = read(rel);
    if (!bytes) return fail(PackErrorKind::Read, fmt::format("cannot read {}: {}", shown_path(rel), bytes.error()));
    // Refused on the header's word, before the decoder claims the memory; a side over the
    // largest is the decoder's to refuse, also before any pixel.
    if (const auto size = png_io::declared_size(*bytes);
        size && size->first <= png_io::kMaxSide && size->second <= png_io::kMaxSide &&
        decoded + uint64_t(size->first) * size->second * 4 > caps.decoded_bytes)
      return over_cap();
    auto img = png_io::decode_png_rgba(*bytes);
    if (!img) return fail(PackErrorKind::Png, fmt::format("{}: {}", shown_path(rel, ""), img.error().message()));
    // The real size is counted and tested again, because the header check above is skipped when no
    // size could be told from the bytes.
    decoded += uint64_t(img->width) * img->height * 4;
    if (decoded > caps.decoded_bytes) return over_cap();
    // With a threshold of 128, alpha 127 becomes 0 and 128 becomes 255. Colour bytes are left
    // alone, and scan_cell relies on seeing only these two values.
    for (size_t i = 3; i < img->rgba.size(); i += 4) img->rgba[i] = img->rgba[i] < threshold ? 0 : 255;
    return add(rel, key, std::move(*img));
  }

  // The image and its name are appended together, so images and files share one index. When the
  // key is already in by_file, emplace leaves the first image's index there.
  uint16_t add(const std::string& rel, const std::string& key, RgbaImage img) {
    const auto index = uint16_t(images.size());
    images.push_back(std::move(img));
    files.push_back(rel);
    by_path.emplace(rel, index);
    by_file.emplace(key, index);
    return index;
  }

  // A cell for any palette and cells for given colours have different keys, so one tile may have
  // both. Only an identical key is an error, even if both entries point at the same art.
  std::expected<void, PackError> enter(const CellKey& key, const CellRef& cell, std::string label) {
    if (auto it = cells.find(key); it != cells.end()) {
      const auto& colors = std::get<2>(key);
      const std::string what =
          colors ? fmt::format("colors [{}, {}, {}]", (*colors)[0], (*colors)[1], (*colors)[2]) : "any palette";
      return fail(PackErrorKind::Duplicate, fmt::format("page {} tile {} ({}) is defined twice: by {} and by {}",
                                                        std::get<0>(key), std::get<1>(key), what, it->second.label, label));
    }
    cells.emplace(key, Registered{cell, std::move(label)});
    return {};
  }
};

std::expected<palette::MasterPalette, PackError> load_palette(const PaletteSpec& spec, const Reader& reader) {
  if (const auto* file = std::get_if<std::string>(&spec.form)) {
    const auto rel = normalize_rel_path(*file);
    if (!rel) return path_error("palette", *file);
    auto bytes = reader(*rel);
    if (!bytes) return fail(PackErrorKind::Read, fmt::format("cannot read {}: {}", shown_path(*rel), bytes.error()));
    auto pal = palette::MasterPalette::from_pal_bytes(*bytes);
    if (!pal)
      return fail(PackErrorKind::Palette, fmt::format("pack.json palette: {}: {}", shown_path(*rel, ""), pal.error()));
    return *pal;
  }
  // The list was read from the manifest, so its text parses again.
  const auto doc = json::parse(std::string_view(std::get<json::RawValue>(spec.form).text));
  if (!doc) return fail(PackErrorKind::Palette, fmt::format("pack.json palette: {}", doc.error().message()));
  const json::Value entries = doc->root();
  // Exactly 64 entries are required, which keeps the index i in the loop below within the
  // palette's colours.
  if (entries.size() != 64)
    return fail(PackErrorKind::Palette,
                fmt::format("pack.json palette: inline palette has {} entries; expected 64", entries.size()));
  palette::MasterPalette pal;
  size_t i = 0;
  for (const json::Value e : entries.items()) {
    if (e.kind() == json::Kind::String) {
      auto rgb = palette::MasterPalette::parse_hex_color(e.str());
      if (!rgb) return fail(PackErrorKind::Palette, fmt::format("pack.json palette: entry {}: {}", i, rgb.error()));
      pal.colours[i] = *rgb;
    } else if (e.kind() == json::Kind::Array && e.size() == 3) {
      uint8_t ch[3];
      size_t c = 0;
      // The size test above bounds c to 3, so the writes stay inside ch.
      for (const json::Value channel : e.items()) {
        if (channel.kind() != json::Kind::UInt || channel.uint() > 255)
          return fail(PackErrorKind::Palette,
                      fmt::format("pack.json palette: entry {}: channels must be integers 0..=255", i));
        ch[c++] = uint8_t(channel.uint());
      }
      pal.colours[i] = palette::Rgb{ch[0], ch[1], ch[2]};
    } else {
      return fail(PackErrorKind::Palette,
                  fmt::format("pack.json palette: entry {}: expected \"#RRGGBB\" or [r, g, b]", i));
    }
    ++i;
  }
  return pal;
}

}  // namespace

// pack.json itself is read with the plain reader, so its bytes do not count towards the Loader's
// total, and the default caps apply.
std::expected<HdPack, PackError> HdPack::load(const Reader& reader, const FileKey& file_key) {
  auto bytes = reader("pack.json");
  if (!bytes) return fail(PackErrorKind::Read, fmt::format("cannot read \"pack.json\": {}", bytes.error()));
  auto manifest =
      parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!manifest) return fail(PackErrorKind::Json, fmt::format("pack.json: invalid JSON: {}", manifest.error()));
  return from_manifest(std::move(*manifest), reader, {}, file_key);
}

// Takes the manifest by value because its groups are moved into the pack at the end. The checks
// run in manifest order of dependence, and the first failure is returned with no partial pack.
std::expected<HdPack, PackError> HdPack::from_manifest(PackManifest m, const Reader& reader, const LoadCaps& caps,
                                                       const FileKey& file_key) {
  // A manifest without "format" is accepted; only a different one is refused. The version must
  // match exactly.
  if (m.format && *m.format != kFormat)
    return fail(PackErrorKind::Format, fmt::format("pack.json: \"format\" is {}, expected \"{}\"",
                                                   vl_base::text::quote_bounded(*m.format, "\""), kFormat));
  if (m.version != kVersion)
    return fail(PackErrorKind::Version,
                fmt::format("pack.json: \"version\" is {}; this build reads version {}", m.version, kVersion));
  if (m.scale < 1 || m.scale > kMaxScale)
    return fail(PackErrorKind::Scale, fmt::format("pack.json: \"scale\" is {}; must be an integer 1..={}", m.scale, kMaxScale));
  const auto scale = uint32_t(m.scale);
  // The side of one tile in image pixels: at scale 4 it is 32, and a page sheet of 16 by 16 cells
  // is 512 pixels square. The scale is range-checked first, so these products stay small.
  const uint32_t cell = 8 * scale;

  HdPack pack;
  pack.name = m.name;
  pack.author = m.author;
  pack.scale = scale;
  if (m.alpha_threshold) {
    if (*m.alpha_threshold > 255)
      return fail(PackErrorKind::AlphaThreshold,
                  fmt::format("pack.json: \"alpha_threshold\" is {}; must be 0..=255", *m.alpha_threshold));
    pack.alpha_threshold = uint8_t(*m.alpha_threshold);
  }
  // The alpha threshold must be settled before this, since images are reduced with it as they are
  // decoded.
  Loader ld{.reader = reader, .caps = caps, .file_key = file_key, .threshold = pack.alpha_threshold};
  if (m.palette) {
    auto pal = load_palette(*m.palette, ld.counted());
    if (!pal) return std::unexpected(pal.error());
    pack.palette = *pal;
  }
  // Only the outer kind is checked; the contents of groups are carried into the pack unread.
  if (m.groups && m.groups->kind != json::Kind::Object)
    return fail(PackErrorKind::SheetRule, "pack.json groups: \"groups\" must be a JSON object");
  if (m.sprite_alpha) {
    if (*m.sprite_alpha == "nes")
      pack.sprite_alpha = SpriteAlpha::Nes;
    else if (*m.sprite_alpha == "art")
      pack.sprite_alpha = SpriteAlpha::Art;
    else
      return fail(PackErrorKind::SpriteAlpha,
                  fmt::format("pack.json: \"sprite_alpha\" is {}, expected \"nes\" or \"art\"",
                              vl_base::text::quote_bounded(*m.sprite_alpha, "\"")));
  }

  std::vector<Sheet> sheets;
  sheets.reserve(m.sheets.size());
  for (size_t i = 0; i < m.sheets.size(); ++i) {
    const SheetEntry& s = m.sheets[i];
    const std::string label = fmt::format("sheets[{}] ({})", i, shown_path(s.file));
    const auto rel = normalize_rel_path(s.file);
    if (!rel) return path_error(label, s.file);
    if (s.scale && *s.scale != m.scale)
      return fail(PackErrorKind::SheetScale, fmt::format("pack.json {}: sheet scale {} does not match pack scale {}",
                                                         label, *s.scale, m.scale));
    auto colors = parse_colors(s.colors, label);
    if (!colors) return std::unexpected(colors.error());
    // Without a layout the presence of "page" decides. With one, the two must agree, so page_sheet
    // is true only when s.page has a value and the dereference below holds.
    bool page_sheet = s.page.has_value();
    if (s.layout) {
      if (*s.layout == "page") {
        if (!s.page)
          return fail(PackErrorKind::SheetRule,
                      fmt::format("pack.json {}: layout \"page\" needs a \"page\" number", label));
        page_sheet = true;
      } else if (*s.layout == "free") {
        if (s.page)
          return fail(PackErrorKind::SheetRule,
                      fmt::format("pack.json {}: layout \"free\" must not set \"page\"; place cells with tiles[]", label));
        page_sheet = false;
      } else {
        return fail(PackErrorKind::SheetRule,
                    fmt::format("pack.json {}: unknown layout {} (expected \"page\" or \"free\")", label,
                                vl_base::text::quote_bounded(*s.layout, "\"")));
      }
    }
    uint8_t page = 0;
    if (page_sheet) {
      auto p = check_page(*s.page, label);
      if (!p) return std::unexpected(p.error());
      page = *p;
    }
    auto index = ld.image(*rel, PackErrorKind::SheetRule, label, "too many distinct sheet files");
    if (!index) return std::unexpected(index.error());
    // Every sheet is recorded, page sheets too, so that sheets[i] stays in step with the
    // manifest's list and a tile's sheet index means the same entry.
    sheets.push_back(Sheet{*rel, *index, *colors});
    // A free sheet claims no cells by itself; they come from the tiles[] pass.
    if (!page_sheet) continue;

    const RgbaImage& img = ld.images[*index];
    if (img.width != 128 * scale || img.height != 128 * scale)
      return fail(PackErrorKind::PageSheetSize,
                  fmt::format("{}: page sheet is {}x{} px; at scale {} it must be {}x{} (16x16 cells of {} px)", label,
                              img.width, img.height, scale, 128 * scale, 128 * scale, cell));
    for (uint32_t t = 0; t < 256; ++t) {
      // Cells run row by row: tile 35 is column 3, row 2, so at scale 4 it starts at x 96, y 64.
      const uint32_t x = (t % 16) * cell, y = (t / 16) * cell;
      const Scan scan = scan_cell(img, x, y, cell);
      // A fully transparent cell of a page sheet claims nothing, so several sheets can share a
      // page as long as their drawn cells differ.
      if (scan.empty) continue;
      const CellRef ref{*index, x, y, {}, scan.opaque, false};
      auto r = ld.enter(CellKey{page, uint8_t(t), *colors}, ref,
                        fmt::format("{} cell {} (col {}, row {})", label, t, t % 16, t / 16));
      if (!r) return std::unexpected(r.error());
    }
  }

  for (size_t i = 0; i < m.tiles.size(); ++i) {
    const TileEntry& te = m.tiles[i];
    const std::string label = fmt::format("tiles[{}]", i);
    auto page = check_page(te.page, label);
    if (!page) return std::unexpected(page.error());
    auto tile = check_tile(te.tile, label);
    if (!tile) return std::unexpected(tile.error());

    const Sheet* sheet = nullptr;
    if (const auto* idx = std::get_if<uint64_t>(&te.sheet.ref)) {
      if (*idx >= sheets.size())
        return fail(PackErrorKind::TileSheet, fmt::format("pack.json {}: sheet index {} out of range ({} sheets listed)",
                                                          label, *idx, sheets.size()));
      sheet = &sheets[*idx];
    } else {
      const std::string& name = std::get<std::string>(te.sheet.ref);
      if (const auto rel = normalize_rel_path(name)) {
        // When one file is listed in several sheets with different colours, its name finds the
        // first of them; the others can be reached only by index.
        auto it = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.path == *rel; });
        if (it != sheets.end()) sheet = &*it;
      }
      if (!sheet)
        return fail(PackErrorKind::TileSheet,
                    fmt::format("pack.json {}: sheet {} is not listed in sheets[]", label, shown_path(name)));
    }

    // The tile's own colours replace the sheet's as a whole.
    std::optional<Triple> colors = sheet->colors;
    if (te.colors) {
      auto c = parse_colors(te.colors, label);
      if (!c) return std::unexpected(c.error());
      colors = *c;
    }

    const RgbaImage& img = ld.images[sheet->image];
    // Written as subtractions because te.x and te.y are unchecked 64-bit values and te.x + cell
    // could wrap. The first test keeps the subtraction from going below zero. With a width of 100
    // and a cell of 32, x 68 fits and x 69 does not; past this point the casts lose nothing.
    if (te.x > img.width || cell > img.width - te.x || te.y > img.height || cell > img.height - te.y)
      return fail(PackErrorKind::CellBounds,
                  fmt::format("pack.json {}: cell at x={}, y={} ({}x{} px) does not fit inside {} ({}x{} px)", label,
                              te.x, te.y, cell, cell, shown_path(sheet->path), img.width, img.height));
    const auto x = uint32_t(te.x), y = uint32_t(te.y);

    auto bleed = parse_bleed(te.bleed, label);
    if (!bleed) return std::unexpected(bleed.error());
    const auto& b = *bleed;
    // The bleed is scaled before it is compared with the room around the cell: at scale 4 a left
    // bleed of 2 needs x to be at least 8.
    if (b[0] * scale > x || b[1] * scale > y || x + cell + b[2] * scale > img.width ||
        y + cell + b[3] * scale > img.height)
      return fail(PackErrorKind::Bleed,
                  fmt::format("pack.json {}: bleed [{}, {}, {}, {}] around the cell at x={}, y={} does not fit inside "
                              "{} ({}x{} px)",
                              label, b[0], b[1], b[2], b[3], x, y, shown_path(sheet->path), img.width, img.height));

    const Scan scan = scan_cell(img, x, y, cell);
    // Unlike a page sheet's cell, a fully transparent one listed here is kept and marked empty, so
    // it still claims its tile.
    const CellRef ref{sheet->image, x, y, b, scan.opaque, scan.empty};
    auto r = ld.enter(CellKey{*page, *tile, colors}, ref,
                      fmt::format("{} ({} x={}, y={})", label, shown_path(sheet->path), x, y));
    if (!r) return std::unexpected(r.error());
  }

  // The frame loop walks every layer's conditions each frame.
  if (m.layers.size() > kMaxLayers) {
    return fail(PackErrorKind::LayerRule, fmt::format("pack.json layers[{}] ({}): more than {} layers", kMaxLayers,
                                                      shown_path(m.layers[kMaxLayers].file), kMaxLayers));
  }
  for (size_t i = 0; i < m.layers.size(); ++i) {
    const LayerEntry& le = m.layers[i];
    const std::string label = fmt::format("layers[{}] ({})", i, shown_path(le.file));
    auto rule = [&](std::string message) { return fail(PackErrorKind::LayerRule, fmt::format("pack.json {}: {}", label, message)); };
    const auto rel = normalize_rel_path(le.file);
    if (!rel) return path_error(label, le.file);
    Layer layer;
    if (le.depth) {
      if (*le.depth == "front")
        layer.front = true;
      else if (*le.depth != "back")
        return rule(fmt::format("unknown depth {} (expected \"back\" or \"front\")",
                                vl_base::text::quote_bounded(*le.depth, "\"")));
    }
    if (le.scroll) {
      if (*le.scroll > 100) return rule(fmt::format("scroll {} out of range (0..=100)", *le.scroll));
      layer.scroll = uint8_t(*le.scroll);
    }
    if (le.when && le.when->background_tile) {
      const BackgroundTileSignature& bt = *le.when->background_tile;
      const std::string bt_label = label + ".when.background_tile";
      // The NES picture is 256 by 240 pixels, and the test also makes the narrowing to 8 bits
      // below lossless.
      if (bt.x > 255 || bt.y > 239) return rule("when.background_tile coordinates require x 0..=255, y 0..=239");
      auto page = check_page(bt.page, bt_label);
      if (!page) return std::unexpected(page.error());
      auto tile = check_tile(bt.tile, bt_label);
      if (!tile) return std::unexpected(tile.error());
      auto colors = parse_colors(bt.colors, bt_label);
      if (!colors) return std::unexpected(colors.error());
      layer.background_tile = BackgroundTile{uint8_t(bt.x), uint8_t(bt.y), *page, *tile, *colors};
    }
    if (!le.over_tiles.empty() && !layer.front) return rule("\"over_tiles\" needs depth \"front\"");
    for (const OverTile& ot : le.over_tiles) {
      auto page = check_page(ot.page, label);
      if (!page) return std::unexpected(page.error());
      auto tile = check_tile(ot.tile, label);
      if (!tile) return std::unexpected(tile.error());
      layer.over_tiles.emplace_back(*page, *tile);
    }
    // Sorting comes first because std::unique drops only neighbouring repeats: (1,5), (0,9), (1,5)
    // becomes (0,9), (1,5).
    std::sort(layer.over_tiles.begin(), layer.over_tiles.end());
    layer.over_tiles.erase(std::unique(layer.over_tiles.begin(), layer.over_tiles.end()), layer.over_tiles.end());

    auto index = ld.image(*rel, PackErrorKind::LayerRule, label, "too many distinct image files");
    if (!index) return std::unexpected(index.error());
    layer.image = *index;

    // The offsets are tested in both directions before they are narrowed to 32 bits.
    if (le.x < -kMaxLayerOffset || le.x > kMaxLayerOffset) return rule(fmt::format("x {} out of range", le.x));
    if (le.y < -kMaxLayerOffset || le.y > kMaxLayerOffset) return rule(fmt::format("y {} out of range", le.y));
    layer.x = int32_t(le.x);
    layer.y = int32_t(le.y);
    layer.repeat_x = le.repeat_x;

    if (le.when) {
      // The two arrays run in parallel, so world, region and scene must keep the same order in
      // both. An unset number leaves the layer's own field unset.
      const std::pair<const char*, const std::optional<uint64_t>*> numbers[] = {
          {"world", &le.when->world}, {"region", &le.when->region}, {"scene", &le.when->scene}};
      std::optional<uint8_t>* targets[] = {&layer.world, &layer.region, &layer.scene};
      for (size_t k = 0; k < 3; ++k) {
        const auto& value = *numbers[k].second;
        if (!value) continue;
        if (*value > 255) return rule(fmt::format("when.{} {} out of range (0..=255)", numbers[k].first, *value));
        *targets[k] = uint8_t(*value);
      }
    }
    // The layer is moved away only after targets, which points into it, is done with.
    pack.layers.push_back(std::move(layer));
  }

  pack.slots.resize(kSlotCount);
  for (const auto& [key, entry] : ld.cells) {
    // The same index that the sprite stage computes, page * 256 + tile; changing the layout here
    // means changing it there too.
    TileSlot& slot = pack.slots[size_t(std::get<0>(key)) * 256 + std::get<1>(key)];
    if (const auto& colors = std::get<2>(key)) {
      slot.variants.emplace_back(*colors, entry.cell);
      // The two counts are of cells, not of distinct tiles: a tile with two coloured variants and
      // no default adds 2 to variant_count and nothing to tile_count.
      ++pack.variant_count;
    } else {
      slot.default_cell = entry.cell;
      ++pack.tile_count;
    }
    // Takes the larger of the top and bottom bleed over all cells, still in unscaled pixels.
    pack.max_bleed_y = std::max({pack.max_bleed_y, entry.cell.bleed[1], entry.cell.bleed[3]});
  }
  pack.layer_runs = index_layer_images(ld.images, pack.layers);

  const actors::Decoded decoded_before = [&](const std::string& key) -> const RgbaImage* {
    // Lets a clip frame find an image that a sheet or layer has already decoded, under the same
    // file key that Loader::image used. The pointer leads into ld.images, so that vector must not
    // be moved until load_clips has returned.
    auto it = ld.by_file.find(key);
    return it == ld.by_file.end() ? nullptr : &ld.images[it->second];
  };
  // The counting reader is passed on, so clip files draw on the same read total as the palette,
  // sheets and layers.
  auto clips = actors::load_clips(m.actor_clips, pack.alpha_threshold, ld.counted(), file_key, decoded_before);
  if (!clips) return fail(PackErrorKind::Json, fmt::format("pack.json: invalid JSON: {}", clips.error()));
  pack.clips = std::move(*clips);

  // Both lists move unchanged, so the indices stored in cells and layers stay valid and still
  // match the file names.
  pack.images = std::move(ld.images);
  pack.image_files = std::move(ld.files);
  pack.groups = std::move(m.groups);
  return pack;
}

// Hands out a pointer into the pack's own images, so the result must not outlive the pack.
// Position is already in image pixels, while bleed and size are scaled here: at scale 4 a bleed of
// 2 becomes 8 and the side is 32.
CellPixels HdPack::cell_pixels(const CellRef& cell) const {
  return CellPixels{&images[cell.image], cell.x, cell.y,
                    cell.bleed[0] * scale, cell.bleed[1] * scale, cell.bleed[2] * scale,
                    cell.bleed[3] * scale, 8 * scale};
}

}  // namespace vl_render::pack
