// A small coverage-guided mutation fuzzer for targets that define LLVMFuzzerTestOneInput.
// Built with g++ -fsanitize-coverage=trace-pc: every instrumented block calls
// __sanitizer_cov_trace_pc, which records (previous block, block) edges in a hit map.
// This file itself is compiled without coverage.
//
//   fuzz_<name> [-seconds=N] [-runs=N] [-seed=N] [-max_len=N] [-timeout=N] [-dict=FILE]
//               [-artifacts=DIR] [-run_only] FILE_OR_DIR...
//
// -timeout is the whole processor seconds one input may take (default 2, 0 for none); the last line
// names the slowest input's processor time.
// Seeds come from the files and folders given. With -run_only each file runs once (to replay a
// crash). The input being run is kept in DIR/current-input (8-byte little-endian length, then the
// bytes) so that it survives any way the process can end; a clean finish removes it.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs the target on the seed inputs, then keeps mutating a growing corpus until the run count or
// the time is used up. Each pass picks a corpus entry, mutates a copy and runs it with the
// coverage hook switched on; the hook fills a shared hit map, and an input whose hits show
// something new joins the corpus. The map is cleared at the start of each run, so it has to be
// merged before the next one. The globals that point at the running input let the exit and death
// handlers save it when the target ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A power of two, so that kMapSize - 1 works as a bit mask in the coverage hook.
constexpr size_t kMapSize = 1 << 16;
uint8_t g_hits[kMapSize];
uintptr_t g_prev = 0;
bool g_tracing = false;

// Where the running input is mirrored, mapped shared so that it outlives the process.
uint8_t* g_mirror = nullptr;
// Size of the whole mapping, including the 8 bytes of the length prefix.
size_t g_mirror_cap = 0;
std::string g_artifacts = ".";
// Non-null only while the target is running. The handlers take that as the sign that the process
// ended inside an input and not in the driver.
const uint8_t* g_input = nullptr;
size_t g_input_size = 0;
double g_slowest = 0;  // processor seconds of the slowest input run

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize("undefined"))) void
__sanitizer_cov_trace_pc() {
  // Blocks run outside the target call, such as static initializers before main, must not count as
  // coverage.
  if (!g_tracing) return;
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  // Folds higher address bits into the low 16. g_prev is below 0x8000, so the XOR with it stays
  // inside the map.
  pc = (pc ^ (pc >> 15) ^ (pc >> 31)) & (kMapSize - 1);
  uint8_t& h = g_hits[pc ^ g_prev];
  // Stops at 255. Wrapping to 0 would make an edge hit 256 times look as if it had never run.
  h = uint8_t(h + (h != 255));
  // The shift gives the edge a direction: without it A to B and B to A would share a slot, and
  // every block looping to itself would land in slot 0.
  g_prev = pc >> 1;
}

// With handle_abort=1 a plain abort() in the target also goes through the sanitizer's report, and
// so reaches the death callback that saves the input.
extern "C" const char* __asan_default_options() { return "handle_abort=1:abort_on_error=0:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {

// The splitmix64 generator: the state moves by a fixed step and the output is a mix of it, so any
// seed works, 0 included.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, and 0 for n == 0 without drawing a number.
  size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

// 64-bit FNV-1a, used just to name artifacts by content.
uint64_t fnv(const std::vector<uint8_t>& v) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : v) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// The name depends on the bytes alone, so the same input saved twice, for instance by both
// handlers, overwrites one file instead of making two.
void save(const std::string& kind, const uint8_t* data, size_t size) {
  char name[64];
  std::vector<uint8_t> v(data, data + size);
  std::snprintf(name, sizeof name, "%s-%016llx", kind.c_str(), static_cast<unsigned long long>(fnv(v)));
  std::string path = g_artifacts + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: input written to %s\n", path.c_str());
  }
}

void on_death() {
  if (g_input) save("crash", g_input, g_input_size);
}

// Registered with atexit for a target that calls exit(). After a normal finish g_input is null and
// nothing is saved.
void on_exit_during_run() {
  if (g_input) {
    std::fprintf(stderr, "fuzz: the target ended the process\n");
    save("crash", g_input, g_input_size);
  }
}

// The time limit counts the processor time the process spends (SIGPROF), so that a machine busy
// with other work does not fail an input.
void on_time_limit(int) {
  const char msg[] = "fuzz: an input ran past the time limit\n";
  // A signal handler may interrupt the target anywhere, even inside malloc, so only write and
  // _exit are used here; _exit also skips the atexit handler, which would save the input as a
  // crash.
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  // The mirror file still holds the input; the caller turns it into a timeout artifact.
  _exit(70);
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void run_one(const uint8_t* data, size_t size, unsigned timeout) {
  // The mirror is filled before the target starts, so the file already holds this input however
  // the run ends. The length prefix is needed because the file keeps its full mapped size, and
  // bytes of a longer earlier input may follow.
  if (g_mirror && size + 8 <= g_mirror_cap) {
    uint64_t n = size;
    std::memcpy(g_mirror, &n, 8);
    if (size) std::memcpy(g_mirror + 8, data, size);
  }
  // A private copy, so that reads past the end are caught.
  std::vector<uint8_t> copy(data, data + size);
  // Points at the copy, not at the caller's buffer; it is reset before the copy is destroyed at
  // the end of this function.
  g_input = copy.data();
  g_input_size = size;
  std::memset(g_hits, 0, sizeof g_hits);
  g_prev = 0;
  itimerval limit{};
  // it_interval stays zero, so the timer fires once. A timeout of 0 never arms it.
  limit.it_value.tv_sec = timeout;
  if (timeout) setitimer(ITIMER_PROF, &limit, nullptr);
  const double start = cpu_seconds();
  g_tracing = true;
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
  g_tracing = false;
  g_slowest = std::max(g_slowest, cpu_seconds() - start);
  // A zero value disarms the timer, so that time spent mutating and merging is not charged to an
  // input.
  limit.it_value.tv_sec = 0;
  if (timeout) setitimer(ITIMER_PROF, &limit, nullptr);
  g_input = nullptr;
}

// Hit counts in the usual buckets: 1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+.
uint8_t bucket(uint8_t h) {
  if (h == 0) return 0;
  // Counts 1, 2 and 3 give bits 1, 2 and 4. Each bucket is a single bit, so that Coverage can
  // collect them by OR.
  if (h <= 3) return uint8_t(1u << (h - 1));
  if (h <= 7) return 8;
  if (h <= 15) return 16;
  if (h <= 31) return 32;
  if (h <= 127) return 64;
  return 128;
}

// Remembers for each map slot which buckets have ever been hit. An edge seen once holds 1; if a
// later run hits it 5 times, bucket 8 is added and seen becomes 9, which is fresh although edges
// does not grow.
struct Coverage {
  std::vector<uint8_t> seen = std::vector<uint8_t>(kMapSize, 0);
  size_t edges = 0;
  // Merges the last run's hits; true when they show something new.
  bool merge() {
    bool fresh = false;
    for (size_t i = 0; i < kMapSize; ++i) {
      if (!g_hits[i]) continue;
      uint8_t b = bucket(g_hits[i]);
      if ((seen[i] | b) != seen[i]) {
        if (!seen[i]) ++edges;
        seen[i] |= b;
        fresh = true;
      }
    }
    return fresh;
  }
};

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Dictionary lines: "text" with \\, \", \n, \r, \t and \xNN escapes; other lines are ignored.
std::vector<std::vector<uint8_t>> read_dict(const std::string& path) {
  std::vector<std::vector<uint8_t>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Takes the text between the first and the last quote, so a line such as key="ab" gives ab and
    // the key is dropped. With a single quote a equals b, and the line is skipped.
    size_t a = line.find('"'), b = line.rfind('"');
    if (a == std::string::npos || b <= a) continue;
    std::vector<uint8_t> tok;
    for (size_t i = a + 1; i < b; ++i) {
      char c = line[i];
      // A backslash directly before the closing quote has nothing to escape and is kept as it is.
      if (c != '\\' || i + 1 >= b) {
        tok.push_back(uint8_t(c));
        continue;
      }
      char e = line[++i];
      if (e == 'n') tok.push_back('\n');
      else if (e == 'r') tok.push_back('\r');
      else if (e == 't') tok.push_back('\t');
      else if (e == 'x' && i + 2 < b) {
        tok.push_back(uint8_t(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else tok.push_back(uint8_t(e));
    }
    if (!tok.empty()) out.push_back(tok);
  }
  return out;
}

// Makes new inputs from old ones. It holds references, so entries that main adds to the corpus
// become available for splicing at once.
struct Mutator {
  Rng& rng;
  const std::vector<std::vector<uint8_t>>& corpus;
  const std::vector<std::vector<uint8_t>>& dict;
  size_t max_len;

  // Writes x in little-endian order and drops the bytes that would pass the end: 0x100 with width
  // 2 gives 00 01, or just 00 at the last position.
  void put_le(std::vector<uint8_t>& v, size_t at, uint64_t x, size_t width) {
    for (size_t i = 0; i < width && at + i < v.size(); ++i) v[at + i] = uint8_t(x >> (8 * i));
  }

  void once(std::vector<uint8_t>& v) {
    static constexpr uint8_t kBytes[] = {0, 1, 2, 0x7F, 0x80, 0xFE, 0xFF, '|', '.', '\n', '\r', ' ', '#', '0', '9', '+'};
    static constexpr uint64_t kWords[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x10001,
                                          0x400000, 0x400001, 0x4000000, 0x4000001, 0x7FFFFFFF, 0x80000000,
                                          0xFFFFFFFE, 0xFFFFFFFF};
    // The size before the change. Cases that need existing bytes test it and leave a shorter input
    // as it is.
    const size_t n = v.size();
    switch (rng.below(12)) {
      case 0:
        if (n) v[rng.below(n)] ^= uint8_t(1u << rng.below(8));
        break;
      case 1:
        if (n) v[rng.below(n)] = uint8_t(rng.next());
        break;
      case 2:
        if (n) v[rng.below(n)] = kBytes[rng.below(std::size(kBytes))];
        break;
      case 3:
        if (n) put_le(v, rng.below(n), kWords[rng.below(std::size(kWords))], rng.below(2) ? 2 : 4);
        break;
      case 4:
        if (n) {
          size_t at = rng.below(n);
          // Adds a value from -16 to 16, wrapping within the byte.
          v[at] = uint8_t(v[at] + int(rng.below(33)) - 16);
        }
        break;
      case 5:
        if (n >= 4) {
          // The last possible start is n - 4, so four bytes always remain. memcpy is used because
          // the position may be unaligned.
          size_t at = rng.below(n - 3);
          uint32_t x;
          std::memcpy(&x, &v[at], 4);
          x += uint32_t(int(rng.below(65)) - 32);
          std::memcpy(&v[at], &x, 4);
        }
        break;
      case 6:
        if (n) {
          size_t at = rng.below(n);
          // The length is at least 1 and at most n - at, so the erase never passes the end.
          size_t len = 1 + rng.below(std::min<size_t>(n - at, rng.below(2) ? 8 : 256));
          v.erase(v.begin() + long(at), v.begin() + long(at + len));
        }
        break;
      case 7: {
        size_t len = 1 + rng.below(rng.below(2) ? 8 : 128);
        std::vector<uint8_t> bytes(len);
        for (auto& b : bytes) b = uint8_t(rng.below(2) ? rng.next() : kBytes[rng.below(std::size(kBytes))]);
        v.insert(v.begin() + long(rng.below(n + 1)), bytes.begin(), bytes.end());
        break;
      }
      case 8:
        if (n) {  // duplicate a piece
          size_t at = rng.below(n);
          size_t len = 1 + rng.below(std::min<size_t>(n - at, 512));
          // Copied out first, because a vector may not insert a range of its own elements.
          std::vector<uint8_t> piece(v.begin() + long(at), v.begin() + long(at + len));
          v.insert(v.begin() + long(rng.below(n + 1)), piece.begin(), piece.end());
        }
        break;
      case 9:
        if (n >= 2) {  // copy a piece over another place
          size_t from = rng.below(n), to = rng.below(n);
          // Limited by the later of the two positions, which keeps both ranges inside the input;
          // they may overlap, hence memmove.
          size_t len = 1 + rng.below(std::min<size_t>(n - std::max(from, to), 64));
          std::memmove(&v[to], &v[from], len);
        }
        break;
      case 10:
        if (!corpus.empty()) {  // splice with another input
          const auto& o = corpus[rng.below(corpus.size())];
          if (!o.empty()) {
            // Keeps 0 to n bytes of this input and appends the other one from a random position to
            // its end.
            size_t cut = rng.below(n + 1), from = rng.below(o.size());
            v.resize(cut);
            v.insert(v.end(), o.begin() + long(from), o.end());
          }
        }
        break;
      default:
        if (!dict.empty()) {
          const auto& t = dict[rng.below(dict.size())];
          size_t at = rng.below(n + 1);
          if (rng.below(2) && at + t.size() <= n)
            std::copy(t.begin(), t.end(), v.begin() + long(at));
          else
            v.insert(v.begin() + long(at), t.begin(), t.end());
        }
    }
    // Insertions and splices can grow the input past the limit. Cutting it here also guarantees
    // that it fits the mirror.
    if (v.size() > max_len) v.resize(max_len);
  }

  std::vector<uint8_t> mutate(const std::vector<uint8_t>& base) {
    std::vector<uint8_t> v = base;
    // One to eight changes, with small counts more likely: the upper bound is itself drawn from 1,
    // 2, 4 and 8.
    const size_t count = 1 + rng.below(size_t(1) << rng.below(4));
    for (size_t i = 0; i < count; ++i) once(v);
    return v;
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  uint64_t runs = 0, seed = 1;
  size_t max_len = 0;
  unsigned timeout = 2;
  bool run_only = false;
  std::string dict_path;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      size_t k = std::strlen(key);
      // Returns the text after the key, pointing into a, so it is valid only during this pass of
      // the loop.
      return a.compare(0, k, key) == 0 ? a.c_str() + k : nullptr;
    };
    if (auto v = value("-seconds=")) seconds = std::atof(v);
    else if (auto v = value("-runs=")) runs = std::strtoull(v, nullptr, 10);
    else if (auto v = value("-seed=")) seed = std::strtoull(v, nullptr, 10);
    else if (auto v = value("-max_len=")) max_len = std::strtoull(v, nullptr, 10);
    else if (auto v = value("-timeout=")) timeout = unsigned(std::strtoul(v, nullptr, 10));
    else if (auto v = value("-dict=")) dict_path = v;
    else if (auto v = value("-artifacts=")) g_artifacts = v;
    else if (a == "-run_only") run_only = true;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "fuzz: unknown option %s\n", a.c_str());
      return 2;
    } else inputs.push_back(a);
  }

  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& in : inputs) {
    std::error_code ec;
    if (std::filesystem::is_directory(in, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(in, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      // Directory order is unspecified; sorting keeps the order of the corpus, and so what a given
      // random pick selects, the same.
      std::sort(files.begin(), files.end());
      for (const auto& f : files) seeds.push_back(read_all(f));
    } else if (std::filesystem::is_regular_file(in, ec)) {
      seeds.push_back(read_all(in));
    }
  }
  // The corpus must never be empty, since picking an entry computes corpus.size() - 1. An empty
  // input can still grow by insertion.
  if (seeds.empty()) seeds.push_back({});
  size_t longest = 0;
  for (const auto& s : seeds) longest = std::max(longest, s.size());
  if (max_len == 0) max_len = std::max<size_t>(4096, longest * 2);

  std::filesystem::create_directories(g_artifacts);
  const std::string mirror_path = g_artifacts + "/current-input";
  int fd = open(mirror_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // Seeds are run at full length even when -max_len is smaller, so the mirror has room for the
  // longest of them too.
  g_mirror_cap = std::max(max_len, longest) + 8;
  // The file must have its full size before it is used through the mapping, as touching pages past
  // its end raises SIGBUS. If a step fails, g_mirror stays null and runs go on without a mirror.
  if (fd >= 0 && ftruncate(fd, off_t(g_mirror_cap)) == 0) {
    void* p = mmap(nullptr, g_mirror_cap, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) g_mirror = static_cast<uint8_t*>(p);
  }
  __sanitizer_set_death_callback(on_death);
  std::atexit(on_exit_during_run);
  signal(SIGPROF, on_time_limit);

  if (run_only) {
    for (const auto& s : seeds) run_one(s.data(), s.size(), timeout);
    std::fprintf(stderr, "fuzz: ran %zu inputs, slowest %.3f s, no crash\n", seeds.size(), g_slowest);
    unlink(mirror_path.c_str());
    return 0;
  }

  Rng rng{seed};
  Coverage cov;
  std::vector<std::vector<uint8_t>> corpus;
  for (const auto& s : seeds) {
    run_one(s.data(), s.size(), timeout);
    cov.merge();
    corpus.push_back(s);
  }
  const auto dict = dict_path.empty() ? std::vector<std::vector<uint8_t>>{} : read_dict(dict_path);
  Mutator mut{rng, corpus, dict, max_len};
  const auto start = std::chrono::steady_clock::now();
  uint64_t done = 0;
  for (;;) {
    if (runs && done >= runs) break;
    // With -runs the time is not looked at; otherwise the clock is read once every 64 runs.
    if (!runs && (done & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    // Newer finds are picked more often.
    size_t pick = rng.below(2) ? corpus.size() - 1 - rng.below(std::min<size_t>(corpus.size(), 16))
                               : rng.below(corpus.size());
    auto v = mut.mutate(corpus[pick]);
    run_one(v.data(), v.size(), timeout);
    ++done;
    // merge() stands first so that coverage is still recorded once the corpus has reached its cap.
    // The input is moved only after its run is over.
    if (cov.merge() && corpus.size() < 20000) corpus.push_back(std::move(v));
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "fuzz: %llu runs in %.1f s, corpus %zu, edges %zu, slowest input %.3f s, no crash\n",
               static_cast<unsigned long long>(done), took, corpus.size(), cov.edges, g_slowest);
  if (g_mirror) munmap(g_mirror, g_mirror_cap);
  if (fd >= 0) close(fd);
  unlink(mirror_path.c_str());
  return 0;
}
