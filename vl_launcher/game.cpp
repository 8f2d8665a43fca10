#include "vl_launcher/game.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_native/config.hpp"

extern char** environ;

namespace vl_launcher::game {
namespace fs = std::filesystem;
using vl_base::text::trim;

// --- Looking up the game program ---

namespace {
constexpr std::array<std::string_view, 2> kBinaryNames = {"vorlen", "vl-native"};

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

// Lexically absolute: joined to the working folder, symbolic links left alone.
fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}
}  // namespace

std::span<const std::string_view> game_binary_names() { return kBinaryNames; }

std::vector<fs::path> candidate_paths(const fs::path& folder) {
  std::vector<fs::path> out;
  for (std::string_view name : kBinaryNames) out.push_back(folder / name);
  // "x/debug/" names the folder "debug" too.
  fs::path own = folder.has_filename() ? folder : folder.parent_path();
  if (own.filename() == "debug") out.push_back(own.parent_path() / "release" / "vl-native");
  return out;
}

std::expected<fs::path, LookupError> resolve_game_binary(std::string_view override_text,
                                                         std::optional<std::string_view> env_value,
                                                         const std::optional<fs::path>& launcher_dir) {
  std::string_view over = trim(override_text);
  if (!over.empty()) {
    fs::path p{std::string(over)};
    if (names_regular_file(p)) return absolute_path(p);
    return std::unexpected(LookupError{
        fmt::format("The game program set under Advanced was not found: {}", vl_base::file::quoted_path(p))});
  }
  if (env_value && !env_value->empty()) {
    fs::path p{std::string(*env_value)};
    if (names_regular_file(p)) return absolute_path(p);
    return std::unexpected(
        LookupError{fmt::format("{} is set but that file was not found: {}", kGameBinEnv,
                                vl_base::file::quoted_path(*env_value))});
  }
  if (launcher_dir) {
    std::vector<fs::path> candidates = candidate_paths(*launcher_dir);
    for (const fs::path& c : candidates)
      if (names_regular_file(c)) return absolute_path(c);
    std::string list;
    for (const fs::path& c : candidates) {
      if (!list.empty()) list += '\n';
      list += "  " + vl_base::file::quoted_path(c);
    }
    return std::unexpected(LookupError{fmt::format(
        "The game program was not found. The launcher looked for:\n{}\nKeep the launcher in the same folder as "
        "the game, or set the game program under Advanced.",
        list)});
  }
  return std::unexpected(LookupError{
      "Could not tell where the launcher is installed, so the game could not be found. Set the game program "
      "under Advanced."});
}

std::expected<fs::path, LookupError> resolve_game_binary_here(std::string_view override_text) {
  const char* env = std::getenv(std::string(kGameBinEnv).c_str());
  std::optional<fs::path> dir;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) dir = exe.parent_path();
  return resolve_game_binary(override_text, env ? std::optional<std::string_view>(env) : std::nullopt, dir);
}

// --- Where the game keeps its own files ---

std::optional<fs::path> game_files_folder(const fs::path& data_folder, const std::optional<fs::path>& game_folder) {
  const auto config = vl_native::config::NativeConfig::load_from(data_folder / kNativeConfigName);
  if (!config.data_dir_override) return data_folder;
  // An empty text is the game's working folder, as it reads it.
  const fs::path over = vl_native::config::effective_data_dir(config);
  if (over.is_absolute()) return over;
  if (!game_folder) return std::nullopt;
  return over == "." ? *game_folder : *game_folder / over;
}

std::optional<fs::path> game_files_folder_here(const fs::path& data_folder, std::string_view game_bin_override) {
  auto program = resolve_game_binary_here(game_bin_override);
  return game_files_folder(data_folder, program ? std::optional(program->parent_path()) : std::nullopt);
}

// --- Reading the logs ---

namespace {
bool is_blank(std::string_view line) {
  for (size_t p = 0; p < line.size();)
    if (!vl_base::text::is_white_space(vl_base::text::utf8_next(line, p))) return false;
  return true;
}

// Whole-text line split: "\n" ends a line, a "\r" before it is dropped, a last unended line counts.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      f(text);
      return;
    }
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    text.remove_prefix(nl + 1);
  }
}

void decode_into(std::string& out, std::string_view bytes) {
  out.clear();
  for (size_t p = 0; p < bytes.size();) vl_base::text::utf8_append(out, vl_base::text::utf8_next(bytes, p));
}
}  // namespace

std::vector<std::string> last_lines(std::string_view text, size_t count) {
  LastLines ring(count);
  for_each_line(text, [&](std::string_view line) { ring.push(line); });
  return ring.take();
}

std::string decode_lossy(std::string_view bytes) {
  if (vl_base::text::utf8_valid(bytes)) return std::string(bytes);
  std::string out;
  decode_into(out, bytes);
  return out;
}

namespace {
constexpr std::string_view kCutOpen = "\xE2\x80\xA6 (cut: ", kCutClose = " characters in all)";

// Counts the characters of `s` as decode_lossy reads them into `chars`, up to one that may go on
// past its end (none when `whole`); returns where it stopped.
size_t count_chars(std::string_view s, size_t& chars, bool whole) {
  size_t p = 0;
  while (p < s.size()) {
    const uint8_t c = uint8_t(s[p]);
    const size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    if (!whole && p + len > s.size()) break;
    (void)vl_base::text::utf8_next(s, p);
    ++chars;
  }
  return p;
}
}  // namespace

std::string cut_mark(size_t chars) { return fmt::format("{}{}{}", kCutOpen, chars, kCutClose); }

std::optional<std::pair<std::string_view, size_t>> split_cut_mark(std::string_view text) {
  if (!text.ends_with(kCutClose)) return std::nullopt;
  text.remove_suffix(kCutClose.size());
  size_t digits = text.size();
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  size_t chars = 0;
  const auto [end, ec] = std::from_chars(text.data() + digits, text.data() + text.size(), chars);
  if (ec != std::errc{} || end != text.data() + text.size() || !text.substr(0, digits).ends_with(kCutOpen))
    return std::nullopt;
  return std::pair(text.substr(0, digits - kCutOpen.size()), chars);
}

void LineSplitter::keep(std::string_view part) {
  if (cut_) return count_rest(part);
  size_t room = kMaxLine - pending_.size();
  if (part.size() <= room) {
    pending_.append(part);
    return;
  }
  pending_.append(part.substr(0, room));
  cut_ = true;
  kept_chars_ = rest_chars_ = 0;
  // A character the cut goes through is counted with the rest.
  const size_t whole = count_chars(pending_, kept_chars_, false);
  tail_.assign(pending_, whole);
  pending_.resize(whole);
  count_rest(part.substr(room));
}

size_t LineSplitter::count_sure(std::string_view part) {
  const bool cr = !part.empty() && part.back() == '\r';
  return count_chars(part.substr(0, part.size() - cr), rest_chars_, false);
}

void LineSplitter::count_rest(std::string_view part) {
  if (!tail_.empty()) {
    // What the held bytes begin ends within 4 more.
    const size_t held = tail_.size();
    tail_.append(part.substr(0, 4));
    const size_t done = count_sure(tail_);
    if (done < held) {
      tail_.erase(0, done);
      return;
    }
    part.remove_prefix(done - held);
    tail_.clear();
  }
  tail_.assign(part.substr(count_sure(part)));
}

std::string_view LineSplitter::decoded(std::string_view raw) {
  if (!cut_) {
    if (vl_base::text::utf8_valid(raw)) return raw;
    decode_into(scratch_, raw);
    return scratch_;
  }
  size_t chars = kept_chars_ + rest_chars_;
  count_chars(tail_, chars, true);
  decode_into(scratch_, raw);
  scratch_ += cut_mark(chars);
  return scratch_;
}

void LastLines::push(std::string_view line) {
  if (slots_.empty() || is_blank(line)) return;
  slots_[next_].assign(line);
  next_ = (next_ + 1) % slots_.size();
  size_ = std::min(size_ + 1, slots_.size());
}

std::vector<std::string> LastLines::take() {
  std::vector<std::string> out;
  out.reserve(size_);
  size_t first = (next_ + slots_.size() - size_) % std::max<size_t>(slots_.size(), 1);
  for (size_t i = 0; i < size_; ++i) out.push_back(std::move(slots_[(first + i) % slots_.size()]));
  size_ = 0;
  next_ = 0;
  return out;
}

// --- Graphics hint ---

namespace {
// Linux OpenGL driver files, searched in this order; the first one a "fatal:" line names wins.
constexpr std::array<std::string_view, 5> kGlDrivers = {"radeonsi_dri.so", "iris_dri.so", "i965_dri.so",
                                                        "nouveau_dri.so", "libnvidia-glcore.so"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool has_fatal(std::string_view line) {
  constexpr std::string_view kFatal = "fatal";
  for (size_t p = line.find(':'); p != std::string_view::npos; p = line.find(':', p + 1)) {
    if (p < kFatal.size()) continue;
    bool same = true;
    for (size_t k = 0; k < kFatal.size() && same; ++k) same = ascii_lower(line[p - kFatal.size() + k]) == kFatal[k];
    if (same) return true;
  }
  return false;
}

std::string opengl_hint(std::string_view detail) {
  return fmt::format(
      "The crash looks like it came from the OpenGL graphics driver{}. Update the graphics driver (Mesa or your "
      "GPU vendor's), set the monitor to a standard refresh rate (60, 120, 144 Hz...) and turn off overlays; "
      "LIBGL_ALWAYS_SOFTWARE=1 starts the game on the slower software renderer.",
      detail);
}

// The game's own end of an attempt: it failed, its exception was caught, or the run ended before
// the first frame (the crash guard clears its mark for each).
bool ended_orderly(std::string_view line) {
  constexpr std::string_view kBackend = "gpu: backend ";
  if (line.find("gpu: the run ended before its first frame") != std::string_view::npos) return true;
  size_t at = line.find(kBackend);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + kBackend.size());
  return rest.find(" failed: ") != std::string_view::npos || rest.find(" panicked (see above)") != std::string_view::npos;
}
}  // namespace

void HintScan::line(std::string_view line) {
  if (has_fatal(line)) {
    lower_.assign(line);
    for (char& c : lower_) c = ascii_lower(c);
    for (size_t i = 0; i < kGlDrivers.size(); ++i)
      if (lower_.find(kGlDrivers[i]) != std::string::npos) drivers_found_ |= 1u << i;
  }
  if (line.find("gpu: ") == std::string_view::npos) return;  // every marker below holds it
  constexpr std::string_view kTrying = "gpu: trying backend ";
  if (size_t at = line.find(kTrying); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kTrying.size());
    size_t p = 0;
    while (p < rest.size()) {  // skip white space to the first word
      size_t q = p;
      if (!vl_base::text::is_white_space(vl_base::text::utf8_next(rest, q))) break;
      p = q;
    }
    size_t end = p;
    while (end < rest.size()) {
      size_t q = end;
      if (vl_base::text::is_white_space(vl_base::text::utf8_next(rest, q))) break;
      end = q;
    }
    if (end > p)
      backend_ = std::string(rest.substr(p, end - p));
    else
      backend_.reset();
    opengl_in_use_ = false;
    presented_ = false;
  } else if (line.find("gpu: using '") != std::string_view::npos) {
    opengl_in_use_ = line.find(" via Gl ") != std::string_view::npos;
  } else if (line.find("gpu: first frame presented") != std::string_view::npos) {
    presented_ = true;
  } else if (ended_orderly(line)) {
    backend_.reset();  // that attempt did not kill the game
    opengl_in_use_ = false;
  }
}

std::optional<std::string> HintScan::hint() const {
  if (drivers_found_ != 0) {
    size_t i = size_t(std::countr_zero(drivers_found_));
    return opengl_hint(fmt::format(" ({})", kGlDrivers[i]));
  }
  if (opengl_in_use_) return opengl_hint("");
  if (!backend_) return std::nullopt;
  if (*backend_ == "GL") return opengl_hint("");
  if (presented_) return std::nullopt;  // that backend had worked; the crash came later
  return fmt::format(
      "The game died while starting graphics backend {}. It tries {} again at the next start; updating the "
      "graphics driver or turning off overlays may make it work.",
      *backend_, *backend_);
}

std::optional<std::string> gpu_crash_hint(std::string_view text) {
  HintScan scan;
  for_each_line(text, [&](std::string_view line) { scan.line(line); });
  return scan.hint();
}

// --- Backend notice ---

std::optional<std::string> gpu_guard_notice(std::string_view text, const std::optional<fs::path>& elsewhere) {
  constexpr std::string_view kCrashed = "crashed ";
  constexpr std::string_view kAttempting = "attempting ";
  std::vector<std::string> crashed;
  std::optional<std::string> attempted;
  auto add_crashed = [&](std::string_view name) {
    if (std::find(crashed.begin(), crashed.end(), name) == crashed.end()) crashed.emplace_back(name);
  };
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.starts_with(kCrashed)) {
      std::string_view name = trim(line.substr(kCrashed.size()));
      if (!name.empty()) add_crashed(name);
    } else if (line.starts_with(kAttempting)) {
      std::string_view name = trim(line.substr(kAttempting.size()));
      if (!name.empty()) attempted = std::string(name);
    }
  });
  // A leftover attempt means the last run died while starting that backend.
  if (attempted) add_crashed(*attempted);

  // One attempt per start and no backend is ever skipped, so the notice says what happened and
  // where an explicit choice came from.
  if (attempted) {
    std::string notice =
        fmt::format("Graphics backend {} crashed the game last time while starting; the game will try it again.",
                    *attempted);
    if (*attempted != "auto")
      notice +=
          " It was chosen in \"gpu_backend\" (vl-native.json) or VL_GPU_BACKEND; set \"gpu_backend\" back to "
          "\"auto\" if it keeps crashing.";
    return notice;
  }
  if (!crashed.empty()) {
    std::string names;
    for (const std::string& n : crashed) names += (names.empty() ? "" : ", ") + n;
    return fmt::format(
        "Graphics backend {} crashed the game before and has not started cleanly since. Delete {} in {} to "
        "forget it.",
        names, kGuardFileName, elsewhere ? elsewhere->string() : std::string("the data folder"));
  }
  return std::nullopt;
}

std::optional<std::string> read_guard_notice(const fs::path& data_folder) {
  auto text = vl_base::file::read_text(data_folder / kGuardFileName, 1 << 20);
  if (!text) return std::nullopt;
  return gpu_guard_notice(decode_lossy(*text));
}

// --- Log reading at the end of a run ---

namespace {
// Feeds a regular file to the splitter in pieces from its start, by position: the offset of a
// descriptor the child shares stays where it is. False when it cannot be read (the lines already
// delivered are then the caller's to discard).
template <class F>
bool read_fd_lines(int fd, LineSplitter& splitter, std::string& buf, F&& on_line) {
  struct stat st{};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (off_t at = 0; ok;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    at += n;
    splitter.feed(std::string_view(buf.data(), size_t(n)), on_line);
  }
  if (ok) splitter.finish(on_line);
  return ok;
}

OwnedFd open_read(const fs::path& path) { return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); }

// Which line of the output says why the game stopped.
enum class Reason : uint8_t {
  None,
  First,  // the first one: a refused start prints its error before the usage
  Panic,  // the first "PANIC on thread " line: the backtrace follows it
  Error,  // the last line when it starts with "vl-native: ": the game's error as it ends
};

Reason reason_of(int status) {
  if (!WIFEXITED(status)) return Reason::None;
  switch (WEXITSTATUS(status)) {
    case 1: return Reason::Error;
    case 2: return Reason::First;
    case 101: return Reason::Panic;
    default: return Reason::None;
  }
}

// The game's first line on its output once its log is open: "[vl] vl-native {version} on {os}
// {arch} (log: {path})".
bool opens_its_log(std::string_view line) {
  return line.starts_with("[vl] vl-native ") && line.find(" (log: ") != std::string_view::npos;
}

// The report over the output in `fd`, with the hint scan's state to go on with over the game's
// own log, and whether the output says the game opened a log.
struct OutputReport {
  LogReport report;
  HintScan scan;
  bool opened_log = false;
};

OutputReport read_output(int fd, bool with_hint, Reason reason, std::string& buf) {
  LineSplitter splitter;
  LastLines ring(kReportLines);
  OutputReport out;
  std::optional<std::string> why;
  size_t since_why = 0;  // non-blank lines from the reason on
  bool ok = read_fd_lines(fd, splitter, buf, [&](std::string_view line) {
    if (with_hint) out.scan.line(line);
    if (is_blank(line)) return;
    if (!out.opened_log && opens_its_log(line)) out.opened_log = true;
    ring.push(line);
    ++since_why;
    bool is_reason = reason == Reason::First   ? !why
                     : reason == Reason::Panic ? !why && line.starts_with("PANIC on thread ")
                     : reason == Reason::Error ? line.starts_with("vl-native: ")
                                               : false;
    if (is_reason) {
      why = std::string(line);
      since_why = 1;
    } else if (reason == Reason::Error) {
      why.reset();
    }
  });
  if (!ok) {  // unreadable counts as empty
    ring = LastLines(kReportLines);
    out.scan = HintScan{};
    out.opened_log = false;
    why.reset();
  }
  out.report.lines = ring.take();
  if (why && since_why > kReportLines) out.report.lines.front() = *why;  // in place of the oldest
  out.report.reason = std::move(why);
  return out;
}

// The hint, with the scan gone on through the game's own log in `native_fd` (none: -1).
void add_hint(OutputReport& out, int native_fd, std::string& buf) {
  HintScan scan = out.scan;
  LineSplitter native_splitter;
  if (!read_fd_lines(native_fd, native_splitter, buf, [&](std::string_view line) { scan.line(line); }))
    scan = out.scan;
  out.report.gpu_hint = scan.hint();
}
}  // namespace

LogReport read_logs(const fs::path& output_log, bool with_hint, bool reason_first) {
  OwnedFd out = open_read(output_log), native = open_read(output_log.parent_path() / kNativeLogName);
  std::string buf(64 * 1024, '\0');
  OutputReport report = read_output(out.get(), with_hint, reason_first ? Reason::First : Reason::None, buf);
  if (with_hint) add_hint(report, native.get(), buf);
  return std::move(report.report);
}

// --- The child process ---

std::string Error::message() const { return std::system_category().message(code); }

std::string panic_note(const fs::path& native_copy) {
  return fmt::format("{} The message is in the log below and in {}.", kPanicNoteStart,
                     vl_base::file::quoted_path(native_copy));
}

std::string describe_status(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string out = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(status)) out += " (core dumped)";
    return out;
  }
  return fmt::format("exit code {}", WEXITSTATUS(status));
}

namespace {
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Default dispositions for every signal and an empty mask: the launcher's ignored SIGPIPE and
// whatever its GUI layers block must not reach the game.
struct DefaultSignals {
  posix_spawnattr_t attr;
  DefaultSignals() {
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
};

std::vector<char*> make_argv(const std::string& program, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Folder openers started and not yet reaped. Only the window's thread starts them, but the lock
// keeps a stray caller safe.
std::mutex g_openers_lock;
std::vector<pid_t> g_openers;
}  // namespace

size_t reap_openers() {
  std::lock_guard lock(g_openers_lock);
  std::erase_if(g_openers, [](pid_t pid) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0;  // ended and reaped, or not ours any more
  });
  return g_openers.size();
}

void OwnedFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
// A new, empty file at `path`: what was there is unlinked, never truncated, since a game still
// running may be writing to it. Refused (errno) when the folder or the file is read-only, as the
// game's own writes are.
std::expected<OwnedFd, int> new_log(const fs::path& path) {
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A made folder whose parent's sync failed is there all the same: the log is no player's file.
  if (auto made = vl_base::file::make_folders(folder); !made && made.error().op == "create")
    return std::unexpected(made.error().code != 0 ? made.error().code : EIO);
  for (const fs::path& p : {folder, path})
    if (int e = vl_base::file::write_refused(p); e != 0) return std::unexpected(e);
  // Another launcher may make the file between the unlink and the open: a few rounds.
  for (int round = 0; round < 8; ++round) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return OwnedFd(fd);
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// An unnamed file in the temporary folder, gone when the last descriptor closes; none when the
// folder has none.
OwnedFd unnamed_file() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? OwnedFd() : OwnedFd(::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}
}  // namespace

std::expected<RunningGame, Error> RunningGame::spawn(const fs::path& program, std::span<const std::string> args,
                                                     const fs::path& log_path,
                                                     const std::optional<fs::path>& game_files) {
  // The coarse clock is the one file times are taken from: a file written after this is no older.
  timespec started{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
  OwnedFd output;
  std::optional<std::string> note;
  if (auto made = new_log(log_path)) {
    output = std::move(*made);
  } else {
    note = fmt::format("The game's output is not kept: {} could not be written ({}).",
                       vl_base::file::quoted_path(log_path),
                       Error{made.error()}.message());
    output = unnamed_file();
  }
  int out = output.get();
  // The child starts in the program's folder, so a relative program path would name another file there.
  std::string exe = absolute_path(program).string();
  fs::path folder = fs::path(exe).parent_path();

  // One open file on both streams: output and error land in the order written.
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions.fa, out, 1);
  else
    posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, out >= 0 ? out : 1, 2);
  if (program.has_parent_path()) posix_spawn_file_actions_addchdir_np(&actions.fa, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);  // no X11, D-Bus or other launcher descriptor
  DefaultSignals signals;
  std::vector<char*> argv = make_argv(exe, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions.fa, &signals.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(Error{rc});
  RunningGame game(pid, log_path);
  game.log_note_ = std::move(note);
  game.output_ = std::move(output);
  game.native_folder_ = game_files ? *game_files : log_path.parent_path();
  game.started_ = started;
  return game;
}

namespace {
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the file at `path` is the one open in `fd`.
bool is_open_file(int fd, const fs::path& path) {
  struct stat open{}, named{};
  return fd >= 0 && ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && same_file(open, named);
}
}  // namespace

// The game keeps its vl-native.log open while it runs: the file of either name among its
// descriptors is its own, opened here too so that it can be read wherever later starts move it.
void RunningGame::see_native_log() {
  if (native_id_) return;
  const fs::path paths[2] = {native_folder_ / kNativeLogName, native_folder_ / kNativePrevLogName};
  struct stat logs[2]{};
  bool named[2] = {::stat(paths[0].c_str(), &logs[0]) == 0, ::stat(paths[1].c_str(), &logs[1]) == 0};
  if (!named[0] && !named[1]) return;
  char fds[32];
  std::snprintf(fds, sizeof fds, "/proc/%d/fd", int(pid_));
  DIR* dir = ::opendir(fds);
  if (!dir) return;
  int found = -1;
  for (dirent* e; found < 0 && (e = ::readdir(dir)) != nullptr;) {
    struct stat st{};
    if (e->d_name[0] == '.' || ::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
    for (int i = 0; i < 2 && found < 0; ++i)
      if (named[i] && same_file(st, logs[i])) {
        native_id_ = FileId{st.st_dev, st.st_ino};
        found = i;
      }
  }
  ::closedir(dir);
  if (found < 0) return;
  OwnedFd log = open_read(paths[found]);
  struct stat st{};
  if (log.get() >= 0 && ::fstat(log.get(), &st) == 0 && FileId{st.st_dev, st.st_ino} == *native_id_)
    native_ = std::move(log);
}

// The file seen open in the game (opened then, or found at either name now). Unseen (the game
// ended first): when its output says it opened a log, the one file of either name that was made
// while it ran; none when two were (another start's among them) or when the filesystem keeps no
// birth times to tell. None when no file holds.
OwnedFd RunningGame::own_native_log(bool opened_log) {
  if (native_.get() >= 0) return std::move(native_);
  auto open_own = [&](std::string_view name, auto&& own) {
    OwnedFd fd = open_read(native_folder_ / name);
    struct stat st{};
    return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && own(st) ? std::move(fd) : OwnedFd();
  };
  if (native_id_) {
    auto seen = [&](const struct stat& st) { return FileId{st.st_dev, st.st_ino} == *native_id_; };
    for (std::string_view name : {kNativeLogName, kNativePrevLogName})
      if (OwnedFd log = open_own(name, seen); log.get() >= 0) return log;
    return {};
  }
  if (!opened_log) return {};
  timespec ended{};
  ::clock_gettime(CLOCK_REALTIME, &ended);
  const auto at = [](const auto& t) { return std::pair<int64_t, int64_t>(t.tv_sec, t.tv_nsec); };
  OwnedFd own;
  for (std::string_view name : {kNativeLogName, kNativePrevLogName}) {
    OwnedFd log = open_read(native_folder_ / name);
    if (log.get() < 0) continue;
    struct statx sx{};
    if (::statx(log.get(), "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0) return {};
    if (at(sx.stx_btime) < at(started_) || at(sx.stx_btime) > at(ended)) continue;
    if (own.get() >= 0) return {};
    own = std::move(log);
  }
  return own;
}

std::optional<GameExit> RunningGame::poll() {
  reap_openers();
  if (ended_) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) {
    see_native_log();
    return std::nullopt;
  }
  ended_ = true;
  GameExit exit;
  if (r < 0) {
    exit.summary = fmt::format("could not check the game: {}", Error{errno}.message());
    return exit;
  }
  // Its own output and log, though a later start has put new ones in their places.
  exit.log_kept = is_open_file(output_.get(), log_path_);
  std::string buf(64 * 1024, '\0');
  OutputReport logs = read_output(output_.get(), status != 0, reason_of(status), buf);
  const OwnedFd native = own_native_log(logs.opened_log);
  if (status != 0) add_hint(logs, native.get(), buf);
  exit.summary = describe_status(status);
  exit.lines = std::move(logs.report.lines);
  exit.gpu_hint = std::move(logs.report.gpu_hint);
  exit.reason = std::move(logs.report.reason);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 101) {
    // Copies for the bug report, which later starts leave alone; none when there is nothing to copy.
    if (output_.get() >= 0 || native.get() >= 0) {
      const crash_files::Source sources[] = {{kOutputLogName, output_.get()}, {kNativeLogName, native.get()}};
      if (auto kept = crash_files::keep(log_path_.parent_path() / crash_files::kFolderName, sources)) {
        if (output_.get() >= 0) exit.output_log = kept->folder / kOutputLogName;
        if (native.get() >= 0) exit.native_log = kept->folder / kNativeLogName;
        exit.hold = std::move(kept->hold);
      } else {
        exit.keep_error = std::move(kept.error());
      }
    }
    exit.panic_note = exit.native_log ? panic_note(*exit.native_log) : std::string(kPanicNoteOutputOnly);
  }
  output_.reset();
  exit.success = status == 0;
  return exit;
}

std::expected<void, Error> open_folder(const fs::path& folder) {
  reap_openers();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error{ec.value()});
  FileActions actions;
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  DefaultSignals signals;
  std::string opener = "xdg-open";
  std::string path = folder.string();
  std::vector<char*> argv = make_argv(opener, std::span<const std::string>(&path, 1));
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, opener.c_str(), &actions.fa, &signals.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(Error{rc});
  std::lock_guard lock(g_openers_lock);
  g_openers.push_back(pid);
  return {};
}

}  // namespace vl_launcher::game
