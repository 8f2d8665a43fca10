#pragma once
// The options overlay's own GL painter: ImGui's meshes of the last GUI pass drawn over the game
// picture in the same target, straight alpha, one draw call per mesh from one shared vertex and
// index upload. ImGui 1.86 sends no texture updates: the only texture is the font atlas, handed
// over whole when the overlay attaches (`TextureImage`).
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vl_native/gl.hpp"
#include "vl_native/gpu_present.hpp"

namespace vl_native::overlay_paint {

using TextureId = uintptr_t;

// A whole RGBA image for one texture identifier: rows from the top, 4 bytes per pixel.
struct TextureImage {
  TextureId id = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool linear = true;  // magnification and minification filter; false: nearest
};

// One mesh of the joined lists: its clip rectangle in points (x0, y0, x1, y1), texture, index
// range in the joined index list, and the vertex its indices count from.
struct Mesh {
  ImVec4 clip;
  TextureId texture = 0;
  uint32_t index_start = 0, index_count = 0;
  int32_t base_vertex = 0;
};

// The tessellated output of one GUI pass, joined into one vertex and one index list (the
// indices of each mesh unchanged, 16-bit). Storage is kept across passes.
struct Primitives {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  std::vector<Mesh> meshes;

  bool empty() const { return meshes.empty(); }
  void clear();
  // Replaces the lists with `data`'s, skipping callbacks and meshes without indices.
  void assign(const ImDrawData& data);
};

// Scissor in target pixels, top-left origin.
struct Scissor {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Scissor&) const = default;
};

// Each edge of `clip` (points) times `pixels_per_point`, rounded, clamped to the target.
Scissor scissor(const ImVec4& clip, float pixels_per_point, uint32_t width, uint32_t height);

// Bytes of a vertex or index buffer that must hold `bytes`: max(4096, next power of two).
size_t buffer_capacity(size_t bytes);

struct DrawCall {
  TextureId texture = 0;
  Scissor scissor;
  uint32_t index_start = 0, index_count = 0;
  int32_t base_vertex = 0;
};

// The draw calls of `p`: one per mesh whose scissor has a width and a height.
void plan(const Primitives& p, float pixels_per_point, uint32_t width, uint32_t height, std::vector<DrawCall>& out);

class Painter {
 public:
  // The program ("fs_main_linear_framebuffer" path for an sRGB target, which converts the
  // blended colour to linear light; else the gamma path), the uniform buffer, the vertex array.
  // The GL objects live in the current context: drop the painter before it.
  static std::expected<std::unique_ptr<Painter>, std::string> create(const gl::Functions& gl, bool srgb_target);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // A new texture for the image's identifier, replacing (and releasing) any it had; the sampler
  // clamps to the edge.
  void set_texture(const TextureImage& image);
  bool has_texture(TextureId id) const { return textures_.count(id) != 0; }
  size_t texture_count() const { return textures_.size(); }

  // Draws `p` over the target's contents. Draw calls for unknown textures are skipped. Leaves
  // blending and the scissor test off.
  std::expected<void, std::string> draw(const gpu_present::RenderTarget& target, const Primitives& p,
                                        float pixels_per_point);

  size_t vertex_capacity() const { return vertex_capacity_; }
  size_t index_capacity() const { return index_capacity_; }
  std::span<const DrawCall> last_calls() const { return calls_; }

 private:
  struct GpuTexture {
    GLuint texture = 0;
    GLuint sampler = 0;
    uint32_t width = 0, height = 0;
  };
  explicit Painter(const gl::Functions& gl) : gl_(gl) {}
  void release(GpuTexture& t);
  void reserve(GLenum target, GLuint& buffer, size_t& capacity, size_t bytes);

  gl::Functions gl_;  // entry points of the context the objects live in
  GLuint program_ = 0, vao_ = 0, uniforms_ = 0;
  GLuint vertex_buffer_ = 0, index_buffer_ = 0;
  size_t vertex_capacity_ = 0, index_capacity_ = 0;
  std::map<TextureId, GpuTexture> textures_;
  std::vector<DrawCall> calls_;
};

}  // namespace vl_native::overlay_paint
