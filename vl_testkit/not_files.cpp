/*
 * Puts a FIFO, a character device or a folder on disk and later tells whether the same kind of
 * thing is still at that path. make and still_there rely on the same marks: the numbers in
 * kNullDevice and the folder's entry "inside", so a change to one needs the other.
 */
#include "vl_testkit/not_files.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace vl_testkit::not_files {

namespace fs = std::filesystem;

namespace {
const dev_t kNullDevice = ::makedev(1, 3);
}  // namespace

const char* name(Kind kind) {
  switch (kind) {
    case Kind::Fifo: return "a FIFO";
    case Kind::Device: return "a character device";
    case Kind::Folder: return "a folder";
  }
  return "";
}

std::optional<std::string> make(Kind kind, const fs::path& at) {
  std::error_code ec;
  // A failure here goes unreported: the call that makes the thing itself then fails and gives the
  // reason.
  fs::create_directories(at.parent_path(), ec);
  switch (kind) {
    case Kind::Fifo:
      if (::mkfifo(at.c_str(), 0666) != 0) return std::string(std::strerror(errno));
      return std::nullopt;
    case Kind::Device:
      if (::mknod(at.c_str(), S_IFCHR | 0666, kNullDevice) != 0) return std::string(std::strerror(errno));
      return std::nullopt;
    case Kind::Folder:
      fs::create_directories(at / "inside", ec);
      if (ec) return ec.message();
      return std::nullopt;
  }
  return std::string("unknown kind");
}

bool still_there(Kind kind, const fs::path& at) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link to a FIFO counts as gone.
  if (::lstat(at.c_str(), &st) != 0) return false;
  switch (kind) {
    case Kind::Fifo: return S_ISFIFO(st.st_mode);
    case Kind::Device: return S_ISCHR(st.st_mode) && st.st_rdev == kNullDevice;
    case Kind::Folder: {
      std::error_code ec;
      return S_ISDIR(st.st_mode) && fs::is_directory(at / "inside", ec);
    }
  }
  return false;
}

void link_in_place(const fs::path& path, const fs::path& target) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::create_symlink(target, path);
}

std::string refusal(Kind kind) { return kind == Kind::Folder ? "Is a directory" : "not a regular file"; }

}  // namespace vl_testkit::not_files
