/*
 * Replaces renameat2 for the whole binary: with a guard alive, or always under
 * VL_RENAME_FLAGS_ALWAYS, a call with flags fails; other calls go to the kernel by raw syscall,
 * since calling renameat2 by name would land here again.
 */
#include "vl_testkit/rename_flags.hpp"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_refusing{0};
std::atomic<int> g_refused{0};
}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
#ifdef VL_RENAME_FLAGS_ALWAYS
  const bool refusing = true;
#else
  const bool refusing = g_refusing > 0;
#endif
  if (refusing && flags != 0) {
    ++g_refused;
    errno = EINVAL;
    return -1;
  }
  return int(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace vl_testkit::rename_flags {

// Keeps the running total as a baseline, so refused() is a difference and the total is never
// reset.
RefusedRenameFlags::RefusedRenameFlags() : before_(g_refused) { ++g_refusing; }
RefusedRenameFlags::~RefusedRenameFlags() { --g_refusing; }
int RefusedRenameFlags::refused() const { return g_refused - before_; }

}  // namespace vl_testkit::rename_flags
