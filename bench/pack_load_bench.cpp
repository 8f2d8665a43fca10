// Loading a pack from a real folder whose names go deep, and the check that a spoiler log never
// replaces a file of the run listing the same pack: (a) 1,566 clip frames naming one 1x1 picture
// 31 folders down and 30 layers at depths 1 to 30; (b) 1,500 frames naming 1,500 different
// pictures 31 folders down; (c) 1,500 frames naming 1,500 pictures through a link into a folder
// 200 deep; (d) 1,500 frames naming one picture 1,000 folders down and (e) 1,566 frames 1,990
// folders down (a pack.json at its 6 MiB cap), both refused on the first frame's name; (f) 30
// layers 66 to 1,980 folders down, refused on the first layer's name; (g) 1,500 frames naming a
// missing picture at the end of 1,000 and of 300 existing folders; (h) 1,500 frames naming
// missing pictures in 1,500 existing folders 31 down; (i) 20,000 frames in 5 clips naming missing
// pictures 13 times down a 1,000-folder chain through a link and back up through another, refused
// on the first frame's name. The check is a first run's: its spoiler path is not there yet.
// Target: every case within 3 s on one core.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vl_native/player_files.hpp"
#include "vl_render/fs.hpp"
#include "vl_render/png_io.hpp"
#include "vl_testkit/pack_names.hpp"

namespace {

namespace stdfs = std::filesystem;
using vl_testkit::pack_names::folders;
using vl_testkit::pack_names::frames_json;

// Removes the entry `name` of the folder `dir` with everything below it, by descriptors, so
// that no path grows with the depth.
void remove_tree(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* d = ::fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    for (const std::string& n : names) remove_tree(::dirfd(d), n.c_str());
    ::closedir(d);
    ::unlinkat(dir, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(dir, name, 0);
  }
}

// A fresh folder, removed with what it holds.
struct Scratch {
  stdfs::path dir;
  Scratch() {
    std::string tmpl = (stdfs::temp_directory_path() / "vl-pack-load-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Scratch() { remove_tree(AT_FDCWD, dir.c_str()); }
  // Writes the file, making its folders one at a time from descriptors.
  void put(const std::string& rel, std::string_view bytes) const {
    const auto [at, name] = folder_of(rel);
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ::close(at);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    ::close(fd);
  }
  // Makes `rel` a symbolic link to `target`, its folders as put makes them.
  void link(const std::string& rel, const std::string& target) const {
    const auto [at, name] = folder_of(rel);
    const int made = ::symlinkat(target.c_str(), at, name.c_str());
    ::close(at);
    if (made != 0) std::abort();
  }

 private:
  // An open descriptor of the folder of `rel`, made when missing, and the name in it.
  std::pair<int, std::string> folder_of(const std::string& rel) const {
    int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string part = rel.substr(start, slash - start);
      ::mkdirat(at, part.c_str(), 0777);
      const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    return {at, rel.substr(start)};
  }
};

std::string picture() {
  const std::vector<uint8_t> rgba = {1, 2, 3, 255};
  const auto png = vl_render::png_io::encode_png_rgba(1, 1, rgba);
  return std::string(png->begin(), png->end());
}

std::string layers_json(const std::vector<std::string>& files) {
  std::string s;
  for (const std::string& f : files) s += (s.empty() ? "" : ",") + ("{\"file\":\"" + f + "\"}");
  return s;
}

// One clip of each list of frames, "idle", "idle1", "idle2", …
std::string clips_manifest(const std::vector<std::vector<std::string>>& clips, const std::vector<std::string>& layers) {
  std::string m = R"({"version":1,"name":"deep","scale":1)";
  if (!layers.empty()) m += ",\"layers\":[" + layers_json(layers) + "]";
  for (size_t i = 0; i < clips.size(); ++i) {
    m += i == 0 ? R"(,"actor_clips":[)" : ",";
    m += R"({"character":"hero","name":"idle)" + (i ? std::to_string(i) : "") + R"(","fps":60,"frames":[)" +
         frames_json(clips[i]) + "]}";
  }
  return m + (clips.empty() ? "}" : "]}");
}

std::string manifest(const std::vector<std::string>& frames, const std::vector<std::string>& layers) {
  using Clips = std::vector<std::vector<std::string>>;
  return clips_manifest(frames.empty() ? Clips{} : Clips{frames}, layers);
}

// What is timed: the pack's load, or the spoiler check of a run that uses it.
enum class Step { Load, SpoilerCheck };

void run(benchmark::State& state, const Scratch& pack, Step step) {
  std::string refusal;
  vl_native::player_files::RunFiles files;
  files.hd_pack = pack.dir;
  const stdfs::path spoiler = pack.dir.parent_path() / (pack.dir.filename().string() + "-spoiler.txt");
  for (auto _ : state) {
    if (step == Step::Load) {
      const auto p = vl_render::fs::load_pack_dir(pack.dir);
      refusal = p ? "" : p.error().message();
    } else {
      refusal = vl_native::player_files::spoiler_conflict(spoiler, files).value_or("");
    }
    benchmark::DoNotOptimize(refusal);
  }
  state.counters[step == Step::Load ? "loaded" : "passed"] = refusal.empty() ? 1 : 0;
  if (!refusal.empty()) state.SetLabel(refusal.substr(0, 120));
}

void BM_OnePictureDeepAndLayers(benchmark::State& state, Step step) {
  Scratch pack;
  const std::string png = picture();
  const std::string frame = folders(31) + "p.png";
  pack.put(frame, png);
  std::vector<std::string> layers;
  for (size_t depth = 1; depth <= 30; ++depth) {
    layers.push_back(folders(depth) + "l.png");
    pack.put(layers.back(), png);
  }
  pack.put("pack.json", manifest(std::vector<std::string>(1566, frame), layers));
  run(state, pack, step);
}
BENCHMARK_CAPTURE(BM_OnePictureDeepAndLayers, load, Step::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OnePictureDeepAndLayers, spoiler_check, Step::SpoilerCheck)->Unit(benchmark::kMillisecond);

void BM_ManyPicturesDeep(benchmark::State& state, Step step) {
  Scratch pack;
  const std::string png = picture();
  std::vector<std::string> frames;
  for (int i = 0; i < 1500; ++i) {
    frames.push_back(folders(31) + "f" + std::to_string(i) + ".png");
    pack.put(frames.back(), png);
  }
  pack.put("pack.json", manifest(frames, {}));
  run(state, pack, step);
}
BENCHMARK_CAPTURE(BM_ManyPicturesDeep, load, Step::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManyPicturesDeep, spoiler_check, Step::SpoilerCheck)->Unit(benchmark::kMillisecond);

void BM_ManyPicturesMissing(benchmark::State& state, Step step) {
  Scratch pack;
  std::vector<std::string> frames;
  for (int i = 0; i < 1500; ++i) {
    const std::string folder = folders(30) + "g" + std::to_string(i) + "/";
    pack.put(folder + "other.png", "");
    frames.push_back(folder + "f.png");
  }
  pack.put("pack.json", manifest(frames, {}));
  run(state, pack, step);
}
BENCHMARK_CAPTURE(BM_ManyPicturesMissing, spoiler_check, Step::SpoilerCheck)->Unit(benchmark::kMillisecond);

void BM_ManyPicturesThroughALink(benchmark::State& state, Step step) {
  Scratch pack;
  const std::string png = picture();
  std::string target = folders(200);
  target.pop_back();
  std::vector<std::string> frames;
  for (int i = 0; i < 1500; ++i) {
    pack.put(target + "/f" + std::to_string(i) + ".png", png);
    frames.push_back("l/f" + std::to_string(i) + ".png");
  }
  stdfs::create_directory_symlink(target, pack.dir / "l");
  pack.put("pack.json", manifest(frames, {}));
  run(state, pack, step);
}
BENCHMARK_CAPTURE(BM_ManyPicturesThroughALink, load, Step::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManyPicturesThroughALink, spoiler_check, Step::SpoilerCheck)->Unit(benchmark::kMillisecond);

// A chain of 1,000 folders, a link "L" beside it to its bottom and there a link "b" back to the
// top: 5 clips of 4,000 frames, each naming a picture in a folder of its own at the bottom, 13
// times down and back up first ("L/b/…/L/gN/p.png", 29 parts), none there.
void BM_NamesDownAndBackThroughLinks(benchmark::State& state, Step step) {
  Scratch pack;
  std::string chain = folders(1000), back;
  chain.pop_back();
  for (int i = 0; i < 1000; ++i) back += i ? "/.." : "..";
  pack.link("L", chain);
  pack.link(chain + "/b", back);
  std::string down_and_back;
  for (int i = 0; i < 13; ++i) down_and_back += "L/b/";
  std::vector<std::vector<std::string>> clips(5);
  for (size_t clip = 0; clip < clips.size(); ++clip)
    for (size_t frame = 0; frame < 4000; ++frame)
      clips[clip].push_back(down_and_back + "L/g" + std::to_string(clip * 4000 + frame) + "/p.png");
  pack.put("pack.json", clips_manifest(clips, {}));
  run(state, pack, step);
}
BENCHMARK_CAPTURE(BM_NamesDownAndBackThroughLinks, load, Step::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NamesDownAndBackThroughLinks, spoiler_check, Step::SpoilerCheck)->Unit(benchmark::kMillisecond);

// Frames naming one picture deep down (range 0 folders, range 1 frames), there or not (range 2).
void BM_OneNameVeryDeep(benchmark::State& state, Step step) {
  Scratch pack;
  const std::string folder = folders(size_t(state.range(0)));
  pack.put(folder + (state.range(2) ? "p.png" : "other.png"), picture());
  pack.put("pack.json", manifest(std::vector<std::string>(size_t(state.range(1)), folder + "p.png"), {}));
  run(state, pack, step);
}
void very_deep(benchmark::internal::Benchmark* b) {
  b->Args({1000, 1500, 1})->Args({1990, 1566, 1})->Args({1000, 1500, 0})->Args({300, 1500, 0});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_OneNameVeryDeep, load, Step::Load)->Apply(very_deep);
BENCHMARK_CAPTURE(BM_OneNameVeryDeep, spoiler_check, Step::SpoilerCheck)->Apply(very_deep);

void BM_LayersAtSpreadDepths(benchmark::State& state, Step step) {
  Scratch pack;
  const std::string png = picture();
  std::vector<std::string> layers;
  for (size_t i = 1; i <= 30; ++i) {
    layers.push_back(folders(i * 66) + "l.png");
    pack.put(layers.back(), png);
  }
  pack.put("pack.json", manifest({}, layers));
  run(state, pack, step);
}
BENCHMARK_CAPTURE(BM_LayersAtSpreadDepths, load, Step::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayersAtSpreadDepths, spoiler_check, Step::SpoilerCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
