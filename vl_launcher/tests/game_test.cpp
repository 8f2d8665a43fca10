#include "vl_launcher/game.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "vl_base/file.hpp"

namespace {
// While set, a read past the start of a file fails, as on a failing disk.
std::atomic<bool> g_reads_past_the_start_fail{false};
}  // namespace

// This binary's own pread, in front of the C library's.
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (g_reads_past_the_start_fail && at > 0) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_pread64, fd, buf, n, at);
}

namespace fs = std::filesystem;
using namespace vl_launcher::game;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vl-launcher-game-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

// Polls as the window would, with a generous deadline.
GameExit wait_for(RunningGame& game) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto exit = game.poll()) return *exit;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the stub did not end";
  return {};
}

const std::string kOpenGlHint =
    "The crash looks like it came from the OpenGL graphics driver{}. Update the graphics driver (Mesa or your GPU "
    "vendor's), set the monitor to a standard refresh rate (60, 120, 144 Hz...) and turn off overlays; "
    "LIBGL_ALWAYS_SOFTWARE=1 starts the game on the slower software renderer.";

std::string opengl_hint(std::string_view detail) {
  std::string s = kOpenGlHint;
  s.replace(s.find("{}"), 2, detail);
  return s;
}

std::string backend_hint(std::string_view b) {
  return "The game died while starting graphics backend " + std::string(b) + ". It tries " + std::string(b) +
         " again at the next start; updating the graphics driver or turning off overlays may make it work.";
}

// --- Lookup ---

TEST(GameLookup, CandidatesAndRules) {
  TempDir t;
  const fs::path T = t.path;
  write(T / "app/vorlen", "");
  write(T / "app/vl-native", "");
  write(T / "solo/vl-native", "");
  write(T / "build/release/vl-native", "");
  fs::create_directories(T / "build/debug");
  fs::create_directories(T / "build/Debug");
  fs::create_directory_symlink(T / "app", T / "applink");
  fs::create_symlink(T / "app/vorlen", T / "gamelink");
  fs::create_symlink(T / "none", T / "dangling");

  struct Case {
    const char* name;
    std::string over;
    std::optional<std::string> env;
    std::optional<fs::path> dir;
    std::string want;  // a path, or the message
  };
  const std::string s = T.string();
  const Case cases[] = {
      {"blank override ignored", " \t ", s + "/solo/vl-native", T / "app", s + "/solo/vl-native"},
      {"override wins over the variable", " " + s + "/solo/vl-native\n", s + "/app/vorlen", T / "app",
       s + "/solo/vl-native"},
      {"override naming a folder", "  " + s + "/app ", std::nullopt, T / "app",
       "The game program set under Advanced was not found: \"" + s + "/app\""},
      {"override through a link", s + "/gamelink", std::nullopt, std::nullopt, s + "/gamelink"},
      {"dangling link", s + "/dangling", std::nullopt, T / "app",
       "The game program set under Advanced was not found: \"" + s + "/dangling\""},
      {"variable naming a missing file", "", s + "/none", T / "app",
       "VORLEN_GAME_BIN is set but that file was not found: \"" + s + "/none\""},
      {"variable not trimmed", "", " " + s + "/solo/vl-native", T / "app",
       "VORLEN_GAME_BIN is set but that file was not found: \" " + s + "/solo/vl-native\""},
      {"empty variable counts as unset", "", "", T / "app", s + "/app/vorlen"},
      {"vorlen first", "", std::nullopt, T / "app", s + "/app/vorlen"},
      {"vl-native alone", "", std::nullopt, T / "solo", s + "/solo/vl-native"},
      {"debug finds release", "", std::nullopt, T / "build/debug", s + "/build/release/vl-native"},
      {"debug with a trailing slash", "", std::nullopt, T / "build/debug/", s + "/build/release/vl-native"},
      {"Debug does not", "", std::nullopt, T / "build/Debug",
       "The game program was not found. The launcher looked for:\n  \"" + s + "/build/Debug/vorlen\"\n  \"" + s +
           "/build/Debug/vl-native\"\nKeep the launcher in the same folder as the game, or set the game program "
           "under Advanced."},
      {"folder unknown", "", std::nullopt, std::nullopt,
       "Could not tell where the launcher is installed, so the game could not be found. Set the game program "
       "under Advanced."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env ? std::optional<std::string_view>(*c.env) : std::nullopt;
    auto r = resolve_game_binary(c.over, env, c.dir);
    EXPECT_EQ(r ? r->string() : r.error().message(), c.want);
  }
  EXPECT_EQ(candidate_paths(T / "build/debug"),
            (std::vector<fs::path>{T / "build/debug/vorlen", T / "build/debug/vl-native",
                                   T / "build/release/vl-native"}));
}

TEST(GameLookup, HereReadsTheVariable) {
  TempDir t;
  write(t.path / "game", "");
  ::setenv("VORLEN_GAME_BIN", (t.path / "game").c_str(), 1);
  auto r = resolve_game_binary_here("");
  ::unsetenv("VORLEN_GAME_BIN");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, t.path / "game");
  // The test binary's own folder holds no game program, and is named in the message.
  auto none = resolve_game_binary_here("");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find(fs::read_symlink("/proc/self/exe").parent_path().string()),
            std::string::npos);
}

// The game starts in its own folder: a path relative to the launcher's working folder must still
// name the same program there.
TEST(GameLookup, RelativeOverrideRunsFromTheProgramsFolder) {
  TempDir t;
  fs::create_directories(t.path / "sub");
  fs::create_symlink(VL_STUB_GAME, t.path / "sub/stub");
  fs::path old = fs::current_path();
  fs::current_path(t.path);
  auto record = t.path / "record.txt";
  ::setenv("VL_STUB_RECORD", record.c_str(), 1);
  for (std::string_view over : {"sub/stub", ""}) {
    SCOPED_TRACE(over);
    fs::remove(record);
    auto bin = resolve_game_binary(over, std::optional<std::string_view>("sub/stub"), std::nullopt);
    ASSERT_TRUE(bin) << bin.error().message();
    EXPECT_TRUE(bin->is_absolute());
    auto game = RunningGame::spawn(*bin, {}, "data/last-game.log");
    ASSERT_TRUE(game) << game.error().message();
    EXPECT_TRUE(wait_for(*game).success);
    EXPECT_EQ(slurp(record).substr(0, slurp(record).find('\n')), "cwd " + fs::canonical(t.path / "sub").string());
  }
  ::unsetenv("VL_STUB_RECORD");
  fs::current_path(old);
}

// The game keeps its log and crash guard where its configuration's data_dir_override says, read
// as the game reads the file: exactly as written, from the folder it runs in when relative; a
// file the game cannot read moves nothing.
TEST(GameLookup, TheGamesFilesFolderFollowsItsConfiguration) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // vl-native.json in the data folder
    bool game_folder_known;
    std::optional<std::string> want;  // under the scratch folder; "=" + text: exactly that
  };
  const Case cases[] = {
      {"no configuration", std::nullopt, true, "data"},
      {"no override", R"({"data_dir_override": null})", true, "data"},
      {"an absolute override", R"({"data_dir_override": "/games/vorlen files"})", true, "=/games/vorlen files"},
      {"a relative override", R"({"data_dir_override": "saves/here"})", true, "bin/saves/here"},
      {"an empty override", R"({"data_dir_override": ""})", true, "bin"},
      {"a relative override, the game unknown", R"({"data_dir_override": "saves"})", false, std::nullopt},
      {"an absolute override, the game unknown", R"({"data_dir_override": "/games"})", false, "=/games"},
      {"a file the game refuses", R"({"data_dir_override": "/games", "audio_rate": "fast"})", true, "data"},
      {"a file cut short", R"({"data_dir_override": "/games")", true, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    if (c.config) write(t.path / "data/vl-native.json", *c.config);
    auto got = game_files_folder(t.path / "data", c.game_folder_known ? std::optional(t.path / "bin") : std::nullopt);
    std::optional<fs::path> want;
    if (c.want) want = c.want->starts_with('=') ? fs::path(c.want->substr(1)) : t.path / *c.want;
    EXPECT_EQ(got, want);
  }
}

// --- Lines, hint and notice over whole texts ---

TEST(GameLines, LastLines) {
  struct Case {
    std::string_view text;
    size_t count;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a\r\nb\n\n  \n\t\r\nc", 20, {"a", "b", "c"}},
      {" x \n", 20, {" x "}},                     // kept unchanged
      {"a\rb\r\r\n", 20, {"a\rb\r"}},             // only the CR before the line end goes
      {"1\n2\n3\n", 2, {"2", "3"}},
      {"1\n2\n", 0, {}},
      {"", 20, {}},
      {"\xe3\x80\x80\n\xc2\xa0\nz", 20, {"z"}},  // Unicode white space is blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(last_lines(c.text, c.count), c.want);
  }
}

TEST(GameHint, Cases) {
  const std::string tv = "gpu: trying backend Vulkan (VULKAN), surface 768x720, texture 256x240\n";
  const std::string tgl = "gpu: trying backend GL (GL), surface 768x720, texture 256x240\n";
  const std::string first = "gpu: first frame presented (Vulkan)\n";
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"start\nERROR FATAL: in LIBNVIDIA-GLCORE.SO.535\n", opengl_hint(" (libnvidia-glcore.so)")},
      {"fatal: nouveau_dri.so then iris_dri.so", opengl_hint(" (iris_dri.so)")},  // table order, not text order
      {"fatal: one\nradeonsi_dri.so\n", std::nullopt},  // the name must be on the fatal: line
      {"nofatal iris_dri.so\n", std::nullopt},
      {tv, backend_hint("Vulkan")},
      {tv + first, std::nullopt},
      {tv + first + tv, backend_hint("Vulkan")},
      {tgl + "gpu: first frame presented (GL)\n", opengl_hint("")},
      {"gpu: trying backend auto (GL)\r\ngpu: using 'llvmpipe' via Gl (driver 'Mesa 22', type Cpu, vendor "
       "0x0000 device 0x0000), surface format Rgba8\n" + first,
       opengl_hint("")},
      {"gpu: trying backend auto (x)\ngpu: using 'x' via Vulkan (driver)\n", backend_hint("auto")},
      {tv + "x fatal: i965_dri.so\n" + first, opengl_hint(" (i965_dri.so)")},
      {"gpu: trying backend   \n", std::nullopt},
      {tv + "gpu: trying backend \n", std::nullopt},
      // The game ended the attempt itself: no crash to hint at, until the next attempt.
      {tv + "gpu: backend Vulkan failed: no Vulkan loader\n", std::nullopt},
      {tgl + "gpu: backend GL panicked (see above)\n", std::nullopt},
      {"gpu: trying backend auto (x)\ngpu: using 'x' via Gl (d)\ngpu: the run ended before its first frame (crash "
       "guard cleared)\n",
       std::nullopt},
      {tv + "gpu: backend Vulkan failed: x\n" + tgl, opengl_hint("")},
      {tv + "x fatal: i965_dri.so\ngpu: backend Vulkan failed: x\n", opengl_hint(" (i965_dri.so)")},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gpu_crash_hint(c.text), c.want);
  }
}

TEST(GameNotice, Cases) {
  const std::string chosen =
      " It was chosen in \"gpu_backend\" (vl-native.json) or VL_GPU_BACKEND; set \"gpu_backend\" back to \"auto\" "
      "if it keeps crashing.";
  auto attempted = [&](std::string_view b, bool explicit_choice) {
    return "Graphics backend " + std::string(b) +
           " crashed the game last time while starting; the game will try it again." +
           (explicit_choice ? chosen : "");
  };
  auto crashed = [](std::string_view names, std::string_view where = "the data folder") {
    return "Graphics backend " + std::string(names) +
           " crashed the game before and has not started cleanly since. Delete gpu-backend-guard.txt in " +
           std::string(where) + " to forget it.";
  };
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"attempting Vulkan\n", attempted("Vulkan", true)},
      {"  attempting auto\r\n", attempted("auto", false)},
      {"crashed GL\nattempting GL", attempted("GL", true)},
      {"attempting GL\nattempting Metal\n", attempted("Metal", true)},
      {"crashed DX12\ncrashed Vulkan\n", crashed("DX12, Vulkan")},
      {"crashed GL\r\ncrashed GL\ncrashed \n   crashed  Vulkan \nCrashed Metal\nATTEMPTING GL\n",
       crashed("GL, Vulkan")},
      {"attempting \n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gpu_guard_notice(c.text), c.want);
  }
  // A file the game keeps elsewhere is named there.
  EXPECT_EQ(gpu_guard_notice("crashed GL\n", fs::path("/games/vorlen")), crashed("GL", "/games/vorlen"));
  TempDir t;
  EXPECT_EQ(read_guard_notice(t.path), std::nullopt);
  write(t.path / "gpu-backend-guard.txt", "crashed \xff\n");
  EXPECT_EQ(read_guard_notice(t.path), crashed("\xef\xbf\xbd"));
}

// --- The streaming reader ---

// The chunked reader (splitter, ring and scan) agrees with the whole-text functions on the
// lossily decoded text, wherever the chunks are cut.
TEST(GameLogs, ChunkedReadingMatchesWholeText) {
  const std::string_view pieces[] = {
      "gpu: trying backend Vulkan (x), s", "gpu: trying backend GL", "gpu: using 'a' via Gl (d)",
      "gpu: first frame presented (GL)",   "FATAL: iris_dri.so",     "fatal: NOUVEAU_DRI.SO",
      "gpu: backend GL failed: x",         "gpu: the run ended before its first frame",
      "\n", "\n", "\r\n", "\r", " ", "\t", "\xff", "\xe2\x82", "\xe2\x82\xac", "line", "x"};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int n = int(rng() % 80);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    size_t count = rng() % 25;
    LineSplitter splitter;
    LastLines ring(count);
    HintScan scan;
    auto on_line = [&](std::string_view line) {
      ring.push(line);
      scan.line(line);
    };
    for (size_t at = 0; at < text.size();) {
      size_t len = 1 + rng() % 12;
      splitter.feed(std::string_view(text).substr(at, len), on_line);
      at += len;
    }
    splitter.finish(on_line);
    std::string decoded = decode_lossy(text);
    SCOPED_TRACE(decoded);
    EXPECT_EQ(ring.take(), last_lines(decoded, count));
    EXPECT_EQ(scan.hint(), gpu_crash_hint(decoded));
  }
}

// A line over the cap keeps the whole characters of its first kMaxLine bytes and ends with its
// length in characters as the whole line decodes, wherever the pieces are cut; the line after it
// is whole.
TEST(GameLogs, AnOverlongLineIsCutAndSaysItsLength) {
  constexpr size_t kMax = LineSplitter::kMaxLine;
  auto times = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E", bad = "\xFF";
  const std::string replaced = "\xEF\xBF\xBD";
  struct Row {
    const char* what;
    std::string line;  // its line end, when it has one, is followed by "end"
    std::string kept;
    size_t chars;
  };
  const Row rows[] = {
      {"one byte a character, CR LF", times("a", kMax + 10) + "\r\n", times("a", kMax), kMax + 10},
      {"the cap through a character", "a" + times(e, 40000) + "\n", "a" + times(e, 32767), 40001},
      {"the cap through a four-byte character", "ab" + times(clef, 20000) + "\n", "ab" + times(clef, 16383), 20002},
      {"three-byte characters, no line end", times(euro, 30000), times(euro, 21845), 30000},
      {"bytes that start no character", times(bad, kMax + 5) + "\n", times(replaced, kMax), kMax + 5},
      {"a character left unended, CR LF", times("a", kMax) + "\xE2\x82\r\n", times("a", kMax), kMax + 2},
      {"a CR inside", times("a", kMax) + "\rb\r\n", times("a", kMax), kMax + 2},
      {"no line end after a CR", times("a", kMax + 1) + "\r", times("a", kMax), kMax + 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool ended = row.line.back() == '\n';
    const std::string text = row.line + (ended ? "end" : "");
    std::vector<std::string> want{row.kept + cut_mark(row.chars)};
    if (ended) want.push_back("end");
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(1000), text.size()}) {
      SCOPED_TRACE(chunk);
      LineSplitter splitter;
      std::vector<std::string> lines;
      auto on_line = [&](std::string_view line) { lines.emplace_back(line); };
      for (size_t at = 0; at < text.size(); at += chunk) splitter.feed(std::string_view(text).substr(at, chunk), on_line);
      splitter.finish(on_line);
      ASSERT_EQ(lines.size(), want.size());
      EXPECT_EQ(lines.front().size(), want.front().size());
      EXPECT_TRUE(lines == want) << lines.front().substr(lines.front().size() - 60);
    }
  }
}

// One bad byte costs one character: the report and the hint survive it.
TEST(GameLogs, InvalidUtf8IsDecodedLossily) {
  TempDir t;
  std::string out;
  for (int i = 1; i <= 25; ++i) {
    if (i == 3) out += "gpu: trying backend Vulkan (Vulkan) \xff\n";
    else if (i == 10) out += "line 10 \xfe\n";
    else out += "line " + std::to_string(i) + "\n";
  }
  write(t.path / "last-game.log", out);
  LogReport r = read_logs(t.path / "last-game.log", true);
  std::vector<std::string> want = numbered(6, 25);
  want[4] = "line 10 \xef\xbf\xbd";
  EXPECT_EQ(r.lines, want);
  EXPECT_EQ(r.gpu_hint, backend_hint("Vulkan"));
  // vl-native.log beside it goes after the output log.
  write(t.path / "vl-native.log", "gpu: trying backend GL (GL)\n\xc0");
  EXPECT_EQ(read_logs(t.path / "last-game.log", true).gpu_hint, opengl_hint(""));
  EXPECT_EQ(read_logs(t.path / "last-game.log", false).gpu_hint, std::nullopt);
  // A log that is not a regular file counts as empty.
  EXPECT_EQ(read_logs(t.path, true).lines, std::vector<std::string>{});
}

// A log whose reading fails part way counts as empty: none of the lines read before the failure is
// shown, put first as the reason, or scanned for a hint.
TEST(GameLogs, ALogWhoseReadFailsPartWayCountsAsEmpty) {
  TempDir t;
  write(t.path / "last-game.log", "the reason\ngpu: trying backend Vulkan (Vulkan)\n");
  LogReport whole = read_logs(t.path / "last-game.log", true, true);
  EXPECT_EQ(whole.lines, (std::vector<std::string>{"the reason", "gpu: trying backend Vulkan (Vulkan)"}));
  EXPECT_EQ(whole.gpu_hint, backend_hint("Vulkan"));
  g_reads_past_the_start_fail = true;
  LogReport failed = read_logs(t.path / "last-game.log", true, true);
  g_reads_past_the_start_fail = false;
  EXPECT_EQ(failed.lines, std::vector<std::string>{});
  EXPECT_EQ(failed.gpu_hint, std::nullopt);
}

// --- Real children ---

namespace {
// The stub opens its own vl-native.log as the game does and writes the given text into it.
std::vector<std::string> with_native_log(const fs::path& folder, std::string_view text, std::vector<std::string> args) {
  std::string step = "l=";
  for (char c : text) step += c == '\n' ? std::string("\\n") : std::string(1, c);
  args.insert(args.begin(), {"log=" + folder.string(), step});
  return args;
}

// The game's first line on its output once its log in `folder` is open (the stub's "crumb").
std::string crumb_line(const fs::path& folder) {
  return "[vl] vl-native 0.1.0 on linux x86_64 (log: \"" + (folder / "vl-native.log").string() + "\")";
}
}  // namespace

TEST(GameChild, Endings) {
  const std::string tv = "o=gpu: trying backend Vulkan (Vulkan), surface 768x720, texture 256x240\\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string native_log;
    std::string summary_prefix;
    bool success;
    bool note;
    std::optional<std::string> hint;
    std::vector<std::string> lines;
    std::optional<std::string> reason;
  };
  std::vector<std::string> tail = numbered(6, 25);
  const Case cases[] = {
      {"exit 0", {tv, "n=25", "o=\\n  \\n\\r\\n"}, "gpu: trying backend DX12\n", "exit code 0", true, false,
       std::nullopt, tail, std::nullopt},
      {"exit 1", {tv, "e=vl-native: no ROM\\n", "exit=1"}, "", "exit code 1", false, false, backend_hint("Vulkan"),
       {"gpu: trying backend Vulkan (Vulkan), surface 768x720, texture 256x240", "vl-native: no ROM"},
       "vl-native: no ROM"},
      {"exit 101", {tv, "crumb", "e=PANIC on thread 'main': boom", "exit=101"}, "gpu: trying backend GL (GL)\n",
       "exit code 101", false, true, opengl_hint(""),
       {"gpu: trying backend Vulkan (Vulkan), surface 768x720, texture 256x240", "{crumb}",
        "PANIC on thread 'main': boom"},
       "PANIC on thread 'main': boom"},
      {"SIGKILL", {"crumb", "n=2", "kill=9"}, "gpu: trying backend Vulkan (Vulkan)\n", "signal: 9 (SIGKILL)", false,
       false, backend_hint("Vulkan"), {"{crumb}", "line 1", "line 2"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto game = RunningGame::spawn(VL_STUB_GAME, with_native_log(t.path, c.native_log, c.args), t.path / "last-game.log");
    ASSERT_TRUE(game) << game.error().message();
    GameExit e = wait_for(*game);
    EXPECT_TRUE(e.summary.starts_with(c.summary_prefix)) << e.summary;
    EXPECT_EQ(e.success, c.success);
    EXPECT_EQ(e.panic_note.has_value(), c.note);
    EXPECT_EQ(e.gpu_hint, c.hint);
    std::vector<std::string> lines = c.lines;
    std::replace(lines.begin(), lines.end(), std::string("{crumb}"), crumb_line(t.path));
    EXPECT_EQ(e.lines, lines);
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_TRUE(e.log_kept);
    EXPECT_EQ(e.native_log.has_value(), c.note);  // a crash's report keeps its log
    if (e.native_log) {
      EXPECT_EQ(slurp(*e.native_log), c.native_log);
    }
    EXPECT_EQ(game->poll(), std::nullopt);  // the end is reported once
  }
}

TEST(GameChild, Summaries) {
  const std::pair<int, std::string> cases[] = {
      {0, "exit code 0"},
      {255 << 8, "exit code 255"},
      {SIGSEGV, "signal: 11 (SIGSEGV)"},
      {SIGABRT | WCOREFLAG, "signal: 6 (SIGABRT) (core dumped)"},
      {SIGRTMIN + 2, "signal: " + std::to_string(SIGRTMIN + 2)},  // no standard name: the number alone
  };
  for (const auto& [status, want] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(describe_status(status), want);
  }
}

// A child that someone else has already reaped cannot be checked; that is the report.
TEST(GameChild, FailedCheckIsReported) {
  TempDir t;
  auto game = RunningGame::spawn(VL_STUB_GAME, {}, t.path / "last-game.log");
  ASSERT_TRUE(game);
  int status = 0;
  ASSERT_EQ(::waitpid(game->pid(), &status, 0), game->pid());
  auto exit = game->poll();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->summary, "could not check the game: No child processes");
  EXPECT_FALSE(exit->success);
  EXPECT_TRUE(exit->lines.empty());
  EXPECT_EQ(exit->gpu_hint, std::nullopt);
}

TEST(GameChild, OneLogInWriteOrderEmptiedAtEachStart) {
  TempDir t;
  fs::path log = t.path / "deep/data/last-game.log";
  std::vector<std::string> args = {"o=a\\n", "e=b\\n", "o=c\\n", "e=d"};
  auto game = RunningGame::spawn(VL_STUB_GAME, args, log);
  ASSERT_TRUE(game) << game.error().message();
  EXPECT_EQ(wait_for(*game).lines, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(slurp(log), "a\nb\nc\nd");
  auto again = RunningGame::spawn(VL_STUB_GAME, {}, log);
  ASSERT_TRUE(again);
  EXPECT_TRUE(wait_for(*again).lines.empty());
  EXPECT_EQ(slurp(log), "");
}

// What the child inherits: its arguments exactly, its own folder, /dev/null as input, no stray
// descriptor, default signal handling.
TEST(GameChild, ChildEnvironment) {
  TempDir t;
  fs::path record = t.path / "record.txt";
  ::setenv("VL_STUB_RECORD", record.c_str(), 1);
  int stray = ::open("/dev/null", O_RDONLY);  // inheritable, like a GUI layer's socket
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, &old);

  std::vector<std::string> args = {"a b", "", "--rom", "x'$(y)"};
  auto game = RunningGame::spawn(VL_STUB_GAME, args, t.path / "last-game.log");
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::close(stray);
  ::unsetenv("VL_STUB_RECORD");
  ASSERT_TRUE(game) << game.error().message();
  EXPECT_TRUE(wait_for(*game).success);
  std::string rec = slurp(record);
  size_t ign = rec.find("sigign ");
  ASSERT_NE(ign, std::string::npos) << rec;
  EXPECT_EQ(rec.substr(0, ign), "cwd " + fs::canonical(fs::path(VL_STUB_GAME).parent_path()).string() +
                                    "\narg a b\narg \narg --rom\narg x'$(y)\nstdin null\nfds\n");
  // Signals 1-31 (glibc's spawn leaves its two internal real-time signals ignored; the C library
  // of the new program takes them over).
  uint64_t ignored = std::stoull(rec.substr(ign + 7, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffff, 0u) << rec;
  EXPECT_EQ(rec.substr(rec.find("sigblk ")), "sigblk 0000000000000000\n");
}

TEST(GameChild, StartFailuresGiveTheSystemError) {
  TempDir t;
  write(t.path / "plain", "#!/bin/sh\n");
  ::chmod((t.path / "plain").c_str(), 0644);
  const std::pair<fs::path, std::string> cases[] = {
      {t.path / "missing", "No such file or directory"},
      {t.path / "plain", "Permission denied"},
  };
  for (const auto& [program, want] : cases) {
    SCOPED_TRACE(program.string());
    auto game = RunningGame::spawn(program, {}, t.path / "data/last-game.log");
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().message(), want);
  }
}

// The game runs when its log cannot be made: the note says why, the report still holds its
// lines, and whatever is in the log's place stays as it was.
TEST(GameChild, ALogThatCannotBeMadeDoesNotStopTheGame) {
  struct Case {
    const char* name;
    std::string log;  // under the scratch folder
    std::function<void(const fs::path& log)> make;
    std::string cause;
  };
  auto read_only = [](const fs::path& p) { ::chmod(p.c_str(), 0555); };
  const Case cases[] = {
      {"read-only folder", "data/last-game.log",
       [&](const fs::path& log) {
         write(log, "old\n");
         read_only(log.parent_path());
       },
       "Permission denied"},
      {"read-only log", "data/last-game.log",
       [](const fs::path& log) {
         write(log, "old\n");
         ::chmod(log.c_str(), 0444);
       },
       "Permission denied"},
      {"a file as the folder", "file/last-game.log", [](const fs::path& log) { write(log.parent_path(), "old\n"); },
       "Not a directory"},
      {"a folder as the log", "data/last-game.log", [](const fs::path& log) { write(log / "inside", "old\n"); },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path log = t.path / c.log;
    c.make(log);
    std::vector<std::string> args = {"o=said\\n", "e=and\\n", "exit=3"};
    auto game = RunningGame::spawn(VL_STUB_GAME, args, log);
    ASSERT_TRUE(game) << game.error().message();
    EXPECT_EQ(game->log_note(),
              "The game's output is not kept: " + vl_base::file::quoted_path(log) + " could not be written (" + c.cause +
                  ").");
    GameExit e = wait_for(*game);
    EXPECT_EQ(e.summary, "exit code 3");
    EXPECT_EQ(e.lines, (std::vector<std::string>{"said", "and"}));
    EXPECT_FALSE(e.log_kept);
    fs::path old = fs::is_directory(log) ? log / "inside" : fs::is_regular_file(log) ? log : log.parent_path();
    EXPECT_EQ(slurp(old), "old\n");
    ::chmod(log.parent_path().c_str(), 0755);  // for the clean-up of a user other than root
  }

  // No temporary folder either: the output goes nowhere, and the game still runs. A crash then
  // has no file to keep, and its report asks for none.
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "success");
    TempDir t;
    write(t.path / "tmp", "");
    fs::path record = t.path / "record.txt";
    const char* old_tmp = std::getenv("TMPDIR");
    std::string kept_tmp = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", (t.path / "tmp").c_str(), 1);
    ::setenv("VL_STUB_RECORD", record.c_str(), 1);
    std::vector<std::string> args = {"o=lost"};
    if (crash) args.push_back("exit=101");
    auto game = RunningGame::spawn(VL_STUB_GAME, args, t.path / "tmp/last-game.log");
    ::unsetenv("VL_STUB_RECORD");
    if (old_tmp)
      ::setenv("TMPDIR", kept_tmp.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    ASSERT_TRUE(game) << game.error().message();
    EXPECT_TRUE(game->log_note());
    GameExit e = wait_for(*game);
    EXPECT_EQ(e.success, !crash);
    EXPECT_TRUE(e.lines.empty());
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(e.output_log, std::nullopt);
    EXPECT_EQ(e.native_log, std::nullopt);
    EXPECT_EQ(e.keep_error, std::nullopt);
  }
}

// A game started while another still writes gets a log of its own; each report holds only its
// own game's lines.
TEST(GameChild, EachStartWritesANewLog) {
  TempDir t;
  fs::path log = t.path / "last-game.log";
  fs::path go = t.path / "go";
  std::vector<std::string> first_args = {"o=first a\\n", "wait=" + go.string(), "o=first b\\n"};
  auto first = RunningGame::spawn(VL_STUB_GAME, first_args, log);
  ASSERT_TRUE(first) << first.error().message();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slurp(log).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(slurp(log), "first a\n");

  auto second = RunningGame::spawn(VL_STUB_GAME, std::vector<std::string>{"o=second\\n"}, log);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->log_note(), std::nullopt);
  EXPECT_EQ(wait_for(*second).lines, std::vector<std::string>{"second"});
  write(go, "");
  EXPECT_EQ(wait_for(*first).lines, (std::vector<std::string>{"first a", "first b"}));
  EXPECT_EQ(slurp(log), "second\n");
}

// Two launchers on one data folder: later starts replace last-game.log and move vl-native.log
// aside, then away. A crashed game's report names the launcher's own copies of its output and of
// its log, which hold them whatever starts after; its hint reads only its own files. Its log is
// the one it held open, wherever it went; one it was never seen holding counts only when its
// output says it opened one and it is the one file of either name made while it ran: not a game's
// from a terminal, writing since before it started or started while it ran, nor one of two.
TEST(GameChild, ACrashsReportNamesCopiesOfItsOwnFiles) {
  enum class Terminal : uint8_t { None, Before, During };  // a game from a terminal on the same folder
  struct Case {
    const char* name;
    bool own_log;      // the game opens its vl-native.log (else an older run's is there)
    int later_starts;  // games started in the same folder while it ran
    bool seen;         // polled while it ran, after its log was made
    bool kept;
    bool log_copied;   // its own log among the copies
    std::optional<std::string> hint;
    Terminal terminal = Terminal::None;
  };
  const Case cases[] = {
      {"alone", true, 0, true, true, true, opengl_hint("")},
      {"after a later start", true, 1, true, false, true, opengl_hint("")},
      {"after two later starts", true, 2, true, false, true, opengl_hint("")},
      {"ended before it was seen, alone", true, 0, false, true, true, opengl_hint("")},
      {"ended before it was seen, after a later start", true, 1, false, false, false, std::nullopt},
      {"ended before it was seen, beside a game from a terminal", true, 0, false, true, true, opengl_hint(""),
       Terminal::Before},
      {"no log of its own", false, 0, true, true, false, std::nullopt},
      {"ended before it was seen, no log of its own, beside a game from a terminal", false, 0, false, true, false,
       std::nullopt, Terminal::Before},
      {"ended before it was seen, no log of its own, a game from a terminal started meanwhile", false, 0, false,
       true, false, std::nullopt, Terminal::During},
  };
  const std::string own_log = "gpu: trying backend GL (GL)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path log = t.path / "last-game.log", go = t.path / "go", native = t.path / "vl-native.log";
    const std::string said = c.own_log ? crumb_line(t.path) + "\n" : "";
    const std::string output = said + "started\nPANIC on thread 'main': boom\n";
    std::vector<std::string> args = {"o=started\\n", "wait=" + go.string(), "e=PANIC on thread 'main': boom\\n",
                                     "exit=101"};
    if (c.own_log) {
      args.insert(args.begin(), "crumb");
      args = with_native_log(t.path, own_log, args);
    } else if (c.terminal == Terminal::None) {  // an older run's, with a graphics line of its own
      write(native, "gpu: trying backend Vulkan (Vulkan)\n");
      const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), old, 0), 0);
    }
    // The terminal's game holds its log open and writes on; made before this game starts, as the
    // file system's clock tells.
    OwnedFd terminal;
    if (c.terminal == Terminal::Before) {
      terminal = OwnedFd(::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
      ASSERT_GE(terminal.get(), 0);
      struct statx sx{};
      ASSERT_EQ(::statx(terminal.get(), "", AT_EMPTY_PATH, STATX_BTIME, &sx), 0);
      if ((sx.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "this file system keeps no birth times";
      for (timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                           std::pair<int64_t, int64_t>(now.tv_sec, now.tv_nsec) <=
                               std::pair<int64_t, int64_t>(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto game = RunningGame::spawn(VL_STUB_GAME, args, log);
    ASSERT_TRUE(game) << game.error().message();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(log) != said + "started\n" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(slurp(log), said + "started\n");
    EXPECT_TRUE(!c.seen || !game->poll());
    for (int i = 0; i < c.later_starts; ++i) {
      auto later = RunningGame::spawn(
          VL_STUB_GAME, with_native_log(t.path, "gpu: trying backend Vulkan (Vulkan)\n", {"o=later\\n"}), log);
      ASSERT_TRUE(later) << later.error().message();
      EXPECT_TRUE(wait_for(*later).success);
    }
    if (terminal.get() >= 0) {
      ASSERT_EQ(::write(terminal.get(), "T\n", 2), 2);
    }
    if (c.terminal == Terminal::During) write(native, "T\n");
    write(go, "");
    if (!c.seen) {  // ended, not yet reaped: the first poll finds it ended
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, id_t(game->pid()), &info, WEXITED | WNOWAIT), 0);
    }
    GameExit e = wait_for(*game);
    std::vector<std::string> lines = {"started", "PANIC on thread 'main': boom"};
    if (c.own_log) lines.insert(lines.begin(), crumb_line(t.path));
    EXPECT_EQ(e.lines, lines);
    EXPECT_EQ(e.log_kept, c.kept);
    EXPECT_EQ(e.gpu_hint, c.hint);
    EXPECT_EQ(e.keep_error, std::nullopt);
    EXPECT_TRUE(e.hold);
    ASSERT_TRUE(e.output_log);
    EXPECT_EQ(e.output_log->parent_path().parent_path(), t.path / "crash-reports");
    EXPECT_EQ(e.output_log->filename(), "last-game.log");
    // The note names the kept copy of its log, not the live file a later start replaces.
    ASSERT_TRUE(e.panic_note);
    if (e.native_log)
      EXPECT_TRUE(e.panic_note->ends_with(" and in " + vl_base::file::quoted_path(*e.native_log) + "."))
          << *e.panic_note;
    else
      EXPECT_EQ(*e.panic_note, kPanicNoteOutputOnly);
    // A later start replaces nothing the report names.
    auto after = RunningGame::spawn(VL_STUB_GAME, with_native_log(t.path, "after\n", {"o=after\\n"}), log);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_TRUE(wait_for(*after).success);
    EXPECT_EQ(slurp(*e.output_log), output);
    EXPECT_EQ(e.native_log.has_value(), c.log_copied);
    if (e.native_log) {
      EXPECT_EQ(*e.native_log, e.output_log->parent_path() / "vl-native.log");
      EXPECT_EQ(slurp(*e.native_log), own_log);
    }
  }
}

// The line that says why the game stopped: the first after a refused start (exit code 2), whose
// usage text follows it; the panic line after a crash (101), whose backtrace follows it; the
// game's error as it ends after 1; none after any other exit code. The report leads with it when
// the lines after it push it out.
TEST(GameChild, TheReasonIsKeptAndLeadsTheReport) {
  const std::string reason = "vl-native: --widescreen: expected off | 16:10 | 16:9 | 21:9 | a number 0-20, got '99'";
  const std::string panic = "PANIC on thread 'main': index out of bounds: the len is 3 but the index is 7";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::optional<std::string> reason;
  };
  auto with = [](std::string head, std::vector<std::string> rest) {
    rest.insert(rest.begin(), std::move(head));
    return rest;
  };
  auto then = [](std::vector<std::string> lines, std::string last) {
    lines.push_back(std::move(last));
    return lines;
  };
  const Case cases[] = {
      {"long usage", {"e=" + reason + "\\n", "n=88", "exit=2"}, with(reason, numbered(70, 88)), reason},
      {"blank lines before", {"o=\\n  \\r\\n", "e=" + reason + "\\n", "n=30", "exit=2"},
       with(reason, numbered(12, 30)), reason},
      {"short usage", {"e=" + reason + "\\n", "n=5", "exit=2"}, with(reason, numbered(1, 5)), reason},
      {"a long backtrace", {"n=3", "e=" + panic + "\\nbacktrace:\\n", "n=40", "exit=101"},
       with(panic, numbered(22, 40)), panic},
      {"a short backtrace", {"n=3", "e=" + panic + "\\nbacktrace:\\n", "n=4", "exit=101"},
       {"line 1", "line 2", "line 3", panic, "backtrace:", "line 1", "line 2", "line 3", "line 4"}, panic},
      {"a panic that printed no panic line", {"n=30", "exit=101"}, numbered(11, 30), std::nullopt},
      {"the game's error as it ends", {"n=30", "e=" + reason + "\\n", "exit=1"}, then(numbered(12, 30), reason),
       reason},
      {"exit code 1 after another last line", {"e=" + reason + "\\n", "n=88", "exit=1"}, numbered(69, 88),
       std::nullopt},
      // Output each rule above would take a reason from: none is taken.
      {"another exit code", {"e=" + panic + "\\n", "n=30", "e=" + reason + "\\n", "exit=3"},
       then(numbered(12, 30), reason), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto game = RunningGame::spawn(VL_STUB_GAME, c.args, t.path / "last-game.log");
    ASSERT_TRUE(game) << game.error().message();
    GameExit e = wait_for(*game);
    EXPECT_EQ(e.lines, c.lines);
    EXPECT_EQ(e.reason, c.reason);
  }
}

TEST(GameChild, FolderOpenerIsReaped) {
  TempDir t;
  fs::create_directories(t.path / "bin");
  fs::create_symlink(VL_STUB_GAME, t.path / "bin/xdg-open");
  fs::path record = t.path / "record.txt";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (t.path / "bin").c_str(), 1);
  ::setenv("VL_STUB_RECORD", record.c_str(), 1);
  auto r = open_folder(t.path / "packs/new");
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("VL_STUB_RECORD");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::is_directory(t.path / "packs/new"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reap_openers() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(reap_openers(), 0u);
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child left, not even a zombie
  EXPECT_EQ(errno, ECHILD);
  std::string rec = slurp(record);
  EXPECT_NE(rec.find("\narg " + (t.path / "packs/new").string() + "\nstdin null\nfds\n"), std::string::npos) << rec;

  write(t.path / "file", "");
  auto bad = open_folder(t.path / "file/sub");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Not a directory");
}

}  // namespace
