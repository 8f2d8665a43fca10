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
// Names the file a relative path reads, so that two names of one file (a link) read it once;
// without one, each normalised path is a file of its own.
using FileKey = std::function<std::string(const std::string& rel)>;
// A picture decoded already (with the same alpha threshold) under a file key, or none.
using Decoded = std::function<const png_io::RgbaImage*(const std::string& key)>;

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

// One actor animation frame to draw in this frame, in place of the OAM sprites it stands for.
struct ActorInstance {
  size_t clip = 0;   // index into the pack's clips
  size_t frame = 0;  // index into that clip's frames
  float x = 0;       // anchor point in NES window pixels (0 = left edge of the 256-pixel window)
  float y = 0;
  uint64_t oam_mask = 0;  // bit n: OAM sprite n belongs to this actor
  uint8_t anchor = 0;     // lowest OAM index of its sprites; fixes its drawing rank
  uint8_t flip = 0;       // non-zero: mirrored left-right
  uint8_t behind = 0;     // behind the background; set while composing from its sprites
  friend bool operator==(const ActorInstance&, const ActorInstance&) = default;
};

// One running animation.
struct ActorClock {
  size_t clip = 0;           // index into the pack's clips
  uint64_t start_frame = 0;  // frame counter when the clip started
  uint64_t last_frame = 0;   // frame counter of the last request that used it
  uint8_t key = 0;           // which actor (0 player 1, 1 player 2)
  friend bool operator==(const ActorClock&, const ActorClock&) = default;
};

// Checks the entries and decodes every frame; one error text names the clip (and frame file).
// A file is read and decoded once however many frames name it (and not at all when `decoded`
// has it), and a picture whose header would take the decoded total past its cap is refused
// before it is decoded.
std::expected<std::vector<ActorClip>, std::string> load_clips(const std::vector<ActorClipEntry>& entries,
                                                              uint8_t alpha_threshold, const Reader& reader,
                                                              const FileKey& file_key = {},
                                                              const Decoded& decoded_before = {});

vl_base::json::Result read(const vl_base::json::Value& v, ActorFrameEntry& out);
vl_base::json::Result read(const vl_base::json::Value& v, ActorClipEntry& out);
void write(vl_base::json::Writer& w, const ActorFrameEntry& e);
void write(vl_base::json::Writer& w, const ActorClipEntry& e);

}  // namespace vl_render::actors
