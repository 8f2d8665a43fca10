/*
 * Counts which tiles are drawn in which colours and turns the counts into a template HD pack.
 * observe adds each frame's background fetches and sprites to seen_, going through stats_of and
 * its recent_ cache to avoid most map searches. write_pack then reads seen_ and returns the
 * manifest, the painted sheets, the statistics and a notice as files in memory, without changing
 * the counts. It needs at least one recorded tile.
 */
#include "vl_render/recorder.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "vl_render/chr.hpp"
#include "vl_render/compositor.hpp"
#include "vl_render/palette.hpp"
#include "vl_render/png_io.hpp"

namespace vl_render::recorder {

using vl_ppu::record::FrameRecord;
using vl_ppu::record::LineRecord;
using vl_ppu::record::TileRef;

namespace {

constexpr size_t kRecent = 4096;  // a power of two
constexpr std::string_view kSeenFile = "hdpack-seen.json";
constexpr std::string_view kNoticeFile = "TEMPLATE-ROM-DERIVED.txt";

std::string_view use_name(Use u) {
  switch (u) {
    case Use::Background: return "background";
    case Use::Sprite: return "sprite";
    case Use::Both: return "both";
  }
  return "both";
}

// Page, tile and the three colours each take a byte of their own, so comparing packed numbers
// compares whole keys. Page 1, tile 2, colours 3, 4, 5 give 0x0102030405.
uint64_t packed(const SeenKey& k) {
  return uint64_t{k.page} << 32 | uint64_t{k.tile} << 24 | uint64_t{k.colours[0]} << 16 |
         uint64_t{k.colours[1]} << 8 | k.colours[2];
}

// The shift leaves the top 12 bits of the product, 0 to 4095, which matches kRecent; a change to
// kRecent needs a new shift too.
size_t slot_of(uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 52) & (kRecent - 1); }

// Entries 4p+1, 4p+2, 4p+3 of the line's palette (p 0-3 background, 4-7 sprites), 6 bits each.
pack::Triple colours_of(const LineRecord& l, unsigned p) {
  return {uint8_t(l.palette[4 * p + 1] & 0x3F), uint8_t(l.palette[4 * p + 2] & 0x3F),
          uint8_t(l.palette[4 * p + 3] & 0x3F)};
}

chr::Colours rgb_of(const pack::Triple& t) {
  const auto& master = vl_ppu::palette::kMaster;
  return {master[t[0]], master[t[1]], master[t[2]]};
}

}  // namespace

// Besides the fixed names, a path passes only as a PNG under the sheet prefix with no further
// slash, which keeps out deeper folders.
bool may_write(std::string_view rel) {
  if (rel == "pack.json" || rel == kSeenFile || rel == kNoticeFile) return true;
  if (rel == "." || rel == template_::kSheetFolder) return true;
  return rel.starts_with(template_::kSheetPrefix) && rel.ends_with(".png") &&
         rel.find('/', template_::kSheetPrefix.size()) == std::string_view::npos;
}

void write(vl_base::json::Writer& w, const SeenRow& row) {
  w.begin_object();
  w.field("page", row.page).field("tile", row.tile);
  w.key("colors").begin_array();
  for (uint64_t c : row.colors) w.uint(c);
  w.end_array();
  w.field("count", row.count).field("as", row.as);
  w.end_object();
}

Recorder::Recorder() : recent_(kRecent) {}

// Each key has one slot in recent_, and a colliding key simply overwrites it, at the price of a
// later map search. The cached pointers stay good while seen_ grows, since inserting does not move
// map entries; erasing entries would break them. added is written only on a cache miss, so the
// caller must set it to false first.
SeenStats& Recorder::stats_of(const SeenKey& key, Use use, bool& added) {
  const uint64_t id = packed(key);
  Recent& r = recent_[slot_of(id)];
  if (r.stats != nullptr && r.key == id) return *r.stats;
  auto it = seen_.find(key);
  added = it == seen_.end();
  if (added) it = seen_.emplace(key, SeenStats{0, use}).first;
  r = {id, &it->second};
  return it->second;
}

// Counts go up per line, not per tile: a background tile visible for all of its 8 lines adds 8.
void Recorder::observe(const FrameRecord& record) {
  // The key each fetch column saw on the line above: a tile row repeats its keys for 8 lines.
  std::array<std::pair<uint64_t, SeenStats*>, vl_ppu::record::kFetchesPerLine> above{};
  // Looks first at the same column of the line above, then in stats_of. The count stops at its
  // maximum instead of wrapping to 0, and a key met in a second role becomes Both and stays so.
  auto add = [&](const SeenKey& key, Use use, std::pair<uint64_t, SeenStats*>* column) {
    const uint64_t id = packed(key);
    SeenStats* stats = column != nullptr && column->second != nullptr && column->first == id ? column->second : nullptr;
    bool added = false;
    if (stats == nullptr) stats = &stats_of(key, use, added);
    if (column != nullptr) *column = {id, stats};
    if (stats->count != std::numeric_limits<uint64_t>::max()) ++stats->count;
    if (!added && stats->use != use) stats->use = Use::Both;
  };
  for (int y = 0; y < vl_ppu::record::kLines; ++y) {
    const LineRecord& l = record.lines[y];
    if (!l.valid) continue;
    if (l.mask & 0x08) {
      const pack::Triple sub[4] = {colours_of(l, 0), colours_of(l, 1), colours_of(l, 2), colours_of(l, 3)};
      // With a fine scroll of 3 the first tile shows 5 pixels and the next 31 show 248, so a 33rd
      // fetch supplies the last 3 of 256.
      const int fetches = l.finex_start != 0 ? 33 : 32;
      for (int k = 0; k < fetches; ++k) {
        const TileRef& t = l.tiles[size_t(k)];
        if (!t.valid || t.bank == 0xFF) continue;
        add({t.bank, t.tile, sub[t.palette & 3]}, Use::Background, &above[size_t(k)]);
      }
    }
    if (l.mask & 0x10) {
      for (const auto& s : record.sprites_on(y)) {
        if (s.bank == 0xFF) continue;
        // Sprites use palettes 4 to 7 and have no fixed fetch column, so they pass no column to
        // add.
        add({s.bank, s.tile, colours_of(l, 4 + (s.palette & 3))}, Use::Sprite, nullptr);
      }
    }
  }
}

std::expected<std::vector<fs::PackFile>, TemplateError> Recorder::write_pack(std::span<const uint8_t> chr,
                                                                           uint32_t scale,
                                                                           std::string_view name) const {
  using K = TemplateError::Kind;
  if (scale < 1 || scale > compositor::kMaxScale) return std::unexpected(TemplateError{K::Scale, scale, 0, {}});
  if (seen_.empty()) return std::unexpected(TemplateError{K::Nothing, 0, 0, {}});
  std::set<uint8_t> pages;
  for (const auto& [key, stats] : seen_) pages.insert(key.page);
  for (uint8_t page : pages) {
    if (page > pack::kLastPage) return std::unexpected(TemplateError{K::Page, page, 0, {}});
    // Page 2 needs at least 12288 bytes of chr; checking here keeps the subspan in add_sheet
    // within bounds.
    if (size_t{page} * 4096 + 4096 > chr.size()) return std::unexpected(TemplateError{K::Chr, chr.size(), page, {}});
  }

  pack::PackManifest manifest = template_::empty_manifest(name, scale);
  std::vector<fs::PackFile> sheets;
  const std::vector<std::pair<std::string, std::string>> text{{std::string(kTextKeyword), std::string(kTextChunk)}};
  // The file and its manifest entry are added together, only after encoding succeeds, so both
  // lists keep the same order.
  auto add_sheet = [&](uint8_t page, std::optional<pack::Triple> colours,
                       const std::array<std::optional<chr::Colours>, 256>& tiles) -> std::optional<TemplateError> {
    const png_io::RgbaImage img = chr::paint_page_sheet(chr.subspan(size_t{page} * 4096, 4096), scale, tiles);
    auto png = png_io::encode_png_rgba(img.width, img.height, img.rgba, text);
    if (!png) return TemplateError{K::Png, 0, 0, png.error().message()};
    pack::SheetEntry entry = template_::page_sheet_entry(page, colours);
    sheets.push_back({entry.file, std::move(*png)});
    manifest.sheets.push_back(std::move(entry));
    return std::nullopt;
  };

  for (uint8_t page : pages) {
    // The most seen triple of each tile; on equal counts the lowest, which comes first.
    std::array<std::optional<pack::Triple>, 256> dominant;
    std::array<uint64_t, 256> best{};
    std::map<pack::Triple, std::array<bool, 256>> others;
    const auto first = seen_.lower_bound(SeenKey{page, 0, {}});
    // For page 255 the next page number would wrap to 0 and give the wrong end, so the range runs
    // to the end of the map.
    const auto last = page == 255 ? seen_.end() : seen_.lower_bound(SeenKey{uint8_t(page + 1), 0, {}});
    for (auto it = first; it != last; ++it) {
      const auto& [key, stats] = *it;
      if (!dominant[key.tile] || stats.count > best[key.tile]) {
        dominant[key.tile] = key.colours;
        best[key.tile] = stats.count;
      }
    }
    std::array<std::optional<chr::Colours>, 256> tiles;
    for (size_t t = 0; t < 256; ++t) {
      if (dominant[t]) tiles[t] = rgb_of(*dominant[t]);
    }
    if (auto e = add_sheet(page, std::nullopt, tiles)) return std::unexpected(*e);
    for (auto it = first; it != last; ++it) {
      // Each tile in the range got a dominant triple in the first pass, so the dereference holds.
      // If tile 1 is seen 9 times in A and twice in B, and tile 2 only in B, the page sheet paints
      // tile 1 in A and tile 2 in B, and a further sheet for B holds tile 1 alone.
      if (it->first.colours != *dominant[it->first.tile]) others[it->first.colours][it->first.tile] = true;
    }
    for (const auto& [colours, which] : others) {
      std::array<std::optional<chr::Colours>, 256> painted;
      for (size_t t = 0; t < 256; ++t) {
        if (which[t]) painted[t] = rgb_of(colours);
      }
      if (auto e = add_sheet(page, colours, painted)) return std::unexpected(*e);
    }
  }

  // Our own writer cannot fail, so the manifest's encode error never arises.
  const std::string json = template_::manifest_json(manifest);
  std::vector<fs::PackFile> files;
  // The manifest is turned to text only after the loop, because add_sheet extends it with every
  // sheet.
  files.push_back({"pack.json", std::vector<uint8_t>(json.begin(), json.end())});
  for (fs::PackFile& f : sheets) files.push_back(std::move(f));
  const std::string seen = seen_json();
  files.push_back({std::string(kSeenFile), std::vector<uint8_t>(seen.begin(), seen.end())});
  files.push_back({std::string(kNoticeFile), std::vector<uint8_t>(kNotice.begin(), kNotice.end())});
  return files;
}

// Rows follow the order of the map, so equal counts give identical text. The colours are palette
// numbers from 0 to 63, not RGB.
std::string Recorder::seen_json() const {
  std::vector<SeenRow> rows;
  rows.reserve(seen_.size());
  for (const auto& [key, stats] : seen_) {
    rows.push_back({key.page, key.tile, {key.colours[0], key.colours[1], key.colours[2]}, stats.count,
                    std::string(use_name(stats.use))});
  }
  vl_base::json::Writer w(true);
  write(w, rows);
  // The writer cannot fail, so the "[]" fallback never arises.
  return w.take() + "\n";
}

}  // namespace vl_render::recorder
