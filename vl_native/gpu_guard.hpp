#pragma once
// Graphics crash guard `gpu-backend-guard.txt`, beside the diagnostic log. Before a backend starts,
// its label is marked as attempting; an orderly failure or the first presented frame clears the
// mark. A mark still there at the next start is a backend during whose start-up the process died
// (typically inside the graphics driver). The launcher reads the same file.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl_native::gpu_guard {

inline constexpr std::string_view kFileName = "gpu-backend-guard.txt";

struct GuardState {
  std::vector<std::string> crashed;       // in the order the crashes were first recorded, no duplicates
  std::optional<std::string> attempting;  // started, neither failed in an orderly way nor confirmed

  bool operator==(const GuardState&) const = default;

  // Lines "crashed LABEL" and "attempting LABEL" (the last one wins); CR LF line ends are
  // accepted, other lines ignored.
  static GuardState parse(std::string_view text);
  // "crashed LABEL\n" per crashed label, then "attempting LABEL\n"; empty for an empty state.
  std::string render() const;
  // Moves an unfinished attempt into crashed and returns its label.
  std::optional<std::string> take_crash();
  // A label that started fine is no longer remembered as crashed.
  void succeeded(std::string_view label);
};

struct Guard {
  GuardState state;
  std::optional<std::filesystem::path> path;  // none without a diagnostic log: memory only
  std::optional<std::string> last_crash;      // the unfinished attempt found when opening

  // Reads the guard file in `folder` (missing or unreadable: empty state), records an unfinished
  // attempt as crashed and, when there was one, writes the file back at once.
  static Guard open(const std::optional<std::filesystem::path>& folder);
  // Writes the state whole (temporary file, sync, rename), or deletes the file for an empty
  // state. A failure is a "gpu guard: could not write {}: {}" breadcrumb; the state stays.
  void write() const;
  // Clears the attempting mark and that label's crashed line; true when there was a mark.
  bool confirm();
  // Clears the attempting mark alone (an attempt that did not kill the process, nor was seen to
  // work) and writes the file; true when there was a mark.
  bool drop_attempt();
};

namespace detail {
struct Slot {
  std::unique_lock<std::mutex> lock;
  Guard& guard;
  bool opened_now;  // this operation opened the guard
};
Slot acquire();
}  // namespace detail

// Runs `op(guard)` (or `op(guard, opened_now)`) under the process-wide lock, opening the guard in
// the diagnostic log's folder at the first operation of the process.
template <class F>
decltype(auto) with_guard(F&& op) {
  detail::Slot slot = detail::acquire();
  if constexpr (std::is_invocable_v<F, Guard&, bool>)
    return std::forward<F>(op)(slot.guard, slot.opened_now);
  else
    return std::forward<F>(op)(slot.guard);
}

// After the first render of the process, whatever it returned: clears the attempting mark and
// says so ("gpu: backend confirmed working (crash guard cleared)") when there was one.
void confirm();

// The run ends by its own path (the window closed, a stop signal, Escape, an error of ours): an
// attempt still marked did not kill the process, so its mark goes ("gpu: the run ended before
// its first frame (crash guard cleared)"); crashed lines stay. Nothing when no guard was opened.
void run_ended();

// Tests only: forgets the process-wide guard, so that the next operation opens it again.
void reset_for_tests();

}  // namespace vl_native::gpu_guard
