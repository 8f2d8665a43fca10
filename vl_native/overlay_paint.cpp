/*
 * Turns ImGui's draw lists into OpenGL draw calls and paints them over a target that already holds
 * a picture. Each pass goes from assign, which joins the lists, through plan, which turns clip
 * rectangles into pixel scissors and drops the empty ones, to draw, which uploads both lists once
 * and issues the calls. Textures live in a map keyed by ImGui's identifier, so set_texture has to
 * run before a draw that uses that identifier. The painter owns its GL objects, and creating,
 * using and destroying it all need their context to be current.
 */
#include "vl_native/overlay_paint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace vl_native::overlay_paint {

namespace {

// Positions in points map to clip space over the screen size in points; the colour arrives as
// four normalised bytes (red in the lowest byte of ImGui's colour word).
constexpr const char* kVertexShader = R"(#version 330 core
layout(std140) uniform Locals {
  vec2 screen_size;  // points
  vec2 padding;
};
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
  gl_Position = vec4(2.0 * a_pos.x / screen_size.x - 1.0, 1.0 - 2.0 * a_pos.y / screen_size.y, 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
}
)";

// Gamma framebuffer: the product as it is.
constexpr const char* kGammaFragment = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color * texture(u_texture, v_uv); }
)";

// sRGB framebuffer: ImGui's colours are sRGB values, so the product goes to linear light and
// the framebuffer encodes it back.
constexpr const char* kLinearFragment = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
vec3 linear_from_srgb(vec3 c) {
  vec3 low = c / 12.92;
  vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
  return mix(high, low, vec3(lessThan(c, vec3(0.04045))));
}
void main() {
  vec4 c = v_color * texture(u_texture, v_uv);
  o_color = vec4(linear_from_srgb(c.rgb), c.a);
}
)";

// Rounds to the nearest pixel with halves away from zero: 100.4 points at 1.5 pixels per point is
// 150.6, so 151. The limit is compared while the value is still a float, because converting an
// out-of-range float to int32_t is undefined; ImGui's very large clip edges therefore end at the
// limit.
int32_t edge(float points, float ppp, uint32_t limit) {
  float px = std::round(points * ppp);
  if (!(px > 0)) return 0;  // NaN too
  return px >= float(limit) ? int32_t(limit) : int32_t(px);
}

}  // namespace

void Primitives::clear() {
  vertices.clear();
  indices.clear();
  meshes.clear();
}

void Primitives::assign(const ImDrawData& data) {
  clear();
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    // Both bases are read before the lists are appended, so they are where this list's data
    // begins. After a list of 100 vertices and 150 indices, a command with IdxOffset 6 and
    // VtxOffset 0 gets index_start 156 and base_vertex 100. The indices themselves stay
    // list-relative and so still fit 16 bits.
    auto vertex_base = uint32_t(vertices.size());
    auto index_base = uint32_t(indices.size());
    vertices.insert(vertices.end(), list.VtxBuffer.begin(), list.VtxBuffer.end());
    indices.insert(indices.end(), list.IdxBuffer.begin(), list.IdxBuffer.end());
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      ImVec4 clip(cmd.ClipRect.x - data.DisplayPos.x, cmd.ClipRect.y - data.DisplayPos.y,
                  cmd.ClipRect.z - data.DisplayPos.x, cmd.ClipRect.w - data.DisplayPos.y);
      meshes.push_back(Mesh{clip, TextureId(cmd.TextureId), index_base + cmd.IdxOffset, cmd.ElemCount,
                            int32_t(vertex_base + cmd.VtxOffset)});
    }
  }
}

Scissor scissor(const ImVec4& clip, float ppp, uint32_t width, uint32_t height) {
  int32_t x0 = edge(clip.x, ppp, width), y0 = edge(clip.y, ppp, height);
  int32_t x1 = edge(clip.z, ppp, width), y1 = edge(clip.w, ppp, height);
  // Width and height come from the rounded edges, so clips that share an edge in points share it
  // in pixels: 10 to 20.4 at 1.5 gives 15 to 31, width 16. An inverted rectangle gets size 0,
  // never a negative one, which glScissor rejects.
  return Scissor{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// 5000 bytes give 8192, exactly 8192 stays 8192, and 0 gives 4096.
size_t buffer_capacity(size_t bytes) { return std::max<size_t>(4096, std::bit_ceil(bytes)); }

void plan(const Primitives& p, float ppp, uint32_t width, uint32_t height, std::vector<DrawCall>& out) {
  out.clear();
  // Mesh order is kept, since blended meshes must be drawn back to front as ImGui listed them.
  for (const Mesh& m : p.meshes) {
    Scissor s = scissor(m.clip, ppp, width, height);
    if (s.w == 0 || s.h == 0) continue;
    out.push_back(DrawCall{m.texture, s, m.index_start, m.index_count, m.base_vertex});
  }
}

std::expected<std::unique_ptr<Painter>, std::string> Painter::create(const gl::Functions& gl, bool srgb_target) {
  // Owned from the start, so an early error return destroys the GL objects made so far.
  std::unique_ptr<Painter> p(new Painter(gl));
  auto program = gl::build_program(gl, "vl_overlay_shader", kVertexShader, srgb_target ? kLinearFragment : kGammaFragment);
  if (!program) return std::unexpected(program.error());
  p->program_ = *program;
  GLuint block = gl.GetUniformBlockIndex(p->program_, "Locals");
  if (block == GL_INVALID_INDEX) return std::unexpected(std::string("vl_overlay_shader: no uniform block Locals"));
  // Binding point 0 is where draw attaches the uniform buffer, and texture unit 0 below is the one
  // it activates.
  gl.UniformBlockBinding(p->program_, block, 0);
  gl.UseProgram(p->program_);
  gl.Uniform1i(gl.GetUniformLocation(p->program_, "u_texture"), 0);
  gl.UseProgram(0);

  gl.GenBuffers(1, &p->uniforms_);
  gl.BindBuffer(GL_UNIFORM_BUFFER, p->uniforms_);
  // 16 bytes are the two vec2 of the Locals block in std140 layout, written by draw as four
  // floats.
  gl.BufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
  gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
  gl.GenVertexArrays(1, &p->vao_);
  if (GLenum e = gl.GetError(); e != GL_NO_ERROR)
    return std::unexpected(fmt::format("vl_overlay_pipeline: GL error {:#06x}", e));
  return p;
}

// Names still at zero belong to a painter whose creation stopped early.
Painter::~Painter() {
  for (auto& [id, t] : textures_) release(t);
  if (vertex_buffer_) gl_.DeleteBuffers(1, &vertex_buffer_);
  if (index_buffer_) gl_.DeleteBuffers(1, &index_buffer_);
  if (uniforms_) gl_.DeleteBuffers(1, &uniforms_);
  if (vao_) gl_.DeleteVertexArrays(1, &vao_);
  if (program_) gl_.DeleteProgram(program_);
}

void Painter::release(GpuTexture& t) {
  if (t.texture) gl_.DeleteTextures(1, &t.texture);
  if (t.sampler) gl_.DeleteSamplers(1, &t.sampler);
  t = GpuTexture{};
}

void Painter::set_texture(const TextureImage& image) {
  // An image that is too short leaves any earlier texture of that identifier in place. Widening to
  // size_t first keeps the product from wrapping at 32 bits.
  if (image.rgba.size() < size_t(image.width) * image.height * 4) return;  // not a whole image
  GpuTexture t;
  t.width = image.width;
  t.height = image.height;
  gl_.GenTextures(1, &t.texture);
  gl_.BindTexture(GL_TEXTURE_2D, t.texture);
  // Only level 0 is uploaded. Without this limit the mipmap minification filters below would make
  // the texture incomplete, and it would sample as black.
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(image.width), GLsizei(image.height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.rgba.data());
  gl_.BindTexture(GL_TEXTURE_2D, 0);
  gl_.GenSamplers(1, &t.sampler);
  GLint filter = image.linear ? GL_LINEAR : GL_NEAREST;
  gl_.SamplerParameteri(t.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_.SamplerParameteri(t.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl_.SamplerParameteri(t.sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  gl_.SamplerParameteri(t.sampler, GL_TEXTURE_MAG_FILTER, filter);
  gl_.SamplerParameteri(t.sampler, GL_TEXTURE_MIN_FILTER, image.linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
  gl_.SamplerParameterf(t.sampler, GL_TEXTURE_MIN_LOD, 0.0f);
  gl_.SamplerParameterf(t.sampler, GL_TEXTURE_MAX_LOD, 32.0f);
  auto [it, fresh] = textures_.try_emplace(image.id, t);
  // try_emplace leaves an existing entry alone, so its old GL objects are released before the new
  // names overwrite them.
  if (!fresh) {
    release(it->second);
    it->second = t;
  }
}

// Grows only, and growing discards the contents, so the caller uploads afterwards. The early
// return binds nothing, which is why draw binds the buffer itself after each call.
void Painter::reserve(GLenum target, GLuint& buffer, size_t& capacity, size_t bytes) {
  if (buffer && capacity >= bytes) return;
  if (buffer) gl_.DeleteBuffers(1, &buffer);
  capacity = buffer_capacity(bytes);
  gl_.GenBuffers(1, &buffer);
  gl_.BindBuffer(target, buffer);
  gl_.BufferData(target, GLsizeiptr(capacity), nullptr, GL_STREAM_DRAW);
}

std::expected<void, std::string> Painter::draw(const gpu_present::RenderTarget& target, const Primitives& p,
                                               float ppp) {
  plan(p, ppp, target.width, target.height, calls_);
  // Nothing visible: no GL state is touched, and calls_ is already empty for last_calls.
  if (calls_.empty()) return {};
  const auto& gl = gl_;
  size_t vertex_bytes = p.vertices.size() * sizeof(ImDrawVert);
  size_t index_bytes = p.indices.size() * sizeof(ImDrawIdx);

  gl.BindVertexArray(vao_);
  GLuint old_vertex_buffer = vertex_buffer_;
  reserve(GL_ARRAY_BUFFER, vertex_buffer_, vertex_capacity_, vertex_bytes);
  gl.BindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  if (vertex_buffer_ != old_vertex_buffer) {
    // An attribute pointer records the buffer bound to GL_ARRAY_BUFFER when it is set, so the bind
    // comes first. The stride of 20 is 8 bytes of position, 8 of texture coordinates and 4 of
    // colour, whose bytes are normalised so that 255 reads as 1.0.
    static_assert(sizeof(ImDrawVert) == 20);
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(1);
    gl.EnableVertexAttribArray(2);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
  }
  gl.BufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertex_bytes), p.vertices.data());
  reserve(GL_ELEMENT_ARRAY_BUFFER, index_buffer_, index_capacity_, index_bytes);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);  // part of the vertex array's state
  gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(index_bytes), p.indices.data());

  // The shader divides by the size in points: 1920 pixels at 1.5 are 1280 points, so x = 640 lands
  // at clip 0, the middle.
  float locals[4] = {float(target.width) / ppp, float(target.height) / ppp, 0, 0};
  gl.BindBuffer(GL_UNIFORM_BUFFER, uniforms_);
  gl.BufferSubData(GL_UNIFORM_BUFFER, 0, sizeof locals, locals);
  gl.BindBuffer(GL_UNIFORM_BUFFER, 0);

  // GL state outlives the drawing that set it, so everything this pass depends on is set again
  // here.
  gl.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  gl.Viewport(0, 0, GLsizei(target.width), GLsizei(target.height));
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_STENCIL_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Enable(GL_BLEND);
  // Straight alpha: ImGui's colours are not premultiplied.
  gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.Enable(GL_SCISSOR_TEST);
  gl.UseProgram(program_);
  gl.BindBufferBase(GL_UNIFORM_BUFFER, 0, uniforms_);
  gl.ActiveTexture(GL_TEXTURE0);
  static_assert(sizeof(ImDrawIdx) == 2, "the packaged imconfig keeps 16-bit indices");
  // In a target 720 pixels high, a scissor at y 100 with height 50 becomes GL row 570.
  for (const DrawCall& c : calls_) {
    auto t = textures_.find(c.texture);
    if (t == textures_.end()) continue;
    // GL's scissor counts rows from the bottom.
    gl.Scissor(c.scissor.x, GLint(target.height) - c.scissor.y - c.scissor.h, c.scissor.w, c.scissor.h);
    gl.BindTexture(GL_TEXTURE_2D, t->second.texture);
    gl.BindSampler(0, t->second.sampler);
    // The start is a byte offset into the bound index buffer: index 156 is byte 312. GL adds
    // base_vertex after reading the 16-bit index, so index 5 with base 100 fetches vertex 105.
    gl.DrawElementsBaseVertex(GL_TRIANGLES, GLsizei(c.index_count), GL_UNSIGNED_SHORT,
                              reinterpret_cast<void*>(size_t(c.index_start) * sizeof(ImDrawIdx)), c.base_vertex);
  }
  // A sampler left bound would override the parameters of whatever texture is used on unit 0 next.
  gl.BindSampler(0, 0);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.UseProgram(0);
  gl.BindVertexArray(0);
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_BLEND);
  // Checked after the state is reset, so a failed pass also leaves blending and the scissor test
  // off.
  if (GLenum e = gl.GetError(); e != GL_NO_ERROR) return std::unexpected(fmt::format("vl_overlay_pass: GL error {:#06x}", e));
  return {};
}

}  // namespace vl_native::overlay_paint
