#include "vl_launcher/crash_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "vl_base/file.hpp"

namespace vl_launcher::crash_files {

namespace fs = std::filesystem;

namespace {

// A folder still being filled: ".making-{pid}-{n}".
constexpr std::string_view kMaking = ".making-";
// The mark in each folder the launcher makes.
constexpr std::string_view kMarkName = ".vorlen-crash-copies";
constexpr std::string_view kMarkHead = "vorlen crash copies";
constexpr size_t kMarkCap = 64 << 10;

std::string cause(int code) { return std::system_category().message(code); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A kept folder's number: digits with no leading zero; 0 for any other name.
uint32_t number_of(std::string_view name) {
  if (name.empty() || name.size() > 9 || name[0] == '0') return 0;
  uint32_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint32_t(c - '0');
  }
  return n;
}

// The PID of a folder being filled, when the name is one.
std::optional<pid_t> maker_of(std::string_view name) {
  if (!name.starts_with(kMaking)) return std::nullopt;
  name.remove_prefix(kMaking.size());
  const size_t dash = name.find('-');
  const uint32_t pid = number_of(name.substr(0, dash));
  if (pid == 0 || dash == std::string_view::npos || number_of(name.substr(dash + 1)) == 0) return std::nullopt;
  return pid_t(pid);
}

bool runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The names in the folder open in `dir`.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> out;
  DIR* d = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!d) return out;
  ::rewinddir(d);
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

// A name a copy can have: one plain file name that the mark can hold.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name == kMarkName) return false;
  return std::ranges::none_of(name, [](char c) { return c == '/' || c == ' ' || uint8_t(c) < 0x20 || c == 0x7f; });
}

Mark::Stamp stamp_of(const struct stat& st) {
  return Mark::Stamp{uint64_t(st.st_ino), uint64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

template <class T>
bool read_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t at; !line.empty(); line.remove_prefix(at == std::string_view::npos ? line.size() : at + 1)) {
    at = line.find(' ');
    out.push_back(line.substr(0, at));
  }
  return out;
}

// The mark of the folder open in `folder`, when it is the launcher's own: a regular file whose
// folder line names this very folder.
std::optional<Mark> mark_of(int folder) {
  // Only a regular file is opened: opening a device can act on it.
  struct stat st{};
  if (::fstatat(folder, kMarkName.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Fd fd(::openat(folder, kMarkName.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(folder, &st) != 0) return std::nullopt;
  auto bytes = vl_base::file::read_descriptor(fd.get(), kMarkName, kMarkCap);
  if (!bytes) return std::nullopt;
  auto mark = Mark::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!mark || mark->folder != uint64_t(st.st_ino)) return std::nullopt;
  return mark;
}

// Whether the folder `name` in `dir` is one the launcher made and filled.
bool is_own(int dir, const std::string& name) {
  Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder.get() >= 0 && mark_of(folder.get()).has_value();
}

// What the launcher wrote in the folder `name` of `dir`, unless someone holds it: the copies as
// it left them, their temporary files and the mark, then the folder when that leaves it empty.
// Anything else in it stays, and the folder with it, no longer the launcher's. A folder without
// its mark is not the launcher's and stays as it is, unless it is one being made (only the mark's
// temporary files and an empty folder go).
void remove_own(int dir, const std::string& name) {
  Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
  const std::optional<Mark> mark = mark_of(folder.get());
  if (!mark && !maker_of(name)) return;
  if (mark)
    for (const Mark::Copy& c : mark->copies) {
      vl_base::file::remove_stale_temporaries(folder.get(), c.name);
      struct stat st{};
      if (::fstatat(folder.get(), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          (!c.stamp || *c.stamp == stamp_of(st)))
        ::unlinkat(folder.get(), c.name.c_str(), 0);
    }
  vl_base::file::remove_stale_temporaries(folder.get(), kMarkName);
  if (mark) ::unlinkat(folder.get(), kMarkName.data(), 0);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// The numbers of the launcher's own kept folders, highest first.
std::vector<uint32_t> own_numbers(int dir) {
  std::vector<uint32_t> kept;
  for (const std::string& name : names_in(dir))
    if (uint32_t n = number_of(name); n != 0 && is_own(dir, name)) kept.push_back(n);
  std::sort(kept.begin(), kept.end(), std::greater<>());
  return kept;
}

// The launcher's folders past its newest kKept, and those left half-made by a launcher no longer
// running.
void prune(int dir) {
  for (const std::string& name : names_in(dir))
    if (auto maker = maker_of(name); maker && *maker != ::getpid() && !runs(*maker)) remove_own(dir, name);
  const std::vector<uint32_t> kept = own_numbers(dir);
  for (size_t i = kKept; i < kept.size(); ++i) remove_own(dir, std::to_string(kept[i]));
}

// The open file's bytes, or its last kFileCap after a line that says how many are left out: from
// a line start, or, when its last line is longer than that, from a character's start inside it.
std::expected<std::string, int> contents(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  const uint64_t size = uint64_t(st.st_size), from = size > kFileCap ? size - kFileCap : 0;
  std::string out(size - from, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += size_t(n);
  }
  out.resize(got);
  if (from > 0) {
    size_t drop = out.find('\n');
    if (drop == std::string::npos || drop + 1 == out.size()) {
      drop = 0;  // UTF-8 continuation bytes: the rest of a character cut off
      while (drop < 3 && drop < out.size() && (uint8_t(out[drop]) & 0xC0) == 0x80) ++drop;
    } else {
      ++drop;
    }
    out.replace(0, drop, fmt::format("[the first {} bytes are left out]\n", from + drop));
  }
  return out;
}

}  // namespace

std::string Mark::render() const {
  std::string out = fmt::format("{}\nfolder {}\n", kMarkHead, folder);
  for (const Copy& c : copies) {
    out += "file " + c.name;
    if (c.stamp) out += fmt::format(" {} {} {}", c.stamp->ino, c.stamp->size, c.stamp->mtime_ns);
    out += '\n';
  }
  return out;
}

std::optional<Mark> Mark::parse(std::string_view text) {
  Mark mark;
  size_t line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;  // a whole file ends with a line end
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    const std::vector<std::string_view> w = words(line);
    if (line_no++ == 0) {
      if (line != kMarkHead) return std::nullopt;
    } else if (line_no == 2) {
      if (w.size() != 2 || w[0] != "folder" || !read_number(w[1], mark.folder)) return std::nullopt;
    } else {
      // Only a plain name in this folder: never one that leads out of it.
      if ((w.size() != 2 && w.size() != 5) || w[0] != "file" || !plain_name(w[1])) return std::nullopt;
      Copy c{std::string(w[1]), std::nullopt};
      if (w.size() == 5) {
        Stamp st;
        if (!read_number(w[2], st.ino) || !read_number(w[3], st.size) || !read_number(w[4], st.mtime_ns))
          return std::nullopt;
        c.stamp = st;
      }
      mark.copies.push_back(std::move(c));
    }
  }
  if (line_no < 2) return std::nullopt;
  return mark;
}

Hold::~Hold() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with it
}

std::expected<Kept, std::string> keep(const fs::path& reports_given, std::span<const Source> sources) {
  // Named as the player finds it, whatever the working folder.
  std::error_code ec;
  fs::path reports = fs::absolute(reports_given, ec);
  if (ec) reports = reports_given;
  const std::string quoted = vl_base::file::quoted_path(reports);
  auto said = [&](std::string_view why) { return std::unexpected(fmt::format("{}: {}", quoted, why)); };
  for (const Source& source : sources)
    if (!plain_name(source.name)) return said(fmt::format("{}: {}", source.name, cause(EINVAL)));
  if (auto made = vl_base::file::make_folders(reports); !made && made.error().op == "create")
    return std::unexpected(made.error().message());
  // The player's read-only mark holds, as for every file the launcher writes.
  if (const int e = vl_base::file::write_refused(reports); e != 0) return said(cause(e));
  Fd dir(::open(reports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return said(cause(errno));
  // This process's own name: another launcher never makes it, and one of this process's that is
  // there was left by an earlier process of the same PID.
  static std::atomic<uint32_t> made_here{0};
  std::string making;
  int made = -1;
  for (int tries = 0; tries < 100; ++tries) {
    making = fmt::format("{}{}-{}", kMaking, ::getpid(), ++made_here);
    if ((made = ::mkdirat(dir.get(), making.c_str(), 0777)) == 0 || errno != EEXIST) break;
    remove_own(dir.get(), making);
  }
  if (made != 0) return said(cause(errno));
  const fs::path making_path = reports / making;
  Fd folder(::openat(dir.get(), making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // What this keep wrote goes with the folder; the lock first, which the removal takes itself.
  auto failed = [&](std::string_view why) {
    folder.reset();
    remove_own(dir.get(), making);
    return said(why);
  };
  struct stat st{};
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_SH | LOCK_NB) != 0 || ::fstat(folder.get(), &st) != 0)
    return failed(cause(errno));
  auto write = [&](const fs::path& file, std::string_view text) -> std::optional<std::string> {
    auto written = vl_base::file::write_file(file, text);
    if (written || written.error().landed()) return std::nullopt;
    return written.error().cause;
  };
  Mark mark{uint64_t(st.st_ino), {}};
  for (const Source& source : sources)
    if (source.fd >= 0) mark.copies.push_back(Mark::Copy{std::string(source.name), std::nullopt});
  if (auto why = write(making_path / kMarkName, mark.render())) return failed(*why);
  for (Mark::Copy& copy : mark.copies) {
    const Source& source = *std::ranges::find_if(sources, [&](const Source& s) { return s.name == copy.name; });
    auto text = contents(source.fd);
    if (!text) return failed(fmt::format("{}: {}", copy.name, cause(text.error())));
    if (auto why = write(making_path / copy.name, *text)) return failed(fmt::format("{}: {}", copy.name, *why));
    struct stat written{};
    if (::fstatat(folder.get(), copy.name.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0)
      return failed(fmt::format("{}: {}", copy.name, cause(errno)));
    copy.stamp = stamp_of(written);
  }
  if (auto why = write(making_path / kMarkName, mark.render())) return failed(*why);
  // Into place one past the launcher's highest number there, or the next name free: nothing there
  // is ever replaced, and one another launcher takes meanwhile moves this one past it.
  const std::vector<uint32_t> numbers = own_numbers(dir.get());
  auto moved = vl_base::file::move_to_free_name(dir.get(), making, numbers.empty() ? 1 : numbers.front() + 1,
                                                999999999, [](unsigned n) { return fs::path(std::to_string(n)); });
  if (!moved) return failed(cause(moved.error()));
  ::fsync(dir.get());
  prune(dir.get());
  return Kept{reports / std::to_string(*moved), std::make_shared<const Hold>(folder.release())};
}

}  // namespace vl_launcher::crash_files
