/*
 * Remembers from run to run which labels were being tried when a run died, in a small file beside
 * the log. An `attempting` line still there at the next opening counts as a crash and moves to the
 * `crashed` list; `confirm` and `run_ended` clear it when the run gets through. The process shares
 * one guard, opened by the first `acquire` and used under `g_mutex`.
 */
#include "vl_native/gpu_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_native/diag.hpp"

namespace vl_native::gpu_guard {
namespace fs = std::filesystem;
using vl_base::text::trim;

namespace {

constexpr std::string_view kCrashed = "crashed ";
constexpr std::string_view kAttempting = "attempting ";

// The one guard of the process: empty until the first operation, never closed.
std::mutex g_mutex;
std::optional<Guard> g_guard;

}  // namespace

// Reads what `render` writes. Unknown lines and keywords without a label are skipped, a repeated
// crash is kept once, and the last of several attempts wins.
GuardState GuardState::parse(std::string_view text) {
  GuardState st;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.starts_with(kCrashed)) {
      std::string label(trim(line.substr(kCrashed.size())));
      if (!label.empty() && std::ranges::find(st.crashed, label) == st.crashed.end())
        st.crashed.push_back(std::move(label));
    } else if (line.starts_with(kAttempting)) {
      std::string_view label = trim(line.substr(kAttempting.size()));
      if (!label.empty()) st.attempting = std::string(label);
    }
  }
  return st;
}

std::string GuardState::render() const {
  std::string out;
  for (const auto& label : crashed) out.append(kCrashed).append(label).push_back('\n');
  if (attempting) out.append(kAttempting).append(*attempting).push_back('\n');
  return out;
}

// With y crashed and x attempted, the list becomes y, x and x is returned; a label already listed
// is returned too, but not added again.
std::optional<std::string> GuardState::take_crash() {
  std::optional<std::string> label = std::exchange(attempting, std::nullopt);
  if (label && std::ranges::find(crashed, *label) == crashed.end()) crashed.push_back(*label);
  return label;
}

void GuardState::succeeded(std::string_view label) { std::erase(crashed, label); }

Guard Guard::open(const std::optional<fs::path>& folder) {
  Guard g;
  // Without a folder the guard works in memory only, as `write` does nothing without a path.
  if (!folder) return g;
  g.path = *folder / kFileName;
  if (auto text = vl_base::file::read_text(*g.path, 64 << 10)) g.state = GuardState::parse(*text);
  g.last_crash = g.state.take_crash();
  // Written at once, so that the crash is remembered even if this run dies too.
  if (g.last_crash) g.write();
  return g;
}

void Guard::write() const {
  if (!path) return;
  std::string text = state.render();
  // Nothing to remember means no file, and one already absent is no error.
  if (text.empty()) {
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
      diag::breadcrumb("gpu guard: could not write {}: {}", vl_base::file::quoted_path(*path), std::strerror(errno));
    return;
  }
  // Whole or not at all: truncating in place could leave an empty file, forgetting the crashes.
  if (auto r = vl_base::file::write_file(*path, text); !r && !r.error().landed())
    diag::breadcrumb("gpu guard: could not write {}: {}", vl_base::file::quoted_path(*path), r.error().cause);
  else if (!r)
    diag::breadcrumb("gpu guard: {}", r.error().message());  // written, its folder not synced
}

// Success also lifts an older crash of the same label. With no attempt open it returns false and
// leaves the file alone, so repeated calls write nothing.
bool Guard::confirm() {
  if (!state.attempting) return false;
  std::string label = std::move(*state.attempting);
  state.attempting.reset();
  state.succeeded(label);
  write();
  return true;
}

// Unlike `confirm`, leaves the crashed list as it is: an early end does not show that the label
// works.
bool Guard::drop_attempt() {
  if (!state.attempting) return false;
  state.attempting.reset();
  write();
  return true;
}

namespace detail {
// The Slot carries the lock, so its guard reference is protected while the Slot lives; a second
// `acquire` on the same thread before then would deadlock.
Slot acquire() {
  std::unique_lock lock(g_mutex);
  bool opened_now = false;
  if (!g_guard) {
    std::optional<fs::path> folder;
    if (auto log = diag::log_path()) folder = log->parent_path();
    g_guard = Guard::open(folder);
    opened_now = true;
  }
  return Slot{std::move(lock), *g_guard, opened_now};
}
}  // namespace detail

void confirm() {
  if (with_guard([](Guard& g) { return g.confirm(); }))
    diag::breadcrumb("gpu: backend confirmed working (crash guard cleared)");
}

void run_ended() {
  bool cleared = false;
  {
    std::lock_guard lock(g_mutex);  // never opens the guard: a run that tried nothing leaves the file
    cleared = g_guard && g_guard->drop_attempt();
  }
  if (cleared) diag::breadcrumb("gpu: the run ended before its first frame (crash guard cleared)");
}

// The next `acquire` opens the guard from the file again, as a new run would.
void reset_for_tests() {
  std::lock_guard lock(g_mutex);
  g_guard.reset();
}

}  // namespace vl_native::gpu_guard
