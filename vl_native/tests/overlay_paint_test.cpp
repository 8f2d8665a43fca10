// The overlay painter on a real GL context (a private X server, Mesa's software renderer): hand-
// built meshes drawn over a known picture in an offscreen target and read back.
#include "vl_native/overlay_paint.hpp"

#include <SDL2/SDL.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "vl_native/tests/overlay_gl.hpp"

namespace gp = vl_native::gpu_present;
namespace op = vl_native::overlay_paint;

namespace {

using namespace vl_native::overlay_gl;

op::TextureImage white(op::TextureId id) { return op::TextureImage{id, 1, 1, {255, 255, 255, 255}, true}; }

ImU32 colour(Rgba c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// A filled rectangle as its own mesh, its indices counting from 0 like a separate ImGui list.
void add_rect(op::Primitives& p, ImVec2 a, ImVec2 b, Rgba c, ImVec4 clip, op::TextureId tex) {
  auto first_vertex = int32_t(p.vertices.size());
  auto first_index = uint32_t(p.indices.size());
  for (ImVec2 v : {a, ImVec2(b.x, a.y), b, ImVec2(a.x, b.y)}) p.vertices.push_back(ImDrawVert{v, ImVec2(0.5f, 0.5f), colour(c)});
  for (ImDrawIdx i : {0, 1, 2, 0, 2, 3}) p.indices.push_back(i);
  p.meshes.push_back(op::Mesh{clip, tex, first_index, 6, first_vertex});
}

Rgba blend(Rgba src, Rgba dst) {
  Rgba out;
  double a = src[3] / 255.0;
  for (int i = 0; i < 3; ++i) out[i] = uint8_t(std::lround(src[i] * a + dst[i] * (1 - a)));
  out[3] = uint8_t(std::lround(src[3] + dst[3] * (1 - a)));
  return out;
}


TEST(Painter, BlendsInsideScissorsOnlyAndSkipsWhatCannotBeDrawn) {
  NEED_GL();
  Target t(s, false);
  auto painter = op::Painter::create(gl, false);
  ASSERT_TRUE(painter) << painter.error();
  (*painter)->set_texture(white(1));

  const Rgba kA = {200, 40, 90, 128}, kB = {10, 220, 30, 64};
  op::Primitives p;
  // A: a rectangle wider than its clip rectangle.
  add_rect(p, ImVec2(4, 4), ImVec2(40, 30), kA, ImVec4(10, 8, 36, 26), 1);
  // Clipped wholly outside the target: no draw call, but its vertices and indices stay listed.
  add_rect(p, ImVec2(0, 0), ImVec2(96, 64), {255, 0, 0, 255}, ImVec4(-50, -40, -10, -5), 1);
  // B: after the skipped mesh; its range and base vertex must still be right.
  add_rect(p, ImVec2(50, 30), ImVec2(90, 60), kB, ImVec4(0, 0, 96, 64), 1);
  // An unknown texture: skipped.
  add_rect(p, ImVec2(50, 2), ImVec2(90, 20), {0, 0, 255, 255}, ImVec4(0, 0, 96, 64), 7);

  ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
  ASSERT_EQ((*painter)->last_calls().size(), 3u);
  auto shot = t.read();
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      Rgba want = picture(x, y);
      const char* what = "untouched";
      if (x >= 10 && x < 36 && y >= 8 && y < 26) {
        want = blend(kA, want);
        what = "A";
      } else if (x >= 50 && x < 90 && y >= 30 && y < 60) {
        want = blend(kB, want);
        what = "B";
      }
      expect_near(shot[size_t(y) * kW + x], want, x, y, what);
    }
}

TEST(Painter, DimRectangleScalesThePicture) {
  NEED_GL();
  Target t(s, false);
  auto painter = op::Painter::create(gl, false);
  ASSERT_TRUE(painter) << painter.error();
  (*painter)->set_texture(white(3));
  op::Primitives p;
  add_rect(p, ImVec2(0, 0), ImVec2(kW, kH), {0, 0, 0, 150}, ImVec4(0, 0, kW, kH), 3);
  ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
  auto shot = t.read();
  for (uint32_t y = 0; y < kH; y += 3)
    for (uint32_t x = 0; x < kW; x += 3) {
      Rgba pic = picture(x, y);
      Rgba want;
      for (int i = 0; i < 3; ++i) want[i] = uint8_t(std::lround(pic[i] * 105.0 / 255));
      want[3] = 255;
      expect_near(shot[size_t(y) * kW + x], want, x, y, "dimmed");
    }
}

// On an sRGB target the linear path converts ImGui's sRGB colours to linear light, so an opaque
// colour reads back as itself; the gamma path would store the value as linear light.
TEST(Painter, LinearPathOnSrgbTargets) {
  NEED_GL();
  for (bool linear : {true, false}) {
    Target t(s, true);
    auto painter = op::Painter::create(gl, linear);
    ASSERT_TRUE(painter) << painter.error();
    (*painter)->set_texture(white(1));
    op::Primitives p;
    add_rect(p, ImVec2(0, 0), ImVec2(kW, kH), {128, 64, 200, 255}, ImVec4(0, 0, kW, kH), 1);
    ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
    Rgba got = t.read()[size_t(20) * kW + 20];
    if (linear) {
      expect_near(got, {128, 64, 200, 255}, 20, 20, "linear path");
    } else {
      EXPECT_GT(got[0], 170);  // 128 taken as linear light encodes near 188
    }
  }
}

// Texture coordinates beyond the image read its edge texels (a repeating sampler would read the
// opposite side at these points), and the image's first row is its top.
TEST(Painter, SamplersClampToTheEdge) {
  NEED_GL();
  Target t(s, false);
  auto painter = op::Painter::create(gl, false);
  ASSERT_TRUE(painter) << painter.error();
  const Rgba kTopLeft = {250, 0, 0, 255}, kTopRight = {0, 250, 0, 255}, kBottomLeft = {0, 0, 250, 255},
             kBottomRight = {250, 250, 250, 255};
  op::TextureImage image{9, 2, 2, {}, false};
  for (const Rgba& c : {kTopLeft, kTopRight, kBottomLeft, kBottomRight})
    image.rgba.insert(image.rgba.end(), c.begin(), c.end());
  (*painter)->set_texture(image);
  op::Primitives p;
  // u and v run from -1 to 2 across the target.
  const ImVec2 corners[] = {{0, 0}, {float(kW), 0}, {float(kW), float(kH)}, {0, float(kH)}};
  const ImVec2 uvs[] = {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}};
  for (int i = 0; i < 4; ++i) p.vertices.push_back(ImDrawVert{corners[i], uvs[i], IM_COL32_WHITE});
  for (ImDrawIdx i : {0, 1, 2, 0, 2, 3}) p.indices.push_back(i);
  p.meshes.push_back(op::Mesh{ImVec4(0, 0, kW, kH), 9, 0, 6, 0});
  ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
  auto shot = t.read();
  // At x 22 and 73, u is -0.3 and 1.3; at y 14 and 50, v is -0.32 and 1.37.
  const std::tuple<uint32_t, uint32_t, Rgba> cases[] = {
      {22, 14, kTopLeft}, {73, 14, kTopRight}, {22, 50, kBottomLeft}, {73, 50, kBottomRight}};
  for (const auto& [x, y, want] : cases) expect_near(shot[size_t(y) * kW + x], want, x, y, "clamped");
}

TEST(Painter, BuffersGrowToPowersOfTwoAndStay) {
  NEED_GL();
  Target t(s, false);
  auto painter = op::Painter::create(gl, false);
  ASSERT_TRUE(painter) << painter.error();
  (*painter)->set_texture(white(1));
  op::Primitives p;
  EXPECT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));  // nothing to draw: no buffers
  EXPECT_EQ((*painter)->vertex_capacity(), 0u);
  add_rect(p, ImVec2(0, 0), ImVec2(8, 8), {1, 2, 3, 255}, ImVec4(0, 0, kW, kH), 1);
  ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
  EXPECT_EQ((*painter)->vertex_capacity(), 4096u);
  EXPECT_EQ((*painter)->index_capacity(), 4096u);
  for (int i = 0; i < 300; ++i) add_rect(p, ImVec2(0, 0), ImVec2(8, 8), {1, 2, 3, 255}, ImVec4(0, 0, kW, kH), 1);
  ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
  EXPECT_EQ((*painter)->vertex_capacity(), 32768u);  // 301 * 4 * 20 = 24080 bytes
  EXPECT_EQ((*painter)->index_capacity(), 4096u);    // 301 * 6 * 2 = 3612 bytes
  p.meshes.resize(1);
  ASSERT_TRUE((*painter)->draw(t.render_target(), p, 1.0f));
  EXPECT_EQ((*painter)->vertex_capacity(), 32768u);
}

TEST(Painter, ReplacingATextureKeepsOneEntry) {
  NEED_GL();
  auto painter = op::Painter::create(gl, false);
  ASSERT_TRUE(painter) << painter.error();
  (*painter)->set_texture(white(5));
  (*painter)->set_texture(op::TextureImage{5, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, false});
  EXPECT_EQ((*painter)->texture_count(), 1u);
  (*painter)->set_texture(op::TextureImage{6, 2, 2, {1, 2, 3}, true});  // short of a whole image
  EXPECT_FALSE((*painter)->has_texture(6));
}

TEST(Scissor, EdgesScaledRoundedAndClamped) {
  struct Case {
    ImVec4 clip;
    float ppp;
    op::Scissor want;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, 1.0f, {10, 20, 20, 20}},
      {{10.2f, 20.5f, 30.7f, 40.49f}, 1.0f, {10, 21, 21, 19}},  // each edge rounded to nearest
      {{10, 20, 30, 40}, 1.5f, {15, 30, 30, 30}},
      {{-5, -5, 500, 500}, 1.0f, {0, 0, 96, 64}},   // clamped to the target
      {{-50, -40, -10, -5}, 1.0f, {0, 0, 0, 0}},    // wholly outside: nothing
      {{200, 10, 300, 20}, 1.0f, {96, 10, 0, 10}},  // no width
      {{30, 40, 10, 20}, 1.0f, {30, 40, 0, 0}},     // inverted
  };
  for (const Case& c : cases) EXPECT_EQ(op::scissor(c.clip, c.ppp, kW, kH), c.want) << c.clip.x << " " << c.ppp;
}

TEST(Primitives, JoinedListsKeepEachMeshsRangeAndBaseVertex) {
  // Two ImGui lists: the second's commands count from the first's end in the joined lists.
  ImDrawListSharedData shared;
  ImDrawList a(&shared), b(&shared);
  for (ImDrawList* l : {&a, &b}) {
    l->_ResetForNewFrame();
    l->PushClipRect(ImVec2(0, 0), ImVec2(96, 64));
    l->PushTextureID(ImTextureID(intptr_t(1)));
  }
  a.AddRectFilled(ImVec2(1, 1), ImVec2(5, 5), IM_COL32_WHITE);
  b.AddRectFilled(ImVec2(1, 1), ImVec2(5, 5), IM_COL32_WHITE);
  b.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
  b.AddRectFilled(ImVec2(2, 2), ImVec2(6, 6), IM_COL32_WHITE);
  ImDrawList* lists[] = {&a, &b};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 2;
  op::Primitives p;
  p.assign(data);
  ASSERT_EQ(p.meshes.size(), 3u);  // the callback is skipped, and so are empty commands
  EXPECT_EQ(p.vertices.size(), size_t(a.VtxBuffer.Size + b.VtxBuffer.Size));
  EXPECT_EQ(p.meshes[1].base_vertex, a.VtxBuffer.Size);
  EXPECT_EQ(p.meshes[1].index_start, uint32_t(a.IdxBuffer.Size));
  EXPECT_EQ(p.meshes[2].index_start, uint32_t(a.IdxBuffer.Size) + 6);
  EXPECT_EQ(p.meshes[2].texture, 1u);
}

}  // namespace
