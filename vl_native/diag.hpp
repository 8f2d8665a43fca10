#pragma once
// Diagnostic log `vl-native.log` (previous run in `vl-native.prev.log`) and breadcrumbs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vl_native::diag {

// The log's file name in its folder, and the previous run's.
inline constexpr std::string_view kLogFile = "vl-native.log";
inline constexpr std::string_view kPrevLogFile = "vl-native.prev.log";

// Rotates and opens the log in `folder`, installs the fatal-error hook and writes the first line.
// A second call returns the open log's path. None when the log cannot be created (after printing
// "[vl] could not create {}: {}").
std::optional<std::filesystem::path> init(const std::filesystem::path& folder);

// The open log's path; none before `init` or after a failed one.
std::optional<std::filesystem::path> log_path();
// Tests: the next `init` opens a new log, as in a new process.
void forget_log_for_tests();
// Installs the fatal-error hook, once: the report as a log line (dropped when the log is busy),
// then passed on to the hook in place before. `init` calls it.
void install_panic_hook();

// "[vl] {text}" on standard error, then the text as a log line.
void breadcrumb(std::string_view text);
template <class... A>
void breadcrumb(fmt::format_string<A...> f, A&&... args) {
  breadcrumb(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// The text as one line on standard error, then as a log line.
void say(std::string_view text);
template <class... A>
void say(fmt::format_string<A...> f, A&&... args) {
  say(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// One log line; nothing before `init`. With `only_if_free` a busy log drops the line.
void write_line(std::string_view text, bool only_if_free = false);

// "[{seconds:>5}.{millis:03}s] " for the time since the log was opened.
std::string line_prefix(uint64_t elapsed_ms);

// The value after every "credential=" (up to the next blank) replaced by "<redacted>".
std::string redact(std::string_view text);
// The argument list as ["a", "b"], each debug-quoted (control characters escaped too) and cut as a
// path is, secrets redacted.
std::string args_text(std::span<const std::string> args);

}  // namespace vl_native::diag
