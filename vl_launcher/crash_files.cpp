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

// The folder `name` in `dir`, its files and then itself, unless someone holds it.
void remove_unheld(int dir, const std::string& name) {
  Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
  for (const std::string& file : names_in(folder.get())) ::unlinkat(folder.get(), file.c_str(), 0);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// The kept folders' numbers, highest first.
std::vector<uint32_t> numbers_in(int dir) {
  std::vector<uint32_t> kept;
  for (const std::string& name : names_in(dir))
    if (uint32_t n = number_of(name)) kept.push_back(n);
  std::sort(kept.begin(), kept.end(), std::greater<>());
  return kept;
}

// The folders past the newest kKept, and those left half-made by a launcher no longer running.
void prune(int dir) {
  for (const std::string& name : names_in(dir))
    if (auto maker = maker_of(name); maker && *maker != ::getpid() && !runs(*maker)) remove_unheld(dir, name);
  const std::vector<uint32_t> kept = numbers_in(dir);
  for (size_t i = kKept; i < kept.size(); ++i) remove_unheld(dir, std::to_string(kept[i]));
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

std::expected<Kept, std::string> keep(const fs::path& reports, std::span<const Source> sources) {
  if (auto made = vl_base::file::make_folders(reports); !made && made.error().op == "create")
    return std::unexpected(made.error().message());
  Fd dir(::open(reports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(fmt::format("{}: {}", vl_base::file::quoted_path(reports), cause(errno)));
  // This process's own name: another launcher never makes it, and one of this process's that is
  // there was left by a keep that failed part way.
  static std::atomic<uint32_t> made_here{0};
  const std::string making = fmt::format("{}{}-{}", kMaking, ::getpid(), ++made_here);
  const fs::path making_path = reports / making;
  auto failed = [&](std::string text) {
    std::error_code ec;
    fs::remove_all(making_path, ec);
    return std::unexpected(std::move(text));
  };
  int made = ::mkdirat(dir.get(), making.c_str(), 0777);
  if (made != 0 && errno == EEXIST) {  // left by an earlier process of the same PID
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
  // Into place one past the highest number there: no kept folder is ever replaced, and one another
  // launcher takes meanwhile moves this one past it.
  const std::vector<uint32_t> numbers = numbers_in(dir.get());
  uint32_t n = numbers.empty() ? 1 : numbers.front() + 1;
  for (int tries = 0;; ++n, ++tries) {
    const std::string name = std::to_string(n);
    if (::renameat2(dir.get(), making.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST || tries == 100 || n == 999999999)
      return failed(fmt::format("{}: {}", vl_base::file::quoted_path(reports / name), cause(errno)));
  }
  ::fsync(dir.get());
  prune(dir.get());
  return Kept{reports / std::to_string(n), std::make_shared<const Hold>(folder.release())};
}

}  // namespace vl_launcher::crash_files
