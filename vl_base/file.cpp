#include "vl_base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "vl_base/folder.hpp"
#include "vl_base/text.hpp"

namespace vl_base::file {
namespace {

Error sys_error(std::string op, const std::filesystem::path& path, int code) {
  return Error{std::move(op), path.string(), std::strerror(code), code};
}

std::expected<void, Error> write_all(int fd, const uint8_t* p, size_t n, const std::filesystem::path& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("write", path, errno));
    }
    p += w;
    n -= size_t(w);
  }
  return {};
}

// The folder a path's file is in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace

int write_refused(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;  // not there: the write itself says why
  if ((st.st_mode & S_IWUSR) == 0) return EACCES;
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

namespace {

// Durability of the rename: the folder's entry reaches the disk. A folder that cannot be opened
// (one this user may write and search but not read) or whose filesystem cannot sync folders
// (EINVAL) is skipped: the file has landed either way.
int sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return e;
}

// What this program names its temporary files: "{name}.vorlen-tmp-{pid}-{n}".
constexpr std::string_view kTemporaryMark = ".vorlen-tmp-";

bool marked_temporary(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(kTemporaryMark)) return false;
  std::string_view rest = entry.substr(name.size() + kTemporaryMark.size());
  size_t dash = rest.find('-');
  auto digits = [](std::string_view t) {
    return !t.empty() && t.size() <= 20 && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// A writer holds an exclusive lock on its temporary file until the rename, so a marked regular
// file whose lock can be taken has no writer left: a crashed run's, in this process's namespace
// or another's, on this host or another that shares the lock. Where the lock cannot be taken for
// any other reason (a filesystem without locks) nothing is proved and the file stays.
void remove_stale_temporaries(int dir, std::string_view name) {
  DIR* d = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!d) return;
  ::rewinddir(d);
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!marked_temporary(e->d_name, name)) continue;
    // Only a regular file is opened: opening a device can act on it.
    struct stat seen{}, opened{}, locked{};
    if (::fstatat(dfd, e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    // Open for writing where allowed: a network filesystem grants an exclusive lock only then.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dfd, e->d_name, O_WRONLY | flags);
    if (fd < 0) fd = ::openat(dfd, e->d_name, O_RDONLY | flags);
    if (fd < 0) continue;
    if (::fstat(fd, &opened) == 0 && same_file(seen, opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &locked, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, locked))
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

namespace {

// A new temporary file beside `target`, opened for writing and locked (see above); errno when
// none can be made. A name already taken (a crashed run's, even one of this process id) is
// skipped, as is one that a clean-up removed between its creation and the lock. On a filesystem
// that cannot lock, the file is written unlocked (and no clean-up removes it).
std::expected<std::pair<std::filesystem::path, int>, int> create_temporary(const std::filesystem::path& target,
                                                                           unsigned mode) {
  static std::atomic<uint64_t> counter{0};
  constexpr int kTries = 10000;
  for (int tries = 1;; ++tries) {
    std::filesystem::path tmp = target;
    tmp += fmt::format("{}{}-{}", kTemporaryMark, ::getpid(), counter.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST && tries < kTries) continue;
      return std::unexpected(errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return std::pair(std::move(tmp), fd);
    } else {
      struct stat held{}, named{};
      if (::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && same_file(held, named))
        return std::pair(std::move(tmp), fd);
    }
    ::close(fd);  // a clean-up has it: the name is no longer this write's
    if (tries >= kTries) return std::unexpected(EEXIST);
  }
}

// A variable that is unset, empty or not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !text::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
  return text::debug_quote_bounded(path.native(), text::kPathChars);
}

std::string Error::message() const { return fmt::format("{} {}: {}", op, quoted_path(path), cause); }
bool Error::not_found() const { return code == ENOENT; }

std::expected<std::vector<uint8_t>, Error> read_file(const std::filesystem::path& path, uint64_t cap) {
  // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(sys_error("read", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return read_descriptor(fd, path, cap);
}

std::expected<std::vector<uint8_t>, Error> read_descriptor(int fd, const std::filesystem::path& path, uint64_t cap) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(sys_error("read", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error{"read", path.string(), "not a regular file", 0});
  if (uint64_t(st.st_size) > cap)
    return std::unexpected(
        Error{"read", path.string(), fmt::format("file too large ({} bytes, at most {})", st.st_size, cap), 0});
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> out(size_t(st.st_size));
  size_t got = 0;
  while (true) {
    if (got == out.size()) {
      // The file may have grown since fstat; read on, within the cap.
      if (out.size() >= cap) {
        uint8_t probe;
        ssize_t r = ::read(fd, &probe, 1);
        if (r > 0)
          return std::unexpected(Error{"read", path.string(), fmt::format("file too large (at most {})", cap), 0});
        break;
      }
      out.resize(std::min<uint64_t>(cap, out.size() + 65536));
    }
    ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("read", path, errno));
    }
    if (r == 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

std::expected<std::string, Error> read_text(const std::filesystem::path& path, uint64_t cap) {
  auto bytes = read_file(path, cap);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

std::expected<std::vector<uint8_t>, std::string> read_inside(const std::filesystem::path& folder,
                                                              const std::filesystem::path& rel, uint64_t cap,
                                                              std::string_view outside) {
  return folder::Folder(folder, std::string(outside)).read(rel.native(), cap);
}

std::filesystem::path normalised(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::filesystem::absolute(path, ec).lexically_normal();
  return out;
}

std::expected<std::filesystem::path, Error> write_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (hops == 40) return std::unexpected(sys_error("write", path, ELOOP));
    char buf[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) return std::unexpected(sys_error("write", path, errno));
    if (size_t(n) == sizeof buf) return std::unexpected(sys_error("write", path, ENAMETOOLONG));
    std::filesystem::path next(std::string(buf, size_t(n)));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

std::expected<void, Error> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                      unsigned mode) {
  auto resolved = write_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;
  const std::filesystem::path dir = folder_of(target);
  // Only a regular file is replaced: a link to a device or a FIFO leaves it as it is.
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error("write", path, EISDIR));
    return std::unexpected(Error{"write", path.string(), "not a regular file", 0});
  }
  if (int e = write_refused(target); e != 0) return std::unexpected(sys_error("write", path, e));
  if (int e = write_refused(dir); e != 0) return std::unexpected(sys_error("write", path, e));
  auto made = create_temporary(target, mode);
  if (!made) return std::unexpected(sys_error("write", path, made.error()));
  const std::filesystem::path tmp = std::move(made->first);
  int fd = made->second;
  // The lock stays on a second descriptor until the rename; the first is closed before it, to
  // hear what a close reports.
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto fail = [&](int e) -> std::expected<void, Error> {
    ::unlink(tmp.c_str());
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    return std::unexpected(sys_error("write", path, e));
  };
  if (lock < 0) return fail(errno);
  // A replaced file keeps its permission bits, never widened past `mode`.
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & mode & 07777);
  if (auto r = write_all(fd, bytes.data(), bytes.size(), path); !r) return fail(r.error().code);
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  ::close(lock);
  if (int e = sync_folder(dir); e != 0) return std::unexpected(sys_error("sync", dir, e));
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    remove_stale_temporaries(d, target.filename().string());
    ::close(d);
  }
  return {};
}

std::expected<void, Error> make_folders(const std::filesystem::path& dir) {
  // The missing folders, deepest first; the walk stops at the first that is there.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    if (!p.has_filename()) {  // "a/b/": the same folder as "a/b"
      if (p == p.parent_path()) break;
      continue;
    }
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(sys_error("create", dir, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(sys_error("create", dir, errno));
    missing.push_back(p);
  }
  std::optional<Error> unsynced;
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (::mkdir(at->c_str(), 0777) != 0) {
      struct stat st{};
      // Made at the same time by another program, which syncs it.
      if (errno == EEXIST && ::stat(at->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(sys_error("create", dir, errno));
    }
    const std::filesystem::path parent = folder_of(*at);
    if (int e = sync_folder(parent); e != 0 && !unsynced) unsynced = sys_error("sync", parent, e);
  }
  if (unsynced) return std::unexpected(std::move(*unsynced));
  return {};
}

std::expected<void, Error> write_with_folders(const std::filesystem::path& path, std::string_view text,
                                              unsigned mode) {
  std::optional<Error> unsynced;
  if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
    auto made = make_folders(parent);
    if (!made && !made.error().landed()) return made;
    if (!made) unsynced = std::move(made.error());
  }
  auto written = write_file(path, text, mode);
  if (written && unsynced) return std::unexpected(std::move(*unsynced));
  return written;
}

std::expected<void, Error> write_file(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  return write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

std::filesystem::path bad_path(const std::filesystem::path& path, unsigned n) {
  std::filesystem::path out = path;
  out += n <= 1 ? std::string(".bad") : fmt::format(".{}.bad", n);
  return out;
}

bool is_bad_name_of(std::string_view original, std::string_view name) {
  if (original.empty() || !name.starts_with(original) || !name.ends_with(".bad")) return false;
  name.remove_prefix(original.size());
  name.remove_suffix(4);
  if (name.empty()) return true;
  // ".N" with N from 2, as bad_path writes it.
  if (name.size() < 2 || name[0] != '.' || name[1] == '0' || (name.size() == 2 && name[1] == '1')) return false;
  return std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

std::string kept_copy_names(const std::filesystem::path& path) {
  const std::string at = write_target(path).value_or(path).string();
  return fmt::format("{} or the next free {}", quoted_path(at + ".bad"), quoted_path(at + ".N.bad"));
}

Unreadable::Identity Unreadable::identity_of(const struct stat& st) {
  return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void Unreadable::add(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || contains(path)) return;
  files_.push_back(Listed{path.lexically_normal(), identity_of(st)});
}

bool Unreadable::contains(const std::filesystem::path& path) const {
  const std::filesystem::path p = path.lexically_normal();
  return std::ranges::any_of(files_, [&](const Listed& f) { return f.path == p; });
}

namespace {

// One move of `from` to `to` in the folder open in `dir` that replaces nothing, without rename
// flags: 0 or errno (EEXIST: the name is taken). A folder first takes the name with an empty
// folder of its own (mkdir refuses a name in use), which the rename then replaces: a rename
// replaces a folder only while it is empty, so one filled in between is left to whoever filled
// it. Anything else is linked to the name (link refuses a name in use) and unlinked from the old;
// where the filesystem has no links, the name is looked at first, so only a move racing this one
// could take it in between.
int move_without_flags(int dir, const char* from, const char* to) {
  struct stat st{};
  if (::fstatat(dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdirat(dir, to, 0700) != 0) return errno;
    if (::renameat(dir, from, dir, to) == 0) return 0;
    const int e = errno;
    ::unlinkat(dir, to, AT_REMOVEDIR);  // its own, while still empty
    return e == ENOTEMPTY ? EEXIST : e;
  }
  if (::linkat(dir, from, dir, to, 0) == 0) {
    if (::unlinkat(dir, from, 0) == 0) return 0;
    const int e = errno;
    ::unlinkat(dir, to, 0);
    return e;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

}  // namespace

std::expected<unsigned, int> move_to_free_name(int dir, const std::filesystem::path& from, unsigned first,
                                               unsigned last,
                                               const std::function<std::filesystem::path(unsigned)>& name) {
  bool flags_refused = false;
  for (unsigned n = first; n >= first && n <= last; ++n) {
    const std::filesystem::path to = name(n);
    if (!flags_refused) {
      if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return n;
      if (errno == EEXIST) continue;
      // A filesystem (or kernel) that takes no rename flags: NFS, ecryptfs.
      if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
      flags_refused = true;
    }
    if (const int e = move_without_flags(dir, from.c_str(), to.c_str()); e != EEXIST) {
      if (e != 0) return std::unexpected(e);
      return n;
    }
  }
  return std::unexpected(EEXIST);
}

std::expected<std::optional<std::filesystem::path>, Error> Unreadable::set_aside(const std::filesystem::path& path,
                                                                                const Reread& reread) {
  const std::filesystem::path p = path.lexically_normal();
  auto at = std::ranges::find_if(files_, [&](const Listed& f) { return f.path == p; });
  if (at == files_.end()) return std::nullopt;
  auto target = write_target(at->path);
  if (!target) return std::unexpected(Error{"keep", at->path.string(), target.error().cause, target.error().code});
  // What is there is looked at without opening it: opening a device can act on it.
  struct stat st{};
  if (::stat(target->c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(sys_error("keep", at->path, errno));
    files_.erase(at);
    return std::nullopt;
  }
  // Something other than a file is in its place (a folder, a device, a FIFO): nothing is kept,
  // and the write refuses it. The listing stays for a file put there later.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (identity_of(st) != at->id) {
    // Not the file that was refused: it is judged afresh, and kept only when it is refused too.
    if (reread && reread(at->path)) {
      files_.erase(at);
      return std::nullopt;
    }
  }
  const std::filesystem::path from = *target;
  auto moved = move_to_free_name(AT_FDCWD, from, 1, 10000, [&](unsigned n) { return bad_path(from, n); });
  if (!moved) {
    if (moved.error() != ENOENT) return std::unexpected(sys_error("keep", at->path, moved.error()));
    files_.erase(at);
    return std::nullopt;
  }
  files_.erase(at);
  return bad_path(from, *moved);
}

std::filesystem::path data_dir() {
  if (auto xdg = env_text("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "vorlen";
  if (auto home = env_text("HOME")) return std::filesystem::path(*home) / ".local" / "share" / "vorlen";
  return std::filesystem::path(".vorlen-data");
}

}  // namespace vl_base::file
