/*
 * Tests load_clips, which turns clip entries into decoded frames or one error text. The entries
 * come from a helper whose defaults are valid, so a case spoils only what it names. Their files
 * come from an in-memory map through a counting reader, and the pictures are really encoded, so
 * decoding runs too.
 */
#include "vl_render/actors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

using namespace vl_render::actors;
using vl_render::png_io::encode_png_rgba;

namespace {

// Without pixels, every byte becomes 200, alpha included, which is above the threshold of 128 used
// by most tests. A failed encode is recorded and yields an empty file.
std::vector<uint8_t> png(uint32_t w, uint32_t h, std::vector<uint8_t> rgba = {}) {
  if (rgba.empty()) rgba.assign(size_t(w) * h * 4, 200);
  auto file = encode_png_rgba(w, h, rgba);
  EXPECT_TRUE(file);
  return file ? *file : std::vector<uint8_t>{};
}

struct Files {
  std::map<std::string, std::vector<uint8_t>> files;
  // Mutable because the const reader() hands out a lambda that counts through a const this.
  mutable int reads = 0;
  // The lambda keeps a pointer to this object, so the Files must outlive the reader. Files added
  // later are still found.
  Reader reader() const {
    return [this](const std::string& rel) -> std::expected<std::vector<uint8_t>, std::string> {
      ++reads;
      auto it = files.find(rel);
      if (it == files.end()) return std::unexpected(std::string("no such file"));
      return it->second;
    };
  }
};

// Repeats one frame the given number of times; 0 gives a clip without frames.
ActorClipEntry clip(std::string character, std::string name, double fps = 10, size_t frames = 1,
                    ActorFrameEntry frame = {"f.png", {0, 0}}) {
  return ActorClipEntry{std::move(character), std::move(name), fps, false,
                        std::vector<ActorFrameEntry>(frames, frame)};
}

TEST(LoadClips, Refusals) {
  Files fs;
  fs.files["f.png"] = png(2, 2);
  // The file exists, so its refusal below must come from the colon in the path, not from a failed
  // read.
  fs.files["ab:c.png"] = png(2, 2);
  fs.files["bad.png"] = {1, 2, 3};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<ActorClipEntry> entries;
    std::string message;  // a prefix of the message
  };
  // The character and name together must be unique: hero_red/idle passes beside hero/idle, and
  // only the second hero/idle is refused.
  const std::string names = "actor_clips hero/idle: empty or duplicate character/clip name";
  // NaN needs its own case because it compares false with both bounds, so a test for "below 1 or
  // above 240" would let it through.
  const std::string limits = "actor_clips hero/idle: fps must be 1..240 and frames 1..4096";
  const std::string path = "actor_clips hero/idle: invalid relative frame path or pivot: ";
  const Case cases[] = {
      {{clip("", "idle")}, "actor_clips /idle: empty or duplicate character/clip name"},
      {{clip("hero", "")}, "actor_clips hero/: empty or duplicate character/clip name"},
      {{clip("hero", "idle"), clip("hero_red", "idle"), clip("hero", "idle")}, names},
      {{clip("hero", "idle", 0.5)}, limits},
      {{clip("hero", "idle", 240.5)}, limits},
      {{clip("hero", "idle", nan)}, limits},
      {{clip("hero", "idle", inf)}, limits},
      {{clip("hero", "idle", 10, 0)}, limits},
      {{clip("hero", "idle", 10, 4097)}, limits},
      {{clip("hero", "idle", 10, 1, {"f.png", {8192.5f, 0}})}, path + "f.png"},
      {{clip("hero", "idle", 10, 1, {"f.png", {0, -8193}})}, path + "f.png"},
      {{clip("hero", "idle", 10, 1, {"f.png", {fnan, 0}})}, path + "f.png"},
      {{clip("hero", "idle", 10, 1, {"f.png", {0, std::numeric_limits<float>::infinity()}})}, path + "f.png"},
      {{clip("hero", "idle", 10, 1, {"../f.png", {0, 0}})}, path + "../f.png"},
      {{clip("hero", "idle", 10, 1, {"/f.png", {0, 0}})}, path + "/f.png"},
      {{clip("hero", "idle", 10, 1, {"ab:c.png", {0, 0}})}, path + "ab:c.png"},
      {{clip("hero", "idle", 10, 1, {"./missing.png", {0, 0}})}, "actor_clips hero/idle: ./missing.png: no such file"},
      {{clip("hero", "idle", 10, 1, {"bad.png", {0, 0}})}, "actor_clips hero/idle: bad.png: not a readable PNG: "},
      {std::vector<ActorClipEntry>(513, clip("hero", "idle")), "actor_clips: at most 512 clips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Restarts the count so that it covers this case alone.
    fs.reads = 0;
    auto r = load_clips(c.entries, 128, fs.reader());
    ASSERT_FALSE(r);
    // Only the start is compared, since the decoder's own words follow "not a readable PNG: ".
    EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << r.error();
    // The 513 entries are duplicates as well, so this message shows that the clip count is checked
    // first, before any file is read.
    if (c.entries.size() > kMaxClips) {
      EXPECT_EQ(fs.reads, 0);
    }
  }
}

TEST(LoadClips, Accepted) {
  Files fs;
  // Alphas 127 and 128 around the threshold, 0 and 255 at the ends.
  fs.files["f.png"] = png(2, 2, {1, 2, 3, 127, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 255});
  fs.files["dir/g.png"] = png(3, 1);
  // After JSON unescaping the path is dir\./g.png, yet the map holds dir/g.png: the loader has to
  // turn backslashes into slashes and drop "." parts before reading. The pivot sits on both
  // limits, and looped is left out to show its default.
  auto looped = vl_base::json::from_text<ActorClipEntry>(
      R"({"character":"hero","name":"walk","fps":8,"frames":[{"file":"dir\\./g.png","pivot":[8192,-8192]}]})");
  ASSERT_TRUE(looped) << looped.error().message();
  EXPECT_FALSE(looped->looped);
  // Frame rates 1 and 240 are the two ends of the accepted range.
  std::vector<ActorClipEntry> entries = {clip("hero", "idle", 1, 2), clip("hero_red", "idle", 240), *looped};
  entries[1].looped = true;
  auto r = load_clips(entries, 128, fs.reader());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].frame_count(), 2u);
  EXPECT_EQ((*r)[0].fps, 1.0);
  EXPECT_TRUE((*r)[1].looped);
  EXPECT_EQ((*r)[1].character, "hero_red");
  EXPECT_EQ((*r)[2].frames[0].pivot, (std::array<float, 2>{8192, -8192}));
  EXPECT_EQ((*r)[2].frames[0].image.width, 3u);
  // At threshold 128, alpha 127 becomes 0 and 128 becomes 255; the colour bytes stay, even under a
  // cleared alpha.
  EXPECT_EQ((*r)[0].frames[0].image.rgba,
            (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 0, 10, 11, 12, 255}));

  EXPECT_TRUE(load_clips({}, 128, fs.reader())->empty());
  std::vector<ActorClipEntry> many;
  // Names are numbered because duplicates would be refused before the limit of 512 was tested.
  for (int i = 0; i < 512; ++i) many.push_back(clip("hero", "clip" + std::to_string(i)));
  auto full = load_clips(many, 0, fs.reader());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), 512u);
  // This pixel's stored alpha is 127, which threshold 128 cleared above.
  EXPECT_EQ(full->front().frames[0].image.rgba[3], 255);  // threshold 0 keeps everything opaque
}

// 4096 frames is the most a clip may have: such a clip loads, and one more frame beside it is refused.
TEST(LoadClips, FrameCountAtItsLimit) {
  Files fs;
  // One-pixel frames take 4 bytes each, so 4096 of them stay far below the memory cap and only the
  // frame count decides.
  fs.files["f.png"] = png(1, 1);
  auto full = load_clips({clip("hero", "walk", 10, kMaxFrames)}, 128, fs.reader());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->front().frame_count(), 4096u);
  auto over = load_clips({clip("hero", "walk", 10, kMaxFrames), clip("hero", "run", 10, kMaxFrames + 1)}, 128, fs.reader());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "actor_clips hero/run: fps must be 1..240 and frames 1..4096");
}

// The cap counts every decoded frame, even when all of them name the same file.
TEST(LoadClips, DecodedFramesAreCapped) {
  Files fs;
  fs.files["big.png"] = png(4096, 4096);
  // Eight frames of 64 MiB reach the cap exactly; the ninth goes over it.
  auto eight = load_clips({clip("hero", "idle", 10, 8, {"big.png", {0, 0}})}, 128, fs.reader());
  ASSERT_TRUE(eight) << eight.error();
  // Frees the first result before the next load, so that two sets of up to 512 MiB are not held
  // together.
  eight->clear();
  // Split as 4 and 5 frames, 256 and 320 MiB, so neither clip passes the cap alone: the total must
  // run across clips.
  auto nine = load_clips({clip("hero", "idle", 10, 4, {"big.png", {0, 0}}), clip("hero", "walk", 10, 5, {"big.png", {0, 0}})},
                         128, fs.reader());
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error(), "actor_clips: decoded frames exceed 512 MiB");
}

}  // namespace
