/*
 * Turns a broken invariant or an escaped exception into one report and exit status 101. `fatal`
 * gathers the thread's name and stack, passes them to the hook in `g_hook`, then ends the process
 * without running destructors or atexit handlers. All threads share the hook; the name and the
 * re-entry flag are per thread.
 */
#include "vl_base/fatal.hpp"

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>

namespace vl_base {
namespace {

std::atomic<FatalHook> g_hook{standard_fatal_report};
thread_local std::string t_name;
// Never cleared, as `fatal` does not return; per thread, so another thread's failure is not taken
// for a nested one.
thread_local bool t_in_fatal = false;

void on_terminate() {
  std::string what = "terminate called without an active exception";
  // Null when terminate was called with no exception in flight, as when a joinable std::thread is
  // destroyed.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = fmt::format("uncaught exception: {}", ex.what());
    } catch (...) {
      what = "uncaught exception of unknown type";
    }
  }
  fatal(what);
}

}  // namespace

void standard_fatal_report(std::string_view thread, std::string_view text, std::string_view backtrace) {
  std::string report = fmt::format("PANIC on thread '{}': {}\nbacktrace:\n{}", thread, text, backtrace);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook); }

void set_thread_name(std::string_view name) { t_name = std::string(name); }

std::string thread_name() {
  // A name set on the main thread wins over "main".
  if (!t_name.empty()) return t_name;
  // On Linux only the main thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  return "<unnamed>";
}

std::string backtrace_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  // The names are null when their allocation failed; the frames still count, as "?".
  for (int i = 0; i < n; ++i) out += fmt::format("  {:>2}: {}\n", i, names ? names[i] : "?");
  // One block holds the array and its strings, so one free releases both.
  std::free(names);
  return out;
}

void fatal(std::string_view text) {
  if (t_in_fatal) std::_Exit(101);  // a failure while reporting one
  t_in_fatal = true;
  std::string name = thread_name();
  std::string bt = backtrace_text();
  // A null hook falls back to the standard report.
  FatalHook hook = g_hook.load();
  (hook ? hook : standard_fatal_report)(name, text, bt);
  std::_Exit(101);
}

void install_process_handlers() {
  std::set_terminate(on_terminate);
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG and is reported, instead of killing us.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vl_base
