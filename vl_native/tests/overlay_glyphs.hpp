#pragma once
// What the overlay's text was drawn with: glyph quads in the last frame's draw data, and the
// characters of a text against a font.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace vl_native::overlay_glyphs {

// Quads drawn with `glyph` in the last frame (one corner of each has its top-left texture point).
inline size_t quads_of(const ImFontGlyph* glyph) {
  const ImDrawData* d = ImGui::GetDrawData();
  size_t n = 0;
  for (int i = 0; i < d->CmdListsCount; ++i)
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) n += v.uv.x == glyph->U0 && v.uv.y == glyph->V0;
  return n;
}

inline void expect_in_font(const ImFont* font, std::string_view text) {
  for (const char *p = text.data(), *end = p + text.size(); p < end;) {
    unsigned c = 0;
    int n = ImTextCharFromUtf8(&c, p, end);
    ASSERT_GT(n, 0);
    p += n;
    EXPECT_TRUE(font->FindGlyphNoFallback(ImWchar(c))) << fmt::format("U+{:04X} in \"{}\"", c, text);
  }
}

}  // namespace vl_native::overlay_glyphs
