#include "vl_native/diag.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "vl_base/fatal.hpp"
#include "vl_base/file.hpp"
#include "vl_base/text.hpp"

namespace vl_native::diag {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#else
constexpr const char* kArch = "unknown";
#endif

struct Log {
  fs::path path;
  std::chrono::steady_clock::time_point start;
  int fd = -1;
  std::mutex mutex;
};

// The one log of the process: filled at most once, never emptied.
std::mutex g_init_mutex;
std::atomic<Log*> g_log{nullptr};
vl_base::FatalHook g_previous_hook = nullptr;

// The log first, without waiting for its lock, so that a blocked standard error cannot keep the
// report out of it; then the hook before this one (the standard report on standard error).
void on_fatal(std::string_view thread, std::string_view text, std::string_view backtrace) {
  write_line(fmt::format("PANIC on thread '{}': {}\nbacktrace:\n{}", thread, text, backtrace), true);
  if (g_previous_hook) g_previous_hook(thread, text, backtrace);
}

}  // namespace

void install_panic_hook() {
  // Once: a second install would make the hook its own predecessor.
  static std::once_flag once;
  std::call_once(once, [] { g_previous_hook = vl_base::set_fatal_hook(on_fatal); });
}

std::string line_prefix(uint64_t elapsed_ms) {
  return fmt::format("[{:>5}.{:03}s] ", elapsed_ms / 1000, elapsed_ms % 1000);
}

void write_line(std::string_view text, bool only_if_free) {
  Log* log = g_log.load(std::memory_order_acquire);
  if (!log) return;
  auto elapsed = std::chrono::steady_clock::now() - log->start;
  uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::string line = line_prefix(ms);
  line += text;
  line.push_back('\n');
  std::unique_lock lock(log->mutex, std::defer_lock);
  if (only_if_free) {
    if (!lock.try_lock()) return;
  } else {
    lock.lock();
  }
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    ssize_t w = ::write(log->fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // a lost line is not an error
    p += w;
    n -= size_t(w);
  }
}

namespace {

// The text as one line on standard error after `prefix`, then without it as a log line.
void to_stderr_and_log(std::string_view prefix, std::string_view text) {
  std::string out = fmt::format("{}{}\n", prefix, text);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  write_line(text);
}

}  // namespace

void breadcrumb(std::string_view text) { to_stderr_and_log("[vl] ", text); }

void say(std::string_view text) { to_stderr_and_log("", text); }

std::optional<fs::path> init(const fs::path& folder) {
  std::lock_guard guard(g_init_mutex);
  if (Log* log = g_log.load()) return log->path;
  fs::path path = folder / kLogFile;
  fs::path prev = folder / kPrevLogFile;
  std::error_code ec;
  fs::rename(path, prev, ec);  // no log yet is fine
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::string msg =
        fmt::format("[vl] could not create {}: {}\n", vl_base::file::quoted_path(path), std::strerror(errno));
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return std::nullopt;
  }
  auto* log = new Log;  // lives until the process ends
  log->path = path;
  log->fd = fd;
  log->start = std::chrono::steady_clock::now();
  g_log.store(log, std::memory_order_release);
  install_panic_hook();
  breadcrumb("vl-native 0.1.0 on {} {} (log: {})", "linux", kArch, vl_base::file::quoted_path(path));
  return path;
}

void forget_log_for_tests() {
  std::lock_guard guard(g_init_mutex);
  g_log.store(nullptr, std::memory_order_release);  // the old log stays open: a thread may hold it
}

std::optional<fs::path> log_path() {
  if (Log* log = g_log.load(std::memory_order_acquire)) return log->path;
  return std::nullopt;
}

std::string redact(std::string_view text) {
  constexpr std::string_view kKey = "credential=";
  std::string out;
  size_t i = 0;
  while (true) {
    size_t k = text.find(kKey, i);
    if (k == std::string_view::npos) break;
    out.append(text.substr(i, k + kKey.size() - i));
    size_t end = k + kKey.size();
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
    if (end > k + kKey.size()) out += "<redacted>";
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

std::string args_text(std::span<const std::string> args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += vl_base::text::debug_quote_bounded(redact(args[i]), vl_base::text::kPathChars);
  }
  out.push_back(']');
  return out;
}

}  // namespace vl_native::diag
