/*
 * Builds the values and text a template pack is made of: a bare manifest, the entry for one page's
 * sheet, the manifest's JSON and the sentence for an error. The functions share no state and write
 * no files. A caller starts from the bare manifest and serialises it once its entries are in
 * place.
 */
#include "vl_render/template.hpp"

#include <fmt/format.h>

#include "vl_render/compositor.hpp"

namespace vl_render::template_ {

std::string TemplateError::message() const {
  switch (kind) {
    case Kind::Scale: return fmt::format("scale {} out of range (1..={})", value, compositor::kMaxScale);
    case Kind::Nothing: return "nothing to write: no pages selected / recorded";
    case Kind::Page: return fmt::format("CHR page {} out of range (0..={})", value, pack::kLastPage);
    // Pages count from 0 and the image must reach the end of the page asked for: page 3 needs 3 *
    // 4096 + 4096 = 16384 bytes.
    case Kind::Chr: return fmt::format("CHR image is {} bytes; page {} needs {} bytes", value, page, page * 4096 + 4096);
    case Kind::Png: return text;
    case Kind::Manifest: return fmt::format("pack.json encode failed: {}", text);
  }
  // Every enumerator returns above, so only a kind outside the enum gets here.
  return text;
}

pack::PackManifest empty_manifest(std::string_view name, uint32_t scale) {
  pack::PackManifest m;
  m.format = std::string(pack::kFormat);
  m.version = pack::kVersion;
  m.name = std::string(name);
  m.scale = scale;
  return m;
}

pack::SheetEntry page_sheet_entry(uint8_t page, std::optional<pack::Triple> colours) {
  pack::SheetEntry e;
  e.layout = "page";
  e.page = page;
  if (colours) {
    const pack::Triple& c = *colours;
    // The page is decimal and the colours are hex: page 5 with colours 1, 22 and 48 gives
    // "sheets/page05.c01-16-30.png". Having the colours in the name keeps several sheets of one
    // page apart.
    e.file = fmt::format("{}{:02}.c{:02X}-{:02X}-{:02X}.png", kSheetPrefix, page, c[0], c[1], c[2]);
    e.colors = std::vector<uint64_t>{c[0], c[1], c[2]};
  } else {
    e.file = fmt::format("{}{:02}.png", kSheetPrefix, page);
  }
  return e;
}

std::string manifest_json(const pack::PackManifest& m) { return pack::write_manifest(m) + "\n"; }

}  // namespace vl_render::template_
