/*
 * Reads and writes the JSON records that describe actor animation clips, and loads their PNG
 * frames into RGBA images whose alpha is either 0 or 255. The parsed entries go to `load_clips`,
 * which checks names, rates, paths and pivots itself, since the JSON readers check little beyond
 * shape. A frame's path becomes a key, and an image already decoded under that key is copied
 * instead of being read again. A running byte total limits the memory used by the whole call. The
 * first failure returns an error message and no clips.
 */
#include "vl_render/actors.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "vl_base/text.hpp"
#include "vl_render/pack.hpp"

namespace vl_render::actors {

namespace json = vl_base::json;

json::Result read(const json::Value& v, ActorFrameEntry& out) {
  auto pivot = [&out](const json::Value& p) -> json::Result {
    if (p.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(p, "an array of length 2"));
    // The length is checked before the loop, which keeps `i` within the two elements of
    // `out.pivot`.
    if (p.size() != 2)
      return std::unexpected(
          json::error_at(p, fmt::format("invalid length {}, expected an array of length 2", p.size())));
    size_t i = 0;
    for (const json::Value item : p.items())
      if (auto r = json::read(item, out.pivot[i++]); !r) return r;
    return {};
  };
  return json::read_record(v, "ActorFrameEntry", [&](json::Fields& f) {
    f.repeats(json::Repeats::Any).required("file", out.file).custom("pivot", true, pivot);
  });
}

json::Result read(const json::Value& v, ActorClipEntry& out) {
  return json::read_record(v, "ActorClipEntry", [&](json::Fields& f) {
    f.repeats(json::Repeats::Any);
    f.required("character", out.character).required("name", out.name).required("fps", out.fps);
    // `looped` is the one field here not declared as required.
    f("looped", out.looped).required("frames", out.frames);
  });
}

// The field names must match those the reader above looks for, so change both together.
void write(json::Writer& w, const ActorFrameEntry& e) {
  w.begin_object();
  w.field("file", e.file);
  w.key("pivot").begin_array().real32(e.pivot[0]).real32(e.pivot[1]).end_array();
  w.end_object();
}

void write(json::Writer& w, const ActorClipEntry& e) {
  w.begin_object();
  w.field("character", e.character).field("name", e.name).field("fps", e.fps).field("looped", e.looped);
  w.field("frames", e.frames);
  w.end_object();
}

namespace {

// NaN and infinities are refused; the limit itself is allowed on both sides of zero.
bool pivot_ok(float p) { return std::isfinite(p) && std::fabs(p) <= kMaxPivot; }

}  // namespace

std::expected<std::vector<ActorClip>, std::string> load_clips(const std::vector<ActorClipEntry>& entries,
                                                              uint8_t alpha_threshold, const Reader& reader,
                                                              const FileKey& file_key,
                                                              const Decoded& decoded_before) {
  if (entries.size() > kMaxClips) return std::unexpected(std::string("actor_clips: at most 512 clips"));
  std::vector<ActorClip> clips;
  // Keyed on the pair, so two characters may each have a clip of the same name.
  std::set<std::pair<std::string, std::string>> seen;
  // Indices are stored because pointers would dangle when `clips` grows.
  std::map<std::string, std::pair<size_t, size_t>> decoded_at;  // file → its first clip and frame
  uint64_t decoded = 0;
  const auto over_cap = [] { return std::unexpected(std::string("actor_clips: decoded frames exceed 512 MiB")); };
  for (const ActorClipEntry& entry : entries) {
    const std::string label = fmt::format("actor_clips {}/{}", vl_base::text::quote_bounded(entry.character, ""),
                                          vl_base::text::quote_bounded(entry.name, ""));
    // The name is recorded in the same test that checks it, and empty names are rejected before
    // they reach the set.
    if (entry.character.empty() || entry.name.empty() || !seen.emplace(entry.character, entry.name).second)
      return std::unexpected(fmt::format("{}: empty or duplicate character/clip name", label));
    // The finite test is needed because NaN would pass both range comparisons.
    if (!std::isfinite(entry.fps) || entry.fps < kMinFps || entry.fps > kMaxFps || entry.frames.empty() ||
        entry.frames.size() > kMaxFrames)
      return std::unexpected(fmt::format("{}: fps must be 1..240 and frames 1..4096", label));

    ActorClip clip{entry.character, entry.name, {}, entry.fps, entry.looped};
    clip.frames.reserve(entry.frames.size());
    for (const ActorFrameEntry& frame : entry.frames) {
      // A colon is refused even in a path that normalizes, which rules out drive prefixes such as
      // "C:".
      const auto rel = pack::normalize_rel_path(frame.file);
      if (!rel || rel->find(':') != std::string::npos || !pivot_ok(frame.pivot[0]) || !pivot_ok(frame.pivot[1]))
        return std::unexpected(
            fmt::format("{}: invalid relative frame path or pivot: {}", label, pack::shown_path(frame.file, "")));
      // Without a `file_key` the normalized path is the key, so two spellings of one path share a
      // decode.
      const std::string key = file_key ? file_key(*rel) : *rel;
      // An image supplied by the caller takes precedence over one decoded in this call.
      const png_io::RgbaImage* first = decoded_before ? decoded_before(key) : nullptr;
      if (auto at = decoded_at.find(key); !first && at != decoded_at.end()) {
        // An index equal to `clips.size()` means the clip still being built, which has not been
        // pushed yet.
        const auto [c, f] = at->second;
        first = &(c == clips.size() ? clip : clips[c]).frames[f].image;
      }
      if (first) {
        // Reused images count too, because each frame holds its own copy. At 1024 by 1024 a frame
        // takes 4 MiB, so 128 of them fill 512 MiB and one more fails.
        decoded += uint64_t(first->width) * first->height * 4;
        if (decoded > kMaxDecodedBytes) return over_cap();
        clip.frames.push_back(ActorFrame{*first, frame.pivot});
        continue;
      }
      auto bytes = reader(*rel);
      if (!bytes)
        return std::unexpected(fmt::format("{}: {}: {}", label, pack::shown_path(frame.file, ""), bytes.error()));
      // The size in the header is tested before decoding, so an oversized image is refused before
      // its pixels are allocated. Sides above `kMaxSide` are left to the decoder, and the side
      // limits also keep the product from overflowing.
      if (const auto size = png_io::declared_size(*bytes);
          size && size->first <= png_io::kMaxSide && size->second <= png_io::kMaxSide &&
          decoded + uint64_t(size->first) * size->second * 4 > kMaxDecodedBytes)
        return over_cap();
      auto image = png_io::decode_png_rgba(*bytes);
      if (!image)
        return std::unexpected(
            fmt::format("{}: {}: {}", label, pack::shown_path(frame.file, ""), image.error().message()));
      // The total grows by the size actually decoded, since the header's size may have been
      // unavailable.
      decoded += uint64_t(image->width) * image->height * 4;
      if (decoded > kMaxDecodedBytes) return over_cap();
      // Alpha is the fourth byte of a pixel. With a threshold of 128, 127 becomes 0 and 128
      // becomes 255; a threshold of 0 makes the whole image opaque. Images from `decoded_before`
      // are used as they come.
      for (size_t i = 3; i < image->rgba.size(); i += 4)
        image->rgba[i] = image->rgba[i] >= alpha_threshold ? 255 : 0;
      // Recorded before the push, while the two sizes are still the indices this frame is about to
      // take.
      decoded_at.emplace(key, std::pair{clips.size(), clip.frames.size()});
      clip.frames.push_back(ActorFrame{std::move(*image), frame.pivot});
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace vl_render::actors
