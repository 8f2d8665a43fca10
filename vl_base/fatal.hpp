#pragma once
// Broken invariants end the process: "PANIC on thread '{name}': {text}", exit status 101.
#include <string>
#include <string_view>

namespace vl_base {

// Called by `fatal` before the process ends; it must not end the process itself.
using FatalHook = void (*)(std::string_view thread, std::string_view text, std::string_view backtrace);

// The hook in place at start: "PANIC on thread '{thread}': {text}\nbacktrace:\n{backtrace}" on
// standard error. A hook installed later passes the failure on to it.
void standard_fatal_report(std::string_view thread, std::string_view text, std::string_view backtrace);

// Returns the hook that was installed before.
FatalHook set_fatal_hook(FatalHook hook);

// Calls the installed hook (the standard report unless another was set), exits with 101.
[[noreturn]] void fatal(std::string_view text);

// Thread names for reports: "main" on the process's main thread, else the name set here,
// else "<unnamed>".
void set_thread_name(std::string_view name);
std::string thread_name();

// The current call stack, one frame a line.
std::string backtrace_text();

// Routes escaped exceptions through `fatal`, and ignores SIGPIPE and SIGXFSZ.
void install_process_handlers();

}  // namespace vl_base
