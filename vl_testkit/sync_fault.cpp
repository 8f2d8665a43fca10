/*
 * Stands in for fsync and, depending on two counts of live guards, fails folder syncs, records
 * them, or does both. The log is one list shared by the process under a mutex, and the queries
 * read it after the fact.
 */
#include "vl_testkit/sync_fault.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace {
std::atomic<int> g_failing{0};
std::atomic<int> g_logging{0};
std::mutex g_log_mutex;
std::vector<vl_testkit::sync_fault::FolderSync> g_log;

// Learns the folder's path from the descriptor through /proc, and sorts the names because
// synced_into_parent searches them by bisection.
vl_testkit::sync_fault::FolderSync describe(int fd) {
  vl_testkit::sync_fault::FolderSync entry;
  std::error_code ec;
  entry.folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  for (const auto& e : std::filesystem::directory_iterator(entry.folder, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec)) entry.subfolders.push_back(e.path().filename().string());
  std::sort(entry.subfolders.begin(), entry.subfolders.end());
  return entry;
}
}  // namespace

extern "C" int fsync(int fd) {
  struct stat st{};
  // With no guard alive the fstat is skipped and the call goes straight to the kernel.
  const bool folder = (g_failing > 0 || g_logging > 0) && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  int r = 0;
  if (folder && g_failing > 0) {
    r = -1;
    errno = EIO;
  } else {
    r = int(::syscall(SYS_fsync, fd));
  }
  if (folder && g_logging > 0) {
    // Describing the folder makes system calls that can change errno, so the caller's value is put
    // back afterwards.
    const int saved = errno;
    auto entry = describe(fd);
    entry.ok = r == 0;
    std::lock_guard lock(g_log_mutex);
    g_log.push_back(std::move(entry));
    errno = saved;
  }
  return r;
}

namespace vl_testkit::sync_fault {

FailingFolderSyncs::FailingFolderSyncs() { ++g_failing; }
FailingFolderSyncs::~FailingFolderSyncs() { --g_failing; }

// Starts by emptying the shared log, so a second log made while one lives also wipes the first
// one's entries.
FolderSyncLog::FolderSyncLog() {
  std::lock_guard lock(g_log_mutex);
  g_log.clear();
  ++g_logging;
}
FolderSyncLog::~FolderSyncLog() { --g_logging; }

std::vector<FolderSync> FolderSyncLog::syncs() const {
  std::lock_guard lock(g_log_mutex);
  return g_log;
}

bool FolderSyncLog::synced_into_parent(const std::filesystem::path& folder) const {
  std::error_code ec;
  std::filesystem::path p = folder;
  // A trailing slash leaves no filename: "/a/b/" becomes "/a/b", giving name "b" and parent "/a".
  if (!p.has_filename()) p = p.parent_path();
  const std::filesystem::path parent = std::filesystem::canonical(std::filesystem::absolute(p).parent_path(), ec);
  if (ec) return false;
  const std::string name = p.filename().string();
  std::lock_guard lock(g_log_mutex);
  return std::any_of(g_log.begin(), g_log.end(), [&](const FolderSync& s) {
    return s.ok && s.folder == parent && std::binary_search(s.subfolders.begin(), s.subfolders.end(), name);
  });
}

}  // namespace vl_testkit::sync_fault
