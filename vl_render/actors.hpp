#pragma once
// Actor animation clips: named sequences of PNG frames that replace the player's sprites.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "vl_base/json.hpp"
#include "vl_render/png_io.hpp"

namespace vl_render::actors {

// Reads a pack file by its normalised relative path: the bytes, or an error text.
using Reader = std::function<std::expected<std::vector<uint8_t>, std::string>(const std::string& rel)>;

inline constexpr size_t kMaxClips = 512;
inline constexpr size_t kMaxFrames = 4096;
inline constexpr uint64_t kMaxDecodedBytes = 512ull << 20;
inline constexpr double kMinFps = 1.0;
inline constexpr double kMaxFps = 240.0;
inline constexpr float kMaxPivot = 8192.0f;

struct ActorFrameEntry {
  std::string file;
  std::array<float, 2> pivot{};
  friend bool operator==(const ActorFrameEntry&, const ActorFrameEntry&) = default;
};

struct ActorClipEntry {
  std::string character;
  std::string name;
  double fps = 0;
  bool looped = false;
  std::vector<ActorFrameEntry> frames;
  friend bool operator==(const ActorClipEntry&, const ActorClipEntry&) = default;
};

struct ActorFrame {
  png_io::RgbaImage image;  // alpha 0 or 255
  std::array<float, 2> pivot{};
};

struct ActorClip {
  std::string character;
  std::string name;
  std::vector<ActorFrame> frames;
  double fps = 0;
  bool looped = false;
  size_t frame_count() const { return frames.size(); }
};

// Checks the entries and decodes every frame; one error text names the clip (and frame file).
std::expected<std::vector<ActorClip>, std::string> load_clips(const std::vector<ActorClipEntry>& entries,
                                                              uint8_t alpha_threshold, const Reader& reader);

vl_base::json::Result read(const vl_base::json::Value& v, ActorFrameEntry& out);
vl_base::json::Result read(const vl_base::json::Value& v, ActorClipEntry& out);
void write(vl_base::json::Writer& w, const ActorFrameEntry& e);
void write(vl_base::json::Writer& w, const ActorClipEntry& e);

}  // namespace vl_render::actors
