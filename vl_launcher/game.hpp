#pragma once
// Finding the game program, starting it as a child process with its output in one log file,
// watching it without blocking, and summing up how it ended; the graphics crash hint drawn from
// its logs and the notice drawn from its crash-guard file.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_launcher/crash_files.hpp"

namespace vl_launcher::game {

inline constexpr std::string_view kGameBinEnv = "VORLEN_GAME_BIN";
inline constexpr std::string_view kOutputLogName = "last-game.log";
inline constexpr std::string_view kNativeLogName = "vl-native.log";
inline constexpr std::string_view kNativePrevLogName = "vl-native.prev.log";  // the run before's
inline constexpr std::string_view kNativeConfigName = "vl-native.json";
inline constexpr std::string_view kGuardFileName = "gpu-backend-guard.txt";
inline constexpr size_t kReportLines = 20;
// The note after a panic: with this run's own vl-native.log kept for the report (`panic_note`),
// and without.
inline constexpr std::string_view kPanicNoteStart = "The game hit an internal error (a run-time panic in vl-native).";
inline constexpr std::string_view kPanicNoteOutputOnly =
    "The game hit an internal error (a run-time panic in vl-native). The message is in the log below.";

// --- Looking up the game program ---

// "vorlen", then "vl-native" (Linux executables have no suffix).
std::span<const std::string_view> game_binary_names();

// The folder joined with each name; a folder whose own name is exactly "debug" adds the sibling
// "release/vl-native", so a debug launcher finds a release game.
std::vector<std::filesystem::path> candidate_paths(const std::filesystem::path& folder);

struct LookupError {
  std::string text;  // for the player, one of the four lookup messages
  const std::string& message() const { return text; }
};

// Override (trimmed; blank counts as unset), then the variable's value (empty counts as unset),
// then the candidates in the launcher's folder. The result is absolute (made so lexically): the
// game starts in its own folder, where a path relative to the launcher's would name another file.
std::expected<std::filesystem::path, LookupError> resolve_game_binary(
    std::string_view override_text, std::optional<std::string_view> env_value,
    const std::optional<std::filesystem::path>& launcher_dir);

// The same with VORLEN_GAME_BIN and the folder of /proc/self/exe (none when it cannot be read).
std::expected<std::filesystem::path, LookupError> resolve_game_binary_here(std::string_view override_text);

// --- Where the game keeps its own files ---

// The folder of the game's log and crash guard: `data_dir_override` of its configuration
// (vl-native.json in the data folder, read as the game reads it, so a file it cannot read sets
// none) exactly as written, a relative one taken from `game_folder` where the game runs; else the
// data folder. None for a relative override when the game's folder is not known.
std::optional<std::filesystem::path> game_files_folder(const std::filesystem::path& data_folder,
                                                       const std::optional<std::filesystem::path>& game_folder);
// The same for the game program the launcher would start now, looked up by
// `resolve_game_binary_here` with the override text.
std::optional<std::filesystem::path> game_files_folder_here(const std::filesystem::path& data_folder,
                                                            std::string_view game_bin_override);

// --- Reading the logs ---

// The last `count` lines holding more than white space, unchanged and in order. Lines end at
// "\n"; a "\r" before it is dropped; a last line without a line end counts.
std::vector<std::string> last_lines(std::string_view text, size_t count);

// Invalid UTF-8 bytes read as U+FFFD, so one bad byte costs one character, not the whole log.
std::string decode_lossy(std::string_view bytes);

// The end of a text cut short, with the length of the whole: "… (cut: N characters in all)".
std::string cut_mark(size_t chars);
// Of a text that ends with a cut mark: the text before the mark and the length the mark gives.
std::optional<std::pair<std::string_view, size_t>> split_cut_mark(std::string_view text);

// Cuts a byte stream fed in pieces into decoded lines (the line rules of `last_lines`).
// A line longer than kMaxLine bytes keeps the whole characters of its first kMaxLine bytes,
// followed by a cut mark with the line's length in characters, so memory stays bounded whatever
// the game printed.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  template <class F>
  void feed(std::string_view chunk, F&& on_line) {
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (nl == std::string_view::npos) {
        keep(part);
        return;
      }
      if (pending_.empty() && !cut_ && part.size() <= kMaxLine) {
        if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
        emit(part, on_line);
      } else {
        keep(part);
        // The line's last bytes: still held, or among those only counted.
        std::string& last = cut_ ? tail_ : pending_;
        if (!last.empty() && last.back() == '\r') last.pop_back();
        emit(pending_, on_line);
        pending_.clear();
        cut_ = false;
      }
      chunk.remove_prefix(nl + 1);
    }
  }

  // The last line, when the stream did not end with a line end.
  template <class F>
  void finish(F&& on_line) {
    if (!pending_.empty() || cut_) emit(pending_, on_line);
    pending_.clear();
    cut_ = false;
  }

 private:
  void keep(std::string_view part);
  void count_rest(std::string_view part);
  size_t count_sure(std::string_view part);
  template <class F>
  void emit(std::string_view raw, F& on_line) {
    on_line(decoded(raw));
  }
  std::string_view decoded(std::string_view raw);

  std::string pending_;
  std::string scratch_;
  bool cut_ = false;  // the pending line outgrew kMaxLine; the rest of it is only counted
  // Of a cut line: the characters kept and those counted after them, and the bytes not yet
  // counted (a character that may go on in the next piece, a last "\r" a line end drops).
  size_t kept_chars_ = 0, rest_chars_ = 0;
  std::string tail_;
};

// The last `capacity` non-blank lines pushed, in a ring of reused strings.
class LastLines {
 public:
  explicit LastLines(size_t capacity) : slots_(capacity) {}
  void push(std::string_view line);
  std::vector<std::string> take();

 private:
  std::vector<std::string> slots_;
  size_t next_ = 0;
  size_t size_ = 0;
};

// The line scan behind `gpu_crash_hint`, one line at a time.
class HintScan {
 public:
  void line(std::string_view line);
  std::optional<std::string> hint() const;

 private:
  uint32_t drivers_found_ = 0;  // bit i: a "fatal:" line named driver i of the table
  std::optional<std::string> backend_;
  bool opengl_in_use_ = false;
  bool presented_ = false;
  std::string lower_;
};

// --- Graphics hint and notice ---

// Over the output log, one line end and vl-native.log: a crash in the OpenGL driver, or one
// while a graphics backend was starting; none when the text shows neither.
std::optional<std::string> gpu_crash_hint(std::string_view text);

// Over gpu-backend-guard.txt: which backend crashed the game while starting and what happens next.
// `elsewhere`: the folder the file is in when that is not the data folder.
std::optional<std::string> gpu_guard_notice(std::string_view text,
                                            const std::optional<std::filesystem::path>& elsewhere = std::nullopt);
// The notice of gpu-backend-guard.txt in the data folder; none when the file is missing or unreadable.
std::optional<std::string> read_guard_notice(const std::filesystem::path& data_folder);

// --- The child process ---

struct Error {
  int code = 0;  // errno
  std::string message() const;
};

struct GameExit {
  std::string summary;             // "exit code N" or "signal: N (SIGNAME)[ (core dumped)]"
  // The last 20 non-blank lines of the output log; the reason, when it is not among them, leads
  // them in place of the oldest.
  std::vector<std::string> lines;
  std::optional<std::string> gpu_hint;  // only after an unsuccessful end
  // Only after exit code 101: `panic_note` of `native_log`, or kPanicNoteOutputOnly when none is kept.
  std::optional<std::string> panic_note;
  bool success = false;                 // exit code 0, no signal
  bool log_kept = true;                 // the file at the output log's path is the one this game wrote
  // The line that says why the game stopped: after exit code 2 (arguments refused) the first one,
  // after 101 (a panic) the first "PANIC on thread " line, after 1 the last line when it starts
  // with "vl-native: " (the game's error as it ends).
  std::optional<std::string> reason = std::nullopt;
  // After exit code 101, the files the report asks the player to attach: the launcher's copies of
  // this game's output and of its own log (none when that log is not known), in a folder of their
  // own under the data folder's crash-reports (crash_files) that stays while `hold` does. None
  // when they could not be kept, and `keep_error` says why.
  std::optional<std::filesystem::path> native_log = std::nullopt;
  std::optional<std::filesystem::path> output_log = std::nullopt;
  std::shared_ptr<const crash_files::Hold> hold = nullptr;
  std::optional<std::string> keep_error = std::nullopt;
};

// The end-of-run reading of the logs: the output log in pieces through one splitter into the
// report's lines and, with `with_hint`, the hint scan, which then goes on through vl-native.log
// beside it. With `reason_first` the first line is the reason, as GameExit's is after exit code 2.
// A log that cannot be read counts as empty.
struct LogReport {
  std::vector<std::string> lines;
  std::optional<std::string> gpu_hint;
  std::optional<std::string> reason = std::nullopt;
};
LogReport read_logs(const std::filesystem::path& output_log, bool with_hint, bool reason_first = false);

// kPanicNoteStart, then "The message is in the log below and in {copy}.", the copy's path as
// quoted_path shows it.
std::string panic_note(const std::filesystem::path& native_copy);

// The summary of a raw wait status.
std::string describe_status(int status);

// A descriptor closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// A started child and its output log. Dropping it neither stops nor waits for the child.
class RunningGame {
 public:
  // Makes a new log (an old one is unlinked first, never emptied: a game still running keeps
  // writing to its own), then starts the program without a shell: arguments in order, standard
  // input from /dev/null, output and error into the log, the program's folder as working folder,
  // the environment inherited, default signal dispositions and mask, and no descriptor of the
  // launcher's beyond the three. A log that cannot be made (its folder read-only or not a folder)
  // does not stop the start: the output goes to an unnamed temporary file, gone after the report,
  // or else nowhere, and `log_note` says so. The error is the start's own. `game_files`: the
  // folder where the game writes vl-native.log (none: the log's folder).
  static std::expected<RunningGame, Error> spawn(const std::filesystem::path& program,
                                                 std::span<const std::string> args,
                                                 const std::filesystem::path& log_path,
                                                 const std::optional<std::filesystem::path>& game_files = std::nullopt);

  // Nothing while the child runs (or after its end was reported), else the report of its end,
  // read from this game's own output and its own vl-native.log; after a panic, both kept for the
  // report (crash_files). While it runs, opens the vl-native.log it holds open, so that the report
  // reads it wherever later starts move it. Also reaps finished folder openers.
  std::optional<GameExit> poll();

  pid_t pid() const { return pid_; }
  const std::filesystem::path& log_path() const { return log_path_; }
  // "The game's output is not kept: {log} could not be written ({cause})." when it is not.
  const std::optional<std::string>& log_note() const { return log_note_; }

 private:
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
  };
  RunningGame(pid_t pid, std::filesystem::path log) : pid_(pid), log_path_(std::move(log)) {}
  void see_native_log();
  OwnedFd own_native_log(bool opened_log);

  pid_t pid_ = -1;
  std::filesystem::path log_path_;
  std::optional<std::string> log_note_;
  OwnedFd output_;  // the log, the unnamed file in its place, or none (the output went nowhere)
  std::filesystem::path native_folder_;  // where the game writes vl-native.log
  std::optional<FileId> native_id_;      // its vl-native.log, once seen open in it
  OwnedFd native_;                       // that file, opened here too once seen
  timespec started_{};                   // the file system's clock just before the start
  bool ended_ = false;
};

// Creates the folder with its parents and starts "xdg-open" on it (PATH lookup, all three
// standard streams on /dev/null). Not waited for; its pid is reaped by later calls here, by
// `RunningGame::poll` and by `reap_openers`.
std::expected<void, Error> open_folder(const std::filesystem::path& folder);

// Reaps the openers that have ended; gives how many are still running.
size_t reap_openers();

}  // namespace vl_launcher::game
