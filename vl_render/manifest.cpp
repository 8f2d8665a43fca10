// The pack.json records: readers (object or array form) and the pretty writer.
#include <algorithm>

#include <fmt/format.h>

#include "vl_render/pack.hpp"

namespace vl_render::pack {

namespace {

// Every record of the manifest refuses any key given twice at its own level.
template <class F>
json::Result read_manifest_record(const json::Value& v, std::string_view name, F&& visit) {
  return json::read_record(v, name, [&](json::Fields& f) {
    f.repeats(json::Repeats::Any);
    visit(f);
  });
}

}  // namespace

// A string is kept as the name of a palette file, an array as raw JSON. Neither is looked into
// here: load_palette opens the file or checks the entries.
json::Result read(const json::Value& v, PaletteSpec& out) {
  if (v.kind() == json::Kind::String) {
    out.form = std::string(v.str());
    return {};
  }
  if (v.kind() == json::Kind::Array) {
    json::RawValue list;
    if (auto r = json::read(v, list); !r) return r;
    out.form = std::move(list);
    return {};
  }
  return std::unexpected(json::no_variant_matched(v, "PaletteSpec"));
}

// An unsigned number is an index into sheets[], a string is a sheet's path. HdPack::from_manifest
// later checks that the sheet is really listed.
json::Result read(const json::Value& v, SheetRef& out) {
  if (v.kind() == json::Kind::UInt) {
    out.ref = v.uint();
    return {};
  }
  if (v.kind() == json::Kind::String) {
    out.ref = std::string(v.str());
    return {};
  }
  return std::unexpected(json::no_variant_matched(v, "SheetRef"));
}

json::Result read(const json::Value& v, SheetEntry& out) {
  return read_manifest_record(v, "SheetEntry", [&](json::Fields& f) {
    f.required("file", out.file);
    f("layout", out.layout)("page", out.page)("colors", out.colors)("scale", out.scale);
  });
}

// Only presence and type are settled here. A tile of 300 reads without error and is refused later
// by check_tile, whose message can name the entry.
json::Result read(const json::Value& v, TileEntry& out) {
  return read_manifest_record(v, "TileEntry", [&](json::Fields& f) {
    f.required("page", out.page).required("tile", out.tile).required("sheet", out.sheet);
    f.required("x", out.x).required("y", out.y);
    f("colors", out.colors)("brightness", out.brightness)("bleed", out.bleed);
  });
}

json::Result read(const json::Value& v, BackgroundTileSignature& out) {
  return read_manifest_record(v, "BackgroundTileSignature", [&](json::Fields& f) {
    f.required("x", out.x).required("y", out.y).required("page", out.page).required("tile", out.tile);
    f("colors", out.colors);
  });
}

// No field is required, so an empty "when" object reads fine and adds no condition to the layer.
json::Result read(const json::Value& v, LayerWhen& out) {
  return read_manifest_record(v, "LayerWhen", [&](json::Fields& f) {
    f("world", out.world)("region", out.region)("scene", out.scene)("background_tile", out.background_tile);
  });
}

json::Result read(const json::Value& v, OverTile& out) {
  return read_manifest_record(v, "OverTile",
                           [&](json::Fields& f) { f.required("page", out.page).required("tile", out.tile); });
}

json::Result read(const json::Value& v, LayerEntry& out) {
  return read_manifest_record(v, "LayerEntry", [&](json::Fields& f) {
    f.required("file", out.file);
    f("when", out.when)("depth", out.depth)("x", out.x)("y", out.y)("scroll", out.scroll);
    f("repeat_x", out.repeat_x)("over_tiles", out.over_tiles);
  });
}

// Keeps at most kMaxLayers + 1 entries, so a huge list cannot grow the manifest without limit. The
// one entry over the limit is needed: it lets HdPack::from_manifest see that there are too many
// and name the first surplus layer.
json::Result read(const json::Value& v, std::vector<LayerEntry>& out) {
  if (v.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<LayerEntry> kept;
  kept.reserve(std::min<size_t>(v.size(), kMaxLayers + 1));
  for (const json::Value item : v.items()) {
    LayerEntry e;
    // Entries past the limit are still read, though not kept, so a malformed one fails the whole
    // list.
    if (auto r = read(item, e); !r) return r;
    if (kept.size() <= kMaxLayers) kept.push_back(std::move(e));
  }
  // The caller's list is replaced only once every entry has been read; on an error it stays as it
  // was.
  out = std::move(kept);
  return {};
}

// Only version, name and scale must be present. Whether their values are supported is decided in
// HdPack::from_manifest.
json::Result read(const json::Value& v, PackManifest& out) {
  return read_manifest_record(v, "PackManifest", [&](json::Fields& f) {
    f("format", out.format).required("version", out.version).required("name", out.name);
    f("author", out.author).required("scale", out.scale);
    f("alpha_threshold", out.alpha_threshold)("palette", out.palette)("sheets", out.sheets);
    f("tiles", out.tiles)("sprite_alpha", out.sprite_alpha)("layers", out.layers);
    f("actor_clips", out.actor_clips)("groups", out.groups);
  });
}

// The inline list goes out from the raw JSON it was read into, so its entries are not converted to
// colours and back.
void write(json::Writer& w, const PaletteSpec& p) {
  if (const auto* file = std::get_if<std::string>(&p.form)) {
    w.string(*file);
    return;
  }
  write(w, std::get<json::RawValue>(p.form));
}

// Writes the form that was read: an index stays a number and a path stays a string, so the reader
// picks the same variant again.
void write(json::Writer& w, const SheetRef& s) {
  if (const auto* index = std::get_if<uint64_t>(&s.ref))
    w.uint(*index);
  else
    w.string(std::get<std::string>(s.ref));
}

// Unset optional fields are left out, not written as null, so they are absent again when the text
// is read back.
void write(json::Writer& w, const SheetEntry& s) {
  w.begin_object();
  w.field("file", s.file);
  if (s.layout) w.field("layout", *s.layout);
  if (s.page) w.field("page", *s.page);
  if (s.colors) w.field("colors", *s.colors);
  if (s.scale) w.field("scale", *s.scale);
  w.end_object();
}

void write(json::Writer& w, const TileEntry& t) {
  w.begin_object();
  w.field("page", t.page).field("tile", t.tile).field("sheet", t.sheet).field("x", t.x).field("y", t.y);
  if (t.colors) w.field("colors", *t.colors);
  if (t.brightness) w.field("brightness", *t.brightness);
  if (t.bleed) w.field("bleed", *t.bleed);
  w.end_object();
}

void write(json::Writer& w, const BackgroundTileSignature& b) {
  w.begin_object();
  w.field("x", b.x).field("y", b.y).field("page", b.page).field("tile", b.tile);
  if (b.colors) w.field("colors", *b.colors);
  w.end_object();
}

void write(json::Writer& w, const LayerWhen& l) {
  w.begin_object();
  if (l.world) w.field("world", *l.world);
  if (l.region) w.field("region", *l.region);
  if (l.scene) w.field("scene", *l.scene);
  if (l.background_tile) w.field("background_tile", *l.background_tile);
  w.end_object();
}

void write(json::Writer& w, const OverTile& o) {
  w.begin_object();
  w.field("page", o.page).field("tile", o.tile);
  w.end_object();
}

// The offsets x and y are written even when zero. A false repeat_x and an empty over_tiles are
// left out, so a round trip relies on those being the defaults of LayerEntry.
void write(json::Writer& w, const LayerEntry& l) {
  w.begin_object();
  w.field("file", l.file);
  if (l.when) w.field("when", *l.when);
  if (l.depth) w.field("depth", *l.depth);
  w.field("x", l.x).field("y", l.y);
  if (l.scroll) w.field("scroll", *l.scroll);
  if (l.repeat_x) w.field("repeat_x", l.repeat_x);
  if (!l.over_tiles.empty()) w.field("over_tiles", l.over_tiles);
  w.end_object();
}

// The sheets list is written even when empty, while empty tiles, layers and actor_clips are left
// out. A field added to the reader above needs its line here too, or rewriting a manifest would
// drop it.
void write(json::Writer& w, const PackManifest& m) {
  w.begin_object();
  if (m.format) w.field("format", *m.format);
  w.field("version", m.version).field("name", m.name);
  if (m.author) w.field("author", *m.author);
  w.field("scale", m.scale);
  if (m.alpha_threshold) w.field("alpha_threshold", *m.alpha_threshold);
  if (m.palette) w.field("palette", *m.palette);
  w.field("sheets", m.sheets);
  if (!m.tiles.empty()) w.field("tiles", m.tiles);
  if (m.sprite_alpha) w.field("sprite_alpha", *m.sprite_alpha);
  if (!m.layers.empty()) w.field("layers", m.layers);
  if (!m.actor_clips.empty()) w.field("actor_clips", m.actor_clips);
  if (m.groups) w.field("groups", *m.groups);
  w.end_object();
}

// Syntax errors and errors of shape, such as a missing required field, both come back as plain
// text. Ranges and cross-references are not checked here, so a manifest that parses may still be
// refused by HdPack::from_manifest.
std::expected<PackManifest, std::string> parse_manifest(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error().message());
  PackManifest m;
  if (auto r = read(v->root(), m); !r) return std::unexpected(r.error().message());
  return m;
}

// Lists the files in the order palette, sheets, layers, clip frames. A file named twice is listed
// twice, and an inline palette adds nothing.
std::vector<NamedFile> named_files(const PackManifest& m) {
  std::vector<NamedFile> out;
  auto add = [&](NamedFile::Role role, std::string_view written) {
    // Names are normalized as the loader does it, so "art\a.png" is listed as "art/a.png". A name
    // that normalize_rel_path refuses is left out without an error.
    if (auto rel = normalize_rel_path(written)) out.push_back({role, std::move(*rel)});
  };
  if (m.palette)
    if (const auto* file = std::get_if<std::string>(&m.palette->form)) add(NamedFile::Role::Palette, *file);
  for (const SheetEntry& s : m.sheets) add(NamedFile::Role::Sheet, s.file);
  for (const LayerEntry& l : m.layers) add(NamedFile::Role::Layer, l.file);
  for (const actors::ActorClipEntry& c : m.actor_clips)
    for (const actors::ActorFrameEntry& f : c.frames) add(NamedFile::Role::ClipFrame, f.file);
  return out;
}

std::string write_manifest(const PackManifest& m) {
  json::Writer w(true);
  write(w, m);
  return w.take();
}

}  // namespace vl_render::pack
