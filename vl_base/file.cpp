#include "vl_base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>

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

// A variable that is unset, empty or not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !text::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string Error::message() const { return fmt::format("{} {}: {}", op, path, cause); }
bool Error::not_found() const { return code == ENOENT; }

std::expected<std::vector<uint8_t>, Error> read_file(const std::filesystem::path& path, uint64_t cap) {
  // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(sys_error("read", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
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

std::expected<void, Error> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                      unsigned mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sys_error("write", path, errno));
  auto fail = [&](Error e) -> std::expected<void, Error> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  // A replaced file keeps its permission bits, never widened past `mode`.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & mode & 07777);
  if (auto r = write_all(fd, bytes.data(), bytes.size(), path); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(sys_error("write", path, errno));
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error("write", path, errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error("write", path, e));
  }
  return {};
}

std::expected<void, Error> write_file(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  return write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

std::filesystem::path bad_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".bad";
  return out;
}

void Unreadable::add(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || contains(path)) return;
  paths_.push_back(path.lexically_normal());
}

bool Unreadable::contains(const std::filesystem::path& path) const {
  return std::ranges::find(paths_, path.lexically_normal()) != paths_.end();
}

std::expected<std::optional<std::filesystem::path>, Error> Unreadable::set_aside(const std::filesystem::path& path) {
  auto at = std::ranges::find(paths_, path.lexically_normal());
  if (at == paths_.end()) return std::nullopt;
  std::filesystem::path bad = bad_path(*at);
  if (::rename(at->c_str(), bad.c_str()) != 0) {
    int e = errno;
    if (e != ENOENT) return std::unexpected(sys_error("keep", *at, e));
    paths_.erase(at);
    return std::nullopt;
  }
  paths_.erase(at);
  return bad;
}

std::filesystem::path data_dir() {
  if (auto xdg = env_text("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "vorlen";
  if (auto home = env_text("HOME")) return std::filesystem::path(*home) / ".local" / "share" / "vorlen";
  return std::filesystem::path(".vorlen-data");
}

}  // namespace vl_base::file
