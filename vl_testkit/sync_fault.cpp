#include "vl_testkit/sync_fault.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_failing{0};
}  // namespace

extern "C" int fsync(int fd) {
  struct stat st{};
  if (g_failing > 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return int(::syscall(SYS_fsync, fd));
}

namespace vl_testkit::sync_fault {

FailingFolderSyncs::FailingFolderSyncs() { ++g_failing; }
FailingFolderSyncs::~FailingFolderSyncs() { --g_failing; }

}  // namespace vl_testkit::sync_fault
