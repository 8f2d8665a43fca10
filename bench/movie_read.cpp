// Reading movies at the file cap through the game's loader (file read, parse, player-1 track):
// time, the most heap held at once (`peak_MiB`, counted by this program's operator new) and the
// longest message the read gives (`message_bytes`: its error, or what it writes to standard error).
// Arg 0: .fm2 of "a" lines; 1: .fm2 of frame lines; 2: .bk2 whose input log and header both inflate
// to the 64 MiB entry cap, in an archive filled to the file cap; 3: .bk2 with a long log key and
// frame lines of two widths in turn; 4: .bk2 whose header's Platform value is 60 MiB of control
// characters (a warning); 5: .fm2 whose one input line is a bar, 60 MiB of control characters and
// a bar (refused).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_native/app/saves.hpp"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

void* counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const size_t now = live += malloc_usable_size(p);
  for (size_t was = peak; now > was && !peak.compare_exchange_weak(was, now);) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kCap = size_t{64} << 20;

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

Bytes deflated(const std::string& text) {
  Bytes out(compressBound(uLong(text.size())));
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = uInt(text.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Entry {
  std::string name;
  Bytes data;
  uint16_t method;
  uint32_t size;
};

// A ZIP archive of the entries, a stored one of zeros first to fill it to `total` bytes.
Bytes zip_of(std::vector<Entry> entries, size_t total) {
  auto build = [](const std::vector<Entry>& list) {
    Bytes zip, central;
    for (const Entry& e : list) {
      const uint32_t at = uint32_t(zip.size());
      put32(zip, 0x04034b50);
      put16(zip, 20);
      put16(zip, 0);
      put16(zip, e.method);
      put32(zip, 0);  // time and date
      put32(zip, 0);  // CRC-32, which the reader does not check
      put32(zip, uint32_t(e.data.size()));
      put32(zip, e.size);
      put16(zip, uint16_t(e.name.size()));
      put16(zip, 0);
      zip.insert(zip.end(), e.name.begin(), e.name.end());
      zip.insert(zip.end(), e.data.begin(), e.data.end());
      put32(central, 0x02014b50);
      put16(central, 20);
      put16(central, 20);
      put16(central, 0);
      put16(central, e.method);
      put32(central, 0);
      put32(central, 0);
      put32(central, uint32_t(e.data.size()));
      put32(central, e.size);
      put16(central, uint16_t(e.name.size()));
      for (int i = 0; i < 4; ++i) put16(central, 0);
      put32(central, 0);
      put32(central, at);
      central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const uint32_t cd_at = uint32_t(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, uint16_t(list.size()));
    put16(zip, uint16_t(list.size()));
    put32(zip, uint32_t(central.size()));
    put32(zip, cd_at);
    put16(zip, 0);
    return zip;
  };
  const size_t bare = build(entries).size();
  const std::string name = "fill";
  const size_t filler = total - bare - (30 + 46 + 2 * name.size());
  entries.insert(entries.begin(), Entry{name, Bytes(filler, 0), 0, uint32_t(filler)});
  return build(entries);
}

std::string repeated(std::string_view head, std::string_view line, size_t total) {
  std::string text(head);
  text.reserve(total);
  while (text.size() + line.size() <= total) text.append(line);
  return text;
}

Bytes fm2_lines(std::string_view line) {
  const std::string text = repeated("version 3\n", line, kCap);
  return Bytes(text.begin(), text.end());
}

Bytes bk2_of(const std::string& log, const std::string& header, size_t total) {
  return zip_of({{"Input Log.txt", deflated(log), 8, uint32_t(log.size())},
                 {"Header.txt", deflated(header), 8, uint32_t(header.size())}},
                total);
}

Bytes movie_bytes(int64_t which) {
  switch (which) {
    case 0: return fm2_lines("a\n");
    case 1: return fm2_lines("|0|........|\n");
    case 2:
      return bk2_of(repeated("[Input]\n", "|........\n", kCap), repeated("Platform NES\nGameName x\n", "a\n", kCap),
                    kCap);
    case 4:
      return bk2_of("|........|\n", "Platform " + std::string(60 << 20, '\x01') + "\nGameName x\n", 1 << 20);
    case 5: return fm2_lines("|" + std::string(60 << 20, '\x01') + "|\n");
    default: {
      std::string key = "LogKey:#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|";
      for (int i = 0; i < (8 << 20); ++i) key += "x|";
      return bk2_of(repeated(key + "\n", "|........|\n|.........|\n", kCap), "Platform NES\nGameName x\n", 1 << 20);
    }
  }
}

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vl_movie_read_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Standard error into a scratch file for the life of the object.
class CaughtStderr {
 public:
  CaughtStderr() : file_(std::tmpfile()), saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), 2);
  }
  ~CaughtStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::fclose(file_);
  }
  // The bytes written since the last call.
  size_t take() {
    std::fflush(stderr);
    struct stat st {};
    ::fstat(::fileno(file_), &st);
    if (::ftruncate(::fileno(file_), 0) != 0) return size_t(st.st_size);
    ::lseek(::fileno(file_), 0, SEEK_SET);
    return size_t(st.st_size);
  }

 private:
  std::FILE* file_;
  int saved_;
};

void BM_MovieRead(benchmark::State& state) {
  static Folder folder;
  const bool fm2 = state.range(0) < 2 || state.range(0) == 5;
  const bool refused = state.range(0) == 5;
  const auto path = folder.path / (fm2 ? "movie.fm2" : "movie.bk2");
  {
    const Bytes bytes = movie_bytes(state.range(0));
    if (bytes.size() > kCap || !vl_base::file::write_file(path, bytes)) {
      state.SkipWithError("the movie could not be written");
      return;
    }
  }
  const double mib = double(std::filesystem::file_size(path)) / (1 << 20);
  size_t most = 0, frames = 0, message = 0;
  CaughtStderr caught;
  for (auto _ : state) {
    peak = live.load();
    const size_t before = live;
    caught.take();
    auto track = vl_native::app::load_movie_track(path);
    message = std::max(message, caught.take());
    if (!track) message = std::max(message, track.error().text.size());
    if (track.has_value() == refused) {
      const std::string why = track ? "the movie was read" : track.error().text.substr(0, 200);
      state.SkipWithError(why.c_str());
      return;
    }
    frames = track ? track->size() : 0;
    benchmark::DoNotOptimize(track);
    most = std::max(most, peak - before);
  }
  state.counters["file_MiB"] = mib;
  state.counters["frames"] = double(frames);
  state.counters["peak_MiB"] = double(most) / (1 << 20);
  state.counters["message_bytes"] = double(message);
}

BENCHMARK(BM_MovieRead)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
