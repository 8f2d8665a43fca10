#pragma once
// HD graphics packs: the pack.json manifest, safe pack paths, and the loaded pack with its
// 8192 tile slots of art cells, picture layers, decoded images, clips and palette.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_base/json.hpp"
#include "vl_render/actors.hpp"
#include "vl_render/palette.hpp"
#include "vl_render/png_io.hpp"
#include "vl_render/row_runs.hpp"

namespace vl_render::pack {

namespace json = vl_base::json;
using Reader = actors::Reader;
using FileKey = actors::FileKey;

inline constexpr std::string_view kFormat = "vorlen-hdpack";
inline constexpr uint64_t kVersion = 1;
inline constexpr uint64_t kMaxScale = 8;
inline constexpr uint64_t kLastPage = 31;
inline constexpr size_t kSlotCount = 8192;
inline constexpr size_t kMaxImages = 65535;
inline constexpr uint64_t kMaxBleed = 8;
inline constexpr int64_t kMaxLayerOffset = 65536;
inline constexpr size_t kMaxLayers = 1024;
inline constexpr uint64_t kMaxDecodedBytes = 512ull << 20;  // sheets and layers together
// Every file one pack reads through its reader, pack.json aside: palette, sheets, layers and clip
// frames. A sheet's, layer's or frame's file is read and counted once, whatever names the file key
// finds it under.
inline constexpr uint64_t kMaxReadBytes = 320ull << 20;

// ---------------------------------------------------------------------------------------------
// Manifest records. Values are kept as written (64-bit); absent optional keys stay absent.

// A palette file path, or the inline list as given (64 "#RRGGBB" texts or [r, g, b] lists).
struct PaletteSpec {
  std::variant<std::string, json::RawValue> form;
};

// A sheet by index in "sheets" or by its file name.
struct SheetRef {
  std::variant<uint64_t, std::string> ref;
  friend bool operator==(const SheetRef&, const SheetRef&) = default;
};

struct SheetEntry {
  std::string file;
  std::optional<std::string> layout;
  std::optional<uint64_t> page;
  std::optional<std::vector<uint64_t>> colors;
  std::optional<uint64_t> scale;
};

struct TileEntry {
  uint64_t page = 0;
  uint64_t tile = 0;
  SheetRef sheet;
  uint64_t x = 0;
  uint64_t y = 0;
  std::optional<std::vector<uint64_t>> colors;
  std::optional<json::RawValue> brightness;
  std::optional<std::vector<uint64_t>> bleed;
};

struct BackgroundTileSignature {
  uint64_t x = 0;
  uint64_t y = 0;
  uint64_t page = 0;
  uint64_t tile = 0;
  std::optional<std::vector<uint64_t>> colors;
};

struct LayerWhen {
  std::optional<uint64_t> world;
  std::optional<uint64_t> region;
  std::optional<uint64_t> scene;
  std::optional<BackgroundTileSignature> background_tile;
};

struct OverTile {
  uint64_t page = 0;
  uint64_t tile = 0;
};

struct LayerEntry {
  std::string file;
  std::optional<LayerWhen> when;
  std::optional<std::string> depth;
  int64_t x = 0;
  int64_t y = 0;
  std::optional<uint64_t> scroll;
  bool repeat_x = false;
  std::vector<OverTile> over_tiles;
};

struct PackManifest {
  std::optional<std::string> format;
  uint64_t version = 0;
  std::string name;
  std::optional<std::string> author;
  uint64_t scale = 0;
  std::optional<uint64_t> alpha_threshold;
  std::optional<PaletteSpec> palette;
  std::vector<SheetEntry> sheets;
  std::vector<TileEntry> tiles;
  std::optional<std::string> sprite_alpha;
  std::vector<LayerEntry> layers;
  std::vector<actors::ActorClipEntry> actor_clips;
  std::optional<json::RawValue> groups;
};

json::Result read(const json::Value& v, PaletteSpec& out);
json::Result read(const json::Value& v, SheetRef& out);
json::Result read(const json::Value& v, SheetEntry& out);
json::Result read(const json::Value& v, TileEntry& out);
json::Result read(const json::Value& v, BackgroundTileSignature& out);
json::Result read(const json::Value& v, LayerWhen& out);
json::Result read(const json::Value& v, OverTile& out);
json::Result read(const json::Value& v, LayerEntry& out);
// The list of layers keeps at most kMaxLayers + 1 entries, enough for the loader to refuse the
// first one over its limit; the rest are read only to be checked, so a flood of them costs no memory.
json::Result read(const json::Value& v, std::vector<LayerEntry>& out);
json::Result read(const json::Value& v, PackManifest& out);

void write(json::Writer& w, const PaletteSpec& p);
void write(json::Writer& w, const SheetRef& s);
void write(json::Writer& w, const SheetEntry& s);
void write(json::Writer& w, const TileEntry& t);
void write(json::Writer& w, const BackgroundTileSignature& b);
void write(json::Writer& w, const LayerWhen& l);
void write(json::Writer& w, const OverTile& o);
void write(json::Writer& w, const LayerEntry& l);
void write(json::Writer& w, const PackManifest& m);

// The bytes of pack.json: the manifest, or the JSON reader's error text.
std::expected<PackManifest, std::string> parse_manifest(std::string_view text);
// Pretty-printed with two-space indentation, without a final line break.
std::string write_manifest(const PackManifest& m);

// ---------------------------------------------------------------------------------------------
// Paths written in a manifest: backslashes become slashes, "." and empty segments are dropped;
// an absolute path, a drive letter or a ".." segment is refused, and so is nothing at all.
std::optional<std::string> normalize_rel_path(std::string_view text);
// A path written in a manifest as messages show it, between two `mark`s (none for a bare path),
// cut only past the longest path that names a file.
std::string shown_path(std::string_view text, std::string_view mark = "\"");

// The files a manifest names besides pack.json, normalised as the loader does (a path
// normalize_rel_path refuses is left out; one the loader refuses later stays), in manifest order:
// the palette file, the sheets, the layers and the clips' frames. Nothing is read.
struct NamedFile {
  enum class Role : uint8_t { Palette, Sheet, Layer, ClipFrame };
  Role role = Role::Sheet;
  std::string path;
};
std::vector<NamedFile> named_files(const PackManifest& m);

// ---------------------------------------------------------------------------------------------
// The loaded pack.

using Triple = std::array<uint8_t, 3>;

struct CellRef {
  uint16_t image = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  std::array<uint8_t, 4> bleed{};  // left, top, right, bottom in NES pixels
  bool opaque = false;             // every pixel of the cell square is opaque
  bool empty = false;              // every pixel of the cell square is transparent
  friend bool operator==(const CellRef&, const CellRef&) = default;
};

struct TileSlot {
  std::vector<std::pair<Triple, CellRef>> variants;  // ascending by triple
  std::optional<CellRef> default_cell;
};

struct BackgroundTile {
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t page = 0;
  uint8_t tile = 0;
  std::optional<Triple> colors;
  friend bool operator==(const BackgroundTile&, const BackgroundTile&) = default;
};

struct Layer {
  uint16_t image = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool front = false;
  uint8_t scroll = 100;
  bool repeat_x = false;
  std::optional<uint8_t> world;
  std::optional<uint8_t> region;
  std::optional<uint8_t> scene;
  std::optional<BackgroundTile> background_tile;
  std::vector<std::pair<uint8_t, uint8_t>> over_tiles;  // (page, tile), ascending, no repeats
};

enum class SpriteAlpha : uint8_t { Nes, Art };

// The row runs of every image that a layer names, by image index; the others get none.
std::vector<RowRuns> index_layer_images(std::span<const png_io::RgbaImage> images, std::span<const Layer> layers);

// Where a cell's art lies: its image, the top-left of its square, the bleed around it and the
// square's side, all in image pixels.
struct CellPixels {
  const png_io::RgbaImage* image = nullptr;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t bleed_left = 0;
  uint32_t bleed_top = 0;
  uint32_t bleed_right = 0;
  uint32_t bleed_bottom = 0;
  uint32_t size = 0;  // 8 x scale
};

enum class PackErrorKind : uint8_t {
  Read, Json, Format, Version, Scale, AlphaThreshold, Path, SheetRule, Page, Tile, Colors,
  SheetScale, Png, PageSheetSize, TileSheet, CellBounds, Duplicate, Palette, SpriteAlpha, Bleed,
  LayerRule,
};

struct PackError {
  PackErrorKind kind = PackErrorKind::Read;
  std::string text;  // the filled-in template
  const std::string& message() const { return text; }
};

// The loader's caps on memory and reading; tests lower them.
struct LoadCaps {
  uint64_t read_bytes = kMaxReadBytes;
  uint64_t decoded_bytes = kMaxDecodedBytes;
};

struct HdPack {
  std::string name;
  std::optional<std::string> author;
  uint32_t scale = 1;
  uint8_t alpha_threshold = 128;
  SpriteAlpha sprite_alpha = SpriteAlpha::Nes;
  std::optional<palette::MasterPalette> palette;
  std::vector<png_io::RgbaImage> images;  // alpha 0 or 255
  std::vector<std::string> image_files;   // normalised paths, same index as images
  std::vector<RowRuns> layer_runs;        // same index as images; empty for those no layer names
  std::vector<TileSlot> slots;            // kSlotCount, page x 256 + tile
  std::vector<Layer> layers;
  std::vector<actors::ActorClip> clips;
  std::optional<json::RawValue> groups;
  size_t tile_count = 0;     // cells without a colour triple
  size_t variant_count = 0;  // cells with one
  uint8_t max_bleed_y = 0;

  CellPixels cell_pixels(const CellRef& cell) const;
  // Builds layer_runs, as loading does; for packs assembled by hand.
  void index_layers() { layer_runs = index_layer_images(images, layers); }

  // Reads "pack.json" and everything it names through the reader; each file `file_key` names
  // is read and decoded once, whatever names it goes by.
  static std::expected<HdPack, PackError> load(const Reader& reader, const FileKey& file_key = {});
  // Takes the manifest's kept values over. A file read past caps.read_bytes is refused before it
  // is decoded, and so is a picture whose header would take the decoded total past caps.decoded_bytes.
  static std::expected<HdPack, PackError> from_manifest(PackManifest m, const Reader& reader, const LoadCaps& caps = {},
                                                        const FileKey& file_key = {});
};

}  // namespace vl_render::pack
