#pragma once
// Template packs: the manifest and sheet entries a recorded pack is made of, and its errors.
// (The namespace carries an underscore: `template` is a keyword.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vl_render/pack.hpp"

namespace vl_render::template_ {

struct TemplateError {
  enum class Kind : uint8_t { Scale, Nothing, Page, Chr, Png, Manifest };
  Kind kind = Kind::Nothing;
  uint64_t value = 0;  // the scale, the page, or the CHR length
  uint64_t page = 0;   // Chr: the page
  std::string text;    // Png: the encoder's message; Manifest: the writer's
  std::string message() const;
};

// Format "vorlen-hdpack", version 1, the name and the scale; everything else absent or empty.
pack::PackManifest empty_manifest(std::string_view name, uint32_t scale);

// The folder of the sheets, and the start of every page sheet's path.
inline constexpr std::string_view kSheetFolder = "sheets";
inline constexpr std::string_view kSheetPrefix = "sheets/page";

// A page sheet: "sheets/page{:02}.png", or with colours "sheets/page{:02}.c{:02X}-{:02X}-{:02X}.png";
// layout "page", that page, those colours, no sheet scale.
pack::SheetEntry page_sheet_entry(uint8_t page, std::optional<pack::Triple> colours);

// The manifest's pretty JSON and one line feed.
std::string manifest_json(const pack::PackManifest& m);

}  // namespace vl_render::template_
