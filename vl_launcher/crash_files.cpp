#include "vl_launcher/crash_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "vl_base/file.hpp"

namespace vl_launcher::crash_files {

namespace fs = std::filesystem;

namespace {

// A folder still being filled: the final name after this prefix.
constexpr std::string_view kMaking = ".making-";

std::string cause(int code) { return std::system_category().message(code); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool all_digits(std::string_view s, size_t most = 10) {
  return !s.empty() && s.size() <= most && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS-PID", or with "-N" after it.
bool is_kept_name(std::string_view name) {
  if (name.size() < 17 || !all_digits(name.substr(0, 8), 8) || name[8] != '-' ||
      !all_digits(name.substr(9, 6), 6) || name[15] != '-')
    return false;
  std::string_view rest = name.substr(16);
  const size_t dash = rest.find('-');
  return dash == std::string_view::npos ? all_digits(rest)
                                        : all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

// The process a folder being filled belongs to (the PID in its name) still runs.
bool maker_runs(std::string_view final_name) {
  std::string_view rest = final_name.substr(16);
  const long pid = std::strtol(std::string(rest.substr(0, rest.find('-'))).c_str(), nullptr, 10);
  return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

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

// The folder `name` in `dir`, its files and then itself, unless someone holds it.
void remove_unheld(int dir, const std::string& name) {
  Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
  for (const std::string& file : names_in(folder.get())) ::unlinkat(folder.get(), file.c_str(), 0);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// The folders past the newest kKept, and those left half-made by a launcher no longer running.
void prune(int dir) {
  std::vector<std::string> kept;
  for (std::string& name : names_in(dir)) {
    std::string_view n = name;
    if (is_kept_name(n))
      kept.push_back(std::move(name));
    else if (n.starts_with(kMaking) && is_kept_name(n.substr(kMaking.size())) && !maker_runs(n.substr(kMaking.size())))
      remove_unheld(dir, name);
  }
  std::sort(kept.begin(), kept.end(), std::greater<>());
  for (size_t i = kKept; i < kept.size(); ++i) remove_unheld(dir, kept[i]);
}

// The open file's bytes, or its last kFileCap from a line start after a line that says so.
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
    const size_t line = out.find('\n'), drop = line == std::string::npos ? out.size() : line + 1;
    out.replace(0, drop, fmt::format("[the first {} bytes are left out]\n", from + drop));
  }
  return out;
}

}  // namespace

Hold::~Hold() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with it
}

std::expected<Kept, std::string> keep(const fs::path& reports, std::span<const Source> sources, std::time_t now) {
  if (auto made = vl_base::file::make_folders(reports); !made && made.error().op == "create")
    return std::unexpected(made.error().message());
  Fd dir(::open(reports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(fmt::format("{}: {}", vl_base::file::quoted_path(reports), cause(errno)));
  const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}-{}", fmt::gmtime(now), ::getpid());
  const std::string making = std::string(kMaking) + stamp;
  const fs::path making_path = reports / making;
  auto failed = [&](std::string text) {
    std::error_code ec;
    fs::remove_all(making_path, ec);
    return std::unexpected(std::move(text));
  };
  int made = ::mkdirat(dir.get(), making.c_str(), 0777);
  if (made != 0 && errno == EEXIST) {  // this process's own, left by a keep that failed part way
    std::error_code ec;
    fs::remove_all(making_path, ec);
    made = ::mkdirat(dir.get(), making.c_str(), 0777);
  }
  if (made != 0) return std::unexpected(fmt::format("{}: {}", vl_base::file::quoted_path(making_path), cause(errno)));
  Fd folder(::openat(dir.get(), making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_SH | LOCK_NB) != 0)
    return failed(fmt::format("{}: {}", vl_base::file::quoted_path(making_path), cause(errno)));
  for (const Source& source : sources) {
    if (source.fd < 0) continue;
    const fs::path file = making_path / source.name;
    auto text = contents(source.fd);
    if (!text) return failed(fmt::format("{}: {}", vl_base::file::quoted_path(file), cause(text.error())));
    if (auto written = vl_base::file::write_file(file, *text); !written && !written.error().landed())
      return failed(written.error().message());
  }
  // Into place under the first free name: no kept folder is ever replaced.
  std::string name = stamp;
  for (int n = 2; ::renameat2(dir.get(), making.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0; ++n) {
    if (errno != EEXIST || n > 100)
      return failed(fmt::format("{}: {}", vl_base::file::quoted_path(reports / name), cause(errno)));
    name = fmt::format("{}-{}", stamp, n);
  }
  ::fsync(dir.get());
  prune(dir.get());
  return Kept{reports / name, std::make_shared<const Hold>(folder.release())};
}

}  // namespace vl_launcher::crash_files
